#pragma once
// A machine's side of a plain blocking loopback connection to the TCP server, for tests and
// benchmarks that run many machines from threads of their own. Header only, so that the
// benchmarks use it without linking the test support.
#include <QByteArray>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace testsupport {

// A connection to 127.0.0.1:port (it completes in the kernel's backlog); -1 when refused.
inline int ConnectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// Writes every byte (blocking); false when the connection is gone.
inline bool SendAll(int fd, const QByteArray& bytes)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + at, std::size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

// One short connection as a machine makes it: connects, takes the server's 14-byte
// information request, sends `info` and closes at once (the server usually sees the close
// before it has read the frame). False when the server closed the connection first
// (refused) or said nothing for a minute.
inline bool AnswerInfoAndLeave(quint16 port, const QByteArray& info)
{
    const int fd = ConnectLoopback(port);
    if (fd < 0)
        return false;
    const timeval patience{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    char request[14];
    std::size_t got = 0;
    bool ok = true;
    while (ok && got < sizeof request) {
        const ssize_t n = ::recv(fd, request + got, sizeof request - got, 0);
        ok = n > 0;
        got += ok ? std::size_t(n) : 0;
    }
    ok = ok && SendAll(fd, info);
    ::close(fd);
    return ok;
}

} // namespace testsupport
