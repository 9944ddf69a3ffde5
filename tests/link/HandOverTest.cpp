#include "link/HandOver.h"

#include "Pty.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

using namespace machinelink;

using namespace std::chrono_literals;

namespace {

TEST(HandOver, BlocksAndEventsArriveInPostingOrder)
{
    HandOver handOver;
    QStringList seen;
    QObject::connect(&handOver, &HandOver::Block, [&](const QByteArray& b) { seen << QString::fromLatin1(b); });
    QObject::connect(&handOver, &HandOver::Event, [&](int code) { seen << QString::number(code); });
    const auto generation = handOver.NewGeneration();
    std::thread thread([&] {
        for (int i = 0; i < 100; ++i)
            handOver.PostBlock(generation, QByteArray::number(i));
        handOver.PostBlock(generation, QByteArray()); // empty blocks are not handed over
        handOver.PostEvent(generation, -1);
    });
    thread.join();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return seen.size() == 101; }, 10s));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], QString::number(i));
    EXPECT_EQ(seen.last(), "-1");
}

TEST(HandOver, OlderGenerationsAreDropped)
{
    HandOver handOver;
    QByteArray got;
    QObject::connect(&handOver, &HandOver::Block, [&](const QByteArray& b) { got += b; });
    const auto first = handOver.NewGeneration();
    handOver.PostBlock(first, "old");
    handOver.Invalidate(); // the link closed before the event loop ran
    const auto second = handOver.NewGeneration();
    handOver.PostBlock(first, "late");
    handOver.PostBlock(second, "new");
    // Blocks arrive in order: once "new" is here, the older ones had their turn.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return got.endsWith("new"); }, 10s));
    EXPECT_EQ(got, QByteArray("new"));
}

TEST(HandOver, ReceiverInANestedEventLoopGetsNoSecondBlockUntilItReturns)
{
    HandOver handOver;
    QByteArray got;
    int depth = 0, deepest = 0;
    QObject::connect(&handOver, &HandOver::Block, [&](const QByteArray& b) {
        ++depth;
        deepest = std::max(deepest, depth);
        got += b;
        if (b == "a") {
            // A modal box: the event loop runs while this block is still being handled.
            QEventLoop nested;
            QTimer::singleShot(50, &nested, &QEventLoop::quit);
            nested.exec();
            got += "|";
        }
        --depth;
    });
    const auto generation = handOver.NewGeneration();
    handOver.PostBlock(generation, "a");
    handOver.PostBlock(generation, "b");
    handOver.PostBlock(generation, "c");
    testsupport::WaitUntil([&] { return got.size() == 4; }, 10s);
    EXPECT_EQ(got, QByteArray("a|bc"));
    EXPECT_EQ(deepest, 1);
}

TEST(HandOver, ClosingInsideTheReceiverDropsWhatIsHeld)
{
    HandOver handOver;
    QByteArray got;
    QObject::connect(&handOver, &HandOver::Block, [&](const QByteArray& b) {
        got += b;
        if (b == "a") {
            QEventLoop nested;
            QTimer::singleShot(30, &nested, &QEventLoop::quit);
            nested.exec(); // "b" arrives and is held
            handOver.Invalidate();
        }
    });
    const auto generation = handOver.NewGeneration();
    handOver.PostBlock(generation, "a");
    handOver.PostBlock(generation, "b");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return got == "a"; }, 10s));
    // A marker of the next opening, posted after "b", proves "b" had its turn.
    const auto next = handOver.NewGeneration();
    handOver.PostBlock(next, "m");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return got.endsWith("m"); }, 10s));
    EXPECT_EQ(got, QByteArray("am"));
}

} // namespace

namespace {

// While a link thread keeps posting, the receiver's slices and the window's timers take
// turns: a due timer runs within a few slices, not once the flood pauses. Each block keeps
// the receiver busy 1 ms, so a 10 ms slice hands over at most 11 blocks; the flood runs until
// the timer fired 30 times. (At most two timer slices and one woken by a post can fall
// between two ticks.)
TEST(HandOver, TimersRunBetweenSlicesWhileDataKeepsComing)
{
    HandOver handOver;
    handOver.SetLimits(2 * 1024 * 1024, 10);
    int blocksSinceTick = 0;
    int mostBlocksBetweenTicks = 0;
    QObject::connect(&handOver, &HandOver::Block, [&](const QByteArray&) {
        ++blocksSinceTick;
        std::this_thread::sleep_for(1ms);
    });
    int ticks = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (ticks > 0)
            mostBlocksBetweenTicks = std::max(mostBlocksBetweenTicks, blocksSinceTick);
        blocksSinceTick = 0;
        ++ticks;
    });
    tick.start(5);
    const auto generation = handOver.NewGeneration();
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop && handOver.WaitForRoom(generation))
            handOver.PostBlock(generation, QByteArray(8192, 'x'));
    });
    // The program's own event loop (exec), which takes posted calls before timers.
    QEventLoop loop;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (ticks >= 30)
            loop.quit();
    });
    QTimer::singleShot(60s, &loop, &QEventLoop::quit);
    loop.exec();
    const bool ticked = ticks >= 30;
    stop = true;
    handOver.Invalidate();
    poster.join();
    ASSERT_TRUE(ticked);
    EXPECT_LE(mostBlocksBetweenTicks, 3 * 11);
}

} // namespace

namespace {

// With a time slice, an answer that comes after a drain took everything waits for the
// chain's timer tick; with prompt wake-ups it is handed over by the posted wake-up alone.
TEST(HandOver, PromptWakeHandsEachAnswerOverWithoutTheSliceTimer)
{
    for (const bool prompt : {false, true}) {
        SCOPED_TRACE(prompt ? "prompt" : "chained");
        HandOver handOver;
        handOver.SetLimits(0, 10);
        handOver.SetPromptWake(prompt);
        QByteArray got;
        QObject::connect(&handOver, &HandOver::Block, [&](const QByteArray& b) { got += b; });
        const auto generation = handOver.NewGeneration();
        handOver.PostBlock(generation, "a");
        QCoreApplication::sendPostedEvents(&handOver);
        ASSERT_EQ(got, QByteArray("a"));
        handOver.PostBlock(generation, "b");
        QCoreApplication::sendPostedEvents(&handOver);
        EXPECT_EQ(got, prompt ? QByteArray("ab") : QByteArray("a"));
        // Either way the answer arrives.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return got == "ab"; }, 10s));
    }
}

} // namespace
