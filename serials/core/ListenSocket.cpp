#include "serials/core/ListenSocket.h"

#include "serials/core/RecordQueue.h"
#include "serials/core/SerimarkFailures.h"
#include "serials/core/SerimarkTexts.h"

#include "platform/Logging.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace serials {

// ---- CRealTimeStreams -------------------------------------------------------------------

void CRealTimeStreams::Started(const std::function<bool()>& start)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (start()) {
        m_nRealTimeStartCount = 1;
        m_nRealTimeEndCount = 0;
    } else {
        ++m_nRealTimeStartCount;
    }
}

void CRealTimeStreams::Ended()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (++m_nRealTimeEndCount == m_nRealTimeStartCount)
        QueueEnd();
}

void CRealTimeStreams::Released(int openStarts)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (openStarts <= 0 || m_nRealTimeStartCount == 0)
        return;
    m_nRealTimeEndCount += openStarts;
    if (m_nRealTimeEndCount == m_nRealTimeStartCount)
        QueueEnd();
}

int CRealTimeStreams::OpenStreams() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nRealTimeStartCount - m_nRealTimeEndCount;
}

void CRealTimeStreams::QueueEnd()
{
    m_nRealTimeStartCount = 0;
    m_nRealTimeEndCount = 0;
    m_queue.Push(RealTimeItem::End());
}

// ---- COwnerFrameHost --------------------------------------------------------------------

void COwnerFrameHost::FileOpenFailed(const QString& path)
{
    m_owner.PostMessageBox(FailureText(Failure::FileOpen, QStringLiteral("OpenReceivedFile() :: ")), path);
}

// ---- CQLSocket --------------------------------------------------------------------------

CQLSocket::CQLSocket(CListenSocket& server, QTcpSocket* socket, int index)
    : QObject(&server), COwnerFrameHost(server.Owner(), server.DataPath()), m_server(server),
      m_socket(socket), m_nIndex(index), m_dispatcher(*this, server.Queue())
{
    m_socket->setParent(this);
    // Unread bytes beyond this stay in the system's buffer, so a peer that sends faster than
    // its frames are parsed is slowed down by TCP itself.
    m_socket->setReadBufferSize(64 * 1024);
    m_strPeerIP = m_socket->peerAddress().toString();
    m_nPeerPort = m_socket->peerPort();
    connect(m_socket, &QTcpSocket::readyRead, this, &CQLSocket::OnReceive);
    connect(m_socket, &QTcpSocket::disconnected, this, &CQLSocket::OnClose);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &CQLSocket::OnClose);
    // The parse thread's answers and steps reach this (GUI) thread through the hand-over's
    // own lock, in the order they were made, with one wake-up per batch.
    m_handOver = new machinelink::HandOver(this);
    m_nGeneration = m_handOver->NewGeneration();
    connect(m_handOver, &machinelink::HandOver::Block, this, &CQLSocket::OnStep);
    connect(m_handOver, &machinelink::HandOver::Event, this, &CQLSocket::OnStepEvent);
    m_pParseThread = std::thread(&CQLSocket::ThreadParse, this);
}

CQLSocket::~CQLSocket()
{
    StopParseThread();
    m_server.m_all.erase(this);
}

void CQLSocket::StopParseThread()
{
    m_chunks.Stop();
    if (m_pParseThread.joinable())
        m_pParseThread.join();
}

void CQLSocket::OnReceive()
{
    TakeReceived(false);
}

void CQLSocket::TakeReceived(bool all)
{
    if (m_bClosed)
        return;
    for (;;) {
        // When full, the parse thread resumes reading once it has caught up.
        if (!all && m_chunks.PauseIfFull())
            return;
        QByteArray chunk = m_socket->read(kRecvBufSize);
        if (chunk.isEmpty())
            return;
        m_chunks.Push(std::move(chunk));
    }
}

void CQLSocket::ResumeReading()
{
    if (m_chunks.Resume())
        OnReceive();
}

bool CQLSocket::PeerHasClosed() const
{
    if (m_bClosed)
        return true;
    const qintptr fd = m_socket->socketDescriptor();
    if (fd < 0)
        return m_socket->state() != QAbstractSocket::ConnectedState;
    // The peer's close is seen by the kernel at once, before the socket's next read turn.
    // Whatever the machine sent before it closed is still taken when the slot is released.
    pollfd p{int(fd), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void CQLSocket::TakeUnread()
{
    // What the socket object holds comes first, then what the kernel still holds. The
    // machine has closed its side, so what is left is bounded by the socket's receive buffer.
    TakeReceived(true);
    const qintptr fd = m_socket->socketDescriptor();
    if (fd < 0)
        return;
    for (;;) {
        QByteArray chunk(kRecvBufSize, Qt::Uninitialized);
        const ssize_t n = ::recv(int(fd), chunk.data(), std::size_t(chunk.size()), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        chunk.truncate(qsizetype(n));
        m_chunks.Push(std::move(chunk));
    }
}

void CQLSocket::OnClose()
{
    if (m_bClosed)
        return;
    qCInfo(platform::Log(), "Machine %s:%u (slot %d) closed the connection", qPrintable(m_strPeerIP),
           unsigned(m_nPeerPort), m_nIndex);
    Release();
}

void CQLSocket::Release()
{
    if (m_bClosed)
        return;
    // What arrived before the close is still parsed (a machine may end a recording and
    // close); the queue's limit no longer applies, since nothing more can come.
    if (PeerHasClosed())
        TakeUnread();
    else
        TakeReceived(true);
    m_bClosed = true;
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    m_server.Released(this);
    // The parse thread handles what is queued, then ends; its last step deletes this.
    m_chunks.Stop();
}

void CQLSocket::ThreadParse()
{
    QByteArray chunk;
    bool resume = false;
    // Ends when stopping and nothing is left.
    while (m_chunks.Take(chunk, resume)) {
        m_parser.Feed(
            chunk, [this](const FrameBuffer& frame) { m_dispatcher.DispatchFrame(frame); },
            [this](const FrameBuffer& frame) { m_dispatcher.FrameDropped(frame); });
        if (resume)
            m_handOver->PostEvent(m_nGeneration, kStepResume);
    }
    // Streams this connection started and never ended count as ended, so the machines still
    // streaming can end the shared recording.
    if (m_nOpenStarts > 0)
        m_server.RealTimeStreams().Released(m_nOpenStarts);
    m_nOpenStarts = 0;
    m_handOver->PostEvent(m_nGeneration, kStepParseEnded);
}

void CQLSocket::PostStep(Step kind, const QByteArray& payload)
{
    QByteArray block;
    block.reserve(payload.size() + 1);
    block.append(char(kind));
    block.append(payload);
    m_handOver->PostBlock(m_nGeneration, std::move(block));
}

void CQLSocket::OnStep(const QByteArray& block)
{
    const QByteArray payload = block.mid(1);
    switch (Step(block.at(0))) {
    case kStepWrite:
        WriteOnGui(payload);
        break;
    case kStepFileStarted:
        m_server.Owner().OnFileTransferStarted(QString::fromUtf8(payload));
        break;
    case kStepFileEnded:
        m_server.Owner().OnFileTransferEnded(QString::fromUtf8(payload.mid(1)), payload.at(0) != 0);
        break;
    case kStepMachineInfo:
        m_server.Owner().SetMachineInfo(QString::fromUtf8(payload));
        break;
    case kStepFileOpenFailed:
        COwnerFrameHost::FileOpenFailed(QString::fromUtf8(payload));
        break;
    default:
        break;
    }
}

void CQLSocket::OnStepEvent(int code)
{
    switch (code) {
    case kStepResume:
        ResumeReading();
        break;
    case kStepKeepAlive:
        m_nKeepAliveTick = 0;
        m_nKeepAliveMiss = 0;
        break;
    case kStepParseEnded:
        // The parse thread has ended: a released connection goes.
        if (m_bClosed)
            deleteLater();
        break;
    default:
        break;
    }
}

void CQLSocket::WriteOnGui(const QByteArray& frame)
{
    // A connection the machine closed is never written to again.
    if (m_bClosed || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_socket->write(frame);
}

void CQLSocket::SendFrame(int kind, int n, const std::uint8_t* commands, int m, const std::uint8_t* data)
{
    // Written by the GUI thread in the order the answers were made. A frame larger than a
    // connection's send buffer (the echo of a very long test frame) is refused, not cut.
    const QByteArray frame = BuildFrame(kind, kOriginTcp, n, commands, m, data);
    if (frame.isEmpty())
        return;
    if (frame.size() > kSendBufSize) {
        qCWarning(platform::Log(),
                  "Frame of %d bytes not sent to machine %d: larger than the %d-byte send buffer",
                  int(frame.size()), m_nIndex, kSendBufSize);
        return;
    }
    PostStep(kStepWrite, frame);
}

void CQLSocket::RequestMachineInfo()
{
    const std::uint8_t commands[2] = {kGroupMachine, kCmdMachineInfo};
    const std::uint8_t data[1] = {0x01};
    WriteOnGui(BuildFrame(kKindRequest, kOriginTcp, 2, commands, 1, data));
}

void CQLSocket::RecvReadyToWork()
{
    qCDebug(platform::Log(), "RecvReadyToWork()");
    m_handOver->PostEvent(m_nGeneration, kStepKeepAlive);
}

void CQLSocket::FileTransferStarted(const QString& path)
{
    PostStep(kStepFileStarted, path.toUtf8());
}

void CQLSocket::FileTransferEnded(const QString& path, bool created)
{
    PostStep(kStepFileEnded, QByteArray(1, created ? 1 : 0) + path.toUtf8());
}

void CQLSocket::FileOpenFailed(const QString& path)
{
    PostStep(kStepFileOpenFailed, path.toUtf8());
}

void CQLSocket::RecordingStart(const FrameBuffer& frame)
{
    ++m_nOpenStarts;
    m_server.RealTimeStreams().Started([&] { return m_dispatcher.QueueRecordingStart(frame); });
}

void CQLSocket::RecordingEnd()
{
    if (m_nOpenStarts > 0)
        --m_nOpenStarts;
    m_server.RealTimeStreams().Ended();
}

void CQLSocket::MachineInfo(const QString& text)
{
    PostStep(kStepMachineInfo, text.toUtf8());
}

// ---- CListenSocket ----------------------------------------------------------------------

CListenSocket::CListenSocket(ITcpServerOwner& owner, CRecordQueue& queue, QObject* parent)
    : QObject(parent), m_owner(owner), m_queue(queue), m_server(new QTcpServer(this)), m_streams(queue)
{
    // Machines that connect at the same moment all wait to be accepted: a backlog of 5
    // would leave most of 100 simultaneous connects to the system's slow SYN retries.
    m_server->setMaxPendingConnections(2 * kMaxClients);
    m_server->setListenBacklogSize(2 * kMaxClients);
    connect(m_server, &QTcpServer::newConnection, this, &CListenSocket::OnAccept);
}

CListenSocket::~CListenSocket()
{
    CloseAll();
}

bool CListenSocket::Listen(quint16 port)
{
    if (port == 0)
        return false;
    // IPv4 only, so peers show as dotted addresses.
    return m_server->listen(QHostAddress::AnyIPv4, port);
}

bool CListenSocket::IsListening() const
{
    return m_server->isListening();
}

quint16 CListenSocket::Port() const
{
    return m_server->serverPort();
}

QString CListenSocket::ErrorString() const
{
    return m_server->errorString();
}

void CListenSocket::OnAccept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // A machine that dropped its connection and reconnected at once may be accepted
        // before its old socket has reported the close: such slots are freed first.
        if (m_nClientCount >= kMaxClients)
            ReleaseClosedSlots();
        if (++m_nClientCount > kMaxClients || m_slots.FreeSlot() < 0) {
            --m_nClientCount;
            qCWarning(platform::Log(), "Connection from %s refused: %d machines connected",
                      qPrintable(socket->peerAddress().toString()), kMaxClients);
            socket->abort();
            socket->deleteLater();
            m_owner.PostMessageBox(LangText(68));
            continue;
        }
        const int slot = m_slots.FreeSlot();
        auto* connection = new CQLSocket(*this, socket, slot);
        m_slots.Hold(slot, connection);
        m_all.insert(connection);
        connection->RequestMachineInfo();
        m_owner.AddMachineRow(slot, connection->PeerIP());
        // The machine may have closed already: its bytes are taken, then it is released.
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(connection, "OnReceive", Qt::QueuedConnection);
        if (socket->state() != QAbstractSocket::ConnectedState)
            QMetaObject::invokeMethod(connection, "OnClose", Qt::QueuedConnection);
    }
}

void CListenSocket::ReleaseClosedSlots()
{
    for (CQLSocket* s : m_slots.All())
        if (s && s->PeerHasClosed())
            s->OnClose();
}

void CListenSocket::Released(CQLSocket* socket)
{
    const int slot = socket->Index();
    if (!m_slots.Release(slot, socket))
        return;
    --m_nClientCount;
    m_owner.RemoveMachineRow(slot);
}

void CListenSocket::CloseAll()
{
    // No new machine is taken, and the port is free for the next start at once.
    m_server->close();
    for (CQLSocket* s : m_slots.All())
        if (s)
            s->Release();
    // Each connection handles what it received, then its thread is joined.
    while (!m_all.empty())
        delete *m_all.begin();
}

} // namespace serials
