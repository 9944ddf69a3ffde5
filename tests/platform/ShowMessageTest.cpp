#include "platform/ShowMessage.h"

#include "MessageRecorder.h"
#include "Pty.h"

#include <QApplication>
#include <QMessageBox>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

int VisibleMessageBoxes()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible())
            ++n;
    return n;
}

void CloseMessageBoxes()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w))
            box->close();
    ASSERT_TRUE(testsupport::WaitUntil(
        [] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !platform::NoticeBoxOpen();
        },
        10s));
}

// 10,000 messages from a worker thread and the GUI thread: one box, every message counted,
// nothing queued as boxes; closing the box lets the next message show again.
TEST(PostMessageBox, AFloodOpensOneBoxAndCountsTheRest)
{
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
        [&] {
            QCoreApplication::processEvents();
            return platform::GetNoticeCounts().posted - before.posted == 10000;
        },
        30s));
    const platform::NoticeCounts after = platform::GetNoticeCounts();
    EXPECT_EQ(after.shown - before.shown, 1u);
    EXPECT_EQ(after.suppressed - before.suppressed, 9999u);
    EXPECT_EQ(VisibleMessageBoxes(), 1);
    EXPECT_TRUE(platform::NoticeBoxOpen());

    CloseMessageBoxes();
    platform::PostMessageBox(QStringLiteral("next"));
    EXPECT_EQ(VisibleMessageBoxes(), 1);
    EXPECT_EQ(platform::GetNoticeCounts().shown - before.shown, 2u);
    CloseMessageBoxes();
}

// With a handler (the tests' recorder) each message reaches the handler in order; one that
// arrives while the handler is answering is logged only, never nested.
TEST(PostMessageBox, HandlerGetsEachMessageAndNeverNests)
{
    testsupport::MessageRecorder recorder;
    platform::PostMessageBox(QStringLiteral("one"));
    platform::PostMessageBox(QStringLiteral("two"));
    EXPECT_EQ(recorder.Texts(), (QStringList{"one", "two"}));

    int depth = 0, deepest = 0;
    auto previous = platform::SetMessageHandler([&](const platform::MessageRequest&) {
        deepest = std::max(deepest, ++depth);
        platform::PostMessageBox(QStringLiteral("inside"));
        --depth;
        return platform::MessageAnswer::Ok;
    });
    const auto before = platform::GetNoticeCounts();
    platform::PostMessageBox(QStringLiteral("outer"));
    platform::SetMessageHandler(std::move(previous));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(platform::GetNoticeCounts().suppressed - before.suppressed, 1u);
    EXPECT_EQ(VisibleMessageBoxes(), 0);
}

} // namespace
