// The real sensipad program as a child process: with both document kinds open, its port open
// on a pseudo-terminal and a dialog on the screen, closing the main window ends the process
// and frees the port.
#include "ChildProgram.h"
#include "Pty.h"
#include "TempFolder.h"
#include "link/Comm_Port.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cstdio>

TEST(SensipadProgram, ClosingTheMainWindowEndsTheProgramWhateverIsOpen)
{
    testsupport::TempWorkFolder work;
    testsupport::PtyPair pty;
    testsupport::ChildProgram program;
    QProcessEnvironment env;
    env.insert("SENSIPAD_DRIVER_PORT", pty.SlavePath());
    program.Start(QStringLiteral(SENSIPAD_BINARY), work.Path(), QStringLiteral(SENSIPAD_DRIVER), env);
    ASSERT_TRUE(program.process.waitForStarted(30000));

    EXPECT_EQ(program.WaitFor("documents:"), "documents: 2") << program.Said();
    const QString windows = program.WaitFor("windows:");
    ASSERT_FALSE(windows.isEmpty()) << program.Said();
    for (const char* kind : {"CMainFrame:", "QDialog:SENSI/PAD VIEWER INFORMATION"})
        EXPECT_TRUE(windows.contains(QLatin1String(kind))) << kind << " in " << windows.toStdString();
    ASSERT_FALSE(program.WaitFor("closing").isEmpty());
    QElapsedTimer ended;
    ended.start();
    ASSERT_TRUE(program.process.waitForFinished(30000)) << "still running after the main window closed\n"
                                                        << (program.WaitFor("still open"), program.Said());
    std::printf("sensipad ended %lld ms after its main window closed\n", static_cast<long long>(ended.elapsed()));
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process.exitCode(), 0);

    CComm_Port again{CommPortConfig{}};
    EXPECT_TRUE(again.OpenPort(pty.SlavePath(), 115200)) << "the port is free again";
}

#if defined(__SANITIZE_THREAD__)
// The program is started from a test process whose earlier tests left threads running (Qt's
// pool among them); the child execs at once, so the race checker need not stop at that fork.
extern "C" const char* __tsan_default_options()
{
    return "die_after_fork=0";
}
#endif
