// Test main of the core tests: a QCoreApplication (no widgets, no display), so timers and
// queued signals work, then every GoogleTest case.
#include "AsanOptions.h"
#include "platform/Files.h"

#include <QCoreApplication>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The process is set up as the programs' start-up sets up theirs: a write past the
    // file-size limit fails instead of ending it.
    platform::IgnoreFileSizeSignal();
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
