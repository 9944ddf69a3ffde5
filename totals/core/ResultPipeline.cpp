/*
 * Moves a finished count into the day's rows, which a CountingStore holds. RunCount opens today's
 * file through OpenDay, appends the display block as a new row with AddResultRow, then writes only
 * that row with SaveLastRow under a header built from the column names. It fires each event in a
 * fixed order and reports one CsvResult at the end. The file path is rebuilt from the folder and
 * the date before each open and save. The currencies sit in a fixed array of ten, filled from the
 * front, and m_nCurrencyCount marks its end.
 */
#include "totals/core/ResultPipeline.h"

namespace totals {

void ResultPipeline::AddSupportedCurrency(const QString& code)
{
    // A code already in the list returns before the count check, so a duplicate never takes a
    // slot; an eleventh new code is dropped silently.
    if (CurrencyIndex(code) >= 0)
        return;
    if (m_nCurrencyCount < kMaxCurrencies)
        m_aszCurrency[m_nCurrencyCount++] = code;
}

void ResultPipeline::ClearCurrencies()
{
    m_nCurrencyCount = 0;
    for (QString& code : m_aszCurrency)
        code.clear();
}

void ResultPipeline::SetCurrencies(const std::vector<QString>& codes)
{
    ClearCurrencies();
    // Unlike AddSupportedCurrency, this keeps duplicates in the machine's list and ignores entries
    // past the tenth.
    for (const QString& code : codes)
        if (m_nCurrencyCount < kMaxCurrencies)
            m_aszCurrency[m_nCurrencyCount++] = code;
}

int ResultPipeline::CurrencyIndex(const QString& code) const
{
    for (int i = 0; i < m_nCurrencyCount; ++i)
        if (m_aszCurrency[i] == code)
            return i;
    return -1;
}

CsvResult ResultPipeline::OpenDay(const QDate& day, const CodePage& codePage, bool* reloaded)
{
    m_szCsvFilePath = CsvFileName(m_szCsvSavePath, day);
    return OpenFile(codePage, reloaded);
}

CsvResult ResultPipeline::OpenFile(const CodePage& codePage, bool* reloaded)
{
    bool replaced = true;
    const CsvResult result = m_csvStore.Open(m_szCsvFilePath, codePage, &replaced);
    m_bCsvNewLayout = m_csvStore.NewLayout();
    if (reloaded)
        *reloaded = replaced;
    return result;
}

void ResultPipeline::Adopt(const QString& path, PassedTable table, FileStamp stamp)
{
    m_szCsvFilePath = path;
    m_csvStore.Adopt(path, std::move(table), stamp);
    m_bCsvNewLayout = m_csvStore.NewLayout();
}

bool ResultPipeline::AddResultRow(const CustomerTexts& customer, const QString& machineSerial,
                                  const QDateTime& now)
{
    if (m_display.nRows <= 0)
        return false;
    // The index equals the row count before the add, so with 7 rows the new row is index 7 and
    // BuildPassedRow numbers it 8.
    const int index = int(m_csvStore.Rows().size());
    m_nSelectedRow = index;
    m_csvStore.AddRow(BuildPassedRow(index, m_display, customer, machineSerial, now));
    return true;
}

CsvResult ResultPipeline::SaveLastRow(const QDate& today, const QByteArray& header)
{
    m_szCsvFilePath = CsvFileName(m_szCsvSavePath, today);
    const CsvResult result = m_csvStore.SaveLastRow(m_szCsvFilePath, header);
    if (result == CsvResult::Ok)
        m_bCsvNewLayout = true;
    return result;
}

CsvResult DayReadReport(CsvResult read, bool reloaded)
{
    if (read == CsvResult::OpenFailed || (reloaded && read == CsvResult::UnknownHeader))
        return read;
    return CsvResult::Ok;
}

void ResultPipeline::RunCount(const CountInput& input, const CountEvents& events)
{
    bool reloaded = true;
    const CsvResult read = OpenDay(input.now.date(), input.codePage, &reloaded);
    if (events.dayRead)
        events.dayRead(read, reloaded);
    CsvResult report = DayReadReport(read, reloaded);
    if (AddResultRow(input.customer, input.machineSerial, input.now)) {
        if (events.rowAdded)
            events.rowAdded(m_nSelectedRow);
        const QByteArray header =
            BuildCsvHeader(input.columnNames ? *input.columnNames : BuiltInColumnNameTable(), input.codePage);
        const CsvResult saved = SaveLastRow(input.now.date(), header);
        if (events.rowSaved)
            events.rowSaved(saved);
        // The save's failure replaces what the read had to say, so a day that failed to read and
        // then refused the row is reported once.
        if (saved != CsvResult::Ok)
            report = saved;
        if (saved == CsvResult::Ok && events.rowStored)
            events.rowStored(Rows().back());
    }
    if (events.totalsChanged)
        events.totalsChanged();
    if (events.report)
        events.report(report);
}

QString ResultPipeline::DefaultGrandTotalCurrency() const
{
    // A currency text of at least two characters from the current result wins; a shorter one falls
    // through to the rows.
    if (m_display.szCurrency.size() >= 2)
        return m_display.szCurrency;
    const PassedTable& rows = Rows();
    if (rows.empty())
        return QString();
    // An index outside the list counts as no selection.
    const bool valid = m_nSelectedRow >= 0 && size_t(m_nSelectedRow) < rows.size();
    return rows.Cell(valid ? size_t(m_nSelectedRow) : 0, PassedCol::Currency);
}

} // namespace totals
