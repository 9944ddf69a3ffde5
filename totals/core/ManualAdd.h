#pragma once
// Manual add: a stored result corrected by hand. The record holds the row as it was loaded
// (its index and first three columns, so Save finds exactly that line again), the counts
// entered, and the row rebuilt from them; the daily file is replaced in one step with only
// that line changed. No widgets: the manual-add dialog shows and edits the record.
#include "totals/core/CodePage.h"
#include "totals/core/CountingCsv.h"
#include "totals/core/ResultRecord.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace totals {

// The integer at the start of a text: leading blanks, an optional sign and the digits; 0 for
// none; saturated at the 64-bit range.
std::int64_t LeadingInteger(const QString& text);

struct ManualAddRecord
{
    static constexpr int kRows = 10;
    struct DenomRow
    {
        QString szDenom; // without a leading letter
        QString szCount;
        QString szValue;
    };

    int nDenoms = 0;
    std::int64_t nTotalCount = 0;
    std::int64_t nTotalValue = 0;
    QString szDate, szTime, szCurrency;
    QString szManual[kRows]; // manual-add texts kept from the last closing of the dialog
    DenomRow rows[kRows];
    // The letter removed from the front of the denominations; none when null.
    QChar chDenomPrefix;
    // Which row this is: its list index and its first three columns when it was loaded.
    int nRow = -1;
    QString szKey[3];
};

// Fills a record from passed row `index`; the number of rows is clamped to 0..10.
ManualAddRecord LoadManualRecord(const PassedRow& row, int index);

// A row's value and the totals: (count + manual) x denomination, in 64 bits.
struct ManualTotals
{
    std::int64_t values[ManualAddRecord::kRows] = {};
    std::int64_t totalCount = 0;
    std::int64_t totalValue = 0;
};
ManualTotals ComputeManualTotals(const ManualAddRecord& rec, const QString counts[], const QString manual[]);

// Save's first step: each row's count becomes count + manual, its value and the totals follow.
void ApplyManualCounts(ManualAddRecord& rec, const QString counts[], const QString manual[]);

// The rebuilt line (without its line end) from the old line's fields: columns 0-6 and 8-10
// and 43 kept, the teller in column 7, the record's rows and totals. A file of the older
// layout (43 fields, no machine serial) keeps its layout.
QString RebuildManualRow(const QStringList& oldFields, const ManualAddRecord& rec, const QString& teller,
                         bool olderLayout);

// Rewrites the record's line of the daily file at `path`: only the data line at the
// record's index whose first three columns still match is replaced (ending in CR LF); every
// other byte stays. The file is replaced atomically; on any failure it stays as it was.
// Ok, NoMatch, BadPath, FileNotFound or Failed.
CsvResult SaveManualRow(const QString& path, const CodePage& codePage, const ManualAddRecord& rec,
                        const QString& teller);

} // namespace totals
