/*
 * Holds the realtime items in a mutex-guarded deque, filled by Push and PushStart and drained
 * whole by TakeAll, which blocks on a condition variable until items come or the stop flag is set.
 * Queue tracks whether a recording is open and when its last record was queued, and PushStart uses
 * this to refuse a start during an open recording unless it has had a record and been quiet for
 * m_quiet.
 */
#include "serials/core/RecordQueue.h"

namespace serials {

CRecordQueue::CRecordQueue() : m_clock([] { return std::chrono::steady_clock::now(); }) {}

void CRecordQueue::Queue(std::unique_ptr<RealTimeItem> item)
{
    if (item->version == RealTimeItem::kStart) {
        m_bOpen = true;
        m_bHadRecord = false;
    } else if (item->version == RealTimeItem::kEnd) {
        m_bOpen = false;
        m_bHadRecord = false;
    } else if (m_bOpen) {
        m_bHadRecord = true;
        m_lastRecord = m_clock();
    }
    m_items.push_back(std::move(item));
}

void CRecordQueue::Push(std::unique_ptr<RealTimeItem> item)
{
    {
        std::lock_guard<std::mutex> lock(m_csRecordQueue);
        Queue(std::move(item));
    }
    m_hRecordEvent.notify_one();
}

bool CRecordQueue::PushStart(std::unique_ptr<RealTimeItem> start)
{
    {
        std::lock_guard<std::mutex> lock(m_csRecordQueue);
        // Example: quiet time 2000 ms, last record 2500 ms ago: the start is queued although no
        // end came; an open recording with no record yet refuses it.
        const bool quiet = m_bOpen && m_bHadRecord && m_clock() - m_lastRecord >= m_quiet;
        if (m_bOpen && !quiet)
            return false;
        start->version = RealTimeItem::kStart;
        Queue(std::move(start));
    }
    m_hRecordEvent.notify_one();
    return true;
}

void CRecordQueue::SetQuietTime(std::chrono::milliseconds quiet, Clock clock)
{
    std::lock_guard<std::mutex> lock(m_csRecordQueue);
    m_quiet = quiet;
    if (clock)
        m_clock = std::move(clock);
}

bool CRecordQueue::TakeAll(std::deque<std::unique_ptr<RealTimeItem>>& out, const bool& stop)
{
    std::unique_lock<std::mutex> lock(m_csRecordQueue);
    // `stop` is read under the lock, so setting it needs a Wake; items queued before the stop are
    // still taken.
    m_hRecordEvent.wait(lock, [&] { return !m_items.empty() || stop; });
    if (m_items.empty())
        return false;
    while (!m_items.empty()) {
        out.push_back(std::move(m_items.front()));
        m_items.pop_front();
    }
    return true;
}

void CRecordQueue::Wake()
{
    m_hRecordEvent.notify_all();
}

std::size_t CRecordQueue::Size()
{
    std::lock_guard<std::mutex> lock(m_csRecordQueue);
    return m_items.size();
}

} // namespace serials
