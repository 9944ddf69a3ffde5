// The exports of an SNI file, on real files in a temporary folder: the workbook read back,
// JPEGs decoded, raw cells compared byte by byte, and hostile records.
#include "SniFixtures.h"
#include "TempFolder.h"
#include "serials/core/SerimarkTexts.h"
#include "serials/core/SniExport.h"

#include "platform/Workbook.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImageReader>

#include "Python.h"
#include "ReaderProcess.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <optional>
#include <thread>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators keep their own books (from their runtime).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using snitest::MakeSni;
using snitest::RecordSpec;
using testsupport::TempWorkFolder;

namespace {

const std::atomic<bool> kNoStop{false};

QString Write(const TempWorkFolder& t, const QString& name, const QByteArray& bytes)
{
    const QString path = t.File(name);
    EXPECT_TRUE(snitest::WriteFile(path, bytes));
    return path;
}

QStringList FilesUnder(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

QString Text(const platform::WorkbookSheet& s, int row, int column)
{
    return platform::Workbook::CellText(s.Cell(row, column));
}

// The bytes the heap has handed out and not taken back.
qint64 HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
#endif
}

// The most the heap held above its level at the start, sampled after every record, while
// the first `count` records of `path` are exported.
qint64 ExcelHeapGrowth(const QString& path, qint64 count)
{
    const qint64 base = HeapInUse();
    qint64 peak = base;
    const serials::ExportResult r =
        serials::WriteExcel({path, 2, count}, kNoStop, [&] { peak = std::max(peak, HeapInUse()); });
    EXPECT_TRUE(r.ok) << qPrintable(r.error);
    EXPECT_EQ(r.written, count);
    return peak - base;
}

} // namespace

TEST(SerimarkExportNames, FileNamesAndSafeNames)
{
    const std::pair<const char*, const char*> excel[] = {
        {"/d/sndata_x.SNI", "/d/SNDATA_X.xlsx"},
        {"/d/a.sni", "/d/A.xlsx"},
        {"/d/ABC", "/d/ABC.xlsx"},
        {"/d/x.dat", "/d/X.DAT"},
        {"/d/low/b.SNI.SNI", "/d/low/B.xlsx"},
    };
    for (auto [in, out] : excel)
        EXPECT_EQ(serials::ExcelFileName(in), out) << in;
    EXPECT_EQ(serials::JpegFolder("/d/X.SNI"), "/d/X");
    EXPECT_EQ(serials::JpegFolder("/d/X.sni"), "/d/X");
    EXPECT_EQ(serials::JpegFolder("/d/X.bin"), "/d/X.bin_JPG");
    EXPECT_EQ(serials::JpegFolder("/d/.SNI"), "/d/.SNI_JPG");
    const std::pair<const char*, const char*> safe[] = {
        {"AB12", "AB12"}, {"../../x", "_._.._x"}, {"/x", "_x"}, {".", "_"},
        {"", "_"},        {"a\nb", "a_b"},        {"..", "_."},
    };
    for (auto [in, out] : safe)
        EXPECT_EQ(serials::SafeFileName(in), out) << in;
    EXPECT_EQ(serials::RawCharFolder("A/", 1), "_");
    EXPECT_EQ(serials::RawCharFolder("A", 5), "_");
    EXPECT_EQ(serials::RawCharFolder("A", 0), "A");
}

TEST(SerimarkExcel, VersionTwoReadsBackWithRowsHeadingsTextColumnAndPictures)
{
    TempWorkFolder t;
    const QString path =
        Write(t, "sndata_x.SNI", MakeSni(2, {{"AB12"}, {"=1+1"}, {"XY99", 10, 16, 20, 2}}, "KV-77"));
    int steps = 0;
    const serials::ExportResult r = serials::WriteExcel({path, 2, 3}, kNoStop, [&] { ++steps; });
    ASSERT_TRUE(r.ok) << qPrintable(r.error);
    EXPECT_EQ(steps, 3);
    const QString out = t.File("SNDATA_X.xlsx");
    ASSERT_TRUE(QFileInfo::exists(out));
    const auto book = platform::Workbook::Read(out);
    ASSERT_TRUE(book);
    const platform::WorkbookSheet& s = book->Active();
    EXPECT_EQ(Text(s, 2, 1), "Machine Serial Number : KV-77");
    QStringList headings;
    for (int c = 1; c <= 10; ++c)
        headings << Text(s, 4, c);
    EXPECT_EQ(headings.join('|'),
              "Index|Date|Time|Local|Version|Denom|Output|State|Recognition Text|Recognition Image");
    EXPECT_EQ(Text(s, 5, 1), "1");
    EXPECT_EQ(Text(s, 7, 1), "3");
    EXPECT_EQ(Text(s, 5, 9), "AB12");
    ASSERT_TRUE(s.Cell(6, 9));
    EXPECT_EQ(s.Cell(6, 9)->kind, platform::WorkbookCell::Kind::Text);
    EXPECT_EQ(s.Cell(6, 9)->text, "=1+1");
    for (int row = 5; row <= 7; ++row) {
        ASSERT_TRUE(s.Cell(row, 9));
        EXPECT_EQ(s.Cell(row, 9)->numberFormat, "@");
    }
    EXPECT_EQ(s.columnWidths.at(2), 11);
    EXPECT_EQ(s.columnWidths.at(9), 16);
    EXPECT_EQ(s.columnWidths.at(10), 30);
    ASSERT_EQ(s.pictures.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.pictures[std::size_t(i)].row, 5 + i);
        EXPECT_EQ(s.pictures[std::size_t(i)].column, 10);
    }
    // Mode 1: 10 x 16 by 20; mode 2: half the width, 18 rows more.
    EXPECT_EQ(s.pictures[0].width, 160);
    EXPECT_EQ(s.pictures[0].height, 20);
    EXPECT_EQ(s.pictures[2].width, 80);
    EXPECT_EQ(s.pictures[2].height, 38);
}

namespace {

// Writes `bytes` as `name` in the folder, exports it as `version` with `count` records and
// reads back the workbook `book`.
std::optional<platform::Workbook> ExportAndRead(const TempWorkFolder& t, const QString& name,
                                                const QByteArray& bytes, int version, int count,
                                                const QString& book)
{
    const QString path = Write(t, name, bytes);
    const serials::ExportResult r = serials::WriteExcel({path, version, count}, kNoStop, {});
    EXPECT_TRUE(r.ok) << qPrintable(r.error);
    if (!r.ok)
        return std::nullopt;
    return platform::Workbook::Read(t.File(book));
}

} // namespace

TEST(SerimarkExcel, VersionOneHasItsHeadingsOnRowTwo)
{
    TempWorkFolder t;
    const auto book = ExportAndRead(t, "one.SNI", MakeSni(1, {{"AB12", 10, 12, 20}}), 1, 1, "ONE.xlsx");
    ASSERT_TRUE(book);
    EXPECT_EQ(Text(book->Active(), 2, 1), "Index");
    EXPECT_EQ(Text(book->Active(), 3, 9), "AB12");
    EXPECT_FALSE(book->Active().Cell(1, 1));
}

// "@" hides the text but keeps the picture; a serial starting with a zero unit has none.
TEST(SerimarkExcel, VersionSixHidesAtSerialsAndGivesEmptyOnesNoPicture)
{
    TempWorkFolder t;
    const auto book = ExportAndRead(t, "six.SNI", MakeSni(6, {{"@123"}, {""}, {"Q1"}}), 6, 3, "SIX.xlsx");
    ASSERT_TRUE(book);
    const auto& s = book->Active();
    EXPECT_EQ(Text(s, 5, 9), "");
    EXPECT_EQ(Text(s, 7, 9), "Q1");
    ASSERT_EQ(s.pictures.size(), 2u);
    EXPECT_EQ(s.pictures[0].row, 5);
    EXPECT_EQ(s.pictures[1].row, 7);
}

// Date and time from the record's packed words, the local text from it.
TEST(SerimarkExcel, VersionSevenTakesDateTimeAndLocalTextFromTheRecord)
{
    TempWorkFolder t;
    QByteArray seven = MakeSni(7, {{"S7"}});
    snitest::PutLe(seven, 136 + 40, 0x4B29, 2);
    snitest::PutLe(seven, 136 + 42, 0x5234, 2);
    snitest::PutText(seven, 136 + 44, "LCL");
    const auto book = ExportAndRead(t, "seven.SNI", seven, 7, 1, "SEVEN.xlsx");
    ASSERT_TRUE(book);
    EXPECT_EQ(Text(book->Active(), 5, 2), "2017/09/09");
    EXPECT_EQ(Text(book->Active(), 5, 3), "10:17:40");
    EXPECT_EQ(Text(book->Active(), 5, 4), "LCL");
    EXPECT_EQ(Text(book->Active(), 5, 9), "S7");
}

TEST(SerimarkExcel, VersionTwoFiftyHasItsOwnColumnsAndPictureSize)
{
    TempWorkFolder t;
    const QByteArray bits = snitest::MakeV250(
        2, [](int r, int) { return r < 4; }, 500);
    const auto book = ExportAndRead(t, "bits.SNI", bits, 250, 2, "BITS.xlsx");
    ASSERT_TRUE(book);
    const auto& s = book->Active();
    const char* headings[] = {"Index", "Date", "Time", "Denom", "Version", "Recognition Image"};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(Text(s, 2, c + 1), headings[c]);
    EXPECT_EQ(Text(s, 3, 4), "500");
    EXPECT_EQ(Text(s, 3, 2), "2024/01/02");
    EXPECT_EQ(s.rowHeights.at(3), 26);
    EXPECT_EQ(s.columnWidths.at(6), 30);
    ASSERT_EQ(s.pictures.size(), 2u);
    EXPECT_EQ(s.pictures[0].column, 6);
    EXPECT_EQ(s.pictures[0].width, 336);
    EXPECT_EQ(s.pictures[0].height, 32);
}

TEST(SerimarkExcel, FailedSaveAndStopLeaveNoWorkbook)
{
    TempWorkFolder t;
    QDir().mkdir(t.File("out"));
    // A name of 255 bytes: the workbook's ".xlsx" makes 256, which no file system takes (also
    // for a user who may write anywhere). The export fails and leaves nothing.
    const QString tooLong = Write(t, "out/" + QString(251, 'a') + ".SNI", MakeSni(2, {{"AB"}}));
    const serials::ExportResult r = serials::WriteExcel({tooLong, 2, 1}, kNoStop, {});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_TRUE(r.path.isEmpty());
    EXPECT_EQ(FilesUnder(t.File("out")), QStringList{tooLong});

    // A stopped export gives its reserved name back.
    const QString path = Write(t, "out/a.SNI", MakeSni(2, {{"AB"}}));
    const std::atomic<bool> stop{true};
    const serials::ExportResult s = serials::WriteExcel({path, 2, 1}, stop, {});
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(FilesUnder(t.File("out")), QStringList({path, tooLong}));
}

// The workbook takes a free name, like every file the program names itself: an earlier one
// stays byte for byte, and exports running at once each reserve a name of their own before
// the workbook is renamed into place.
TEST(SerimarkExcel, AnExistingWorkbookIsKeptAndTheExportTakesTheNextFreeName)
{
    TempWorkFolder t;
    std::vector<RecordSpec> recs(200, RecordSpec{"AB12", 10, 16, 20, 1});
    const QString path = Write(t, "X.SNI", MakeSni(2, recs));
    const QString earlier = Write(t, "X.xlsx", "an earlier workbook");
    const serials::ExportResult r = serials::WriteExcel({path, 2, 200}, kNoStop, {});
    ASSERT_TRUE(r.ok) << qPrintable(r.error);
    EXPECT_EQ(r.path, t.File("X_1.xlsx"));
    EXPECT_EQ(snitest::ReadFile(earlier), "an earlier workbook");
    ASSERT_TRUE(platform::Workbook::Read(r.path));
    EXPECT_EQ(serials::ExportFinishedText(serials::CSniExport::Excel, r), "Make Excel finish! " + r.path);

    std::atomic<bool> go{false};
    serials::ExportResult both[2];
    std::vector<std::thread> exports;
    for (auto& result : both)
        exports.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            result = serials::WriteExcel({path, 2, 200}, kNoStop, {});
        });
    go = true;
    for (auto& e : exports)
        e.join();
    QStringList made = {both[0].path, both[1].path};
    made.sort();
    EXPECT_EQ(made, QStringList({t.File("X_2.xlsx"), t.File("X_3.xlsx")}));
    for (const QString& m : made) {
        const auto book = platform::Workbook::Read(m);
        ASSERT_TRUE(book) << qPrintable(m);
        EXPECT_EQ(book->Active().LastRow(), 4 + 200);
    }
    EXPECT_EQ(FilesUnder(t.Path()).size(), 5) << "no temporary file left";
}

namespace {

// What openpyxl reads of the export at `path`: the sheet names, the data rows, the first and
// last numbers, the last serial, the serial column's format and the picture column's width;
// then the pictures, the first's and the last's anchor (row, column). Empty on failure.
QStringList OpenpyxlSummary(const QString& path)
{
    const QString python = testsupport::PythonWith(QStringLiteral("openpyxl, PIL"));
    EXPECT_FALSE(python.isEmpty()) << "no python3 imports openpyxl and PIL: run scripts/install-deps";
    if (python.isEmpty())
        return {};
    const char* const script =
        "import sys, openpyxl\n"
        "wb = openpyxl.load_workbook(sys.argv[1])\n"
        "ws = wb.active\n"
        "rows = list(ws.iter_rows(min_row=5, values_only=True))\n"
        "print(wb.sheetnames, len(rows), rows[0][0], rows[-1][0], rows[-1][8], ws['I5'].number_format,\n"
        "      ws.column_dimensions['J'].width)\n"
        "imgs = sorted((i.anchor._from.row, i.anchor._from.col) for i in ws._images)\n"
        "print(len(imgs), imgs[0], imgs[-1])\n";
    const testsupport::ReaderRun run =
        testsupport::RunReader(python, {"-c", script, path}, std::chrono::minutes(10));
    EXPECT_TRUE(run.exited) << run.err.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    return QString::fromUtf8(run.out).trimmed().split(u'\n');
}

} // namespace

// A large export goes to disk as it is made: what the writer holds does not grow with the
// records, and all of them read back, with our reader and with openpyxl.
TEST(SerimarkExcel, LargeExportReadsBackWithFlatMemory)
{
    TempWorkFolder t;
    const int count = 20000;
    std::vector<RecordSpec> recs;
    recs.reserve(count);
    for (int i = 0; i < count; ++i)
        recs.push_back({QString::asprintf("AB%08d", i), 10, 16, 20, 1, i % 251});
    const QString path = Write(t, "big.SNI", MakeSni(2, recs));
    recs.clear();

    const qint64 large = ExcelHeapGrowth(path, count);

    const QString out = t.File("BIG.xlsx");
    const auto book = platform::Workbook::Read(out);
    ASSERT_TRUE(book);
    const platform::WorkbookSheet& s = book->Active();
    ASSERT_EQ(s.pictures.size(), std::size_t(count));
    for (int i = 0; i < count; i += 997) {
        SCOPED_TRACE(i);
        const int row = 5 + i;
        EXPECT_EQ(Text(s, row, 1), QString::number(i + 1));
        EXPECT_EQ(Text(s, row, 9), QString::asprintf("AB%08d", i));
        EXPECT_EQ(s.Cell(row, 9)->numberFormat, "@");
        const platform::WorkbookPicture& p = s.pictures[std::size_t(i)];
        EXPECT_EQ(p.row, row);
        EXPECT_EQ(p.column, 10);
        EXPECT_EQ(p.width, 160);
        EXPECT_EQ(p.height, 20);
    }
    EXPECT_EQ(s.LastRow(), 4 + count);

    // The first 2,000 records exported alone: holding the records' pictures and cells would
    // add tens of MB for the 18,000 more.
    const int few = 2000;
    const qint64 small = ExcelHeapGrowth(path, few);
    EXPECT_LT(large - small, 4 << 20) << small << " " << large;
    EXPECT_LT(large, 16 << 20);

    // That export (beside the first, under the next free name) read by a reader we did not
    // write: cells, the text format, the picture column's width, every picture at its row in
    // column J, and the sheet's name.
    const QStringList lines = OpenpyxlSummary(t.File("BIG_1.xlsx"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("['Sheet1'] 2000 1 2000 AB00001999 @ 30.7109375"));
    // openpyxl counts anchor rows and columns from 0: row 5 and column J are (4, 9).
    EXPECT_EQ(lines[1], QStringLiteral("2000 (4, 9) (2003, 9)"));
}

TEST(SerimarkJpeg, OneFilePerRecordWithExactSizes)
{
    TempWorkFolder t;
    std::vector<RecordSpec> recs(12, RecordSpec{"S1", 10, 16, 20, 1});
    recs[1] = {"M2", 10, 16, 30, 2}; // the mode is not applied
    recs[2] = {"Z", 0, 16, 20, 1};   // nothing to draw: skipped
    const QString path = Write(t, "X.SNI", MakeSni(2, recs));
    // A file of an earlier export is kept: the new one takes the next free name.
    QDir().mkdir(t.File("X"));
    Write(t, "X/SN_0000004.jpg", "earlier");
    int steps = 0;
    const serials::ExportResult r = serials::WriteJpegs({path, 2, 12}, kNoStop, [&] { ++steps; });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(steps, 12);
    EXPECT_EQ(r.written, 11);
    EXPECT_EQ(serials::ExportFinishedText(serials::CSniExport::Jpeg, r),
              "Make JPG finish! 11 files in " + t.File("X"));
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(QFileInfo::exists(t.File(QString::asprintf("X/SN_%07d.jpg", i))), i != 3) << i;
    EXPECT_EQ(QImageReader(t.File("X/SN_0000001.jpg")).size(), QSize(160, 20));
    EXPECT_EQ(QImageReader(t.File("X/SN_0000002.jpg")).size(), QSize(160, 30));
    EXPECT_EQ(snitest::ReadFile(t.File("X/SN_0000004.jpg")), "earlier");
    EXPECT_EQ(QImageReader(t.File("X/SN_0000004_1.jpg")).size(), QSize(160, 20));

    // Version 6 with more than 32 cells: the 400 x 32 rule is not applied either.
    const QString six = Write(t, "six.sni", MakeSni(6, {{"Q", 40, 12, 25}}));
    ASSERT_TRUE(serials::WriteJpegs({six, 6, 1}, kNoStop, {}).ok);
    EXPECT_EQ(QImageReader(t.File("six/SN_0000001.jpg")).size(), QSize(480, 25));

    const QString bits = Write(t, "B.SNI", snitest::MakeV250(1, [](int r, int) { return r < 16; }));
    ASSERT_TRUE(serials::WriteJpegs({bits, 250, 1}, kNoStop, {}).ok);
    const QImage img(t.File("B/SN_0000001.jpg"));
    ASSERT_EQ(img.size(), QSize(336, 32));
    EXPECT_LT(qGray(img.pixel(100, 4)), 60);
    EXPECT_GT(qGray(img.pixel(100, 28)), 200);
}

TEST(SerimarkRaw, CellsSortedIntoCharacterFolders)
{
    TempWorkFolder t;
    const QString path = Write(t, "r.SNI", MakeSni(1, {{"AB12345678", 10, 12, 20}}));
    int tick = 0;
    const auto clock = [&] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 10 * ++tick)); };
    const serials::ExportResult r = serials::WriteRaw({path, 1, 1}, kNoStop, {}, clock, 0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.written, 10);
    EXPECT_EQ(serials::ExportFinishedText(serials::CSniExport::Raw, r),
              "Make RAW finish! 10 files in " + t.File("RAW"));
    const QStringList files = FilesUnder(t.File("RAW"));
    ASSERT_EQ(files.size(), 10);
    const QByteArray rec = snitest::MakeRecord(1, {"AB12345678", 10, 12, 20});
    const QString chars = "AB12345678";
    const QRegularExpression name("^AB12345678_12_20_[0-9]{8}_[0-9]{8,9}\\.raw$");
    for (int k = 0; k < 10; ++k) {
        const QStringList in = QDir(t.File(QStringLiteral("RAW/%1").arg(chars[k]))).entryList(QDir::Files);
        ASSERT_EQ(in.size(), 1) << k;
        EXPECT_TRUE(name.match(in[0]).hasMatch()) << qPrintable(in[0]);
        const QByteArray bytes = snitest::ReadFile(t.File(QStringLiteral("RAW/%1/%2").arg(chars[k], in[0])));
        ASSERT_EQ(bytes.size(), 240);
        for (int row = 0; row < 20; ++row)
            EXPECT_EQ(bytes.mid(row * 12, 12), rec.mid(84 + row * 120 + 12 * k, 12)) << k << " " << row;
    }

    // The same names again (the clock run back): every earlier file is kept.
    tick = 0;
    const QStringList before = FilesUnder(t.File("RAW"));
    ASSERT_EQ(serials::WriteRaw({path, 1, 1}, kNoStop, {}, clock, 0).written, 10);
    const QStringList after = FilesUnder(t.File("RAW"));
    EXPECT_EQ(after.size(), 20);
    for (const QString& f : before) {
        EXPECT_TRUE(after.contains(f));
        EXPECT_TRUE(after.contains(f.chopped(4) + "_1.raw")) << qPrintable(f);
    }
}

TEST(SerimarkRaw, HostileRecordsStayInsideRawAndInsideTheRecord)
{
    TempWorkFolder t;
    QDir().mkdir(t.File("in"));
    const QString path = Write(t, "in/h.SNI",
                               MakeSni(2, {{"../../x", 3, 4, 2},
                                           {"/x", 2, 4, 2},
                                           {".", 2, 4, 2},
                                           {"", 2, 4, 2},
                                           {"A", 4, 4, 2},              // serial shorter than the cells
                                           {"W0", 5, 0, 20},            // cell width 0: skipped
                                           {"BIG", 255, 65535, 255}})); // beyond any image: skipped
    const auto clock = [] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 5)); };
    const serials::ExportResult r = serials::WriteRaw({path, 2, 7}, kNoStop, {}, clock, 0);
    EXPECT_TRUE(r.ok);
    for (const QString& f : FilesUnder(t.Path()))
        EXPECT_TRUE(f == path || f.startsWith(t.File("in/RAW/"))) << qPrintable(f);
    // Cells past the serial's end go to "_"; the same second and millisecond overwrite there.
    EXPECT_TRUE(QFileInfo(t.File("in/RAW/_")).isDir());
    EXPECT_TRUE(QFileInfo(t.File("in/RAW/A")).isDir());
    EXPECT_FALSE(QFileInfo::exists(t.File("in/RAW/W")));
    EXPECT_FALSE(QFileInfo::exists(t.File("in/RAW/B")));
}
