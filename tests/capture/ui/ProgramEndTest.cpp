// The real lumicap program as a child process, connected to a pseudo-terminal: with every kind
// of window it can open on the screen (image viewers, graph windows, the rename tool, a dialog),
// closing the main window ends the process and frees the port.
#include "CaptureTestUtil.h"
#include "ProgramEnd.h"

#include <gtest/gtest.h>

using capturetest::Hex;

TEST(LumicapProgram, ClosingTheMainWindowEndsTheProgramWhateverIsOpen)
{
    testsupport::DrivenProgram run;
    ASSERT_NO_FATAL_FAILURE(
        run.Start(QStringLiteral(LUMICAP_BINARY), QStringLiteral(LUMICAP_DRIVER), QStringLiteral("LUMICAP_DRIVER_PORT")));
    ASSERT_FALSE(run.program.WaitFor("connected").isEmpty()) << run.program.Said();

    // A FULL image, a PART3 row block and a PART4 image (type 3).
    ASSERT_TRUE(run.pty.Write(Hex("150003180002") + Hex("0f") + "102030405060" + Hex("12")));
    ASSERT_TRUE(run.pty.Write(Hex("878a54") + Hex("00040002") + Hex("0102037f4041427e") + Hex("8d90")));
    ASSERT_TRUE(run.pty.Write(Hex("878a51000200030001") + Hex("0a0b0c141516") + Hex("8d90")));

    run.ExpectWindowsOpen({"CMainFrame:", "CImageDialogBox:FULL IMAGE MODE", "CImageDialogBox:FREE IMAGE MODE",
                           "viewers::CDrawGraphPart3:PART3 GRAPH MODE",
                           "viewers::CDrawGraphPart3:PART4 MULTI GRAPH MODE(Type 3)",
                           "viewers::CDrawGraphPart3:PART4 MULTI GRAPH MODE - LOAD Only",
                           "viewers::CRenameFiles:Rename As...", "CAboutDlg:"});
    ASSERT_NO_FATAL_FAILURE(testsupport::ExpectEndsAfterClosing(run.program, "lumicap"));
    EXPECT_TRUE(testsupport::PortIsFree(run.pty.SlavePath())) << "the port is free again";
}
