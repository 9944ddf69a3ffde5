#pragma once
// A flood of posted messages from two threads at once, for the checks that outside input
// shows one message and counts the rest instead of stacking or queueing them.
#include "platform/ShowMessage.h"

#include "Pty.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace testsupport {

constexpr quint64 kFloodMessages = 10000;

// Posts kFloodMessages messages, half from a worker thread and half from the GUI thread
// (which turns its event loop now and then, as a busy program does), and waits until every
// one is counted and one is on the screen. Returns the counts the flood added.
inline platform::NoticeCounts PostNoticeFlood()
{
    const platform::NoticeCounts before = platform::GetNoticeCounts();
    std::thread worker([] {
        for (quint64 i = 0; i < kFloodMessages / 2; ++i)
            platform::PostMessageBox(QStringLiteral("File open failed!"));
    });
    for (quint64 i = 0; i < kFloodMessages / 2; ++i) {
        platform::PostMessageBox(QStringLiteral("Exceed the number of max connect!"));
        if (i % 100 == 0)
            QCoreApplication::processEvents();
    }
    worker.join();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return platform::GetNoticeCounts().posted - before.posted == kFloodMessages &&
                   platform::NoticeBoxOpen();
        },
        std::chrono::seconds(60)));
    const platform::NoticeCounts after = platform::GetNoticeCounts();
    return {after.posted - before.posted, after.shown - before.shown, after.suppressed - before.suppressed,
            after.offGuiThread - before.offGuiThread};
}

} // namespace testsupport
