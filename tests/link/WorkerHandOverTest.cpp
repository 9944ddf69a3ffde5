// The hand-over of worker results to the GUI thread: order, bound, one wake-up per batch,
// and nothing after a close.
#include "link/WorkerHandOver.h"

#include "Pty.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace machinelink;

using namespace std::chrono_literals;

namespace {

using Ints = machinelink::WorkerHandOver<int>;

// Counts the wake-ups (queued calls) the hand-over receives.
class WakeCounter : public QObject
{
public:
    explicit WakeCounter(QObject* target) { target->installEventFilter(this); }
    int wakes = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++wakes;
        return false;
    }
};

TEST(WorkerHandOver, ResultsArriveInPostingOrder)
{
    std::vector<int> seen;
    Ints handOver(16, [&](int& n) { seen.push_back(n); });
    constexpr int kResults = 5000;
    std::thread worker([&] {
        for (int i = 0; i < kResults; ++i)
            handOver.Post(i);
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return int(seen.size()) == kResults; }, 60s));
    worker.join();
    for (int i = 0; i < kResults; ++i)
        ASSERT_EQ(seen[std::size_t(i)], i);
}

TEST(WorkerHandOver, AFastWorkerWaitsForASlowWindow)
{
    constexpr std::size_t kBound = 4;
    constexpr int kResults = 2000;
    int received = 0;
    Ints handOver(kBound, [&](int&) { ++received; });
    std::atomic<int> posted{0};
    std::atomic<std::size_t> mostWaiting{0};
    std::thread worker([&] {
        for (int i = 0; i < kResults; ++i) {
            handOver.Post(i);
            ++posted;
            mostWaiting = std::max(mostWaiting.load(), handOver.Waiting());
        }
    });
    // The window takes nothing while the worker fills the bound.
    ASSERT_TRUE(testsupport::WaitUntilNoEvents([&] { return posted >= int(kBound); }, 60s));
    EXPECT_LE(handOver.Waiting(), kBound);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return received == kResults; }, 60s));
    worker.join();
    EXPECT_LE(mostWaiting.load(), kBound);
    EXPECT_EQ(handOver.Waiting(), 0u);
}

TEST(WorkerHandOver, ABatchWakesTheWindowOnce)
{
    std::vector<int> seen;
    Ints handOver(1000, [&](int& n) { seen.push_back(n); });
    WakeCounter counter(&handOver);
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i)
            handOver.Post(i);
    });
    worker.join();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return seen.size() == 1000; }, 60s));
    EXPECT_EQ(counter.wakes, 1);
    // The next result starts a new batch with a wake-up of its own.
    handOver.Post(1000);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return seen.size() == 1001; }, 60s));
    EXPECT_EQ(counter.wakes, 2);
}

TEST(WorkerHandOver, NothingArrivesAfterClose)
{
    std::vector<int> seen;
    Ints handOver(16, [&](int& n) { seen.push_back(n); });
    for (int i = 1; i <= 3; ++i)
        handOver.Post(i);
    handOver.Close(); // before the event loop ran
    EXPECT_FALSE(handOver.Post(4));
    handOver.Open();
    handOver.Post(100); // the marker: once here, the earlier ones had their turn
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !seen.empty() && seen.back() == 100; }, 10s));
    EXPECT_EQ(seen, std::vector<int>({100}));
}

TEST(WorkerHandOver, ClosingInsideTheReceiverDropsTheRestOfTheBatch)
{
    std::vector<int> seen;
    std::unique_ptr<Ints> handOver;
    handOver = std::make_unique<Ints>(16, [&](int& n) {
        seen.push_back(n);
        if (n == 2)
            handOver->Close();
    });
    for (int i = 1; i <= 5; ++i)
        handOver->Post(i);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return seen.size() == 2; }, 10s));
    handOver->Open();
    handOver->Post(100);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return seen.back() == 100; }, 10s));
    EXPECT_EQ(seen, std::vector<int>({1, 2, 100}));
}

TEST(WorkerHandOver, CloseReleasesAWorkerWaitingForRoom)
{
    Ints handOver(1, [](int&) {});
    std::atomic<int> refused{0};
    std::atomic<bool> first{false};
    std::thread worker([&] {
        first = handOver.Post(1);
        if (!handOver.Post(2)) // waits: the window has not taken the first
            ++refused;
    });
    ASSERT_TRUE(testsupport::WaitUntilNoEvents([&] { return first.load(); }, 10s));
    handOver.Close();
    worker.join();
    EXPECT_EQ(refused, 1);
}

TEST(WorkerHandOver, StoppingItsWorkerEndsAWorkerThatWaitsForRoom)
{
    std::vector<int> seen;
    Ints handOver(2, [&](int& n) { seen.push_back(n); });
    std::atomic<int> posted{0};
    handOver.StartWorker([&] {
        // Posts until refused; the window takes nothing, so it waits for room at the third.
        for (int i = 0; !handOver.StopRequested() && handOver.Post(i); ++i)
            ++posted;
    });
    ASSERT_TRUE(testsupport::WaitUntilNoEvents([&] { return posted == 2; }, 10s));
    handOver.StopWorker(); // returns: the worker was released and joined
    EXPECT_EQ(posted, 2);
    // A new run posts again; what the stopped one left is not handed over.
    handOver.StartWorker([&] { handOver.Post(100); });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !seen.empty(); }, 10s));
    EXPECT_EQ(seen, std::vector<int>({100}));
}

TEST(WorkerHandOver, NothingArrivesAfterTheHandOverIsGone)
{
    std::vector<int> seen;
    auto gone = std::make_unique<Ints>(16, [&](int& n) { seen.push_back(n); });
    Ints marker(16, [&](int& n) { seen.push_back(n); });
    gone->Post(1); // its wake-up is queued
    gone.reset();
    marker.Post(100);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !seen.empty(); }, 10s));
    EXPECT_EQ(seen, std::vector<int>({100}));
}

TEST(WorkerHandOver, AReceiverInAModalLoopGetsNoSecondResultUntilItReturns)
{
    std::vector<int> seen;
    int depth = 0, deepest = 0;
    Ints handOver(16, [&](int& n) {
        deepest = std::max(deepest, ++depth);
        seen.push_back(n);
        if (n == 1) {
            // A modal box: the event loop runs while this result is being handled, and the
            // worker posts more meanwhile.
            handOver.Post(3);
            QEventLoop nested;
            QTimer::singleShot(30, &nested, &QEventLoop::quit);
            nested.exec();
            seen.push_back(-1);
        }
        --depth;
    });
    handOver.Post(1);
    handOver.Post(2);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return seen.size() == 4; }, 10s));
    EXPECT_EQ(seen, std::vector<int>({1, -1, 2, 3}));
    EXPECT_EQ(deepest, 1);
}

} // namespace
