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
