#include "link/HandOver.h"

HandOver::HandOver(QObject* parent) : QObject(parent) {}

std::uint64_t HandOver::NewGeneration()
{
    m_held.clear();
    return m_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
}

void HandOver::Invalidate()
{
    NewGeneration();
}

void HandOver::PostBlock(std::uint64_t generation, QByteArray block)
{
    if (block.isEmpty())
        return;
    QMetaObject::invokeMethod(
        this, [this, generation, b = std::move(block)]() mutable { Arrive(generation, Item{true, std::move(b), 0}); },
        Qt::QueuedConnection);
}

void HandOver::PostEvent(std::uint64_t generation, int code)
{
    QMetaObject::invokeMethod(
        this, [this, generation, code]() { Arrive(generation, Item{false, QByteArray(), code}); },
        Qt::QueuedConnection);
}

void HandOver::Arrive(std::uint64_t generation, Item item)
{
    if (generation != Generation())
        return;
    m_held.push_back(std::move(item));
    if (m_busy)
        return; // the outer call hands it over when the receiver returns
    m_busy = true;
    while (!m_held.empty()) {
        const std::uint64_t current = Generation();
        Item next = std::move(m_held.front());
        m_held.pop_front();
        if (next.isBlock)
            emit Block(next.block);
        else
            emit Event(next.code);
        if (Generation() != current)
            m_held.clear(); // the receiver closed or reopened the link
    }
    m_busy = false;
}
