#pragma once
// The main of the benchmark programs that build windows.
#include "bench/BenchCommon.h"

#include <QApplication>

namespace benchcommon {

// Runs the benchmarks of a program that builds windows, on the offscreen platform unless
// the caller names another.
inline int RunWidgetBenchmarks(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RunBenchmarks(argc, argv);
}

} // namespace benchcommon
