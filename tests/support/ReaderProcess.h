#pragma once
// Runs a reader we did not write (a Python reading our files) to its end, and gives its exit
// code and what it wrote.
//
// It is started with posix_spawn, not QProcess. Qt 6.4's QProcess starts its child with
// clone(CLONE_VM | CLONE_VFORK), and ThreadSanitizer's clone interceptor then does its
// after-fork bookkeeping inside that child, on the parent's own memory: from then on the
// checker reports false races between threads of the parent, even threads started later
// (a workbook's compressing threads and the thread that fills them, under one mutex).
// posix_spawn is intercepted as a whole and leaves the checker's state as it was.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

struct ReaderRun
{
    bool exited = false; // started, and ended by itself in the time given
    int exitCode = -1;
    QByteArray out;
    QByteArray err; // or why it could not be started
};

namespace reader_detail {

// Reads both pipes until they close or `deadline` passes; false when it passed.
inline bool Drain(int outFd, int errFd, QByteArray* out, QByteArray* err,
                  std::chrono::steady_clock::time_point deadline)
{
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    QByteArray* sinks[2] = {out, err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        if (::poll(fds, 2, int(std::min<long long>(left, INT_MAX))) < 0 && errno != EINTR)
            return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, got);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

} // namespace reader_detail

// Runs `program` with `args` and waits at most `limit` for it to end (it is killed then).
inline ReaderRun RunReader(const QString& program, const QStringList& args, std::chrono::milliseconds limit)
{
    ReaderRun run;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    std::vector<QByteArray> words{program.toLocal8Bit()};
    for (const QString& arg : args)
        words.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (failed != 0) {
        run.err = QByteArray("cannot start ") + argv[0] + ": " + std::strerror(failed);
    } else {
        const bool ended = reader_detail::Drain(out[0], err[0], &run.out, &run.err,
                                                std::chrono::steady_clock::now() + limit);
        if (!ended)
            ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.exited = ended && WIFEXITED(status);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(out[0]);
    ::close(err[0]);
    return run;
}

// The id of a process that has ended (and been reaped): a writer whose leftovers a sweep
// may take.
inline qint64 EndedProcessId()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return child;
}

} // namespace testsupport
