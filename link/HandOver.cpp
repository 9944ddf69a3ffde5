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
    if (!block.isEmpty())
        Post(Item{generation, true, std::move(block), 0});
}

void HandOver::PostEvent(std::uint64_t generation, int code)
{
    Post(Item{generation, false, QByteArray(), code});
}

void HandOver::Post(Item item)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_posted.push_back(std::move(item));
        wake = !m_wakePending;
        m_wakePending = true;
    }
    if (wake)
        QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
}

void HandOver::Drain()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_wakePending = false;
        while (!m_posted.empty()) {
            if (m_posted.front().generation == Generation())
                m_held.push_back(std::move(m_posted.front()));
            m_posted.pop_front();
        }
    }
    if (m_busy)
        return; // the outer call hands them over when the receiver returns
    m_busy = true;
    while (!m_held.empty()) {
        const std::uint64_t current = Generation();
        Item next = std::move(m_held.front());
        m_held.pop_front();
        if (next.generation != current)
            continue;
        if (next.isBlock)
            emit Block(next.block);
        else
            emit Event(next.code);
    }
    m_busy = false;
}
