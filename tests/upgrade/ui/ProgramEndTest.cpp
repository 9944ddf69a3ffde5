// The real flashmond program as a child process, worked through its windows by a small
// driver loaded into it: it opens every kind of window Flashmond has, connects to a
// pseudo-terminal, and closes its main window while a posted box is open and the port is in
// use. Every window must belong to the main dialog, the program must end, and the port must
// be free again.
#include "PackageFixtures.h"
#include "ProgramEnd.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(FlashmondProgram, ClosingTheMainWindowEndsItWithEveryWindowOpen)
{
    testsupport::DrivenProgram run;
    QDir(run.work.Path()).mkpath(QStringLiteral("tmp"));
    const QString package = run.work.File(QStringLiteral("board.KVU"));
    ASSERT_TRUE(upgradetest::WritePackage(
        package, {{"UpgradeInfo.txt", upgradetest::InfoText("Upgrade Board", {"x Upgrade Board Body Source File Path : b"})},
                  {"B_1.UPH", "HEADR"},
                  {"B_1.UPB", "body##" + QByteArray::fromHex("deadbeef")}}));

    QProcessEnvironment env;
    env.insert("FLASHMOND_DRIVER_PACKAGE", package);
    env.insert("TMPDIR", run.work.File(QStringLiteral("tmp")));
    ASSERT_NO_FATAL_FAILURE(run.Start(QStringLiteral(FLASHMOND_BINARY), QStringLiteral(FLASHMOND_DRIVER),
                                      QStringLiteral("FLASHMOND_DRIVER_PORT"), env));
    ASSERT_NO_FATAL_FAILURE(testsupport::ExpectEndsAfterClosing(run.program, "flashmond"));

    EXPECT_EQ(run.program.lines, (QStringList{"window flashmond::CFlashmondDlg owned", "window QFileDialog owned",
                                              "window QMessageBox owned", "window QMessageBox owned", "port-open",
                                              "closing"}));
    // The board saw the program's probes, so the port was in use when the window closed.
    EXPECT_TRUE(run.pty.Read(100ms).contains('A'));
    EXPECT_TRUE(testsupport::PortIsFree(run.pty.SlavePath())) << "the port is free again";
    EXPECT_TRUE(QDir(run.work.File(QStringLiteral("tmp"))).entryList({"flashmond-*"}, QDir::Dirs).isEmpty())
        << "the package's folder is removed";
}

} // namespace
