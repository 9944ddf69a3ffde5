#pragma once
// Serial port with one watch thread per open port.
//
// The watch thread waits for received bytes, reads them in blocks of the program's size and
// hands each block, as a copy, to the GUI thread with the signal PortData. It never waits for the GUI thread, so ClosePort can
// wake and join it. A program that keeps a receive queue gets
// each block put into that queue on the GUI thread first; PortData then carries exactly the
// bytes that were put. Blocks arrive in order; nothing is dropped; after ClosePort returns
// nothing of that opening is delivered.
//
// Port names: a name without '/' is a device under /dev (ttyUSB0 -> /dev/ttyUSB0); a name
// with '/' is used as it stands, so pseudo-terminals and other device paths can be typed in.
#include "link/HandOver.h"
#include "link/LineSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <thread>

namespace machinelink {

class CByteQueue;

// What differs between the programs' serial ports; each program passes its own.
// The bound the programs set on the hand-over: when the GUI thread lags, at most this many
// received bytes wait for it (the kernel holds the rest), and it takes blocks for at most
// this long per event-loop turn, so the window keeps painting.
constexpr qint64 kHandOverLimit = 2 << 20;
constexpr int kHandOverSliceMs = 10;

struct CommPortConfig
{
    std::uint32_t rxQueueSize = 8193;  // driver queue sizes: kept for reference, Linux has no such call
    std::uint32_t txQueueSize = 8193;
    int readBlock = 8193;              // largest block handed over at once
    bool writeTimeout = true;          // false: writes wait as long as the line needs
    QString watchErrorPrefix;          // message when the watch thread cannot be set up, path follows
    qint64 maxWaitingBytes = 0;        // received bytes waiting for the GUI thread at most (0: no bound)
    int sliceMs = 0;                   // hand-over per event-loop turn at most (0: all at once)
    bool promptWake = false;           // each answer handed over at once (HandOver::SetPromptWake)

};

// The usual configuration of a program's port: driver queues and the largest block of
// `blockSize` bytes, writes with their time-out, the watch thread's message when it cannot be
// set up, and the hand-over's bound and slice per event-loop turn.
CommPortConfig BlockPortConfig(std::uint32_t blockSize);

class CComm_Port : public QObject
{
    Q_OBJECT
public:
    // `recvQueue` (may be null) is the program's receive queue that received blocks go into.
    explicit CComm_Port(const CommPortConfig& config, CByteQueue* recvQueue = nullptr, QObject* parent = nullptr);
    ~CComm_Port() override;

    // Opens, configures and starts the watch thread; true only when all of that succeeded.
    // The line by named fields: OpenPort(path, {.baud = 115200, .dataBits = 8, .stopBits = 1,
    // .parity = 0}); fields left out keep LineSettings' defaults (8 data bits, one stop bit,
    // no parity), a baud of 0 is refused. An open port is closed first.
    bool OpenPort(const QString& portName, const LineSettings& line);
    // Stops and joins the watch thread, then purges and closes the device. Safe when closed.
    void ClosePort();

    // Writes the block; returns the bytes written (0 when the port is not open or the link
    // is lost). Gives up after the write time-out: 230400 / baud ms per byte, none above 230400.
    std::uint32_t WriteComm(const void* buffer, std::uint32_t count);
    std::uint32_t WriteComm(const QByteArray& bytes) { return WriteComm(bytes.constData(), std::uint32_t(bytes.size())); }
    // Reads what the driver holds, at most `maximum`; 0 at once when nothing is waiting.
    std::uint32_t ReadComm(void* buffer, std::uint32_t maximum);

    bool IsOpen() const { return m_bOpen.load(); }
    // True once the device went away (hang-up, unplug) until the owner closes the port.
    bool IsLost() const { return m_bLost.load(); }
    QString Device() const { return m_strDevice; }
    const CommPortConfig& Config() const { return m_config; }
    // Bytes read by the watch thread and not yet handed to the receiver.
    qint64 WaitingBytes() const { return m_handOver.WaitingBytes(); }

    static QString DevicePath(const QString& portName);
    // Write time-out in ms per byte for `baud`: 230400 / baud, 0 (none) above 230400.
    static std::uint32_t WriteTimeoutMultiplier(std::uint32_t baud);

signals:
    // A block of received bytes, on the GUI thread.
    void PortData(const QByteArray& block);
    // The device went away; sent once, after the last block.
    void PortLost();

private:
    enum : int { EventLinkLost = 1 };
    void ThreadWatchComm(std::uint64_t generation);
    void DeliverComm(std::uint64_t generation, const std::uint8_t* bytes, int count);
    void OnBlock(const QByteArray& block);
    void OnEvent(int code);
    void Release();
    // The steps of OpenPort on the device: each returns the step that failed (errno tells
    // why), or null.
    const char* OpenExclusive();
    const char* SetLine(const LineSettings& line);

    const CommPortConfig m_config;
    CByteQueue* const m_recvQueue;
    int m_hPort = -1;
    int m_wakeFd = -1;
    QString m_strDevice;
    std::atomic<bool> m_bOpen{false};
    std::atomic<bool> m_bLost{false};
    std::thread m_hWatchThread;
    std::uint32_t m_dwRxBufSize;
    std::uint32_t m_dwTxBufSize;
    std::uint32_t m_writeMultiplier = 0;
    HandOver m_handOver;
};

} // namespace machinelink
