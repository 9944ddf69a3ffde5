// Workbooks on real files in a temporary folder: what the writer makes reads back (and
// opens in LibreOffice when it is installed), hand-made OOXML variants read as the
// spreadsheet shows them, hostile files end as unreadable, and a failed save keeps the
// old file.
#include "Office.h"
#include "platform/Files.h"
#include "platform/Workbook.h"
#include "FileSizeLimit.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include "ZipEntry.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <functional>
#include <optional>
#include <tuple>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using workbooktest::ZipEntry;

using platform::Workbook;
using platform::WorkbookCell;
using Kind = platform::WorkbookCell::Kind;

using Parts = std::vector<std::pair<QString, QByteArray>>;

// An empty file and one that cannot be opened both give an empty array, so callers comparing bytes
// cannot tell the two apart.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ASSERT_* macros in a void helper only return from this helper on failure. The calling test
// records the failure and goes on.
void WriteFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
}

// A zip of these entries, deflated.
QByteArray MakeZip(const Parts& parts)
{
    // The archive is built as a real file and read back as bytes. The folder and the file go when
    // `dir` leaves scope, which is after ReadFile has run.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("z.zip"));
    int error = 0;
    // ZIP_TRUNCATE starts from an empty archive. If the open fails the result is an empty array,
    // which every reader refuses like any other non-zip.
    zip_t* zip = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return {};
    for (const auto& [name, data] : parts) {
        // With freep 0, libzip neither copies nor frees the bytes and reads them only at
        // zip_close. That works because `parts` outlives the whole call.
        zip_source_t* source = zip_source_buffer(zip, data.constData(), zip_uint64_t(data.size()), 0);
        // With ZIP_FL_OVERWRITE, a later part of the same name replaces the earlier one instead of
        // failing the add.
        zip_file_add(zip, name.toUtf8().constData(), source, ZIP_FL_OVERWRITE);
    }
    zip_close(zip);
    return ReadFile(QFile::decodeName(path));
}

const char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The parts of a one-sheet workbook around `sheetData` (the inside of <sheetData>).
Parts SheetParts(const QByteArray& sheetData, const QByteArray& sharedStrings = {},
                 const QByteArray& styles = {})
{
    // The sheet is named "Data" and is reached through relationship rId1. Tests that add sheets
    // patch these exact strings by text replacement, so their spelling matters.
    Parts parts{
        {"xl/workbook.xml",
         QByteArray("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel +
             "\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         QByteArray("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                    "<Relationship Id=\"rId1\" Type=\"") +
             kRel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", QByteArray("<worksheet xmlns=\"") + kMain + "\"><sheetData>" +
                                         sheetData + "</sheetData></worksheet>"},
    };
    // An empty `sharedStrings` or `styles` leaves that part out of the package altogether rather
    // than writing an empty root.
    if (!sharedStrings.isEmpty())
        parts.push_back(
            {"xl/sharedStrings.xml", QByteArray("<sst xmlns=\"") + kMain + "\">" + sharedStrings + "</sst>"});
    if (!styles.isEmpty())
        parts.push_back(
            {"xl/styles.xml", QByteArray("<styleSheet xmlns=\"") + kMain + "\">" + styles + "</styleSheet>"});
    return parts;
}

// The parts with the worksheet changed by `change` (its bytes in, its bytes out).
Parts WithSheet(Parts parts, const std::function<QByteArray(const QByteArray&)>& change)
{
    // Only an entry with exactly the name SheetParts gives the worksheet is changed. Parts built
    // by hand under other names pass through untouched.
    for (auto& [name, data] : parts) {
        if (name == "xl/worksheets/sheet1.xml")
            data = change(data);
    }
    return parts;
}

QByteArray Utf16(const QByteArray& xml)
{
    // The declaration naming UTF-16 goes in front of the whole document, so the reader must honour
    // it from the first character.
    const QString text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + QString::fromUtf8(xml);
    // FF FE is the little-endian byte order mark. The body is QString's 16-bit units as they lie
    // in memory, two bytes per unit.
    return QByteArray("\xFF\xFE", 2) +
           QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

QByteArray Png(int width, int height, int dotsPerMeter = 0)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::darkGreen);
    // Zero leaves the image's default resolution, so only callers that pass a value exercise a
    // resolution other than the default.
    if (dotsPerMeter > 0) {
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

using Texts = std::vector<std::tuple<int, int, QString>>; // (row, column, text)

// The texts of the held active sheet that are not empty, as the rows read one by one give them.
Texts HeldTexts(const Workbook& book)
{
    Texts texts;
    // Cells whose CellText is empty (dates, booleans, errors, empty texts) are left out, as the
    // row reader is expected to do. The comparison relies on the held cells being walked row by
    // row and column by column.
    for (const auto& [at, cell] : book.Active().cells) {
        if (!Workbook::CellText(&cell).isEmpty())
            texts.emplace_back(at.first, at.second, Workbook::CellText(&cell));
    }
    return texts;
}

// The texts Workbook::ReadRowTexts hands over, each row checked to come once and in order;
// nothing when it fails. `restarts` counts the restarts.
std::optional<Texts> RowTexts(const QString& path, int* restarts = nullptr, QString* error = nullptr)
{
    Texts texts;
    // Starting at 0 makes the first row handed over have to be at least 1.
    int lastRow = 0;
    const bool read = Workbook::ReadRowTexts(
        path,
        [&](int row, const Workbook::RowTexts& cells) {
            // A repeated row or a step back fails here, so out-of-order sheets must reach the
            // caller in order.
            EXPECT_GT(row, lastRow);
            EXPECT_FALSE(cells.empty());
            lastRow = row;
            // The cell text arrives as UTF-8 bytes with an explicit length.
            for (const Workbook::RowText& cell : cells)
                texts.emplace_back(row, cell.column,
                                   QString::fromUtf8(cell.text.data(), qsizetype(cell.text.size())));
        },
        [&] {
            // After a restart the reader delivers from the start again. Resetting the gathered
            // texts and `lastRow` keeps a re-read from duplicating rows or tripping the order
            // check.
            texts.clear();
            lastRow = 0;
            if (restarts)
                ++*restarts;
        },
        error);
    // A failed read gives nullopt even when rows were handed over before the failure.
    return read ? std::optional<Texts>(texts) : std::nullopt;
}

class WorkbookTest : public ::testing::Test
{
public:
    // Names a file in the fixture's temporary folder, which exists for the test's life and is
    // removed with its contents afterwards.
    QString Path(const QString& name) const { return m_dir.filePath(name); }

protected:
    // Read row by row, the file of these parts gives the texts of `held` without holding them.
    void ExpectTheSameRowTexts(const Parts& parts, const Workbook& held)
    {
        // Every call writes the same file name, so each variant replaces the one before.
        WriteFile(Path("variant.xlsx"), MakeZip(parts));
        int restarts = 0;
        EXPECT_EQ(RowTexts(Path("variant.xlsx"), &restarts), HeldTexts(held));
        // Variants whose rows are in order must be read in one pass, without a restart.
        EXPECT_EQ(restarts, 0);
    }
    QStringList Entries() const
    {
        // Hidden entries are listed too, so that a dot-named leftover would show. The list is
        // sorted by name so it compares with fixed lists.
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir m_dir;
};

TEST(WorkbookCellTextTest, GivesTheTextTheProgramsTake)
{
    // `number` is set for every kind, so dates and booleans carry values that would print if
    // CellText formatted them.
    auto make = [](Kind kind, double number, const QString& text = {}) {
        WorkbookCell cell;
        cell.kind = kind;
        cell.number = number;
        cell.text = text;
        return cell;
    };
    const struct
    {
        WorkbookCell cell;
        QString text;
    } cases[] = {
        {make(Kind::Text, 0, "=1+1"), "=1+1"},
        {make(Kind::Text, 0, " "), " "},
        {make(Kind::Number, 150), "150"},
        {make(Kind::Number, -12500), "-12500"},
        {make(Kind::Number, 5000000000.0), "5000000000"},
        {make(Kind::Number, 1e20), "100000000000000000000"},
        {make(Kind::Number, -0.0), "0"},
        {make(Kind::Number, 1.5), "1.500000"},
        {make(Kind::Number, -0.25), "-0.250000"},
        {make(Kind::Date, 42737), ""},
        {make(Kind::Bool, 1), ""},
        {make(Kind::Error, 0, "#N/A"), ""},
    };
    // Whole numbers print without a point at any size: 1e20 gives 21 digits and -0.0 gives "0".
    // Other numbers print with six decimals, so 1.5 gives "1.500000". Texts come as they are, even
    // formula-like ones or a lone space. Dates, booleans and errors give nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Workbook::CellText(&c.cell), c.text);
    }
    // A null cell gives the empty text, the same as a cell that holds nothing.
    EXPECT_EQ(Workbook::CellText(nullptr), "");
}

// The texts the sample workbook holds in columns A and C, one a row from row 1.
const QString kSampleTexts[] = {
    " ", "N/A", QStringLiteral("Ay\u015fe \u20ac \u4e2d"), "=1+1", "@serial", "0012", "10:11:12"};

// The sample workbook, with pictures at J5 and J6 or without, saved as a report is.
QString SaveSample(WorkbookTest& test, bool pictures)
{
    Workbook book;
    // Column 3 carries the text format "@", which every cell written there shows on reading back.
    // Column 1 has no format.
    book.SetColumnFormat(3, "@");
    book.SetColumnWidth(2, 11);
    book.SetColumnWidth(9, 16);
    book.SetColumnWidth(10, 30);
    book.SetRowHeight(5, 26);
    int row = 1;
    // Row i gets the i-th text in both column A and column C, filling rows 1 to 7.
    for (const QString& text : kSampleTexts) {
        book.SetCell(row, 1, text);
        book.SetCell(row, 3, text);
        ++row;
    }
    book.SetNumber(1, 5, 150);
    book.SetNumber(2, 5, 1.5);
    // Column 44 of row 20 sets the last row to 20 and leaves rows 8 to 19 without cells.
    book.SetCell(20, 44, "far"); // rows 8-19 stay empty
    if (pictures) {
        book.InsertPicture(5, 10, Png(400, 32));
        book.InsertPicture(6, 10, Png(336, 32, 11811)); // 300 dpi: still shown at its pixels
    }
    // The .xls name holds OOXML content. Reading goes by content, as
    // ReadsOnlyRegularFilesAndSniffsTheContent checks.
    const QString path = test.Path("SUMORA-Excel-20170102-kim.xls");
    EXPECT_TRUE(book.SaveAs(path)) << book.ErrorString().toStdString();
    return path;
}

void ExpectSampleCells(const platform::WorkbookSheet& sheet)
{
    int row = 1;
    for (const QString& text : kSampleTexts) {
        for (int column : {1, 3}) {
            const WorkbookCell* cell = sheet.Cell(row, column);
            ASSERT_TRUE(cell) << row << "," << column;
            EXPECT_EQ(cell->kind, Kind::Text);
            EXPECT_EQ(cell->text, text);
            // The "@" comes from the column format set on column 3; SetCell was given no format.
            EXPECT_EQ(cell->numberFormat, column == 3 ? "@" : "");
        }
        ++row;
    }
    EXPECT_EQ(Workbook::CellText(sheet.Cell(1, 5)), "150");
    EXPECT_EQ(Workbook::CellText(sheet.Cell(2, 5)), "1.500000");
    // Row 8 lies in the empty stretch, so there is no cell there at all, not even an empty one.
    EXPECT_EQ(sheet.Cell(8, 1), nullptr);
    EXPECT_EQ(Workbook::CellText(sheet.Cell(20, 44)), "far");
    // LastRow counts the far cell at row 20 even though rows 8 to 19 are empty.
    EXPECT_EQ(sheet.LastRow(), 20);
}

// With pictures and without: the same cells, formats, widths and heights read back.
TEST_F(WorkbookTest, WhatIsWrittenReadsBack)
{
    // Both passes use the same path, and each pass removes the file at its end.
    for (const bool pictures : {true, false}) {
        SCOPED_TRACE(pictures ? "with pictures" : "without pictures");
        const QString path = SaveSample(*this, pictures);
        QString error;
        const std::optional<Workbook> read = Workbook::Read(path, &error);
        ASSERT_TRUE(read) << error.toStdString();
        ASSERT_EQ(read->Sheets().size(), 1u);
        const platform::WorkbookSheet& sheet = read->Active();
        ExpectSampleCells(sheet);
        EXPECT_EQ(sheet.columnFormats.at(3), "@");
        EXPECT_EQ(sheet.columnWidths.at(2), 11);
        EXPECT_EQ(sheet.columnWidths.at(9), 16);
        EXPECT_EQ(sheet.columnWidths.at(10), 30);
        EXPECT_EQ(sheet.rowHeights.at(5), 26);
        EXPECT_EQ(sheet.pictures.size(), pictures ? 2u : 0u);
        ASSERT_TRUE(QFile::remove(path));
    }
}

// The save leaves the workbook alone in its folder, with the mode of a plain create: it may
// be read by whoever may read a file made here.
TEST_F(WorkbookTest, ASavedWorkbookStandsAloneWithTheModeOfAPlainCreate)
{
    const QString path = SaveSample(*this, true);
    // A single entry: no temporary or lock file stays beside the saved workbook.
    EXPECT_EQ(Entries(), QStringList{"SUMORA-Excel-20170102-kim.xls"});
    // The umask can only be read by setting it, so the old mask is put straight back on the next
    // line.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // With a umask of 022 the file must be 0644. A file created with a narrower mode, such as
    // 0600, would not match.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// In the file itself: no formula anywhere, and column C and its cells carry the built-in
// text format.
TEST_F(WorkbookTest, TextsAreNeverFormulasAndTheTextColumnCarriesTheTextFormat)
{
    const QString path = SaveSample(*this, false);
    // ZipEntry gives the bytes of one entry of the archive at `path`.
    const QByteArray sheetXml = ZipEntry(path, "xl/worksheets/sheet1.xml");
    // Both forms of the formula element are checked, without attributes and with them. "=1+1" must
    // have been written as text.
    EXPECT_FALSE(sheetXml.contains("<f>"));
    EXPECT_FALSE(sheetXml.contains("<f "));
    EXPECT_TRUE(sheetXml.contains("<col min=\"3\" max=\"3\""));
    // Built-in number format 49 is the text format "@".
    EXPECT_TRUE(ZipEntry(path, "xl/styles.xml").contains("<xf numFmtId=\"49\""));
}

// The pictures are anchored at J5 and J6 at their size in pixels, whatever their resolution.
TEST_F(WorkbookTest, PicturesAreAnchoredAtTheirCellsAtTheirSizeInPixels)
{
    const QString path = SaveSample(*this, true);
    const std::optional<Workbook> read = Workbook::Read(path);
    ASSERT_TRUE(read);
    const platform::WorkbookSheet& sheet = read->Active();
    ASSERT_EQ(sheet.pictures.size(), 2u);
    // Row and column read back one-based: J5 is row 5, column 10.
    EXPECT_EQ(sheet.pictures[0].row, 5);
    EXPECT_EQ(sheet.pictures[0].column, 10);
    EXPECT_EQ(sheet.pictures[0].width, 400);
    EXPECT_EQ(sheet.pictures[0].height, 32);
    EXPECT_EQ(sheet.pictures[1].row, 6);
    EXPECT_EQ(sheet.pictures[1].width, 336);
    EXPECT_EQ(sheet.pictures[1].height, 32);
    const QByteArray drawing = ZipEntry(path, "xl/drawings/drawing1.xml");
    // In the drawing XML, columns and rows are zero-based. J5 is column 9, row 4, and J6 is column
    // 9, row 5. Both pictures start at the cell's left edge.
    EXPECT_TRUE(
        drawing.contains("<xdr:from><xdr:col>9</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>4</xdr:row>"));
    EXPECT_TRUE(
        drawing.contains("<xdr:from><xdr:col>9</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>5</xdr:row>"));
    // Extents are in EMU, 9525 per pixel at 96 dpi: 400 × 9525 = 3810000 and 32 × 9525 = 304800.
    EXPECT_TRUE(drawing.contains("cx=\"3810000\" cy=\"304800\"")) << drawing.toStdString();
    // 336 × 9525 = 3200400, so the 300 dpi picture is sized by its pixels and not scaled by its
    // resolution.
    EXPECT_TRUE(drawing.contains("cx=\"3200400\" cy=\"304800\""));
}

// Texts that XML cannot carry as they are, markup characters, and names and format codes
// that need escaping come back as they were written.
TEST_F(WorkbookTest, TextsThatNeedEscapingReadBackAsWritten)
{
    // The texts cover carriage return, line feed and tab, control characters XML 1.0 cannot hold,
    // and strings shaped like the _xHHHH_ escape (whole, with an escaped underscore inside, and
    // cut short). They also cover markup characters, edge spaces and the CDATA end marker.
    const QString texts[] = {"a\rb",       "line\nnext", "tab\there", QString(QChar(1)) + "x\x1f",
                             "_x000D_",    "a_x005F_b",  "_x12",      "<&>\"'",
                             "  padded  ", "]]>"};
    platform::WorkbookSheet first;
    // The sheet name holds markup characters, which must survive escaping in the workbook part.
    first.name = "A&B <\"q\">";
    int row = 1;
    for (const QString& text : texts)
        first.cells[{row++, 1}] = {Kind::Text, text, 0, {}};
    // A format code containing what looks like an entity must come back as those literal
    // characters, not decoded.
    first.cells[{row, 1}] = {Kind::Number, {}, 0.1, "0.0&quot;"};
    first.cells[{row, 2}] = {Kind::Bool, {}, 1, {}};
    first.cells[{row, 3}] = {Kind::Date, {}, 42737.25, "d\"x\"m"};
    // Row 30 has a height but no cells. Its height must still be written and read back.
    first.rowHeights[30] = 40; // a row with a height and no cells
    platform::WorkbookSheet second;
    second.name = "Second";
    second.cells[{1, 1}] = {Kind::Text, "x", 0, {}};
    // The second argument is the index of the active sheet, here the second sheet.
    Workbook book({first, second}, 1);
    ASSERT_TRUE(book.SaveAs(Path("book.xlsx"))) << book.ErrorString().toStdString();

    QString error;
    const std::optional<Workbook> read = Workbook::Read(Path("book.xlsx"), &error);
    ASSERT_TRUE(read) << error.toStdString();
    ASSERT_EQ(read->Sheets().size(), 2u);
    EXPECT_EQ(read->ActiveSheet(), 1);
    const platform::WorkbookSheet& sheet = read->Sheets()[0];
    EXPECT_EQ(sheet.name, first.name);
    row = 1;
    for (const QString& text : texts) {
        ASSERT_TRUE(sheet.Cell(row, 1)) << row;
        EXPECT_EQ(sheet.Cell(row, 1)->text, text) << row;
        ++row;
    }
    ASSERT_TRUE(sheet.Cell(row, 3));
    EXPECT_EQ(sheet.Cell(row, 1)->number, 0.1);
    EXPECT_EQ(sheet.Cell(row, 1)->numberFormat, "0.0&quot;");
    EXPECT_EQ(sheet.Cell(row, 2)->kind, Kind::Bool);
    EXPECT_EQ(sheet.Cell(row, 3)->kind, Kind::Date);
    EXPECT_EQ(sheet.Cell(row, 3)->number, 42737.25);
    EXPECT_EQ(sheet.Cell(row, 3)->numberFormat, "d\"x\"m");
    EXPECT_EQ(sheet.rowHeights.at(30), 40);

    // Names the spreadsheet programs refuse are refused here too, and nothing is left.
    for (const QString& name : {QString("a/b"), QString(32, 'n'), QString("'q'")}) {
        // A slash, 32 characters (one over the 31 spreadsheet programs allow) and a name in
        // apostrophes must each fail the save.
        platform::WorkbookSheet bad;
        bad.name = name;
        Workbook refused({bad}, 0);
        EXPECT_FALSE(refused.SaveAs(Path("bad.xlsx"))) << name.toStdString();
    }
    // Two sheets with the same name are refused as well.
    Workbook twice({second, second}, 0);
    EXPECT_FALSE(twice.SaveAs(Path("bad.xlsx")));
    // Only book.xlsx is there: the refused saves left neither bad.xlsx nor any temporary file.
    EXPECT_EQ(Entries(), QStringList{"book.xlsx"});
}

// A sheet given as rows of texts: empty texts leave no cell, an all-empty row stays empty.
TEST_F(WorkbookTest, RowsOfTextsReadBackAsRows)
{
    // 15 texts in 3 columns make 5 rows. Row 3 (texts 6 to 8) is all empty, and 8 of the texts are
    // not empty.
    const std::vector<QString> texts = {"No", "",  "Name", "1", "a",  "b", "", "",
                                        "",   "2", "c&",   "",  "=1", "",  ""};
    QString error;
    ASSERT_TRUE(Workbook::SaveTextRows(Path("rows.xls"), texts, 3, &error)) << error.toStdString();
    const std::optional<Workbook> read = Workbook::Read(Path("rows.xls"), &error);
    ASSERT_TRUE(read) << error.toStdString();
    const platform::WorkbookSheet& sheet = read->Active();
    EXPECT_EQ(sheet.name, "Sheet1");
    // Only the 8 non-empty texts become cells.
    EXPECT_EQ(sheet.cells.size(), 8u);
    // Row 5 holds "=1", so the last row is 5 even though row 3 is empty.
    EXPECT_EQ(sheet.LastRow(), 5);
    for (int i = 0; i < int(texts.size()); ++i) {
        // Index i maps to row i/3+1 and column i%3+1. For example, i = 10 gives row 4, column 2,
        // which is "c&".
        const WorkbookCell* cell = sheet.Cell(i / 3 + 1, i % 3 + 1);
        // A missing cell has an empty CellText, so the empty texts match too.
        EXPECT_EQ(Workbook::CellText(cell), texts[size_t(i)]) << i;
        if (cell) {
            EXPECT_EQ(cell->kind, Kind::Text);
        }
    }
    EXPECT_FALSE(ZipEntry(Path("rows.xls"), "xl/worksheets/sheet1.xml").contains("<f>"));

    // Texts that do not fill whole rows are refused, and nothing is written.
    EXPECT_FALSE(Workbook::SaveTextRows(Path("other.xls"), texts, 4, &error));
    EXPECT_FALSE(error.isEmpty());
    // The refused save created no file, not even a temporary one.
    EXPECT_EQ(Entries(), QStringList{"rows.xls"});
}

TEST_F(WorkbookTest, ARewriteKeepsSheetsKindsAndFormats)
{
    // cellXfs indices 0 to 3 map to number formats 0, 14, 164 and 49. Each cell picks one through
    // its s attribute.
    const QByteArray styles =
        "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/></numFmts>"
        "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf "
        "numFmtId=\"49\"/></cellXfs>";
    Parts parts = SheetParts("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>head</t></is></c></row>"
                             "<row r=\"2\"><c r=\"A2\"><v>7</v></c><c r=\"B2\" s=\"1\"><v>42737</v></c>"
                             "<c r=\"C2\" s=\"3\" t=\"inlineStr\"><is><t>0012</t></is></c>"
                             "<c r=\"D2\" s=\"2\"><v>42737.5</v></c><c r=\"E2\" t=\"b\"><v>1</v></c>"
                             "<c r=\"F2\"><f>1+1</f><v>2</v></c></row>",
                             {}, styles);
    // A second sheet, active.
    parts[0].second.replace("</sheets>", "<sheet name=\"Other\" sheetId=\"2\" r:id=\"rId2\"/></sheets>");
    // The workbook view makes tab 1, the second sheet, the active one.
    parts[0].second.replace("<sheets>", "<bookViews><workbookView activeTab=\"1\"/></bookViews><sheets>");
    // The second target is an absolute part name starting with a slash, unlike the first sheet's
    // relative target.
    parts[1].second.replace("</Relationships>",
                            QByteArray("<Relationship Id=\"rId2\" Type=\"") + kRel +
                                "/worksheet\" Target=\"/xl/worksheets/other.xml\"/></Relationships>");
    parts.push_back(
        {"xl/worksheets/other.xml", QByteArray("<worksheet xmlns=\"") + kMain +
                                        "\"><sheetData><row r=\"3\"><c r=\"A3\"><v>1</v></c></row>"
                                        "</sheetData></worksheet>"});
    const QString path = Path("book.xlsx");
    WriteFile(path, MakeZip(parts));

    std::optional<Workbook> book = Workbook::Read(path);
    ASSERT_TRUE(book);
    ASSERT_EQ(book->ActiveSheet(), 1);
    // The active sheet is "Other", whose last row is 3, so "added" lands at row 4, column 1.
    book->SetCell(book->Active().LastRow() + 1, 1, "added");
    // The workbook is saved over the very file it was read from.
    ASSERT_TRUE(book->SaveAs(path)) << book->ErrorString().toStdString();

    const std::optional<Workbook> again = Workbook::Read(path);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->Sheets().size(), 2u);
    EXPECT_EQ(again->Sheets()[0].name, "Data");
    EXPECT_EQ(again->Sheets()[1].name, "Other");
    EXPECT_EQ(again->ActiveSheet(), 1);
    EXPECT_EQ(Workbook::CellText(again->Active().Cell(4, 1)), "added");
    const platform::WorkbookSheet& data = again->Sheets()[0];
    EXPECT_EQ(data.Cell(2, 1)->kind, Kind::Number);
    // Style 1 is built-in format 14. It reads as a date and comes back under the code "mm-dd-yy".
    EXPECT_EQ(data.Cell(2, 2)->kind, Kind::Date);
    EXPECT_EQ(data.Cell(2, 2)->number, 42737);
    EXPECT_EQ(data.Cell(2, 2)->numberFormat, "mm-dd-yy");
    EXPECT_EQ(data.Cell(2, 3)->kind, Kind::Text);
    // Style 3 is built-in format 49, the text format "@".
    EXPECT_EQ(data.Cell(2, 3)->numberFormat, "@");
    EXPECT_EQ(data.Cell(2, 4)->kind, Kind::Date);
    // Style 2 is custom format 164. Its code is kept through the rewrite and read as a date.
    EXPECT_EQ(data.Cell(2, 4)->numberFormat, "yyyy-mm-dd");
    EXPECT_EQ(data.Cell(2, 5)->kind, Kind::Bool);
    EXPECT_EQ(data.Cell(2, 5)->number, 1);
    // The formula itself is not kept. The cell reads as its cached value, and the rewritten sheet
    // has no <f> element.
    EXPECT_EQ(Workbook::CellText(data.Cell(2, 6)), "2"); // the formula's value
    EXPECT_FALSE(ZipEntry(path, "xl/worksheets/sheet1.xml").contains("<f>"));
}

// What a cell of a variant reads as.
struct VariantCell
{
    int row, column;
    Kind kind;
    QString text; // CellText
};

// A workbook as another writer makes it, and the cells it reads as.
struct Variant
{
    const char* name;
    Parts parts;
    std::vector<VariantCell> cells;
};

// The styles of the variant with dates by id and by code.
const QByteArray kVariantStyles =
    "<numFmts><numFmt numFmtId=\"164\" formatCode=\"d/m/yyyy\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"[Red]0.00\"/>"
    "<numFmt numFmtId=\"166\" formatCode=\"0.0&quot; days&quot;\"/></numFmts>"
    "<cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs>"
    "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
    "<xf numFmtId=\"165\"/><xf numFmtId=\"166\"/><xf numFmtId=\"46\"/></cellXfs>";

// In the first variant, runs of a shared string join ("US" and "D " give "USD ") and phonetic runs
// are dropped. _x000D_ decodes to a carriage return, while _x005F_ decodes to an underscore and
// leaves what follows literal. An empty string still makes a cell. In the second variant, a row
// without r follows the one before, and a cell without r takes the next column. So the cell after
// C5 is D5 and the last row is 6.
const Variant kOtherWritersVariants[] = {
    {"shared strings, rich runs, phonetic runs, escapes",
     SheetParts("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"s\"><v>3</v></c></row>",
                "<si><t>kim</t></si>"
                "<si><r><rPr><b/></rPr><t>US</t></r><r><t xml:space=\"preserve\">D </t></r>"
                "<rPh sb=\"0\" eb=\"1\"><t>ignored</t></rPh></si>"
                "<si><t>a_x000D_b_x005F_x000D_</t></si><si><t/></si>"),
     {{1, 1, Kind::Text, "kim"},
      {1, 2, Kind::Text, "USD "},
      {1, 3, Kind::Text, "a\rb_x000D_"},
      {1, 4, Kind::Text, ""}}},
    {"no shared strings, inline strings, cells and rows without r",
     SheetParts("<row><c t=\"inlineStr\"><is><t>x</t></is></c><c><v>150</v></c></row>"
                "<row r=\"5\"><c r=\"C5\"><v>1.5</v></c><c><v>-2</v></c></row>"
                "<row><c t=\"inlineStr\"><is><r><t>y</t></r><r><t>z</t></r></is></c></row>"),
     {{1, 1, Kind::Text, "x"},
      {1, 2, Kind::Number, "150"},
      {5, 3, Kind::Number, "1.500000"},
      {5, 4, Kind::Number, "-2"},
      {6, 1, Kind::Text, "yz"}}},
    {"formulas give their cached values; booleans, errors, ISO dates",
     SheetParts("<row r=\"2\"><c r=\"A2\" t=\"str\"><f>A1&amp;\"x\"</f><v>kimx</v></c>"
                "<c r=\"B2\"><f>1+1</f><v>2</v></c><c r=\"C2\" t=\"b\"><v>1</v></c>"
                "<c r=\"D2\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c><c r=\"E2\" "
                "t=\"d\"><v>2017-01-02T10:00:00</v></c>"
                "<c r=\"F2\" s=\"1\"/></row>"),
     {{2, 1, Kind::Text, "kimx"},
      {2, 2, Kind::Number, "2"},
      {2, 3, Kind::Bool, ""},
      {2, 4, Kind::Error, ""},
      {2, 5, Kind::Date, ""}}},
    {"dates by built-in id and custom code; other formats stay numbers",
     SheetParts("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>42737</v></c><c r=\"B1\" s=\"2\"><v>42737</v></c>"
                "<c r=\"C1\" s=\"3\"><v>150</v></c><c r=\"D1\" s=\"4\"><v>2</v></c><c r=\"E1\" "
                "s=\"5\"><v>0.5</v></c>"
                "<c r=\"F1\" s=\"99\"><v>3</v></c></row>",
                {}, kVariantStyles),
     {{1, 1, Kind::Date, ""},
      {1, 2, Kind::Date, ""},
      {1, 3, Kind::Number, "150"},
      {1, 4, Kind::Number, "2"},
      {1, 5, Kind::Date, ""},
      {1, 6, Kind::Number, "3"}}},
    {"XML forms: comments, processing instructions, CDATA, references, line ends",
     SheetParts("<!-- c --><row r=\"1\"><?pi x?><c r=\"A1\" t=\"inlineStr\"><is><t><![CDATA[<a&b>]]>"
                "</t></is></c><c r='B1' t='inlineStr'><is><t>&lt;&#65;&#x42;&amp;&quot;&apos;&gt;</t></is>"
                "</c><c r=\"C1\" t=\"inlineStr\"><is><t>x\r\ny\rz</t></is></c>"
                "<c r=\"D1\" t=\"str\"><v> 1 </v></c><c r=\"E1\"><v> +2.5e1 </v></c></row>"),
     {{1, 1, Kind::Text, "<a&b>"},
      {1, 2, Kind::Text, "<AB&\"'>"},
      {1, 3, Kind::Text, "x\ny\nz"},
      {1, 4, Kind::Text, " 1 "},
      {1, 5, Kind::Number, "25"}}},
    {"a worksheet in UTF-16",
     WithSheet(SheetParts("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Ay\xc5\x9f"
                          "e</t></is></c></row>"),
               Utf16),
     {{1, 1, Kind::Text, QStringLiteral("Ay\u015fe")}}},
    {"prefixed elements and the far corner of the sheet",
     Parts{{"xl/workbook.xml",
            QByteArray("<x:workbook xmlns:x=\"") + kMain + "\" xmlns:rel=\"" + kRel +
                "\"><x:sheets><x:sheet name=\"P\" sheetId=\"1\" rel:id=\"a\"/></x:sheets></x:workbook>"},
           {"XL/_RELS/WORKBOOK.XML.RELS",
            QByteArray(
                "<p:Relationships xmlns:p=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<p:Relationship Id=\"a\" Type=\"") +
                kRel + "/worksheet\" Target=\"s.xml\"/></p:Relationships>"},
           {"xl/s.xml", QByteArray("<x:worksheet xmlns:x=\"") + kMain +
                            "\"><x:dimension ref=\"A1:XFD1048576\"/><x:sheetData><x:row r=\"1048576\">"
                            "<x:c r=\"XFD1048576\" t=\"inlineStr\"><x:is><x:t>corner</x:t></x:is></x:c>"
                            "</x:row></x:sheetData></x:worksheet>"}},
     {{1048576, 16384, Kind::Text, "corner"}}},
};

// The third variant reads formulas as their cached values, and the styled but valueless F2 makes
// no cell. In the fourth, the style index picks from cellXfs, not cellStyleXfs. Ids 14 and 46 and
// the code d/m/yyyy read as dates; [Red]0.00, a code whose letters sit in quotes, and the missing
// style 99 stay numbers. The fifth checks single-quoted attributes, character references, CR and
// CRLF read as LF, a str value kept with its spaces, and a number read through spaces. The last
// finds an upper-case relationships part, prefixed elements, and XFD1048576 at column 16384.
TEST_F(WorkbookTest, ReadsTheVariantsOfOtherWriters)
{
    for (const Variant& c : kOtherWritersVariants) {
        SCOPED_TRACE(c.name);
        QString error;
        // The bytes are parsed in memory. The same parts then go through the file-based row
        // reader.
        const std::optional<Workbook> book = Workbook::ReadBytes(MakeZip(c.parts), &error);
        ASSERT_TRUE(book) << error.toStdString();
        const platform::WorkbookSheet& sheet = book->Active();
        // Equal counts mean the sheet holds no cell beyond those listed.
        EXPECT_EQ(sheet.cells.size(), c.cells.size());
        for (const VariantCell& e : c.cells) {
            const WorkbookCell* cell = sheet.Cell(e.row, e.column);
            ASSERT_TRUE(cell) << e.row << "," << e.column;
            EXPECT_EQ(cell->kind, e.kind) << e.row << "," << e.column;
            EXPECT_EQ(Workbook::CellText(cell), e.text) << e.row << "," << e.column;
        }
        ExpectTheSameRowTexts(c.parts, *book);
    }
}

// The texts read row by row when the sheet is not in order (read whole after a restart), when
// another sheet is the active one, from a legacy file, and nothing when a later part is broken.
TEST_F(WorkbookTest, RowTextsAreTheHeldTextsWhateverTheFile)
{
    // The workbook view makes sheet B active. The row reader must give B4 of sheet2 and nothing of
    // sheet A.
    const QByteArray twoSheets =
        MakeZip({{"xl/workbook.xml", QByteArray("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel +
                                         "\"><bookViews><workbookView activeTab=\"1\"/></bookViews><sheets>"
                                         "<sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"
                                         "<sheet name=\"B\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>"},
                 {"xl/_rels/workbook.xml.rels",
                  QByteArray("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                             "<Relationship Id=\"rId1\" Type=\"") +
                      kRel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
                      kRel + "/worksheet\" Target=\"worksheets/sheet2.xml\"/></Relationships>"},
                 {"xl/worksheets/sheet1.xml", QByteArray("<worksheet xmlns=\"") + kMain +
                                                  "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                                                  "</sheetData></worksheet>"},
                 {"xl/worksheets/sheet2.xml", QByteArray("<worksheet xmlns=\"") + kMain +
                                                  "\"><sheetData><row r=\"4\"><c r=\"B4\"><v>7</v></c></row>"
                                                  "</sheetData></worksheet>"}});
    const struct
    {
        const char* name;
        QByteArray bytes;
        int restarts;
    } cases[] = {
        {"cells out of order, one of them twice",
         MakeZip(SheetParts("<row r=\"3\"><c r=\"A3\"><v>3</v></c></row><row r=\"1\"><c r=\"B1\"><v>1</v></c>"
                            "<c r=\"A1\" t=\"inlineStr\"><is><t>first</t></is></c></row>"
                            "<row r=\"3\"><c r=\"A3\"><v>33</v></c><c r=\"C3\" t=\"b\"><v>1</v></c></row>")),
         1},
        {"the second sheet active", twoSheets, 0},
        {"a legacy file", ReadFile(QStringLiteral(WORKBOOK_TEST_DATA "/legacy.xls")), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("rows.xls"), c.bytes);
        const std::optional<Workbook> held = Workbook::Read(Path("rows.xls"));
        ASSERT_TRUE(held);
        int restarts = 0;
        const std::optional<Texts> streamed = RowTexts(Path("rows.xls"), &restarts);
        ASSERT_TRUE(streamed);
        // The streamed texts must match what a full read holds, and the non-empty check keeps two
        // empty results from passing.
        EXPECT_EQ(*streamed, HeldTexts(*held));
        EXPECT_FALSE(streamed->empty());
        // Only the out-of-order sheet needs a restart, since row 3 comes before row 1 and appears
        // again later. The in-order sheets and the legacy file need none.
        EXPECT_EQ(restarts, c.restarts);
    }

    // Rows handed over before the file turns out broken do not make it readable.
    WriteFile(Path("broken.xlsx"),
              MakeZip(WithSheet(SheetParts("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"),
                                [](const QByteArray& xml) { return xml + "junk"; })));
    // The junk after the root element is met only after row 1 has been handed over. The read must
    // still fail and give a reason.
    QString error;
    EXPECT_FALSE(RowTexts(Path("broken.xlsx"), nullptr, &error));
    EXPECT_FALSE(error.isEmpty());
    // A file that does not exist fails the same way.
    EXPECT_FALSE(RowTexts(Path("missing.xlsx"), nullptr, &error));
}

// A workbook of one shared string, readable.
QByteArray ValidWorkbook()
{
    // The one readable control for the hostile cases: a single shared string at A1.
    return MakeZip(SheetParts("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>", "<si><t>a</t></si>"));
}

// 10,000 cells in each of 100 rows, and one more: one cell over the cap.
QByteArray OneCellOverTheCap()
{
    // 100 rows of 10,000 cells plus one cell in row 101 make 1,000,001 cells.
    QByteArray manyCells;
    for (int r = 1; r <= 101; ++r) {
        manyCells += "<row r=\"" + QByteArray::number(r) + "\">";
        // Cells without r take the next column, so a row of 10,000 stays within column XFD
        // (16384).
        for (int c = 0; c < (r == 101 ? 1 : 10000); ++c)
            manyCells += "<c><v>1</v></c>";
        manyCells += "</row>";
    }
    return manyCells;
}

struct HostileFile
{
    const char* name;
    QByteArray bytes;
};

std::vector<HostileFile> HostileFiles()
{
    const QByteArray valid = ValidWorkbook();
    const QByteArray manyCells = OneCellOverTheCap();
    // The cases are zip and legacy containers that are empty, cut or damaged, and a shared-string
    // index of 2^32+1 or -1. Others step one past XFD1048576: XFE is column 16385, and a cell
    // without r after XFD1 would be the next column. There is also a malformed number, broken XML,
    // an entity XML does not define, a reference to character 0, any DOCTYPE, trailing text, and
    // the cell and unpacked-size caps.
    return {
        {"empty", {}},
        {"junk", QByteArray("not a workbook at all")},
        {"zip magic, then junk", QByteArray("PK\x03\x04", 4) + QByteArray(200, '\x7f')},
        {"truncated zip", valid.left(valid.size() / 2)},
        {"damaged packed data", QByteArray(valid).replace(60, 4, "\xff\x00\xff\x00")},
        {"legacy magic, then junk",
         QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, '\0')},
        {"a zip without a workbook", MakeZip({{"a.txt", "hello"}})},
        {"a shared-string index past the table",
         MakeZip(SheetParts("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>4294967297</v></c></row>",
                            "<si><t>a</t></si>"))},
        {"a negative shared-string index",
         MakeZip(SheetParts("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>-1</v></c></row>", "<si><t>a</t></si>"))},
        {"a column past XFD", MakeZip(SheetParts("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"))},
        {"a row past the last",
         MakeZip(SheetParts("<row r=\"1048577\"><c r=\"A1048577\"><v>1</v></c></row>"))},
        {"a cell past XFD without r",
         MakeZip(SheetParts("<row r=\"1\"><c r=\"XFD1\"><v>1</v></c><c><v>2</v></c></row>"))},
        {"a number that is none", MakeZip(SheetParts("<row r=\"1\"><c r=\"A1\"><v>12abc</v></c></row>"))},
        {"broken XML", MakeZip(SheetParts("<row r=\"1\"><c r=\"A1\"><v>1</v></row>"))},
        {"an unknown entity",
         MakeZip(SheetParts("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&nbsp;</t></is></c></row>"))},
        {"a reference to no character",
         MakeZip(SheetParts("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&#0;</t></is></c></row>"))},
        {"a document type declaration",
         MakeZip(WithSheet(SheetParts("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"),
                           [](const QByteArray& xml) { return "<!DOCTYPE x [<!ENTITY a \"b\">]>" + xml; }))},
        {"text after the root element",
         MakeZip(WithSheet(SheetParts("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"),
                           [](const QByteArray& xml) { return xml + "junk"; }))},
        {"an unclosed attribute value", MakeZip(SheetParts("<row r=\"1\"><c r=\"A1><v>1</v></c></row>"))},
        {"more cells than the cap", MakeZip(SheetParts(manyCells))},
        {"an entry over the unpacked cap",
         MakeZip(SheetParts("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" +
                            QByteArray(int(Workbook::MaxEntrySize), 'a') + "</t></is></c></row>"))},
    };
}

TEST_F(WorkbookTest, HostileFilesAreUnreadable)
{
    // The control must read, so that each failure below comes from its damage alone.
    ASSERT_TRUE(Workbook::ReadBytes(ValidWorkbook()));
    for (const HostileFile& c : HostileFiles()) {
        SCOPED_TRACE(c.name);
        QString error;
        // Each hostile file must be refused with a reason, never read partly.
        EXPECT_FALSE(Workbook::ReadBytes(c.bytes, &error));
        EXPECT_FALSE(error.isEmpty());
        // The same through a file, whatever its name.
        WriteFile(Path("hostile.xls"), c.bytes);
        EXPECT_FALSE(Workbook::Read(Path("hostile.xls")));
    }
}

TEST_F(WorkbookTest, ReadsOnlyRegularFilesAndSniffsTheContent)
{
    // A FIFO under a workbook's name would block a reader that opened it.
    const QString fifo = Path("pipe.xls");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString error;
    // Read must refuse the FIFO without blocking. Opening it for reading would wait for a writer
    // that never comes.
    EXPECT_FALSE(Workbook::Read(fifo, &error));
    EXPECT_FALSE(error.isEmpty());
    // A directory is refused as well.
    EXPECT_FALSE(Workbook::Read(m_dir.path()));
    EXPECT_FALSE(Workbook::Read(Path("missing.xlsx")));

    // Legacy content under an OOXML name, and OOXML content under a legacy name.
    QFile::copy(QStringLiteral(WORKBOOK_TEST_DATA "/legacy.xls"), Path("legacy.xlsx"));
    // The legacy bytes under an .xlsx name still read, because the reader goes by content.
    EXPECT_TRUE(Workbook::Read(Path("legacy.xlsx")));
    WriteFile(Path("ooxml.xls"), MakeZip(SheetParts("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")));
    EXPECT_TRUE(Workbook::Read(Path("ooxml.xls")));
}

TEST_F(WorkbookTest, ReadsALegacyWorkbook)
{
    // Made by LibreOffice from a CSV file: Name,Count,Value,Day / kim,150,1.5,2017-01-02 /
    // Ayşe,7,-3,2024-02-29.
    QString error;
    const std::optional<Workbook> book =
        Workbook::Read(QStringLiteral(WORKBOOK_TEST_DATA "/legacy.xls"), &error);
    ASSERT_TRUE(book) << error.toStdString();
    ASSERT_EQ(book->Sheets().size(), 1u);
    const platform::WorkbookSheet& sheet = book->Active();
    // A header row plus the two data rows of the CSV.
    EXPECT_EQ(sheet.LastRow(), 3);
    EXPECT_EQ(Workbook::CellText(sheet.Cell(1, 1)), "Name");
    EXPECT_EQ(Workbook::CellText(sheet.Cell(2, 1)), "kim");
    EXPECT_EQ(Workbook::CellText(sheet.Cell(2, 2)), "150");
    // The non-whole number 1.5 prints with six decimals.
    EXPECT_EQ(Workbook::CellText(sheet.Cell(2, 3)), "1.500000");
    EXPECT_EQ(Workbook::CellText(sheet.Cell(3, 1)), QStringLiteral("Ay\u015fe"));
    EXPECT_EQ(Workbook::CellText(sheet.Cell(3, 3)), "-3");
    ASSERT_TRUE(sheet.Cell(2, 4));
    EXPECT_EQ(sheet.Cell(2, 4)->kind, Kind::Date);
    // 42737 is the serial of 2017-01-02, the day in the CSV's first data row. A date cell gives no
    // CellText.
    EXPECT_EQ(sheet.Cell(2, 4)->number, 42737);
    EXPECT_EQ(Workbook::CellText(sheet.Cell(2, 4)), "");

    // Saved again, it becomes an OOXML workbook with the same values and kinds.
    Workbook copy = *book;
    // The copy is saved under a .xls name, yet its first four bytes show a zip archive.
    ASSERT_TRUE(copy.SaveAs(Path("copy.xls")));
    const std::optional<Workbook> again = Workbook::Read(Path("copy.xls"));
    ASSERT_TRUE(again);
    EXPECT_EQ(ReadFile(Path("copy.xls")).left(4), QByteArray("PK\x03\x04", 4));
    EXPECT_EQ(again->Active().Cell(2, 4)->kind, Kind::Date);
    EXPECT_EQ(again->Active().Cell(2, 4)->number, 42737);
    EXPECT_EQ(Workbook::CellText(again->Active().Cell(3, 1)), QStringLiteral("Ay\u015fe"));
}

namespace {

// Every cell of the active sheet of the workbook at `path` as a line of text (row, column,
// kind, number, format, text), or the reason it was not read.
QByteArray CellDump(const QString& path)
{
    QString error;
    const std::optional<Workbook> book = Workbook::Read(path, &error);
    if (!book)
        return "unread: " + error.toUtf8();
    QByteArray out;
    // Each cell becomes one line, with the kind as its integer. 'g' with 17 digits prints the
    // number exactly enough to tell any two doubles apart.
    for (const auto& [at, cell] : book->Active().cells)
        out += QString("%1,%2 %3 %4 [%5] %6\n")
                   .arg(at.first)
                   .arg(at.second)
                   .arg(int(cell.kind))
                   .arg(cell.number, 0, 'g', 17)
                   .arg(cell.numberFormat, cell.text)
                   .toUtf8();
    return out;
}

// What a child process in a mount namespace of its own, with an empty file system over /proc
// (as in a container or a chroot without /proc), read of the workbook at `path`, followed by
// the entries its temporary folder `temp` holds afterwards. Empty with `*skip` set when no
// such namespace can be made here.
QByteArray CellDumpWithoutProc(const QString& path, const QString& temp, QString* skip)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // The message goes to the pipe, and _exit ends the child without running test teardown or
        // exit handlers copied from the parent.
        auto say = [&](const QByteArray& text, int code) {
            platform::WriteAll(fds[1], text);
            ::_exit(code);
        };
        // Exit code 77 means such a namespace cannot be made here, often for lack of privileges.
        // The parent turns it into a skip.
        if (::unshare(CLONE_NEWNS) != 0)
            say("unshare(CLONE_NEWNS): " + QByteArray(std::strerror(errno)), 77);
        // Making the whole tree private keeps the tmpfs over /proc from spreading into the host's
        // mounts.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            say("a private mount tree: " + QByteArray(std::strerror(errno)), 77);
        if (::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0555") != 0)
            say("a tmpfs over /proc: " + QByteArray(std::strerror(errno)), 77);
        // If /proc/self/fd can still be seen, the cover did not work. That is a failure with code
        // 1, not a skip.
        if (::access("/proc/self/fd", F_OK) == 0)
            say("/proc/self/fd is still there", 1);
        // TMPDIR points into the test's folder, so any private copy made for the legacy library
        // lands where it can be listed afterwards.
        qputenv("TMPDIR", QFile::encodeName(temp));
        QByteArray out = CellDump(path) + "-- temporary folder:";
        for (const QString& name : QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            out += " " + name.toUtf8();
        say(out, 0);
    }
    ::close(fds[1]);
    // The parent's write end is closed before reading, so the read ends once the child's end
    // closes.
    QByteArray out;
    // At most 1 MiB of the child's output is taken.
    if (child > 0)
        platform::ReadAll(fds[0], 1 << 20, &out);
    ::close(fds[0]);
    int status = 0;
    // The wait is retried while a signal interrupts it.
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A failed fork gives a message in place of a dump, so the comparison in the test fails.
    if (child < 0)
        return "no child";
    // A child that reported code 77 sets the skip reason to its message, and the dump is left
    // empty.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        *skip = QString::fromUtf8(out);
        return {};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child failed (" + QByteArray::number(status) + "): " + out;
    return out;
}

} // namespace

TEST_F(WorkbookTest, ALegacyWorkbookReadsTheSameWithoutProc)
{
    // The legacy library opens files by name; the name is the opened file's own under /proc
    // where there is one, else a private copy of its bytes, which goes with the read.
    const QString path = QStringLiteral(WORKBOOK_TEST_DATA "/legacy.xls");
    const QByteArray withProc = CellDump(path);
    // The line for A2: row 2, column 1, kind and number 0, no format, and the text.
    ASSERT_TRUE(withProc.contains("2,1 0 0 [] kim\n")) << withProc.toStdString();
    const QString temp = Path("tmp");
    ASSERT_TRUE(QDir().mkpath(temp));
    QString skip;
    const QByteArray withoutProc = CellDumpWithoutProc(path, temp, &skip);
    if (!skip.isEmpty())
        GTEST_SKIP() << "no mount namespace of its own with /proc covered: " << skip.toStdString();
    // The dump must match with nothing listed after the marker. The temporary folder is empty, so
    // any private copy went away with the read.
    EXPECT_EQ(withoutProc.toStdString(), (withProc + "-- temporary folder:").toStdString());
}

TEST_F(WorkbookTest, ALegacyFileThatTheLegacyLibraryMisreadsIsUnreadable)
{
    // FreeXL reads past a buffer on these damaged files (found by the fuzz target). It runs in
    // a child process, so each file is unreadable, from a path and from memory, and the
    // program reads on.
    for (const char* name : {"freexl-overread.xls", "legacy-crash-1.xls", "legacy-crash-2.xls"}) {
        SCOPED_TRACE(name);
        const QString path = QStringLiteral(WORKBOOK_TEST_DATA "/") + QLatin1String(name);
        QString error;
        const std::optional<Workbook> book = Workbook::Read(path, &error);
        // ADD_FAILURE rather than ASSERT lets the other files still be tried and reports how many
        // cells were wrongly read.
        if (book)
            ADD_FAILURE() << "read " << book->Active().cells.size() << " cells";
        EXPECT_FALSE(error.isEmpty());
        error.clear();
        // The same bytes read from memory must be refused as well.
        if (const std::optional<Workbook> fromBytes = Workbook::ReadBytes(ReadFile(path), &error))
            ADD_FAILURE() << "read " << fromBytes->Active().cells.size() << " cells from memory";
        EXPECT_FALSE(error.isEmpty());
    }
    // After the damaged files, the good legacy file still reads.
    EXPECT_TRUE(Workbook::Read(QStringLiteral(WORKBOOK_TEST_DATA "/legacy.xls")));
}

TEST_F(WorkbookTest, AFailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    const QString path = Path("SUMORA-Excel-20170102-kim.xls");
    Workbook old;
    old.SetCell(1, 1, "old");
    ASSERT_TRUE(old.SaveAs(path));
    // The old file's bytes are kept to show each failed save left them unchanged.
    const QByteArray before = ReadFile(path);

    Workbook big;
    // 2000 rows of text and 40 pictures, each a different width.
    for (int row = 1; row <= 2000; ++row)
        big.SetCell(row, 1, QStringLiteral("row %1 with some text to make the file grow").arg(row));
    for (int i = 0; i < 40; ++i)
        big.InsertPicture(i + 1, 3, Png(300 + i, 200));

    // The same through our own writer: a workbook without pictures, larger than the limit.
    Workbook plain;
    // 20,000 rows make a file over the limit without any pictures.
    for (int row = 1; row <= 20000; ++row)
        plain.SetCell(row, 1, QStringLiteral("row %1 with some text to make the file grow").arg(row));

    // A file-size limit makes the write fail part way, as a full disk would.
    for (Workbook* failing : {&big, &plain}) {
        bool saved1 = true;
        {
            // The limit holds only inside this block, so the checks after it and the later saves
            // run without it.
            const testsupport::FileSizeLimit full(16384);
            ASSERT_TRUE(full.Active());
            saved1 = failing->SaveAs(path);
        }
        EXPECT_FALSE(saved1);
        EXPECT_FALSE(failing->ErrorString().isEmpty());
        // The old file is byte for byte the same, and nothing else stands in the folder: no
        // partial or temporary file is left.
        EXPECT_EQ(ReadFile(path), before);
        EXPECT_EQ(Entries(), QStringList{"SUMORA-Excel-20170102-kim.xls"});
    }

    // The target cannot be replaced: a folder stands at its name.
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("taken.xls/inside"));
    EXPECT_FALSE(big.SaveAs(Path("taken.xls")));
    EXPECT_FALSE(big.ErrorString().isEmpty());
    // The folder stays as it was, and no temporary file is left beside it.
    EXPECT_EQ(Entries(), QStringList({"SUMORA-Excel-20170102-kim.xls", "taken.xls"}));

    // A refused operation fails every save and writes nothing.
    Workbook wrong;
    wrong.SetCell(1, 1, "x");
    // The bytes are taken here. The refusal comes at the save, with "PNG" in the error.
    wrong.InsertPicture(1, 2, "not a png");
    EXPECT_FALSE(wrong.SaveAs(path));
    EXPECT_TRUE(wrong.ErrorString().contains("PNG"));
    EXPECT_EQ(ReadFile(path), before);

    // A folder that cannot be written, for root either: the path lies under a regular file.
    WriteFile(Path("plain"), "x");
    // A path under a regular file fails with "not a directory", which no permission overrides, so
    // the check holds under root too.
    EXPECT_FALSE(big.SaveAs(Path("plain/SUMORA-Excel-20170102-kim.xls")));
    EXPECT_FALSE(big.ErrorString().isEmpty());
    EXPECT_EQ(ReadFile(Path("plain")), "x");
    EXPECT_EQ(Entries(), QStringList({"SUMORA-Excel-20170102-kim.xls", "plain", "taken.xls"}));

    // And the same workbook saves once the way is clear.
    EXPECT_TRUE(big.SaveAs(path)) << big.ErrorString().toStdString();
    EXPECT_EQ(Entries(), QStringList({"SUMORA-Excel-20170102-kim.xls", "plain", "taken.xls"}));
}

// A workbook with a picture, one of cells, and rows of texts.
TEST_F(WorkbookTest, LibreOfficeOpensWhatIsWritten)
{
    if (testsupport::OfficeProgram().isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    Workbook book;
    book.SetColumnFormat(3, "@");
    book.SetCell(1, 1, "Name");
    book.SetCell(1, 3, "Time");
    book.SetCell(2, 1, QStringLiteral("Ay\u015fe"));
    book.SetCell(2, 3, "0012");
    book.SetCell(2, 4, "=1+1");
    book.SetNumber(2, 2, 150);
    // cells.xlsx is saved before the picture is added, so it has none. picture.xlsx holds the same
    // cells plus a picture at E2.
    ASSERT_TRUE(book.SaveAs(Path("cells.xlsx")));
    book.InsertPicture(2, 5, Png(40, 20));
    ASSERT_TRUE(book.SaveAs(Path("picture.xlsx")));
    // 8 texts in 4 columns give the same two rows as the cells, with B1 and D1 empty.
    ASSERT_TRUE(Workbook::SaveTextRows(
        Path("rows.xlsx"), {"Name", "", "Time", "", QStringLiteral("Ay\u015fe"), "150", "0012", "=1+1"}, 4,
        nullptr));

    // One run converts all three files to CSV files in the test folder, using a profile folder of
    // its own inside it.
    const testsupport::OfficeRun run =
        testsupport::OfficeConvert(testsupport::kOfficeCsv, m_dir.path(), {Path("picture.xlsx"), Path("cells.xlsx"), Path("rows.xlsx")},
                                   m_dir.filePath("profile"));
    ASSERT_TRUE(run.finished) << qPrintable(run.error);
    // Each CSV must show the same two rows. "0012" keeps its zeros, and "=1+1" stays text rather
    // than becoming a formula's value.
    for (const char* name : {"picture.csv", "cells.csv", "rows.csv"})
        EXPECT_EQ(QString::fromUtf8(ReadFile(Path(name))).trimmed(),
                  QStringLiteral("Name,,Time,\nAy\u015fe,150,0012,=1+1"))
            << name;
}

} // namespace
