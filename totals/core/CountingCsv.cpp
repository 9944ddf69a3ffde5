#include "totals/core/CountingCsv.h"

#include "platform/Files.h"
#include "platform/TempFiles.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace totals {

namespace {

// The longest first line that is judged as a header; a longer one is not a header.
constexpr qsizetype kMaxHeaderLine = 1 << 20;

CsvResult FromErrno(int err)
{
    if (err == ENOENT || err == ENOTDIR)
        return CsvResult::BadPath;
    return CsvResult::Failed;
}

// Appends `bytes` to the existing file. Only a regular file is written: the open never waits
// on a FIFO, and what is not a file is a failure, never a place where rows vanish.
CsvResult AppendBytes(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return FromErrno(errno);
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return CsvResult::Failed;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const bool written = platform::WriteAll(fd, bytes);
    const int err = errno;
    const bool closed = ::close(fd) == 0;
    if (!written)
        return FromErrno(err == ENOENT || err == ENOTDIR ? EIO : err);
    return closed ? CsvResult::Ok : CsvResult::Failed;
}

// Replaces the file with `bytes` in one step (a temporary file beside it, renamed over it);
// the old file stays as it was when anything fails, and the new one keeps its mode.
CsvResult ReplaceBytes(const QString& path, const QByteArray& bytes)
{
    return platform::ReplaceFileAtomic(path, bytes) ? CsvResult::Ok : CsvResult::Failed;
}

// Creates the day's file with `bytes`: written whole under a temporary name and linked in
// under the day's name, so the name never stands for a file without its first lines and a
// file of that name is never replaced. Returns false in `created` when the file appeared
// meanwhile (it is then appended to like any existing day).
CsvResult CreateDayFile(const QString& path, const QByteArray& bytes, bool* created)
{
    *created = platform::WriteNewFile(path, bytes, platform::NewName::Exact);
    if (*created || errno == EEXIST)
        return CsvResult::Ok;
    return FromErrno(errno);
}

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

quint64 PassedTable::NextId()
{
    static std::atomic<quint64> next{1};
    return next++;
}

CsvLayout JudgeCsvHeader(const QByteArray& firstLine)
{
    // Bracketed names, each followed by a comma: "[a],[b],...,[z],".
    if (firstLine.size() < 3 || !firstLine.startsWith('[') || !firstLine.endsWith("],"))
        return CsvLayout::Unknown;
    const qsizetype names = firstLine.count("],[") + 1;
    if (names == kPassedColumns)
        return CsvLayout::Current;
    if (names == kPassedColumns - 1)
        return CsvLayout::Older;
    return CsvLayout::Unknown;
}

namespace {

// The end of the line that starts at `from` (the position of its LF, or the end).
qsizetype LineEnd(const QByteArray& bytes, qsizetype from)
{
    const void* lf = std::memchr(bytes.constData() + from, '\n', size_t(bytes.size() - from));
    return lf ? static_cast<const char*>(lf) - bytes.constData() : bytes.size();
}

// The line's text without its CR LF or LF.
qsizetype TextEnd(const QByteArray& bytes, qsizetype from, qsizetype lineEnd)
{
    return lineEnd > from && bytes[lineEnd - 1] == '\r' ? lineEnd - 1 : lineEnd;
}

QString DecodeField(const CodePage& codes, const char* data, qsizetype size)
{
    if (size <= 0)
        return QString();
    if (codes.IsUtf8())
        return QString::fromUtf8(data, size);
    return codes.Decode(QByteArray(data, size));
}

// ColumnInteger over the bytes of a field (digits, signs and blanks are ASCII in every code
// page the files are written in).
std::int64_t FieldInteger(const char* p, qsizetype n)
{
    qsizetype i = 0;
    const auto skipSpaces = [&] {
        while (i < n && p[i] == ' ')
            ++i;
    };
    skipSpaces();
    while (i < n &&
           (p[i] == '\t' || p[i] == '\n' || p[i] == '\r' || p[i] == '\v' || p[i] == '\f' || p[i] == ' '))
        ++i;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) {
        negative = p[i] == '-';
        ++i;
    }
    std::uint64_t value = 0;
    for (;; ++i) {
        skipSpaces();
        if (i >= n || p[i] < '0' || p[i] > '9')
            break;
        value = value * 10 + std::uint64_t(p[i] - '0');
    }
    return std::int64_t(negative ? std::uint64_t(0) - value : value);
}

} // namespace

PassedTable::PassedTable(QByteArray bytes, const CodePage& codePage)
    : m_bytes(std::move(bytes)), m_codePage(codePage)
{
    if (m_bytes.isEmpty()) {
        m_layout = CsvLayout::Empty;
        return;
    }
    const qsizetype headerEnd = LineEnd(m_bytes, 0);
    m_layout = JudgeCsvHeader(m_bytes.left(TextEnd(m_bytes, 0, headerEnd)));
    if (m_layout == CsvLayout::Unknown)
        return;
    IndexRows(std::min(headerEnd + 1, m_bytes.size()));
    if (m_layout == CsvLayout::Older)
        m_olderRows = m_lines.size();
}

void PassedTable::IndexRows(qsizetype from)
{
    // A day of short rows: about one row per 150 bytes.
    m_lines.reserve(m_lines.size() + size_t((m_bytes.size() - from) / 150 + 1));
    while (from < m_bytes.size()) {
        const qsizetype end = LineEnd(m_bytes, from);
        // Blank lines hold no result.
        if (TextEnd(m_bytes, from, end) > from)
            m_lines.push_back(from);
        from = end + 1;
    }
}

int PassedTable::Fields(size_t row, FieldView* out, int max) const
{
    if (row >= m_lines.size() || max <= 0)
        return 0;
    qsizetype from = 0;
    const QByteArray& bytes = LineBuffer(row, &from);
    const qsizetype end = TextEnd(bytes, from, LineEnd(bytes, from));
    const char* p = bytes.constData() + from;
    const char* const stop = bytes.constData() + end;
    int n = 0;
    for (;;) {
        const void* comma = std::memchr(p, ',', size_t(stop - p));
        const char* fieldEnd = comma ? static_cast<const char*>(comma) : stop;
        out[n++] = {p, fieldEnd - p};
        if (!comma || n == max)
            break;
        p = fieldEnd + 1;
    }
    return n;
}

int PassedTable::FieldOf(size_t row, int column) const
{
    if (row < m_olderRows && column >= PassedCol::MachineSn)
        return column == PassedCol::MachineSn ? -1 : column - 1;
    return column;
}

QString PassedTable::Cell(size_t row, int column) const
{
    if (row >= m_lines.size() || column < 0 || column >= kPassedColumns)
        return QString();
    const int field = FieldOf(row, column);
    if (field < 0)
        return QStringLiteral(" ");
    FieldView f[kPassedColumns];
    const int n = Fields(row, f, field + 1);
    return field < n ? DecodeField(m_codePage, f[field].data, f[field].size) : QString();
}

PassedRow PassedTable::Row(size_t row) const
{
    PassedRow out(kPassedColumns);
    if (row >= m_lines.size())
        return out;
    FieldView f[kPassedColumns];
    const int n = Fields(row, f, kPassedColumns);
    for (int c = 0; c < kPassedColumns; ++c) {
        const int field = FieldOf(row, c);
        if (field < 0)
            out[size_t(c)] = QStringLiteral(" ");
        else if (field < n)
            out[size_t(c)] = DecodeField(m_codePage, f[field].data, f[field].size);
    }
    return out;
}

const QByteArray& PassedTable::LineBuffer(size_t row, qsizetype* from) const
{
    const qint64 start = m_lines[row];
    if (start < m_bytes.size()) {
        *from = qsizetype(start);
        return m_bytes;
    }
    *from = qsizetype(start - m_bytes.size());
    return m_added;
}

void PassedTable::Append(const PassedRow& row)
{
    const QByteArray& last = m_added.isEmpty() ? m_bytes : m_added;
    if (!last.isEmpty() && !last.endsWith('\n'))
        m_added += "\r\n";
    m_lines.push_back(ByteSize());
    m_added += BuildCsvLine(row, m_codePage);
}

QByteArray PassedTable::Line(size_t row) const
{
    qsizetype from = 0;
    const QByteArray& bytes = LineBuffer(row, &from);
    return bytes.mid(from, TextEnd(bytes, from, LineEnd(bytes, from)) - from);
}

namespace {

bool NonAscii(const PassedTable::FieldView& f)
{
    for (qsizetype i = 0; i < f.size; ++i)
        if (std::uint8_t(f.data[i]) >= 0x80)
            return true;
    return false;
}

} // namespace

namespace {

// Adds rows [from, size) of one currency to `total` (the sums per denomination; the two
// totals are left to the caller). `matched` tells whether any row matched so far.
// Sums of numbers read from a file wrap round 64 bits instead of overflowing.
std::int64_t WrapAdd(std::int64_t a, std::int64_t b)
{
    return std::int64_t(std::uint64_t(a) + std::uint64_t(b));
}

void AddGrandTotalRows(const PassedTable& rows, const QString& currency, size_t from, GrandTotal& total,
                       bool& matched)
{
    const QByteArray code = rows.Codes().Encode(currency);
    PassedTable::FieldView denom[10] = {};
    bool matchedHere = false;
    PassedTable::FieldView f[kPassedColumns];
    const auto field = [&](size_t r, int n, int column) -> PassedTable::FieldView {
        const int i = rows.FieldOf(r, column);
        if (i < 0)
            return {" ", 1};
        return i < n ? f[i] : PassedTable::FieldView{nullptr, 0};
    };
    for (size_t r = from; r < rows.size(); ++r) {
        const int n = rows.Fields(r, f, kPassedColumns);
        const PassedTable::FieldView cur = field(r, n, PassedCol::Currency);
        const bool same = cur.size == code.size() &&
                          (cur.size == 0 || std::memcmp(cur.data, code.constData(), size_t(cur.size)) == 0);
        // Bytes that are not plain ASCII are compared as the text the list shows (two
        // different undecodable bytes show as the same replacement character).
        if (!same && (!NonAscii(cur) || DecodeField(rows.Codes(), cur.data, cur.size) != currency))
            continue;
        matchedHere = true;
        for (int i = 0; i < 10; ++i) {
            denom[i] = field(r, n, PassedCol::FirstDenom + 3 * i);
            const PassedTable::FieldView count = field(r, n, PassedCol::FirstDenom + 3 * i + 1);
            const PassedTable::FieldView value = field(r, n, PassedCol::FirstDenom + 3 * i + 2);
            total.count[i] = WrapAdd(total.count[i], FieldInteger(count.data, count.size));
            total.value[i] = WrapAdd(total.value[i], FieldInteger(value.data, value.size));
        }
    }
    if (matchedHere)
        for (int i = 0; i < 10; ++i)
            total.denom[i] = DecodeField(rows.Codes(), denom[i].data, denom[i].size);
    matched = matched || matchedHere;
}

void SumTotals(GrandTotal& total)
{
    total.totalCount = 0;
    total.totalValue = 0;
    for (int i = 0; i < 10; ++i) {
        total.totalCount = WrapAdd(total.totalCount, total.count[i]);
        total.totalValue = WrapAdd(total.totalValue, total.value[i]);
    }
}

} // namespace

GrandTotal ComputeGrandTotal(const PassedTable& rows, const QString& currency)
{
    GrandTotal total;
    bool matched = false;
    AddGrandTotalRows(rows, currency, 0, total, matched);
    SumTotals(total);
    return total;
}

GrandTotal GrandTotalCache::Compute(const PassedTable& rows, const QString& currency)
{
    if (rows.Id() != m_table || rows.size() < m_rows || currency != m_currency) {
        m_table = rows.Id();
        m_rows = 0;
        m_currency = currency;
        m_sums = GrandTotal();
        m_matched = false;
    }
    AddGrandTotalRows(rows, currency, m_rows, m_sums, m_matched);
    m_rows = rows.size();
    SumTotals(m_sums);
    return m_sums;
}

QByteArray ConvertOlderCsv(const QByteArray& bytes, const QByteArray& header)
{
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 64 + header.size());
    out += header;
    qsizetype from = LineEnd(bytes, 0);
    if (from >= bytes.size())
        return out;
    ++from;
    while (from < bytes.size()) {
        const qsizetype end = LineEnd(bytes, from);
        const qsizetype textEnd = TextEnd(bytes, from, end);
        const qsizetype next = std::min(end + 1, bytes.size());
        if (textEnd == from) {
            out.append(bytes.constData() + from, next - from);
            from = next;
            continue;
        }
        // After the eighth comma (the end of the teller name) comes the serial field " ".
        qsizetype pos = from;
        int commas = 0;
        while (commas < PassedCol::MachineSn) {
            const void* comma = std::memchr(bytes.constData() + pos, ',', size_t(textEnd - pos));
            if (!comma)
                break;
            pos = static_cast<const char*>(comma) - bytes.constData() + 1;
            ++commas;
        }
        if (commas < PassedCol::MachineSn) {
            out.append(bytes.constData() + from, textEnd - from);
            out.append(QByteArray(PassedCol::MachineSn - commas, ','));
            out.append(" ,");
            out.append(bytes.constData() + textEnd, next - textEnd);
        } else {
            out.append(bytes.constData() + from, pos - from);
            out.append(" ,");
            out.append(bytes.constData() + pos, next - pos);
        }
        from = next;
    }
    return out;
}

CsvContents ParseCountingCsv(const QByteArray& bytes, const CodePage& codePage)
{
    CsvContents out;
    const PassedTable table(bytes, codePage);
    out.layout = table.Layout();
    out.newLayout = table.Layout() == CsvLayout::Current || table.Layout() == CsvLayout::Empty;
    out.rows.reserve(table.size());
    for (size_t r = 0; r < table.size(); ++r)
        out.rows.push_back(table.Row(r));
    return out;
}

FileStamp StampOf(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

namespace {

// Asks for the new memory of a large buffer in huge pages: its first touches are what reading
// a day file into it costs most (several times the copy itself on a virtual machine), and a
// huge page takes one fault where small pages take 512. Only whole huge pages inside the
// buffer are advised; elsewhere the advice is ignored, and it changes nothing but speed.
void AdviseHugePages(char* data, qsizetype size)
{
    constexpr std::uintptr_t kHuge = 2u << 20;
    const auto from = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(data) + std::uintptr_t(size)) & ~(kHuge - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// One day file read into one buffer of its size: the rows are kept in it as read. The header
// is judged from the first line before the buffer is made and the rest is read, so a file of
// another kind (however big) costs one small read. The descriptor closes with the reader.
class DayFileReader
{
public:
    ~DayFileReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Opens a regular file: Ok, Missing or OpenFailed.
    CsvResult Open(const QString& path)
    {
        platform::OpenResult opened = platform::OpenResult::Failed;
        m_fd = platform::OpenRegularFile(path, &opened);
        if (m_fd < 0)
            return opened == platform::OpenResult::Missing ? CsvResult::Missing : CsvResult::OpenFailed;
        if (::fstat(m_fd, &m_st) != 0)
            return CsvResult::OpenFailed;
        return CsvResult::Ok;
    }

    FileStamp Stamp() const
    {
        return {qint64(m_st.st_size), qint64(m_st.st_mtim.tv_sec) * 1000000000 + m_st.st_mtim.tv_nsec};
    }

    // Reads growing chunks until the first line ends, the file ends or the header cap is
    // reached. Returns the first line (without its line end) in `head`, or false when the
    // file could not be read.
    bool ReadHead(QByteArray* head, bool* headEnded)
    {
        const qsizetype size = qsizetype(m_st.st_size);
        qsizetype lineEnd = -1;
        bool ended = false;
        for (qsizetype chunk = 4096; lineEnd < 0 && m_got < size && m_got < kMaxHeaderLine; chunk *= 4) {
            const qsizetype from = m_got;
            const qsizetype upTo = std::min({size, from + chunk, kMaxHeaderLine});
            m_bytes.resize(upTo);
            if (!ReadUpTo(upTo))
                return false;
            if (m_got == from) {
                ended = true; // the file ended early (it shrank)
                break;
            }
            lineEnd = m_bytes.indexOf('\n', from);
        }
        m_bytes.truncate(m_got);
        *head = m_bytes.left(lineEnd < 0 ? m_got : lineEnd);
        if (head->endsWith('\r'))
            head->chop(1);
        // A first line with no end inside the cap is no header either.
        *headEnded = !(lineEnd < 0 && m_got < size && !ended);
        return true;
    }

    bool Empty() const { return m_got == 0; }

    // Reads the rest of the file (up to the size it had when opened, or to its end when it
    // shrank) and hands over the bytes; false when a read failed.
    bool ReadRest(QByteArray* bytes)
    {
        // A buffer of its own for the whole file (the head read so far copied in), not the head's
        // grown in place, so that the advice stays with this buffer.
        QByteArray all(std::max(qsizetype(m_st.st_size), m_got), Qt::Uninitialized);
        std::memcpy(all.data(), m_bytes.constData(), size_t(m_got));
        AdviseHugePages(all.data() + m_got, all.size() - m_got);
        m_bytes = std::move(all);
        const qsizetype n = platform::ReadFull(m_fd, m_bytes.data() + m_got, m_bytes.size() - m_got);
        if (n < 0)
            return false;
        m_got += n;
        m_bytes.truncate(m_got);
        *bytes = std::move(m_bytes);
        return true;
    }

private:
    // Reads until `upTo` bytes are in; false on a read error or an early end.
    bool ReadUpTo(qsizetype upTo)
    {
        const qsizetype n = platform::ReadFull(m_fd, m_bytes.data() + m_got, upTo - m_got);
        if (n < 0)
            return false;
        m_got += n;
        return true;
    }

    int m_fd = -1;
    struct stat m_st = {};
    QByteArray m_bytes;
    qsizetype m_got = 0;
};

} // namespace

CsvResult LoadCountingTable(const QString& path, const CodePage& codePage, PassedTable* table,
                            FileStamp* stamp)
{
    *table = PassedTable(QByteArray(), codePage);
    if (stamp)
        *stamp = {};
    DayFileReader reader;
    if (const CsvResult opened = reader.Open(path); opened != CsvResult::Ok)
        return opened;
    QByteArray head;
    bool headEnded = true;
    if (!reader.ReadHead(&head, &headEnded))
        return CsvResult::OpenFailed;
    if (!reader.Empty() && (!headEnded || JudgeCsvHeader(head) == CsvLayout::Unknown)) {
        if (stamp)
            *stamp = reader.Stamp();
        *table = PassedTable(head + "\r\n", codePage);
        return CsvResult::UnknownHeader;
    }
    QByteArray bytes;
    if (!reader.ReadRest(&bytes))
        return CsvResult::OpenFailed;
    if (stamp)
        *stamp = reader.Stamp();
    *table = PassedTable(std::move(bytes), codePage);
    return table->Layout() == CsvLayout::Unknown ? CsvResult::UnknownHeader : CsvResult::Ok;
}

CsvResult CountingStore::Open(const QString& path, const CodePage& codePage, bool* reloaded)
{
    const FileStamp now = StampOf(path);
    if (m_synced && path == m_path && now == m_stamp && codePage.Name() == m_table.Codes().Name()) {
        if (reloaded)
            *reloaded = false;
        if (now.size < 0)
            return CsvResult::Missing;
        return m_table.Layout() == CsvLayout::Unknown ? CsvResult::UnknownHeader : CsvResult::Ok;
    }
    if (reloaded)
        *reloaded = true;
    PassedTable table;
    FileStamp stamp;
    const CsvResult r = LoadCountingTable(path, codePage, &table, &stamp);
    m_path = path;
    m_table = std::move(table);
    m_stamp = stamp;
    m_synced = r != CsvResult::OpenFailed;
    return r;
}

void CountingStore::Adopt(const QString& path, PassedTable table, FileStamp stamp)
{
    m_path = path;
    m_table = std::move(table);
    m_stamp = stamp;
    m_synced = true;
}

namespace {

// The first line of the file (without its line end) and whether its last byte ends a line.
bool ReadHeadAndTail(const QString& path, QByteArray* head, bool* endsWithLineEnd)
{
    QFile file(path);
    if (!platform::OpenRegularFile(file))
        return false;
    QByteArray line = file.readLine(1 << 20);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    *head = line;
    *endsWithLineEnd = true;
    if (file.size() > 0 && file.seek(file.size() - 1)) {
        char c = 0;
        *endsWithLineEnd = file.getChar(&c) && c == '\n';
    }
    return file.error() == QFileDevice::NoError;
}

} // namespace

CsvResult CountingStore::SaveLastRow(const QString& path, const QByteArray& header)
{
    if (m_table.empty())
        return CsvResult::Ok;
    const QByteArray line = m_table.Line(m_table.size() - 1) + "\r\n";
    const FileStamp now = StampOf(path);
    const bool inSync = m_synced && path == m_path && now == m_stamp;
    // Only a plain append to the rows as read keeps them in step with the file; after any
    // other write they are read again at the next count.
    m_synced = false;
    if (now.size < 0) {
        // A new file gets its header (the folder must exist; it is not made here).
        bool created = false;
        const CsvResult r = CreateDayFile(path, header + line, &created);
        if (r != CsvResult::Ok || created)
            return r;
    }
    CsvLayout layout = CsvLayout::Empty;
    bool endsWithLineEnd = true;
    if (StampOf(path).size > 0) {
        QByteArray head;
        if (!ReadHeadAndTail(path, &head, &endsWithLineEnd))
            return CsvResult::OpenFailed;
        layout = JudgeCsvHeader(head);
    }
    switch (layout) {
    case CsvLayout::Empty:
        return AppendBytes(path, header + line);
    case CsvLayout::Unknown:
        return CsvResult::UnknownHeader;
    case CsvLayout::Older: {
        // Converted whole, as it was just judged: the file is read up to the size it has.
        QFile file(path);
        QByteArray older;
        if (!platform::OpenRegularFile(file) ||
            platform::ReadAll(file, file.size(), &older, file.size()) != platform::ReadAllResult::Whole)
            return CsvResult::OpenFailed;
        QByteArray all = ConvertOlderCsv(older, header);
        if (!all.endsWith('\n'))
            all += "\r\n";
        return ReplaceBytes(path, all + line);
    }
    case CsvLayout::Current:
        break;
    }
    const CsvResult r = AppendBytes(path, endsWithLineEnd ? line : "\r\n" + line);
    if (r == CsvResult::Ok && inSync) {
        m_stamp = StampOf(path);
        m_synced = m_stamp.size == m_table.ByteSize();
    }
    return r;
}

} // namespace totals
