#pragma once
// The daily counting file: <folder>/SUMORA-CntData-yyyyMMdd.csv, a header of 44 bracketed
// column names and one line of 44 comma-terminated fields per result, CR LF line ends, no
// byte-order mark, 8-bit text in the program's code page. Files of the older layout have
// no machine serial column (43 fields); they are read with " " there and converted to the
// current layout (byte for byte, a " " field inserted) before the next result is appended.
// A file with any other header is not a counting file of ours: it is reported and never
// written to.
#include "totals/core/CodePage.h"
#include "totals/core/Language.h"
#include "totals/core/ResultRecord.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <vector>

namespace totals {

QString CsvFileName(const QString& folder, const QDate& day);

// The header line (with its CR LF) from the column-name table.
QByteArray BuildCsvHeader(const ColumnNameTable& names, const CodePage& codePage);
// One row's line (with its CR LF).
QByteArray BuildCsvLine(const PassedRow& row, const CodePage& codePage);

// What a day file's first line says about the file.
enum class CsvLayout
{
    Current, // 44 bracketed names, each followed by a comma
    Older,   // exactly 43 bracketed names, each followed by a comma
    Empty,   // no bytes at all: the header is still to be written
    Unknown  // anything else: never written to
};
CsvLayout JudgeCsvHeader(const QByteArray& firstLine);

// The rows of a day file as the passed-counting list shows them. The file's bytes are kept
// as they are (one copy, no per-field strings) with the start of every row line, and the
// fields are cut out and decoded when asked for: a day of a million results costs about
// its file size in memory. Rows appended in memory are kept the same way, in a buffer of
// their own: the bytes as read are never moved, so the first count after a large day was
// read costs what any other does (growing the read buffer would copy the whole day).
class PassedTable
{
public:
    PassedTable() = default;
    // Takes a whole file's bytes. An Unknown layout gives no rows.
    PassedTable(QByteArray bytes, const CodePage& codePage);

    size_t size() const { return m_lines.size(); }
    bool empty() const { return m_lines.empty(); }
    CsvLayout Layout() const { return m_layout; }
    // Tells tables apart: every table read or made gets its own; appending keeps it.
    quint64 Id() const { return m_id; }
    const CodePage& Codes() const { return m_codePage; }

    QString Cell(size_t row, int column) const;
    PassedRow Row(size_t row) const;
    PassedRow operator[](size_t row) const { return Row(row); }
    PassedRow back() const { return Row(size() - 1); }

    // Appends a row in the current layout (a line end first when the last line has none).
    void Append(const PassedRow& row);

    // The size of the bytes as the file holds them (header, rows), with the rows appended since.
    qint64 ByteSize() const { return m_bytes.size() + m_added.size(); }
    // The text of one row's line, without its line end.
    QByteArray Line(size_t row) const;
    // Byte ranges of the fields of one row, in file order (older rows have 43).
    struct FieldView
    {
        const char* data;
        qsizetype size;
    };
    int Fields(size_t row, FieldView* out, int max) const;
    // Maps a list column to the file field of `row`; -1 for the older layout's serial column.
    int FieldOf(size_t row, int column) const;

private:
    void IndexRows(qsizetype from);
    // The buffer that holds the line of `row`, and the line's start in it.
    const QByteArray& LineBuffer(size_t row, qsizetype* from) const;

    QByteArray m_bytes;          // the file's bytes as read
    QByteArray m_added;          // the lines appended since
    std::vector<qint64> m_lines; // start of each row line: in m_bytes, then m_added after it
    size_t m_olderRows = 0;      // rows [0, m_olderRows) are of the older layout
    CsvLayout m_layout = CsvLayout::Empty;
    CodePage m_codePage;
    quint64 m_id = NextId();
    static quint64 NextId();
};

// The grand total of one currency over a table (the same sums as for a vector of rows).
GrandTotal ComputeGrandTotal(const PassedTable& rows, const QString& currency);

// The grand total kept between counts: rows are only ever appended to a table, so the sums
// of the rows already seen are extended by the new ones instead of walking the whole day
// again (a day of a million results would take the GUI thread a good part of a second).
class GrandTotalCache
{
public:
    GrandTotal Compute(const PassedTable& rows, const QString& currency);

private:
    quint64 m_table = 0;
    size_t m_rows = 0;
    QString m_currency;
    GrandTotal m_sums;
    bool m_matched = false;
};

// Converts the bytes of an older-layout file to the current layout: the header is replaced
// by `header` and each row gets a " " field after its eighth; every other byte stays.
QByteArray ConvertOlderCsv(const QByteArray& bytes, const QByteArray& header);

struct CsvContents
{
    bool newLayout = true; // the file's header carries the machine serial column
    CsvLayout layout = CsvLayout::Empty;
    std::vector<PassedRow> rows;
};

// Parses a whole file into rows (tests and fuzzing; the program keeps a PassedTable).
CsvContents ParseCountingCsv(const QByteArray& bytes, const CodePage& codePage);

// What a read or a write of a day file came to (loading, storing a count, rewriting a row by
// hand). Messages.h gives each failure its message.
enum class CsvResult
{
    Ok,
    Missing,
    OpenFailed,
    BadPath,      // a folder of the path is missing
    FileNotFound, // the file is missing
    NoMatch,      // the line to rewrite is not in the file as it was loaded
    Failed,
    UnknownHeader // the file is not of a known layout; it was left as it is
};

// The size and modification time of a file, to tell whether it changed underneath.
struct FileStamp
{
    qint64 size = -1;
    qint64 mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const QString& path);

// Today's file and its rows, kept between counts. The rows are read again only when the
// file changed underneath (size or time), when another file is asked for, or when a store
// failed half-way. No widgets: the main dialog shows `Rows()`.
class CountingStore
{
public:
    // Reads `path` unless the rows already are those of it and it did not change.
    // `reloaded` tells whether the rows were replaced.
    CsvResult Open(const QString& path, const CodePage& codePage, bool* reloaded = nullptr);
    // Takes rows read elsewhere (a worker at start-up).
    void Adopt(const QString& path, PassedTable table, FileStamp stamp);

    const PassedTable& Rows() const { return m_table; }
    const QString& Path() const { return m_path; }
    bool NewLayout() const { return m_table.Layout() == CsvLayout::Current; }

    // Appends `row` to the rows (the list shows it at once).
    void AddRow(const PassedRow& row) { m_table.Append(row); }

    // Stores the last row in the file at `path`: the header first when the file is new or
    // empty, an older-layout file converted first, a line end first when the file's last
    // line has none. A file of unknown layout is not touched (UnknownHeader).
    CsvResult SaveLastRow(const QString& path, const QByteArray& header);

private:
    QString m_path;
    PassedTable m_table;
    FileStamp m_stamp;
    bool m_synced = false; // m_table holds exactly the bytes of the file as stamped
};

// Reads the file at `path` (Missing when there is none: no rows).
CsvResult LoadCountingTable(const QString& path, const CodePage& codePage, PassedTable* table,
                            FileStamp* stamp = nullptr);

} // namespace totals
