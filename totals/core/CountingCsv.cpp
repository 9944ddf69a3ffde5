#include "totals/core/CountingCsv.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cstdio>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

CsvResult FromErrno(int err)
{
    if (err == ENOENT || err == ENOTDIR)
        return CsvResult::BadPath;
    return CsvResult::Failed;
}

bool WriteAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// Appends `bytes` to the file, creating it when absent.
CsvResult AppendBytes(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return FromErrno(errno);
    const bool written = WriteAll(fd, bytes);
    const int err = errno;
    const bool closed = ::close(fd) == 0;
    if (!written)
        return FromErrno(err == ENOENT || err == ENOTDIR ? EIO : err);
    return closed ? CsvResult::Ok : CsvResult::Failed;
}

// Writes `bytes` to "<path>_" and renames it over `path`; the old file stays as it was when
// anything fails.
CsvResult ReplaceBytes(const QString& path, const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + '_';
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return FromErrno(errno);
    bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.constData(), target.constData()) == 0)
        return CsvResult::Ok;
    ::unlink(temp.constData());
    return CsvResult::Failed;
}

// Shares the texts that repeat from row to row (a day's date, the serial, the currency, the
// denominations, short counts) instead of allocating each again: a day's file of many
// results then reads in a fraction of the time and memory.
class FieldPool
{
public:
    QString Take(int column, QStringView text)
    {
        QString& last = m_last[size_t(column)];
        if (last == text)
            return last;
        if (text.size() <= 3) {
            auto it = m_short.find(text);
            if (it == m_short.end())
                it = m_short.insert(text.toString()).first;
            last = *it;
            return last;
        }
        last = text.toString();
        return last;
    }

private:
    struct Hash
    {
        using is_transparent = void;
        size_t operator()(QStringView v) const { return qHash(v); }
        size_t operator()(const QString& v) const { return qHash(QStringView(v)); }
    };
    struct Equal
    {
        using is_transparent = void;
        bool operator()(QStringView a, QStringView b) const { return a == b; }
    };
    std::array<QString, kPassedColumns> m_last;
    std::unordered_set<QString, Hash, Equal> m_short;
};

} // namespace

QString CsvFileName(const QString& folder, const QDate& day)
{
    return QStringLiteral("%1/SUMORA-CntData-%2.csv").arg(folder, day.toString(QStringLiteral("yyyyMMdd")));
}

QByteArray BuildCsvHeader(const ColumnNameTable& names, const CodePage& codePage)
{
    QString header;
    for (int i = 0; i <= 10; ++i)
        header += QStringLiteral("[%1],").arg(names[size_t(i)]);
    for (int i = 0; i < 10; ++i)
        for (int k = 11; k <= 13; ++k)
            header += QStringLiteral("[%1 %2],").arg(names[size_t(k)]).arg(i);
    header += QStringLiteral("[%1],[%2],[%3],").arg(names[14], names[15], names[16]);
    return codePage.Encode(header) + "\r\n";
}

QByteArray BuildCsvLine(const PassedRow& row, const CodePage& codePage)
{
    QString line;
    line.reserve(256);
    for (int c = 0; c < kPassedColumns; ++c) {
        line += Cell(row, c);
        line += QLatin1Char(',');
    }
    return codePage.Encode(line) + "\r\n";
}

CsvContents ParseCountingCsv(const QByteArray& bytes, const CodePage& codePage,
                             const QString& serialColumnName)
{
    CsvContents out;
    const QString text = codePage.Decode(bytes);
    const QChar* const base = text.constData();
    const qsizetype size = text.size();
    qsizetype pos = 0;
    bool header = true;
    FieldPool pool;
    while (pos < size) {
        // One line: up to LF, without one CR before it.
        qsizetype end = pos;
        while (end < size && base[end] != QLatin1Char('\n'))
            ++end;
        const qsizetype next = end < size ? end + 1 : size;
        if (end > pos && base[end - 1] == QLatin1Char('\r'))
            --end;
        const QStringView line(base + pos, end - pos);
        pos = next;
        if (header) {
            header = false;
            const qsizetype commas = line.count(QLatin1Char(','));
            if (commas == kPassedColumns)
                out.newLayout = true;
            else if (commas == kPassedColumns - 1)
                out.newLayout = false;
            else
                out.newLayout = !serialColumnName.isEmpty() && line.contains(serialColumnName);
            continue;
        }
        // Fields are the texts between commas; the last one is whatever follows the last
        // comma, and missing ones are empty.
        PassedRow row(kPassedColumns);
        qsizetype from = 0;
        bool more = true;
        for (int c = 0; c < kPassedColumns && more; ++c) {
            if (c == PassedCol::MachineSn && !out.newLayout) {
                row[size_t(c)] = QStringLiteral(" ");
                continue;
            }
            qsizetype comma = from;
            while (comma < line.size() && line[comma] != QLatin1Char(','))
                ++comma;
            if (comma > from)
                row[size_t(c)] = pool.Take(c, line.mid(from, comma - from));
            more = comma < line.size();
            from = comma + 1;
        }
        if (!out.newLayout && row[PassedCol::MachineSn].isEmpty())
            row[PassedCol::MachineSn] = QStringLiteral(" ");
        out.rows.push_back(std::move(row));
    }
    return out;
}

CsvResult LoadCountingCsv(const QString& path, const CodePage& codePage, const QString& serialColumnName,
                          CsvContents* contents)
{
    *contents = CsvContents();
    QFile file(path);
    if (!file.exists())
        return CsvResult::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return CsvResult::OpenFailed;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return CsvResult::OpenFailed;
    *contents = ParseCountingCsv(bytes, codePage, serialColumnName);
    return CsvResult::Ok;
}

CsvResult SaveCountingCsv(const QString& path, const std::vector<PassedRow>& rows, const QByteArray& header,
                          const CodePage& codePage, bool* newLayout)
{
    if (rows.empty())
        return CsvResult::Ok;
    const QFileInfo info(path);
    if (!info.exists()) {
        // A new file gets its header (the folder must exist; it is not made here).
        const CsvResult r = AppendBytes(path, header);
        if (r != CsvResult::Ok)
            return r;
        *newLayout = true;
    }
    if (!*newLayout) {
        QByteArray all = header;
        for (size_t i = 0; i + 1 < rows.size(); ++i)
            all += BuildCsvLine(rows[i], codePage);
        const CsvResult r = ReplaceBytes(path, all);
        if (r != CsvResult::Ok)
            return r;
        *newLayout = true;
    }
    return AppendBytes(path, BuildCsvLine(rows.back(), codePage));
}
