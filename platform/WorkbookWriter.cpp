// The OOXML writer for workbooks without pictures: the package parts are written straight
// from the sheets' cells into a zip through libzip. A report of 100,000 rows spends its time
// here, so every cell is one append into a byte buffer, texts go into the shared-string
// table once each, and the parts are packed at the fastest compression level.
//
// It writes what the reader takes back: cell values with their kind and number format,
// column widths and formats, custom row heights and the active sheet.
#include "platform/WorkbookDetail.h"

#include "platform/TextRowsSheet.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryFile>

#include <zip.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include <unistd.h>

namespace platform::workbook_detail {

namespace {

const char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRelationships[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char kPackageRelationships[] = "http://schemas.openxmlformats.org/package/2006/relationships";
const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The longest text a cell holds, in bytes of UTF-8, as the spreadsheet programs take it.
constexpr qsizetype kMaxTextBytes = 32767;

// A growing byte buffer; std::string appends run several times faster than QByteArray's
// for the many short pieces of a sheet.
class Bytes
{
public:
    Bytes() = default;
    template <std::size_t N> explicit Bytes(const char (&text)[N]) : m_bytes(text, N - 1) {}

    template <std::size_t N> Bytes& operator+=(const char (&text)[N])
    {
        m_bytes.append(text, N - 1);
        return *this;
    }
    Bytes& operator+=(std::string_view text)
    {
        m_bytes.append(text);
        return *this;
    }
    Bytes& operator+=(const Bytes& other)
    {
        m_bytes.append(other.m_bytes);
        return *this;
    }
    Bytes& operator+=(char c)
    {
        m_bytes.push_back(c);
        return *this;
    }
    void append(const char* p, std::size_t n) { m_bytes.append(p, n); }
    void reserve(std::size_t n) { m_bytes.reserve(n); }
    // Puts `other` over the bytes from `at` on.
    void overwrite(std::size_t at, const Bytes& other) { m_bytes.replace(at, other.size(), other.m_bytes); }
    const char* data() const { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }

private:
    std::string m_bytes;
};

void AppendNumber(Bytes* out, qint64 n)
{
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
    out->append(buffer, std::size_t(end - buffer));
}

void AppendDouble(Bytes* out, double x)
{
    // The shortest text that reads back as the same number.
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
    out->append(buffer, std::size_t(end - buffer));
}

// "AQ" for column 43.
void AppendColumnName(Bytes* out, int column)
{
    char letters[4];
    int n = 0;
    while (column > 0) {
        const int digit = (column - 1) % 26;
        letters[n++] = char('A' + digit);
        column = (column - 1) / 26;
    }
    while (n > 0)
        *out += letters[--n];
}

void AppendReference(Bytes* out, int row, int column)
{
    AppendColumnName(out, column);
    AppendNumber(out, row);
}

// UTF-8 text escaped for XML. Characters that XML 1.0 cannot carry (control characters but
// tab and line feed; a carriage return would come back as a line feed) are written as
// _xHHHH_, and a text that already holds such a sequence gets its underscore escaped, so
// both read back as they were. In an attribute, quotes and white space are escaped as well.
void AppendEscaped(Bytes* out, const QByteArray& text, bool attribute)
{
    const char* p = text.constData();
    const qsizetype n = text.size();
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
            if (attribute)
                replacement = "&quot;";
            break;
        case '\t':
            if (attribute)
                replacement = "&#9;";
            break;
        case '\n':
            if (attribute)
                replacement = "&#10;";
            break;
        case '_':
            if (i + 6 < n && p[i + 1] == 'x' && p[i + 6] == '_' &&
                std::isxdigit(static_cast<unsigned char>(p[i + 2])) &&
                std::isxdigit(static_cast<unsigned char>(p[i + 3])) &&
                std::isxdigit(static_cast<unsigned char>(p[i + 4])) &&
                std::isxdigit(static_cast<unsigned char>(p[i + 5])))
                replacement = "_x005F_";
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
        *out += std::string_view(replacement);
        plain = i + 1;
    }
    out->append(p + plain, std::size_t(n - plain));
}

Bytes Escaped(const QString& text, bool attribute)
{
    Bytes out;
    AppendEscaped(&out, text.toUtf8(), attribute);
    return out;
}

// The column width as the file stores it, with the cell padding: what the spreadsheet
// shows as `width` characters of the default font (7 pixels a digit, 5 of padding).
double StoredWidth(double width)
{
    if (width <= 0)
        return 0;
    const double pixels = width < 1 ? std::floor(width * 12 + 0.5) : std::floor(width * 7 + 0.5) + 5;
    return std::floor(pixels / 7 * 256) / 256;
}

constexpr double kDefaultColumnWidth = 8.43;

// A sheet name the spreadsheet programs accept: 1 to 31 characters, none of []:*?/\ and no
// apostrophe at either end.
QString CheckSheetName(const QString& name)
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

class Package
{
public:
    // The number formats in use: the index of the cell style (cellXfs) of each code.
    int styleOf(const QString& code)
    {
        if (code.isEmpty())
            return 0;
        const auto it = m_styleIndex.constFind(code);
        if (it != m_styleIndex.constEnd())
            return it.value();
        int id = BuiltinFormatId(code);
        if (id <= 0)
            id = 164 + int(m_customFormats.size());
        if (id >= 164)
            m_customFormats.push_back({id, code});
        m_styleFormatIds.push_back(id);
        const int index = int(m_styleFormatIds.size()); // 0 is General
        m_styleIndex.insert(code, index);
        return index;
    }

    // The index of a text in the shared-string table, added when new; -1 when the text is
    // longer than a cell holds.
    qint64 stringOf(const QString& text)
    {
        ++m_stringReferences;
        // Texts copied from one another share their characters: most are found by where
        // the characters are, in a small table that stays in the processor's cache, without
        // hashing them. The sheets do not change while they are written, so a place and a
        // size stand for one text.
        Recent& recent = m_recent[(quintptr(text.constData()) >> 4) % m_recent.size()];
        if (recent.characters == text.constData() && recent.size == text.size())
            return recent.index;
        const auto it = m_stringIndex.constFind(text);
        if (it != m_stringIndex.constEnd()) {
            recent = {text.constData(), text.size(), it.value()};
            return it.value();
        }
        const QByteArray utf8 = text.toUtf8();
        if (utf8.size() > kMaxTextBytes)
            return -1;
        const qint64 index = m_stringIndex.size();
        m_stringIndex.insert(text, index);
        recent = {text.constData(), text.size(), index};
        m_strings += "<si><t";
        if (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()))
            m_strings += " xml:space=\"preserve\"";
        m_strings += '>';
        AppendEscaped(&m_strings, utf8, false);
        m_strings += "</t></si>";
        return index;
    }

    bool sheet(const WorkbookSheet& sheet, bool selected, Bytes* xml, QString* error)
    {
        xml->reserve(sheet.cells.size() * 32 + 1024);
        *xml += kXmlDeclaration;
        *xml += "<worksheet xmlns=\"";
        *xml += kMain;
        *xml += "\" xmlns:r=\"";
        *xml += kRelationships;
        // The used range is known once the cells are written: room is kept for the
        // widest one, and the rest is left as white space inside the tag.
        *xml += "\"><dimension ref=\"";
        const std::size_t dimension = xml->size();
        *xml += "A1\"                     /><sheetViews><sheetView ";
        if (selected)
            *xml += "tabSelected=\"1\" ";
        *xml += "workbookViewId=\"0\"/></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";

        std::set<int> columns;
        for (const auto& [column, width] : sheet.columnWidths)
            columns.insert(column);
        for (const auto& [column, code] : sheet.columnFormats)
            columns.insert(column);
        if (!columns.empty()) {
            *xml += "<cols>";
            for (int column : columns) {
                const auto width = sheet.columnWidths.find(column);
                const auto code = sheet.columnFormats.find(column);
                const bool custom = width != sheet.columnWidths.end();
                *xml += "<col min=\"";
                AppendNumber(xml, column);
                *xml += "\" max=\"";
                AppendNumber(xml, column);
                *xml += "\" width=\"";
                AppendDouble(xml, StoredWidth(custom ? width->second : kDefaultColumnWidth));
                *xml += '"';
                if (code != sheet.columnFormats.end()) {
                    *xml += " style=\"";
                    AppendNumber(xml, styleOf(code->second));
                    *xml += '"';
                }
                if (custom)
                    *xml += " customWidth=\"1\"";
                *xml += "/>";
            }
            *xml += "</cols>";
        }

        // The column formats by column, for the cells without a format of their own.
        std::vector<int> columnStyle;
        for (const auto& [column, code] : sheet.columnFormats) {
            if (std::size_t(column) >= columnStyle.size())
                columnStyle.resize(std::size_t(column) + 1, 0);
            columnStyle[std::size_t(column)] = styleOf(code);
        }

        *xml += "<sheetData>";
        auto height = sheet.rowHeights.begin();
        const auto openRow = [&](int row, bool empty) {
            *xml += "<row r=\"";
            AppendNumber(xml, row);
            *xml += '"';
            if (height != sheet.rowHeights.end() && height->first == row) {
                *xml += " ht=\"";
                AppendDouble(xml, height->second);
                *xml += "\" customHeight=\"1\"";
                ++height;
            }
            *xml += empty ? "/>" : ">";
        };
        // Rows with a height and no cells before `row`.
        const auto heightsBefore = [&](int row) {
            while (height != sheet.rowHeights.end() && height->first < row)
                openRow(height->first, true);
        };
        int row = 0;
        int lastColumn = 1;
        QString cellFormat; // the last cell's own format, and its style
        int cellFormatStyle = 0;
        for (const auto& [at, cell] : sheet.cells) {
            if (at.first != row) {
                if (row > 0)
                    *xml += "</row>";
                row = at.first;
                heightsBefore(row);
                openRow(row, false);
            }
            int style = 0;
            if (!cell.numberFormat.isEmpty()) {
                if (cell.numberFormat != cellFormat) {
                    cellFormat = cell.numberFormat;
                    cellFormatStyle = styleOf(cellFormat);
                }
                style = cellFormatStyle;
            } else if (std::size_t(at.second) < columnStyle.size()) {
                style = columnStyle[std::size_t(at.second)];
            }
            lastColumn = std::max(lastColumn, at.second);
            *xml += "<c r=\"";
            AppendReference(xml, at.first, at.second);
            *xml += '"';
            if (style > 0) {
                *xml += " s=\"";
                AppendNumber(xml, style);
                *xml += '"';
            }
            switch (cell.kind) {
            case WorkbookCell::Kind::Text:
            case WorkbookCell::Kind::Error: {
                const qint64 index = stringOf(cell.text);
                if (index < 0) {
                    *error = QStringLiteral("the text of cell (%1, %2) is longer than %3 bytes")
                                 .arg(at.first)
                                 .arg(at.second)
                                 .arg(kMaxTextBytes);
                    return false;
                }
                *xml += " t=\"s\"><v>";
                AppendNumber(xml, index);
                break;
            }
            case WorkbookCell::Kind::Number:
            case WorkbookCell::Kind::Date:
                if (!std::isfinite(cell.number)) {
                    *error =
                        QStringLiteral("cell (%1, %2) is not a finite number").arg(at.first).arg(at.second);
                    return false;
                }
                *xml += "><v>";
                AppendDouble(xml, cell.number);
                break;
            case WorkbookCell::Kind::Bool:
                *xml += " t=\"b\"><v>";
                *xml += cell.number != 0 ? '1' : '0';
                break;
            }
            *xml += "</v></c>";
        }
        if (row > 0)
            *xml += "</row>";
        heightsBefore(Workbook::MaxRows + 1);
        if (!sheet.cells.empty()) {
            Bytes range;
            AppendReference(&range, sheet.cells.begin()->first.first, 1);
            range += ':';
            AppendReference(&range, sheet.lastRow(), lastColumn);
            range += '"';
            xml->overwrite(dimension, range);
        }
        *xml += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
                "header=\"0.3\" footer=\"0.3\"/></worksheet>";
        return true;
    }

    // A sheet of texts held as rows of `columns` texts one after another.
    bool textRows(const std::vector<QString>& texts, int columns, Bytes* xml, QString* error)
    {
        xml->reserve(texts.size() * 24 + 1024);
        *xml += kXmlDeclaration;
        *xml += "<worksheet xmlns=\"";
        *xml += kMain;
        *xml += "\" xmlns:r=\"";
        *xml += kRelationships;
        *xml += "\"><dimension ref=\"";
        const std::size_t dimension = xml->size();
        *xml += "A1\"                     /><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/>"
                "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/><sheetData>";
        const int rows = columns > 0 ? int(texts.size() / std::size_t(columns)) : 0;
        int firstRow = 0, lastRow = 0, lastColumn = 1;
        for (int r = 1; r <= rows; ++r) {
            const QString* row = texts.data() + std::size_t(r - 1) * std::size_t(columns);
            bool open = false;
            for (int c = 1; c <= columns; ++c) {
                const QString& text = row[c - 1];
                if (text.isEmpty())
                    continue;
                if (!open) {
                    *xml += "<row r=\"";
                    AppendNumber(xml, r);
                    *xml += "\">";
                    open = true;
                    if (firstRow == 0)
                        firstRow = r;
                    lastRow = r;
                }
                lastColumn = std::max(lastColumn, c);
                const qint64 index = stringOf(text);
                if (index < 0) {
                    *error = QStringLiteral("the text of cell (%1, %2) is longer than %3 bytes")
                                 .arg(r)
                                 .arg(c)
                                 .arg(kMaxTextBytes);
                    return false;
                }
                *xml += "<c r=\"";
                AppendReference(xml, r, c);
                *xml += "\" t=\"s\"><v>";
                AppendNumber(xml, index);
                *xml += "</v></c>";
            }
            if (open)
                *xml += "</row>";
        }
        *xml += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
                "header=\"0.3\" footer=\"0.3\"/></worksheet>";
        if (firstRow > 0) {
            Bytes range;
            AppendReference(&range, firstRow, 1);
            range += ':';
            AppendReference(&range, lastRow, lastColumn);
            range += '"';
            xml->overwrite(dimension, range);
        }
        return true;
    }

    Bytes styles() const
    {
        Bytes xml(kXmlDeclaration);
        xml += "<styleSheet xmlns=\"";
        xml += kMain;
        xml += "\">";
        if (!m_customFormats.empty()) {
            xml += "<numFmts count=\"";
            AppendNumber(&xml, qint64(m_customFormats.size()));
            xml += "\">";
            for (const auto& [id, code] : m_customFormats) {
                xml += "<numFmt numFmtId=\"";
                AppendNumber(&xml, id);
                xml += "\" formatCode=\"";
                xml += Escaped(code, true);
                xml += "\"/>";
            }
            xml += "</numFmts>";
        }
        // No theme part is written, so the font names no theme colour or scheme.
        xml += "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family "
               "val=\"2\"/></font></fonts>"
               "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
               "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
               "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
               "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
               "</cellStyleXfs><cellXfs count=\"";
        AppendNumber(&xml, qint64(m_styleFormatIds.size()) + 1);
        xml += "\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
        for (int id : m_styleFormatIds) {
            xml += "<xf numFmtId=\"";
            AppendNumber(&xml, id);
            xml += "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>";
        }
        xml += "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
               "</cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";
        return xml;
    }

    bool hasStrings() const { return !m_stringIndex.isEmpty(); }

    Bytes sharedStrings() const
    {
        Bytes xml(kXmlDeclaration);
        xml += "<sst xmlns=\"";
        xml += kMain;
        xml += "\" count=\"";
        AppendNumber(&xml, m_stringReferences);
        xml += "\" uniqueCount=\"";
        AppendNumber(&xml, m_stringIndex.size());
        xml += "\">";
        xml += m_strings;
        xml += "</sst>";
        return xml;
    }

private:
    QHash<QString, int> m_styleIndex;
    std::vector<int> m_styleFormatIds; // by style index - 1
    std::vector<std::pair<int, QString>> m_customFormats;
    QHash<QString, qint64> m_stringIndex;
    struct Recent
    {
        const QChar* characters = nullptr;
        qsizetype size = 0;
        qint64 index = 0;
    };
    std::vector<Recent> m_recent = std::vector<Recent>(65536);
    Bytes m_strings;
    qint64 m_stringReferences = 0;
};

// A zip written through libzip; the parts' bytes are kept until it is closed.
class Zip
{
public:
    explicit Zip(const QString& path)
    {
        int code = 0;
        m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (!m_zip) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            m_error = QString::fromUtf8(zip_error_strerror(&error));
            zip_error_fini(&error);
        }
    }
    ~Zip()
    {
        if (m_zip)
            zip_discard(m_zip);
    }
    Zip(const Zip&) = delete;
    Zip& operator=(const Zip&) = delete;

    bool add(const char* name, Bytes bytes)
    {
        if (!m_zip)
            return false;
        m_parts.push_back(std::move(bytes));
        const Bytes& data = m_parts.back();
        return addSource(name, zip_source_buffer(m_zip, data.data(), zip_uint64_t(data.size()), 0));
    }

    // A part whose bytes `callback` hands over while the zip is written, so they need not
    // all be in memory at once.
    bool addStream(const char* name, zip_source_callback callback, void* user)
    {
        if (!m_zip)
            return false;
        return addSource(name, zip_source_function(m_zip, callback, user));
    }

    bool close()
    {
        if (!m_zip)
            return false;
        if (zip_close(m_zip) != 0)
            return failed();
        m_zip = nullptr;
        return true;
    }

    QString errorString() const { return QStringLiteral("zip: %1").arg(m_error); }

private:
    bool failed()
    {
        m_error = QString::fromUtf8(zip_strerror(m_zip));
        return false;
    }

    // Adds `source` as the deflated part `name`; the zip owns the source once it is added.
    bool addSource(const char* name, zip_source_t* source)
    {
        if (!source)
            return failed();
        const zip_int64_t index = zip_file_add(m_zip, name, source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return failed();
        }
        if (zip_set_file_compression(m_zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 1) != 0)
            return failed();
        return true;
    }

    zip_t* m_zip = nullptr;
    std::deque<Bytes> m_parts;
    QString m_error;
};

Bytes ContentTypes(std::size_t sheets, bool strings)
{
    Bytes xml(kXmlDeclaration);
    xml += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    for (std::size_t i = 1; i <= sheets; ++i) {
        xml += "<Override PartName=\"/xl/worksheets/sheet";
        AppendNumber(&xml, qint64(i));
        xml += ".xml\" "
               "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    }
    xml += "<Override PartName=\"/xl/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
    if (strings)
        xml +=
            "<Override PartName=\"/xl/sharedStrings.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
    xml += "</Types>";
    return xml;
}

Bytes PackageRelationships()
{
    Bytes xml(kXmlDeclaration);
    xml += "<Relationships xmlns=\"";
    xml += kPackageRelationships;
    xml += "\"><Relationship Id=\"rId1\" Type=\"";
    xml += kRelationships;
    xml += "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
    return xml;
}

Bytes WorkbookPart(const std::vector<Bytes>& names, int active)
{
    Bytes xml(kXmlDeclaration);
    xml += "<workbook xmlns=\"";
    xml += kMain;
    xml += "\" xmlns:r=\"";
    xml += kRelationships;
    xml += "\"><workbookPr/><bookViews><workbookView activeTab=\"";
    AppendNumber(&xml, active);
    xml += "\"/></bookViews><sheets>";
    for (std::size_t i = 0; i < names.size(); ++i) {
        xml += "<sheet name=\"";
        xml += names[i];
        xml += "\" sheetId=\"";
        AppendNumber(&xml, qint64(i + 1));
        xml += "\" r:id=\"rId";
        AppendNumber(&xml, qint64(i + 1));
        xml += "\"/>";
    }
    xml += "</sheets></workbook>";
    return xml;
}

Bytes WorkbookRelationships(std::size_t sheets, bool strings)
{
    Bytes xml(kXmlDeclaration);
    xml += "<Relationships xmlns=\"";
    xml += kPackageRelationships;
    xml += "\">";
    const auto relationship = [&](std::size_t id, std::string_view type, const std::string& target) {
        xml += "<Relationship Id=\"rId";
        AppendNumber(&xml, qint64(id));
        xml += "\" Type=\"";
        xml += kRelationships;
        xml += '/';
        xml += type;
        xml += "\" Target=\"";
        xml += target;
        xml += "\"/>";
    };
    for (std::size_t i = 1; i <= sheets; ++i)
        relationship(i, "worksheet", "worksheets/sheet" + std::to_string(i) + ".xml");
    relationship(sheets + 1, "styles", "styles.xml");
    if (strings)
        relationship(sheets + 2, "sharedStrings", "sharedStrings.xml");
    xml += "</Relationships>";
    return xml;
}

} // namespace

namespace {

// Writes the package of sheets named `names` (checked), whose XML `sheet` makes into `package`.
bool WritePackage(const QString& path, const std::vector<QString>& names, int active,
                  const std::function<bool(Package&, std::size_t, Bytes*, QString*)>& sheet, QString* error)
{
    std::vector<Bytes> escapedNames;
    std::set<QString> seen;
    for (const QString& name : names) {
        *error = CheckSheetName(name);
        if (!error->isEmpty())
            return false;
        if (!seen.insert(name.toLower()).second) {
            *error = QStringLiteral("the sheet name \"%1\" is used twice").arg(name);
            return false;
        }
        escapedNames.push_back(Escaped(name, true));
    }

    Package package;
    std::vector<Bytes> sheetParts(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!sheet(package, i, &sheetParts[i], error))
            return false;
    }
    const bool strings = package.hasStrings();
    // The content types first, as every writer puts them.
    Zip zip(path);
    bool ok = zip.add("[Content_Types].xml", ContentTypes(names.size(), strings)) &&
              zip.add("_rels/.rels", PackageRelationships()) &&
              zip.add("xl/workbook.xml", WorkbookPart(escapedNames, active)) &&
              zip.add("xl/_rels/workbook.xml.rels", WorkbookRelationships(names.size(), strings));
    for (std::size_t i = 0; ok && i < names.size(); ++i)
        ok = zip.add(("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml").c_str(),
                     std::move(sheetParts[i]));
    ok = ok && zip.add("xl/styles.xml", package.styles()) &&
         (!strings || zip.add("xl/sharedStrings.xml", package.sharedStrings())) && zip.close();
    if (!ok)
        *error = zip.errorString();
    return ok;
}

} // namespace

std::string EscapedXml(const QByteArray& utf8, bool attribute)
{
    Bytes out;
    AppendEscaped(&out, utf8, attribute);
    return std::string(out.data(), out.size());
}

double StoredColumnWidth(double width)
{
    return StoredWidth(width);
}

bool WriteOoxml(const QString& path, const std::vector<WorkbookSheet>& sheets, int active, QString* error)
{
    std::vector<QString> names;
    for (std::size_t i = 0; i < sheets.size(); ++i)
        names.push_back(sheets[i].name.isEmpty() ? QStringLiteral("Sheet%1").arg(i + 1) : sheets[i].name);
    return WritePackage(
        path, names, active,
        [&](Package& package, std::size_t i, Bytes* xml, QString* why) {
            return package.sheet(sheets[i], int(i) == active, xml, why);
        },
        error);
}

bool WriteOoxmlTextRows(const QString& path, const std::vector<QString>& texts, int columns, QString* error)
{
    return WritePackage(
        path, {QStringLiteral("Sheet1")}, 0,
        [&](Package& package, std::size_t, Bytes* xml, QString* why) {
            return package.textRows(texts, columns, xml, why);
        },
        error);
}

} // namespace platform::workbook_detail

// A sheet written row by row -------------------------------------------------------------

namespace platform {

namespace wd = workbook_detail;

struct TextRowsSheet::Data
{
    QTemporaryFile spool{QDir(QDir::tempPath()).filePath(QStringLiteral("rows-XXXXXX.xml"))};
    wd::Bytes buffer; // rows not yet in the spool
    qint64 spooled = 0;
    int firstRow = 0;
    int lastRow = 0;
    int lastColumn = 1;
    QString error;

    bool flush()
    {
        if (buffer.size() == 0)
            return error.isEmpty();
        // Unbuffered in effect: the workbook reads the file through its descriptor.
        if (spool.write(buffer.data(), qint64(buffer.size())) != qint64(buffer.size()) || !spool.flush()) {
            error = spool.errorString();
            return false;
        }
        spooled += qint64(buffer.size());
        buffer = wd::Bytes();
        return true;
    }

    // One row's XML; false when a text is longer than a cell holds.
    bool appendRow(wd::Bytes* out, int row, const QString* texts, int count, bool* any)
    {
        *any = false;
        for (int c = 1; c <= count; ++c) {
            const QString& text = texts[c - 1];
            if (text.isEmpty())
                continue;
            const QByteArray utf8 = text.toUtf8();
            if (utf8.size() > wd::kMaxTextBytes) {
                error = QStringLiteral("the text of cell (%1, %2) is longer than %3 bytes")
                            .arg(row)
                            .arg(c)
                            .arg(wd::kMaxTextBytes);
                return false;
            }
            if (!*any) {
                *out += "<row r=\"";
                wd::AppendNumber(out, row);
                *out += "\">";
                *any = true;
            }
            lastColumn = std::max(lastColumn, c);
            *out += "<c r=\"";
            wd::AppendReference(out, row, c);
            *out += "\" t=\"inlineStr\"><is><t";
            if (text.front().isSpace() || text.back().isSpace())
                *out += " xml:space=\"preserve\"";
            *out += '>';
            wd::AppendEscaped(out, utf8, false);
            *out += "</t></is></c>";
        }
        if (*any)
            *out += "</row>";
        return true;
    }
};

TextRowsSheet::TextRowsSheet() : d(std::make_unique<Data>())
{
    if (!d->spool.open())
        d->error = d->spool.errorString();
}

TextRowsSheet::~TextRowsSheet() = default;

bool TextRowsSheet::addRow(int row, const QString* texts, int count)
{
    if (!d->error.isEmpty())
        return false;
    if (row <= d->lastRow || row > Workbook::MaxRows || count > Workbook::MaxColumns) {
        d->error = QStringLiteral("row %1 of %2 texts is out of order or outside the sheet").arg(row).arg(count);
        return false;
    }
    bool any = false;
    if (!d->appendRow(&d->buffer, row, texts, count, &any))
        return false;
    if (any) {
        if (d->firstRow == 0)
            d->firstRow = row;
        d->lastRow = row;
    }
    // The rows go to the file in pieces of about a megabyte.
    return d->buffer.size() < (1u << 20) || d->flush();
}

int TextRowsSheet::lastRow() const
{
    return d->lastRow;
}

QString TextRowsSheet::errorString() const
{
    return d->error;
}

namespace {

// The sheet part streamed to libzip: `head`, the spool file's bytes, `tail`.
struct SheetStream
{
    const wd::Bytes* head;
    int spool; // descriptor
    qint64 spoolSize;
    const wd::Bytes* tail;
    qint64 at = 0;
    zip_error_t error;

    qint64 size() const { return qint64(head->size()) + spoolSize + qint64(tail->size()); }

    static zip_int64_t callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* s = static_cast<SheetStream*>(user);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            s->at = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            auto* out = static_cast<char*>(data);
            zip_uint64_t done = 0;
            const qint64 headSize = qint64(s->head->size());
            while (done < length && s->at < s->size()) {
                const qint64 want = qint64(length - done);
                qint64 n = 0;
                if (s->at < headSize) {
                    n = std::min(want, headSize - s->at);
                    std::memcpy(out + done, s->head->data() + s->at, std::size_t(n));
                } else if (s->at < headSize + s->spoolSize) {
                    const qint64 from = s->at - headSize;
                    const ssize_t r = ::pread(s->spool, out + done, std::size_t(std::min(want, s->spoolSize - from)),
                                              off_t(from));
                    if (r < 0 && errno == EINTR)
                        continue;
                    if (r <= 0) {
                        zip_error_set(&s->error, ZIP_ER_READ, r < 0 ? errno : EIO);
                        return -1;
                    }
                    n = r;
                } else {
                    const qint64 from = s->at - headSize - s->spoolSize;
                    n = std::min(want, qint64(s->tail->size()) - from);
                    std::memcpy(out + done, s->tail->data() + from, std::size_t(n));
                }
                done += zip_uint64_t(n);
                s->at += n;
            }
            return zip_int64_t(done);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = zip_uint64_t(s->size());
            st->mtime = std::time(nullptr);
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error, data, length);
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

} // namespace

bool TextRowsSheet::writeWorkbook(const QString& path, const Rows& before, const Rows& after, QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    };
    if (!d->flush())
        return fail(d->error);
    int firstRow = d->firstRow;
    int lastRow = d->lastRow;
    const auto rows = [&](const Rows& list, bool above, wd::Bytes* out) {
        for (const auto& [row, texts] : list) {
            if (row < 1 || row > Workbook::MaxRows || (above ? (d->firstRow > 0 && row >= d->firstRow)
                                                             : row <= d->lastRow)) {
                d->error = QStringLiteral("row %1 is out of order").arg(row);
                return false;
            }
            bool any = false;
            if (!d->appendRow(out, row, texts.constData(), int(texts.size()), &any))
                return false;
            if (any) {
                firstRow = firstRow == 0 ? row : std::min(firstRow, row);
                lastRow = std::max(lastRow, row);
            }
        }
        return true;
    };
    wd::Bytes headRows, tailRows;
    if (!rows(before, true, &headRows) || !rows(after, false, &tailRows)) {
        const QString why = d->error;
        d->error.clear(); // the sheet itself is still whole
        return fail(why);
    }
    wd::Bytes head(wd::kXmlDeclaration);
    head += "<worksheet xmlns=\"";
    head += wd::kMain;
    head += "\" xmlns:r=\"";
    head += wd::kRelationships;
    head += "\"><dimension ref=\"";
    if (firstRow > 0) {
        wd::AppendReference(&head, firstRow, 1);
        head += ':';
        wd::AppendReference(&head, lastRow, d->lastColumn);
    } else {
        head += "A1";
    }
    head += "\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
            "<sheetFormatPr defaultRowHeight=\"15\"/><sheetData>";
    head += headRows;
    wd::Bytes tail = std::move(tailRows);
    tail += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
            "header=\"0.3\" footer=\"0.3\"/></worksheet>";

    SheetStream stream{&head, int(d->spool.handle()), d->spooled, &tail, 0, {}};
    zip_error_init(&stream.error);
    const wd::Package package;
    wd::Zip zip(path);
    bool ok = zip.add("[Content_Types].xml", wd::ContentTypes(1, false)) &&
              zip.add("_rels/.rels", wd::PackageRelationships()) &&
              zip.add("xl/workbook.xml", wd::WorkbookPart({wd::Escaped(QStringLiteral("Sheet1"), true)}, 0)) &&
              zip.add("xl/_rels/workbook.xml.rels", wd::WorkbookRelationships(1, false)) &&
              zip.addStream("xl/worksheets/sheet1.xml", &SheetStream::callback, &stream) &&
              zip.add("xl/styles.xml", package.styles()) && zip.close();
    zip_error_fini(&stream.error);
    if (!ok)
        return fail(zip.errorString());
    return true;
}

} // namespace platform
