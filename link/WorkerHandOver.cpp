#include "link/WorkerHandOver.h"

#include <QThread>

#include <algorithm>

namespace machinelink {

namespace detail {

void PostDrain(QObject* target)
{
    QMetaObject::invokeMethod(target, "Drain", Qt::QueuedConnection);
}

} // namespace detail

WorkerHandOverCore::WorkerHandOverCore(std::size_t maxWaiting, QObject* parent)
    : QObject(parent), m_maxWaiting(std::max<std::size_t>(1, maxWaiting))
{
}

void WorkerHandOverCore::StartWorker(std::function<void()> work)
{
    JoinWorker();
    m_stop = false;
    Open();
    m_worker = std::thread(std::move(work));
}

void WorkerHandOverCore::StopWorker()
{
    m_stop = true;
    Close();
    JoinWorker();
}

void WorkerHandOverCore::JoinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

void WorkerHandOverCore::Open()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_open = true;
}

void WorkerHandOverCore::Close()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = false;
        DropPosted();
        m_waiting = 0;
    }
    // A drain in progress (Close called by the receiver) hands over nothing more. The results
    // it took belong to the GUI thread: closed from another (a program ending from a signal
    // handler's thread), they are left to it.
    if (QThread::currentThread() == thread())
        DropTaken();
    m_room.notify_all();
}

std::size_t WorkerHandOverCore::Waiting() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_waiting;
}

bool WorkerHandOverCore::PostWith(const std::function<void()>& push)
{
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_room.wait(lock, [this] { return !m_open || m_waiting < m_maxWaiting; });
        if (!m_open)
            return false;
        push();
        ++m_waiting;
        wake = !m_wakePending;
        m_wakePending = true;
    }
    if (wake)
        detail::PostDrain(this);
    return true;
}

void WorkerHandOverCore::Released()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_waiting > 0)
            --m_waiting;
    }
    m_room.notify_one();
}

void WorkerHandOverCore::Drain()
{
    if (m_busy)
        return; // the receiver runs a nested loop: the outer drain goes on when it returns
    m_busy = true;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        TakePosted();
    }
    while (HasTaken())
        HandOverFirstTaken();
    m_busy = false;
    // Results posted while this batch was handed over form the next one, taken on the next
    // turn of the event loop so painting and input come between batches.
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!HasPosted()) {
            m_wakePending = false;
            return;
        }
    }
    detail::PostDrain(this);
}

} // namespace machinelink
