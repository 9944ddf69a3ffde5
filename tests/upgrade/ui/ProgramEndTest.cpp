// The real flashmond program as a child process, worked through its windows by a small
// driver loaded into it: it opens every kind of window Flashmond has, connects to a
// pseudo-terminal, and closes its main window while a posted box is open and the port is in
// use. Every window must belong to the main dialog, the program must end, and the port must
// be free again.
#include "PackageFixtures.h"
#include "Pty.h"
#include "TempFolder.h"


#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::WaitUntil;

namespace {

TEST(FlashmondProgram, ClosingTheMainWindowEndsItWithEveryWindowOpen)
{
    testsupport::TempWorkFolder work;
    testsupport::PtyPair pty;
    QDir(work.Path()).mkpath(QStringLiteral("tmp"));
    const QString package = work.File(QStringLiteral("board.KVU"));
    ASSERT_TRUE(upgradetest::WritePackage(
        package, {{"UpgradeInfo.txt", upgradetest::InfoText("Upgrade Board", {"x Upgrade Board Body Source File Path : b"})},
                  {"B_1.UPH", "HEADR"},
                  {"B_1.UPB", "body##" + QByteArray::fromHex("deadbeef")}}));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LD_PRELOAD", QStringLiteral(FLASHMOND_DRIVER));
    env.insert("FLASHMOND_DRIVER_PORT", pty.SlavePath());
    env.insert("FLASHMOND_DRIVER_PACKAGE", package);
    env.insert("TMPDIR", work.File(QStringLiteral("tmp")));
    // The driver is preloaded ahead of the sanitizer runtime that the program links.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + " verify_asan_link_order=0");
#if defined(__SANITIZE_THREAD__)
    env.insert("TSAN_OPTIONS", env.value("TSAN_OPTIONS") + " halt_on_error=0 exitcode=0");
#endif
    QProcess program;
    program.setWorkingDirectory(work.Path());
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.setReadChannel(QProcess::StandardOutput);
    QObject::connect(&program, &QProcess::readyReadStandardError,
            [&] { std::fputs(program.readAllStandardError().constData(), stderr); });
    program.start(QStringLiteral(FLASHMOND_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    const std::unique_ptr<QProcess, void (*)(QProcess*)> stopper(&program, [](QProcess* p) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    });

    QStringList lines;
    const auto readLines = [&] {
        while (program.canReadLine())
            lines << QString::fromUtf8(program.readLine()).trimmed();
        return lines.contains(QStringLiteral("closing")) || program.state() == QProcess::NotRunning;
    };
    ASSERT_TRUE(WaitUntil(readLines, 60s)) << lines.join('|').toStdString();
    QElapsedTimer sinceClose;
    sinceClose.start();
    ASSERT_TRUE(WaitUntil([&] { return program.state() == QProcess::NotRunning; }, 30s)) << "the program ends";
    std::printf("the program ended %lld ms after its main window was closed\n", sinceClose.elapsed());
    readLines();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    EXPECT_EQ(lines, (QStringList{"window flashmond::CFlashmondDlg owned", "window QFileDialog owned",
                                  "window QMessageBox owned", "window QMessageBox owned", "port-open",
                                  "closing"}));
    // The board saw the program's probes, so the port was in use when the window closed.
    EXPECT_TRUE(pty.Read(100ms).contains('A'));
    // Free again: the lock a port holds while open can be taken. (Opened by hand: a port
    // object would start a thread, which the race checker refuses after the child's fork.)
    const int fd = ::open(QFile::encodeName(pty.SlavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the port is free again";
    ::close(fd);
    EXPECT_TRUE(QDir(work.File(QStringLiteral("tmp"))).entryList({"flashmond-*"}, QDir::Dirs).isEmpty())
        << "the package's folder is removed";
}

} // namespace
