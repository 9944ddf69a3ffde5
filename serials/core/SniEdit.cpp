#include "serials/core/SniEdit.h"

#include "serials/core/SniFormat.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace serials {

QString UpperPerUnit(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        c = c.toUpper();
    return out;
}

bool SearchSerials(const QString& path, int version, const QString& text, std::vector<int>& hits)
{
    hits.clear();
    CSniReader reader;
    if (!reader.Open(path))
        return false;
    // Version 250, or a file that is no longer of the listed version, is not searched.
    if (reader.Version() != version || version == 250 || !reader.Layout())
        return true;
    const SniLayout& l = *reader.Layout();
    const QString wanted = UpperPerUnit(text);
    QByteArray record;
    // Only whole records present are read; a short read ends the search.
    for (qint64 i = 0; i < reader.RecordCount(); ++i) {
        if (!reader.ReadRecord(i, record))
            break;
        if (UpperPerUnit(SniText(record, l.serialOffset, l.serialSize)).contains(wanted))
            hits.push_back(int(i + 1));
    }
    return true;
}

qint64 TopForHit(qint64 record, qint64 count, int pageRows)
{
    const qint64 lastTop = std::max<qint64>(count - std::max(pageRows, 1), 0);
    return std::max<qint64>(1, std::min(record, lastTop + 1));
}

QByteArray EditedSerialField(const QString& text)
{
    const QString upper = UpperPerUnit(text).left(19);
    QByteArray field(40, '\0');
    for (int i = 0; i < upper.size(); ++i) {
        field[2 * i] = char(upper[i].unicode() & 0xFF);
        field[2 * i + 1] = char(upper[i].unicode() >> 8);
    }
    return field;
}

namespace {

bool Fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

bool WriteAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

bool RewriteRecordSerial(const QString& path, int version, int record, const QString& text, QString* error)
{
    const SniLayout* l = SniLayoutFor(version);
    if (!l || version == 250 || record < 1)
        return Fail(error, QStringLiteral("version %1, record %2 cannot be edited").arg(version).arg(record));
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return Fail(error, in.errorString());
    QByteArray bytes = in.readAll();
    in.close();
    if (bytes.isEmpty() || std::uint8_t(bytes[0]) != version)
        return Fail(error, QStringLiteral("%1 is no longer a version-%2 file").arg(path).arg(version));
    const qint64 at = qint64(l->headerSize) + qint64(record - 1) * l->recordSize + l->serialOffset;
    if (qint64(l->headerSize) + qint64(record) * l->recordSize > bytes.size())
        return Fail(error, QStringLiteral("record %1 is not in %2").arg(record).arg(path));
    const QByteArray field = EditedSerialField(text);
    std::memcpy(bytes.data() + at, field.constData(), size_t(field.size()));

    const QByteArray temp = QFile::encodeName(path + QStringLiteral("_"));
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return Fail(error, QString::fromLocal8Bit(std::strerror(errno)));
    const bool written = WriteAll(fd, bytes.constData(), bytes.size()) && ::fsync(fd) == 0;
    const int saved = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(written && closed ? errno : saved));
        ::unlink(temp.constData());
        return Fail(error, why);
    }
    return true;
}

} // namespace serials
