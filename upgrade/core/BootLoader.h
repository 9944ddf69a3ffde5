#pragma once
// The board's boot loader over a serial port (upgrade-board packages, type 3).
//
// After Connect the board is probed with 'A' and must answer 'A'; the header file (.UPH)
// then goes one byte at a time, each answered by one byte; the port is closed and reopened at
// 115200 baud 8N1; then READY, ten ERASE rounds (A to J), START, the body file (.UPB) in
// blocks of 1024 bytes, END and the four-byte trailer, each answered by the six-byte
// acknowledgement 01 00 01 06 04 02. The step is m_nBootStep; the serial receiver hands
// every received byte to OnByte while it is not Idle.
//
// Frames (host to board): 01 00 N text(N) 04 X, where X is the XOR of all bytes before it.
//
// Body encoding: '#' escapes. "##" ends the body data and the four bytes after it are the
// trailer; '#' followed by any other byte stands for both bytes. A block holds at most 1024
// data bytes, padded with 0xFF; when a '#' pair would overfill a block, the byte after the
// '#' opens the next block.
//
// The machine has no widgets: it works through the port, timer and view interfaces below, so
// tests drive it with fakes and fire its timers directly.
#include "upgrade/core/UpgradeRun.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>

namespace flashmond {

// The steps of the conversation (m_nBootStep), in the order they follow each other.
enum class BootStep
{
    Idle,    // no boot conversation: received bytes go to the packet parser
    Probe,   // 'A' sent, waiting for the board's 'A'
    Header,  // header bytes, each echoed
    Ready,   // READY sent, waiting for its acknowledgement
    Erase,   // ERASE rounds A to J
    Start,   // START sent
    Hex,     // body blocks
    End,     // END sent
    Finish,  // trailer sent
    Refused, // the board refused the conversation
};

// Timers and their times (ms).
constexpr int kTimerOpenHeader = 1027; // 500 after the probe answer
constexpr int kTimerReady = 1028;      // 1000 after the reopen
constexpr int kTimerStart = 1029;      // 200 after the tenth erase
constexpr int kTimerNextBlock = 1030;  // 500 after a block's acknowledgement
constexpr int kTimerTrailer = 1031;    // 200 after END's acknowledgement
constexpr int kTimerClose = 1032;      // 100 after the last header byte
constexpr int kTimerReopen = 1036;     // 1000 after the close
constexpr int kTimerProbe = 1038;      // 1000: no 'A'
constexpr int kTimerEcho = 1039;       // 1000: no echo of a header byte
// The short waits before each header byte (1 ms) and between erase rounds (10 ms) are timers
// too, so the GUI thread never sleeps.
constexpr int kTimerHeaderPause = 1;
constexpr int kTimerErasePause = 2;

constexpr int kBootBlockSize = 1024;
constexpr int kBootAckSize = 6;
constexpr int kBootEraseRounds = 10;
constexpr std::uint32_t kBootBaud = 115200;
constexpr char kBootProbeByte = 'A';

// The port in boot mode.
class BootPort
{
public:
    virtual ~BootPort() = default;
    // Bytes written (0 on failure).
    virtual std::uint32_t Write(const QByteArray& bytes) = 0;
    virtual void Close() = 0;
    // Opens the dialog's port again at `baud`, 8N1.
    virtual bool Reopen(std::uint32_t baud) = 0;
    // The boot loader stopped: the link no longer counts as connected (a port closed only
    // for its reopen still does).
    virtual void Disconnected() = 0;
};

// Single-shot timers by id: starting an armed id restarts it, stopping kills it.
class BootTimers
{
public:
    virtual ~BootTimers() = default;
    virtual void Start(int id, int ms) = 0;
    virtual void Stop(int id) = 0;
    virtual bool IsPending(int id) const = 0;
};

// What the boot loader changes in the dialog.
class BootView
{
public:
    virtual ~BootView() = default;
    virtual void SetBootProgress(int row, int percent) = 0;
    // Programming and Verify rows shown or hidden.
    virtual void ShowProgramRows(bool show) = 0;
    virtual void SetConnectButton(const QString& text, bool enabled) = 0;
    // The dialog's reset (which drops the package and its folder).
    virtual void ResetDialog() = 0;
    // A message caused by the board or a timer (non-nesting).
    virtual void BootNotice(const QString& text) = 0;
};

// Timers on QTimer, one single-shot timer per id; each expiry calls `fire` with the id.
class CBootTimers : public QObject, public BootTimers
{
    Q_OBJECT
public:
    explicit CBootTimers(std::function<void(int)> fire, QObject* parent = nullptr);
    void Start(int id, int ms) override;
    void Stop(int id) override;
    bool IsPending(int id) const override;

private:
    std::function<void(int)> m_fire;
    std::map<int, QTimer*> m_timers;
};

// A boot-loader frame with its text.
QByteArray MakeBootFrame(const QByteArray& text);
QByteArray BootAck();

// Decodes the body file into blocks. State spans blocks (a carried byte, the end mark).
class CBodyDecoder
{
public:
    // The next block, at most 1024 data bytes, padded with 0xFF to 1024. At "##" the end
    // mark is set and up to four trailer bytes are read. A file that ends without the marker
    // ends the data there, with no trailer.
    QByteArray NextBlock(QIODevice& file);
    bool End() const { return m_bEnd; }
    const QByteArray& Trailer() const { return m_trailer; }
    void Reset();

    // True when the body data ends in the "##" marker.
    static bool HasEndMarker(QIODevice& file);

private:
    bool m_bEnd = false;
    bool m_bCarry = false;
    char m_carry = 0;
    QByteArray m_trailer;
};

class CBootLoader
{
public:
    // `files` names the header and body files; `run` learns when the main board was upgraded.
    CBootLoader(BootPort& port, BootTimers& timers, BootView& view, const UpgradeFiles& files,
                CUpgradeRun& run);

    // Times of the waits (tests and benchmarks shorten them; the defaults are the board's).
    void SetTime(int id, int ms) { m_times[id] = ms; }
    int Time(int id) const;

    // Probe: step 10, 'A' written, timer 1038.
    void MainCheck();
    // A received byte (only while m_nBootStep is not Idle).
    void OnByte(std::uint8_t byte);
    // A timer's expiry.
    void OnTimer(int id);
    // Every way out: timers killed, step 0, file closed, port closed, not connected, byte
    // counters zero, button "Connect" enabled. The package stays loaded.
    void Stop();
    // Stop, then the message (the box opens only after everything is stopped).
    void Fail(const QString& message);
    // The dialog is going: timers killed, step Idle, file closed, nothing shown; the caller
    // closes the port.
    void Quit();

    // The step of the conversation; Idle when none is under way.
    BootStep Step() const { return m_nBootStep; }
    // The header or body file being sent and its byte counters.
    const CFileTransfer& Transfer() const { return m_transfer; }

    // The named steps.
    void SendBootFile();
    void SendMessage_Ready();
    void SendMessage_Erase();
    void SendMessage_HexDataReady();
    void SendHexFile();
    void SendMessage_HexDataEnd();

private:
    // Writes `bytes`; a write that takes nothing stops with `failure`.
    bool WriteOrFail(const QByteArray& bytes, const char* failure);
    bool CheckFiles();
    void OnHeaderEcho();
    void OnAck();
    // The acknowledgement of each step; `ok` when it is the expected six bytes.
    void OnEraseAck(bool ok);
    void OnStartAck(bool ok);
    void OnHexAck(bool ok);
    void OnEndAck(bool ok);
    void OnFinishAck(bool ok);
    // Timer steps: the header file opens after the probe answer, a header byte went
    // unanswered, the port opens again at the boot speed, the trailer goes out.
    void OnOpenHeader();
    void OnNoEcho();
    void OnReopen();
    void SendTrailer();
    void Finish();
    int Percent(qint64 sent, qint64 total) const;

    void StopTimers();

    BootStep m_nBootStep = BootStep::Idle;
    int m_nEraseRound = 0;
    bool m_bEndOfBody = false;
    QByteArray m_ack; // the acknowledgement being collected
    CFileTransfer m_transfer;
    BootPort& m_port;
    BootTimers& m_timers;
    BootView& m_view;
    const UpgradeFiles& m_files;
    CUpgradeRun& m_run;
    CBodyDecoder m_body;
    std::map<int, int> m_times;
    bool m_bHeaderDone = false;
    char m_pendingByte = 0;
};

} // namespace flashmond
