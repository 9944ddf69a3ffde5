#pragma once
// Hands what a worker thread produces (search hits, export steps, recorder notices, a
// loaded file) to the GUI thread, where its receiver runs.
//
// - In order: results reach the receiver in the order the worker posted them.
// - Bounded: at most `maxWaiting` results wait at a time; a worker that gets ahead of a
//   busy window waits in Post for room instead of queueing without limit.
// - One wake-up per batch: the first result of a batch posts one call to the GUI thread,
//   which takes everything waiting; results posted meanwhile join that batch.
// - Visible to race checkers: the results cross under the class's own lock; the event loop
//   only carries the wake-up.
// - Closed means closed: once Close() has returned (the worker is being stopped, or the
//   window is going), nothing more reaches the receiver, a worker waiting for room goes on
//   at once and later posts are dropped. Open() lets the next run post again.
//
// The hand-over can own its worker (StartWorker, StopWorker): stopping raises the stop flag
// the work looks at, closes the hand-over and joins the thread, in that order, so a worker
// waiting for room never holds up the GUI thread that joins it. Destroying the hand-over
// stops its own worker; the owner of another thread that posts here joins it first.
//
// A receiver that runs a modal box while it handles a result gets no second result until it
// returns; what arrives meanwhile follows, in order, after it.
//
// Reader threads use HandOver, which carries byte blocks of a link by the same scheme with
// generations per opening and a bound counted in bytes.
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace machinelink {

namespace detail {
// Queues a call of `target`'s invokable "Drain" on its thread. Every wake-up a worker or
// reader thread posts to the GUI thread goes through here: Qt's event queue guards it with a
// lock the race checker cannot see, so this is the one frame its suppression names.
[[gnu::noinline]] void PostDrain(QObject* target);
} // namespace detail

// The mechanics without the type of the results: the lock, the bound, the wake-up and the
// hand-over on the GUI thread. WorkerHandOver<T> adds the queue of results.
class WorkerHandOverCore : public QObject
{
    Q_OBJECT
public:
    // GUI thread: accept posts again (a worker starts a new run).
    void Open();
    // Drops what waits, refuses later posts and releases a worker waiting for room. Called
    // on the GUI thread, nothing more reaches the receiver.
    void Close();
    // Results posted and not yet handed over.
    std::size_t Waiting() const;

    // GUI thread: joins the last worker, opens the hand-over and runs `work` on a new thread.
    void StartWorker(std::function<void()> work);
    // GUI thread: raises the stop flag, closes the hand-over and joins the worker.
    void StopWorker();
    // GUI thread: waits for the worker to end by itself; what it posted stays to be handed
    // over. The work must not wait for room meanwhile (its results fit in the bound).
    void JoinWorker();
    // Worker thread: whether StopWorker was called; the work ends soon after.
    const std::atomic<bool>& StopRequested() const { return m_stop; }

protected:
    WorkerHandOverCore(std::size_t maxWaiting, QObject* parent);
    // Worker thread: waits for room, then runs `push` under the lock. False (nothing pushed)
    // when closed.
    bool PostWith(const std::function<void()>& push);

    // Under the lock: move the posted results behind those taken, or drop the posted ones.
    virtual void TakePosted() = 0;
    virtual void DropPosted() = 0;
    virtual bool HasPosted() const = 0;
    // GUI thread only: the results taken and not yet handed over.
    virtual bool HasTaken() const = 0;
    virtual void DropTaken() = 0;
    // GUI thread: removes the first result taken and hands it to the receiver.
    virtual void HandOverFirstTaken() = 0;
    // GUI thread, by HandOverFirstTaken before it calls the receiver: one result left.
    void Released();

private:
    Q_INVOKABLE void Drain();

    const std::size_t m_maxWaiting;
    mutable std::mutex m_lock;
    std::condition_variable m_room;
    std::size_t m_waiting = 0; // posted and not yet handed over, under m_lock
    bool m_open = true;        // under m_lock
    bool m_wakePending = false; // under m_lock
    bool m_busy = false; // GUI thread: a drain is handing over (the receiver may nest a loop)
    std::atomic<bool> m_stop{false};
    std::thread m_worker;
};

template <class T>
class WorkerHandOver final : public WorkerHandOverCore
{
public:
    using Receiver = std::function<void(T&)>;

    // `receiver` runs on the thread of `parent` (the GUI thread), once per result.
    WorkerHandOver(std::size_t maxWaiting, Receiver receiver, QObject* parent = nullptr)
        : WorkerHandOverCore(maxWaiting, parent), m_receiver(std::move(receiver))
    {
    }
    // The worker stops before the queues it posts to go.
    ~WorkerHandOver() override { StopWorker(); }

    // Worker thread: false when the hand-over is closed (the result is dropped).
    bool Post(T result)
    {
        return PostWith([&] { m_posted.push_back(std::move(result)); });
    }

private:
    void TakePosted() override
    {
        for (T& result : m_posted)
            m_taken.push_back(std::move(result));
        m_posted.clear();
    }
    void DropPosted() override { m_posted.clear(); }
    bool HasPosted() const override { return !m_posted.empty(); }
    bool HasTaken() const override { return !m_taken.empty(); }
    void DropTaken() override { m_taken.clear(); }
    void HandOverFirstTaken() override
    {
        T result = std::move(m_taken.front());
        m_taken.pop_front();
        Released();
        m_receiver(result);
    }

    Receiver m_receiver;
    std::deque<T> m_posted; // under the core's lock
    std::deque<T> m_taken;  // GUI thread only
};

} // namespace machinelink
