#pragma once
// What the recording benchmarks measure beside the program in the same run: the disk's own
// sequential write of the same bytes with a data sync (dd), and a plain loopback socket
// copy of the same streams into one file; plus the process's peak resident memory.
#include "bench/BenchCommon.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace benchpeer {

// Seconds dd takes to write `bytes` bytes into `folder` and sync the data; < 0 on failure.
inline double DdSeconds(const QString& folder, qint64 bytes)
{
    const QString out = folder + QStringLiteral("/dd.peer");
    QElapsedTimer clock;
    clock.start();
    const int code = QProcess::execute(
        QStringLiteral("dd"), {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + out, QStringLiteral("bs=1M"),
                               QStringLiteral("count=%1").arg(bytes), QStringLiteral("iflag=count_bytes"),
                               QStringLiteral("conv=fdatasync"), QStringLiteral("status=none")});
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    QFile::remove(out);
    return code == 0 ? seconds : -1;
}

// Seconds a plain loopback copy takes: `streams` senders each send `stream` over their own
// connection, one receiving thread polls them all and appends what arrives to one file,
// which is synced at the end; < 0 on failure.
inline double LoopbackCopySeconds(const QString& folder, const QByteArray& stream, int streams)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 2 * streams) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    const QByteArray out = QFile::encodeName(folder + QStringLiteral("/copy.peer"));
    const int file = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> senders;
    for (int i = 0; i < streams; ++i)
        senders.emplace_back([&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
                qsizetype at = 0;
                while (at < stream.size()) {
                    const ssize_t n = ::send(fd, stream.constData() + at, std::size_t(stream.size() - at), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    at += n;
                }
            }
            ::close(fd);
        });
    std::vector<pollfd> fds;
    for (int i = 0; i < streams; ++i)
        fds.push_back(pollfd{::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), POLLIN, 0});
    std::vector<char> buffer(1 << 16);
    int open = streams;
    bool ok = file >= 0;
    while (open > 0 && ::poll(fds.data(), fds.size(), 10000) > 0) {
        for (pollfd& p : fds) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(p.fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                ::close(p.fd);
                p.fd = -1;
                --open;
            } else if (::write(file, buffer.data(), std::size_t(n)) != n) {
                ok = false;
            }
        }
    }
    ok = ok && open == 0 && ::fdatasync(file) == 0;
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    for (auto& t : senders)
        t.join();
    ::close(file);
    ::close(listener);
    ::unlink(out.constData());
    return ok ? seconds : -1;
}

using benchcommon::PeakRssMiB;

} // namespace benchpeer
