// The real lumicap program as a child process, connected to a pseudo-terminal: with every kind
// of window it can open on the screen (image viewers, graph windows, the rename tool, a dialog),
// closing the main window ends the process and frees the port.
#include "CaptureTestUtil.h"
#include "ChildProgram.h"
#include "Pty.h"
#include "TempFolder.h"
#include "link/Comm_Port.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cstdio>

using capturetest::Hex;

TEST(LumicapProgram, ClosingTheMainWindowEndsTheProgramWhateverIsOpen)
{
    testsupport::TempWorkFolder work;
    testsupport::PtyPair pty;
    testsupport::ChildProgram program;
    QProcessEnvironment env;
    env.insert("LUMICAP_DRIVER_PORT", pty.SlavePath());
    program.Start(QStringLiteral(LUMICAP_BINARY), work.Path(), QStringLiteral(LUMICAP_DRIVER), env);
    ASSERT_TRUE(program.process.waitForStarted(30000));
    ASSERT_FALSE(program.WaitFor("connected").isEmpty()) << program.Said();

    // A FULL image, a PART3 row block and a PART4 image (type 3).
    ASSERT_TRUE(pty.Write(Hex("150003180002") + Hex("0f") + "102030405060" + Hex("12")));
    ASSERT_TRUE(pty.Write(Hex("878a54") + Hex("00040002") + Hex("0102037f4041427e") + Hex("8d90")));
    ASSERT_TRUE(pty.Write(Hex("878a51000200030001") + Hex("0a0b0c141516") + Hex("8d90")));

    const QString windows = program.WaitFor("windows:");
    ASSERT_FALSE(windows.isEmpty()) << program.Said();
    for (const char* kind : {"CMainFrame:", "CImageDialogBox:FULL IMAGE MODE", "CImageDialogBox:FREE IMAGE MODE",
                             "viewers::CDrawGraphPart3:PART3 GRAPH MODE",
                             "viewers::CDrawGraphPart3:PART4 MULTI GRAPH MODE(Type 3)",
                             "viewers::CDrawGraphPart3:PART4 MULTI GRAPH MODE - LOAD Only",
                             "viewers::CRenameFiles:Rename As...", "CAboutDlg:"})
        EXPECT_TRUE(windows.contains(QLatin1String(kind))) << kind << " in " << windows.toStdString();
    ASSERT_FALSE(program.WaitFor("closing").isEmpty());
    QElapsedTimer ended;
    ended.start();
    ASSERT_TRUE(program.process.waitForFinished(30000)) << "still running after the main window closed\n"
                                                        << (program.WaitFor("still open"), program.Said());
    std::printf("lumicap ended %lld ms after its main window closed\n", static_cast<long long>(ended.elapsed()));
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
