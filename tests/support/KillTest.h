#pragma once
// Kill tests of the programs' write paths. A writer process runs one write path of a program
// in a loop and is killed with SIGKILL after it is under way, at a random moment or once it is
// seen inside a write; then the program's own start-up clean-up runs (the function its start
// calls) and the next write, and the folder is checked: no file under a name the program
// shows or reads is refused by the program's reader (torn), nothing but the program's files
// is left, and the next write works.
//
// Each program's test names its write paths in a table of KillPath that its writer program
// (RunKillWriter as its main) and its test (RunKillTest) share.
#include "Pty.h"

#include "platform/TempFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace testsupport {

struct KillPath
{
    const char* name;
    // The names (wildcards) of every file and folder the preparation and the writes make
    // under the folder; anything else there after the next start is a leftover.
    QStringList names;
    // Makes in `folder` what the writes need (in the test, before the first kill).
    std::function<void(const QString& folder)> prepare;
    // One write into `folder`; `round` counts the writes of a process. False when it failed.
    std::function<bool(const QString& folder, int round)> write;
    // The files under names the program shows or reads that its own reader refuses.
    std::function<QStringList(const QString& folder)> torn;
    // A random kill falls this long at most after the writer is under way: a few writes'
    // time. A kill that waits for a write starts looking as late.
    std::chrono::milliseconds within{200};
    // Whether the kill (before the start's clean-up) found a write unfinished; some kill of a
    // path must. Always so when the writer held a file in the folder open for writing at the
    // kill; else by default when a temporary file of the program is there.
    std::function<bool(const QString& folder, const QString& program)> unfinished = {};
};

// Kills per write path: enough that some fall inside a write's every step. Under the
// sanitizers every step takes several times as long, so fewer kills cover as much of it.
#if defined(SUITE_SANITIZED)
inline constexpr int kKillsPerPath = 6;
#else
inline constexpr int kKillsPerPath = 10;
#endif

// Where the writes of a kill test put the system's temporary files: inside the folder, so
// that what a kill leaves there is counted too.
inline QString KillTempFolder(const QString& folder)
{
    return folder + QStringLiteral("/tmp");
}

// The main of a kill test's writer, "<writer> <path> <folder>": takes the program's
// temporary prefix as its start-up does, prints "under way" and writes until it is killed.
// A write that fails ends it with code 2; an unknown path gives code 3.
inline int RunKillWriter(int argc, char** argv, const QString& program, const std::vector<KillPath>& paths)
{
    QCoreApplication app(argc, argv);
    platform::SetTemporaryPrefix(program);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3)
        return 3;
    for (const KillPath& path : paths) {
        if (args[1] != QLatin1String(path.name))
            continue;
        std::printf("under way\n");
        std::fflush(stdout);
        for (int round = 0;; ++round) {
            if (!path.write(args[2], round)) {
                std::fprintf(stderr, "write %d of %s failed\n", round, path.name);
                return 2;
            }
        }
    }
    return 3;
}

// The temporary names of `program` (any writer) under `folder`, and every other name that
// is not among `names`, as paths relative to `folder`.
inline QStringList KillLeftovers(const QString& folder, const QString& program, const QStringList& names)
{
    const QRegularExpression temporary(
        QStringLiteral("^(\\.%1-[0-9]+-[0-9a-f]{16}\\.tmp|%1-[0-9]+-[0-9a-f]{16})$").arg(program));
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (temporary.match(name).hasMatch() || name.startsWith(QLatin1Char('.')) ||
            !QDir::match(names, name))
            out << QDir(folder).relativeFilePath(path);
    }
    out.sort();
    return out;
}

// The number of `program`'s temporary names under `folder`.
inline qsizetype KillTemporaries(const QString& folder, const QString& program)
{
    return KillLeftovers(folder, program, {QStringLiteral("*")}).size();
}

// Sets the program's temporary prefix and the system's temporary folder for the test, as
// the program's start-up and the writer have them, and puts both back at the end.
class KillScope
{
public:
    KillScope(const QString& program, const QString& tempFolder)
        : m_prefix(platform::TemporaryPrefix()), m_tmpdir(qgetenv("TMPDIR"))
    {
        platform::SetTemporaryPrefix(program);
        QDir().mkpath(tempFolder);
        qputenv("TMPDIR", QFile::encodeName(tempFolder));
    }
    ~KillScope()
    {
        platform::SetTemporaryPrefix(m_prefix);
        if (m_tmpdir.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_tmpdir);
    }
    KillScope(const KillScope&) = delete;
    KillScope& operator=(const KillScope&) = delete;

private:
    QString m_prefix;
    QByteArray m_tmpdir;
};

// Whether the process `pid` holds a file under `folder` open for writing: a file being written
// whole before it takes its name (a temporary file, or one without a name, which a kill
// leaves nowhere) or a file being appended to.
inline bool HoldsFileOpenForWriting(pid_t pid, const QString& folder)
{
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    const QString under = QDir(folder).canonicalPath() + QLatin1Char('/');
    const QStringList fds =
        QDir(proc + QStringLiteral("/fd")).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& fd : fds) {
        char link[4096];
        const ssize_t n =
            ::readlink(QFile::encodeName(proc + QStringLiteral("/fd/") + fd).constData(), link, sizeof link);
        if (n <= 0 || !QFile::decodeName(QByteArray(link, int(n))).startsWith(under))
            continue;
        QFile info(proc + QStringLiteral("/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : info.readAll().split('\n')) {
            bool ok = false;
            const int flags = line.startsWith("flags:") ? line.mid(6).trimmed().toInt(&ok, 8) : 0;
            if (ok && (flags & O_ACCMODE) != O_RDONLY)
                return true;
        }
    }
    return false;
}

// How the moment of a kill is chosen.
enum class KillMoment
{
    // A random moment within `path.within` of the writer being under way: anywhere in the
    // writes, between them as well as inside them.
    Random,
    // After such a moment, the first moment at which the writer, stopped and looked at, is
    // inside a write (continued again while it is not). Some kill must fall inside a write;
    // waiting for one this way takes a bounded time on a loaded machine as on a quiet one.
    InsideWrite,
};

// How long a kill waits for the writer to be seen inside a write. A write is under way most
// of the time, so a few looks find one; the limit only bounds a writer that never writes.
inline constexpr std::chrono::seconds kInsideWriteWait{30};

// Whether the stopped writer `pid` is inside a write of `path`: it holds a file of the folder
// open for writing, or the folder shows a write unfinished (by default: a temporary file of
// the program is there).
inline bool InsideWrite(pid_t pid, const KillPath& path, const QString& folder, const QString& program)
{
    return HoldsFileOpenForWriting(pid, folder) ||
           (path.unfinished ? path.unfinished(folder, program) : KillTemporaries(folder, program) > 0);
}

// What a kill found.
struct KillOutcome
{
    bool killed = false; // the writer got under way and was killed
    bool inside = false; // it was inside a write at the kill
    int looks = 0;       // how often it was stopped and looked at
    std::string said;    // why it was not killed: the writer's output
};

// A writer process started on a write path; `pid` is -1 when it could not be started.
struct StartedWriter
{
    pid_t pid = -1;
    int out = -1;   // its standard output
    int failed = 0; // posix_spawn's error
};

// Starts `writer` on `path` in `folder`, its errors into `errorFile`. It is started with
// posix_spawn, not QProcess, which the thread checker mistakes (see ReaderProcess.h).
inline StartedWriter StartWriter(const QString& writer, const KillPath& path, const QString& folder,
                                 const QString& errorFile)
{
    StartedWriter started;
    int out[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) {
        started.failed = errno;
        return started;
    }
    const QByteArray binary = QFile::encodeName(writer);
    const QByteArray name = QByteArray(path.name);
    const QByteArray where = QFile::encodeName(folder);
    const QByteArray errors = QFile::encodeName(errorFile);
    const QByteArray tmpdir = "TMPDIR=" + QFile::encodeName(KillTempFolder(folder));
    std::vector<char*> argv{const_cast<char*>(binary.constData()), const_cast<char*>(name.constData()),
                            const_cast<char*>(where.constData()), nullptr};
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "TMPDIR=", 7) != 0)
            envp.push_back(*e);
    }
    envp.push_back(const_cast<char*>(tmpdir.constData()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, where.constData());
    started.failed = ::posix_spawn(&started.pid, binary.constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    started.out = out[0];
    if (started.failed != 0)
        started.pid = -1;
    return started;
}

// Waits (a minute at most) for the writer to say "under way"; what it said goes into `said`.
inline bool WaitUnderWay(int out, QByteArray* said)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{out, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(out, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        said->append(buffer, n);
        if (said->contains("under way\n"))
            return true;
    }
    return false;
}

// Stops the writer `pid`, every thread of it, at the moment `moment` chooses, and looks whether
// it is inside a write. False when it ended by itself first (it is reaped then, with its
// status in `status`).
inline bool StopAtMoment(pid_t pid, const KillPath& path, const QString& folder, const QString& program,
                         std::mt19937& random, KillMoment moment, KillOutcome* outcome, int* status)
{
    // The moment of the kill is what the test is about: anywhere in the writes.
    const long span = long(std::chrono::microseconds(path.within).count());
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long>(0, span)(random)));
    const auto giveUp = std::chrono::steady_clock::now() + kInsideWriteWait;
    for (;;) {
        pid_t seen = -1;
        if (::kill(pid, SIGSTOP) == 0) {
            while ((seen = ::waitpid(pid, status, WUNTRACED)) < 0 && errno == EINTR) {
            }
        }
        if (seen != pid || !WIFSTOPPED(*status))
            return false;
        ++outcome->looks;
        outcome->inside = InsideWrite(pid, path, folder, program);
        if (outcome->inside || moment == KillMoment::Random || std::chrono::steady_clock::now() >= giveUp)
            return true;
        ::kill(pid, SIGCONT);
        // A short random pause, so that the looks fall anywhere in the writes.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<long>(0, span / 8)(random)));
    }
}

// Starts `writer` on `path` in `folder`, waits for it to be under way, stops it at the moment
// `moment` chooses, looks whether it is inside a write, kills it with SIGKILL and reaps it,
// however it ended: nothing of it is left.
inline KillOutcome KillWriter(const QString& writer, const KillPath& path, const QString& folder,
                              const QString& program, const QString& errorFile, std::mt19937& random,
                              KillMoment moment)
{
    KillOutcome outcome;
    const StartedWriter started = StartWriter(writer, path, folder, errorFile);
    QByteArray saidOut;
    int status = 0;
    const bool underWay = started.pid > 0 && WaitUnderWay(started.out, &saidOut);
    const bool stopped =
        underWay && StopAtMoment(started.pid, path, folder, program, random, moment, &outcome, &status);
    if (started.pid > 0 && (!underWay || stopped)) {
        ::kill(started.pid, SIGKILL);
        while (::waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (started.out >= 0)
        ::close(started.out);
    outcome.killed = stopped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!outcome.killed) {
        QFile errorText(errorFile);
        errorText.open(QIODevice::ReadOnly);
        outcome.said = QStringLiteral("spawn %1, status %2, output:\n%3%4")
                           .arg(started.failed)
                           .arg(status)
                           .arg(QString::fromLocal8Bit(saidOut), QString::fromLocal8Bit(errorText.readAll()))
                           .toStdString();
    }
    return outcome;
}

inline void ExpectNone(const QStringList& files, const char* what)
{
    EXPECT_TRUE(files.isEmpty()) << files.size() << " files " << what << ", among them "
                                 << files.mid(0, 5).join(QStringLiteral(", ")).toStdString();
}

// Kills `path`'s writer `kills` times; after each kill runs `startUp` (the program's start-up
// clean-up) and the next write in this process, and checks that nothing is torn or left over
// and that the write works. Every other kill falls at a random moment; the others wait for
// the writer to be seen inside a write, so that kills land inside the writes however loaded
// the machine is. The work is bounded: `kills` writers, each killed within `path.within` of
// being under way or, waiting for a write, within kInsideWriteWait.
inline void RunKillTest(const QString& writer, const QString& program, const KillPath& path, int kills,
                        const std::function<void(const QString& folder)>& startUp)
{
    QTemporaryDir work;
    QTemporaryDir logs;
    const QString folder = work.path();
    KillScope scope(program, KillTempFolder(folder));
    path.prepare(folder);
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    int midWrite = 0;
    int looks = 0;
    for (int k = 0; k < kills; ++k) {
        const KillMoment moment = k % 2 ? KillMoment::InsideWrite : KillMoment::Random;
        SCOPED_TRACE(::testing::Message() << path.name << ", kill " << k
                                          << (moment == KillMoment::Random ? " at random" : " inside a write")
                                          << ", seed " << seed);
        const KillOutcome kill = KillWriter(writer, path, folder, program,
                                            logs.filePath(QStringLiteral("writer.err")), random, moment);
        ASSERT_TRUE(kill.killed) << kill.said;
        midWrite += kill.inside;
        looks += kill.looks;
        startUp(folder);
        ExpectNone(KillLeftovers(folder, program, path.names), "left over after the next start");
        ExpectNone(path.torn(folder), "torn after the next start");
        EXPECT_TRUE(path.write(folder, 100000 + k)) << "the next write";
        ExpectNone(KillLeftovers(folder, program, path.names), "left over after the next write");
        ExpectNone(path.torn(folder), "torn after the next write");
        if (::testing::Test::HasFailure())
            return;
    }
    std::printf("%s: %d kills, %d of them inside a write (%d looks at the stopped writer)\n", path.name, kills,
                midWrite, looks);
    EXPECT_GT(midWrite, 0) << "no kill fell inside a write";
    // Nothing of the writers is left: no child of this process, running, stopped or unreaped.
    siginfo_t info{};
    EXPECT_TRUE(::waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD)
        << "a child is left, " << info.si_pid;
}

} // namespace testsupport
