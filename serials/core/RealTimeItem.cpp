#include "serials/core/RealTimeItem.h"

#include <algorithm>
#include <cstring>

namespace serials {

std::unique_ptr<RealTimeItem> RealTimeItem::FromFrame(int version, const FrameBuffer& frame)
{
    auto item = std::make_unique<RealTimeItem>();
    item->version = version;
    item->dataLength = std::clamp(frame.dataLength, 0, kFrameDataSize);
    std::memcpy(item->data, frame.data, std::size_t(item->dataLength));
    return item;
}

std::unique_ptr<RealTimeItem> RealTimeItem::End()
{
    auto item = std::make_unique<RealTimeItem>();
    item->version = kEnd;
    return item;
}

void CRecordQueue::Push(std::unique_ptr<RealTimeItem> item)
{
    {
        std::lock_guard<std::mutex> lock(m_csRecordQueue);
        m_items.push_back(std::move(item));
    }
    m_hRecordEvent.notify_one();
}

bool CRecordQueue::PushStart(std::atomic<bool>& running, std::unique_ptr<RealTimeItem> start)
{
    {
        std::lock_guard<std::mutex> lock(m_csRecordQueue);
        bool idle = false;
        if (!running.compare_exchange_strong(idle, true))
            return false;
        m_items.push_back(std::move(start));
    }
    m_hRecordEvent.notify_one();
    return true;
}

bool CRecordQueue::TakeAll(std::deque<std::unique_ptr<RealTimeItem>>& out, const bool& stop)
{
    std::unique_lock<std::mutex> lock(m_csRecordQueue);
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
