#include "TcpMachine.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

TcpMachine::~TcpMachine()
{
    Close();
}

bool TcpMachine::Connect(quint16 port)
{
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        Close();
        return false;
    }
    m_bPeerClosed = false;
    return true;
}

void TcpMachine::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool TcpMachine::Send(const QByteArray& bytes)
{
    qsizetype at = 0;
    while (m_fd >= 0 && at < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.constData() + at, std::size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
    }
    return m_fd >= 0;
}

std::vector<SeenFrame> TcpMachine::Receive(int count, std::chrono::milliseconds wait)
{
    QElapsedTimer timer;
    timer.start();
    while (int(m_collector.Count()) < count && timer.elapsed() < wait.count() && m_fd >= 0 && !m_bPeerClosed) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 2) <= 0)
            continue;
        char buf[16384];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) {
            m_bPeerClosed = true;
            break;
        }
        m_collector.Take(QByteArray(buf, int(n)));
    }
    return m_collector.TakeFrames();
}

bool TcpMachine::WaitClosedByPeer(std::chrono::milliseconds wait)
{
    QElapsedTimer timer;
    timer.start();
    while (!m_bPeerClosed && m_fd >= 0 && timer.elapsed() < wait.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 2) <= 0)
            continue;
        char buf[16384];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0)
            m_bPeerClosed = true;
        else
            m_collector.Take(QByteArray(buf, int(n)));
    }
    return m_bPeerClosed;
}

} // namespace testsupport

namespace testsupport {
quint16 FreeLoopbackPort()
{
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
} // namespace testsupport
