// Test main of the window tests: a QApplication on the offscreen platform, so widgets can
// be built and queued signals delivered, then every GoogleTest case.
#include "AsanOptions.h"
#include "platform/Files.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QThreadPool>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The process is set up as the programs' start-up sets up theirs: a write past the
    // file-size limit fails instead of ending it.
    platform::IgnoreFileSizeSignal();
    QApplication app(argc, argv);
    // The programs show their messages in boxes; tests that expect one install a recorder.
    const widgets::ScopedMessageBoxes boxes;
#if defined(__SANITIZE_THREAD__)
    // Qt's own pooled threads (image scaling, conversions) run uninstrumented code that the
    // race checker cannot follow; one pooled thread keeps them from racing each other.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
#endif
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
