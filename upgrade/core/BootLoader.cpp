/*
 * Drives a timed step machine that upgrades a board over a port. It probes for boot mode, sends a
 * header file byte by byte waiting for each echo, then closes the port and reopens it at
 * kBootBaud. It then exchanges framed READY, ERASE, START and END messages, sending the body in
 * padded blocks, each answered by a six-byte reply compared with BootAck. Received bytes enter at
 * OnByte and timer expiries at OnTimer, and each handler arms the timer for the next step, so
 * control alternates between those two entry points around the shared m_nBootStep, m_ack,
 * m_transfer and m_body. Stop resets all of it and closes the port; Fail logs, stops and shows a
 * notice.
 */
#include "upgrade/core/BootLoader.h"

#include "platform/Files.h"
#include "platform/Logging.h"

#include <QFileInfo>

#include <algorithm>

namespace flashmond {

namespace {

// StopTimers cancels exactly these ids, so a new timer id must be listed here or Stop leaves it
// running.
const int kAllTimers[] = {kTimerOpenHeader, kTimerReady,       kTimerStart,     kTimerNextBlock,
                          kTimerTrailer,    kTimerClose,       kTimerReopen,    kTimerProbe,
                          kTimerEcho,       kTimerHeaderPause, kTimerErasePause};

} // namespace

// ---- Timers

CBootTimers::CBootTimers(std::function<void(int)> fire, QObject* parent)
    : QObject(parent), m_fire(std::move(fire))
{
}

void CBootTimers::Start(int id, int ms)
{
    // operator[] inserts a null entry for a new id. The check below fills it with one single-shot
    // timer owned by this object; later starts reuse that timer, and start restarts it if it is
    // already running.
    QTimer*& timer = m_timers[id];
    if (timer == nullptr) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, id] { m_fire(id); });
    }
    timer->start(ms);
}

void CBootTimers::Stop(int id)
{
    const auto it = m_timers.find(id);
    // An id never started has no timer and is skipped.
    if (it != m_timers.end())
        it->second->stop();
}

bool CBootTimers::IsPending(int id) const
{
    const auto it = m_timers.find(id);
    return it != m_timers.end() && it->second->isActive();
}

// ---- Frames and the body

QByteArray MakeBootFrame(const QByteArray& text)
{
    // Frame layout: 0x01, 0x00, the text length as one byte, the text, 0x04, then the XOR of every
    // byte before it. The length byte holds only text sizes below 256.
    QByteArray frame;
    frame.append('\x01');
    frame.append('\x00');
    frame.append(char(text.size()));
    frame.append(text);
    frame.append('\x04');
    char check = 0;
    for (char c : frame)
        check = char(check ^ c);
    frame.append(check);
    return frame;
}

QByteArray BootAck()
{
    // These are the six bytes MakeBootFrame builds for the one-byte text 0x06, whose check byte is
    // 01^00^01^06^04 = 02. The explicit size keeps the embedded zero byte.
    return QByteArray("\x01\x00\x01\x06\x04\x02", kBootAckSize);
}

void CBodyDecoder::Reset()
{
    m_bEnd = false;
    m_bCarry = false;
    m_carry = 0;
    m_trailer.clear();
}

QByteArray CBodyDecoder::NextBlock(QIODevice& file)
{
    QByteArray block;
    block.reserve(kBootBlockSize);
    // A byte carried over from a split '#' pair begins this block.
    if (m_bCarry) {
        block.append(m_carry);
        m_bCarry = false;
    }
    while (!m_bEnd && block.size() < kBootBlockSize) {
        char c = 0;
        if (!file.getChar(&c)) {
            m_bEnd = true; // no marker: the data ends with the file
            break;
        }
        if (c != '#') {
            block.append(c);
            continue;
        }
        char d = 0;
        if (!file.getChar(&d)) {
            // A '#' that is the file's last byte is kept as data.
            block.append(c);
            m_bEnd = true;
            break;
        }
        if (d == '#') {
            m_bEnd = true;
            // The four bytes after "##" are the trailer, sent on their own after END. If the file
            // ends sooner, the trailer is shorter.
            m_trailer = file.read(4);
            break;
        }
        block.append(c);
        // The pair never makes a block longer than 1024: its second byte opens the next one.
        if (block.size() < kBootBlockSize) {
            block.append(d);
        } else {
            // For example, with 1023 bytes in the block and "#x" read, '#' fills the block to 1024
            // and x opens the next block.
            m_carry = d;
            m_bCarry = true;
        }
    }
    // Every block is padded with 0xFF up to kBootBlockSize. If the data ends exactly at a block
    // boundary with no marker, the next call returns a block of fill only.
    block.append(QByteArray(kBootBlockSize - block.size(), '\xff'));
    return block;
}

bool CBodyDecoder::HasEndMarker(QIODevice& file)
{
    char c = 0;
    // Bytes pair up as in NextBlock: the byte after a lone '#' is consumed with it, so both
    // functions find the same "##".
    while (file.getChar(&c)) {
        if (c != '#')
            continue;
        char d = 0;
        if (!file.getChar(&d))
            return false;
        if (d == '#')
            return true;
    }
    return false;
}

// ---- The step machine

CBootLoader::CBootLoader(BootPort& port, BootTimers& timers, BootView& view, const UpgradeFiles& files,
                         CUpgradeRun& run)
    : m_port(port), m_timers(timers), m_view(view), m_files(files), m_run(run)
{
    // The delays are in milliseconds per timer; Time returns 0 for ids not listed here.
    m_times = {{kTimerOpenHeader, 500}, {kTimerReady, 1000},    {kTimerStart, 200},    {kTimerNextBlock, 500},
               {kTimerTrailer, 200},    {kTimerClose, 100},     {kTimerReopen, 1000},  {kTimerProbe, 1000},
               {kTimerEcho, 1000},      {kTimerHeaderPause, 1}, {kTimerErasePause, 10}};
}

int CBootLoader::Time(int id) const
{
    const auto it = m_times.find(id);
    return it != m_times.end() ? it->second : 0;
}

int CBootLoader::Percent(qint64 sent, qint64 total) const
{
    // Nothing to send counts as done. Otherwise, for example, 512 of 2048 gives 25, capped at 100.
    if (total <= 0)
        return 100;
    return int(std::min<qint64>(100, sent * 100 / total));
}

void CBootLoader::MainCheck()
{
    // Per-attempt state is reset so that a new check does not inherit an unfinished run.
    m_nBootStep = BootStep::Probe;
    m_ack.clear();
    m_bHeaderDone = false;
    m_bEndOfBody = false;
    m_body.Reset();
    // A probe that does not go out is caught by the probe timer.
    if (m_port.Write(QByteArray(1, kBootProbeByte)) == 0)
        qCWarning(platform::Log) << "MainCheck Error!";
    // The board must echo the probe byte within 1000 ms, or OnTimer fails the check.
    m_timers.Start(kTimerProbe, Time(kTimerProbe));
}

void CBootLoader::StopTimers()
{
    for (int id : kAllTimers)
        m_timers.Stop(id);
}

void CBootLoader::Quit()
{
    // Quit leaves the port open and the view untouched, unlike Stop.
    StopTimers();
    m_nBootStep = BootStep::Idle;
    m_transfer.Close();
}

void CBootLoader::Stop()
{
    StopTimers();
    m_nBootStep = BootStep::Idle;
    m_nEraseRound = 0;
    m_bEndOfBody = false;
    m_bHeaderDone = false;
    m_ack.clear();
    m_body.Reset();
    m_transfer.Close();
    m_port.Close();
    m_port.Disconnected();
    m_view.SetConnectButton(QStringLiteral("Connect"), true);
}

void CBootLoader::Fail(const QString& message)
{
    qCWarning(platform::Log).noquote() << "==>" << message;
    Stop();
    m_view.BootNotice(message);
}

bool CBootLoader::WriteOrFail(const QByteArray& bytes, const char* failure)
{
    // Empty bytes count as sent without a write, for example an empty trailer, after which the
    // step still waits for a reply.
    if (bytes.isEmpty() || m_port.Write(bytes) > 0)
        return true;
    Fail(QString::fromLatin1(failure));
    return false;
}

bool CBootLoader::CheckFiles()
{
    bool ok = true;
    // Both paths are checked and logged before returning, so the log shows every missing file.
    for (const QString& path : {m_files.m_strBootFile, m_files.m_strMainFile}) {
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            qCWarning(platform::Log).noquote() << path << "==> Not Search File";
            ok = false;
        }
    }
    if (!ok)
        return false;
    // The header must hold something, and the body must end in its marker, or the board
    // would be erased for an upgrade that cannot complete.
    if (QFileInfo(m_files.m_strBootFile).size() == 0)
        return false;
    QFile body(m_files.m_strMainFile);
    // The body is scanned through its own QFile, closed when it leaves scope, before m_transfer
    // opens the file again.
    return platform::OpenRegularFile(body) && CBodyDecoder::HasEndMarker(body);
}

void CBootLoader::OnByte(std::uint8_t byte)
{
    switch (m_nBootStep) {
    case BootStep::Probe:
        // Other bytes are ignored while the probe timer keeps running.
        if (byte != std::uint8_t(kBootProbeByte))
            return;
        m_timers.Stop(kTimerProbe);
        m_view.ShowProgramRows(false);
        // The files are checked only after the board has answered, and before anything is sent to
        // it.
        if (!CheckFiles()) {
            Fail(QStringLiteral("Main File Chewck Fail"));
            return;
        }
        m_timers.Start(kTimerOpenHeader, Time(kTimerOpenHeader));
        return;
    case BootStep::Header:
        // Any byte counts as the echo; its value is not compared.
        OnHeaderEcho();
        return;
    case BootStep::Ready:
        m_ack.append(char(byte));
        if (m_ack.size() < kBootAckSize)
            return;
        // Whatever the six bytes are, the erase starts.
        m_ack.clear();
        m_nBootStep = BootStep::Erase;
        m_nEraseRound = 1;
        SendMessage_Erase();
        return;
    case BootStep::Erase:
    case BootStep::Start:
    case BootStep::Hex:
    case BootStep::End:
    case BootStep::Finish:
        m_ack.append(char(byte));
        // Replies are matched in six-byte groups, so an extra byte starts the next group.
        if (m_ack.size() >= kBootAckSize)
            OnAck();
        return;
    default:
        return; // idle or refused
    }
}

void CBootLoader::OnHeaderEcho()
{
    // Bytes after the last header byte's echo, and bytes before the next byte went out,
    // answer nothing.
    if (m_bHeaderDone || m_timers.IsPending(kTimerHeaderPause))
        return;
    m_timers.Stop(kTimerEcho);
    if (!m_transfer.Done()) {
        m_view.SetBootProgress(kRowBoot, Percent(m_transfer.Sent(), m_transfer.Total()));
        SendBootFile();
        return;
    }
    m_bHeaderDone = true;
    m_transfer.Close();
    m_view.SetBootProgress(kRowBoot, 100);
    m_ack.clear();
    m_timers.Start(kTimerClose, Time(kTimerClose));
}

void CBootLoader::OnAck()
{
    // ok is true only when the reply equals BootAck exactly.
    const bool ok = m_ack == BootAck();
    m_ack.clear();
    switch (m_nBootStep) {
    case BootStep::Erase:
        OnEraseAck(ok);
        return;
    case BootStep::Start:
        OnStartAck(ok);
        return;
    case BootStep::Hex:
        OnHexAck(ok);
        return;
    case BootStep::End:
        OnEndAck(ok);
        return;
    case BootStep::Finish:
        OnFinishAck(ok);
        return;
    default:
        return;
    }
}

void CBootLoader::OnEraseAck(bool ok)
{
    if (!ok) {
        Fail(QStringLiteral("Not ERASE"));
        return;
    }
    // Round 1 goes out on entering Erase. Each good reply sends the next round after a 10 ms
    // pause, until kBootEraseRounds rounds are acknowledged. If kBootEraseRounds were 4, the first
    // reply would set round 2 and show 50.
    if (m_nEraseRound >= kBootEraseRounds) {
        m_view.SetBootProgress(kRowErase, 100);
        m_timers.Start(kTimerStart, Time(kTimerStart));
        return;
    }
    ++m_nEraseRound;
    m_view.SetBootProgress(kRowErase, m_nEraseRound * 100 / kBootEraseRounds);
    m_timers.Start(kTimerErasePause, Time(kTimerErasePause));
}

void CBootLoader::OnStartAck(bool ok)
{
    if (!ok) {
        Fail(QStringLiteral("STEP_START - NAK"));
        return;
    }
    // The body is opened for transfer only after START is acknowledged.
    if (!m_transfer.Open(m_files.m_strMainFile)) {
        Fail(QStringLiteral("Fail : Open Hex FIle"));
        return;
    }
    m_bEndOfBody = false;
    m_body.Reset();
    m_nBootStep = BootStep::Hex;
    SendHexFile();
}

void CBootLoader::OnHexAck(bool ok)
{
    if (!ok) {
        Fail(QStringLiteral("STEP_SENDHEX - NAK"));
        return;
    }
    m_view.SetBootProgress(kRowData, Percent(m_transfer.Sent(), m_transfer.Total()));
    // A 500 ms pause comes before each next block.
    m_timers.Start(kTimerNextBlock, Time(kTimerNextBlock));
}

void CBootLoader::OnEndAck(bool ok)
{
    if (!ok) {
        Fail(QStringLiteral("STEP_ENDHEX = NAK"));
        return;
    }
    m_view.SetBootProgress(kRowData, 100);
    qCDebug(platform::Log) << "DEF_STEP_ENDHEX";
    m_timers.Start(kTimerTrailer, Time(kTimerTrailer));
}

void CBootLoader::OnFinishAck(bool ok)
{
    if (!ok) {
        Fail(QStringLiteral("DEF_STEP_FINISH - NAK"));
        return;
    }
    m_nBootStep = BootStep::Idle;
    Finish();
}

void CBootLoader::OnTimer(int id)
{
    switch (id) {
    case kTimerProbe:
        Fail(QStringLiteral("Check boot mode failed."));
        return;
    case kTimerOpenHeader:
        OnOpenHeader();
        return;
    case kTimerHeaderPause:
        // The byte read by SendBootFile goes out when the 1 ms pause expires, and the echo timer
        // then waits for the board's echo.
        if (m_port.Write(QByteArray(1, m_pendingByte)) == 0)
            qCWarning(platform::Log) << "SendBootFile Err";
        m_timers.Start(kTimerEcho, Time(kTimerEcho));
        return;
    case kTimerEcho:
        OnNoEcho();
        return;
    case kTimerClose:
        // The dialog stays connected through the gap, so a click in it disconnects.
        m_port.Close();
        m_timers.Start(kTimerReopen, Time(kTimerReopen));
        return;
    case kTimerReopen:
        OnReopen();
        return;
    case kTimerReady:
        m_nBootStep = BootStep::Ready;
        m_ack.clear();
        SendMessage_Ready();
        return;
    case kTimerErasePause:
        SendMessage_Erase();
        return;
    case kTimerStart:
        // The erase round is reset once erasing is done, and the Start step sends START's reply to
        // OnStartAck.
        m_nEraseRound = 0;
        m_nBootStep = BootStep::Start;
        SendMessage_HexDataReady();
        return;
    case kTimerNextBlock:
        m_ack.clear();
        SendHexFile();
        return;
    case kTimerTrailer:
        SendTrailer();
        return;
    default:
        return;
    }
}

void CBootLoader::SendBootFile()
{
    char byte = 0;
    // OnHeaderEcho calls this only while the transfer is not done, so a failed read here ends the
    // run.
    if (!m_transfer.GetChar(&byte)) {
        Fail(QStringLiteral("Fail : Open Main Boot FIle"));
        return;
    }
    m_pendingByte = byte;
    m_timers.Start(kTimerHeaderPause, Time(kTimerHeaderPause));
}

void CBootLoader::SendMessage_Ready()
{
    WriteOrFail(MakeBootFrame("READY"), "SendMessage_Ready Err");
}

void CBootLoader::SendMessage_Erase()
{
    QByteArray text("ERASE");
    // Round 1 sends "ERASEA", round 2 sends "ERASEB", and so on.
    text.append(char('A' + m_nEraseRound - 1));
    WriteOrFail(MakeBootFrame(text), "SendMessage_Erase Err");
}

void CBootLoader::SendMessage_HexDataReady()
{
    WriteOrFail(MakeBootFrame("START"), "SendMessage_HexDataReady Err");
}

void CBootLoader::SendMessage_HexDataEnd()
{
    WriteOrFail(MakeBootFrame("END"), "SendMessage_HexDataEnd Err");
}

void CBootLoader::SendHexFile()
{
    // END goes out on the call after the block that held "##", once that block has been
    // acknowledged.
    if (m_bEndOfBody) {
        m_transfer.Close();
        m_nBootStep = BootStep::End;
        SendMessage_HexDataEnd();
        return;
    }
    const QByteArray block = m_body.NextBlock(m_transfer.Device());
    m_bEndOfBody = m_body.End();
    // The padded size is counted, fill bytes included, and Percent's cap keeps the bar at 100.
    m_transfer.Count(block.size());
    WriteOrFail(block, "SendHexFile Err");
}

void CBootLoader::Finish()
{
    // Stop closes the port before the completion notice shows.
    Stop();
    m_view.ResetDialog();
    m_view.SetConnectButton(QStringLiteral("Connect"), false);
    m_run.BootLoaderFinished();
    m_view.BootNotice(QStringLiteral("Upgrade Complete."));
}

void CBootLoader::OnOpenHeader()
{
    // A timer left over after a Stop or a restart finds another step and does nothing.
    if (m_nBootStep != BootStep::Probe)
        return;
    if (!m_transfer.Open(m_files.m_strBootFile)) {
        Fail(QStringLiteral("Fail : Open Main Boot FIle"));
        return;
    }
    m_nBootStep = BootStep::Header;
    m_bHeaderDone = false;
    SendBootFile();
}

void CBootLoader::OnNoEcho()
{
    Stop();
    m_view.SetConnectButton(QStringLiteral("Connect"), false);
    m_view.ResetDialog();
    m_view.BootNotice(QStringLiteral("Download boot error occurred"));
}

void CBootLoader::OnReopen()
{
    // If the port does not reopen, the run stops with a log line but no notice in the view.
    if (!m_port.Reopen(kBootBaud)) {
        qCWarning(platform::Log) << "the port did not open again at" << kBootBaud;
        Stop();
        return;
    }
    m_view.SetConnectButton(QStringLiteral("Dis Connect"), true);
    m_timers.Start(kTimerReady, Time(kTimerReady));
}

void CBootLoader::SendTrailer()
{
    m_ack.clear();
    // The step is set before writing so the reply goes to OnFinishAck. The trailer goes out raw,
    // not as a frame.
    m_nBootStep = BootStep::Finish;
    const QByteArray& trailer = m_body.Trailer();
    qCDebug(platform::Log) << "DEF_STEP_FINISH" << trailer.size();
    WriteOrFail(trailer, "DEF_STEP_FINISH Err");
}

} // namespace flashmond
