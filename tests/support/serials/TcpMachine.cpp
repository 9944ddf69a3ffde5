/*
 * A TcpMachine owns one loopback socket. Connect replaces any earlier socket, and Send writes
 * through SendAll. Receive and WaitClosedByPeer repeat ReadWhatArrives, which runs the event loop
 * once, polls for 2 ms and then either hands the bytes to the FrameCollector or notes that the
 * peer closed.
 */
#include "TcpMachine.h"

#include "LoopbackPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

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
    // Closes the previous socket first so a reconnect does not leak it.
    Close();
    m_fd = ConnectLoopback(port);
    // Resets the flag so a close seen on the old connection does not end waits on the new one.
    m_bPeerClosed = false;
    return m_fd >= 0;
}

void TcpMachine::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool TcpMachine::Send(const QByteArray& bytes)
{
    return m_fd >= 0 && SendAll(m_fd, bytes);
}

void TcpMachine::ReadWhatArrives()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pollfd p{m_fd, POLLIN, 0};
    // Nothing arrived within 2 ms; the caller's loop tries again.
    if (::poll(&p, 1, 2) <= 0)
        return;
    char buf[16384];
    const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    // recv returns 0 on an orderly close; an error is treated as a close too.
    if (n <= 0)
        m_bPeerClosed = true;
    else
        m_collector.Take(QByteArray(buf, int(n)));
}

std::vector<SeenFrame> TcpMachine::Receive(int count, std::chrono::milliseconds wait)
{
    QElapsedTimer timer;
    timer.start();
    // The loop also stops on a close, and the frames that arrived before it are still returned.
    while (int(m_collector.Count()) < count && timer.elapsed() < wait.count() && m_fd >= 0 && !m_bPeerClosed)
        ReadWhatArrives();
    return m_collector.TakeFrames();
}

bool TcpMachine::WaitClosedByPeer(std::chrono::milliseconds wait)
{
    QElapsedTimer timer;
    timer.start();
    while (!m_bPeerClosed && m_fd >= 0 && timer.elapsed() < wait.count())
        ReadWhatArrives();
    return m_bPeerClosed;
}

} // namespace testsupport
