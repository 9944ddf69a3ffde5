#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <csignal>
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

ReadAllResult ReadAll(int fd, qsizetype limit, QByteArray* out, qsizetype sizeHint)
{
    return ReadAll([fd](char* data, qint64 size) { return qint64(ReadFull(fd, data, qsizetype(size))); }, limit,
                   out, sizeHint);
}

ReadAllResult ReadAll(QIODevice& device, qsizetype limit, QByteArray* out, qsizetype sizeHint)
{
    return ReadAll([&device](char* data, qint64 size) { return device.read(data, size); }, limit, out, sizeHint);
}

namespace {

// Why stat() found no file at `path` (errno set by it): Missing when no entry has the name,
// NotRegular for a link that leads nowhere, Failed otherwise (errno kept).
OpenResult JudgeStatFailure(const QByteArray& path)
{
    const int why = errno;
    struct stat link = {};
    OpenResult result = OpenResult::Failed;
    if (why == ENOENT)
        result = ::lstat(path.constData(), &link) == 0 ? OpenResult::NotRegular : OpenResult::Missing;
    else if (why == ELOOP)
        result = OpenResult::NotRegular;
    errno = why;
    return result;
}

} // namespace

int OpenRegularFile(const QString& path, OpenResult* result)
{
    const QByteArray name = QFile::encodeName(path);
    OpenResult why = OpenResult::Opened;
    int fd = -1;
    struct stat st = {};
    // Judged by its name first, so that a device is never opened at all; the open itself
    // never waits, and the descriptor is judged again in case the name changed meanwhile.
    if (::stat(name.constData(), &st) != 0) {
        why = JudgeStatFailure(name);
    } else if (!S_ISREG(st.st_mode)) {
        why = OpenResult::NotRegular;
    } else if ((fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0) {
        why = errno == ENOENT ? OpenResult::Missing : OpenResult::Failed;
    } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = -1;
        why = OpenResult::NotRegular;
    } else {
        // A regular file's reads block as they always do.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (result)
        *result = why;
    return fd;
}

bool OpenRegularFile(QFile& file, QIODevice::OpenMode flags, OpenResult* result)
{
    const int fd = OpenRegularFile(file.fileName(), result);
    if (fd < 0)
        return false;
    if (file.open(fd, QIODevice::ReadOnly | flags, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    if (result)
        *result = OpenResult::Failed;
    return false;
}

namespace {

// ReadRegularFile with its limit, or (when `limit` < 0) the file's size as its limit.
FileRead ReadWithin(const QString& path, qsizetype limit, QByteArray* out)
{
    FileRead read;
    out->clear();
    const int fd = OpenRegularFile(path, &read.open);
    if (fd < 0)
        return read;
    struct stat st = {};
    if (::fstat(fd, &st) == 0) {
        const qsizetype size = qsizetype(limit < 0 ? st.st_size : std::min<qint64>(st.st_size, limit));
        read.read = ReadAll(fd, limit < 0 ? size : limit, out, size);
    }
    const int why = errno;
    ::close(fd);
    errno = why;
    return read;
}

} // namespace

FileRead ReadRegularFile(const QString& path, qsizetype limit, QByteArray* out)
{
    return ReadWithin(path, std::max<qsizetype>(limit, 0), out);
}

FileRead ReadRegularFile(const QString& path, QByteArray* out)
{
    return ReadWithin(path, -1, out);
}

void IgnoreFileSizeSignal()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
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
