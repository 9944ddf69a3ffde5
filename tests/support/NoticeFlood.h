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

// The counts added since `before`.
inline platform::NoticeCounts NoticeCountsSince(const platform::NoticeCounts& before)
{
    const platform::NoticeCounts now = platform::GetNoticeCounts();
    return {now.posted - before.posted,         now.shown - before.shown,
            now.suppressed - before.suppressed, now.offGuiThread - before.offGuiThread,
            now.queued - before.queued,         now.folded - before.folded,
            now.overflowed - before.overflowed};
}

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
    return NoticeCountsSince(before);
}

} // namespace testsupport
