/*
 * Picks a TCP port and confirms that the socket listening on it belongs to a given process, by
 * reading the kernel's /proc tables. CandidatePort gets a free number from the kernel.
 * ListeningSocket finds the inode of the LISTEN socket on a port, checking IPv4 before IPv6.
 * HoldsSocket scans a process's fd links for that inode, and OwnListener joins the two lookups.
 * ListenOnOwnPort keeps drawing candidates until the caller's start reports success.
 */
#include "ListenPort.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace testsupport {

quint16 CandidatePort()
{
    // Binding port 0 makes the kernel choose a free port, and getsockname reads it back; any
    // failed step leaves 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof addr;
    quint16 port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

namespace {

// The listening socket on `port` in one of the kernel's tables (/proc/net/tcp or tcp6), whose
// lines read "sl local_address rem_address st ... uid timeout inode", the address as
// "<hex address>:<hex port>" and the state LISTEN as 0A.
quint64 ListenerIn(const QString& table, quint16 port)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Starts at 1 to skip the column-header line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // Blank or short lines fail the field count; fields[9] is the inode.
        if (fields.size() < 10 || fields[3] != "0A")
            continue;
        const QByteArray& local = fields[1];
        bool ok = false;
        // The port is the hex after the last colon, so "0100007F:1F90" gives 8080.
        const uint localPort = local.mid(local.lastIndexOf(':') + 1).toUInt(&ok, 16);
        if (ok && localPort == port)
            return fields[9].toULongLong();
    }
    return 0;
}

} // namespace

quint64 ListeningSocket(quint16 port)
{
    if (const quint64 inode = ListenerIn(QStringLiteral("/proc/net/tcp"), port))
        return inode;
    return ListenerIn(QStringLiteral("/proc/net/tcp6"), port);
}

bool HoldsSocket(pid_t pid, quint64 inode)
{
    // 0 means no listener was found, so no fd link could match.
    if (inode == 0)
        return false;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    const QByteArray wanted = "socket:[" + QByteArray::number(inode) + ']';
    for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        char link[64];
        // readlink adds no terminator, so n bounds the bytes compared; a longer target is cut off
        // at 64 bytes and does not match.
        const ssize_t n = ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), link, sizeof link);
        if (n > 0 && QByteArray(link, int(n)) == wanted)
            return true;
    }
    return false;
}

quint64 OwnListener(pid_t pid, quint16 port)
{
    const quint64 inode = ListeningSocket(port);
    return HoldsSocket(pid, inode) ? inode : 0;
}

quint16 ListenOnOwnPort(const std::function<bool(quint16 port)>& start, const std::function<quint16()>& candidates,
                        int attempts)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const quint16 port = candidates ? candidates() : CandidatePort();
        // A candidate of 0 still uses up an attempt.
        if (port == 0)
            continue;
        if (start(port))
            return port;
        std::fprintf(stderr, "port %u was not the test's own (another held it): trying another\n", unsigned(port));
    }
    return 0;
}

std::function<quint16()> CandidatesFrom(quint16 first)
{
    // The mutable flag makes only the first call return `first`.
    return [first, given = false]() mutable {
        if (given)
            return CandidatePort();
        given = true;
        return first;
    };
}

} // namespace testsupport
