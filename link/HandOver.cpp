#include "link/HandOver.h"

#include "link/WorkerHandOver.h"

#include <QElapsedTimer>
#include <QTimer>

namespace machinelink {

HandOver::HandOver(QObject* parent) : QObject(parent) {}

std::uint64_t HandOver::NewGeneration()
{
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const Item& item : m_held)
            m_waitingBytes -= item.block.size();
        m_held.clear();
        generation = m_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
    }
    // A link thread of the old generation waiting for room stops waiting.
    m_room.notify_all();
    return generation;
}

void HandOver::Invalidate()
{
    NewGeneration();
}

void HandOver::SetLimits(qint64 maxWaitingBytes, int sliceMs)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_maxWaitingBytes = std::max<qint64>(0, maxWaitingBytes);
    }
    m_sliceMs = std::max(0, sliceMs);
    if (m_sliceMs > 0 && !m_nextSlice) {
        // A 1 ms timer, not a posted call: due timers and paints of the window run first. A
        // zero timer would be taken again before the window's other due timers, which then
        // starve for as long as data keeps coming.
        m_nextSlice = new QTimer(this);
        m_nextSlice->setSingleShot(true);
        m_nextSlice->setInterval(1);
        m_nextSlice->setTimerType(Qt::PreciseTimer);
        connect(m_nextSlice, &QTimer::timeout, this, &HandOver::Drain);
    }
}

bool HandOver::WaitForRoom(std::uint64_t generation)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_maxWaitingBytes <= 0)
        return true;
    if (m_waitingBytes < m_maxWaitingBytes)
        return true;
    // Full: the thread waits until the receiver has taken half, and then reads a run of
    // blocks, instead of being woken for every block the receiver takes.
    m_readerWaiting = true;
    m_room.wait(lock, [&] { return Generation() != generation || m_waitingBytes <= m_maxWaitingBytes / 2; });
    m_readerWaiting = false;
    return Generation() == generation;
}

qint64 HandOver::WaitingBytes() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_waitingBytes;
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
        m_waitingBytes += item.block.size();
        m_posted.push_back(std::move(item));
        wake = !m_wakePending;
        m_wakePending = true;
    }
    if (wake)
        machinelink::detail::PostDrain(this);
}

void HandOver::Drain()
{
    TakePosted();
    if (m_busy)
        return; // the outer call hands them over when the receiver returns
    m_busy = true;
    const bool handedOver = HandOverHeld();
    m_busy = false;
    if (m_sliceMs > 0)
        ContinueSlices(handedOver);
}

void HandOver::TakePosted()
{
    bool dropped = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // With a time slice the chain of timer drains keeps the flag until a drain finds
        // nothing left (ContinueSlices); without one every drain takes all and the next
        // block wakes.
        if (m_sliceMs <= 0)
            m_wakePending = false;
        while (!m_posted.empty()) {
            if (m_posted.front().generation == Generation()) {
                m_held.push_back(std::move(m_posted.front()));
            } else {
                m_waitingBytes -= m_posted.front().block.size();
                dropped = true;
            }
            m_posted.pop_front();
        }
    }
    if (dropped)
        m_room.notify_all();
}

bool HandOver::HandOverHeld()
{
    QElapsedTimer slice;
    if (m_sliceMs > 0)
        slice.start();
    const bool handedOver = !m_held.empty();
    while (!m_held.empty()) {
        if (m_sliceMs > 0 && slice.elapsed() >= m_sliceMs)
            break; // the rest waits for the next turn of the event loop
        const std::uint64_t current = Generation();
        Item next = TakeHeld();
        if (next.generation != current)
            continue;
        if (next.isBlock)
            emit Block(next.block);
        else
            emit Event(next.code);
    }
    return handedOver;
}

HandOver::Item HandOver::TakeHeld()
{
    Item next;
    bool room = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        next = std::move(m_held.front());
        m_held.pop_front();
        m_waitingBytes -= next.block.size();
        room = m_readerWaiting && m_waitingBytes <= m_maxWaitingBytes / 2;
    }
    // A link thread stopped by a full hand-over reads again once half of it is free.
    if (room)
        m_room.notify_all();
    return next;
}

void HandOver::ContinueSlices(bool handedOver)
{
    // While data flows, the next drain is the 1 ms timer's, not a wake-up posted by the link
    // thread for every block: posted calls run before timers, and the event loop delivers
    // the ones posted while it delivers, so a wake-up per block would keep the window's
    // timers waiting for as long as the machine sends. The link thread posts no wake-up
    // while the chain runs; the first drain that finds nothing ends it.
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if ((!handedOver || m_promptWake) && m_held.empty() && m_posted.empty()) {
            m_wakePending = false;
            return;
        }
    }
    m_nextSlice->start();
}

} // namespace machinelink
