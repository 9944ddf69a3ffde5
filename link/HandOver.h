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
#include <QByteArray>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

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

signals:
    // Emitted on the GUI thread, in posting order.
    void Block(const QByteArray& block);
    void Event(int code);

private slots:
    void Drain();

private:
    struct Item
    {
        std::uint64_t generation;
        bool isBlock;
        QByteArray block;
        int code;
    };
    void Post(Item item);

    std::atomic<std::uint64_t> m_generation{0};
    // Items posted by the link thread and not yet taken by the GUI thread. The queue's own
    // lock (not the event queue) carries the items across, so the hand-over is visible to
    // race checkers; the event loop only gets one wake-up per batch.
    std::mutex m_lock;
    std::deque<Item> m_posted;
    bool m_wakePending = false;
    // GUI thread only: items taken but not yet handed over while the receiver is busy.
    std::deque<Item> m_held;
    bool m_busy = false;
};
