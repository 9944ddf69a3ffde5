#include "platform/ShowMessage.h"

#include "MessageRecorder.h"
#include "NoticeFlood.h"
#include "Pty.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A presenter that keeps each message "on the screen" until the test closes it.
struct ScreenStandIn
{
    void CloseAll()
    {
        auto closing = std::move(pending);
        pending.clear();
        for (auto& c : closing)
            c();
    }
    std::vector<QString> shown;
    std::vector<QThread*> threads; // where each was shown
    std::vector<std::function<void()>> pending;
    platform::ScopedNoticePresenter presenter{
        [this](const platform::MessageRequest& r, std::function<void()> closed) {
            shown.push_back(r.text);
            threads.push_back(QThread::currentThread());
            pending.push_back(std::move(closed));
        }};
};

// A flood from a worker thread and the GUI thread: one shown, every one counted, none
// queued; once it is closed the next one shows.
TEST(PostMessageBox, AFloodShowsOneAndCountsTheRest)
{
    ScreenStandIn screen;
    const platform::NoticeCounts flood = testsupport::PostNoticeFlood();
    EXPECT_EQ(flood.shown, 1u);
    EXPECT_EQ(flood.suppressed, testsupport::kFloodMessages - 1);
    EXPECT_EQ(flood.offGuiThread, testsupport::kFloodMessages / 2);
    EXPECT_EQ(screen.shown.size(), 1u);
    EXPECT_TRUE(platform::NoticeBoxOpen());

    screen.CloseAll();
    EXPECT_FALSE(platform::NoticeBoxOpen());
    platform::PostMessageBox(QStringLiteral("next"));
    ASSERT_EQ(screen.shown.size(), 2u);
    EXPECT_EQ(screen.shown.back(), QStringLiteral("next"));
    screen.CloseAll();
}

// Posted boxes belong to the GUI thread. One posted from another thread is not lost: it is
// shown from the GUI thread's event loop and counted, so such a caller can be found.
TEST(PostMessageBox, APostFromAnotherThreadIsShownOnTheGuiThreadAndCounted)
{
    ScreenStandIn screen;
    const platform::NoticeCounts before = platform::GetNoticeCounts();
    std::thread([] { platform::PostMessageBox(QStringLiteral("from a worker")); }).join();
    EXPECT_TRUE(screen.shown.empty()) << "shown on the worker's thread";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !screen.shown.empty(); }, 10s));
    EXPECT_EQ(screen.shown, std::vector<QString>{QStringLiteral("from a worker")});
    EXPECT_EQ(screen.threads, std::vector<QThread*>{QCoreApplication::instance()->thread()});
    EXPECT_EQ(platform::GetNoticeCounts().offGuiThread - before.offGuiThread, 1u);

    screen.CloseAll();
    platform::PostMessageBox(QStringLiteral("from the window"));
    EXPECT_EQ(screen.shown.size(), 2u) << "a post on the GUI thread is shown at once";
    EXPECT_EQ(platform::GetNoticeCounts().offGuiThread - before.offGuiThread, 1u);
    screen.CloseAll();
}

// A late "closed" of an earlier message does not end the one on the screen now.
TEST(PostMessageBox, ALateCloseOfAnEarlierMessageChangesNothing)
{
    ScreenStandIn screen;
    platform::PostMessageBox(QStringLiteral("first"));
    auto firstClosed = screen.pending.front();
    screen.CloseAll();
    platform::PostMessageBox(QStringLiteral("second"));
    firstClosed();
    EXPECT_TRUE(platform::NoticeBoxOpen());
    platform::PostMessageBox(QStringLiteral("third"));
    EXPECT_EQ(screen.shown.size(), 2u);
    screen.CloseAll();
}

// Without a presenter the handler (the tests' recorder) gets each message in order; one
// that arrives while the handler is answering is logged only, never nested. With neither,
// messages are logged and ShowMessage gives the first button's answer.
TEST(PostMessageBox, HandlerGetsEachMessageAndNeverNests)
{
    platform::ScopedNoticePresenter noPresenter({});
    {
        testsupport::MessageRecorder recorder;
        platform::ScopedNoticePresenter recorderless({});
        platform::PostMessageBox(QStringLiteral("one"));
        platform::PostMessageBox(QStringLiteral("two"));
        EXPECT_EQ(recorder.Texts(), (QStringList{"one", "two"}));
    }
    int depth = 0, deepest = 0;
    {
        platform::ScopedMessageHandler nesting([&](const platform::MessageRequest&) {
            deepest = std::max(deepest, ++depth);
            platform::PostMessageBox(QStringLiteral("inside"));
            --depth;
            return platform::MessageAnswer::Ok;
        });
        const auto before = platform::GetNoticeCounts();
        platform::PostMessageBox(QStringLiteral("outer"));
        EXPECT_EQ(deepest, 1);
        EXPECT_EQ(platform::GetNoticeCounts().suppressed - before.suppressed, 1u);
    }

    platform::ScopedMessageHandler noHandler({});
    EXPECT_EQ(platform::ShowMessage(QStringLiteral("?"), {}, platform::MessageButtons::YesNo),
              platform::MessageAnswer::Yes);
    platform::PostMessageBox(QStringLiteral("logged only"));
    EXPECT_FALSE(platform::NoticeBoxOpen());
}

void PostUser(const QString& text)
{
    platform::PostMessageBox(text, QString(), platform::MessageIcon::Warning, platform::MessageOrigin::User);
}


// Closes what is on the screen and waits until the next message shows.
bool CloseAndAwaitNext(ScreenStandIn& screen)
{
    const std::size_t shown = screen.shown.size();
    screen.CloseAll();
    return testsupport::WaitUntil([&] { return screen.shown.size() > shown; }, 10s);
}

// The results of the operator's actions wait behind the open box, from any thread, and show
// one after another in the order they came; one already waiting is not kept twice, while a
// repeat of the one on the screen is a new result. Machine messages stay logged only the
// whole time, also in the moment between one box closing and the next showing.
TEST(PostMessageBox, UserResultsWaitForTheOpenBoxAndShowInOrder)
{
    ScreenStandIn screen;
    const platform::NoticeCounts before = platform::GetNoticeCounts();
    platform::PostMessageBox(QStringLiteral("machine"));
    PostUser(QStringLiteral("A"));
    std::thread([] { PostUser(QStringLiteral("B")); }).join();
    PostUser(QStringLiteral("A"));
    platform::PostMessageBox(QStringLiteral("machine again"));
    PostUser(QStringLiteral("C"));
    platform::NoticeCounts counts = testsupport::NoticeCountsSince(before);
    EXPECT_EQ(counts.queued, 3u);
    EXPECT_EQ(counts.folded, 1u);
    EXPECT_EQ(counts.suppressed, 1u);
    EXPECT_EQ(screen.shown, std::vector<QString>{QStringLiteral("machine")});

    screen.CloseAll();
    platform::PostMessageBox(QStringLiteral("machine between boxes"));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return screen.shown.size() == 2; }, 10s));
    PostUser(QStringLiteral("A"));
    platform::PostMessageBox(QStringLiteral("machine over A"));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(CloseAndAwaitNext(screen));
    EXPECT_EQ(screen.shown, (std::vector<QString>{"machine", "A", "B", "C", "A"}));
    for (QThread* t : screen.threads)
        EXPECT_EQ(t, QCoreApplication::instance()->thread());
    counts = testsupport::NoticeCountsSince(before);
    EXPECT_EQ(counts.suppressed, 3u);
    EXPECT_EQ(counts.queued, 4u);
    EXPECT_EQ(counts.shown, 5u);
    EXPECT_EQ(counts.posted, counts.shown + counts.suppressed + counts.folded);

    screen.CloseAll();
    QCoreApplication::processEvents();
    EXPECT_FALSE(platform::NoticeBoxOpen());
    platform::PostMessageBox(QStringLiteral("machine, nothing open"));
    EXPECT_EQ(screen.shown.back(), QStringLiteral("machine, nothing open"));
    screen.CloseAll();
}

// At most kMaxWaitingNotices results wait; the ones past that are logged and counted, and
// the ones kept show in order.
TEST(PostMessageBox, WaitingUserResultsAreBounded)
{
    ScreenStandIn screen;
    const platform::NoticeCounts before = platform::GetNoticeCounts();
    PostUser(QStringLiteral("open"));
    constexpr int kExtra = 5;
    for (int i = 0; i < platform::kMaxWaitingNotices + kExtra; ++i)
        PostUser(QStringLiteral("result %1").arg(i));
    const platform::NoticeCounts counts = testsupport::NoticeCountsSince(before);
    EXPECT_EQ(counts.queued, quint64(platform::kMaxWaitingNotices));
    EXPECT_EQ(counts.overflowed, quint64(kExtra));

    for (int i = 0; i < platform::kMaxWaitingNotices; ++i)
        ASSERT_TRUE(CloseAndAwaitNext(screen));
    std::vector<QString> expected{QStringLiteral("open")};
    for (int i = 0; i < platform::kMaxWaitingNotices; ++i)
        expected.push_back(QStringLiteral("result %1").arg(i));
    EXPECT_EQ(screen.shown, expected);
    screen.CloseAll();
    QCoreApplication::processEvents();
    PostUser(QStringLiteral("after"));
    EXPECT_EQ(screen.shown.back(), QStringLiteral("after")) << "nothing waits any more: shown at once";
    screen.CloseAll();
}

// Without a presenter the handler answers each; a result posted while it answers is shown
// after it returns, not inside it.
TEST(PostMessageBox, AUserResultPostedInsideTheHandlerFollowsIt)
{
    platform::ScopedNoticePresenter noPresenter({});
    std::vector<QString> answered;
    int depth = 0, deepest = 0;
    platform::ScopedMessageHandler nesting([&](const platform::MessageRequest& r) {
        deepest = std::max(deepest, ++depth);
        answered.push_back(r.text);
        if (r.text == QStringLiteral("outer"))
            PostUser(QStringLiteral("inside"));
        --depth;
        return platform::MessageAnswer::Ok;
    });
    PostUser(QStringLiteral("outer"));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return answered.size() == 2; }, 10s));
    EXPECT_EQ(answered, (std::vector<QString>{"outer", "inside"}));
    EXPECT_EQ(deepest, 1);
    EXPECT_TRUE(testsupport::WaitUntil([] { return !platform::NoticeBoxOpen(); }, 10s));
}

// A scoped override puts back the handler it replaced, not an empty one.
TEST(ShowMessage, AScopedHandlerRestoresThePreviousOne)
{
    testsupport::MessageRecorder outer;
    {
        platform::ScopedMessageHandler inner(
            [](const platform::MessageRequest&) { return platform::MessageAnswer::No; });
        EXPECT_EQ(platform::ShowMessage(QStringLiteral("inner"), {}, platform::MessageButtons::YesNo),
                  platform::MessageAnswer::No);
    }
    outer.Answer(platform::MessageAnswer::Cancel);
    EXPECT_EQ(platform::ShowMessage(QStringLiteral("outer"), {}, platform::MessageButtons::OkCancel),
              platform::MessageAnswer::Cancel);
    EXPECT_EQ(outer.Texts(), QStringList{"outer"});
}

} // namespace
