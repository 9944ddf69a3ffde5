/*
 * Turns a stored passed row into an editable record, adds the hand-entered counts to it, and
 * writes the corrected line back into the daily CSV file. LoadManualRecord copies the row's key
 * columns, date, time, currency and up to ten denomination triples. ComputeManualTotals and
 * ApplyManualCounts parse every text with LeadingInteger and combine the numbers with saturating
 * 64-bit arithmetic. SaveManualRow finds the line again by index and key and writes the line
 * RebuildManualRow lays out from the record's rows and totals, so ApplyManualCounts must run first
 * for the manual counts to reach the file.
 */
#include "totals/core/ManualAdd.h"

#include "platform/Files.h"
#include "platform/TempFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>

namespace totals {

// Example: " -42abc" skips the blank, notes the sign, reads 4 then 2, stops at 'a' and returns
// -42. Characters that are digits but not ASCII also end the number.
std::int64_t LeadingInteger(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        negative = text[i++] == QLatin1Char('-');
    std::uint64_t value = 0;
    // The negative limit is one larger because the smallest 64-bit value has a magnitude one above
    // the largest; the return maps it back explicitly, since negating it as a signed value would
    // overflow.
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    for (; i < text.size() && text[i].isDigit() && text[i].unicode() < 128; ++i) {
        const std::uint64_t digit = std::uint64_t(text[i].unicode() - '0');
        // Testing value against (limit - digit) / 10 avoids computing an overflowing product; once
        // value reaches limit, every further digit keeps it there.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    if (negative)
        return value == limit ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(value);
    return std::int64_t(value);
}

namespace {

// Sum clamped to the 64-bit range: a positive b can only overflow upwards, anything else
// downwards.
std::int64_t Add(std::int64_t a, std::int64_t b)
{
    std::int64_t r;
    return __builtin_add_overflow(a, b, &r)
               ? (b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min())
               : r;
}

// Product clamped to the 64-bit range: operands of differing sign overflow towards the minimum,
// those of equal sign towards the maximum.
std::int64_t Mul(std::int64_t a, std::int64_t b)
{
    std::int64_t r;
    return __builtin_mul_overflow(a, b, &r)
               ? (((a < 0) != (b < 0)) ? std::numeric_limits<std::int64_t>::min()
                                       : std::numeric_limits<std::int64_t>::max())
               : r;
}

} // namespace

ManualAddRecord LoadManualRecord(const PassedRow& row, int index)
{
    ManualAddRecord rec;
    rec.nRow = index;
    for (int k = 0; k < 3; ++k)
        rec.szKey[k] = Cell(row, k);
    rec.szDate = Cell(row, PassedCol::Date);
    rec.szTime = Cell(row, PassedCol::Time);
    rec.szCurrency = Cell(row, PassedCol::Currency);
    const QString max = Cell(row, PassedCol::MaxDenom);
    // An empty MaxDenom column leaves nDenoms at 0, so no denomination cells are read.
    if (!max.isEmpty())
        rec.nDenoms = int(std::clamp<std::int64_t>(LeadingInteger(max), 0, ManualAddRecord::kRows));
    for (int i = 0; i < rec.nDenoms; ++i) {
        // Each denomination takes three columns from FirstDenom on: the denomination, its count
        // and its value.
        QString denom = Cell(row, PassedCol::FirstDenom + 3 * i);
        // Only one prefix is kept for the whole record; the last row that starts with a letter
        // sets it, and RebuildManualRow puts it back on every non-empty denomination.
        if (!denom.isEmpty() && denom[0].isLetter()) {
            rec.chDenomPrefix = denom[0];
            denom.remove(0, 1);
        }
        rec.rows[i].szDenom = denom;
        rec.rows[i].szCount = Cell(row, PassedCol::FirstDenom + 3 * i + 1);
        rec.rows[i].szValue = Cell(row, PassedCol::FirstDenom + 3 * i + 2);
    }
    return rec;
}

// counts and manual must each hold at least nDenoms texts. Example: count "5", manual "2",
// denomination "20" give n 7, value 140, and both add to the totals.
ManualTotals ComputeManualTotals(const ManualAddRecord& rec, const QString counts[], const QString manual[])
{
    ManualTotals t;
    for (int i = 0; i < rec.nDenoms; ++i) {
        const std::int64_t n = Add(LeadingInteger(counts[i]), LeadingInteger(manual[i]));
        t.values[i] = Mul(n, LeadingInteger(rec.rows[i].szDenom));
        t.totalCount = Add(t.totalCount, n);
        t.totalValue = Add(t.totalValue, t.values[i]);
    }
    return t;
}

void ApplyManualCounts(ManualAddRecord& rec, const QString counts[], const QString manual[])
{
    const ManualTotals t = ComputeManualTotals(rec, counts, manual);
    for (int i = 0; i < rec.nDenoms; ++i) {
        // n is parsed again exactly as ComputeManualTotals did, so each row's count and value
        // agree with the totals; szManual is left as it was.
        const std::int64_t n = Add(LeadingInteger(counts[i]), LeadingInteger(manual[i]));
        rec.rows[i].szCount = QString::number(n);
        rec.rows[i].szValue = QString::number(t.values[i]);
    }
    rec.nTotalCount = t.totalCount;
    rec.nTotalValue = t.totalValue;
}

QString RebuildManualRow(const QStringList& oldFields, const ManualAddRecord& rec, const QString& teller,
                         bool olderLayout)
{
    // The old fields by list column (the older layout has no column 8).
    QStringList old = oldFields;
    // The empty placeholder at MachineSn shifts the older fields to the current column numbers; it
    // is removed after the rebuild so the written line keeps the older field count.
    if (olderLayout)
        old.insert(std::min<qsizetype>(PassedCol::MachineSn, old.size()), QString());
    const auto field = [&](int c) { return c < old.size() ? old[c] : QString(); };
    QStringList out;
    for (int c = 0; c < kPassedColumns; ++c) {
        if (c == PassedCol::TellerName) {
            out << teller;
        } else if (c >= PassedCol::FirstDenom && c < PassedCol::TotalCount) {
            const int j = (c - PassedCol::FirstDenom) / 3;
            const int k = (c - PassedCol::FirstDenom) % 3;
            const ManualAddRecord::DenomRow empty;
            const ManualAddRecord::DenomRow& row = j < rec.nDenoms ? rec.rows[j] : empty;
            if (k == 0)
                out << (!rec.chDenomPrefix.isNull() && !row.szDenom.isEmpty()
                            ? rec.chDenomPrefix + row.szDenom
                            : row.szDenom);
            else
                out << (k == 1 ? row.szCount : row.szValue);
        } else if (c == PassedCol::TotalCount) {
            out << QString::number(rec.nTotalCount);
        } else if (c == PassedCol::TotalValue) {
            out << QString::number(rec.nTotalValue);
        } else {
            // Every other column is copied from the old line, or left empty when the old line is
            // shorter.
            out << field(c);
        }
    }
    if (olderLayout)
        out.removeAt(PassedCol::MachineSn);
    return out.join(QLatin1Char(','));
}

CsvResult SaveManualRow(const QString& path, const CodePage& codePage, const ManualAddRecord& rec,
                        const QString& teller)
{
    const QFileInfo info(path);
    if (!info.dir().exists())
        return CsvResult::BadPath;
    QFile in(path);
    if (!info.exists())
        return CsvResult::FileNotFound;
    if (!platform::OpenRegularFile(in))
        return CsvResult::Failed;
    // The header is judged from the first line before the file is read whole.
    QByteArray header = in.readLine(1 << 20);
    // readLine stops at 1 MiB, so a first line that long, or a file without any line end, is
    // answered with NoMatch and nothing is written.
    if (!header.endsWith('\n'))
        return CsvResult::NoMatch;
    header.chop(1);
    if (header.endsWith('\r'))
        header.chop(1);
    const CsvLayout layout = JudgeCsvHeader(header);
    // A record with a negative nRow was not loaded from a row and is never saved.
    if ((layout != CsvLayout::Current && layout != CsvLayout::Older) || rec.nRow < 0)
        return CsvResult::NoMatch;
    // The whole file up to the size it has.
    QByteArray bytes;
    // Anything short of reading the whole file fails before a single byte is written.
    if (!in.seek(0) || platform::ReadAll(in, in.size(), &bytes, in.size()) != platform::ReadAllResult::Whole)
        return CsvResult::Failed;
    in.close();
    // Find the data line at the record's index.
    qsizetype start = bytes.indexOf('\n');
    if (start < 0)
        return CsvResult::NoMatch;
    ++start;
    // Index 0 is the first line after the header; each step skips one more data line, and start
    // becomes -1 when the file ends first.
    for (int i = 0; i < rec.nRow && start >= 0; ++i) {
        const qsizetype next = bytes.indexOf('\n', start);
        start = next < 0 ? -1 : next + 1;
    }
    // start equal to the size means the index lies past the last line end.
    if (start < 0 || start >= bytes.size())
        return CsvResult::NoMatch;
    qsizetype end = bytes.indexOf('\n', start);
    // lineEnd includes the old line's newline, so the replaced range takes it away and the rebuilt
    // line's CR LF stands in its place; a last line without one ends at the file's end.
    const qsizetype lineEnd = end < 0 ? bytes.size() : end + 1;
    if (end < 0)
        end = bytes.size();
    QByteArray line = bytes.mid(start, end - start);
    if (line.endsWith('\r'))
        line.chop(1);
    const QStringList fields = codePage.Decode(line).split(QLatin1Char(','));
    // The first three decoded fields must still equal the keys taken at load time; a mismatch
    // means the line at that index is no longer the loaded row.
    for (int k = 0; k < 3; ++k)
        if (k >= fields.size() || fields[k] != rec.szKey[k])
            return CsvResult::NoMatch;
    const QByteArray rebuilt =
        codePage.Encode(RebuildManualRow(fields, rec, teller, layout == CsvLayout::Older)) + "\r\n";
    QByteArray replaced;
    replaced.reserve(bytes.size() - (lineEnd - start) + rebuilt.size());
    replaced.append(bytes.constData(), start);
    replaced.append(rebuilt);
    replaced.append(bytes.constData() + lineEnd, bytes.size() - lineEnd);
    return platform::ReplaceFileAtomic(path, replaced) ? CsvResult::Ok : CsvResult::Failed;
}

} // namespace totals
