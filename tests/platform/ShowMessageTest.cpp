#include "platform/ShowMessage.h"

#include "MessageRecorder.h"
#include "Pty.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A presenter that keeps each message "on the screen" until the test closes it.
struct ScreenStandIn
{
    ScreenStandIn()
    {
        previous = platform::SetNoticePresenter([this](const platform::MessageRequest& r, std::function<void()> closed) {
            shown.push_back(r.text);
            pending.push_back(std::move(closed));
        });
    }
    ~ScreenStandIn() { platform::SetNoticePresenter(std::move(previous)); }
    void CloseAll()
    {
        auto closing = std::move(pending);
        pending.clear();
        for (auto& c : closing)
            c();
    }
    platform::NoticePresenter previous;
    std::vector<QString> shown;
    std::vector<std::function<void()>> pending;
};

// 10,000 messages from a worker thread and the GUI thread: one shown, every one counted,
// none queued; once it is closed the next one shows.
TEST(PostMessageBox, AFloodShowsOneAndCountsTheRest)
{
    ScreenStandIn screen;
    const platform::NoticeCounts before = platform::GetNoticeCounts();
    std::thread worker([] {
        for (int i = 0; i < 5000; ++i)
            platform::PostMessageBox(QStringLiteral("File open failed!"));
    });
    for (int i = 0; i < 5000; ++i) {
        platform::PostMessageBox(QStringLiteral("Exceed the number of max connect!"));
        if (i % 100 == 0)
            QCoreApplication::processEvents();
    }
    worker.join();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return platform::GetNoticeCounts().posted - before.posted == 10000 && platform::NoticeBoxOpen(); },
        60s));
    const platform::NoticeCounts after = platform::GetNoticeCounts();
    EXPECT_EQ(after.shown - before.shown, 1u);
    EXPECT_EQ(after.suppressed - before.suppressed, 9999u);
    EXPECT_EQ(screen.shown.size(), 1u);
    EXPECT_TRUE(platform::NoticeBoxOpen());

    screen.CloseAll();
    EXPECT_FALSE(platform::NoticeBoxOpen());
    platform::PostMessageBox(QStringLiteral("next"));
    ASSERT_EQ(screen.shown.size(), 2u);
    EXPECT_EQ(screen.shown.back(), QStringLiteral("next"));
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
    auto presenter = platform::SetNoticePresenter({});
    {
        testsupport::MessageRecorder recorder;
        platform::PostMessageBox(QStringLiteral("one"));
        platform::PostMessageBox(QStringLiteral("two"));
        EXPECT_EQ(recorder.Texts(), (QStringList{"one", "two"}));
    }
    platform::SetNoticePresenter({});
    int depth = 0, deepest = 0;
    auto previous = platform::SetMessageHandler([&](const platform::MessageRequest&) {
        deepest = std::max(deepest, ++depth);
        platform::PostMessageBox(QStringLiteral("inside"));
        --depth;
        return platform::MessageAnswer::Ok;
    });
    const auto before = platform::GetNoticeCounts();
    platform::PostMessageBox(QStringLiteral("outer"));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(platform::GetNoticeCounts().suppressed - before.suppressed, 1u);

    platform::SetMessageHandler({});
    EXPECT_EQ(platform::ShowMessage(QStringLiteral("?"), {}, platform::MessageButtons::YesNo),
              platform::MessageAnswer::Yes);
    platform::PostMessageBox(QStringLiteral("logged only"));
    EXPECT_FALSE(platform::NoticeBoxOpen());
    platform::SetMessageHandler(std::move(previous));
    platform::SetNoticePresenter(std::move(presenter));
}

} // namespace
