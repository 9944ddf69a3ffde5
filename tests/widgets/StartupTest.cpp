#include "widgets/Startup.h"

#include "Pty.h"
#include "TempFolder.h"
#include "XServer.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Starts the child program and waits until its window is up; `said` takes what it printed.
bool StartChild(QProcess& child, const QString& marker, const QProcessEnvironment& env, bool modal = false,
                QByteArray* said = nullptr)
{
    QByteArray out;
    child.setProcessEnvironment(env);
    QStringList arguments{marker};
    if (modal)
        arguments << QStringLiteral("modal");
    child.start(QStringLiteral(STARTUP_CHILD_PATH), arguments);
    if (!child.waitForStarted(30000))
        return false;
    const bool up = testsupport::WaitUntil(
                        [&] {
                            child.waitForReadyRead(10);
                            out += child.readAllStandardOutput();
                            return out.contains("ready") || child.state() != QProcess::Running;
                        },
                        60s) &&
                    child.state() == QProcess::Running;
    if (said)
        *said = out;
    return up;
}

// SIGTERM, SIGINT and SIGHUP each run the finishing step once and end the program through
// its event loop, with exit code 0.
TEST(Startup, TerminationSignalsFinishTheProgramsWork)
{
    // The last case arrives while a modal dialog runs before the main loop has started.
    for (auto [signal, modal] :
         {std::pair{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}}) {
        testsupport::TempWorkFolder work;
        const QString marker = work.File(QStringLiteral("marker"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        ASSERT_TRUE(StartChild(child, marker, env, modal)) << signal;
        ::kill(pid_t(child.processId()), signal);
        ASSERT_TRUE(child.waitForFinished(30000)) << signal;
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(child.exitCode(), 0) << signal;
        EXPECT_EQ(ReadAll(marker), QByteArray("finished\n")) << signal;
    }
}

// A write past the file-size limit fails with EFBIG and the program goes on, as after a write
// to a full disk. The child starts with SIGXFSZ at its default, as from a shell after
// `ulimit -f`: only the start-up's own set-up keeps the signal from ending it.
TEST(Startup, AWritePastTheFileSizeLimitFailsAndTheProgramGoesOn)
{
    testsupport::TempWorkFolder work;
    const QString marker = work.File(QStringLiteral("marker"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("STARTUP_CHILD_WRITE"), work.File(QStringLiteral("large")));
    child.setProcessEnvironment(env);
    child.setChildProcessModifier([] {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    child.start(QStringLiteral(STARTUP_CHILD_PATH), {marker});
    ASSERT_TRUE(child.waitForStarted(30000));
    // The child's line on how its write ended, or its end.
    QByteArray said;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            child.waitForReadyRead(10);
            said += child.readAllStandardOutput();
            const qsizetype write = said.indexOf("write");
            return (write >= 0 && said.indexOf('\n', write) >= 0) || child.state() != QProcess::Running;
        },
        60s));
    EXPECT_TRUE(said.contains("write failed: " + QByteArray(std::strerror(EFBIG)))) << said.toStdString();
    ASSERT_EQ(child.state(), QProcess::Running) << "ended by signal " << child.exitCode();
    ::kill(pid_t(child.processId()), SIGTERM);
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(ReadAll(marker), QByteArray("finished\n"));
}

// A program's temporary files and folders carry its own name, whatever its application's
// name, so that it removes only its own leftovers.
TEST(Startup, TemporaryNamesCarryTheProgramsName)
{
    testsupport::TempWorkFolder work;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QByteArray said;
    ASSERT_TRUE(StartChild(child, work.File(QStringLiteral("marker")), env, false, &said));
    EXPECT_TRUE(said.contains("ready, temporary names startupchild\n")) << said.toStdString();
    ::kill(pid_t(child.processId()), SIGTERM);
    EXPECT_TRUE(child.waitForFinished(30000));
}

// When the X server goes away, Qt ends the process from inside the event loop; the
// finishing step still runs.
TEST(Startup, LossOfTheDisplayFinishesTheProgramsWork)
{
    testsupport::XServer server;
    if (!server.Start())
        GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempWorkFolder work;
    const QString marker = work.File(QStringLiteral("marker"));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), server.display);
    // Under the thread checker the child's X connection threads are Qt's own, uninstrumented
    // code; reports from them must not stop the child before it finishes.
    env.insert(QStringLiteral("TSAN_OPTIONS"), QStringLiteral("report_bugs=0"));
    ASSERT_TRUE(StartChild(child, marker, env));
    server.Kill();
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(ReadAll(marker), QByteArray("finished\n"))
        << "exit status " << int(child.exitStatus()) << ", code " << child.exitCode() << ", output:\n"
        << child.readAllStandardError().toStdString();
}

} // namespace
