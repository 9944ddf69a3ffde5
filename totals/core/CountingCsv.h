#pragma once
// The daily counting file: <folder>/SUMORA-CntData-yyyyMMdd.csv, a header of 44 bracketed
// column names and one line of 44 comma-terminated fields per result, CR LF line ends, no
// byte-order mark, 8-bit text in the program's code page. Files of the older layout have
// no machine serial column (43 fields); they are read with " " there and rewritten in the
// current layout before the next result is appended.
#include "totals/core/CodePage.h"
#include "totals/core/Language.h"
#include "totals/core/ResultRecord.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <vector>

QString CsvFileName(const QString& folder, const QDate& day);

// The header line (with its CR LF) from the column-name table.
QByteArray BuildCsvHeader(const ColumnNameTable& names, const CodePage& codePage);
// One row's line (with its CR LF).
QByteArray BuildCsvLine(const PassedRow& row, const CodePage& codePage);

struct CsvContents
{
    bool newLayout = true; // the file's header carries the machine serial column
    std::vector<PassedRow> rows;
};

// Parses a whole file. The layout is judged by the header's field count (44 current, 43
// older); a header of another count falls back to looking for `serialColumnName`.
CsvContents ParseCountingCsv(const QByteArray& bytes, const CodePage& codePage,
                             const QString& serialColumnName);

enum class CsvResult
{
    Ok,
    Missing,
    OpenFailed,
    BadPath,
    FileNotFound,
    Failed
};

// Reads the file at `path` (Missing when there is none: no rows, current layout).
CsvResult LoadCountingCsv(const QString& path, const CodePage& codePage, const QString& serialColumnName,
                          CsvContents* contents);

// Stores the last of `rows` in the file at `path`: a header first when the file is new, the
// whole file rewritten in the current layout first when `*newLayout` is false (atomically,
// from rows 0 to n-2), then the row appended. Stops at the first failure; `*newLayout` is set
// only by a complete header or rewrite.
CsvResult SaveCountingCsv(const QString& path, const std::vector<PassedRow>& rows, const QByteArray& header,
                          const CodePage& codePage, bool* newLayout);
