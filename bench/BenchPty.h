#pragma once
// The pseudo-terminal of the end-to-end benchmarks: a raw pair whose master stands in for the
// machine, with the slave kept open so the master never sees a hang-up, and the plain read
// of the slave that is the limit each benchmark is set beside.
#include "platform/Files.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

struct BenchPty
{
    int master = -1;
    int slave = -1;
    QString path;
    BenchPty()
    {
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        for (int fd : {master, slave}) {
            termios tio{};
            tcgetattr(fd, &tio);
            cfmakeraw(&tio);
            tcsetattr(fd, TCSANOW, &tio);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        path = QString::fromLocal8Bit(name);
    }
    ~BenchPty()
    {
        ::close(master);
        ::close(slave);
    }
    BenchPty(const BenchPty&) = delete;
    BenchPty& operator=(const BenchPty&) = delete;

    void Write(const char* data, qsizetype size) const { platform::WriteAll(master, data, size); }
    void Write(const QByteArray& data) const { Write(data.constData(), data.size()); }

    // Reads `total` bytes from the slave in blocks of `block`, as a plain reader thread would.
    void ReadSlave(qsizetype total, std::size_t block) const
    {
        std::vector<char> buffer(block);
        for (qsizetype got = 0; got < total;) {
            const ssize_t n = ::read(slave, buffer.data(), buffer.size());
            if (n > 0)
                got += n;
            else if (n < 0 && errno != EINTR)
                return;
        }
    }
};
