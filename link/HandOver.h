#pragma once
// Hands what a link thread receives to the GUI thread.
//
// A watch or reader thread never waits for the GUI thread: it posts a copy of each block
// (or an event code, such as "link lost" or an upgrade acknowledgement) and goes on. The
// GUI thread joins these threads when it closes a link, so a blocking hand-over would
// deadlock. Items from one thread arrive in the order they were posted.
//
// Every open of a link starts a new generation. Items of an older generation that are
// still queued when the link is closed or reopened are dropped, so after a close returns
// nothing of that opening reaches the receiver.
//
// A receiver that shows a modal box while it handles an item runs a nested event loop;
// items arriving meanwhile are held and handed over, in order, when the outer call returns,
// so a receiver never sees a second item in the middle of a half-finished parse.
//
// A receiver may bound the hand-over (SetLimits): the link thread then asks WaitForRoom
// before it reads more, and waits while the blocks not yet handed over hold more than the
// limit, so a lagging receiver makes the thread stop reading and the kernel hold the rest
// (nothing is dropped, memory stays flat); once stopped, it reads again when half the limit
// is free, so thread and receiver do not take turns block by block. A time slice makes the GUI thread hand over
// blocks for at most that long per event-loop turn, so painting, input and timers get
// their turn during a flood; while data keeps coming, the slices follow one another on a
// 1 ms timer rather than on wake-ups posted by the link thread.
#include <QByteArray>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

class QTimer;

namespace machinelink {

class HandOver : public QObject
{
    Q_OBJECT
public:
    explicit HandOver(QObject* parent = nullptr);

    // GUI thread: starts a new generation (at open) and returns it for the link thread.
    std::uint64_t NewGeneration();
    // GUI thread: drops whatever is still queued or held (at close).
    void Invalidate();
    std::uint64_t Generation() const { return m_generation.load(std::memory_order_acquire); }

    // Any thread: queue a block or an event code of generation `generation`.
    void PostBlock(std::uint64_t generation, QByteArray block);
    void PostEvent(std::uint64_t generation, int code);

    // GUI thread, before the link opens: at most `maxWaitingBytes` bytes waiting (0: no
    // bound) and at most `sliceMs` of hand-over per event-loop turn (0: all at once).
    void SetLimits(qint64 maxWaitingBytes, int sliceMs);
    // GUI thread, before the link opens: with a time slice, end the chain of timer drains as
    // soon as a drain leaves nothing waiting, so the next block wakes the GUI thread at once.
    // For links that answer requests one at a time, where the chain's 1 ms timer would hold
    // back every answer; a flood still drains in slices while blocks keep arriving.
    void SetPromptWake(bool prompt) { m_promptWake = prompt; }
    // Link thread: waits while the limit is reached. False when the generation ended
    // (the link is being closed), so the thread stops without reading more.
    bool WaitForRoom(std::uint64_t generation);
    // Bytes of blocks posted and not yet handed over or dropped.
    qint64 WaitingBytes() const;

signals:
    // Emitted on the GUI thread, in posting order.
    void Block(const QByteArray& block);
    void Event(int code);

private slots:
    void Drain();

private:
    struct Item
    {
        std::uint64_t generation = 0;
        bool isBlock = false;
        QByteArray block;
        int code = 0;
    };
    void Post(Item item);
    // The steps of a drain on the GUI thread: take what the link thread posted (dropping
    // what an old generation left), hand the held items to the receiver (within the time
    // slice, when one is set), and with a slice go on by the timer while data flows.
    void TakePosted();
    bool HandOverHeld(); // true when anything was held at the start
    Item TakeHeld();
    void ContinueSlices(bool handedOver);

    std::atomic<std::uint64_t> m_generation{0};
    // Items posted by the link thread and not yet taken by the GUI thread. The queue's own
    // lock (not the event queue) carries the items across, so the hand-over is visible to
    // race checkers; the event loop only gets one wake-up per batch.
    mutable std::mutex m_lock;
    std::deque<Item> m_posted;
    bool m_wakePending = false;
    // Bytes posted and not yet handed over (posted and held), under m_lock.
    qint64 m_waitingBytes = 0;
    qint64 m_maxWaitingBytes = 0;
    bool m_readerWaiting = false; // the link thread waits in WaitForRoom, under m_lock
    std::condition_variable m_room;
    int m_sliceMs = 0;
    bool m_promptWake = false;
    QTimer* m_nextSlice = nullptr;
    // GUI thread only: items taken but not yet handed over while the receiver is busy.
    std::deque<Item> m_held;
    bool m_busy = false;
};

} // namespace machinelink
