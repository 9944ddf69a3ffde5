/*
 * Opens a serial device for exclusive use, sets its line, and runs one watch thread per opening
 * that polls the device together with an eventfd. The thread reads whatever the driver holds in
 * blocks and posts each, tagged with the opening's generation, to the HandOver; on the GUI thread
 * OnBlock puts the bytes into the receive queue, when there is one, and emits PortData with what
 * was put. A hang-up or read error marks the link lost and posts an event that OnEvent turns into
 * PortLost. ClosePort invalidates the hand-over, wakes the thread through the eventfd and joins it
 * before Release closes the descriptors; writes run on the caller's thread under a deadline taken
 * from the baud.
 */
#include "link/Comm_Port.h"

#include "link/ByteQueue.h"
#include "link/LineSettings.h"
#include "link/SerialSpeed.h"
#include "platform/Logging.h"
#include "platform/ShowMessage.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace machinelink {

CommPortConfig BlockPortConfig(std::uint32_t blockSize)
{
    // Fields not named here, such as promptWake, keep the struct's defaults.
    return CommPortConfig{.rxQueueSize = blockSize,
                          .txQueueSize = blockSize,
                          .readBlock = int(blockSize),
                          .writeTimeout = true,
                          .watchErrorPrefix = QStringLiteral("Error while creating ThreadWatchComm,"),
                          .maxWaitingBytes = kHandOverLimit,
                          .sliceMs = kHandOverSliceMs};
}

CComm_Port::CComm_Port(const CommPortConfig& config, CByteQueue* recvQueue, QObject* parent)
    : QObject(parent), m_config(config), m_recvQueue(recvQueue), m_dwRxBufSize(config.rxQueueSize),
      m_dwTxBufSize(config.txQueueSize)
{
    m_handOver.SetLimits(config.maxWaitingBytes, config.sliceMs);
    m_handOver.SetPromptWake(config.promptWake);
    connect(&m_handOver, &HandOver::Block, this, &CComm_Port::OnBlock);
    connect(&m_handOver, &HandOver::Event, this, &CComm_Port::OnEvent);
}

CComm_Port::~CComm_Port()
{
    ClosePort();
}

QString CComm_Port::DevicePath(const QString& portName)
{
    if (portName.contains(QLatin1Char('/')))
        return portName;
    return QStringLiteral("/dev/") + portName;
}

std::uint32_t CComm_Port::WriteTimeoutMultiplier(std::uint32_t baud)
{
    // Integer division: 9600 baud gives 24 ms per byte, 115200 gives 2, 230400 gives 1, and any
    // faster baud gives 0, which WriteComm takes as no deadline.
    return baud == 0 ? 0 : 230400 / baud;
}

bool CComm_Port::OpenPort(const QString& portName, const LineSettings& line)
{
    ClosePort();
    m_bLost = false;
    m_strDevice = DevicePath(portName);

    // Every failure path goes through Release, so a half-opened descriptor or eventfd is never
    // left behind.
    auto fail = [this](const char* what) {
        qCDebug(platform::Log).noquote() << "OpenPort" << m_strDevice << what << strerror(errno);
        Release();
        return false;
    };

    if (line.baud == 0) {
        errno = EINVAL;
        return fail("line settings");
    }
    if (const char* what = OpenExclusive())
        return fail(what);
    if (const char* what = SetLine(line))
        return fail(what);
    m_writeMultiplier = m_config.writeTimeout ? WriteTimeoutMultiplier(line.baud) : 0;

    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        platform::ShowMessage(m_config.watchErrorPrefix + m_strDevice);
        return fail("eventfd");
    }
    // The thread passes this generation with each post and wait, tying what it delivers to this
    // opening.
    const std::uint64_t generation = m_handOver.NewGeneration();
    // Set before the thread starts because its loop runs only while the port is open; reset when
    // the thread cannot be created.
    m_bOpen = true;
    try {
        m_hWatchThread = std::thread(&CComm_Port::ThreadWatchComm, this, generation);
    } catch (const std::system_error&) {
        m_bOpen = false;
        platform::ShowMessage(m_config.watchErrorPrefix + m_strDevice);
        return fail("thread");
    }
    return true;
}

const char* CComm_Port::OpenExclusive()
{
    // O_NONBLOCK makes read and write return EAGAIN rather than block, which the watch loop and
    // WriteComm use to decide when to poll.
    m_hPort = ::open(QFile::encodeName(m_strDevice).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_hPort < 0)
        return "open";
    // Each early return leaves m_hPort open; OpenPort's fail lambda releases it.
    if (!isatty(m_hPort))
        return "not a tty";
    // Exclusive use: flock keeps a second open out even inside this process and for root,
    // TIOCEXCL keeps other users' opens out at the driver.
    if (flock(m_hPort, LOCK_EX | LOCK_NB) != 0)
        return "in use";
    if (ioctl(m_hPort, TIOCEXCL) != 0)
        return "TIOCEXCL";
    return nullptr;
}

const char* CComm_Port::SetLine(const LineSettings& line)
{
    termios tio{};
    if (tcgetattr(m_hPort, &tio) != 0)
        return "tcgetattr";
    bool customSpeed = false;
    if (!MakeLineSettings(&tio, line, &customSpeed))
        return "line settings";
    if (tcsetattr(m_hPort, TCSANOW, &tio) != 0)
        return "tcsetattr";
    if (customSpeed && !SetCustomSpeed(m_hPort, line.baud))
        return "speed";
    tcflush(m_hPort, TCIOFLUSH);
    return nullptr;
}

void CComm_Port::ClosePort()
{
    m_bOpen = false;
    if (m_hWatchThread.joinable()) {
        // A thread waiting for the receiver to catch up stops waiting.
        m_handOver.Invalidate();
        const std::uint64_t one = 1;
        if (m_wakeFd >= 0)
            (void)!::write(m_wakeFd, &one, sizeof one);
        // std::thread::join throws when called from the thread itself, so a close on the watch
        // thread detaches it instead.
        if (m_hWatchThread.get_id() != std::this_thread::get_id())
            m_hWatchThread.join();
        else
            m_hWatchThread.detach();
    }
    // Whatever the thread posted but the GUI thread has not handled yet is dropped.
    m_handOver.Invalidate();
    if (m_hPort >= 0)
        tcflush(m_hPort, TCIOFLUSH);
    Release();
}

void CComm_Port::Release()
{
    if (m_hPort >= 0) {
        // A pseudo-terminal keeps the exclusive flag after its last close; clear it.
        ioctl(m_hPort, TIOCNXCL);
        flock(m_hPort, LOCK_UN);
        ::close(m_hPort);
        m_hPort = -1;
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
    // Cleared so IsLost reads false once the owner has closed the port.
    m_bLost = false;
}

std::uint32_t CComm_Port::WriteComm(const void* buffer, std::uint32_t count)
{
    if (!m_bOpen || m_bLost || m_hPort < 0 || count == 0)
        return 0;
    using Clock = std::chrono::steady_clock;
    const bool limited = m_writeMultiplier != 0;
    // Example: at 9600 baud a 100-byte block gets 24 * 100 = 2400 ms in all; without a limit the
    // deadline is computed but never read.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::uint64_t(m_writeMultiplier) * count);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(m_hPort, bytes + done, count - done);
        if (n > 0) {
            done += std::uint32_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            break; // EIO and the like: the device went away
        // -1 lets poll wait with no time-out when no deadline applies.
        int wait = -1;
        if (limited) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            wait = int(left);
        }
        pollfd p{m_hPort, POLLOUT, 0};
        const int r = ::poll(&p, 1, wait);
        // r == 0 means the deadline passed with the device still not writable; a poll failure (r <
        // 0) falls through and the write is tried again.
        if (r == 0 || (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))))
            break;
    }
    if (done < count)
        qCDebug(platform::Log).noquote() << "WriteComm" << m_strDevice << "wrote" << done << "of" << count;
    return done;
}

std::uint32_t CComm_Port::ReadComm(void* buffer, std::uint32_t maximum)
{
    if (!m_bOpen || m_hPort < 0 || maximum == 0)
        return 0;
    int waiting = 0;
    // Returns 0 at once when the driver holds nothing, and caps the read at both `maximum` and the
    // count waiting.
    if (ioctl(m_hPort, FIONREAD, &waiting) != 0 || waiting <= 0)
        return 0;
    const ssize_t n = ::read(m_hPort, buffer, std::min<std::uint32_t>(maximum, std::uint32_t(waiting)));
    return n > 0 ? std::uint32_t(n) : 0;
}

void CComm_Port::ThreadWatchComm(std::uint64_t generation)
{
    std::vector<std::uint8_t> block(size_t(std::max(1, m_config.readBlock)));
    // ClosePort writes to the eventfd, which makes fds[1] readable and ends the infinite poll.
    pollfd fds[2] = {{m_hPort, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    bool lost = false;
    while (m_bOpen && !lost) {
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            lost = true;
            break;
        }
        // Checked before the device's events, so a close wins over data still pending.
        if (fds[1].revents != 0)
            break; // ClosePort woke us
        const short events = fds[0].revents;
        if (events & POLLNVAL) {
            lost = true;
            break;
        }
        // Read what the driver holds, block by block, until it is empty.
        for (;;) {
            // A lagging receiver: stop reading, the kernel holds the rest.
            if (!m_handOver.WaitForRoom(generation))
                return;
            const ssize_t n = ::read(m_hPort, block.data(), block.size());
            if (n > 0) {
                DeliverComm(generation, block.data(), int(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                // Nothing left; a hang-up with an empty queue is still a hang-up.
                if (events & (POLLHUP | POLLERR))
                    lost = true;
                break;
            }
            lost = true; // 0 (hang-up) or EIO (unplugged)
            break;
        }
    }
    // A hang-up noticed after ClosePort has cleared m_bOpen posts no event.
    if (lost && m_bOpen) {
        m_bLost = true;
        qCInfo(platform::Log).noquote() << "serial link lost:" << m_strDevice;
        m_handOver.PostEvent(generation, EventLinkLost);
    }
}

void CComm_Port::DeliverComm(std::uint64_t generation, const std::uint8_t* bytes, int count)
{
    if (count <= 0)
        return;
    m_handOver.PostBlock(generation, QByteArray(reinterpret_cast<const char*>(bytes), count));
}

void CComm_Port::OnBlock(const QByteArray& block)
{
    if (m_recvQueue == nullptr) {
        emit PortData(block);
        return;
    }
    // Bytes go in one at a time until the queue refuses: a 100-byte block with room for 60 puts
    // 60, warns about 40 and emits just the first 60.
    int put = 0;
    while (put < block.size() && m_recvQueue->PutByte(std::uint8_t(block[put])))
        ++put;
    if (put < block.size())
        qCWarning(platform::Log) << "receive queue full:" << block.size() - put << "bytes refused";
    if (put > 0)
        emit PortData(put == block.size() ? block : block.left(put));
}

void CComm_Port::OnEvent(int code)
{
    // EventLinkLost is the only code defined; any other is ignored.
    if (code == EventLinkLost)
        emit PortLost();
}

} // namespace machinelink
