// The rows of a TextRowsSheet wait in their spool file as plain records: per row its number and
// the count of its non-empty texts, then each text's column, its length in bytes and its UTF-8
// bytes (numbers as 32-bit little-endian). A workbook is made by replaying them into the
// workbook writer between the rows before and after.
#include "platform/TextRowsSheet.h"

#include "platform/Workbook.h"
#include "platform/WorkbookWriter.h"

#include <QDir>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

namespace platform {

namespace {

// The longest text a cell holds, in bytes of UTF-8.
constexpr qsizetype kMaxTextBytes = 32767;

void Put32(std::string* out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        *out += char((v >> (8 * i)) & 0xFF);
}

// Reads the spool file from its start through a buffer.
class SpoolReader
{
public:
    SpoolReader(int fd, qint64 size) : m_fd(fd), m_size(size) {}

    bool atEnd() const { return m_at >= m_size && m_pos >= m_buffer.size(); }

    bool take(char* out, std::size_t n)
    {
        while (n > 0) {
            if (m_pos == m_buffer.size() && !fill())
                return false;
            const std::size_t k = std::min(n, m_buffer.size() - m_pos);
            std::memcpy(out, m_buffer.data() + m_pos, k);
            m_pos += k;
            out += k;
            n -= k;
        }
        return true;
    }

    bool take32(quint32* v)
    {
        unsigned char b[4];
        if (!take(reinterpret_cast<char*>(b), 4))
            return false;
        *v = quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
        return true;
    }

private:
    bool fill()
    {
        if (m_at >= m_size)
            return false;
        m_buffer.resize(std::size_t(std::min<qint64>(1 << 20, m_size - m_at)));
        std::size_t done = 0;
        while (done < m_buffer.size()) {
            const ssize_t r = ::pread(m_fd, m_buffer.data() + done, m_buffer.size() - done, off_t(m_at + qint64(done)));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            done += std::size_t(r);
        }
        m_at += qint64(done);
        m_pos = 0;
        return true;
    }

    int m_fd;
    qint64 m_size;
    qint64 m_at = 0;
    std::string m_buffer;
    std::size_t m_pos = 0;
};

} // namespace

struct TextRowsSheet::Data
{
    QTemporaryFile spool{QDir(QDir::tempPath()).filePath(QStringLiteral("rows-XXXXXX.bin"))};
    std::string buffer; // rows not yet in the spool
    qint64 spooled = 0;
    int firstRow = 0;
    int lastRow = 0;
    QString error;

    bool flush()
    {
        if (buffer.empty())
            return error.isEmpty();
        if (spool.write(buffer.data(), qint64(buffer.size())) != qint64(buffer.size()) || !spool.flush()) {
            error = spool.errorString();
            return false;
        }
        spooled += qint64(buffer.size());
        buffer.clear();
        return true;
    }

    // False when a text is longer than a cell holds.
    bool checkTexts(int row, const QString* texts, int count)
    {
        for (int c = 0; c < count; ++c) {
            if (texts[c].size() * 3 > kMaxTextBytes && texts[c].toUtf8().size() > kMaxTextBytes) {
                error = QStringLiteral("the text of cell (%1, %2) is longer than %3 bytes")
                            .arg(row)
                            .arg(c + 1)
                            .arg(kMaxTextBytes);
                return false;
            }
        }
        return true;
    }

    // Replays the spooled rows into the writer.
    bool replay(WorkbookWriter& writer)
    {
        SpoolReader reader(int(spool.handle()), spooled);
        QByteArray text;
        while (!reader.atEnd()) {
            quint32 row = 0, cells = 0;
            if (!reader.take32(&row) || !reader.take32(&cells))
                return false;
            for (quint32 i = 0; i < cells; ++i) {
                quint32 column = 0, size = 0;
                if (!reader.take32(&column) || !reader.take32(&size))
                    return false;
                text.resize(qsizetype(size));
                if (!reader.take(text.data(), size))
                    return false;
                writer.SetCell(int(row), int(column), QString::fromUtf8(text));
            }
        }
        return true;
    }
};

TextRowsSheet::TextRowsSheet() : d(std::make_unique<Data>())
{
    if (!d->spool.open())
        d->error = d->spool.errorString();
}

TextRowsSheet::~TextRowsSheet() = default;

bool TextRowsSheet::AddRow(int row, const QString* texts, int count)
{
    if (!d->error.isEmpty())
        return false;
    if (row <= d->lastRow || row > Workbook::MaxRows || count > Workbook::MaxColumns) {
        d->error = QStringLiteral("row %1 of %2 texts is out of order or outside the sheet").arg(row).arg(count);
        return false;
    }
    if (!d->checkTexts(row, texts, count))
        return false;
    quint32 cells = 0;
    for (int c = 0; c < count; ++c)
        cells += texts[c].isEmpty() ? 0 : 1;
    if (cells == 0)
        return true; // a row of empty texts is left out
    Put32(&d->buffer, quint32(row));
    Put32(&d->buffer, cells);
    for (int c = 0; c < count; ++c) {
        if (texts[c].isEmpty())
            continue;
        const QByteArray utf8 = texts[c].toUtf8();
        Put32(&d->buffer, quint32(c + 1));
        Put32(&d->buffer, quint32(utf8.size()));
        d->buffer.append(utf8.constData(), std::size_t(utf8.size()));
    }
    if (d->firstRow == 0)
        d->firstRow = row;
    d->lastRow = row;
    // The rows go to the file in pieces of about a megabyte.
    return d->buffer.size() < (1u << 20) || d->flush();
}

int TextRowsSheet::LastRow() const
{
    return d->lastRow;
}

QString TextRowsSheet::ErrorString() const
{
    return d->error;
}

bool TextRowsSheet::WriteWorkbook(const QString& path, const Rows& before, const Rows& after, QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    };
    if (!d->flush())
        return fail(d->error);
    // The rows of a list in their place: those before above the first added row, those after
    // below the last.
    const auto rowsInPlace = [&](const Rows& list, bool above, QString* why) {
        for (const auto& [row, texts] : list) {
            if (row < 1 || row > Workbook::MaxRows ||
                (above ? (d->firstRow > 0 && row >= d->firstRow) : row <= d->lastRow)) {
                *why = QStringLiteral("row %1 is out of order").arg(row);
                return false;
            }
        }
        return true;
    };
    QString why;
    if (!rowsInPlace(before, true, &why) || !rowsInPlace(after, false, &why))
        return fail(why);
    WorkbookWriter writer(path);
    const auto write = [&](const Rows& list) {
        for (const auto& [row, texts] : list) {
            for (int c = 0; c < int(texts.size()); ++c) {
                if (!texts[c].isEmpty())
                    writer.SetCell(row, c + 1, texts[c]);
            }
        }
    };
    write(before);
    if (!d->replay(writer))
        return fail(QStringLiteral("the rows cannot be read back from %1").arg(d->spool.fileName()));
    write(after);
    if (!writer.Finish())
        return fail(writer.ErrorString());
    return true;
}

} // namespace platform
