// The real sensipad program as a child process: with both document kinds open, its port open
// on a pseudo-terminal and a dialog on the screen, closing the main window ends the process
// and frees the port.
#include "ProgramEnd.h"

#include <gtest/gtest.h>

TEST(SensipadProgram, ClosingTheMainWindowEndsTheProgramWhateverIsOpen)
{
    testsupport::DrivenProgram run;
    ASSERT_NO_FATAL_FAILURE(run.Start(QStringLiteral(SENSIPAD_BINARY), QStringLiteral(SENSIPAD_DRIVER),
                                      QStringLiteral("SENSIPAD_DRIVER_PORT")));

    EXPECT_EQ(run.program.WaitFor("documents:"), "documents: 2") << run.program.Said();
    run.ExpectWindowsOpen({"CMainFrame:", "QDialog:SENSI/PAD VIEWER INFORMATION"});
    ASSERT_NO_FATAL_FAILURE(testsupport::ExpectEndsAfterClosing(run.program, "sensipad"));
    EXPECT_TRUE(testsupport::PortIsFree(run.pty.SlavePath())) << "the port is free again";
}
