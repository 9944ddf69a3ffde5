// The OOXML workbook reader: the zip through libzip; the worksheets and the shared-string
// table through our own XML scanner (they carry every cell), the small parts through
// QXmlStreamReader.
// It takes what the programs read back (cell values with their kind and number format,
// column widths and formats, custom row heights, where pictures sit) and nothing else.
// Every bound holds while reading, so a hostile file ends as "unreadable", never as a
// crash or an unbounded allocation.
#include "platform/Files.h"
#include "platform/WorkbookDetail.h"
#include "platform/WorkbookXml.h"

#include <QHash>
#include <QXmlStreamReader>

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace platform::workbook_detail {

namespace {

// Thrown inside the reader only, caught at its entry.
struct Unreadable
{
    QString why;
};

[[noreturn]] void Fail(const QString& why)
{
    throw Unreadable{why};
}

// Thrown when a streamed sheet's cells do not come in ascending order.
struct OutOfOrder
{
};

class Archive
{
public:
    explicit Archive(const QByteArray& bytes)
    {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source =
            zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
        if (source) {
            m_zip = zip_open_from_source(source, ZIP_RDONLY, &error);
            if (!m_zip)
                zip_source_free(source);
        }
        if (!m_zip) {
            const QString why = QString::fromUtf8(zip_error_strerror(&error));
            zip_error_fini(&error);
            Fail(QStringLiteral("zip: %1").arg(why));
        }
        zip_error_fini(&error);
    }
    ~Archive() { zip_discard(m_zip); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool Contains(const QString& name) const
    {
        return !name.isEmpty() && zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE) >= 0;
    }

    // The unpacked bytes of the entry, or nothing when there is no such entry. The size is
    // counted while unpacking; the directory's figure is not trusted.
    std::optional<QByteArray> Read(const QString& name) const
    {
        if (name.isEmpty())
            return std::nullopt;
        const zip_int64_t index = zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE);
        if (index < 0)
            return std::nullopt;
        zip_file_t* file = zip_fopen_index(m_zip, zip_uint64_t(index), 0);
        if (!file)
            Fail(QStringLiteral("%1: %2").arg(name, QString::fromUtf8(zip_strerror(m_zip))));
        // The directory's size only sizes the buffer; the cap is checked on what comes out.
        // The entry is unpacked straight into it, one byte beyond the stated size so that the
        // end shows without growing it.
        zip_stat_t st;
        zip_stat_init(&st);
        qsizetype hint = -1;
        if (zip_stat_index(m_zip, zip_uint64_t(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
            hint = qsizetype(std::min<zip_uint64_t>(st.size, zip_uint64_t(WorkbookLimits::MaxEntrySize)));
        QByteArray data;
        const ReadAllResult read =
            ReadAll([file](char* at, qint64 size) { return qint64(zip_fread(file, at, zip_uint64_t(size))); },
                    WorkbookLimits::MaxEntrySize, &data, hint);
        if (read == ReadAllResult::Failed) {
            const QString why = QString::fromUtf8(zip_file_strerror(file));
            zip_fclose(file);
            Fail(QStringLiteral("%1: %2").arg(name, why));
        }
        if (read == ReadAllResult::TooLarge) {
            zip_fclose(file);
            Fail(QStringLiteral("%1: larger than %2 bytes unpacked").arg(name).arg(WorkbookLimits::MaxEntrySize));
        }
        zip_fclose(file);
        return data;
    }

    QByteArray Need(const QString& name) const
    {
        std::optional<QByteArray> data = Read(name);
        if (!data)
            Fail(QStringLiteral("%1 is missing").arg(name));
        return *data;
    }

private:
    zip_t* m_zip = nullptr;
};

// Part names: the folder of a part, and a relationship target resolved against it
// (relative, or absolute from the package root with a leading "/").
QString FolderOf(const QString& part)
{
    const qsizetype slash = part.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : part.left(slash);
}

QString Resolve(const QString& folder, const QString& target)
{
    QStringList parts;
    QString path = target;
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    else if (!folder.isEmpty())
        parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("."))
            continue;
        if (piece == QLatin1String("..")) {
            if (parts.isEmpty())
                return {};
            parts.removeLast();
            continue;
        }
        parts.append(piece);
    }
    return parts.join(QLatin1Char('/'));
}

QString RelationshipsOf(const QString& part)
{
    const QString folder = FolderOf(part);
    const QString name = part.mid(folder.isEmpty() ? 0 : folder.size() + 1);
    return (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + QStringLiteral("_rels/") + name +
           QStringLiteral(".rels");
}

void CheckXml(const QXmlStreamReader& xml, const QString& part)
{
    if (xml.hasError())
        Fail(QStringLiteral("%1: %2").arg(part, xml.errorString()));
}

// The relationship id attribute (r:id, under any prefix).
QString RelationshipId(const QXmlStreamAttributes& attributes)
{
    for (const QXmlStreamAttribute& a : attributes) {
        if (a.name() == QLatin1String("id") && !a.namespaceUri().isEmpty())
            return a.value().toString();
    }
    return {};
}

struct Relationship
{
    QString type; // the last part of the type URI: "worksheet", "sharedStrings", ...
    QString target;
};

// The relationships of `part`, id -> relationship, targets resolved; none when absent.
QHash<QString, Relationship> ReadRelationships(const Archive& zip, const QString& part)
{
    QHash<QString, Relationship> result;
    const QString name = RelationshipsOf(part);
    const std::optional<QByteArray> data = zip.Read(name);
    if (!data)
        return result;
    QXmlStreamReader xml(*data);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("Relationship"))
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (a.value(QLatin1String("TargetMode")) == QLatin1String("External"))
            continue;
        const QString type = a.value(QLatin1String("Type")).toString();
        result.insert(a.value(QLatin1String("Id")).toString(),
                      {type.mid(type.lastIndexOf(QLatin1Char('/')) + 1),
                       Resolve(FolderOf(part), a.value(QLatin1String("Target")).toString())});
    }
    CheckXml(xml, name);
    return result;
}

// Texts in the file escape characters that XML cannot carry as _xHHHH_ ("_x000D_" is a
// carriage return; "_x005F_" an underscore, so "_x005F_x000D_" stays as written).
QString DecodeEscapes(const QString& text)
{
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('_') && i + 6 < text.size() && text[i + 1] == QLatin1Char('x') &&
            text[i + 6] == QLatin1Char('_')) {
            bool ok = false;
            const uint code = QStringView(text).mid(i + 2, 4).toUInt(&ok, 16);
            if (ok && !text[i + 2].isSpace() && text[i + 2] != QLatin1Char('+') &&
                text[i + 2] != QLatin1Char('-')) {
                out.append(QChar(char16_t(code)));
                i += 6;
                continue;
            }
        }
        out.append(text[i]);
    }
    return out;
}

[[noreturn]] void FailIn(const QString& part, const QString& why)
{
    Fail(QStringLiteral("%1: %2").arg(part, why));
}

// The text of a string item (<si>, <is>) as the file holds it: its <t>, or its rich-text
// runs joined, without the phonetic runs (<rPh>). The scanner stands on the item's start tag.
std::string ReadStringItemBytes(XmlScanner& xml)
{
    std::string text;
    int depth = 1;
    while (depth > 0) {
        switch (xml.Next()) {
        case XmlScanner::Event::Start:
            if (xml.Name() == "rPh")
                xml.SkipElement();
            else if (xml.Name() == "t")
                text += xml.ElementText();
            else
                ++depth;
            break;
        case XmlScanner::Event::End:
            --depth;
            break;
        case XmlScanner::Event::Text:
        case XmlScanner::Event::Done: // the scanner fails on a premature end
            break;
        }
    }
    return text;
}

// A text of the file as the cell holds it: UTF-8 (a bad sequence becomes U+FFFD), its
// _xHHHH_ escapes decoded.
QString TextOf(std::string_view bytes)
{
    return DecodeEscapes(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
}

QString ReadStringItem(XmlScanner& xml)
{
    return TextOf(ReadStringItemBytes(xml));
}

// The same text in UTF-8: the bytes themselves when they are plain ASCII without escapes
// (nearly always), else through TextOf into `buffer`.
std::string_view TextBytesOf(std::string_view bytes, std::string* buffer)
{
    const bool plain = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
    if (plain && bytes.find("_x") == std::string_view::npos)
        return bytes;
    *buffer = TextOf(bytes).toUtf8().toStdString();
    return *buffer;
}

std::vector<QString> ReadSharedStrings(const Archive& zip, const QString& part)
{
    std::vector<QString> strings;
    const std::optional<QByteArray> data = zip.Read(part);
    if (!data)
        return strings; // a workbook without texts has no table
    XmlScanner xml(*data, [&](const QString& why) { FailIn(part, why); });
    for (XmlScanner::Event e; (e = xml.Next()) != XmlScanner::Event::Done;) {
        if (e == XmlScanner::Event::Start && xml.Name() == "si") {
            if (qint64(strings.size()) >= WorkbookLimits::MaxSharedStrings)
                Fail(QStringLiteral("%1: more than %2 strings").arg(part).arg(WorkbookLimits::MaxSharedStrings));
            strings.push_back(ReadStringItem(xml));
        }
    }
    return strings;
}

// The number format of each cell style (cellXfs), by style index: its code, and whether
// it shows a date.
struct Style
{
    QString code;
    bool date = false;
};

std::vector<Style> ReadStyles(const Archive& zip, const QString& part)
{
    std::vector<Style> styles;
    const std::optional<QByteArray> data = zip.Read(part);
    if (!data)
        return styles;
    QHash<int, QString> custom;
    std::vector<int> ids;
    QXmlStreamReader xml(*data);
    bool inCellXfs = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QXmlStreamAttributes a = xml.attributes();
            if (xml.name() == QLatin1String("numFmt")) {
                custom.insert(a.value(QLatin1String("numFmtId")).toInt(),
                              a.value(QLatin1String("formatCode")).toString());
            } else if (xml.name() == QLatin1String("cellXfs")) {
                inCellXfs = true;
            } else if (inCellXfs && xml.name() == QLatin1String("xf")) {
                if (ids.size() >= 65536)
                    Fail(QStringLiteral("%1: too many styles").arg(part));
                ids.push_back(a.value(QLatin1String("numFmtId")).toInt());
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("cellXfs")) {
            inCellXfs = false;
        }
    }
    CheckXml(xml, part);
    styles.reserve(ids.size());
    for (int id : ids) {
        Style style;
        style.code = custom.contains(id) ? custom.value(id) : BuiltinFormatCode(id);
        if (style.code == QLatin1String("General"))
            style.code.clear();
        style.date = IsDateFormat(custom.contains(id) ? -1 : id, style.code);
        styles.push_back(style);
    }
    return styles;
}

// "B7" -> (7, 2); false when the reference is not a cell inside the sheet.
bool ParseReference(std::string_view ref, int* row, int* column)
{
    std::size_t i = 0;
    qint64 c = 0;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        c = c * 26 + ((ref[i] & ~0x20) - 'A' + 1);
        if (c > WorkbookLimits::MaxColumns)
            return false;
        ++i;
    }
    if (i == 0 || i == ref.size())
        return false;
    qint64 r = 0;
    for (; i < ref.size(); ++i) {
        if (ref[i] < '0' || ref[i] > '9')
            return false;
        r = r * 10 + (ref[i] - '0');
        if (r > WorkbookLimits::MaxRows)
            return false;
    }
    if (r < 1)
        return false;
    *row = int(r);
    *column = int(c);
    return true;
}

std::string_view Trimmed(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// A whole number or a decimal number of the file, with an optional sign; nothing when
// the text is none.
std::optional<qint64> ParseInteger(std::string_view text)
{
    text = Trimmed(text);
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    qint64 value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::optional<double> ParseDouble(std::string_view text)
{
    text = Trimmed(text);
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString Utf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A column width as the file stores it (with the cell padding, in 1/256 of a digit) back
// to the width in characters that was set, as the spreadsheet shows it.
double CharacterWidth(double stored)
{
    const double pixels = std::floor(stored * 7 + 0.5);
    const double characters = pixels < 12 ? pixels / 12 : (pixels - 5) / 7;
    return std::round(characters * 100) / 100;
}

class SheetReader
{
public:
    // Where a sheet's cells go: into the sheet, row by row to the stream's `take`, or nowhere
    // (another sheet of a streamed workbook, checked and counted only).
    enum class Cells
    {
        Held,
        Streamed,
        Checked
    };

    SheetReader(const Archive& zip, const std::vector<QString>& strings, const std::vector<Style>& styles,
                qint64* cellCount, const RowStream* stream)
        : m_zip(zip), m_strings(strings), m_styles(styles), m_cellCount(cellCount), m_stream(stream)
    {
        if (stream) {
            for (const QString& text : strings)
                m_stringBytes.push_back(text.toUtf8().toStdString());
        }
    }

    void Read(const QString& part, WorkbookSheet* sheet, Cells cells)
    {
        m_part = part;
        m_sheet = sheet;
        m_cells = cells;
        m_last = {0, 0};
        m_rowCells.clear();
        m_rowBytes.clear();
        const QByteArray data = m_zip.Need(part);
        XmlScanner xml(data, [&](const QString& why) { FailIn(part, why); });
        QString drawingId;
        bool inSheetData = false;
        int row = 0;
        int column = 0;
        for (XmlScanner::Event e; (e = xml.Next()) != XmlScanner::Event::Done;) {
            if (e == XmlScanner::Event::End && xml.Name() == "sheetData")
                inSheetData = false;
            if (e != XmlScanner::Event::Start)
                continue;
            const std::string_view name = xml.Name();
            if (name == "sheetData") {
                inSheetData = true;
            } else if (inSheetData && name == "row") {
                row = RowNumber(xml, row);
                column = 0;
            } else if (inSheetData && name == "c") {
                ReadCell(xml, &row, &column);
            } else if (name == "col") {
                ReadColumns(xml);
            } else if (name == "drawing") {
                std::string_view id;
                if (xml.Attribute("id", &id, true))
                    drawingId = Utf8(xml.Decoded(id));
            }
        }
        HandRow();
        if (!drawingId.isEmpty())
            ReadPictures(drawingId);
    }

private:
    int RowNumber(const XmlScanner& xml, int previous)
    {
        int row = previous + 1;
        std::string_view raw;
        if (xml.Attribute("r", &raw)) {
            const std::optional<qint64> r = ParseInteger(xml.Decoded(raw));
            row = r && *r >= 1 && *r <= WorkbookLimits::MaxRows ? int(*r) : 0;
        }
        if (row < 1 || row > WorkbookLimits::MaxRows)
            Fail(QStringLiteral("%1: row %2 is outside the sheet").arg(m_part).arg(row));
        if (xml.Attribute("customHeight", &raw) && (raw == "1" || raw == "true") &&
            xml.Attribute("ht", &raw)) {
            const std::optional<double> height = ParseDouble(xml.Decoded(raw));
            if (height)
                m_sheet->rowHeights[row] = *height;
        }
        return row;
    }

    void ReadColumns(const XmlScanner& xml)
    {
        std::string_view raw;
        const auto number = [&](std::string_view name) {
            const std::optional<qint64> n =
                xml.Attribute(name, &raw) ? ParseInteger(xml.Decoded(raw)) : std::nullopt;
            return n && *n >= 0 && *n <= WorkbookLimits::MaxColumns ? int(*n) : -1;
        };
        const int first = number("min");
        const int last = number("max");
        if (first < 1 || last < first || last > WorkbookLimits::MaxColumns)
            Fail(QStringLiteral("%1: columns %2 to %3 are outside the sheet")
                     .arg(m_part)
                     .arg(first)
                     .arg(last));
        const std::optional<double> width =
            xml.Attribute("width", &raw) ? ParseDouble(xml.Decoded(raw)) : std::nullopt;
        const QString code = xml.Attribute("style", &raw) ? StyleFor(xml.Decoded(raw)).code : QString();
        for (int column = first; column <= last; ++column) {
            if (width)
                m_sheet->columnWidths[column] = CharacterWidth(*width);
            if (!code.isEmpty())
                m_sheet->columnFormats[column] = code;
        }
    }

    // The style of a cell or column by its index; a missing or unknown index is General.
    const Style& StyleFor(std::string_view value) const
    {
        static const Style general;
        const std::optional<qint64> index = ParseInteger(value);
        if (!index || *index < 0 || std::size_t(*index) >= m_styles.size())
            return general;
        return m_styles[std::size_t(*index)];
    }

    struct CellContent
    {
        std::optional<std::string> value;      // <v>
        std::optional<std::string> inlineText; // <is>, as the file holds it
    };

    // One <c>: its place (its r, or the next column of the row), its type and value. A
    // formula gives its last value.
    void ReadCell(XmlScanner& xml, int* row, int* column)
    {
        CellPlace(xml, row, column);
        std::string_view raw;
        const std::string typeText = xml.Attribute("t", &raw) ? xml.Decoded(raw) : std::string();
        const std::string_view type = typeText;
        const Style& cellStyle = xml.Attribute("s", &raw) ? StyleFor(xml.Decoded(raw)) : StyleFor({});
        const CellContent content = ReadCellContent(xml);
        if (type == "inlineStr" ? !content.inlineText : !content.value)
            return; // a cell with a style only
        if (m_cells != Cells::Held) {
            StreamCell(*row, *column, type, content, cellStyle);
            return;
        }
        WorkbookCell cell;
        cell.numberFormat = cellStyle.code;
        if (type == "inlineStr")
            cell.text = TextOf(*content.inlineText);
        else
            TypedValue(type, *content.value, cellStyle, &cell);
        StoreCell(*row, *column, std::move(cell));
    }

    // A cell of a streamed sheet: its value checked as a held one is, its text (as CellText
    // gives it) to the row being gathered.
    void StreamCell(int row, int column, std::string_view type, const CellContent& content, const Style& cellStyle)
    {
        std::string_view text;
        m_buffer.clear();
        if (type == "inlineStr" || type == "str") {
            text = TextBytesOf(type == "str" ? *content.value : *content.inlineText, &m_buffer);
        } else if (type == "s") {
            text = m_stringBytes[SharedString(*content.value)];
        } else {
            WorkbookCell cell;
            TypedValue(type, *content.value, cellStyle, &cell);
            if (cell.kind == WorkbookCell::Kind::Number)
                AppendNumberText(cell.number, &m_buffer);
            text = m_buffer;
        }
        const std::pair<int, int> at{row, column};
        if (!(m_last < at))
            throw OutOfOrder{};
        m_last = at;
        if (++*m_cellCount > WorkbookLimits::MaxCells)
            Fail(QStringLiteral("more than %1 cells").arg(WorkbookLimits::MaxCells));
        if (m_cells == Cells::Checked || text.empty())
            return;
        if (!m_rowCells.empty() && m_rowNumber != row)
            HandRow();
        m_rowNumber = row;
        m_rowCells.push_back({column, {std::uint32_t(m_rowBytes.size()), std::uint32_t(text.size())}});
        m_rowBytes.append(text);
    }

    // The index of a shared string; the file fails when there is no such string.
    std::size_t SharedString(const std::string& value) const
    {
        const std::optional<qint64> index = ParseInteger(value);
        if (!index || *index < 0 || *index >= qint64(m_strings.size()))
            Fail(QStringLiteral("%1: shared string %2 does not exist").arg(m_part, Utf8(value)));
        return std::size_t(*index);
    }

    // The cell's r, or the column after the row's last cell.
    void CellPlace(const XmlScanner& xml, int* row, int* column) const
    {
        std::string_view raw;
        if (xml.Attribute("r", &raw)) {
            const std::string ref = xml.Decoded(raw);
            if (!ParseReference(ref, row, column))
                Fail(QStringLiteral("%1: cell %2 is outside the sheet").arg(m_part, Utf8(ref)));
        } else {
            if (*row < 1 || *column >= WorkbookLimits::MaxColumns)
                Fail(QStringLiteral("%1: a cell outside the sheet").arg(m_part));
            ++*column;
        }
    }

    // The children of a <c>, up to and past its end tag.
    static CellContent ReadCellContent(XmlScanner& xml)
    {
        CellContent content;
        for (;;) {
            const XmlScanner::Event e = xml.Next();
            if (e == XmlScanner::Event::End)
                break; // </c>
            if (e != XmlScanner::Event::Start)
                continue;
            if (xml.Name() == "v")
                content.value = xml.ElementText();
            else if (xml.Name() == "is")
                content.inlineText = ReadStringItemBytes(xml);
            else
                xml.SkipElement();
        }
        return content;
    }

    // A <v> read by the cell's type: a shared string, a text, a truth value, an error, a
    // date, or a number (a date when its style's format shows one).
    void TypedValue(std::string_view type, const std::string& value, const Style& cellStyle,
                    WorkbookCell* cell) const
    {
        if (type == "s") {
            cell->text = m_strings[SharedString(value)];
        } else if (type == "str") {
            cell->text = DecodeEscapes(Utf8(value));
        } else if (type == "b") {
            cell->kind = WorkbookCell::Kind::Bool;
            const std::string_view b = Trimmed(value);
            cell->number = b == "1" || b == "true" ? 1 : 0;
        } else if (type == "e") {
            cell->kind = WorkbookCell::Kind::Error;
            cell->text = Utf8(value);
        } else if (type == "d") {
            cell->text = Utf8(value);
            const std::optional<double> day = DayNumber(cell->text.left(19));
            if (!day)
                Fail(QStringLiteral("%1: %2 is not a date").arg(m_part, cell->text));
            cell->kind = WorkbookCell::Kind::Date;
            cell->number = *day;
        } else if (type.empty() || type == "n") {
            const std::optional<double> number = ParseDouble(value);
            if (!number)
                Fail(QStringLiteral("%1: %2 is not a number").arg(m_part, Utf8(value)));
            cell->number = *number;
            cell->kind = cellStyle.date ? WorkbookCell::Kind::Date : WorkbookCell::Kind::Number;
        } else {
            Fail(QStringLiteral("%1: unknown cell type %2").arg(m_part, Utf8(type)));
        }
    }

    // Cells come in order in every file seen so far: they go to the end of the map without
    // a search. Every new cell counts against the limit of the whole workbook.
    void StoreCell(int row, int column, WorkbookCell&& cell)
    {
        const std::pair<int, int> at{row, column};
        std::map<std::pair<int, int>, WorkbookCell>& cells = m_sheet->cells;
        bool added = false;
        if (cells.empty() || cells.rbegin()->first < at) {
            cells.emplace_hint(cells.end(), at, std::move(cell));
            added = true;
        } else {
            added = cells.insert_or_assign(at, std::move(cell)).second;
        }
        if (added && ++*m_cellCount > WorkbookLimits::MaxCells)
            Fail(QStringLiteral("more than %1 cells").arg(WorkbookLimits::MaxCells));
    }

    // The gathered row to the stream.
    void HandRow()
    {
        if (m_rowCells.empty())
            return;
        m_rowTexts.clear();
        for (const auto& [column, place] : m_rowCells)
            m_rowTexts.push_back({column, std::string_view(m_rowBytes).substr(place.first, place.second)});
        m_stream->take(m_rowNumber, m_rowTexts);
        m_rowCells.clear();
        m_rowBytes.clear();
    }

    // Pictures of the sheet's drawing: the cell of each anchor's top-left corner and the
    // shown size (EMU, 9525 to a pixel at 96 dpi).
    void ReadPictures(const QString& drawingId)
    {
        const QString drawing = ReadRelationships(m_zip, m_part).value(drawingId).target;
        const std::optional<QByteArray> data = m_zip.Read(drawing);
        if (!data)
            return;
        QXmlStreamReader xml(*data);
        std::optional<WorkbookPicture> anchor;
        bool hasPicture = false;
        QString in; // "from" while inside the anchor's top-left corner
        while (!xml.atEnd()) {
            xml.readNext();
            const auto name = xml.name();
            if (xml.isStartElement()) {
                if (name == QLatin1String("twoCellAnchor") || name == QLatin1String("oneCellAnchor") ||
                    name == QLatin1String("absoluteAnchor")) {
                    anchor = WorkbookPicture{};
                    hasPicture = false;
                } else if (!anchor) {
                    continue;
                } else if (name == QLatin1String("from")) {
                    in = QStringLiteral("from");
                } else if (in == QLatin1String("from") &&
                           (name == QLatin1String("col") || name == QLatin1String("row"))) {
                    const bool isColumn = name == QLatin1String("col");
                    bool ok = false;
                    const qint64 n =
                        xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed().toLongLong(&ok);
                    const qint64 limit = isColumn ? WorkbookLimits::MaxColumns : WorkbookLimits::MaxRows;
                    if (!ok || n < 0 || n >= limit)
                        Fail(QStringLiteral("%1: a picture outside the sheet").arg(drawing));
                    (isColumn ? anchor->column : anchor->row) = int(n + 1);
                } else if (name == QLatin1String("ext") && anchor->width == 0) {
                    const QXmlStreamAttributes a = xml.attributes();
                    anchor->width = int(
                        std::lround(std::clamp(a.value(QLatin1String("cx")).toDouble(), 0.0, 2e12) / 9525));
                    anchor->height = int(
                        std::lround(std::clamp(a.value(QLatin1String("cy")).toDouble(), 0.0, 2e12) / 9525));
                } else if (name == QLatin1String("pic")) {
                    hasPicture = true;
                }
            } else if (xml.isEndElement()) {
                if (name == QLatin1String("from")) {
                    in.clear();
                } else if (anchor && (name == QLatin1String("twoCellAnchor") ||
                                      name == QLatin1String("oneCellAnchor") ||
                                      name == QLatin1String("absoluteAnchor"))) {
                    if (hasPicture) {
                        if (m_sheet->pictures.size() >= std::size_t(WorkbookLimits::MaxCells))
                            Fail(QStringLiteral("%1: too many pictures").arg(drawing));
                        m_sheet->pictures.push_back(*anchor);
                    }
                    anchor.reset();
                }
            }
        }
        CheckXml(xml, drawing);
    }

    const Archive& m_zip;
    const std::vector<QString>& m_strings;
    const std::vector<Style>& m_styles;
    qint64* m_cellCount;
    const RowStream* m_stream;
    QString m_part;
    WorkbookSheet* m_sheet = nullptr;
    Cells m_cells = Cells::Held;
    std::pair<int, int> m_last{0, 0}; // the last cell streamed or checked
    // The streamed row being gathered: its texts one after another, and each cell's column
    // with the place of its text.
    std::string m_rowBytes;
    std::vector<std::pair<int, std::pair<std::uint32_t, std::uint32_t>>> m_rowCells;
    int m_rowNumber = 0;
    WorkbookRowTexts m_rowTexts;
    std::vector<std::string> m_stringBytes; // the shared strings in UTF-8, when streaming
    std::string m_buffer;                   // a cell's text when it is not the file's bytes
};

// The parts a workbook names: its main part, and the shared strings and styles it uses.
struct WorkbookParts
{
    QString workbook;
    QHash<QString, Relationship> relationships; // of the main part
    QString sharedStrings;
    QString styles;
};

WorkbookParts FindParts(const Archive& zip)
{
    // The workbook part, through the package relationships when they name it.
    WorkbookParts parts;
    parts.workbook = QStringLiteral("xl/workbook.xml");
    for (const Relationship& r : ReadRelationships(zip, QString())) {
        if (r.type == QLatin1String("officeDocument") && zip.Contains(r.target))
            parts.workbook = r.target;
    }
    parts.relationships = ReadRelationships(zip, parts.workbook);
    parts.sharedStrings = Resolve(FolderOf(parts.workbook), QStringLiteral("sharedStrings.xml"));
    parts.styles = Resolve(FolderOf(parts.workbook), QStringLiteral("styles.xml"));
    for (const Relationship& r : parts.relationships) {
        if (r.type == QLatin1String("sharedStrings"))
            parts.sharedStrings = r.target;
        else if (r.type == QLatin1String("styles"))
            parts.styles = r.target;
    }
    return parts;
}

// The sheets the workbook part lists, in order, with their names and the active one; returns
// each sheet's part (empty for a chart sheet, which holds no cells but keeps its place so the
// active index holds).
std::vector<QString> ReadSheetList(const Archive& zip, const WorkbookParts& parts, ReadResult* result)
{
    std::vector<QString> sheetParts;
    const QByteArray data = zip.Need(parts.workbook);
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == QLatin1String("workbookView") && a.hasAttribute(QLatin1String("activeTab"))) {
            result->active = a.value(QLatin1String("activeTab")).toInt();
        } else if (xml.name() == QLatin1String("sheet")) {
            if (sheetParts.size() >= 4096)
                Fail(QStringLiteral("%1: too many sheets").arg(parts.workbook));
            const QString id = RelationshipId(a);
            const auto r = parts.relationships.find(id);
            if (r == parts.relationships.end())
                Fail(QStringLiteral("%1: sheet relationship %2 is missing").arg(parts.workbook, id));
            WorkbookSheet sheet;
            sheet.name = a.value(QLatin1String("name")).toString();
            result->sheets.push_back(std::move(sheet));
            sheetParts.push_back(r->type == QLatin1String("worksheet") ? r->target : QString());
        }
    }
    CheckXml(xml, parts.workbook);
    if (result->sheets.empty())
        Fail(QStringLiteral("%1: no sheets").arg(parts.workbook));
    if (result->active < 0 || std::size_t(result->active) >= result->sheets.size())
        result->active = 0;
    return sheetParts;
}

ReadResult ReadWorkbook(const QByteArray& bytes, const RowStream* stream)
{
    const Archive zip(bytes);
    const WorkbookParts parts = FindParts(zip);
    ReadResult result;
    const std::vector<QString> sheetParts = ReadSheetList(zip, parts, &result);
    const std::vector<QString> strings = ReadSharedStrings(zip, parts.sharedStrings);
    const std::vector<Style> styles = ReadStyles(zip, parts.styles);
    qint64 cellCount = 0;
    SheetReader reader(zip, strings, styles, &cellCount, stream);
    for (std::size_t i = 0; i < sheetParts.size(); ++i) {
        using Cells = SheetReader::Cells;
        const Cells cells = !stream ? Cells::Held : int(i) == result.active ? Cells::Streamed : Cells::Checked;
        if (!sheetParts[i].isEmpty())
            reader.Read(sheetParts[i], &result.sheets[i], cells);
    }
    return result;
}

} // namespace

std::optional<ReadResult> ReadOoxml(const QByteArray& bytes, QString* error, RowStream* stream)
{
    try {
        return ReadWorkbook(bytes, stream);
    } catch (const OutOfOrder&) {
        stream->outOfOrder = true;
    } catch (const Unreadable& e) {
        if (error)
            *error = e.why;
    } catch (const std::bad_alloc&) {
        if (error)
            *error = QStringLiteral("out of memory");
    }
    return std::nullopt;
}

} // namespace platform::workbook_detail
