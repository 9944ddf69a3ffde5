// The real serimark program as a child process: a machine records into it over TCP, then the
// program is ended by a signal or by losing its display, and the recording must be finished
// (every record flushed, the count written) and the server port free again.
#include "ScriptedMachine.h"
#include "SniTestSupport.h"
#include "TcpMachine.h"
#include "TempFolder.h"
#include "serials/core/SniFormat.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using testsupport::TcpMachine;
using testsupport::WaitUntil;

namespace {

constexpr int kRecords = 5;

QByteArray V2Header()
{
    QByteArray h(84, '\0');
    h[0] = 2;
    snitest::PutText(h, 2, "KV-77");
    return h;
}

QByteArray V2Record(int seed)
{
    QByteArray r(4432, '\0');
    for (int i = 0; i < r.size(); ++i)
        r[i] = char((i * 3 + seed) & 0x7F);
    return r;
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The program started in a folder of its own, listening on a free port.
struct Program
{
    explicit Program(const QProcessEnvironment& env)
    {
        port = testsupport::FreeLoopbackPort();
        WriteFile(folder.File("Config/Setting.ini"),
                  QStringLiteral("[Setting]\r\nSERVER_PORT=%1\r\n").arg(port).toLatin1());
        WriteFile(folder.File("Config/Serimark_String.ini"), "[LANGUAGE]\r\n");
        process.setWorkingDirectory(folder.Path());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(SERIMARK_BINARY), {});
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // A machine connects (retrying until the program listens), starts a recording and sends
    // its records; true once every record is in the file on disk.
    bool Record(TcpMachine& machine)
    {
        if (!WaitUntil([&] { return machine.Connect(port); }, 60s))
            return false;
        if (machine.Receive(1, 60s).size() != 1)
            return false;
        machine.SendFrame(10, 20, V2Header());
        for (int i = 0; i < kRecords; ++i)
            machine.SendFrame(10, 21, V2Record(i));
        return WaitUntil([&] { return QFileInfo(RecordingPath()).size() == 84 + kRecords * 4432; }, 60s);
    }
    QString RecordingPath() const
    {
        const QDir data(folder.File("Data"));
        for (const QString& day : data.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString& f : QDir(data.filePath(day)).entryList({"SNData_*.SNI"}, QDir::Files))
                return data.filePath(day + '/' + f);
        return QString();
    }
    // The recording is complete and the port can be listened on again.
    void ExpectCleanEnd()
    {
        const QByteArray file = snitest::ReadFile(RecordingPath());
        ASSERT_EQ(file.size(), 84 + kRecords * 4432);
        EXPECT_EQ(serials::ReadInt32(file, 80), kRecords) << "the count is written";
        EXPECT_EQ(file.right(4432), V2Record(kRecords - 1));
        QTcpServer again;
        EXPECT_TRUE(again.listen(QHostAddress::AnyIPv4, port)) << again.errorString().toStdString();
    }

    testsupport::TempWorkFolder folder;
    quint16 port = 0;
    QProcess process;
};

QProcessEnvironment ProgramEnv()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#if defined(__SANITIZE_THREAD__)
    // The program's own code is checked by the in-process tests. In the child, Qt 6.4.2's
    // uninstrumented thread-pool threads report races inside libQt6Core among themselves
    // (no frame of the program in either stack): reported, but they do not end the child.
    env.insert("TSAN_OPTIONS", env.value("TSAN_OPTIONS") + " halt_on_error=0 exitcode=0");
#endif
    return env;
}

QProcessEnvironment OffscreenEnv()
{
    QProcessEnvironment env = ProgramEnv();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

} // namespace

TEST(SerimarkProgram, EachEndSignalFinishesTheRecordingAndFreesThePort)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Program program(OffscreenEnv());
        ASSERT_TRUE(program.process.waitForStarted(60000));
        TcpMachine machine;
        ASSERT_TRUE(program.Record(machine));
        ::kill(pid_t(program.process.processId()), sig);
        // Waits for the child's exit itself; the deadline only bounds a hung program.
        ASSERT_TRUE(program.process.waitForFinished(60000)) << "the program ends";
        EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process.exitCode(), 0);
        program.ExpectCleanEnd();
    }
}

TEST(SerimarkProgram, LosingTheDisplayFinishesTheRecordingAndFreesThePort)
{
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty())
        GTEST_SKIP() << "no X server (Xvfb) to lose";
    // A display number of this process's own, so parallel runs do not meet.
    const QString display = QStringLiteral(":%1").arg(100 + (::getpid() % 800));
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(xvfb, {display, "-nolisten", "tcp", "-noreset"});
    if (!server.waitForStarted(10000))
        GTEST_SKIP() << "Xvfb cannot be started";
    const QString socket = "/tmp/.X11-unix/X" + display.mid(1);
    if (!WaitUntil([&] { return QFile::exists(socket) || server.state() == QProcess::NotRunning; }, 20s) ||
        server.state() == QProcess::NotRunning)
        GTEST_SKIP() << "Xvfb did not come up on " << display.toStdString();

    QProcessEnvironment env = ProgramEnv();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display);
    Program program(env);
    ASSERT_TRUE(program.process.waitForStarted(10000));
    TcpMachine machine;
    ASSERT_TRUE(program.Record(machine));
    server.kill();
    server.waitForFinished(10000);
    ASSERT_TRUE(program.process.waitForFinished(10000)) << "the program ends";
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    program.ExpectCleanEnd();
}
