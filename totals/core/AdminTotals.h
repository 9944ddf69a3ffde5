#pragma once
// Admin totals: the report workbooks of a folder summed per teller and currency, coin values
// added by hand, and a totals workbook of every teller row and a per-currency summary. No
// widgets: the admin-mode dialog runs these on a worker and shows the rows.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {
class TextRowsSheet;
}

namespace totals {

// The value in decimal digits with a comma between groups of three, the sign in front
// ("-1,234").
QString FormatThousands(std::int64_t value);

// The integer of a list text: its commas removed, then the leading digits (0 for none).
std::int64_t ThousandsValue(const QString& text);

struct AdminRow
{
    QString teller;
    QString currency;
    std::int64_t noteCount = 0;
    std::int64_t noteValue = 0;
    std::int64_t coinValue = 0;
};

// The teller workbooks of a folder in list order: regular files whose name holds "xls" and not
// "Total", sorted by their upper-cased names.
QStringList AdminWorkbookFiles(const QString& folder);

struct AdminLoad
{
    enum Result
    {
        Loaded,
        Unreadable, // a workbook could not be read (its name in `file`)
        NoWorkbook
    };
    Result result = NoWorkbook;
    std::vector<AdminRow> rows;
    QString file;
    // The teller rows of the totals workbook, taken in the same reading: rows 2 on, columns
    // 1 to 43 of every workbook row whose first cell is not empty, numbered from 1.
    std::shared_ptr<platform::TextRowsSheet> tellerRows;
};

// Reads every teller workbook of `folder` once: per workbook, one row per currency in order
// of first appearance, every row up to the last used one read, rows with an empty currency
// cell skipped; and its rows for the totals workbook.
AdminLoad LoadAdminTotals(const QString& folder);

struct AdminSums
{
    std::int64_t noteValue = 0;
    std::int64_t coinValue = 0;
};
AdminSums SumAdminRows(const std::vector<AdminRow>& rows);

QString TotalsWorkbookPath(const QString& folder, const QString& date);

struct TotalsResult
{
    enum Result
    {
        Saved,
        Unreadable, // a teller workbook could not be read; nothing saved
        SaveFailed
    };
    Result result = Saved;
    QString file;
};

// Writes the totals workbook as a new file (the first free "<name>_<n>.xls" when the day's
// name is taken; its name in `file`): the 43 headings in row 1, the teller rows of the load,
// an empty row, the summary headings (5 texts) and one row per currency of `rows` in order of
// first appearance.
TotalsResult MakeTotalsWorkbook(const QString& folder, const QString& date, platform::TextRowsSheet* tellerRows,
                                const std::vector<AdminRow>& rows, const QStringList& headings,
                                const QStringList& summaryHeadings);

} // namespace totals
