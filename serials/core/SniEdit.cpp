#include "serials/core/SniEdit.h"

#include "serials/core/SniFormat.h"

#include "platform/Files.h"
#include "platform/TempFiles.h"

#include <QFile>

#include <cstring>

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

// The SNI file at `path` whole, into memory of its size. A file larger than
// kMaxSniFileInMemory is refused by its size before anything is allocated or read (one that
// grows past the limit meanwhile is read no further than one byte past it).
platform::ReadAllResult ReadWithinLimit(const QString& path, QByteArray* bytes)
{
    QFile file(path);
    if (!platform::OpenRegularFile(file, QIODevice::Unbuffered))
        return platform::ReadAllResult::Failed;
    const qint64 size = file.size();
    if (size > kMaxSniFileInMemory)
        return platform::ReadAllResult::TooLarge;
    return platform::ReadAll(file, qsizetype(kMaxSniFileInMemory), bytes, qsizetype(size));
}

} // namespace

bool RewriteRecordSerial(const QString& path, int version, int record, const QString& text, QString* error)
{
    const SniLayout* l = SniLayoutFor(version);
    if (!l || version == 250 || record < 1)
        return Fail(error, QStringLiteral("version %1, record %2 cannot be edited").arg(version).arg(record));
    QByteArray bytes;
    switch (ReadWithinLimit(path, &bytes)) {
    case platform::ReadAllResult::Whole:
        break;
    case platform::ReadAllResult::TooLarge:
        return Fail(error,
                    QStringLiteral("%1 cannot be edited: larger than %2 bytes").arg(path).arg(kMaxSniFileInMemory));
    case platform::ReadAllResult::Failed:
        return Fail(error, QStringLiteral("%1 cannot be read").arg(path));
    }
    if (bytes.isEmpty() || std::uint8_t(bytes[0]) != version)
        return Fail(error, QStringLiteral("%1 is no longer a version-%2 file").arg(path).arg(version));
    const qint64 at = qint64(l->headerSize) + qint64(record - 1) * l->recordSize + l->serialOffset;
    if (qint64(l->headerSize) + qint64(record) * l->recordSize > bytes.size())
        return Fail(error, QStringLiteral("record %1 is not in %2").arg(record).arg(path));
    const QByteArray field = EditedSerialField(text);
    std::memcpy(bytes.data() + at, field.constData(), size_t(field.size()));

    // Written beside the file under a unique temporary name and renamed over it, so a
    // reader sees the old file or the edited one, and no other file is ever touched.
    QString why;
    if (!platform::ReplaceFileAtomic(path, bytes, &why))
        return Fail(error, why);
    return true;
}

} // namespace serials
