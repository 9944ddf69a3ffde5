#pragma once
// What a receive path does with a complete frame. The serial receiver (CSendToApp) and every
// TCP connection own one CFrameDispatcher each and differ only in what their host does: the
// origin letter and the way answers are sent, and the recording start, end and keep-alive.
//
// A dispatcher runs on the thread that parses its path's bytes (the GUI thread for the
// serial port, a connection's parse thread for TCP). Host calls that reach the window must
// therefore be posted by the host, never made directly from another thread.
#include "serials/core/FrameBuffer.h"

#include <QString>

#include <cstdio>
#include <map>

namespace serials {

class CRecordQueue;

class IFrameHost
{
public:
    virtual ~IFrameHost() = default;

    // Sends a frame on this path (the builder with the path's origin letter).
    virtual void SendFrame(int kind, int n, const std::uint8_t* commands, int m,
                           const std::uint8_t* data) = 0;
    // The day's data folder that received files go into.
    virtual QString DataPath() const = 0;

    // {10,11} after its answer: a file transfer began (progress dialog, busy look).
    virtual void FileTransferStarted(const QString& path) = 0;
    // {10,13} after its answer: the transfer ended; `created` is false when the file could
    // never be opened for writing.
    virtual void FileTransferEnded(const QString& path, bool created) = 0;
    // The received file could not be created (logged by the dispatcher; shown by the host).
    virtual void FileOpenFailed(const QString& path) = 0;

    // {10,20}: a recording start; the host queues it (CFrameDispatcher::QueueRecordingStart)
    // in the order its path puts the commands.
    virtual void RecordingStart(const FrameBuffer& frame) = 0;
    // {10,22}: the serial path queues the end item at once; TCP only when every started
    // stream has ended.
    virtual void RecordingEnd() = 0;
    // {12,10} from the machine.
    virtual void MachineInfo(const QString& text) = 0;
    // {12,2} from the machine (TCP keep-alive answer); the serial path ignores it.
    virtual void KeepAliveAnswer() {}
};

class CFrameDispatcher
{
public:
    CFrameDispatcher(IFrameHost& host, CRecordQueue& queue);
    ~CFrameDispatcher();
    CFrameDispatcher(const CFrameDispatcher&) = delete;
    CFrameDispatcher& operator=(const CFrameDispatcher&) = delete;

    void DispatchFrame(const FrameBuffer& frame);
    // A frame the parser dropped (its data overflowed the data area): a real-time record is
    // queued as lost, so the writer counts it in the recording it belongs to.
    void FrameDropped(const FrameBuffer& frame);
    // Queues a recording start, judged against the commands queued before it
    // (CRecordQueue::PushStart): true when it opened a new recording, false when it joined
    // the open one.
    bool QueueRecordingStart(const FrameBuffer& frame);
    // Queues the end of a recording (version 255); the recording is closed for every
    // command queued after it.
    void QueueRecordingEnd();

    // Reduces a file name sent by a machine to one safe name in the day folder: the part
    // after the last '/' or '\', characters outside [0-9A-Za-z_.-] as '_', no leading dot;
    // nothing left gives "Received.SNI".
    static QString SafeReceivedName(const QString& name);
    // A safe name shortened to at most `nameMax - reserve` characters, keeping its extension.
    static QString FitReceivedName(const QString& name, int nameMax, int reserve);

    int Version() const { return m_nVersion; }
    const QString& FilePath() const { return m_strFilePath; }

private:
    void Answer(const FrameBuffer& frame, int m, const std::uint8_t* data);
    void OpenReceivedFile();

    IFrameHost& m_host;
    CRecordQueue& m_queue;
    int m_nVersion = 0;
    QString m_strFileName;
    QString m_strFilePath;
    std::FILE* m_fp = nullptr;
    bool m_bFileCreated = false;
    std::map<QString, int> m_nextSuffix; // lower-case name -> last n used for it
};

// The 8-bit text of a frame's data up to its first zero byte, as Latin-1 (lossless).
QString FrameText(const FrameBuffer& frame);

} // namespace serials
