#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QString SafeFileName(const QString& name)
{
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString last = name.mid(cut + 1);

    QString clean;
    clean.reserve(last.size());
    for (QChar c : last) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            continue;
        clean.append(c);
    }
    clean = clean.trimmed();
    // A leading dot would hide the file or make "." and ".."; a trailing dot or blank is
    // stripped as Windows does, so the same name means the same file on both systems.
    while (clean.startsWith(QLatin1Char('.')))
        clean.remove(0, 1);
    while (clean.endsWith(QLatin1Char('.')) || clean.endsWith(QLatin1Char(' ')))
        clean.chop(1);
    return clean.trimmed();
}

namespace {

// Waits until `fd` takes more; false (errno EIO) when it hangs up or fails instead.
bool WaitWritable(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, -1);
    if (r < 0)
        return errno == EINTR;
    if (p.revents & POLLOUT)
        return true;
    errno = EIO;
    return false;
}

} // namespace

bool WriteAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitWritable(fd))
                return false;
            continue;
        }
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

namespace {

// Calls `step(at, count, done)` until `size` bytes are in or it reports the end (0).
template <typename Step>
qsizetype Fill(char* data, qsizetype size, Step step)
{
    qsizetype got = 0;
    while (got < size) {
        const ssize_t n = step(data + got, std::size_t(size - got), got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

} // namespace

qsizetype ReadFull(int fd, char* data, qsizetype size)
{
    return Fill(data, size, [fd](char* at, std::size_t count, qsizetype) { return ::read(fd, at, count); });
}

qsizetype ReadFullAt(int fd, char* data, qsizetype size, qint64 offset)
{
    return Fill(data, size, [fd, offset](char* at, std::size_t count, qsizetype done) {
        return ::pread(fd, at, count, off_t(offset + done));
    });
}

ReadAllResult ReadAll(int fd, qsizetype limit, QByteArray* out)
{
    return ReadAll([fd](char* data, qint64 size) { return qint64(ReadFull(fd, data, qsizetype(size))); }, limit,
                   out);
}

ReadAllResult ReadAll(QIODevice& device, qsizetype limit, QByteArray* out)
{
    return ReadAll([&device](char* data, qint64 size) { return device.read(data, size); }, limit, out);
}

unsigned NormalCreateMode()
{
    // The umask can only be read by setting it; /proc tells it without that race, so the
    // set-and-restore is only the fallback of systems without the field.
    static const unsigned mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            while (!status.atEnd()) {
                const QByteArray line = status.readLine();
                if (line.startsWith("Umask:")) {
                    bool ok = false;
                    const unsigned value = line.mid(6).trimmed().toUInt(&ok, 8);
                    if (ok)
                        return value;
                }
            }
        }
        const mode_t old = ::umask(022);
        ::umask(old);
        return unsigned(old);
    }();
    return 0666u & ~mask;
}

QString NumberedFileName(const QString& path, int n)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const bool hasExt = dot > slash + 1;
    const QString base = hasExt ? path.left(dot) : path;
    const QString ext = hasExt ? path.mid(dot) : QString();
    return base + QStringLiteral("_%1").arg(n) + ext;
}

int CreateNewFile(const QString& path, QString* createdPath, int* error, int* nextHint)
{
    int hint = nextHint ? std::max(*nextHint, 0) : 0;
    QString candidate = path;
    int fd = -1;
    int err = 0;
    for (int attempt = 0; attempt < 1000000; ++attempt) {
        fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        err = errno;
        if (fd >= 0 || err != EEXIST)
            break;
        ++hint;
        candidate = NumberedFileName(path, hint);
    }
    if (nextHint)
        *nextHint = hint;
    if (createdPath)
        *createdPath = candidate;
    if (error)
        *error = fd >= 0 ? 0 : err;
    return fd;
}

} // namespace platform
