#pragma once
// The checks every program-end test makes once its driver has closed the program's main
// window: the program ends on its own, normally, and the port it held is free again. For the
// one test file of a test program that starts a program of the suite as a child process.
#include "ChildProgram.h"
#include "Pty.h"
#include "TempFolder.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>

namespace testsupport {

// A program of the suite in a fresh working folder, started with its driver, which finds the
// slave of a pseudo-terminal pair under the environment variable `portVariable`.
struct DrivenProgram
{
    TempWorkFolder work;
    PtyPair pty;
    ChildProgram program;

    void Start(const QString& binary, const QString& driver, const QString& portVariable,
               QProcessEnvironment env = {})
    {
        env.insert(portVariable, pty.SlavePath());
        program.Start(binary, work.Path(), driver, env);
        ASSERT_TRUE(program.process.waitForStarted(30000));
    }

    // Each of `kinds` ("class:title") stands in the driver's "windows:" line.
    void ExpectWindowsOpen(std::initializer_list<const char*> kinds)
    {
        const QString windows = program.WaitFor("windows:");
        ASSERT_FALSE(windows.isEmpty()) << program.Said();
        for (const char* kind : kinds)
            EXPECT_TRUE(windows.contains(QLatin1String(kind))) << kind << " in " << windows.toStdString();
    }
};

// Waits for the driver's "closing", then for the program to end by itself with code 0.
inline void ExpectEndsAfterClosing(ChildProgram& program, const char* name)
{
    ASSERT_FALSE(program.WaitFor("closing").isEmpty()) << program.Said();
    QElapsedTimer ended;
    ended.start();
    ASSERT_TRUE(program.process.waitForFinished(30000)) << "still running after the main window closed\n"
                                                        << (program.WaitFor("still open"), program.Said());
    std::printf("%s ended %lld ms after its main window closed\n", name, static_cast<long long>(ended.elapsed()));
    program.ReadLines();
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process.exitCode(), 0);
}


} // namespace testsupport

#if defined(__SANITIZE_THREAD__)
// The program is started from a test process whose earlier tests left threads running (Qt's
// pool among them); the child execs at once, so the race checker need not stop at that fork.
extern "C" const char* __tsan_default_options()
{
    return "die_after_fork=0";
}
#endif
