#pragma once
// The TCP server: machines on the network connect as clients and speak the frame protocol.
//
// CListenSocket listens on the server port and holds up to 100 connections in numbered
// slots. Each accepted connection is a CQLSocket: its socket lives on the GUI thread, which
// only moves received bytes into the connection's chunk queue; the connection's parse thread
// takes the chunks in order through its own frame parser and dispatcher. Real-time records
// of every connection go into the one record queue, so machines that stream at the same
// time share one recording, which ends once every started stream has sent its end.
//
// The parse threads never touch the socket or a window: answers and the window's steps are
// posted to the GUI thread as copies, in the order they were made.
#include "serials/core/ChunkQueue.h"
#include "serials/core/FrameBuffer.h"
#include "serials/core/FrameDispatcher.h"

#include "link/HandOver.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

class QTcpServer;
class QTcpSocket;

namespace serials {

class CRecordQueue;

// What the receivers (the TCP server and the serial receiver CSendToApp) report to the main
// window, which owns them. GUI thread only: the parse threads post to their connection first.
class ITcpServerOwner
{
public:
    virtual ~ITcpServerOwner() = default;
    virtual void PostMessageBox(const QString& text, const QString& detail = QString()) = 0;
    virtual void AddMachineRow(int slot, const QString& peerIP) = 0; // stamped with the local time
    virtual void RemoveMachineRow(int slot) = 0;
    virtual void SetMachineInfo(const QString& text) = 0;
    virtual void OnFileTransferStarted(const QString& path) = 0;
    virtual void OnFileTransferEnded(const QString& path, bool created) = 0;
};

class CListenSocket;

// What both receive paths (the serial receiver and every TCP connection) give their
// dispatcher the same way: received files go into the day's data folder, handed over as a
// value before anything is received, and a file that cannot be created is shown by the
// window's posted message box (on the GUI thread; a TCP connection's parse thread posts it
// to its connection first).
class COwnerFrameHost : public IFrameHost
{
public:
    COwnerFrameHost(ITcpServerOwner& owner, QString dataPath)
        : m_owner(owner), m_strDataPath(std::move(dataPath))
    {
    }
    QString DataPath() const override { return m_strDataPath; }
    void FileOpenFailed(const QString& path) override;

protected:
    // Before the first byte is received (the path's thread reads it from then on).
    void SetDataPath(const QString& path) { m_strDataPath = path; }

    ITcpServerOwner& m_owner;

private:
    QString m_strDataPath;
};

// Recording starts and ends received over TCP, counted by the server (one count each, not
// process-wide) and shared by every connection of one server. A count and what it decides (a start judged by
// the record queue, the end queued when every started stream has ended) are one step under
// the counters' lock, so a start on one connection can never be judged between another
// connection's last end and the queueing of that end. Any thread.
class CRealTimeStreams
{
public:
    explicit CRealTimeStreams(CRecordQueue& queue) : m_queue(queue) {}
    // A start: `start` queues it or joins it to the open recording (true when it opened a
    // new one, whose streams are then counted from this start).
    void Started(const std::function<bool()>& start);
    // Counts an end; when every started stream has ended, the end is queued and both
    // counters go back to 0.
    void Ended();
    // A released connection had `openStarts` starts without their ends: they count as ended,
    // and the end is queued when every started stream has now ended.
    void Released(int openStarts);
    // Streams started in the open recording and not ended yet.
    int OpenStreams() const;

private:
    void QueueEnd();

    CRecordQueue& m_queue;
    mutable std::mutex m_lock;
    int m_nRealTimeStartCount = 0;
    int m_nRealTimeEndCount = 0;
};

class CQLSocket : public QObject, public COwnerFrameHost
{
    Q_OBJECT
public:
    static constexpr int kRecvBufSize = 7177;           // bytes taken from the socket per read
    static constexpr int kSendBufSize = 7177;           // the largest frame sent to a machine
    static constexpr qint64 kChunkBytesLimit = 1 << 20; // queued bytes before reading pauses

    CQLSocket(CListenSocket& server, QTcpSocket* socket, int index);
    ~CQLSocket() override;

    int Index() const { return m_nIndex; }
    const QString& PeerIP() const { return m_strPeerIP; }
    quint16 PeerPort() const { return m_nPeerPort; }

    // The request for machine information {12,10}, data {0x01}.
    void RequestMachineInfo();
    // {12,2} from the machine.
    void RecvReadyToWork();

    // IFrameHost, called on the parse thread: what reaches the socket or the window is
    // posted to the GUI thread as a step.
    // Origin 'R'; a frame larger than the send buffer is refused.
    void SendFrame(int kind, int n, const std::uint8_t* commands, int m, const std::uint8_t* data) override;
    void FileTransferStarted(const QString& path) override;             // posted
    void FileTransferEnded(const QString& path, bool created) override; // posted
    void FileOpenFailed(const QString& path) override;                  // posted
    // Counted among the server's streams; the record queue judges it.
    void RecordingStart(const FrameBuffer& frame) override;
    // Queues the end only when every stream started on the server has ended.
    void RecordingEnd() override;
    void MachineInfo(const QString& text) override; // posted
    void KeepAliveAnswer() override { RecvReadyToWork(); }

    // Closes the connection at once: no more bytes are taken or sent; what was received is
    // still parsed. Then the parse thread ends and the connection deletes itself.
    void Release();
    // True when the machine has closed its side (what it sent may still be unread).
    bool PeerHasClosed() const;
    // Stops and joins the parse thread after it has handled every queued chunk.
    void StopParseThread();

public slots:
    // The machine closed the connection (or it failed): the connection is released.
    void OnClose();

private slots:
    void OnReceive();

private:
    // Moves the socket's received bytes into the chunk queue; unless `all`, it stops (and
    // reading pauses) once the queue holds kChunkBytesLimit bytes.
    void TakeReceived(bool all);
    // The machine has closed: every byte it sent, held by the socket object or still in the
    // kernel, goes into the chunk queue.
    void TakeUnread();
    void ThreadParse();
    void WriteOnGui(const QByteArray& frame);
    // The steps the parse thread hands to the GUI thread: blocks (a kind byte, then the
    // payload) and events, run in the order they were posted.
    enum Step : char
    {
        kStepWrite = 1,      // payload: a frame for the machine
        kStepFileStarted,    // payload: the file's path (UTF-8)
        kStepFileEnded,      // payload: created (one byte), then the path
        kStepMachineInfo,    // payload: the machine's text
        kStepFileOpenFailed, // payload: the file's path (UTF-8)
        kStepResume = 100,   // events from here on
        kStepKeepAlive,
        kStepParseEnded
    };
    void PostStep(Step kind, const QByteArray& payload);
    void OnStep(const QByteArray& block);
    void OnStepEvent(int code);
    void ResumeReading();

    CListenSocket& m_server;
    QTcpSocket* m_socket;
    int m_nIndex;
    quint16 m_nPeerPort = 0;
    QString m_strPeerIP;
    bool m_bClosed = false; // GUI thread: the machine closed or the connection was released
    int m_nKeepAliveTick = 0;
    int m_nKeepAliveMiss = 0;

    // Parse thread only.
    FrameParser m_parser; // m_nState, m_nCount, m_frame
    CFrameDispatcher m_dispatcher;
    int m_nOpenStarts = 0; // recording starts of this connection not yet ended

    CChunkQueue m_chunks{kChunkBytesLimit};
    machinelink::HandOver* m_handOver = nullptr;
    std::uint64_t m_nGeneration = 0;
    std::thread m_pParseThread;
};

class CListenSocket : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxClients = 100;

    CListenSocket(ITcpServerOwner& owner, CRecordQueue& queue, QObject* parent = nullptr);
    ~CListenSocket() override;

    // Listens on any IPv4 address of this host; false when the port is taken.
    bool Listen(quint16 port);
    bool IsListening() const;
    quint16 Port() const;
    QString ErrorString() const;

    // Accepted connections that are still held (m_nClientCount, counted by this server).
    int ClientCount() const { return m_nClientCount; }
    CQLSocket* Slot(int index) const { return m_slots.At(index); }

    // Closes every connection (program close).
    void CloseAll();

    // The day's data folder received files go into; set once before Listen.
    void SetDataPath(const QString& path) { m_strDataPath = path; }
    const QString& DataPath() const { return m_strDataPath; }

    ITcpServerOwner& Owner() { return m_owner; }
    CRecordQueue& Queue() { return m_queue; }
    CRealTimeStreams& RealTimeStreams() { return m_streams; }

private slots:
    void OnAccept();

private:
    friend class CQLSocket;
    // Frees the slots of connections whose machine has already closed.
    void ReleaseClosedSlots();
    void Released(CQLSocket* socket);
    ITcpServerOwner& m_owner;
    CRecordQueue& m_queue;
    QString m_strDataPath;
    QTcpServer* m_server;
    CSlotTable<CQLSocket, kMaxClients> m_slots;
    std::set<CQLSocket*> m_all; // every connection not yet deleted (held or draining)
    int m_nClientCount = 0;     // GUI thread
    CRealTimeStreams m_streams;
};

} // namespace serials
