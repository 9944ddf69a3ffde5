#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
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

bool WriteAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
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

bool ReplaceFileAtomic(const QString& path, const QByteArray& data, QString* error)
{
    const bool existed = QFileInfo::exists(path);
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // Unbuffered, so a short write (a full disk, a file size limit) is seen here: a buffered
    // write's failure at commit can go unnoticed and a cut file would replace the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The temporary file is created owner-only; a file that did not exist gets the mode a
    // plain create would give it (QSaveFile carries the mode of a file it replaces over).
    if (!existed)
        ::fchmod(file.handle(), NormalCreateMode());
    if (file.write(data) != data.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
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
