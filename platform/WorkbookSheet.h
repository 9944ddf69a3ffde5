#pragma once
// The sheet of a workbook as it is held, read and written: its cells, column widths and
// formats, row heights and pictures, and the bounds a sheet and a read file keep. Workbook
// holds these, the readers make them and the writer takes their cells.
//
// Rows and columns count from 1, as on the sheet.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct WorkbookLimits
{
    static constexpr int MaxRows = 1048576;
    static constexpr int MaxColumns = 16384;
    // Bounds of what the reader takes; a file beyond them is unreadable.
    static constexpr qint64 MaxFileSize = 256ll * 1024 * 1024;
    static constexpr qint64 MaxEntrySize = 64ll * 1024 * 1024; // one part of the zip, unpacked
    static constexpr qint64 MaxCells = 1000000;                // all sheets together
    static constexpr qint64 MaxSharedStrings = 1000000;
};

struct WorkbookCell
{
    enum class Kind
    {
        Text,
        Number,
        Date,
        Bool,
        Error
    };

    Kind kind = Kind::Text;
    QString text;         // Text: the text; Error: its code ("#N/A"); Date: the text a legacy file gave
    double number = 0;    // Number; Date as the spreadsheet's day number; Bool as 0 or 1
    QString numberFormat; // the format code of the cell ("@", "yyyy-mm-dd"); empty for General
};

// A picture anchored with its top-left corner at a cell, shown at width x height pixels.
// Pictures read from a file carry their anchor and size only (no image bytes).
struct WorkbookPicture
{
    int row = 0;
    int column = 0;
    int width = 0;
    int height = 0;
    QByteArray png;
};

struct WorkbookSheet
{
    QString name;
    // Only cells that hold a value are stored, so a far cell costs nothing.
    std::map<std::pair<int, int>, WorkbookCell> cells; // (row, column)
    std::map<int, double> columnWidths;                // column -> width in characters
    std::map<int, QString> columnFormats;              // column -> number format code
    std::map<int, double> rowHeights;                  // row -> height in points
    std::vector<WorkbookPicture> pictures;

    const WorkbookCell* Cell(int row, int column) const;
    int LastRow() const; // the last row holding a value, 0 for an empty sheet
};

// A cell of a row by the text the programs take from it (Workbook::CellText), in UTF-8, as a
// row is handed over while a sheet is read.
struct WorkbookRowText
{
    int column = 0;
    std::string_view text;
};
using WorkbookRowTexts = std::vector<WorkbookRowText>; // in ascending columns

} // namespace platform
