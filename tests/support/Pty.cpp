#include "Pty.h"

#include "platform/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the heap bytes in use (not those in its quarantine).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testsupport {
namespace {

// How many times longer than on a quiet machine a wait may take now: the runnable threads
// per core over the last minute (at least 1, at most 20). A limit only guards against a
// hang, so a machine loaded past its cores stretches it rather than failing the test.
double LoadStretch()
{
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    const double cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(load / cores, 1.0, 20.0);
}

// Looks at `done` between steps of `wait` until it holds or `limit` (stretched by the
// machine's load once it has passed) runs out; returns done().
template <typename Step>
bool WaitLoop(const std::function<bool()>& done, std::chrono::milliseconds limit, Step wait)
{
    QElapsedTimer timer;
    timer.start();
    double stretch = 1;
    while (!done()) {
        if (timer.elapsed() > limit.count() * stretch) {
            const double now = LoadStretch();
            if (now <= stretch || timer.elapsed() > limit.count() * now)
                return done();
            stretch = now;
        }
        wait();
    }
    return true;
}

} // namespace

PtyPair::PtyPair()
{
    int slave = -1;
    char name[128] = {};
    if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
        return;
    // The master side passes bytes unchanged too.
    termios tio{};
    tcgetattr(m_master, &tio);
    cfmakeraw(&tio);
    tcsetattr(m_master, TCSANOW, &tio);
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    // Without an open slave the master would see a hang-up between two opens of the
    // program's port; the test keeps one descriptor on the slave that it never reads.
    m_slaveKeep = slave;
    m_slavePath = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    CloseMaster();
    if (m_slaveKeep >= 0)
        ::close(m_slaveKeep);
}

bool PtyPair::Write(const QByteArray& data)
{
    return platform::WriteAll(m_master, data);
}

QByteArray PtyPair::Read(std::chrono::milliseconds wait, int atLeast)
{
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (out.size() < atLeast) {
        const qint64 left = wait.count() - timer.elapsed();
        if (left <= 0)
            break;
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            break;
        char buf[4096];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

void PtyPair::CloseMaster()
{
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

int PtyPair::SlaveInputPending() const
{
    int n = 0;
    if (m_slaveKeep < 0 || ::ioctl(m_slaveKeep, FIONREAD, &n) != 0)
        return -1;
    return n;
}

bool WaitUntilNoEvents(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return WaitLoop(done, limit, [] { QThread::usleep(500); });
}

int SettledThreadCount()
{
    // Stable over five looks 10 ms apart, within ten seconds.
    int last = ThreadCount(), same = 0;
    QElapsedTimer timer;
    timer.start();
    while (same < 5 && timer.elapsed() < 10000) {
        QThread::msleep(10);
        const int now = ThreadCount();
        same = now == last ? same + 1 : 0;
        last = now;
    }
    return last;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return WaitLoop(done, limit, [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    });
}

int OpenFdCount()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

long ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

long MemoryInUseKiB()
{
#if defined(__SANITIZE_ADDRESS__)
    return long(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return ResidentKiB();
#endif
}

int ThreadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::NoDotAndDotDot | QDir::Dirs).size());
}

bool PortIsFree(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

} // namespace testsupport
