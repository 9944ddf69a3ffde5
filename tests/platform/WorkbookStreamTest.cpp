// The streaming writer against Workbook::saveAs: the same calls give a workbook that reads
// back the same (values, kinds, formats, widths, heights, pictures) with every picture
// anchored to the same cells at the same offsets; calls out of order fail and leave nothing;
// a package of more than 65,535 parts carries its zip64 records.
#include "platform/Workbook.h"
#include "platform/WorkbookStream.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include "Python.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <variant>

namespace {

using platform::Workbook;
using platform::WorkbookStream;

// Builds a grayscale PNG whose pixels and density depend only on width and height, so the held and
// streamed packages can be compared byte for byte.
QByteArray Png(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = uchar(x * 5 + y * 3);
    // Both densities are set, so every call carries the same resolution, not whatever default
    // QImage would save.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Returns one entry of a zip file, or an empty array when the archive does not open or has no such
// entry, so a missing part compares equal only to another missing one.
QByteArray ZipEntry(const QString& zipPath, const char* name)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &error);
    if (!zip)
        return {};
    QByteArray data;
    zip_stat_t st;
    if (zip_stat(zip, name, 0, &st) == 0) {
        data.resize(qsizetype(st.size));
        zip_file_t* file = zip_fopen(zip, name, 0);
        // Reads exactly the uncompressed size that zip_stat reported.
        zip_fread(file, data.data(), st.size);
        zip_fclose(file);
    }
    // zip_discard closes the archive without writing anything back.
    zip_discard(zip);
    return data;
}

// Where the drawing puts each picture: its two anchor cells with offsets, and its place and
// size on the sheet.
QStringList Anchors(const QByteArray& drawing)
{
    // Each result joins the text between the two anchor cells with the first offset and extent
    // that follow, so the cells, their offsets and the picture's place and size are compared at
    // once.
    QStringList out;
    // The lazy `.*?` keeps each match to one anchor, so pictures are listed in the drawing's order
    // rather than merged.
    static const QRegularExpression anchor(
        "<xdr:from>(.*?)</xdr:to>.*?(<a:off [^>]*/><a:ext [^>]*/>)");
    for (auto it = anchor.globalMatch(QString::fromUtf8(drawing)); it.hasNext();) {
        const auto m = it.next();
        out << m.captured(1) + m.captured(2);
    }
    return out;
}

// Each struct mirrors one book call's arguments, and Call holds any one of them, so one list of
// calls can drive both writers.
struct Width { int column; double width; };
struct Format { int column; QString code; };
struct Height { int row; double height; };
struct Cell { int row; int column; QString text; };
struct Picture { int row; int column; int width; int height; };
using Call = std::variant<Width, Format, Height, Cell, Picture>;

// Works for Workbook and WorkbookStream alike and makes the calls in list order, which matters to
// the stream, since its rows and columns must come in order.
template <class Book> void Apply(Book& book, const std::vector<Call>& calls)
{
    for (const Call& call : calls) {
        if (const auto* c = std::get_if<Width>(&call))
            book.setColumnWidth(c->column, c->width);
        else if (const auto* c = std::get_if<Format>(&call))
            book.setColumnFormat(c->column, c->code);
        else if (const auto* c = std::get_if<Height>(&call))
            book.setRowHeight(c->row, c->height);
        else if (const auto* c = std::get_if<Cell>(&call))
            book.setCell(c->row, c->column, c->text);
        else if (const auto* c = std::get_if<Picture>(&call))
            book.insertPicture(c->row, c->column, Png(c->width, c->height));
    }
}

// Entries lists files only, hidden ones included, so a temporary file left beside a workbook shows
// up in the comparisons.
class WorkbookStreamTest : public ::testing::Test
{
protected:
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QStringList Entries() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }
    QTemporaryDir m_dir;
};

TEST_F(WorkbookStreamTest, ReadsBackAndPlacesPicturesAsSaveAs)
{
    const struct
    {
        const char* name;
        std::vector<Call> calls;
    } cases[] = {
        {"note rows: text column, pictures a row high",
         {Width{2, 11}, Width{9, 16}, Width{10, 30}, Format{9, "@"}, Cell{2, 1, "Machine : X1"},
          Cell{4, 1, "Index"}, Cell{4, 9, "Serial"}, Cell{5, 1, "1"}, Cell{5, 9, " 0012 "},
          Picture{5, 10, 160, 20}, Cell{6, 1, "2"}, Cell{6, 9, "a<b&\"c\""}, Picture{6, 10, 400, 32},
          Cell{7, 1, "3"}, Picture{7, 10, 161, 20}}},
        {"tall rows set ahead, a picture over several rows and columns",
         {Width{2, 11}, Width{6, 30}, Height{5, 26}, Height{9, 40}, Height{12, 0.5}, Cell{5, 1, "1"},
          Picture{5, 6, 336, 32}, Picture{6, 3, 300, 130}, Cell{7, 2, "x"}, Height{8, 10},
          Picture{8, 1, 20, 100}, Cell{14, 1, "end"}}},
        {"a picture past the last row, on a row with no cells",
         {Width{1, 0.5}, Cell{1, 1, "a"}, Height{3, 30}, Picture{3, 1, 50, 90}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The held workbook is the reference: built in memory and written by saveAs.
        Workbook held;
        Apply(held, c.calls);
        ASSERT_TRUE(held.saveAs(Path("held.xlsx"))) << held.errorString().toStdString();
        {
            // The stream lives in its own scope so it is destroyed before either file is read
            // back.
            WorkbookStream streamed(Path("streamed.xlsx"));
            Apply(streamed, c.calls);
            ASSERT_TRUE(streamed.finish()) << streamed.errorString().toStdString();
        }
        const auto a = Workbook::read(Path("held.xlsx"));
        const auto b = Workbook::read(Path("streamed.xlsx"));
        ASSERT_TRUE(a && b);
        const platform::WorkbookSheet& x = a->active();
        const platform::WorkbookSheet& y = b->active();
        ASSERT_EQ(x.cells.size(), y.cells.size());
        // The sizes matched above, so the two cell lists are walked in step and compared entry by
        // entry.
        for (auto i = x.cells.begin(), j = y.cells.begin(); i != x.cells.end(); ++i, ++j) {
            EXPECT_EQ(i->first, j->first);
            EXPECT_EQ(i->second.kind, j->second.kind);
            EXPECT_EQ(i->second.text, j->second.text);
            EXPECT_EQ(i->second.numberFormat, j->second.numberFormat);
        }
        EXPECT_EQ(x.columnWidths, y.columnWidths);
        EXPECT_EQ(x.columnFormats, y.columnFormats);
        EXPECT_EQ(x.rowHeights, y.rowHeights);
        ASSERT_EQ(x.pictures.size(), y.pictures.size());
        for (std::size_t k = 0; k < x.pictures.size(); ++k) {
            EXPECT_EQ(x.pictures[k].row, y.pictures[k].row);
            EXPECT_EQ(x.pictures[k].column, y.pictures[k].column);
            EXPECT_EQ(x.pictures[k].width, y.pictures[k].width);
            EXPECT_EQ(x.pictures[k].height, y.pictures[k].height);
        }
        // The non-empty check keeps an anchor pattern that matched nothing from passing as two
        // equal empty lists.
        const QStringList anchors = Anchors(ZipEntry(Path("held.xlsx"), "xl/drawings/drawing1.xml"));
        EXPECT_FALSE(anchors.isEmpty());
        EXPECT_EQ(anchors.join('\n').toStdString(),
                  Anchors(ZipEntry(Path("streamed.xlsx"), "xl/drawings/drawing1.xml")).join('\n').toStdString());
        // The pictures themselves, byte for byte.
        for (std::size_t k = 1; k <= x.pictures.size(); ++k) {
            const QByteArray name = "xl/media/image" + QByteArray::number(qulonglong(k)) + ".png";
            EXPECT_EQ(ZipEntry(Path("held.xlsx"), name), ZipEntry(Path("streamed.xlsx"), name)) << k;
        }
    }
}

TEST_F(WorkbookStreamTest, CallsOutOfOrderFailAndKeepTheTarget)
{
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
        // A workbook already at the target is the file that a failed stream must leave untouched.
        ASSERT_TRUE(Workbook().saveAs(Path("kept.xlsx")));
        // Snapshots one part of the kept file to show after each case that its content did not
        // change.
        const QByteArray before = ZipEntry(Path("kept.xlsx"), "xl/workbook.xml");
        {
            WorkbookStream book(Path("kept.xlsx"));
            Apply(book, c.calls);
            // A bad call marks the stream failed at once, and finish then fails too and reports
            // why.
            EXPECT_TRUE(book.failed());
            EXPECT_FALSE(book.finish());
            EXPECT_FALSE(book.errorString().isEmpty());
        }
        // Only the kept workbook is there, so the failed stream left no temporary file beside it.
        EXPECT_EQ(Entries(), QStringList{"kept.xlsx"});
        EXPECT_EQ(ZipEntry(Path("kept.xlsx"), "xl/workbook.xml"), before);
    }
    {
        WorkbookStream book(Path("png.xlsx"));
        // Bytes that are not a PNG make finish fail.
        book.insertPicture(1, 1, "not a png");
        EXPECT_FALSE(book.finish());
    }
    {
        // Never finished: nothing is left.
        WorkbookStream book(Path("dropped.xlsx"));
        book.setCell(1, 1, "a");
        book.insertPicture(1, 2, Png(4, 4));
    }
    // Neither the bad picture's workbook nor the one never finished left a file, and the kept one
    // is still the only entry.
    EXPECT_EQ(Entries(), QStringList{"kept.xlsx"});
}

TEST_F(WorkbookStreamTest, SeventyThousandPicturesNeedZip64Records)
{
    // 70,000 is more than 65,535, the most entries a plain zip directory can count, so the package
    // needs zip64 records.
    const int count = 70000; // more parts than a plain zip directory counts
    const QByteArray png = Png(2, 2);
    {
        WorkbookStream book(Path("many.xlsx"));
        for (int r = 1; r <= count; ++r) {
            book.setCell(r, 1, QString::number(r));
            book.insertPicture(r, 2, png);
        }
        ASSERT_TRUE(book.finish()) << book.errorString().toStdString();
    }
    const auto book = Workbook::read(Path("many.xlsx"));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->active().pictures.size(), std::size_t(count));
    // The last picture keeps its row, so numbering did not wrap past 65,535.
    EXPECT_EQ(book->active().pictures.back().row, count);
    EXPECT_EQ(Workbook::cellText(book->active().cell(count, 1)), QString::number(count));

    // A zip reader we did not write.
    const QString python = testsupport::PythonWith(QStringLiteral("zipfile"));
    if (python.isEmpty())
        return;
    QProcess check;
    // testzip returns None only when every entry's CRC checks out, so a damaged entry fails the
    // assert and gives a nonzero exit code.
    check.start(python, {"-c", "import sys, zipfile\n"
                               "z = zipfile.ZipFile(sys.argv[1])\n"
                               "assert z.testzip() is None\n"
                               "print(len(z.namelist()))\n",
                         Path("many.xlsx")});
    // Reading 70,000 entries can take a while, so the check gets up to 120 seconds.
    ASSERT_TRUE(check.waitForFinished(120000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString();
    // Expects one part per picture plus nine more: 70,000 + 9 = 70,009 names.
    EXPECT_EQ(check.readAllStandardOutput().trimmed().toInt(), count + 9);
}

} // namespace
