#pragma once
// The results of the counting machines on their way to the lists and the daily file: the
// day's rows (today's, or the picked day's), the display block of the current result, the
// selected row, the supported currencies and the grand total, and the steps a finished count
// takes into them. No widgets: the main dialog owns one, supplies what a count needs and
// draws what each step reports; tests drive it directly.
#include "totals/core/CodePage.h"
#include "totals/core/CountingCsv.h"
#include "totals/core/Language.h"
#include "totals/core/ResultRecord.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <functional>
#include <vector>

namespace totals {

// What a read of the day file has to say: its failure always, what it found (a header of
// no known layout) only when the rows were read anew; Ok when it has nothing to say.
CsvResult DayReadReport(CsvResult read, bool reloaded);

class ResultPipeline
{
public:
    static constexpr int kMaxCurrencies = 10;

    // What a finished count needs from outside: the customer fields, the machine, the local
    // time, the code page of the day files and the column names of a new file's header.
    struct CountInput
    {
        CustomerTexts customer;
        QString machineSerial;
        QDateTime now;
        CodePage codePage;
        const ColumnNameTable* columnNames = nullptr;
    };
    // What each step of a count reports, in this order, for the owner to draw and to say.
    struct CountEvents
    {
        // Today's rows were looked up; `reloaded` when they were read from the file again.
        // What the read has to say is left to `report`.
        std::function<void(CsvResult result, bool reloaded)> dayRead;
        // The result became row `row` of the day (the selected one).
        std::function<void(int row)> rowAdded;
        // The day file took the new row (Ok) or refused it; what to say is left to `report`.
        std::function<void(CsvResult result)> rowSaved;
        // The file holds the row: it goes into the teller's report as well.
        std::function<void(const PassedRow& row)> rowStored;
        // The day's rows are final for this count: the grand total follows.
        std::function<void()> totalsChanged;
        // What the count has to say of its day file, once (nothing to say when Ok): the save's
        // result when the file refused the row, else what the read has to say
        // (DayReadReport). A day file that cannot be read and then refuses the row is one
        // failure, said once, as the save's.
        std::function<void(CsvResult result)> report;
    };

    // The folder of the daily files.
    void SetCsvFolder(const QString& folder) { m_szCsvSavePath = folder; }
    const QString& CsvFolder() const { return m_szCsvSavePath; }

    const PassedTable& Rows() const { return m_csvStore.Rows(); }
    const QString& CsvFilePath() const { return m_szCsvFilePath; }
    bool CsvNewLayout() const { return m_bCsvNewLayout; }

    const ResultDisplay& Display() const { return m_display; }
    void SetDisplay(const ResultDisplay& display) { m_display = display; }

    int SelectedRow() const { return m_nSelectedRow; }
    void SetSelectedRow(int row) { m_nSelectedRow = row; }

    // Supported currencies: at most ten are kept (an eleventh still counts, but gets no
    // button); a code already known is not added again.
    int CurrencyCount() const { return m_nCurrencyCount; }
    const QString& Currency(int index) const { return m_aszCurrency[index]; }
    void AddSupportedCurrency(const QString& code);
    void ClearCurrencies();
    // The machine's own list (the first ten), kept as it is.
    void SetCurrencies(const std::vector<QString>& codes);
    // The index of `code` among the supported currencies, -1 when it is none of them.
    int CurrencyIndex(const QString& code) const;

    // Reads the day file of `day` (kept when it did not change underneath). `reloaded`
    // tells whether the rows were replaced.
    CsvResult OpenDay(const QDate& day, const CodePage& codePage, bool* reloaded);
    // Reads the file at CsvFilePath() the same way.
    CsvResult OpenFile(const CodePage& codePage, bool* reloaded);
    // Takes the rows of `path` read elsewhere (a worker at start-up).
    void Adopt(const QString& path, PassedTable table, FileStamp stamp);
    void SetCsvFilePath(const QString& path) { m_szCsvFilePath = path; }

    // Appends the row of the display block when it holds a result: numbered after the
    // day's rows, stamped `now`, selected. False when there is nothing to add.
    bool AddResultRow(const CustomerTexts& customer, const QString& machineSerial, const QDateTime& now);
    // Stores the last row in the day file of `today`.
    CsvResult SaveLastRow(const QDate& today, const QByteArray& header);

    // Takes the display block's result into the day. The row is numbered after today's rows
    // and goes to today's file, whatever day is shown, so today's rows are looked up first
    // (kept in memory when the file did not change). A row the file refused goes into no
    // teller's report;
    // a display block without a result adds nothing. The grand total follows in every case.
    void RunCount(const CountInput& input, const CountEvents& events);

    // The currency the grand total shows when no currency button is checked: the current
    // result's, else the selected row's (the first row's when none is selected).
    QString DefaultGrandTotalCurrency() const;
    GrandTotal GrandTotalOf(const QString& currency) { return m_grandTotal.Compute(Rows(), currency); }

private:
    QString m_szCsvSavePath;
    QString m_szCsvFilePath;
    bool m_bCsvNewLayout = false;
    int m_nSelectedRow = -1;
    int m_nCurrencyCount = 0;
    QString m_aszCurrency[kMaxCurrencies];
    // The display block of the current result.
    ResultDisplay m_display;
    // The day's rows, kept between counts.
    CountingStore m_csvStore;
    // The grand total's sums, extended by each new row instead of walking the day again.
    GrandTotalCache m_grandTotal;
};

} // namespace totals
