// Test main of the core tests: a QCoreApplication (no widgets, no display), so timers and
// queued signals work, then every GoogleTest case.
#include <QCoreApplication>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
