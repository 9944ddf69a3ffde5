#pragma once
// The inside of the workbook writer: the sheets, drawings and styles of the package, which a
// ZipWriter puts together. Not for use outside WorkbookWriter*.cpp. Its members are written in
// files by what they write:
//   WorkbookWriterSheet.cpp    the sheet part: rows, cells and their styles, rows made ahead,
//                              the part's head and tail
//   WorkbookWriterDrawing.cpp  pictures: their entries, anchors and the drawing's parts
//   WorkbookWriterStyles.cpp   number formats and the styles part
//   WorkbookWriterPackage.cpp  the sheets' order and names, the workbook, its relationships
//                              and content types, and the end of the package
//
// Every picture becomes its own stored entry the moment it is inserted, while the sheet being
// written, its drawing and the drawing's relationships grow as raw deflate streams in three of
// the zip's spools. When a sheet ends, those parts go into the package (a small head and tail
// compressed around each spooled body); Finish() adds the fixed parts and finishes the zip.
// Nothing held in memory grows with the rows.
#include "platform/WorkbookSheet.h"
#include "platform/WorkbookSpool.h"
#include "platform/ZipWriter.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::workbook_writer {

using workbook_detail::DeflateSpool;
using workbook_detail::SpooledPiece;

constexpr double kDefaultRowHeight = 15;
constexpr double kDefaultColumnWidth = 8.43;

// The pixels of a column of `width` characters of the default font (7 pixels a digit, 5 of
// padding) and of a row of `height` points, as the spreadsheet programs count them.
int ColumnPixels(double width);
int RowPixels(double height);

// A picture whose anchor waits for the heights of the rows it covers.
struct PendingPicture
{
    int row = 0;    // 1-based
    int column = 0; // 1-based
    int width = 0;  // pixels
    int height = 0;
    quint64 id = 0;    // in its sheet's drawing, 1-based
    quint64 media = 0; // in the package, 1-based
};

// Rows made ahead: rendered as the sheet's cells are, compressed into their own spool. What
// is taken out is always the whole stream from its start, so it can go into any number of
// workbooks while more rows are added.
class RowsWriter
{
public:
    explicit RowsWriter(const QString& folder);

    void SetCell(int row, int column, std::string_view utf8);
    // Everything so far as one piece; the last row is closed (no more cells go into it).
    bool Take(SpooledPiece* out);

    int FirstRow() const { return m_firstRow; } // 0 for none
    int LastRow() const { return m_row; }
    int WidestColumn() const { return m_widestColumn; }
    const QString& ErrorString() const { return m_error; }

private:
    void Fail(const QString& why);

    DeflateSpool m_spool;
    std::string m_text; // rendered, not yet compressed
    QString m_error;
    int m_row = 0;        // the last row (open while `m_rowOpen`)
    int m_lastColumn = 0; // of that row
    bool m_rowOpen = false;
    int m_firstRow = 0;
    int m_widestColumn = 0;
    SpooledPiece m_taken; // what was taken out so far, from the start of the file
};

// The workbook being written: the package, its sheets one after another, their styles.
class BookWriter
{
public:
    explicit BookWriter(const QString& path);

    // Ends the sheet being written and starts the next one.
    bool BeginSheet(const QString& name);
    void SetActiveSheet(int index);

    void SetColumnWidth(int column, double width);
    void SetColumnFormat(int column, const QString& format);
    void SetRowHeight(int row, double height);
    void TextCell(int row, int column, std::string_view utf8, const QString& format);
    void NumberCell(int row, int column, double value, bool boolean, const QString& format);
    void InsertPicture(int row, int column, const QByteArray& png);
    void AddRows(RowsWriter& rows);

    bool Finish();
    const QString& ErrorString() const { return m_error; }
    ZipWriter& Zip() { return m_zip; }
    const ZipWriter& Zip() const { return m_zip; }

private:
    // The sheet being written: its spools and where its rows stand.
    struct Sheet
    {
        int index = 0; // 1-based
        DeflateSpool cells, drawing, drawingRels;
        std::string cellsText, drawingText, relsText;
        // The pieces of the cells part before the stretch being spooled in `cells`: its own
        // earlier stretches and rows added whole (AddRows), in order.
        std::vector<SpooledPiece> body;

        std::map<int, double> columnWidths;
        std::map<int, int> columnStyles;  // column -> cellXfs index
        std::map<int, double> rowHeights; // the current row and later ones
        int row = 0;                      // the open row (0: none yet)
        int lastColumn = 0;               // of the open row
        bool rowOpen = false;
        bool rowWritten = false;
        int firstRow = 0, lastRow = 0, widestColumn = 1;
        std::deque<PendingPicture> pending;
        quint64 pictures = 0;
    };

    // Failures: the first one is kept; each returns false.
    void Fail(const QString& why);
    bool FailFolder(int error);
    bool ZipFailed(); // keeps the zip's failure as the workbook's
    // The package's temporary file, made by the first call.
    bool Start() { return m_zip.Start() ? m_error.isEmpty() : ZipFailed(); }
    // The sheet that calls go to: "Sheet1" when none was started.
    Sheet* Current();

    // The sheet part (WorkbookWriterSheet.cpp).
    int CellStyle(const Sheet& s, int column, const QString& own);
    bool ToRow(Sheet& s, int row);
    void HeightRowsBefore(Sheet& s, int row);
    void OpenRow(Sheet& s, bool empty);
    void CloseRow(Sheet& s);
    void SpoolText(DeflateSpool& to, std::string& text);
    bool BeginCell(Sheet& s, int row, int column, int style);
    std::string SheetHead(const Sheet& s) const;
    static std::string SheetTail(const Sheet& s);
    bool EndSheet();

    // The drawing (WorkbookWriterDrawing.cpp).
    void AddPicture(Sheet& s, int row, int column, const QByteArray& png);
    void PlacePictures(Sheet& s, bool all);
    void WriteAnchor(Sheet& s, const PendingPicture& p, int endColumn, int xOff, int endRow, int yOff, quint64 x);
    bool AddDrawing(Sheet& s);
    static double SheetRowHeight(const Sheet& s, int row);
    static int SheetColumnPixels(const Sheet& s, int column);

    // The styles (WorkbookWriterStyles.cpp).
    int StyleIndex(const QString& code);
    std::string Styles() const;

    // The package's other parts (WorkbookWriterPackage.cpp).
    std::string ContentTypes() const;
    std::string WorkbookPart() const;
    std::string WorkbookRelationships() const;
    bool WritePackage();

    ZipWriter m_zip;
    QString m_error;
    bool m_finished = false;

    std::vector<QString> m_sheetNames;
    std::set<QString> m_usedNames;   // lower-cased
    quint64 m_drawingCount = 0; // drawing parts, one for each sheet with pictures
    int m_active = 0;
    std::unique_ptr<Sheet> m_sheet;

    std::map<QString, int> m_styleOf;  // number format code -> cellXfs index
    std::vector<int> m_styleFormatIds; // by cellXfs index - 1
    int m_customFormats = 0;
    quint64 m_media = 0;

    QString m_lastCellFormat; // the last cell format looked up, and its style
    int m_lastCellStyle = 0;
};

} // namespace platform::workbook_writer
