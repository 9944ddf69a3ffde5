/*
 * Runs the boot loader's side of a serial conversation on its own thread, over the master end of a
 * pseudo-terminal. Run calls the phase readers in a fixed order. Each reader returns false to end
 * the thread early when the host goes away, the destructor asks it to stop, or the script refuses.
 * m_step tells the test which phase is current. Header, frames, blocks and trailer are stored
 * under m_lock and returned as copies, while the counters and flags are atomics. The destructor
 * sets m_stop and joins; ReadExactly and WriteAll check m_stop on every pass.
 */
#include "ScriptedBootLoader.h"

#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

namespace {
// Fixed frames, compared and written byte for byte; the explicit lengths keep embedded zero bytes.
const QByteArray kAck("\x01\x00\x01\x06\x04\x02", 6);
const QByteArray kNak("\x01\x00\x01\x15\x04\x11", 6);
const QByteArray kEnd("\x01\x00\x03"
                      "END"
                      "\x04\x49",
                      8);

unsigned SpeedOf(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return 0;
    switch (cfgetospeed(&tio)) {
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    default:
        return 1;
    }
}
} // namespace

ScriptedBootLoader::ScriptedBootLoader(int masterFd, Script script) : m_fd(masterFd), m_script(script)
{
    // The thread starts in the body, after every member is initialised, because Run may touch any
    // of them.
    m_thread = std::thread([this] { Run(); });
}

ScriptedBootLoader::~ScriptedBootLoader()
{
    m_stop = true;
    m_thread.join();
}

QByteArray ScriptedBootLoader::Header() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_header;
}

std::vector<QByteArray> ScriptedBootLoader::Frames() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frames;
}

std::vector<QByteArray> ScriptedBootLoader::Blocks() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_blockLog;
}

QByteArray ScriptedBootLoader::Trailer() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_trailer;
}

bool ScriptedBootLoader::ReadExactly(int n, QByteArray& out)
{
    out.clear();
    char buffer[4096];
    // The 20 ms poll timeout bounds how long a stop request waits. Reads never ask for more than
    // the bytes still missing, so the next frame stays unread. With n at most zero, the result is
    // true and out is empty.
    while (out.size() < n) {
        if (m_stop)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 20);
        if (ready <= 0 || !(p.revents & POLLIN)) {
            if (ready > 0 && (p.revents & (POLLHUP | POLLERR)))
                ::usleep(2000); // no slave open (the reopen gap): wait for the next opening
            continue;
        }
        const ssize_t got =
            ::read(m_fd, buffer, std::size_t(std::min<qsizetype>(n - out.size(), sizeof buffer)));
        if (got < 0) {
            // EIO on the master is treated like EAGAIN: it waits for the slave to be opened again
            // instead of failing.
            if (errno == EIO || errno == EAGAIN || errno == EINTR) {
                ::usleep(2000);
                continue;
            }
            return false;
        }
        out.append(buffer, got);
    }
    return true;
}

bool ScriptedBootLoader::WriteAll(const QByteArray& bytes)
{
    qsizetype done = 0;
    // Partial writes resume from done; EAGAIN and EINTR are retried after 1 ms, and any other
    // error ends the write.
    while (done < bytes.size()) {
        if (m_stop)
            return false;
        const ssize_t n = ::write(m_fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                ::usleep(1000);
                continue;
            }
            return false;
        }
        done += n;
    }
    return true;
}

// The acknowledgement of a step, or the scripted refusal (which ends the script).
bool ScriptedBootLoader::Answer(int step)
{
    // The default refuseAtStep of 0 matches no phase, since the phases start at 10. For
    // kPhaseErase, the first ERASE frame is refused and Done becomes true.
    if (m_script.refuseAtStep == step) {
        WriteAll(kNak);
        m_done = true;
        return false;
    }
    return WriteAll(kAck);
}

// The conversation as its phases, each ending the script when the host goes or the board
// refuses.
void ScriptedBootLoader::Run()
{
    // The phases short-circuit, so an early false ends the thread without setting m_done, except
    // where a phase sets it itself.
    if (!TakeProbe() || !TakeHeader() || !TakeReady() || !TakeErase() || !TakeStart())
        return;
    QByteArray end;
    if (!TakeBlocks(end))
        return;
    // END was read inside TakeBlocks, so it is logged only here, which keeps Frames in the order
    // READY, ERASE, START, END.
    m_step = kPhaseEnd;
    LogFrame(end);
    if (!Answer(kPhaseEnd) || !TakeTrailer())
        return;
    m_done = true;
}

// Waits for the probe 'A' and answers it, unless the script keeps silent.
bool ScriptedBootLoader::TakeProbe()
{
    QByteArray in;
    do {
        // Any bytes before 'A' are skipped.
        if (!ReadExactly(1, in))
            return false;
    } while (in[0] != 'A');
    // The speed is read after the probe byte arrives, for ProbeSpeed.
    m_probeSpeed = SpeedOf(m_fd);
    if (!m_script.answerProbe) {
        m_done = true;
        return false;
    }
    WriteAll("A");
    return true;
}

// The header, one byte and one echo at a time.
bool ScriptedBootLoader::TakeHeader()
{
    m_step = kPhaseHeader;
    QByteArray in;
    for (int i = 0; i < m_script.headerSize; ++i) {
        if (!ReadExactly(1, in))
            return false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_header.append(in);
        }
        // Every byte gets one 'e' except the last, which gets 1 + extraEchoes: with headerSize 3
        // and extraEchoes 2 the echoes are "e", "e", "eee".
        WriteAll(i + 1 < m_script.headerSize ? QByteArray("e") : QByteArray(1 + m_script.extraEchoes, 'e'));
    }
    return true;
}

// The reopen: nothing may come until READY.
bool ScriptedBootLoader::TakeReady()
{
    m_step = kPhaseReady;
    QByteArray in;
    if (!ReadExactly(10, in))
        return false;
    // Read after all ten bytes arrived, so it reflects the speed the host set on reopening.
    m_readySpeed = SpeedOf(m_fd);
    LogFrame(in);
    WriteAll(QByteArray("\x11\x22\x33\x44\x55\x66", 6)); // any six bytes start the erase
    return true;
}

bool ScriptedBootLoader::TakeErase()
{
    m_step = kPhaseErase;
    QByteArray in;
    for (int round = 0; round < 10; ++round) {
        if (!ReadExactly(11, in))
            return false;
        LogFrame(in);
        if (!Answer(kPhaseErase))
            return false;
    }
    return true;
}

bool ScriptedBootLoader::TakeStart()
{
    m_step = kPhaseStart;
    QByteArray in;
    if (!ReadExactly(10, in))
        return false;
    LogFrame(in);
    return Answer(kPhaseStart);
}

// The 1024-byte blocks up to END (which a first block may look like), left in `end`.
bool ScriptedBootLoader::TakeBlocks(QByteArray& end)
{
    m_step = kPhaseBlocks;
    bool firstBlock = true;
    for (;;) {
        // The first eight bytes are compared with END before the rest is read. The first block is
        // exempt, so a first block that starts like END is still taken as a block.
        if (!ReadExactly(8, end))
            return false;
        if (end == kEnd && !firstBlock)
            return true;
        QByteArray rest;
        if (!ReadExactly(1024 - 8, rest))
            return false;
        const QByteArray block = end + rest;
        // Counted even when keepLog is false, so benchmarks still get BlockCount.
        ++m_blocks;
        if (m_script.keepLog) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_blockLog.push_back(block);
        }
        firstBlock = false;
        if (!Answer(kPhaseBlocks))
            return false;
    }
}

bool ScriptedBootLoader::TakeTrailer()
{
    m_step = kPhaseTrailer;
    QByteArray in;
    // A trailerSize of 0 reads nothing and succeeds at once.
    if (!ReadExactly(m_script.trailerSize, in))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_trailer = in;
    }
    // The answer's outcome is ignored, so Run marks the script done either way.
    Answer(kPhaseTrailer);
    return true;
}

void ScriptedBootLoader::LogFrame(const QByteArray& frame)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_frames.push_back(frame);
}

} // namespace testsupport
