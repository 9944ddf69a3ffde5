// The workbook writer, directly and through Workbook::SaveAs: the same calls give a workbook
// that reads back the same (values, kinds, formats, widths, heights, pictures) with every
// picture anchored to the cells and offsets a spreadsheet program puts it at; calls out of
// order fail and leave nothing; a package of more than 65,535 parts carries its zip64 records.
#include "platform/Workbook.h"
#include "platform/TextRowsSheet.h"
#include "platform/WorkbookWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include "Openpyxl.h"
#include "Python.h"
#include "ReaderProcess.h"

#include "ZipEntry.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <variant>

namespace {

using workbooktest::ZipEntry;

using platform::Workbook;
using platform::WorkbookWriter;

// Builds a PNG whose bytes depend only on its width and height, so one call list gives the same
// picture to both writers and the byte-for-byte media comparison can hold.
QByteArray Png(int width, int height)
{
    // Eight-bit grayscale stores one byte per pixel, so index x of a scan line is pixel x; the
    // values wrap modulo 256, so pixel (2, 1) gets 2·5 + 1·3 = 13.
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = uchar(x * 5 + y * 3);
    // Both densities are fixed so that two calls with the same size encode to identical bytes.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    QByteArray png;
    QBuffer buffer(&png);
    // Saving through a QBuffer over png puts the encoded file straight into the returned array.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Where the drawing puts each picture: its two anchor cells with offsets, and its place and
// size on the sheet.
QStringList Anchors(const QByteArray& drawing)
{
    QStringList out;
    // The lazy groups pair each <xdr:from> with the nearest </xdr:to>, and then with the first
    // offset and extent after it. The capture leaves out the opening <xdr:from> and the closing
    // </xdr:to>, so the expected strings start at <xdr:col> and run straight from the last rowOff
    // into <a:off. No option lets . match a line break, so an anchor split over lines would not be
    // found.
    static const QRegularExpression anchor(
        "<xdr:from>(.*?)</xdr:to>.*?(<a:off [^>]*/><a:ext [^>]*/>)");
    for (auto it = anchor.globalMatch(QString::fromUtf8(drawing)); it.hasNext();) {
        const auto m = it.next();
        out << m.captured(1) + m.captured(2);
    }
    return out;
}

// Each struct records one writer call and its arguments, with rows and columns counted from 1.
// Column 10 shows up in the drawing as <xdr:col>9.
struct Width { int column; double width; };
struct Format { int column; QString code; };
struct Height { int row; double height; };
struct Cell { int row; int column; QString text; };
struct Picture { int row; int column; int width; int height; };
using Call = std::variant<Width, Format, Height, Cell, Picture>;

// Book needs only the five calls below, so one call list drives both Workbook and WorkbookWriter
// and any difference in output comes from the writer. Each Picture gets a fresh Png of its size.
template <class Book> void Apply(Book& book, const std::vector<Call>& calls)
{
    for (const Call& call : calls) {
        if (const auto* c = std::get_if<Width>(&call))
            book.SetColumnWidth(c->column, c->width);
        else if (const auto* c = std::get_if<Format>(&call))
            book.SetColumnFormat(c->column, c->code);
        else if (const auto* c = std::get_if<Height>(&call))
            book.SetRowHeight(c->row, c->height);
        else if (const auto* c = std::get_if<Cell>(&call))
            book.SetCell(c->row, c->column, c->text);
        else if (const auto* c = std::get_if<Picture>(&call))
            book.InsertPicture(c->row, c->column, Png(c->width, c->height));
    }
}

// Calls that place pictures, and where the drawing anchors each of them: its anchor cells
// with their offsets in EMU, and its place and size on the sheet, as another OOXML writer put
// them for the same calls (a column of width w characters is trunc(7w + 0.5) + 5 pixels, a
// row of h points 4h/3 pixels, a pixel 9525 EMU).
struct PlacedPictures
{
    const char* name;
    std::vector<Call> calls;
    // One string per picture, in insertion order, compared against what Anchors extracts from the
    // drawing.
    std::vector<const char*> anchors;
};

// Worked example from the first case. Column 10, of width 30, is trunc(210.5) + 5 = 215 pixels, so
// the 160-pixel picture ends inside it at 160 × 9525 = 1524000 EMU. The 400-pixel picture crosses
// it and two default 64-pixel columns, 343 pixels in all, and ends 57 pixels (542925 EMU) into
// column index 12. Its 32 pixels of height fill one 20-pixel row and 12 pixels (114300 EMU) of the
// next.
const PlacedPictures kPlacedPictures[] = {
    {"note rows: text column, pictures a row high",
     {Width{2, 11}, Width{9, 16}, Width{10, 30}, Format{9, "@"}, Cell{2, 1, "Machine : X1"},
      Cell{4, 1, "Index"}, Cell{4, 9, "Serial"}, Cell{5, 1, "1"}, Cell{5, 9, " 0012 "},
      Picture{5, 10, 160, 20}, Cell{6, 1, "2"}, Cell{6, 9, "a<b&\"c\""}, Picture{6, 10, 400, 32},
      Cell{7, 1, "3"}, Picture{7, 10, 161, 20}},
     {"<xdr:col>9</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>4</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>9</xdr:col><xdr:colOff>1524000</xdr:colOff><xdr:row>5</xdr:row><xdr:rowOff>0</xdr:rowOff><a:off x=\"6162675\" y=\"762000\"/><a:ext cx=\"1524000\" cy=\"190500\"/>",
      "<xdr:col>9</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>5</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>12</xdr:col><xdr:colOff>542925</xdr:colOff><xdr:row>6</xdr:row><xdr:rowOff>114300</xdr:rowOff><a:off x=\"6162675\" y=\"952500\"/><a:ext cx=\"3810000\" cy=\"304800\"/>",
      "<xdr:col>9</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>6</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>9</xdr:col><xdr:colOff>1533525</xdr:colOff><xdr:row>7</xdr:row><xdr:rowOff>0</xdr:rowOff><a:off x=\"6162675\" y=\"1143000\"/><a:ext cx=\"1533525\" cy=\"190500\"/>"}},
    {"tall rows set ahead, a picture over several rows and columns",
     {Width{2, 11}, Width{6, 30}, Height{5, 26}, Height{9, 40}, Height{12, 0.5}, Cell{5, 1, "1"},
      Picture{5, 6, 336, 32}, Picture{6, 3, 300, 130}, Cell{7, 2, "x"}, Height{8, 10},
      Picture{8, 1, 20, 100}, Cell{14, 1, "end"}},
     {"<xdr:col>5</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>4</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>7</xdr:col><xdr:colOff>542925</xdr:colOff><xdr:row>4</xdr:row><xdr:rowOff>304800</xdr:rowOff><a:off x=\"3219450\" y=\"762000\"/><a:ext cx=\"3200400\" cy=\"304800\"/>",
      "<xdr:col>2</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>5</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>5</xdr:col><xdr:colOff>1028700</xdr:colOff><xdr:row>10</xdr:row><xdr:rowOff>38100</xdr:rowOff><a:off x=\"1390650\" y=\"952500\"/><a:ext cx=\"2857500\" cy=\"1238250\"/>",
      "<xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>7</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>0</xdr:col><xdr:colOff>190500</xdr:colOff><xdr:row>10</xdr:row><xdr:rowOff>133350</xdr:rowOff><a:off x=\"0\" y=\"1333500\"/><a:ext cx=\"190500\" cy=\"952500\"/>"}},
    {"a picture past the last row, on a row with no cells",
     {Width{1, 0.5}, Cell{1, 1, "a"}, Height{3, 30}, Picture{3, 1, 50, 90}},
     {"<xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>2</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>1</xdr:col><xdr:colOff>419100</xdr:colOff><xdr:row>5</xdr:row><xdr:rowOff>95250</xdr:rowOff><a:off x=\"0\" y=\"381000\"/><a:ext cx=\"476250\" cy=\"857250\"/>"}},
};

void ExpectSameCells(const platform::WorkbookSheet& x, const platform::WorkbookSheet& y)
{
    // The sizes are asserted first so that j never runs past the end of y. The paired walk then
    // relies on both containers listing their keys in the same order.
    ASSERT_EQ(x.cells.size(), y.cells.size());
    for (auto i = x.cells.begin(), j = y.cells.begin(); i != x.cells.end(); ++i, ++j) {
        EXPECT_EQ(i->first, j->first);
        EXPECT_EQ(i->second.kind, j->second.kind);
        EXPECT_EQ(i->second.text, j->second.text);
        EXPECT_EQ(i->second.numberFormat, j->second.numberFormat);
    }
}

void ExpectSamePictures(const platform::WorkbookSheet& x, const platform::WorkbookSheet& y)
{
    // Pictures are compared by position, so both reads must list them in the same order.
    ASSERT_EQ(x.pictures.size(), y.pictures.size());
    for (std::size_t k = 0; k < x.pictures.size(); ++k) {
        EXPECT_EQ(x.pictures[k].row, y.pictures[k].row);
        EXPECT_EQ(x.pictures[k].column, y.pictures[k].column);
        EXPECT_EQ(x.pictures[k].width, y.pictures[k].width);
        EXPECT_EQ(x.pictures[k].height, y.pictures[k].height);
    }
}

class WorkbookWriterTest : public ::testing::Test
{
protected:
    // Every file goes into the fixture's own temporary directory, which QTemporaryDir removes when
    // the fixture is destroyed.
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    // Hidden files are listed too, so a leftover temporary whose name starts with a dot still
    // fails the checks that only the expected files remain.
    QStringList Entries() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }
    // The calls made on a held workbook saved as "held.xlsx" and on a streamed one finished as
    // "streamed.xlsx".
    void WriteHeldAndStreamed(const std::vector<Call>& calls)
    {
        // The ASSERTs in this helper end only the helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the case after a failed write.
        Workbook held;
        Apply(held, calls);
        ASSERT_TRUE(held.SaveAs(Path("held.xlsx"))) << held.ErrorString().toStdString();
        WorkbookWriter streamed(Path("streamed.xlsx"));
        Apply(streamed, calls);
        // The streamed file counts as written only once Finish returns true; a failed Finish
        // leaves an error text for the message.
        ASSERT_TRUE(streamed.Finish()) << streamed.ErrorString().toStdString();
    }
    QTemporaryDir m_dir;
};

TEST_F(WorkbookWriterTest, HeldAndStreamedReadBackTheSame)
{
    // Each case writes both files again under the same two names, replacing the ones from the
    // previous case.
    for (const PlacedPictures& c : kPlacedPictures) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(WriteHeldAndStreamed(c.calls));
        const auto a = Workbook::Read(Path("held.xlsx"));
        const auto b = Workbook::Read(Path("streamed.xlsx"));
        // The reads are checked before either result is dereferenced.
        ASSERT_TRUE(a && b);
        const platform::WorkbookSheet& x = a->Active();
        const platform::WorkbookSheet& y = b->Active();
        ExpectSameCells(x, y);
        EXPECT_EQ(x.columnWidths, y.columnWidths);
        EXPECT_EQ(x.columnFormats, y.columnFormats);
        EXPECT_EQ(x.rowHeights, y.rowHeights);
        ExpectSamePictures(x, y);
        // The pictures themselves, byte for byte.
        for (std::size_t k = 1; k <= x.pictures.size(); ++k) {
            // Media parts are looked up as image1.png, image2.png and so on, so both writers must
            // number pictures from 1 in the order they were inserted.
            const QByteArray name = "xl/media/image" + QByteArray::number(qulonglong(k)) + ".png";
            EXPECT_EQ(ZipEntry(Path("held.xlsx"), name), ZipEntry(Path("streamed.xlsx"), name)) << k;
        }
    }
}

TEST_F(WorkbookWriterTest, PlacesPicturesWhereTheSpreadsheetDoes)
{
    for (const PlacedPictures& c : kPlacedPictures) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(WriteHeldAndStreamed(c.calls));
        QStringList expected;
        for (const char* anchor : c.anchors)
            expected << QString::fromLatin1(anchor);
        // Both outputs must give the expected anchors in order from xl/drawings/drawing1.xml.
        // Joining them with line breaks shows a mismatch as one readable whole.
        for (const char* file : {"held.xlsx", "streamed.xlsx"}) {
            SCOPED_TRACE(file);
            EXPECT_EQ(Anchors(ZipEntry(Path(file), "xl/drawings/drawing1.xml")).join('\n').toStdString(),
                      expected.join('\n').toStdString());
        }
    }
}

TEST_F(WorkbookWriterTest, CallsOutOfOrderFailAndKeepTheTarget)
{
    // Each case is a call list the streamed writer must refuse. Rows and columns may only move
    // forward, widths must come before any row, a row's height must come before that row begins,
    // and a picture may not sit above the current row. Values must also stay within the sheet and
    // cell limits.
    const struct
    {
        const char* name;
        std::vector<Call> calls;
    } cases[] = {
        {"an earlier row", {Cell{5, 1, "a"}, Cell{4, 1, "b"}}},
        {"an earlier column in the row", {Cell{5, 2, "a"}, Cell{5, 1, "b"}}},
        {"a width after the rows began", {Cell{1, 1, "a"}, Width{2, 10}}},
        {"the height of a row begun", {Cell{3, 1, "a"}, Height{3, 20}}},
        {"a picture above the row", {Cell{3, 1, "a"}, Picture{2, 1, 4, 4}}},
        {"outside the sheet", {Cell{Workbook::MaxRows + 1, 1, "a"}}},
        {"a text longer than a cell holds", {Cell{1, 1, QString(40000, QChar(u'x'))}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A valid workbook is saved at the target first, so each case can check that a failed
        // writer leaves that file exactly as it was.
        ASSERT_TRUE(Workbook().SaveAs(Path("kept.xlsx")));
        const QByteArray before = ZipEntry(Path("kept.xlsx"), "xl/workbook.xml");
        {
            WorkbookWriter book(Path("kept.xlsx"));
            Apply(book, c.calls);
            // Failed is already true after the bad call, before Finish is reached, and Finish
            // still returns false with an error text.
            EXPECT_TRUE(book.Failed());
            EXPECT_FALSE(book.Finish());
            EXPECT_FALSE(book.ErrorString().isEmpty());
        }
        // Checked after the writer's scope has closed: only the original file remains, with no
        // temporary beside it.
        EXPECT_EQ(Entries(), QStringList{"kept.xlsx"});
        EXPECT_EQ(ZipEntry(Path("kept.xlsx"), "xl/workbook.xml"), before);
    }
    {
        // Picture bytes that are not a PNG make Finish fail; the last check shows that no png.xlsx
        // is left behind.
        WorkbookWriter book(Path("png.xlsx"));
        book.InsertPicture(1, 1, "not a png");
        EXPECT_FALSE(book.Finish());
    }
    {
        // Never finished: nothing is left.
        WorkbookWriter book(Path("dropped.xlsx"));
        book.SetCell(1, 1, "a");
        book.InsertPicture(1, 2, Png(4, 4));
    }
    {
        // Dropped while many chunks of its rows are still being compressed.
        WorkbookWriter book(Path("dropped.xlsx"));
        for (int r = 1; r <= 20000; ++r)
            book.SetCell(r, 1, QStringLiteral("row %1 of a sheet dropped unfinished").arg(r));
    }
    // Neither failed nor dropped writers leave a file. This covers both dropped.xlsx writers,
    // including the one dropped while its rows were still being compressed.
    EXPECT_EQ(Entries(), QStringList{"kept.xlsx"});
}

// Every cell of the active sheet as (row, column, text).
std::vector<std::tuple<int, int, QString>> CellsOf(const QString& path)
{
    // A workbook that fails to read gives an empty list, so the comparison against a nonempty
    // expected list fails instead of dereferencing nothing.
    std::vector<std::tuple<int, int, QString>> cells;
    const std::optional<Workbook> book = Workbook::Read(path);
    if (book) {
        for (const auto& [at, cell] : book->Active().cells)
            cells.emplace_back(at.first, at.second, Workbook::CellText(&cell));
    }
    return cells;
}

// A zip reader we did not write checks every entry's CRC; true when it is not installed.
bool EntriesCheckOut(const QString& path)
{
    const QString python = testsupport::PythonWith(QStringLiteral("zipfile"));
    // An empty interpreter path means none with zipfile was found; the check then passes so that
    // the test does not depend on Python.
    if (python.isEmpty())
        return true;
    // testzip returns the name of the first entry with a bad CRC, or None. The script exits 1 in
    // the first case, and a timeout or crash fails through exited.
    const testsupport::ReaderRun check = testsupport::RunReader(
        python, {"-c", "import sys, zipfile\nsys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)\n", path},
        std::chrono::minutes(2));
    return check.exited && check.exitCode == 0;
}

// Rows made ahead (enough to be compressed in many chunks on several threads) go into two
// workbooks between rows of their own; rows added after the first workbook reach the second.
TEST_F(WorkbookWriterTest, RowsMadeAheadGoIntoEveryWorkbookBetweenItsOwnRows)
{
    // Row 1 is written by each workbook itself, ahead of the rows made ahead, so it leads the
    // expected list.
    std::vector<std::tuple<int, int, QString>> expected{{1, 1, "No"}, {1, 2, "Teller"}};
    {
        WorkbookWriter::Rows rows(m_dir.path());
        const auto add = [&](int first, int last) {
            for (int r = first; r <= last; ++r) {
                for (int c = 1; c <= 20; ++c) {
                    const QString text =
                        c == 2 ? QStringLiteral(" k\u00efm_x000D_ %1").arg(r) : QString::number(r * c);
                    const QByteArray utf8 = text.toUtf8();
                    // The view points into utf8, which lives until the end of this iteration.
                    rows.SetCellUtf8(r, c, {utf8.constData(), std::size_t(utf8.size())});
                    expected.emplace_back(r, c, text);
                }
            }
        };
        const auto write = [&](const QString& name, int tail) {
            WorkbookWriter book(Path(name));
            book.SetCell(1, 1, "No");
            book.SetCell(1, 2, "Teller");
            book.AddRows(rows);
            // The tail row must lie past the last row made ahead, or the workbook would be writing
            // rows out of order.
            book.SetCell(tail, 1, "end");
            return book.Finish();
        };
        // Rows 2 to 3001 with 20 columns each make 60000 cells. A tail at 3003 leaves row 3002
        // empty in the first workbook.
        add(2, 3001);
        ASSERT_TRUE(write("first.xlsx", 3003));
        expected.emplace_back(3003, 1, "end");
        EXPECT_EQ(CellsOf(Path("first.xlsx")), expected);

        // The first "end" is dropped because the second workbook puts its tail at 3102. Rows 3002
        // to 3100, added after the first workbook, reach the second workbook together with the
        // earlier rows, as FirstRow and LastRow confirm.
        expected.pop_back();
        add(3002, 3100);
        ASSERT_TRUE(write("second.xlsx", 3102));
        expected.emplace_back(3102, 1, "end");
        EXPECT_EQ(CellsOf(Path("second.xlsx")), expected);
        EXPECT_EQ(rows.FirstRow(), 2);
        EXPECT_EQ(rows.LastRow(), 3100);
        EXPECT_FALSE(rows.Failed());
    }
    // The zip checks run after the Rows object's scope has closed.
    EXPECT_TRUE(EntriesCheckOut(Path("first.xlsx")));
    EXPECT_TRUE(EntriesCheckOut(Path("second.xlsx")));
}

TEST_F(WorkbookWriterTest, RowsMadeAheadOutOfOrderFail)
{
    const struct
    {
        const char* name;
        std::function<void(WorkbookWriter::Rows&)> make;
        // make fills or spoils the rows; before acts on the workbook ahead of AddRows, so that its
        // own calls come first.
        std::function<void(WorkbookWriter&)> before;
    } cases[] = {
        {"a cell into the row closed by a workbook",
         [this](WorkbookWriter::Rows& rows) {
             rows.SetCellUtf8(2, 1, "a");
             // A workbook that takes the rows closes row 2, so a later cell in row 2 spoils the
             // rows. This unfinished workbook, once dropped, must also leave no file.
             WorkbookWriter other(Path("unfinished.xlsx"));
             other.AddRows(rows);
             rows.SetCellUtf8(2, 2, "b");
         },
         [](WorkbookWriter&) {}},
        {"an earlier row",
         [](WorkbookWriter::Rows& rows) {
             rows.SetCellUtf8(3, 1, "a");
             rows.SetCellUtf8(2, 1, "b");
         },
         [](WorkbookWriter&) {}},
        {"a text longer than a cell holds",
         [](WorkbookWriter::Rows& rows) { rows.SetCellUtf8(2, 1, std::string(40000, 'x')); }, [](WorkbookWriter&) {}},
        {"rows of the workbook's own at or after their first",
         [](WorkbookWriter::Rows& rows) { rows.SetCellUtf8(2, 1, "a"); },
         [](WorkbookWriter& book) { book.SetCell(2, 1, "own"); }},
        {"a height for a row among them", [](WorkbookWriter::Rows& rows) { rows.SetCellUtf8(2, 1, "a"); },
         [](WorkbookWriter& book) { book.SetRowHeight(2, 30); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkbookWriter::Rows rows(m_dir.path());
        c.make(rows);
        WorkbookWriter book(Path("bad.xlsx"));
        c.before(book);
        book.AddRows(rows);
        EXPECT_FALSE(book.Finish());
        EXPECT_FALSE(book.ErrorString().isEmpty());
        // Checked while book is still alive: a failed Finish leaves no file even before
        // destruction, and none of the earlier cases leave one either.
        EXPECT_EQ(Entries(), QStringList());
    }
}

TEST_F(WorkbookWriterTest, SeventyThousandPicturesNeedZip64Records)
{
    const int count = 70000; // more parts than a plain zip directory counts
    // A 2×2 picture keeps the 70000 media parts small.
    const QByteArray png = Png(2, 2);
    {
        WorkbookWriter book(Path("many.xlsx"));
        // Each row's cell comes before its picture, which sits in the same row and so keeps the
        // order the writer requires.
        for (int r = 1; r <= count; ++r) {
            book.SetCell(r, 1, QString::number(r));
            book.InsertPicture(r, 2, png);
        }
        ASSERT_TRUE(book.Finish()) << book.ErrorString().toStdString();
    }
    const auto book = Workbook::Read(Path("many.xlsx"));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->Active().pictures.size(), std::size_t(count));
    EXPECT_EQ(book->Active().pictures.back().row, count);
    // The last row's text reads back, which shows the final rows survived the zip64 layout.
    EXPECT_EQ(Workbook::CellText(book->Active().Cell(count, 1)), QString::number(count));

    // A zip reader we did not write.
    const QString python = testsupport::PythonWith(QStringLiteral("zipfile"));
    if (python.isEmpty())
        return;
    const testsupport::ReaderRun check = testsupport::RunReader(python,
                                                                {"-c", "import sys, zipfile\n"
                                                                       "z = zipfile.ZipFile(sys.argv[1])\n"
                                                                       "assert z.testzip() is None\n"
                                                                       "print(len(z.namelist()))\n",
                                                                 Path("many.xlsx")},
                                                                std::chrono::minutes(2));
    // A crashed or timed-out check fails here and shows its stderr. A failed testzip assertion
    // shows up as a nonzero exit code.
    ASSERT_TRUE(check.exited) << check.err.toStdString();
    EXPECT_EQ(check.exitCode, 0) << check.err.toStdString();
    // One entry per picture plus nine other entries gives 70009, more than the 65,535 entries a
    // plain end-of-central-directory record can count.
    EXPECT_EQ(check.out.trimmed().toInt(), count + 9);
}

} // namespace

namespace {

// What openpyxl reports for one cell: its Python type, value and number format.
struct SeenCell
{
    // A cell reference such as "A1".
    const char* at;
    // The Python type name as openpyxl reports it, such as "str", "int" or "datetime".
    const char* type;
    // Compared with the JSON value converted to a QVariant; a datetime arrives as ISO text.
    QVariant value;
    const char* format;
};

// A shape a program writes, and what openpyxl sees in it.
struct Shape
{
    const char* name;
    // Writes the shape to the path and returns whether it succeeded.
    bool (*write)(const QString& path);
    QStringList titles;
    // The index of the active sheet, both the one expected from openpyxl and the sheet whose cells
    // are checked.
    int active;
    std::vector<SeenCell> cells;      // of the active sheet, all of them
    std::map<QString, double> widths; // as stored: a width of w characters and its padding
    std::map<QString, double> heights;
    std::vector<std::pair<int, int>> pictures; // (row, column)
};

// A held workbook with every kind of cell, formats and two sheets, saved at once.
bool WriteHeldKinds(const QString& path)
{
    // Each cell is given as {kind, text, number, format}. "=1+1" as Text must stay a string rather
    // than become a formula, "0012" keeps its zeros, and the date serial 42737.5 counts days from
    // 1899-12-30, so it reads back as 2017-01-02 at noon.
    platform::WorkbookSheet first;
    first.name = "Totals";
    first.columnFormats[3] = "@";
    first.columnWidths[2] = 11;
    first.rowHeights[2] = 26;
    first.cells[{1, 1}] = {platform::WorkbookCell::Kind::Text, "=1+1", 0, {}};
    first.cells[{1, 2}] = {platform::WorkbookCell::Kind::Number, {}, 150, {}};
    first.cells[{1, 3}] = {platform::WorkbookCell::Kind::Text, "0012", 0, {}};
    first.cells[{2, 1}] = {platform::WorkbookCell::Kind::Number, {}, 1.5, "0.00"};
    first.cells[{2, 2}] = {platform::WorkbookCell::Kind::Date, {}, 42737.5, "yyyy-mm-dd hh:mm"};
    first.cells[{2, 3}] = {platform::WorkbookCell::Kind::Bool, {}, 1, {}};
    platform::WorkbookSheet second;
    second.name = "Second";
    second.cells[{1, 1}] = {platform::WorkbookCell::Kind::Text, "x", 0, {}};
    // Index 0 makes Totals the active sheet, as the first shape expects.
    Workbook book({first, second}, 0);
    return book.SaveAs(path);
}

// Rows of texts made ahead, between rows before and after them.
bool WriteTextRows(const QString& path)
{
    platform::TextRowsSheet rows;
    // Empty texts make no cell, so B2 is absent from the expected list and the all-empty row 3
    // adds nothing.
    rows.AddRow(2, QStringList{"1", "", "kim"});
    rows.AddRow(3, QStringList{"", "", ""});
    rows.AddRow(4, QStringList{"2", "=1+1"});
    // Row 1 comes before the rows and row 6 after them, so row 5 stays empty.
    return rows.WriteWorkbook(path, {{1, {"No", "Day", "Teller"}}}, {{6, {"No", "Currency"}}}, nullptr);
}

// A streamed sheet with pictures.
bool WriteStreamedPictures(const QString& path)
{
    WorkbookWriter book(path);
    book.SetColumnWidth(10, 30);
    book.SetColumnFormat(9, "@");
    book.SetRowHeight(6, 26);
    book.SetCell(5, 1, "1");
    book.SetCell(5, 9, "AB12");
    book.InsertPicture(5, 10, Png(160, 20));
    book.SetCell(6, 1, "2");
    book.InsertPicture(6, 10, Png(336, 32));
    return book.Finish();
}

// Widths are expected as stored: 11 becomes 11.7109375 and 30 becomes 30.7109375. C2 is a bool but
// reports "@" because column 3's text format applies to it too, and 150 comes back as an int.
const Shape kShapes[] = {
    {"held: kinds, formats and two sheets",
     WriteHeldKinds,
     {"Totals", "Second"},
     0,
     {{"A1", "str", "=1+1", "General"},
      {"B1", "int", 150, "General"},
      {"C1", "str", "0012", "@"},
      {"A2", "float", 1.5, "0.00"},
      {"B2", "datetime", "2017-01-02T12:00:00", "yyyy-mm-dd hh:mm"},
      {"C2", "bool", true, "@"}},
     {{"B", 11.7109375}, {"C", 9.140625}}, // a column with a format only keeps the default width
     {{"2", 26}},
     {}},
    {"rows of texts",
     WriteTextRows,
     {"Sheet1"},
     0,
     {{"A1", "str", "No", "General"},
      {"B1", "str", "Day", "General"},
      {"C1", "str", "Teller", "General"},
      {"A2", "str", "1", "General"},
      {"C2", "str", "kim", "General"},
      {"A4", "str", "2", "General"},
      {"B4", "str", "=1+1", "General"},
      {"A6", "str", "No", "General"},
      {"B6", "str", "Currency", "General"}},
     {},
     {},
     {}},
    {"streamed with pictures",
     WriteStreamedPictures,
     {"Sheet1"},
     0,
     {{"A5", "str", "1", "General"}, {"I5", "str", "AB12", "@"}, {"A6", "str", "2", "General"}},
     {{"I", 9.140625}, {"J", 30.7109375}},
     {{"6", 26}},
     {{5, 10}, {6, 10}}},
};

void ExpectCells(const QJsonObject& cells, const std::vector<SeenCell>& expected)
{
    // The counts are compared first, and the whole JSON is printed on a mismatch, so extra cells
    // show up. A missing reference reads as an empty object, so its type and format compare as
    // empty.
    EXPECT_EQ(cells.size(), qsizetype(expected.size())) << QJsonDocument(cells).toJson().toStdString();
    for (const SeenCell& e : expected) {
        SCOPED_TRACE(e.at);
        const QJsonObject cell = cells[QLatin1String(e.at)].toObject();
        EXPECT_EQ(cell["type"].toString().toStdString(), e.type);
        EXPECT_EQ(cell["value"].toVariant(), e.value);
        EXPECT_EQ(cell["format"].toString().toStdString(), e.format);
    }
}

// Keys are column letters for widths and row numbers written as text for heights, so the maps
// compare directly with the expected ones.
std::map<QString, double> ByKey(const QJsonObject& object)
{
    std::map<QString, double> out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out[it.key()] = it.value().toDouble();
    return out;
}

std::vector<std::pair<int, int>> PicturePlaces(const QJsonArray& images)
{
    std::vector<std::pair<int, int>> places;
    // Kept in openpyxl's image order, which the expected (row, column) list must follow.
    for (const QJsonValue& image : images)
        places.emplace_back(image["row"].toInt(), image["column"].toInt());
    return places;
}

} // namespace

// Each shape the programs write (a held workbook saved at once, rows of texts spooled, a
// streamed sheet with pictures) read by openpyxl: sheet names and the active one, every cell's
// type, value and number format, widths, heights and where the pictures sit.
TEST_F(WorkbookWriterTest, EveryShapeReadsBackInOpenpyxl)
{
    for (const Shape& c : kShapes) {
        SCOPED_TRACE(c.name);
        const QString path = Path("shape.xlsx");
        ASSERT_TRUE(c.write(path));
        // The JSON carries the sheet list with titles, cells, widths, heights and images, plus the
        // index of the active sheet.
        const QJsonObject book = testsupport::ReadWithOpenpyxl(path);
        const QJsonArray sheets = book["sheets"].toArray();
        QStringList titles;
        for (const QJsonValue& sheet : sheets)
            titles << sheet["title"].toString();
        EXPECT_EQ(titles, c.titles);
        // The default of -1 makes a missing or non-numeric active index fail instead of reading as
        // 0.
        EXPECT_EQ(book["active"].toInt(-1), c.active);
        // Only the active sheet's contents are compared; other sheets are checked by title alone.
        const QJsonObject sheet = sheets[c.active].toObject();
        ExpectCells(sheet["cells"].toObject(), c.cells);
        EXPECT_EQ(ByKey(sheet["widths"].toObject()), c.widths);
        EXPECT_EQ(ByKey(sheet["heights"].toObject()), c.heights);
        EXPECT_EQ(PicturePlaces(sheet["images"].toArray()), c.pictures);
    }
}
