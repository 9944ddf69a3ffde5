#pragma once
// A one-sheet workbook written to disk as it is made, for sheets too large to hold: texts,
// column widths and formats, row heights and PNG pictures, row after row. What is written
// goes into a temporary file beside the target at once (pictures as they come, the sheet and
// its drawing as compressed streams in unnamed spool files of the same folder), so memory
// stays flat however many rows and pictures there are; finish() assembles the package and
// replaces the target with it in one step, as Workbook::saveAs does.
//
// The workbook a user opens is the one Workbook::saveAs writes for the same calls: cells as
// texts (inline rather than shared, which the spreadsheet programs show alike), the column
// formats on the columns and their cells, custom widths and heights, and every picture at its
// size in pixels with its top-left corner at its cell, anchored to the same cells.
//
// Column widths and formats are set before the first row. Rows come in ascending order, the
// cells of a row in ascending columns; a row's height is set before its cells (or for any
// later row). A call out of that order, out of the sheet, or a picture that is not a PNG is
// remembered and makes finish() fail.
#include <QByteArray>
#include <QString>

#include <memory>

namespace platform {

class WorkbookStream
{
public:
    explicit WorkbookStream(const QString& path);
    ~WorkbookStream(); // an unfinished workbook leaves nothing behind
    WorkbookStream(const WorkbookStream&) = delete;
    WorkbookStream& operator=(const WorkbookStream&) = delete;

    void setColumnWidth(int column, double width);           // in characters
    void setColumnFormat(int column, const QString& format); // "@" is the text format
    void setRowHeight(int row, double height);               // in points
    void setCell(int row, int column, const QString& text);  // always a text
    // A PNG with its top-left corner at the cell, shown at its size in pixels.
    void insertPicture(int row, int column, const QByteArray& png);

    // Writes the rest of the package, syncs it and renames it over the target. False when
    // anything failed on the way (errorString() says why); the target is then untouched.
    bool finish();
    QString errorString() const;
    // True once a call or a write has failed: what follows is ignored.
    bool failed() const;

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace platform
