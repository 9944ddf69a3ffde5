/*
 * Builds and reads the 44-column passed rows. BuildPassedRow turns a display block and the
 * customer texts into one row, cleaning each text so it cannot split a comma-separated line.
 * ComputeGrandTotal goes the other way, summing the count and value columns of one currency's rows
 * through ColumnInteger. The two ResultRowsOf overloads lay out either a single row or a total as
 * the twelve lines of a result list. Each Clear function resets one block of a ResultRecord to
 * zero and leaves the others as they are.
 */
#include "totals/core/ResultRecord.h"

#include <algorithm>

namespace totals {

void ResultRecord::ClearCurrencyBlock()
{
    nSlot = 0;
    byCurrencyAttr = 0;
    szCurrency.clear();
    byDenomAttr = 0;
    byDenomCount = 0;
    std::fill(std::begin(anDenom), std::end(anDenom), 0);
}

void ResultRecord::ClearCountModeBlock()
{
    nCountKind = 0;
    anModeNumber[0] = anModeNumber[1] = 0;
    nModeNumber = 0;
    std::fill(std::begin(anModeFive), std::end(anModeFive), 0);
}

void ResultRecord::ClearCountBlock()
{
    nKind = 0;
    nCountDenoms = 0;
    for (auto& k : anCount)
        std::fill(std::begin(k), std::end(k), 0);
    for (auto& k : adValue)
        std::fill(std::begin(k), std::end(k), 0);
    nTotalCount = 0;
    dTotalValue = 0;
    std::fill(std::begin(dExtra), std::end(dExtra), 0);
}

QString CleanFieldText(QString text)
{
    // Characters are replaced one for one, never removed, so the length is kept: "a,b" becomes "a
    // b".
    for (QChar& c : text)
        if (c == QLatin1Char(',') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    return text;
}

PassedRow BuildPassedRow(int index, const ResultDisplay& display, const CustomerTexts& customer,
                         const QString& machineSerial, const QDateTime& now)
{
    PassedRow row(kPassedColumns);
    const QDate d = now.date();
    const QTime t = now.time();
    row[PassedCol::No] = QString::number(index + 1);
    // The date is written month first, then day, then a four-digit year, each part zero-padded.
    row[PassedCol::Date] = QStringLiteral("%1/%2/%3")
                               .arg(d.month(), 2, 10, QLatin1Char('0'))
                               .arg(d.day(), 2, 10, QLatin1Char('0'))
                               .arg(d.year(), 4, 10, QLatin1Char('0'));
    row[PassedCol::Time] = QStringLiteral("%1:%2:%3")
                               .arg(t.hour(), 2, 10, QLatin1Char('0'))
                               .arg(t.minute(), 2, 10, QLatin1Char('0'))
                               .arg(t.second(), 2, 10, QLatin1Char('0'));
    // The five customer texts fill columns 3 to 7 in array order, and an empty one becomes "N/A"
    // so the field is never blank.
    for (int i = 0; i < 5; ++i) {
        const QString text = CleanFieldText(customer[size_t(i)]);
        row[size_t(PassedCol::AccountNumber + i)] = text.isEmpty() ? QStringLiteral("N/A") : text;
    }
    row[PassedCol::MachineSn] = CleanFieldText(machineSerial);
    row[PassedCol::Currency] = CleanFieldText(display.szCurrency);
    // The clamp keeps a bad row count from indexing past the ten denominations; unused triples
    // stay as the empty texts the 44-entry row was created with.
    const int rows = std::clamp(display.nRows, 0, 10);
    row[PassedCol::MaxDenom] = QString::number(rows);
    // Denomination i takes columns 11+3i to 13+3i, so the tenth (i = 9) ends at column 40, just
    // before TotalCount at 41.
    for (int i = 0; i < rows; ++i) {
        row[size_t(PassedCol::FirstDenom + 3 * i)] = CleanFieldText(display.szDenom[i]);
        row[size_t(PassedCol::FirstDenom + 3 * i + 1)] = CleanFieldText(display.szCount[i]);
        row[size_t(PassedCol::FirstDenom + 3 * i + 2)] = CleanFieldText(display.szValue[i]);
    }
    row[PassedCol::TotalCount] = CleanFieldText(display.szTotalCount);
    row[PassedCol::TotalValue] = CleanFieldText(display.szTotalValue);
    row[PassedCol::RejectTotal] = CleanFieldText(display.szRejectTotal);
    return row;
}

QString ShownDenomination(const QString& text)
{
    // Only one character is dropped: "E100" gives "100", while "100" and an empty text are
    // returned unchanged.
    if (!text.isEmpty() && text.front().isLetter())
        return text.mid(1);
    return text;
}

std::int64_t ColumnInteger(const QString& text)
{
    QString s = text;
    // Spaces are removed everywhere first, so "1 234" reads as 1234.
    s.remove(QLatin1Char(' '));
    int i = 0;
    while (i < s.size() &&
           (s[i] == QLatin1Char('\t') || s[i] == QLatin1Char('\n') || s[i] == QLatin1Char('\r') ||
            s[i] == QLatin1Char('\v') || s[i] == QLatin1Char('\f')))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    // Accumulated unsigned so an absurdly long digit run wraps instead of overflowing.
    std::uint64_t value = 0;
    // Reading stops at the first non-digit: "12.50" gives 12, "-7x" gives -7, and "abc" gives 0.
    for (; i < s.size() && s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9'); ++i)
        value = value * 10 + std::uint64_t(s[i].unicode() - '0');
    return std::int64_t(negative ? std::uint64_t(0) - value : value);
}

namespace {

// Sums of numbers read from a file wrap round 64 bits instead of overflowing.
std::int64_t WrapAdd(std::int64_t a, std::int64_t b)
{
    return std::int64_t(std::uint64_t(a) + std::uint64_t(b));
}

} // namespace

GrandTotal ComputeGrandTotal(const std::vector<PassedRow>& rows, const QString& currency)
{
    GrandTotal total;
    for (const PassedRow& row : rows) {
        // Only rows whose currency text matches exactly are summed; other currencies add nothing.
        if (Cell(row, PassedCol::Currency) != currency)
            continue;
        for (int i = 0; i < 10; ++i) {
            // The denomination text is overwritten by each matching row, so the total shows the
            // texts of the last matching row, including empty ones.
            total.denom[i] = Cell(row, PassedCol::FirstDenom + 3 * i);
            total.count[i] =
                WrapAdd(total.count[i], ColumnInteger(Cell(row, PassedCol::FirstDenom + 3 * i + 1)));
            total.value[i] =
                WrapAdd(total.value[i], ColumnInteger(Cell(row, PassedCol::FirstDenom + 3 * i + 2)));
        }
    }
    // The overall totals are summed from the ten denomination columns, not from the rows'
    // TotalCount and TotalValue columns.
    for (int i = 0; i < 10; ++i) {
        total.totalCount = WrapAdd(total.totalCount, total.count[i]);
        total.totalValue = WrapAdd(total.totalValue, total.value[i]);
    }
    return total;
}

ResultListRows ResultRowsOf(const PassedRow& row)
{
    ResultListRows out;
    // Cells are copied as they stand, and a missing column gives an empty text through Cell.
    for (int i = 0; i < 10; ++i)
        out[size_t(i)] = {ShownDenomination(Cell(row, PassedCol::FirstDenom + 3 * i)),
                          Cell(row, PassedCol::FirstDenom + 3 * i + 1),
                          Cell(row, PassedCol::FirstDenom + 3 * i + 2)};
    out[10] = {QStringLiteral(" "), QString(), QString()};
    out[11] = {QStringLiteral("Total"), Cell(row, PassedCol::TotalCount), Cell(row, PassedCol::TotalValue)};
    return out;
}

ResultListRows ResultRowsOf(const GrandTotal& total)
{
    ResultListRows out;
    for (int i = 0; i < 10; ++i) {
        const QString name = ShownDenomination(total.denom[i]);
        // A slot without a denomination shows blank count and value texts rather than numbers.
        if (total.denom[i].isEmpty())
            out[size_t(i)] = {name, QString(), QString()};
        else
            out[size_t(i)] = {name, QString::number(total.count[i]), QString::number(total.value[i])};
    }
    out[10] = {QStringLiteral(" "), QString(), QString()};
    out[11] = {QStringLiteral("Total"), QString::number(total.totalCount), QString::number(total.totalValue)};
    return out;
}

} // namespace totals
