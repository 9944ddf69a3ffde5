#pragma once
// Items of the real-time record queue (g_RecordQueue) and the queue itself.
//
// The serial dispatcher and every TCP connection's dispatcher push items at the back; the
// writer thread alone takes them from the front. A recording start travels through the
// queue too, so the writer sees start, records and end in the order they were received and
// no record is written before its start has set the version and the header.
#include "serials/core/FrameBuffer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace serials {

struct RealTimeItem
{
    // Versions 1, 2, 3, 5, 6, 7 and 250 are records; these two mark the start and the end.
    static constexpr int kEnd = 255;
    static constexpr int kStart = 256;

    int version = 0;
    int dataLength = 0;                     // bytes received (a start: its header bytes)
    std::uint8_t data[kFrameDataSize] = {}; // zero-filled, then the frame's data

    static std::unique_ptr<RealTimeItem> FromFrame(int version, const FrameBuffer& frame);
    static std::unique_ptr<RealTimeItem> End();
};

// The record queue with its lock (g_csRecordQueue) and the writer's wake-up. Pushing wakes
// the writer at once: it waits on the queue's own condition, so no pump thread turns the
// queue state into an event.
class CRecordQueue
{
public:
    void Push(std::unique_ptr<RealTimeItem> item);
    // A recording start: when `running` is clear, sets it and queues `start` in one step under
    // the queue's lock and returns true; when a recording runs, queues nothing and returns
    // false. A second machine's start that finds the recording running thus returns only after
    // the running recording's start is queued, so its records can never overtake that start.
    bool PushStart(std::atomic<bool>& running, std::unique_ptr<RealTimeItem> start);
    // Waits until items are queued or `stop` is set (then woken by Wake); moves every queued
    // item to `out` (in order) and returns false only when stopping with nothing queued.
    bool TakeAll(std::deque<std::unique_ptr<RealTimeItem>>& out, const bool& stop);
    // Wakes TakeAll so it looks at `stop` again; call after setting it under Lock().
    void Wake();
    std::mutex& Lock() { return m_csRecordQueue; }
    std::size_t Size();

private:
    std::mutex m_csRecordQueue;
    std::condition_variable m_hRecordEvent;
    std::deque<std::unique_ptr<RealTimeItem>> m_items;
};

} // namespace serials
