#pragma once
// Spreadsheet workbooks: the few operations the programs use to write a report (cells,
// column format and width, row height, pictures, save as) and the reading of cell values
// back, from OOXML workbooks (.xlsx, and our own reports under an ".xls" name) and from
// legacy BIFF .xls files.
//
// Rows and columns count from 1, as on the sheet. A workbook is written by the streaming
// OOXML writer (WorkbookWriter.h), which also writes the workbooks too large to hold; reading
// OOXML is our own small reader over libzip, and legacy files are read through FreeXL. The
// kind of file is told by its first bytes, never by its name.
//
// A workbook that is read and saved again (a report that gains a row) keeps its sheets,
// their order and the active one, every cell value with its kind (texts, numbers, dates,
// booleans) and number format, column widths and formats and custom row heights. It loses
// everything else: fonts, fills, borders, alignment, merged cells, formulas (their last
// values stay), charts and pictures. A legacy file gives only its first sheet, and its
// error cells come back as the error text.
#include "platform/TempFiles.h"
#include "platform/WorkbookSheet.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace platform {

class Workbook
{
public:
    static constexpr int MaxRows = WorkbookLimits::MaxRows;
    static constexpr int MaxColumns = WorkbookLimits::MaxColumns;
    // Bounds of what the reader takes; a file beyond them is unreadable.
    static constexpr qint64 MaxFileSize = WorkbookLimits::MaxFileSize;
    static constexpr qint64 MaxEntrySize = WorkbookLimits::MaxEntrySize;
    static constexpr qint64 MaxCells = WorkbookLimits::MaxCells;
    static constexpr qint64 MaxSharedStrings = WorkbookLimits::MaxSharedStrings;

    // A new workbook of one empty worksheet "Sheet1".
    Workbook();
    // A workbook of these sheets (at least one; an empty list gives "Sheet1").
    Workbook(std::vector<WorkbookSheet> sheets, int activeSheet);

    // Reads the workbook at `path`, a regular file; nothing when it cannot be read whole
    // (`error`, when given, says why, for the log).
    static std::optional<Workbook> Read(const QString& path, QString* error = nullptr);
    // The same from the file's bytes.
    static std::optional<Workbook> ReadBytes(const QByteArray& bytes, QString* error = nullptr);

    // A cell of a row by the text the programs take from it (CellText), in UTF-8.
    using RowText = WorkbookRowText;
    using RowTexts = WorkbookRowTexts; // in ascending columns
    // Reads the workbook at `path` as Read() does (the same checks, the same cells) but hands
    // the texts of the active sheet to `take` row by row, in ascending rows, instead of holding
    // the sheet: besides the file, memory is that of one row. Cells whose text is empty, and
    // rows without such cells, are left out; the views last for the call. A sheet whose cells
    // are not stored in order (or a legacy file) is read whole and then handed over; `restart`
    // is called before that, so that the caller drops the rows it was given. False when the
    // workbook cannot be read whole (`error`, when given, says why); the rows handed over
    // then belong to no workbook.
    static bool ReadRowTexts(const QString& path, const std::function<void(int row, const RowTexts& cells)>& take,
                             const std::function<void()>& restart, QString* error = nullptr);

    // The value of a cell as the programs take it: a text unchanged, a whole number in
    // decimal digits, any other number with six decimals ("%f"), and the empty text for a
    // date, a boolean, an error or no cell.
    static QString CellText(const WorkbookCell* cell);

    const std::vector<WorkbookSheet>& Sheets() const { return m_sheets; }
    int ActiveSheet() const { return m_active; }
    const WorkbookSheet& Active() const { return m_sheets[std::size_t(m_active)]; }
    void SetActiveSheet(int index);

    // The writing operations act on the active worksheet. A row or column out of range, or a
    // picture that is not a PNG, is remembered as an error and makes SaveAs fail.
    void SetCell(int row, int column, const QString& text); // always a text, never a formula
    void SetNumber(int row, int column, double value);
    void SetColumnFormat(int column, const QString& format); // "@" is the text format
    void SetColumnWidth(int column, double width);           // in characters
    void SetRowHeight(int row, double height);               // in points
    // Inserts a PNG with its top-left corner at the cell, shown at its size in pixels.
    void InsertPicture(int row, int column, const QByteArray& png);

    // Writes the workbook (OOXML, whatever the name) and replaces `path` with it in one step:
    // a temporary file in the same folder, synced to disk, then renamed over the target. On
    // failure the temporary file is removed, an existing file stays as it was, and
    // ErrorString() says why.
    bool SaveAs(const QString& path);
    // Writes the workbook as a new file, never replacing one: as `how` says, under `path`
    // itself or the first free numbered name, which `published` then holds. A failure because
    // the exact name was taken meanwhile sets NameTaken().
    bool SaveAsNew(const QString& path, NewName how, QString* published = nullptr);
    bool NameTaken() const { return m_nameTaken; }
    QString ErrorString() const { return m_error.isEmpty() ? m_operationError : m_error; }

    // Writes a workbook of one worksheet "Sheet1" of texts and replaces `path` with it as
    // SaveAs does. `texts` holds the rows one after another, `columns` texts each, from row 1
    // and column 1; an empty text leaves its cell empty, so a row of empty texts stays empty.
    // For sheets too large to hold cell by cell (every row of a day's reports). On failure
    // `error` says why.
    static bool SaveTextRows(const QString& path, const std::vector<QString>& texts, int columns,
                             QString* error);

private:
    WorkbookSheet& Edited() { return m_sheets[std::size_t(m_active)]; } // the active sheet
    bool CheckCell(int row, int column);
    WorkbookCell& NewCell(int row, int column); // an empty cell there, on the active sheet
    void Fail(const QString& why);
    bool Save(const QString& path, std::optional<NewName> newName, QString* published);

    std::vector<WorkbookSheet> m_sheets;
    int m_active = 0;
    QString m_operationError; // the first refused operation; every save fails with it
    QString m_error;          // why the last save failed
    bool m_nameTaken = false; // the last SaveAsNew found its exact name taken
};

} // namespace platform
