#pragma once
// The real-time record queue (the main window owns the one queue and hands it to the serial
// receiver, the TCP server and the writer).
//
// The serial dispatcher and every TCP connection's dispatcher push items at the back; the
// writer thread alone takes them from the front. A recording start travels through the
// queue too, so the writer sees start, records and end in the order they were received and
// no record is written before its start has set the version and the header.
#include "serials/core/RealTimeItem.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace serials {

// The record queue with its own lock and the writer's wake-up. Pushing wakes
// the writer at once: it waits on the queue's own condition, so no pump thread turns the
// queue state into an event.
//
// Whether a recording is open is decided here, under the lock, in the order the commands
// are queued: a queued start opens one, a queued end closes it. The writer handles the
// items later, so nothing that depends on an earlier command looks at the writer's state.
class CRecordQueue
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    CRecordQueue();

    // Queues an item as it is: a start opens the recording, an end closes it (tests and
    // benchmarks queue starts this way, unjudged), anything else is a record of it.
    void Push(std::unique_ptr<RealTimeItem> item);
    // A recording start, judged against the commands queued before it. When no recording is
    // open (none started, or its end is queued already), or the open one has had no record
    // for the quiet time (the machine paused and starts anew), `start` is queued, opens the
    // recording and the result is true. Otherwise it joins the open recording (a second
    // machine streaming into it): nothing is queued and the result is false. A start that
    // finds the recording open returns only after that recording's start is queued, so its
    // records can never overtake that start.
    bool PushStart(std::unique_ptr<RealTimeItem> start);
    // The pause after the last record from which a start opens a new recording (the
    // window's burst-over time), and the clock it is measured with.
    void SetQuietTime(std::chrono::milliseconds quiet, Clock clock = {});

    // Waits until items are queued or `stop` is set (then woken by Wake); moves every queued
    // item to `out` (in order) and returns false only when stopping with nothing queued.
    bool TakeAll(std::deque<std::unique_ptr<RealTimeItem>>& out, const bool& stop);
    // Wakes TakeAll so it looks at `stop` again; call after setting it under Lock().
    void Wake();
    std::mutex& Lock() { return m_csRecordQueue; }
    std::size_t Size();

private:
    // Under the lock: queues `item` and notes what it does to the open recording.
    void Queue(std::unique_ptr<RealTimeItem> item);

    std::mutex m_csRecordQueue;
    std::condition_variable m_hRecordEvent;
    std::deque<std::unique_ptr<RealTimeItem>> m_items;
    // Under the lock: the recording as the queued commands leave it.
    bool m_bOpen = false;
    bool m_bHadRecord = false; // the open recording has had a record
    std::chrono::steady_clock::time_point m_lastRecord;
    std::chrono::milliseconds m_quiet{2000};
    Clock m_clock;
};

} // namespace serials
