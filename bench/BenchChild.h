#pragma once
// One measured run in a fresh process of the benchmark program itself, so that its time and
// its peak resident memory are its own (the process's peak would otherwise count what the
// benchmark made before, and a peer run before ours). The parent runs the child with a pipe;
// the child does its work, then sends its figures back through the pipe.
#include "platform/Files.h"

#include <QByteArray>
#include <QFile>

#include <optional>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace benchcommon {

// A figure of this process image's memory from /proc/self/status ("VmRSS:", "VmHWM:"), in
// MiB.
inline double StatusMiB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// The peak resident memory (VmHWM) of this process image, in MiB: the kernel's maximum for
// the process would also count the parent's pages from before the exec.
inline double PeakOfThisImageMiB()
{
    return StatusMiB("VmHWM:");
}

// Sets the peak (VmHWM) back to what is resident now.
inline void ResetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Runs this program with `args` and the pipe's descriptor as one more argument, and returns
// the `count` figures the child sent; nothing when it failed or sent fewer.
inline std::optional<std::vector<double>> RunChild(const std::vector<QByteArray>& args, std::size_t count)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    std::vector<QByteArray> all = args;
    all.push_back(QByteArray::number(fds[1]));
    std::vector<char*> argv{const_cast<char*>("bench-child")};
    for (QByteArray& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::vector<double> figures(count);
    const auto want = qsizetype(count * sizeof(double));
    const qsizetype got =
        child > 0 ? platform::ReadFull(fds[0], reinterpret_cast<char*>(figures.data()), want) : 0;
    ::close(fds[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    if (child <= 0 || got != want || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return figures;
}

// The child's figures to the parent's pipe `fd`; the child's exit code.
inline int SendToParent(int fd, const std::vector<double>& figures)
{
    const auto size = qsizetype(figures.size() * sizeof(double));
    return platform::WriteAll(fd, reinterpret_cast<const char*>(figures.data()), size) ? 0 : 1;
}

} // namespace benchcommon
