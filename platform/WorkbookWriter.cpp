// The workbook writer: the sheets, drawings and styles of the package, which a ZipWriter
// puts together. Every picture becomes its own stored entry the moment it is inserted, while
// the sheet being written, its drawing and the drawing's relationships grow as raw deflate
// streams in three of the zip's spools. When a sheet ends, those parts go into the package (a
// small head and tail compressed around each spooled body); Finish() adds the fixed parts and
// finishes the zip. Nothing held in memory grows with the rows.
//
// Pictures are placed as the spreadsheet programs place them: a two-cell anchor that moves
// with its top-left cell, its far corner found from the column widths and row heights in
// pixels, its offset on the sheet in EMUs.
#include "platform/WorkbookWriter.h"

#include "platform/WorkbookDetail.h"
#include "platform/WorkbookSpool.h"
#include "platform/ZipWriter.h"

#include <QList>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using namespace workbook_detail;

namespace {

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRelationships[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char kPackageRelationships[] = "http://schemas.openxmlformats.org/package/2006/relationships";

// The longest text a cell holds, in bytes of UTF-8, as the spreadsheet programs take it.
constexpr qsizetype kMaxTextBytes = 32767;
constexpr int kEmuPerPixel = 9525;
constexpr double kDefaultRowHeight = 15;
constexpr double kDefaultColumnWidth = 8.43;
// The first id of a number format that is not built in.
constexpr int kFirstCustomFormat = 164;

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void AppendNumber(std::string* out, qint64 n)
{
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
    out->append(buffer, std::size_t(end - buffer));
}

void AppendDouble(std::string* out, double x)
{
    // The shortest text that reads back as the same number.
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
    out->append(buffer, std::size_t(end - buffer));
}

// "AQ5" for row 5, column 43.
void AppendReference(std::string* out, int row, int column)
{
    char letters[4];
    int n = 0;
    while (column > 0) {
        letters[n++] = char('A' + (column - 1) % 26);
        column = (column - 1) / 26;
    }
    char reference[24];
    int k = 0;
    while (n > 0)
        reference[k++] = letters[--n];
    const auto made = std::to_chars(reference + k, reference + sizeof reference, row);
    out->append(reference, std::size_t(made.ptr - reference));
}

// A literal appended without measuring it at run time.
template <std::size_t N>
void AppendLiteral(std::string* out, const char (&text)[N])
{
    out->append(text, N - 1);
}

bool IsEscapeSequence(const char* p, qsizetype i, qsizetype n)
{
    return i + 6 < n && p[i + 1] == 'x' && p[i + 6] == '_' && std::isxdigit(static_cast<unsigned char>(p[i + 2])) &&
           std::isxdigit(static_cast<unsigned char>(p[i + 3])) &&
           std::isxdigit(static_cast<unsigned char>(p[i + 4])) && std::isxdigit(static_cast<unsigned char>(p[i + 5]));
}

// UTF-8 text escaped for XML. Characters that XML 1.0 cannot carry (control characters but
// tab and line feed; a carriage return would come back as a line feed) are written as
// _xHHHH_, and a text that already holds such a sequence gets its underscore escaped, so
// both read back as they were. In an attribute, quotes and white space are escaped as well.
void AppendEscaped(std::string* out, std::string_view text, bool attribute)
{
    // Most texts hold no byte that may need escaping: they go in at once.
    const auto mayNeed = [attribute](unsigned char c) {
        return c < 0x20 || c == '&' || c == '<' || c == '>' || c == '_' || (attribute && c == '"');
    };
    if (std::none_of(text.begin(), text.end(), [&](char c) { return mayNeed(static_cast<unsigned char>(c)); })) {
        out->append(text);
        return;
    }
    const char* p = text.data();
    const auto n = qsizetype(text.size());
    qsizetype plain = 0; // start of the run not yet appended
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        const char* replacement = nullptr;
        char hex[8];
        switch (c) {
        case '&':
            replacement = "&amp;";
            break;
        case '<':
            replacement = "&lt;";
            break;
        case '>':
            replacement = "&gt;";
            break;
        case '"':
            replacement = attribute ? "&quot;" : nullptr;
            break;
        case '\t':
            replacement = attribute ? "&#9;" : nullptr;
            break;
        case '\n':
            replacement = attribute ? "&#10;" : nullptr;
            break;
        case '_':
            replacement = IsEscapeSequence(p, i, n) ? "_x005F_" : nullptr;
            break;
        default:
            if (c < 0x20) {
                std::snprintf(hex, sizeof hex, "_x%04X_", unsigned(c));
                replacement = hex;
            }
            break;
        }
        if (!replacement)
            continue;
        out->append(p + plain, std::size_t(i - plain));
        *out += replacement;
        plain = i + 1;
    }
    out->append(p + plain, std::size_t(n - plain));
}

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

// The pixels of a column of `width` characters of the default font (7 pixels a digit, 5 of
// padding) and of a row of `height` points, as the spreadsheet programs count them.
int ColumnPixels(double width)
{
    if (width <= 0)
        return 0;
    if (width < 1)
        return int(width * 12 + 0.5);
    return int(width * 7 + 0.5) + 5;
}

int RowPixels(double height)
{
    return int(4.0 / 3.0 * height);
}

// The column width as the file stores it, with the cell padding.
double StoredWidth(double width)
{
    return std::floor(double(ColumnPixels(width)) / 7 * 256) / 256;
}

// Why the spreadsheet programs would refuse this sheet name; empty when they take it.
QString SheetNameProblem(const QString& name)
{
    const qsizetype length = name.toUcs4().size();
    if (length == 0 || length > 31)
        return QStringLiteral("the sheet name \"%1\" is not 1 to 31 characters long").arg(name);
    for (const QChar c : name) {
        if (QStringLiteral("[]:*?/\\").contains(c))
            return QStringLiteral("the sheet name \"%1\" holds one of []:*?/\\").arg(name);
    }
    if (name.startsWith(QLatin1Char('\'')) || name.endsWith(QLatin1Char('\'')))
        return QStringLiteral("the sheet name \"%1\" starts or ends with an apostrophe").arg(name);
    return {};
}

quint32 BigEndian32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

// The PNG without its resolution chunk: the spreadsheet programs scale a picture by its
// stored resolution, and without one it shows at its size in pixels, as it is anchored.
QByteArray WithoutResolution(const QByteArray& png)
{
    QByteArray out = png.left(8);
    qsizetype at = 8;
    while (at + 12 <= png.size()) {
        const quint32 length = BigEndian32(png.constData() + at);
        if (length > quint32(png.size() - at - 12))
            return png; // damaged past its header: kept as it is
        const qsizetype chunk = 12 + qsizetype(length);
        if (png.mid(at + 4, 4) != "pHYs")
            out.append(png.constData() + at, chunk);
        at += chunk;
    }
    out.append(png.constData() + at, png.size() - at);
    return out;
}

struct PendingPicture
{
    int row = 0;    // 1-based
    int column = 0; // 1-based
    int width = 0;  // pixels
    int height = 0;
    quint64 id = 0;    // in its sheet's drawing, 1-based
    quint64 media = 0; // in the package, 1-based
};

std::string Relationship(quint64 id, std::string_view type, std::string_view target)
{
    std::string x = "<Relationship Id=\"rId";
    AppendNumber(&x, qint64(id));
    x += "\" Type=\"";
    x += kRelationships;
    x += '/';
    x += type;
    x += "\" Target=\"";
    x += target;
    x += "\"/>";
    return x;
}

std::string RelationshipsHead()
{
    std::string x = kXmlDeclaration;
    x += "<Relationships xmlns=\"";
    x += kPackageRelationships;
    x += "\">";
    return x;
}

std::string Relationships(std::string_view items)
{
    return RelationshipsHead() + std::string(items) + "</Relationships>";
}

std::string Numbered(const char* before, quint64 n, const char* after)
{
    std::string x = before;
    AppendNumber(&x, qint64(n));
    x += after;
    return x;
}

} // namespace

bool workbook_detail::PngDimensions(const QByteArray& png, int* width, int* height)
{
    if (png.size() < 24 || !png.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)) || png.mid(12, 4) != "IHDR")
        return false;
    const quint32 w = BigEndian32(png.constData() + 16);
    const quint32 h = BigEndian32(png.constData() + 20);
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff)
        return false;
    *width = int(w);
    *height = int(h);
    return true;
}

// Rows made ahead: rendered as the sheet's cells are, compressed into their own spool. What
// is taken out is always the whole stream from its start, so it can go into any number of
// workbooks while more rows are added.
class WorkbookWriter::Rows::Impl
{
public:
    DeflateSpool spool;
    std::string text; // rendered, not yet compressed
    QString error;
    int row = 0;        // the last row (open while `rowOpen`)
    int lastColumn = 0; // of that row
    bool rowOpen = false;
    int firstRow = 0;
    int widestColumn = 0;
    SpooledPiece all; // what was taken out so far, from the start of the file

    void fail(const QString& why)
    {
        if (error.isEmpty())
            error = why;
    }

    void cell(int r, int c, std::string_view utf8)
    {
        if (!error.isEmpty())
            return;
        if (r < 1 || r > WorkbookLimits::MaxRows || c < 1 || c > WorkbookLimits::MaxColumns || r < row ||
            (r == row && c <= lastColumn)) {
            fail(QStringLiteral("row %1, column %2 is out of order or outside the sheet").arg(r).arg(c));
            return;
        }
        if (qsizetype(utf8.size()) > kMaxTextBytes) {
            fail(QStringLiteral("the text of cell (%1, %2) is longer than %3 bytes").arg(r).arg(c).arg(kMaxTextBytes));
            return;
        }
        if (r != row) {
            if (rowOpen)
                AppendLiteral(&text, "</row>");
            AppendRowStart(&text, r, nullptr, false);
            rowOpen = true;
            row = r;
            if (firstRow == 0)
                firstRow = r;
        }
        AppendCellStart(&text, r, c, 0);
        AppendTextValue(&text, utf8);
        lastColumn = c;
        widestColumn = std::max(widestColumn, c);
        if (!spool.Add(text))
            fail(SystemError(spool.Error() ? spool.Error() : EIO));
    }

    // Everything so far as one piece; the last row is closed (no more cells go into it).
    bool take(SpooledPiece* out)
    {
        if (rowOpen)
            text += "</row>";
        rowOpen = false;
        lastColumn = WorkbookLimits::MaxColumns;
        SpooledPiece piece;
        if (!error.isEmpty() || !spool.TakePiece(text, &piece)) {
            fail(SystemError(spool.Error() ? spool.Error() : EIO));
            return false;
        }
        all.fd = piece.fd;
        all.crc = quint32(crc32_combine(all.crc, piece.crc, z_off_t(piece.size)));
        all.compressed += piece.compressed;
        all.size += piece.size;
        *out = all;
        return true;
    }
};

class WorkbookWriter::Impl
{
public:
    explicit Impl(const QString& path) : zip(path) {}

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
        std::map<int, int> columnStyles; // column -> cellXfs index
        std::map<int, double> rowHeights; // the current row and later ones
        int row = 0;                      // the open row (0: none yet)
        int lastColumn = 0;               // of the open row
        bool rowOpen = false;
        bool rowWritten = false;
        int firstRow = 0, lastRow = 0, widestColumn = 1;
        std::deque<PendingPicture> pending;
        quint64 pictures = 0;
    };

    ZipWriter zip;
    QString error;
    bool finished = false;

    std::vector<QString> sheetNames;
    std::set<QString> usedNames; // lower-cased
    std::vector<quint64> drawings; // by sheet: the number of its drawing part, 0 for none
    quint64 drawingCount = 0;
    int active = 0;
    std::unique_ptr<Sheet> sheet;

    std::map<QString, int> styleOf; // number format code -> cellXfs index
    std::vector<int> styleFormatIds; // by cellXfs index - 1
    int customFormats = 0;
    quint64 media = 0;

    QString lastCellFormat; // the last cell format looked up, and its style
    int lastCellStyle = 0;

    void fail(const QString& why)
    {
        if (error.isEmpty())
            error = why;
    }

    bool failFolder(int e)
    {
        fail(QStringLiteral("%1: %2").arg(zip.Folder(), SystemError(e ? e : EIO)));
        return false;
    }

    // Keeps the zip's failure as the workbook's.
    bool zipFailed()
    {
        fail(zip.ErrorString());
        return false;
    }

    // The package's temporary file, made by the first call.
    bool start() { return zip.Start() ? error.isEmpty() : zipFailed(); }

    // The sheet that calls go to: "Sheet1" when none was started.
    Sheet* current()
    {
        if (!start())
            return nullptr;
        if (!sheet && sheetNames.empty())
            beginSheet(QStringLiteral("Sheet1"));
        return error.isEmpty() ? sheet.get() : nullptr;
    }

    bool beginSheet(const QString& name)
    {
        if (!start())
            return false;
        const QString problem = SheetNameProblem(name);
        if (!problem.isEmpty()) {
            fail(problem);
            return false;
        }
        if (!usedNames.insert(name.toLower()).second) {
            fail(QStringLiteral("the sheet name \"%1\" is used twice").arg(name));
            return false;
        }
        if (sheet && !endSheet())
            return false;
        sheetNames.push_back(name);
        drawings.push_back(0);
        sheet = std::make_unique<Sheet>();
        sheet->index = int(sheetNames.size());
        return (zip.OpenSpool(sheet->cells) && zip.OpenSpool(sheet->drawing) && zip.OpenSpool(sheet->drawingRels)) ||
               zipFailed();
    }

    int styleIndex(const QString& code)
    {
        auto it = styleOf.find(code);
        if (it == styleOf.end()) {
            int id = BuiltinFormatId(code);
            if (id <= 0)
                id = kFirstCustomFormat + customFormats++;
            styleFormatIds.push_back(id);
            it = styleOf.emplace(code, int(styleFormatIds.size())).first;
        }
        return it->second;
    }

    int cellStyle(const Sheet& s, int column, const QString& own)
    {
        if (!own.isEmpty()) {
            if (own != lastCellFormat) {
                lastCellFormat = own;
                lastCellStyle = styleIndex(own);
            }
            return lastCellStyle;
        }
        const auto it = s.columnStyles.find(column);
        return it == s.columnStyles.end() ? 0 : it->second;
    }

    static double rowHeight(const Sheet& s, int r)
    {
        const auto it = s.rowHeights.find(r);
        return it == s.rowHeights.end() ? kDefaultRowHeight : it->second;
    }
    static int columnPixels(const Sheet& s, int column)
    {
        const auto it = s.columnWidths.find(column);
        return ColumnPixels(it == s.columnWidths.end() ? kDefaultColumnWidth : it->second);
    }

    // A picture as its own stored entry, its anchor placed once the rows it covers are known.
    void addPicture(Sheet& s, int row, int column, const QByteArray& png)
    {
        PendingPicture p;
        if (!PngDimensions(png, &p.width, &p.height)) {
            fail(QStringLiteral("row %1, column %2: the picture is not a PNG").arg(row).arg(column));
            return;
        }
        if (!toRow(s, row))
            return;
        const QByteArray bytes = WithoutResolution(png);
        p.row = row;
        p.column = column;
        p.id = ++s.pictures;
        p.media = ++media;
        if (!zip.AddStored(Numbered("xl/media/image", p.media, ".png"), bytes)) {
            zipFailed();
            return;
        }
        s.pending.push_back(p);
        placePictures(s, false);
    }

    // ---- rows ----

    // Moves to `r`: closes the open row, and the rows passed get their final heights, which
    // places the pictures waiting for them. Rows given a height ahead that get no cells are
    // written empty on the way.
    bool toRow(Sheet& s, int r)
    {
        if (r < s.row || r < 1 || r > WorkbookLimits::MaxRows) {
            fail(QStringLiteral("row %1 is out of order or outside the sheet").arg(r));
            return false;
        }
        if (r == s.row)
            return true;
        closeRow(s);
        heightRowsBefore(s, r);
        s.row = r;
        s.lastColumn = 0;
        s.rowWritten = false;
        placePictures(s, false);
        // The heights of rows passed stay while a waiting picture may reach over them.
        const int keep = s.pending.empty() ? s.row : s.pending.front().row;
        s.rowHeights.erase(s.rowHeights.begin(), s.rowHeights.lower_bound(keep));
        return true;
    }

    // The rows after the open one and before `r` that have a height and no cells.
    void heightRowsBefore(Sheet& s, int r)
    {
        for (auto it = s.rowHeights.upper_bound(s.row); it != s.rowHeights.end() && it->first < r;
             it = s.rowHeights.upper_bound(s.row)) {
            s.row = it->first;
            openRow(s, true);
        }
    }

    void openRow(Sheet& s, bool empty)
    {
        const auto h = s.rowHeights.find(s.row);
        AppendRowStart(&s.cellsText, s.row, h != s.rowHeights.end() ? &h->second : nullptr, empty);
        s.rowWritten = true;
        if (s.firstRow == 0)
            s.firstRow = s.row;
        s.lastRow = s.row;
        s.rowOpen = !empty;
    }

    void closeRow(Sheet& s)
    {
        if (s.rowOpen)
            s.cellsText += "</row>";
        else if (s.row > 0 && !s.rowWritten && s.rowHeights.count(s.row))
            openRow(s, true); // a height and no cells
        s.rowOpen = false;
        spool(s.cells, s.cellsText);
    }

    // Hands gathered text to its spool; a failed write fails the workbook at once, so the
    // caller stops early (a full disk) instead of at the end.
    void spool(DeflateSpool& to, std::string& text)
    {
        if (!to.Add(text))
            failFolder(to.Error());
    }

    // The start of a cell at (row, column) with its style; false when the cell is refused.
    bool beginCell(Sheet& s, int row, int column, int style)
    {
        if (column < 1 || column > WorkbookLimits::MaxColumns) {
            fail(QStringLiteral("row %1, column %2 is outside the sheet").arg(row).arg(column));
            return false;
        }
        if (!toRow(s, row))
            return false;
        if (column <= s.lastColumn) {
            fail(QStringLiteral("row %1, column %2 is out of order").arg(row).arg(column));
            return false;
        }
        if (!s.rowOpen)
            openRow(s, false);
        s.lastColumn = column;
        s.widestColumn = std::max(s.widestColumn, column);
        AppendCellStart(&s.cellsText, row, column, style);
        return true;
    }

    void textCell(int row, int column, std::string_view utf8, const QString& format)
    {
        Sheet* s = current();
        if (!s)
            return;
        if (qsizetype(utf8.size()) > kMaxTextBytes) {
            fail(QStringLiteral("the text of cell (%1, %2) is longer than %3 bytes").arg(row).arg(column).arg(kMaxTextBytes));
            return;
        }
        if (!beginCell(*s, row, column, cellStyle(*s, column, format)))
            return;
        AppendTextValue(&s->cellsText, utf8);
    }

    void numberCell(int row, int column, double value, bool boolean, const QString& format)
    {
        Sheet* s = current();
        if (!s)
            return;
        if (!std::isfinite(value)) {
            fail(QStringLiteral("row %1, column %2: not a finite number").arg(row).arg(column));
            return;
        }
        if (!beginCell(*s, row, column, cellStyle(*s, column, format)))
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

    // The rows made ahead into the sheet after its rows so far: the sheet's own stretch ends
    // as a piece, then comes theirs. No row of them may have a height of its own.
    void addRows(Sheet& s, Rows::Impl& rows)
    {
        const int first = rows.firstRow;
        if (!rows.error.isEmpty()) {
            fail(rows.error);
            return;
        }
        if (first == 0)
            return;
        const int last = rows.row;
        const auto height = s.rowHeights.lower_bound(first);
        if (first <= s.row || (height != s.rowHeights.end() && height->first <= last)) {
            fail(QStringLiteral("rows %1 to %2 are out of order or have a height").arg(first).arg(last));
            return;
        }
        SpooledPiece own, theirs;
        if (!toRow(s, first))
            return;
        if (!s.cells.TakePiece(s.cellsText, &own)) {
            failFolder(s.cells.Error());
            return;
        }
        if (!rows.take(&theirs)) {
            fail(rows.error);
            return;
        }
        s.body.push_back(own);
        s.body.push_back(theirs);
        // The last of them is closed: no cell goes into it any more.
        s.row = last;
        s.lastColumn = WorkbookLimits::MaxColumns;
        s.rowWritten = true;
        if (s.firstRow == 0)
            s.firstRow = first;
        s.lastRow = last;
        s.widestColumn = std::max(s.widestColumn, rows.widestColumn);
        placePictures(s, false);
    }

    // Writes the anchors of the waiting pictures whose rows all have their final heights
    // (all of them at the end), in the order they were inserted.
    void placePictures(Sheet& s, bool all)
    {
        while (!s.pending.empty()) {
            const PendingPicture& p = s.pending.front();
            int endRow = p.row;
            int down = p.height;
            for (;;) {
                if ((!all && endRow > s.row) || endRow > WorkbookLimits::MaxRows) {
                    if (!all)
                        return; // a row it reaches over may still get a height
                    break;
                }
                const int pixels = RowPixels(rowHeight(s, endRow));
                if (down < pixels)
                    break;
                down -= pixels;
                ++endRow;
            }
            int endColumn = p.column;
            int across = p.width;
            while (across >= columnPixels(s, endColumn) && endColumn < WorkbookLimits::MaxColumns + 1) {
                across -= columnPixels(s, endColumn);
                ++endColumn;
            }
            quint64 left = 0;
            for (int c = 1; c < p.column; ++c)
                left += quint64(columnPixels(s, c));
            writeAnchor(s, p, endColumn, across, endRow, down, left);
            s.pending.pop_front();
        }
    }

    void writeAnchor(Sheet& s, const PendingPicture& p, int endColumn, int xOff, int endRow, int yOff, quint64 x)
    {
        std::string& a = s.drawingText;
        a += "<xdr:twoCellAnchor editAs=\"oneCell\"><xdr:from><xdr:col>";
        AppendNumber(&a, p.column - 1);
        a += "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>";
        AppendNumber(&a, p.row - 1);
        a += "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>";
        AppendNumber(&a, endColumn - 1);
        a += "</xdr:col><xdr:colOff>";
        AppendNumber(&a, qint64(xOff) * kEmuPerPixel);
        a += "</xdr:colOff><xdr:row>";
        AppendNumber(&a, endRow - 1);
        a += "</xdr:row><xdr:rowOff>";
        AppendNumber(&a, qint64(yOff) * kEmuPerPixel);
        a += "</xdr:rowOff></xdr:to><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"";
        AppendNumber(&a, qint64(p.id) + 1);
        a += "\" name=\"Picture ";
        AppendNumber(&a, qint64(p.id));
        a += "\"/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr>"
             "<xdr:blipFill><a:blip xmlns:r=\"";
        a += kRelationships;
        a += "\" r:embed=\"rId";
        AppendNumber(&a, qint64(p.id));
        a += "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr><a:xfrm><a:off x=\"";
        AppendNumber(&a, qint64(x) * kEmuPerPixel);
        a += "\" y=\"";
        // The place on the sheet counts the rows above at the default height, as the
        // spreadsheet programs write it; the anchor cells above are what places the picture.
        AppendNumber(&a, qint64(p.row - 1) * RowPixels(kDefaultRowHeight) * kEmuPerPixel);
        a += "\"/><a:ext cx=\"";
        AppendNumber(&a, qint64(p.width) * kEmuPerPixel);
        a += "\" cy=\"";
        AppendNumber(&a, qint64(p.height) * kEmuPerPixel);
        a += "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>"
             "<xdr:clientData/></xdr:twoCellAnchor>";
        spool(s.drawing, s.drawingText);

        s.relsText += Relationship(p.id, "image", Numbered("../media/image", p.media, ".png"));
        spool(s.drawingRels, s.relsText);
    }

    // ---- the end of a sheet ----

    std::string sheetHead(const Sheet& s) const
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
        if (s.index - 1 == active)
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

    static std::string sheetTail(const Sheet& s)
    {
        std::string x = "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
                        "header=\"0.3\" footer=\"0.3\"/>";
        if (s.pictures > 0)
            x += "<drawing r:id=\"rId1\"/>";
        x += "</worksheet>";
        return x;
    }

    // Writes the sheet being written into the package: the rows left with a height and no
    // cells, the anchors of its last pictures, its part and its drawing's parts.
    bool endSheet()
    {
        Sheet& s = *sheet;
        closeRow(s);
        heightRowsBefore(s, WorkbookLimits::MaxRows + 1);
        spool(s.cells, s.cellsText);
        placePictures(s, true);
        if (!error.isEmpty())
            return false;
        const auto n = quint64(s.index);
        SpooledPiece last;
        if (!s.cells.TakePiece(s.cellsText, &last))
            return failFolder(s.cells.Error());
        s.body.push_back(last);
        bool ok = zip.AddSpooled(Numbered("xl/worksheets/sheet", n, ".xml"), sheetHead(s), s.body, sheetTail(s));
        if (ok && s.pictures > 0) {
            const quint64 d = drawings.back() = ++drawingCount;
            std::string drawingHead = kXmlDeclaration;
            drawingHead += "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
                           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">";
            ok = zip.AddSpooled(Numbered("xl/drawings/drawing", d, ".xml"), drawingHead, s.drawing, s.drawingText,
                            "</xdr:wsDr>") &&
                 zip.AddSpooled(Numbered("xl/drawings/_rels/drawing", d, ".xml.rels"), RelationshipsHead(), s.drawingRels,
                            s.relsText, "</Relationships>") &&
                 zip.AddDeflated(Numbered("xl/worksheets/_rels/sheet", n, ".xml.rels"),
                         Relationships(Relationship(1, "drawing", Numbered("../drawings/drawing", d, ".xml"))));
        }
        sheet.reset(); // closes its spools
        return ok || zipFailed();
    }

    // ---- the fixed parts ----

    std::string styles() const
    {
        std::string x = kXmlDeclaration;
        x += "<styleSheet xmlns=\"";
        x += kMain;
        x += "\">";
        std::vector<std::pair<int, QString>> custom;
        for (const auto& [code, index] : styleOf) {
            const int id = styleFormatIds[std::size_t(index - 1)];
            if (id >= kFirstCustomFormat)
                custom.emplace_back(id, code);
        }
        if (!custom.empty()) {
            std::sort(custom.begin(), custom.end());
            x += "<numFmts count=\"";
            AppendNumber(&x, qint64(custom.size()));
            x += "\">";
            for (const auto& [id, code] : custom) {
                x += "<numFmt numFmtId=\"";
                AppendNumber(&x, id);
                x += "\" formatCode=\"";
                AppendEscaped(&x, code.toUtf8().toStdString(), true);
                x += "\"/>";
            }
            x += "</numFmts>";
        }
        // No theme part is written, so the font names no theme colour or scheme.
        x += "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
             "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
             "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
             "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
             "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
             "</cellStyleXfs><cellXfs count=\"";
        AppendNumber(&x, qint64(styleFormatIds.size()) + 1);
        x += "\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
        for (const int id : styleFormatIds) {
            x += "<xf numFmtId=\"";
            AppendNumber(&x, id);
            x += "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>";
        }
        x += "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
             "</cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";
        return x;
    }

    std::string contentTypes() const
    {
        std::string x = kXmlDeclaration;
        x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" "
             "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
        if (media > 0)
            x += "<Default Extension=\"png\" ContentType=\"image/png\"/>";
        x += "<Override PartName=\"/xl/workbook.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
        for (std::size_t i = 1; i <= sheetNames.size(); ++i)
            x += Numbered("<Override PartName=\"/xl/worksheets/sheet", i,
                          ".xml\" "
                          "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>");
        x += "<Override PartName=\"/xl/styles.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
        for (quint64 d = 1; d <= drawingCount; ++d)
            x += Numbered("<Override PartName=\"/xl/drawings/drawing", d,
                          ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/>");
        x += "</Types>";
        return x;
    }

    std::string workbookPart() const
    {
        std::string x = kXmlDeclaration;
        x += "<workbook xmlns=\"";
        x += kMain;
        x += "\" xmlns:r=\"";
        x += kRelationships;
        x += "\"><workbookPr/><bookViews><workbookView activeTab=\"";
        AppendNumber(&x, active);
        x += "\"/></bookViews><sheets>";
        for (std::size_t i = 0; i < sheetNames.size(); ++i) {
            x += "<sheet name=\"";
            AppendEscaped(&x, sheetNames[i].toUtf8().toStdString(), true);
            x += Numbered("\" sheetId=\"", i + 1, "\"");
            x += Numbered(" r:id=\"rId", i + 1, "\"/>");
        }
        x += "</sheets></workbook>";
        return x;
    }

    std::string workbookRelationships() const
    {
        std::string items;
        for (std::size_t i = 1; i <= sheetNames.size(); ++i)
            items += Relationship(i, "worksheet", Numbered("worksheets/sheet", i, ".xml"));
        items += Relationship(sheetNames.size() + 1, "styles", "styles.xml");
        return Relationships(items);
    }

    bool writePackage()
    {
        if (!current() || !endSheet())
            return false;
        if (std::size_t(active) >= sheetNames.size())
            active = 0;
        return (zip.AddDeflated("xl/workbook.xml", workbookPart()) &&
                zip.AddDeflated("xl/_rels/workbook.xml.rels", workbookRelationships()) &&
                zip.AddDeflated("xl/styles.xml", styles()) &&
                zip.AddDeflated("_rels/.rels", Relationships(Relationship(1, "officeDocument", "xl/workbook.xml"))) &&
                zip.AddDeflated("[Content_Types].xml", contentTypes()) && zip.Finish()) ||
               zipFailed();
    }

};

WorkbookWriter::Rows::Rows(const QString& folder) : d(std::make_unique<Impl>())
{
    int e = 0;
    if (!d->spool.Open(folder, std::make_shared<DeflatePool>(), &e))
        d->fail(QStringLiteral("%1: %2").arg(folder, SystemError(e ? e : EIO)));
}

WorkbookWriter::Rows::~Rows() = default;

void WorkbookWriter::Rows::SetCellUtf8(int row, int column, std::string_view text)
{
    d->cell(row, column, text);
}

int WorkbookWriter::Rows::FirstRow() const
{
    return d->firstRow;
}

int WorkbookWriter::Rows::LastRow() const
{
    return d->row;
}

QString WorkbookWriter::Rows::ErrorString() const
{
    return d->error;
}

bool WorkbookWriter::Rows::Failed() const
{
    return !d->error.isEmpty();
}

WorkbookWriter::WorkbookWriter(const QString& path) : d(std::make_unique<Impl>(path)) {}

WorkbookWriter::~WorkbookWriter() = default; // the zip removes an unfinished package

void WorkbookWriter::AddSheet(const QString& name)
{
    d->beginSheet(name);
}

void WorkbookWriter::SetActiveSheet(int index)
{
    d->active = std::max(index, 0);
}

void WorkbookWriter::SetColumnWidth(int column, double width)
{
    Impl::Sheet* s = d->current();
    if (!s)
        return;
    if (column < 1 || column > WorkbookLimits::MaxColumns || s->row > 0) {
        d->fail(QStringLiteral("column %1: width set out of order or outside the sheet").arg(column));
        return;
    }
    s->columnWidths[column] = width;
}

void WorkbookWriter::SetColumnFormat(int column, const QString& format)
{
    Impl::Sheet* s = d->current();
    if (!s)
        return;
    if (column < 1 || column > WorkbookLimits::MaxColumns || s->row > 0) {
        d->fail(QStringLiteral("column %1: format set out of order or outside the sheet").arg(column));
        return;
    }
    if (format.isEmpty())
        s->columnStyles.erase(column);
    else
        s->columnStyles[column] = d->styleIndex(format);
}

void WorkbookWriter::SetRowHeight(int row, double height)
{
    Impl::Sheet* s = d->current();
    if (!s)
        return;
    if (row < 1 || row > WorkbookLimits::MaxRows || row <= s->row || !std::isfinite(height) || height < 0) {
        d->fail(QStringLiteral("row %1: height set out of order or outside the sheet").arg(row));
        return;
    }
    s->rowHeights[row] = height;
}

void WorkbookWriter::SetCell(int row, int column, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    d->textCell(row, column, {utf8.constData(), std::size_t(utf8.size())}, QString());
}

void WorkbookWriter::SetCellUtf8(int row, int column, std::string_view text)
{
    d->textCell(row, column, text, QString());
}

void WorkbookWriter::SetNumber(int row, int column, double value)
{
    d->numberCell(row, column, value, false, QString());
}

void WorkbookWriter::SetValue(int row, int column, const WorkbookCell& cell)
{
    switch (cell.kind) {
    case WorkbookCell::Kind::Text:
    case WorkbookCell::Kind::Error: {
        const QByteArray utf8 = cell.text.toUtf8();
        d->textCell(row, column, {utf8.constData(), std::size_t(utf8.size())}, cell.numberFormat);
        return;
    }
    case WorkbookCell::Kind::Number:
    case WorkbookCell::Kind::Date:
        d->numberCell(row, column, cell.number, false, cell.numberFormat);
        return;
    case WorkbookCell::Kind::Bool:
        d->numberCell(row, column, cell.number, true, cell.numberFormat);
        return;
    }
}

void WorkbookWriter::AddRows(Rows& rows)
{
    Impl::Sheet* s = d->current();
    if (!s)
        return;
    d->addRows(*s, *rows.d);
}

void WorkbookWriter::InsertPicture(int row, int column, const QByteArray& png)
{
    Impl::Sheet* s = d->current();
    if (!s)
        return;
    if (column < 1 || column > WorkbookLimits::MaxColumns) {
        d->fail(QStringLiteral("row %1, column %2 is outside the sheet").arg(row).arg(column));
        return;
    }
    d->addPicture(*s, row, column, png);
}

bool WorkbookWriter::Finish()
{
    if (d->finished)
        return d->error.isEmpty();
    if (!d->start() || !d->error.isEmpty() || !d->writePackage()) {
        d->zip.Discard();
        return false;
    }
    d->finished = true;
    return true;
}

QString WorkbookWriter::ErrorString() const
{
    return d->error;
}

bool WorkbookWriter::Failed() const
{
    return !d->error.isEmpty();
}

} // namespace platform
