// The workbook writer's sheet part: rows in ascending order, the cells of a row in ascending
// columns, rows given a height ahead, rows made ahead and copied in, and the part's head and
// tail around the spooled rows when the sheet ends.
#include "platform/WorkbookWriterImpl.h"
#include "platform/WorkbookWriterXml.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace platform::workbook_writer {

namespace {

// True when the text's first or last character is white space (QChar::isSpace), which a
// spreadsheet program drops unless the text is marked to keep it.
bool EdgeIsSpace(std::string_view utf8)
{
    if (utf8.empty())
        return false;
    const auto isSpaceAt = [&](std::size_t from, std::size_t to) {
        const auto first = static_cast<unsigned char>(utf8[from]);
        if (first < 0x80)
            return QChar::isSpace(char32_t(first));
        return QString::fromUtf8(utf8.data() + from, qsizetype(to - from)).front().isSpace();
    };
    std::size_t firstEnd = 1;
    while (firstEnd < utf8.size() && (static_cast<unsigned char>(utf8[firstEnd]) & 0xC0) == 0x80)
        ++firstEnd;
    std::size_t lastStart = utf8.size() - 1;
    while (lastStart > 0 && (static_cast<unsigned char>(utf8[lastStart]) & 0xC0) == 0x80)
        --lastStart;
    return isSpaceAt(0, firstEnd) || isSpaceAt(lastStart, utf8.size());
}

// The start of a row: "<row r="5">", with its height when it has one; `empty` closes it.
void AppendRowStart(std::string* x, int row, const double* height, bool empty)
{
    AppendLiteral(x, "<row r=\"");
    AppendNumber(x, row);
    *x += '"';
    if (height) {
        *x += " ht=\"";
        AppendDouble(x, *height);
        *x += "\" customHeight=\"1\"";
    }
    if (empty)
        AppendLiteral(x, "/>");
    else
        *x += '>';
}

// The start of a cell with its place and style: "<c r="B5" s="1"".
void AppendCellStart(std::string* x, int row, int column, int style)
{
    AppendLiteral(x, "<c r=\"");
    AppendReference(x, row, column);
    *x += '"';
    if (style > 0) {
        AppendLiteral(x, " s=\"");
        AppendNumber(x, style);
        *x += '"';
    }
}

// The rest of a text cell after its start: the text inline, escaped.
void AppendTextValue(std::string* x, std::string_view utf8)
{
    AppendLiteral(x, " t=\"inlineStr\"><is><t");
    if (EdgeIsSpace(utf8))
        AppendLiteral(x, " xml:space=\"preserve\"");
    *x += '>';
    AppendEscaped(x, utf8, false);
    AppendLiteral(x, "</t></is></c>");
}

// The column width as the file stores it, with the cell padding.
double StoredWidth(double width)
{
    return std::floor(double(ColumnPixels(width)) / 7 * 256) / 256;
}

} // namespace

RowsWriter::RowsWriter(const QString& folder)
{
    int e = 0;
    if (!m_spool.Open(folder, std::make_shared<workbook_detail::DeflatePool>(), &e))
        Fail(QStringLiteral("%1: %2").arg(folder, SystemError(e ? e : EIO)));
}

void RowsWriter::Fail(const QString& why)
{
    if (m_error.isEmpty())
        m_error = why;
}

void RowsWriter::SetCell(int r, int c, std::string_view utf8)
{
    if (!m_error.isEmpty())
        return;
    if (r < 1 || r > WorkbookLimits::MaxRows || c < 1 || c > WorkbookLimits::MaxColumns || r < m_row ||
        (r == m_row && c <= m_lastColumn)) {
        Fail(QStringLiteral("row %1, column %2 is out of order or outside the sheet").arg(r).arg(c));
        return;
    }
    if (qsizetype(utf8.size()) > kMaxTextBytes) {
        Fail(QStringLiteral("the text of cell (%1, %2) is longer than %3 bytes").arg(r).arg(c).arg(kMaxTextBytes));
        return;
    }
    if (r != m_row) {
        if (m_rowOpen)
            AppendLiteral(&m_text, "</row>");
        AppendRowStart(&m_text, r, nullptr, false);
        m_rowOpen = true;
        m_row = r;
        if (m_firstRow == 0)
            m_firstRow = r;
    }
    AppendCellStart(&m_text, r, c, 0);
    AppendTextValue(&m_text, utf8);
    m_lastColumn = c;
    m_widestColumn = std::max(m_widestColumn, c);
    if (!m_spool.Add(m_text))
        Fail(SystemError(m_spool.Error() ? m_spool.Error() : EIO));
}

bool RowsWriter::Take(SpooledPiece* out)
{
    if (m_rowOpen)
        m_text += "</row>";
    m_rowOpen = false;
    m_lastColumn = WorkbookLimits::MaxColumns;
    SpooledPiece piece;
    if (!m_error.isEmpty() || !m_spool.TakePiece(m_text, &piece)) {
        Fail(SystemError(m_spool.Error() ? m_spool.Error() : EIO));
        return false;
    }
    m_taken.fd = piece.fd;
    m_taken.crc = quint32(crc32_combine(m_taken.crc, piece.crc, z_off_t(piece.size)));
    m_taken.compressed += piece.compressed;
    m_taken.size += piece.size;
    *out = m_taken;
    return true;
}

void BookWriter::SetColumnWidth(int column, double width)
{
    Sheet* s = Current();
    if (!s)
        return;
    if (column < 1 || column > WorkbookLimits::MaxColumns || s->row > 0) {
        Fail(QStringLiteral("column %1: width set out of order or outside the sheet").arg(column));
        return;
    }
    s->columnWidths[column] = width;
}

void BookWriter::SetRowHeight(int row, double height)
{
    Sheet* s = Current();
    if (!s)
        return;
    if (row < 1 || row > WorkbookLimits::MaxRows || row <= s->row || !std::isfinite(height) || height < 0) {
        Fail(QStringLiteral("row %1: height set out of order or outside the sheet").arg(row));
        return;
    }
    s->rowHeights[row] = height;
}

// Moves to `r`: closes the open row, and the rows passed get their final heights, which
// places the pictures waiting for them. Rows given a height ahead that get no cells are
// written empty on the way.
bool BookWriter::ToRow(Sheet& s, int r)
{
    if (r < s.row || r < 1 || r > WorkbookLimits::MaxRows) {
        Fail(QStringLiteral("row %1 is out of order or outside the sheet").arg(r));
        return false;
    }
    if (r == s.row)
        return true;
    CloseRow(s);
    HeightRowsBefore(s, r);
    s.row = r;
    s.lastColumn = 0;
    s.rowWritten = false;
    PlacePictures(s, false);
    // The heights of rows passed stay while a waiting picture may reach over them.
    const int keep = s.pending.empty() ? s.row : s.pending.front().row;
    s.rowHeights.erase(s.rowHeights.begin(), s.rowHeights.lower_bound(keep));
    return true;
}

// The rows after the open one and before `r` that have a height and no cells.
void BookWriter::HeightRowsBefore(Sheet& s, int r)
{
    for (auto it = s.rowHeights.upper_bound(s.row); it != s.rowHeights.end() && it->first < r;
         it = s.rowHeights.upper_bound(s.row)) {
        s.row = it->first;
        OpenRow(s, true);
    }
}

void BookWriter::OpenRow(Sheet& s, bool empty)
{
    const auto h = s.rowHeights.find(s.row);
    AppendRowStart(&s.cellsText, s.row, h != s.rowHeights.end() ? &h->second : nullptr, empty);
    s.rowWritten = true;
    if (s.firstRow == 0)
        s.firstRow = s.row;
    s.lastRow = s.row;
    s.rowOpen = !empty;
}

void BookWriter::CloseRow(Sheet& s)
{
    if (s.rowOpen)
        s.cellsText += "</row>";
    else if (s.row > 0 && !s.rowWritten && s.rowHeights.count(s.row))
        OpenRow(s, true); // a height and no cells
    s.rowOpen = false;
    SpoolText(s.cells, s.cellsText);
}

// Hands gathered text to its spool; a failed write fails the workbook at once, so the caller
// stops early (a full disk) instead of at the end.
void BookWriter::SpoolText(DeflateSpool& to, std::string& text)
{
    if (!to.Add(text))
        FailFolder(to.Error());
}

// The style of a cell: of its own format when it has one, else of its column's.
int BookWriter::CellStyle(const Sheet& s, int column, const QString& own)
{
    if (!own.isEmpty()) {
        if (own != m_lastCellFormat) {
            m_lastCellFormat = own;
            m_lastCellStyle = StyleIndex(own);
        }
        return m_lastCellStyle;
    }
    const auto it = s.columnStyles.find(column);
    return it == s.columnStyles.end() ? 0 : it->second;
}

// The start of a cell at (row, column) with its style; false when the cell is refused.
bool BookWriter::BeginCell(Sheet& s, int row, int column, int style)
{
    if (column < 1 || column > WorkbookLimits::MaxColumns) {
        Fail(QStringLiteral("row %1, column %2 is outside the sheet").arg(row).arg(column));
        return false;
    }
    if (!ToRow(s, row))
        return false;
    if (column <= s.lastColumn) {
        Fail(QStringLiteral("row %1, column %2 is out of order").arg(row).arg(column));
        return false;
    }
    if (!s.rowOpen)
        OpenRow(s, false);
    s.lastColumn = column;
    s.widestColumn = std::max(s.widestColumn, column);
    AppendCellStart(&s.cellsText, row, column, style);
    return true;
}

void BookWriter::TextCell(int row, int column, std::string_view utf8, const QString& format)
{
    Sheet* s = Current();
    if (!s)
        return;
    if (qsizetype(utf8.size()) > kMaxTextBytes) {
        Fail(QStringLiteral("the text of cell (%1, %2) is longer than %3 bytes").arg(row).arg(column).arg(kMaxTextBytes));
        return;
    }
    if (!BeginCell(*s, row, column, CellStyle(*s, column, format)))
        return;
    AppendTextValue(&s->cellsText, utf8);
}

void BookWriter::NumberCell(int row, int column, double value, bool boolean, const QString& format)
{
    Sheet* s = Current();
    if (!s)
        return;
    if (!std::isfinite(value)) {
        Fail(QStringLiteral("row %1, column %2: not a finite number").arg(row).arg(column));
        return;
    }
    if (!BeginCell(*s, row, column, CellStyle(*s, column, format)))
        return;
    std::string& x = s->cellsText;
    if (boolean) {
        x += " t=\"b\"><v>";
        x += value != 0 ? '1' : '0';
    } else {
        x += "><v>";
        AppendDouble(&x, value);
    }
    x += "</v></c>";
}

// The rows made ahead into the sheet after its rows so far: the sheet's own stretch ends as a
// piece, then comes theirs. No row of them may have a height of its own.
void BookWriter::AddRows(RowsWriter& rows)
{
    Sheet* s = Current();
    if (!s)
        return;
    const int first = rows.FirstRow();
    if (!rows.ErrorString().isEmpty()) {
        Fail(rows.ErrorString());
        return;
    }
    if (first == 0)
        return;
    const int last = rows.LastRow();
    const auto height = s->rowHeights.lower_bound(first);
    if (first <= s->row || (height != s->rowHeights.end() && height->first <= last)) {
        Fail(QStringLiteral("rows %1 to %2 are out of order or have a height").arg(first).arg(last));
        return;
    }
    SpooledPiece own, theirs;
    if (!ToRow(*s, first))
        return;
    if (!s->cells.TakePiece(s->cellsText, &own)) {
        FailFolder(s->cells.Error());
        return;
    }
    if (!rows.Take(&theirs)) {
        Fail(rows.ErrorString());
        return;
    }
    s->body.push_back(own);
    s->body.push_back(theirs);
    // The last of them is closed: no cell goes into it any more.
    s->row = last;
    s->lastColumn = WorkbookLimits::MaxColumns;
    s->rowWritten = true;
    if (s->firstRow == 0)
        s->firstRow = first;
    s->lastRow = last;
    s->widestColumn = std::max(s->widestColumn, rows.WidestColumn());
    PlacePictures(*s, false);
}

std::string BookWriter::SheetHead(const Sheet& s) const
{
    std::string x = kXmlDeclaration;
    x += "<worksheet xmlns=\"";
    x += kMain;
    x += "\" xmlns:r=\"";
    x += kRelationships;
    x += "\"><dimension ref=\"";
    if (s.firstRow > 0) {
        AppendReference(&x, s.firstRow, 1);
        x += ':';
        AppendReference(&x, s.lastRow, s.widestColumn);
    } else {
        x += "A1";
    }
    x += "\"/><sheetViews><sheetView ";
    if (s.index - 1 == m_active)
        x += "tabSelected=\"1\" ";
    x += "workbookViewId=\"0\"/></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
    std::set<int> columns;
    for (const auto& [c, w] : s.columnWidths)
        columns.insert(c);
    for (const auto& [c, style] : s.columnStyles)
        columns.insert(c);
    if (!columns.empty()) {
        x += "<cols>";
        for (const int c : columns) {
            const auto width = s.columnWidths.find(c);
            const bool custom = width != s.columnWidths.end();
            x += "<col min=\"";
            AppendNumber(&x, c);
            x += "\" max=\"";
            AppendNumber(&x, c);
            x += "\" width=\"";
            AppendDouble(&x, StoredWidth(custom ? width->second : kDefaultColumnWidth));
            x += '"';
            const auto style = s.columnStyles.find(c);
            if (style != s.columnStyles.end()) {
                x += " style=\"";
                AppendNumber(&x, style->second);
                x += '"';
            }
            if (custom)
                x += " customWidth=\"1\"";
            x += "/>";
        }
        x += "</cols>";
    }
    x += "<sheetData>";
    return x;
}

std::string BookWriter::SheetTail(const Sheet& s)
{
    std::string x = "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
                    "header=\"0.3\" footer=\"0.3\"/>";
    if (s.pictures > 0)
        x += "<drawing r:id=\"rId1\"/>";
    x += "</worksheet>";
    return x;
}

// Writes the sheet being written into the package: the rows left with a height and no cells,
// the anchors of its last pictures, its part and its drawing's parts.
bool BookWriter::EndSheet()
{
    Sheet& s = *m_sheet;
    CloseRow(s);
    HeightRowsBefore(s, WorkbookLimits::MaxRows + 1);
    SpoolText(s.cells, s.cellsText);
    PlacePictures(s, true);
    if (!m_error.isEmpty())
        return false;
    SpooledPiece last;
    if (!s.cells.TakePiece(s.cellsText, &last))
        return FailFolder(s.cells.Error());
    s.body.push_back(last);
    bool ok = m_zip.AddSpooled(Numbered("xl/worksheets/sheet", quint64(s.index), ".xml"), SheetHead(s), s.body,
                               SheetTail(s));
    if (ok && s.pictures > 0)
        ok = AddDrawing(s);
    m_sheet.reset(); // closes its spools
    return ok || ZipFailed();
}

} // namespace platform::workbook_writer
