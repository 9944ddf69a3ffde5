#pragma once
// The one workbook writer: an OOXML workbook written to disk as it is made, for workbooks of
// any size. Every workbook the programs write goes through it: the report (Workbook::SaveAs
// hands it the held cells), the admin totals (rows made ahead by TextRowsSheet, copied in)
// and the export with a picture per record (written straight through it).
//
// What is written goes into a temporary file beside the target at once (pictures as they
// come, each sheet and its drawing as compressed streams in unnamed spool files of the same
// folder), so memory stays flat however many rows and pictures there are; Finish() assembles
// the package and replaces the target with it in one step: the temporary file is synced and
// renamed over the target, which keeps the mode of a file it replaces. Texts are written
// inline in their cells.
//
// Sheets come one after another: AddSheet() ends the sheet before it. Without AddSheet() the
// first call starts "Sheet1". Within a sheet, column widths and formats are set before its
// first row; rows come in ascending order, the cells of a row in ascending columns; a row's
// height is set before its cells (or for any later row). A picture is anchored at its cell
// with its top-left corner and shown at its size in pixels; its far corner is found from the
// column widths and row heights. A call out of that order, out of the sheet, a sheet name the
// spreadsheet programs refuse, or a picture that is not a PNG is remembered and makes Finish()
// fail.
#include "platform/TempFiles.h"
#include "platform/WorkbookSheet.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string_view>

namespace platform {

namespace workbook_writer {
class BookWriter;
class RowsWriter;
} // namespace workbook_writer

class WorkbookWriter
{
public:
    // Rows of texts made ahead of a workbook: each row is rendered and compressed as the
    // writer writes a sheet's cells, into an unnamed file in `folder`, so that any number of
    // rows costs no memory, and writing them into a workbook later (AddRows, into as many
    // workbooks as wanted) only copies them. Rows come in ascending order, the cells of a row
    // in ascending columns, all with the General format. A call out of order or out of the
    // sheet, or a text longer than a cell holds, is remembered and fails every workbook the
    // rows go into.
    class Rows
    {
    public:
        explicit Rows(const QString& folder);
        ~Rows();
        Rows(const Rows&) = delete;
        Rows& operator=(const Rows&) = delete;

        // A text in UTF-8, as QString::toUtf8 gives it.
        void SetCellUtf8(int row, int column, std::string_view text);
        int FirstRow() const; // 0 for none
        int LastRow() const;
        bool Failed() const;
        QString ErrorString() const;

    private:
        friend class WorkbookWriter;
        std::unique_ptr<workbook_writer::RowsWriter> d;
    };

    explicit WorkbookWriter(const QString& path);
    ~WorkbookWriter(); // an unfinished workbook leaves nothing behind
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    // Ends the sheet being written and starts the next one, named `name` (1 to 31 characters,
    // none of []:*?/\, no apostrophe at either end, not used before in any case).
    void AddSheet(const QString& name);
    // The sheet shown when the workbook opens, by its index (0 unless set).
    void SetActiveSheet(int index);

    void SetColumnWidth(int column, double width);           // in characters
    void SetColumnFormat(int column, const QString& format); // "@" is the text format
    void SetRowHeight(int row, double height);               // in points
    void SetCell(int row, int column, const QString& text);  // always a text, never a formula
    // The same with the text in UTF-8, as QString::toUtf8 gives it.
    void SetCellUtf8(int row, int column, std::string_view text);
    void SetNumber(int row, int column, double value);
    // A cell of any kind with its own number format (its column's when it has none); an error
    // cell is written as its text.
    void SetValue(int row, int column, const WorkbookCell& cell);
    // A PNG with its top-left corner at the cell, shown at its size in pixels.
    void InsertPicture(int row, int column, const QByteArray& png);
    // The rows made so far in `rows`, after the rows written so far (none of them may have a
    // height set); the rows after them follow. No more cells go into the last of them, in
    // `rows` or here. `rows` must stay until Finish().
    void AddRows(Rows& rows);

    // Makes Finish() link the workbook in as a new file, never replacing one: under the
    // target's name itself or the first free numbered one (platform::TemporaryFile::PublishNew).
    void SetNewName(NewName how, int* nextHint = nullptr);

    // Writes the rest of the package, syncs it and renames it over the target (or links it in
    // as a new file). False when anything failed on the way (ErrorString() says why); the
    // target is then untouched.
    bool Finish();
    // The name the finished workbook took.
    QString PublishedPath() const;
    // True when Finish() failed because a file already had the exact new name.
    bool NameTaken() const;
    QString ErrorString() const;
    // True once a call or a write has failed: what follows is ignored.
    bool Failed() const;

private:
    std::unique_ptr<workbook_writer::BookWriter> d;
};

} // namespace platform
