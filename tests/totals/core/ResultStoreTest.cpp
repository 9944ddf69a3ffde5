// Passed rows, grand totals and the daily CSV file, without widgets: the row builder, the
// column integer rule, the file's header, lines, layouts and failures.
#include "FileSizeLimit.h"
#include "SumoraCoreKit.h"

#include "totals/core/CountingCsv.h"
#include "totals/core/ResultRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace sumoratest;
using namespace totals;

namespace {

// Fixed clock passed to every BuildPassedRow here, so the date and time fields always come out as
// 01/02/2017 and 10:11:12, as kEurLine expects.
const QDateTime kClock(QDate(2017, 1, 2), QTime(10, 11, 12));

// The standard three-row EUR display. Its rows are 10×2=20, 20×1=20 and 50×4=200, which give the
// totals 7 and 240 that kEurLine carries.
ResultDisplay EurCount()
{
    ResultDisplay d;
    d.nRows = 3;
    d.szCurrency = "EUR";
    // Each triple is one display row's denomination, count and value, in that order. Only the
    // first nRows slots are filled.
    const char* rows[3][3] = {{"10", "2", "20"}, {"20", "1", "20"}, {"50", "4", "200"}};
    for (int j = 0; j < 3; ++j) {
        d.szDenom[j] = rows[j][0];
        d.szCount[j] = rows[j][1];
        d.szValue[j] = rows[j][2];
    }
    d.szTotalCount = "7";
    d.szTotalValue = "240";
    return d;
}

// The line for EurCount stored as row index 0 with serial AB12345678. It holds the 1-based number,
// date, time, five N/A edit fields, the serial, the currency, the row count 3, ten
// denomination/count/value triples (seven left empty), the two totals, an empty total reject, and
// a trailing comma before CR LF. Later lines are made from it by replacing its first byte, for
// example "2" for row index 1.
const QByteArray kEurLine = "1,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,N/"
                            "A,AB12345678,EUR,3,10,2,20,20,1,20,50,4,200,,,,,,,,,,,,,,,,,,,,,,7,240,,\r\n";
// Header from an empty ColumnNameTable. Every name is bracketed, and each per-denomination name
// gets a space and its index 0–9 appended. An empty name therefore shows as "[ 0]". That gives 44
// bracketed names, each followed by a comma.
const QByteArray kEmptyHeader =
    "[],[],[],[],[],[],[],[],[],[],[],[ 0],[ 0],[ 0],[ 1],[ 1],[ 1],[ 2],[ 2],[ 2],[ 3],[ 3],[ 3],[ 4],[ "
    "4],[ 4],"
    "[ 5],[ 5],[ 5],[ 6],[ 6],[ 6],[ 7],[ 7],[ 7],[ 8],[ 8],[ 8],[ 9],[ 9],[ 9],[],[],[],\r\n";

ColumnNameTable Names(const QString& serialName)
{
    ColumnNameTable t;
    const char* names[17] = {"No",
                             "Date",
                             "Time",
                             "Account Number",
                             "Customer ID",
                             "Customer Name",
                             "Teller ID",
                             "Teller Name",
                             "",
                             "Currency",
                             "Max Denom",
                             "Denom",
                             "Count",
                             "Value",
                             "Total Count",
                             "Total Value",
                             "Total Reject"};
    for (int i = 0; i < 17; ++i)
        t[size_t(i)] = QString::fromLatin1(names[i]);
    // Slot 8 is the serial column. It is left empty in the list above so each caller chooses its
    // name; EurDay passes "".
    t[8] = serialName;
    return t;
}

} // namespace

TEST(PassedRow, BuiltFromTheDisplayBlockEditsAndClock)
{
    // With no edits the five edit fields are written as N/A, and index 0 is written as number 1.
    const PassedRow row = BuildPassedRow(0, EurCount(), {}, "AB12345678", kClock);
    EXPECT_EQ(BuildCsvLine(row, CodePage()), kEurLine);

    ResultDisplay ten = EurCount();
    ten.nRows = 10;
    for (int j = 0; j < 10; ++j)
        ten.szDenom[j] = QString::number(j);
    // The edits and the serial hold commas and CR LF on purpose. Each comma, CR or LF becomes one
    // space, so "Smith, J" turns into "Smith  J" and "Tom\r\nX" into "Tom  X", and the field count
    // stays the same.
    const PassedRow r10 = BuildPassedRow(4, ten, {"acc", "id", "Smith, J", "t1", "Tom\r\nX"}, "S,N", kClock);
    ASSERT_EQ(r10.size(), size_t(kPassedColumns));
    // Row index 4 is shown as number 5.
    EXPECT_EQ(r10[0], "5");
    EXPECT_EQ(r10[5], "Smith  J");
    EXPECT_EQ(r10[7], "Tom  X");
    EXPECT_EQ(r10[8], "S N");
    // Column 10, named Max Denom in the header, holds the display's nRows.
    EXPECT_EQ(r10[10], "10");
    // 11 + 27 = 11 + 3×9 is the denomination cell of the tenth triple, which the loop above set to
    // "9".
    EXPECT_EQ(r10[11 + 27], "9");
    // Whatever the texts held, a line splits back into 44 fields.
    EXPECT_EQ(BuildCsvLine(r10, CodePage()).count(','), kPassedColumns);
}

TEST(PassedRow, ColumnIntegersAndShownDenominations)
{
    // ColumnInteger skips leading spaces and drops spaces between digits ("1 000" → 1000). It
    // stops at the first other character ("1,000" → 1, "42abc" → 42), keeps a minus sign, gives 0
    // for empty or non-numeric text, and does not overflow at 3000000000.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"1 000", 1000}, {"  42abc", 42},           {"1,000", 1}, {"", 0}, {"abc", 0},
        {"-7", -7},      {"3000000000", 3000000000}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ColumnInteger(text), value) << text;
    // A leading "E" is dropped for display; a bare number or an empty string is shown unchanged.
    EXPECT_EQ(ShownDenomination("E100"), "100");
    EXPECT_EQ(ShownDenomination("100"), "100");
    EXPECT_EQ(ShownDenomination(""), "");
}

TEST(PassedRow, GrandTotalSumsOneCurrencyBeyond32Bits)
{
    ResultDisplay a = EurCount();
    ResultDisplay b = EurCount();
    // The second EUR display writes its first denomination as "E10", with a spaced count and a
    // value past 2^31. This checks that the grouping and the sums hold beyond 32 bits.
    b.szDenom[0] = "E10";
    b.szCount[0] = "1 000";
    b.szValue[0] = "3000000000";
    ResultDisplay usd = EurCount();
    usd.szCurrency = "USD";
    // The USD row sits between the two EUR rows and must be skipped by the EUR total.
    const std::vector<PassedRow> rows = {BuildPassedRow(0, a, {}, "", kClock),
                                         BuildPassedRow(1, usd, {}, "", kClock),
                                         BuildPassedRow(2, b, {}, "", kClock)};
    const GrandTotal t = ComputeGrandTotal(rows, "EUR");
    EXPECT_EQ(t.denom[0], "E10"); // the last matching row names the denomination
    // 2 from the first row plus 1000 from the second gives 1002, and the values 20 + 3000000000
    // give 3000000020.
    EXPECT_EQ(t.count[0], 1002);
    EXPECT_EQ(t.value[0], 3000000020);
    EXPECT_EQ(t.count[2], 8);
    // The count is summed from the per-denomination counts, 7 + 1005, not from the rows' Total
    // Count cells, which both still say 7.
    EXPECT_EQ(t.totalCount, 1012);
    // The totals are 3000000020 for the first denomination, 20+20 for the second and 200+200 for
    // the third.
    EXPECT_EQ(t.totalValue, 3000000020 + 40 + 400);
    // The shown rows strip the "E" from the denomination. Row 11 holds the label "Total" and the
    // total value.
    const ResultListRows shown = ResultRowsOf(t);
    EXPECT_EQ(shown[0][0], "10");
    EXPECT_EQ(shown[0][2], "3000000020");
    EXPECT_EQ(shown[3][1], ""); // no denomination, no numbers
    EXPECT_EQ(shown[11][0], "Total");
    EXPECT_EQ(shown[11][2], "3000000460");
    // A currency with no row gives zero totals.
    EXPECT_EQ(ComputeGrandTotal(rows, "GBP").totalCount, 0);
}

TEST(CountingCsv, HeaderFromTheColumnNames)
{
    // With every name empty the header is still full length, matching kEmptyHeader byte for byte.
    EXPECT_EQ(BuildCsvHeader(ColumnNameTable(), CodePage()), kEmptyHeader);
    const QByteArray h = BuildCsvHeader(Names("Machine SN"), CodePage());
    EXPECT_TRUE(h.startsWith("[No],[Date],[Time],[Account Number],"));
    // The serial name comes right before Currency, and the per-denomination names carry " 0", " 1"
    // and so on.
    EXPECT_TRUE(h.contains("[Machine SN],[Currency],[Max Denom],[Denom 0],[Count 0],[Value 0],[Denom 1],"));
    EXPECT_TRUE(h.endsWith("[Value 9],[Total Count],[Total Value],[Total Reject],\r\n"));
}

// Stores `row` as the next result of the file at `path` the way a count does: the rows are
// opened (kept when unchanged), the row added, then stored.
CsvResult StoreOne(CountingStore& store, const QString& path, const PassedRow& row,
                   const QByteArray& header = BuildCsvHeader(ColumnNameTable(), CodePage()))
{
    // As in a count, a file that cannot be read does not stop the store step.
    store.Open(path, CodePage());
    // The row is added even when Open failed, so a save is still tried.
    store.AddRow(row);
    return store.SaveLastRow(path, header);
}

// A day file in a temporary folder and the rows of it a count keeps.
struct EurDay
{
    // Stores the result numbered `index` (0-based) the way a count does.
    CsvResult Store(int index)
    {
        // Each call reuses the same store, so a later call sees the rows the earlier ones left.
        return StoreOne(store, path, BuildPassedRow(index, EurCount(), {}, "AB12345678", kClock), header);
    }

    testsupport::TempWorkFolder folder;
    // The file is named from the date: SUMORA-CntData-20170102.csv in the folder, as the next test
    // checks.
    const QString path = CsvFileName(folder.Path(), QDate(2017, 1, 2));
    const QByteArray header = BuildCsvHeader(Names(""), CodePage());
    // Only the first save finds an empty file, so the header is written just once.
    CountingStore store;
};

TEST(CountingCsv, TheDayFileIsNamedAfterItsDate)
{
    EurDay day;
    EXPECT_TRUE(day.path.endsWith("/SUMORA-CntData-20170102.csv"));
}

TEST(CountingCsv, TheFirstRowWritesTheHeaderAndItsLine)
{
    EurDay day;
    ASSERT_EQ(day.Store(0), CsvResult::Ok);
    // A new file gets the header followed by one line.
    EXPECT_EQ(ReadFile(day.path), day.header + kEurLine);
}

TEST(CountingCsv, ALaterRowAppendsOneLineAndKeepsTheEarlierBytes)
{
    EurDay day;
    ASSERT_EQ(day.Store(0), CsvResult::Ok);
    const QByteArray first = ReadFile(day.path);
    const PassedRow second = BuildPassedRow(1, EurCount(), {}, "AB12345678", kClock);
    ASSERT_EQ(StoreOne(day.store, day.path, second, day.header), CsvResult::Ok);
    // Only one line is appended, and every earlier byte stays in place.
    EXPECT_EQ(ReadFile(day.path), first + QByteArray(kEurLine).replace(0, 1, "2"));
    // After writing a current-layout file, the store reports the new layout.
    EXPECT_TRUE(day.store.NewLayout());
    ASSERT_EQ(day.store.Rows().size(), 2u);
    EXPECT_EQ(day.store.Rows()[1], second);
    // Parsing the file back gives the same row the store kept in memory.
    EXPECT_EQ(ParseCountingCsv(ReadFile(day.path), CodePage()).rows[1], second);
}

TEST(CountingCsv, AFileUnchangedSinceOurAppendKeepsItsRows)
{
    EurDay day;
    ASSERT_EQ(day.Store(0), CsvResult::Ok);
    ASSERT_EQ(day.Store(1), CsvResult::Ok);
    bool reloaded = true;
    // The file was not touched since the store's own append, so Open keeps the rows and sets
    // reloaded to false.
    ASSERT_EQ(day.store.Open(day.path, CodePage(), &reloaded), CsvResult::Ok);
    EXPECT_FALSE(reloaded);
}

TEST(CountingCsv, AFileChangedUnderneathIsReadAgain)
{
    EurDay day;
    ASSERT_EQ(day.Store(0), CsvResult::Ok);
    ASSERT_EQ(day.Store(1), CsvResult::Ok);
    QFile f(day.path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    // Another writer appends a third line. Open must notice the change and read the file again.
    f.write(QByteArray(kEurLine).replace(0, 1, "3"));
    f.close();
    bool reloaded = false;
    ASSERT_EQ(day.store.Open(day.path, CodePage(), &reloaded), CsvResult::Ok);
    EXPECT_TRUE(reloaded);
    ASSERT_EQ(day.store.Rows().size(), 3u);
    EXPECT_EQ(day.store.Rows().Cell(2, 0), "3");
}

// A count adds its row without moving the rows read: views of them stay where they were
// (moving them would copy the whole day, a million rows on a busy day).
TEST(CountingCsv, AddingARowLeavesTheRowsReadInPlace)
{
    testsupport::TempWorkFolder folder;
    const QString path = folder.File("day.csv");
    const QByteArray header = BuildCsvHeader(ColumnNameTable(), CodePage());
    WriteFile(path, header + kEurLine);
    PassedTable table;
    ASSERT_EQ(LoadCountingTable(path, CodePage(), &table), CsvResult::Ok);
    // A FieldView points into the table's own bytes. Comparing its data pointer before and after
    // shows whether the rows moved.
    PassedTable::FieldView before[1] = {};
    ASSERT_EQ(table.Fields(0, before, 1), 1);

    table.Append(BuildPassedRow(1, EurCount(), {}, "AB12345678", kClock));
    PassedTable::FieldView after[1] = {};
    ASSERT_EQ(table.Fields(0, after, 1), 1);
    // The same pointer after Append means the rows read were not copied or moved.
    EXPECT_EQ(after[0].data, before[0].data);
    EXPECT_EQ(table.Line(0) + "\r\n", kEurLine);
    EXPECT_EQ(table.Line(1) + "\r\n", QByteArray(kEurLine).replace(0, 1, "2"));
    // ByteSize counts the header and both lines, including their CR LF.
    EXPECT_EQ(table.ByteSize(), header.size() + 2 * kEurLine.size());
}

TEST(CountingCsv, HeadersAreJudgedByTheirShape)
{
    QByteArray older = kEmptyHeader;
    // The older layout has one name fewer, the serial column, giving 43 names.
    older.replace("[],[],[],[],[],[],[],[],[],", "[],[],[],[],[],[],[],[],");
    const QByteArray current = BuildCsvHeader(Names("Machine SN"), CodePage());
    const struct
    {
        QByteArray line;
        CsvLayout layout;
    } cases[] = {
        {current.chopped(2), CsvLayout::Current},
        {kEmptyHeader.chopped(2), CsvLayout::Current},
        {older.chopped(2), CsvLayout::Older},
        {current.left(100), CsvLayout::Unknown},                                // cut short
        {current.left(current.indexOf("[Currency]")), CsvLayout::Unknown},      // cut at a name
        {QByteArray(current.chopped(2)).replace(',', ';'), CsvLayout::Unknown}, // re-saved with ";"
        {current.chopped(2) + "[extra],", CsvLayout::Unknown},                  // 45 names
        {"", CsvLayout::Unknown},
        {"No,Date,Time", CsvLayout::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JudgeCsvHeader(c.line), c.layout) << c.line.toStdString();
}

TEST(CountingCsv, OlderLayoutIsReadWithABlankSerialAndConvertedByteForByte)
{
    QByteArray oldHeader = kEmptyHeader;
    oldHeader.replace("[],[],[],[],[],[],[],[],[],", "[],[],[],[],[],[],[],[],");
    // 43 commas, one column fewer than the current 44.
    ASSERT_EQ(oldHeader.count(','), 43);
    // A name in a legacy code page (0xFC is not UTF-8), a short hand-edited line, a blank line.
    const QByteArray oldRow = "1,01/02/2017,10:11:12,N/A,N/A,M\xFCller,N/A,N/"
                              "A,EUR,3,10,2,20,20,1,20,50,4,200,,,,,,,,,,,,,,,,,,,,,,7,240,,\r\n";
    const QByteArray shortRow = "2,01/02/2017,x\r\n";
    testsupport::TempWorkFolder folder;
    const QString path = folder.File("day.csv");
    WriteFile(path, oldHeader + oldRow + "\r\n" + shortRow);
    CountingStore store;
    ASSERT_EQ(store.Open(path, CodePage()), CsvResult::Ok);
    EXPECT_FALSE(store.NewLayout());
    ASSERT_EQ(store.Rows().size(), 2u);
    // On reading, an older row gets a single space as its serial, so every later column moves one
    // place right.
    EXPECT_EQ(store.Rows().Cell(0, 8), " ");
    EXPECT_EQ(store.Rows().Cell(0, 9), "EUR");
    // The short line keeps its three fields, and the blank line between rows is not counted as a
    // row.
    EXPECT_EQ(store.Rows().Cell(1, 2), "x");
    const QByteArray header = BuildCsvHeader(ColumnNameTable(), CodePage());
    store.AddRow(BuildPassedRow(2, EurCount(), {}, "AB12345678", kClock));
    ASSERT_EQ(store.SaveLastRow(path, header), CsvResult::Ok);
    // The conversion replaces the header and inserts " ," after the eighth field of each old line.
    // The blank line is kept as it was, and the short line is padded to eight fields before its
    // blank serial.
    EXPECT_EQ(ReadFile(path), header +
                                  "1,01/02/2017,10:11:12,N/A,N/A,M\xFCller,N/A,N/A, "
                                  ",EUR,3,10,2,20,20,1,20,50,4,200,,,,,,,,,,,,,,,,,,,,,,7,240,,\r\n"
                                  "\r\n"
                                  "2,01/02/2017,x,,,,,, ,\r\n" +
                                  QByteArray(kEurLine).replace(0, 1, "3"));
    // The conversion leaves no `path_` file behind.
    EXPECT_FALSE(QFile::exists(path + "_"));
    // Read again: the current layout, every row where it was.
    ASSERT_EQ(store.Open(path, CodePage()), CsvResult::Ok);
    // Once converted, the file reads as the current layout.
    EXPECT_TRUE(store.NewLayout());
    ASSERT_EQ(store.Rows().size(), 3u);
    EXPECT_EQ(store.Rows().Cell(0, 9), "EUR");
    EXPECT_EQ(store.Rows().Cell(2, 8), "AB12345678");
}

TEST(CountingCsv, UnknownHeaderLeavesTheFileByteIdentical)
{
    const QByteArray current = BuildCsvHeader(ColumnNameTable(), CodePage());
    const QByteArray row = QByteArray(kEurLine);
    // The three files are a header cut short, a header re-saved with ";", and a blank line before
    // the header.
    for (const QByteArray& file :
         {current.left(60) + "\r\n" + row, QByteArray(current).replace(',', ';') + row,
          QByteArray("\r\n") + current + row}) {
        testsupport::TempWorkFolder folder;
        const QString path = folder.File("day.csv");
        WriteFile(path, file);
        CountingStore store;
        EXPECT_EQ(store.Open(path, CodePage()), CsvResult::UnknownHeader);
        EXPECT_TRUE(store.Rows().empty());
        store.AddRow(BuildPassedRow(0, EurCount(), {}, "S", kClock));
        // The save is refused as well, so the file is never rewritten in a layout the store does
        // not recognize.
        EXPECT_EQ(store.SaveLastRow(path, current), CsvResult::UnknownHeader);
        EXPECT_EQ(ReadFile(path), file);
        // No temporary or side file is left in the folder.
        EXPECT_EQ(QDir(folder.Path()).entryList(QDir::Files), QStringList{"day.csv"});
    }
}

namespace {

// Bytes this process has read from files so far (the kernel's count).
qint64 BytesRead()
{
    // Reads the "rchar:" line of /proc/self/io. It returns -1 when that file cannot be opened or
    // has no such line, which the test asserts against.
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

unsigned ModeOf(const QString& path)
{
    struct stat st{};
    // Returns the permission and special bits, or 0 when stat fails.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

} // namespace

// A big file that is no day file is refused from its first line: the rest is never read,
// and the file stays as it was.
TEST(CountingCsv, ABigFileOfAnotherKindIsRefusedFromItsFirstLine)
{
    // 256 MiB. After the resize the file is sparse, so it costs little disk space but would take
    // long to read whole.
    constexpr qint64 kSize = 256ll * 1024 * 1024;
    const QByteArray row = QByteArray(kEurLine);
    // Two starts are tried: an empty file that is then all zeros, and a foreign ";" CSV header
    // with a row after it.
    for (const QByteArray& start : {QByteArray(), QByteArray("Name;Value\r\n") + row}) {
        testsupport::TempWorkFolder folder;
        const QString path = folder.File("day.csv");
        WriteFile(path, start);
        ASSERT_TRUE(QFile::resize(path, kSize)); // sparse: zeros after the start
        const QDateTime modified = QFileInfo(path).lastModified();
        const qint64 before = BytesRead();
        ASSERT_GE(before, 0);
        PassedTable table;
        EXPECT_EQ(LoadCountingTable(path, CodePage(), &table), CsvResult::UnknownHeader);
        // Less than 4 MiB read out of 256 MiB shows the load stopped after the first line.
        EXPECT_LT(BytesRead() - before, 4 * 1024 * 1024) << "only the first line is read";
        EXPECT_TRUE(table.empty());
        CountingStore store;
        EXPECT_EQ(store.Open(path, CodePage()), CsvResult::UnknownHeader);
        store.AddRow(BuildPassedRow(0, EurCount(), {}, "S", kClock));
        EXPECT_EQ(store.SaveLastRow(path, BuildCsvHeader(ColumnNameTable(), CodePage())),
                  CsvResult::UnknownHeader);
        EXPECT_EQ(QFileInfo(path).size(), kSize);
        // An unchanged modification time shows the refused save wrote nothing.
        EXPECT_EQ(QFileInfo(path).lastModified(), modified);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.read(start.size()), start);
    }
}

// A new day file gets a plain create's mode; converting an older file keeps the file's own
// mode; an existing file is never truncated.
TEST(CountingCsv, FileModesOfNewAndConvertedDays)
{
    const QByteArray header = BuildCsvHeader(ColumnNameTable(), CodePage());
    testsupport::TempWorkFolder folder;
    // With umask 027, a create with mode 0666 yields 0640. The old mask is restored before any
    // assertion can return early.
    const mode_t oldMask = ::umask(027);
    const QString fresh = folder.File("fresh.csv");
    CountingStore store;
    store.AddRow(BuildPassedRow(0, EurCount(), {}, "AB12345678", kClock));
    const CsvResult saved = store.SaveLastRow(fresh, header);
    ::umask(oldMask);
    ASSERT_EQ(saved, CsvResult::Ok);
    EXPECT_EQ(ModeOf(fresh), 0640u);
    EXPECT_EQ(ReadFile(fresh), header + kEurLine);

    QByteArray oldHeader = kEmptyHeader;
    oldHeader.replace("[],[],[],[],[],[],[],[],[],", "[],[],[],[],[],[],[],[],");
    const QString older = folder.File("older.csv");
    WriteFile(older, oldHeader);
    // The file gets an unusual mode so the check after conversion can tell that it kept the file's
    // own mode.
    ASSERT_EQ(::chmod(QFile::encodeName(older).constData(), 0604), 0);
    CountingStore olderStore;
    ASSERT_EQ(olderStore.Open(older, CodePage()), CsvResult::Ok);
    olderStore.AddRow(BuildPassedRow(0, EurCount(), {}, "AB12345678", kClock));
    ASSERT_EQ(olderStore.SaveLastRow(older, header), CsvResult::Ok);
    EXPECT_EQ(ReadFile(older), header + kEurLine);
    EXPECT_EQ(ModeOf(older), 0604u);
    // Hidden files are listed too, so a leftover temporary file would fail the test.
    EXPECT_EQ(QDir(folder.Path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"fresh.csv", "older.csv"}));
}

TEST(CountingCsv, MissingLineEndAndEmptyFile)
{
    const QByteArray header = BuildCsvHeader(ColumnNameTable(), CodePage());
    const QByteArray next = QByteArray(kEurLine).replace(0, 1, "2");
    const struct
    {
        QByteArray before, after;
        size_t rows;
    } cases[] = {
        {header + kEurLine.chopped(2), header + kEurLine + next, 2}, // hand-edited: no CR LF at the end
        {header.chopped(2), header + next, 1},                       // only a header, no line end
        {"", header + next, 1},                                      // a failed first write
    };
    for (const auto& c : cases) {
        testsupport::TempWorkFolder folder;
        const QString path = folder.File("day.csv");
        WriteFile(path, c.before);
        CountingStore store;
        ASSERT_EQ(StoreOne(store, path, BuildPassedRow(1, EurCount(), {}, "AB12345678", kClock), header),
                  CsvResult::Ok);
        EXPECT_EQ(ReadFile(path), c.after);
        ASSERT_EQ(store.Open(path, CodePage()), CsvResult::Ok);
        EXPECT_EQ(store.Rows().size(), c.rows);
        // In every case the new row, number 2, ends up last.
        EXPECT_EQ(store.Rows().Cell(c.rows - 1, 0), "2");
    }
}

TEST(CountingCsv, ShortLinesAndLineEndsAreRead)
{
    // LF alone, CR LF, a blank line and a final line without a line end are all accepted. Missing
    // fields read as "".
    CsvContents c = ParseCountingCsv(QByteArray(kEmptyHeader) + "1,a\n2,b,c,\r\n\r\n3", CodePage());
    ASSERT_EQ(c.rows.size(), 3u);
    EXPECT_EQ(c.rows[0][1], "a");
    EXPECT_EQ(c.rows[0][2], "");
    EXPECT_EQ(c.rows[1][2], "c");
    EXPECT_EQ(c.rows[1][3], "");
    EXPECT_EQ(c.rows[2][0], "3");
}

TEST(CountingCsv, AMissingFileHasNoRowsAndAFolderCannotBeOpened)
{
    testsupport::TempWorkFolder folder;
    PassedTable table;
    // A missing file is reported as Missing, not as an error, and leaves the table empty.
    EXPECT_EQ(LoadCountingTable(folder.File("none.csv"), CodePage(), &table), CsvResult::Missing);
    EXPECT_TRUE(table.empty());
    // Something that exists but cannot be read as a file.
    EXPECT_EQ(LoadCountingTable(folder.Path(), CodePage(), &table), CsvResult::OpenFailed);
}

TEST(CountingCsv, FailuresLeaveTheFileAsItWas)
{
    testsupport::TempWorkFolder folder;
    const PassedRow row = BuildPassedRow(0, EurCount(), {}, "S", kClock);
    CountingStore store;
    // The parent folder does not exist, so the save fails with BadPath.
    EXPECT_EQ(StoreOne(store, folder.File("missing/x.csv"), row), CsvResult::BadPath);

    // A full disk: the append's write fails and says so.
    const QString full = folder.File("full.csv");
    // Writes to /dev/full fail, so the append reports Failed instead of succeeding silently.
    ASSERT_TRUE(QFile::link("/dev/full", full));
    CountingStore fullStore;
    EXPECT_EQ(StoreOne(fullStore, full, row), CsvResult::Failed);

    // A conversion that cannot write its temporary file leaves the old file byte-identical
    // and appends nothing.
    QByteArray old = kEmptyHeader;
    old.replace("[],[],[],[],[],[],[],[],[],", "[],[],[],[],[],[],[],[],");
    old += "1,x\r\n";
    const QString path = folder.File("day.csv");
    WriteFile(path, old);
    CountingStore oldStore;
    {
        // Files may not grow past the old one's size: the converted file cannot be written.
        CsvResult r = CsvResult::Ok;
        {
            // The converted file is longer than the old one, because the header gains a name and
            // the row a serial field. Under this limit it cannot be fully written. The scope ends
            // the limit before the checks.
            const testsupport::FileSizeLimit full(rlim_t(old.size()));
            ASSERT_TRUE(full.Active());
            r = StoreOne(oldStore, path, row);
        }
        EXPECT_EQ(r, CsvResult::Failed);
    }
    // After the failed conversion the store still reports the older layout.
    EXPECT_FALSE(oldStore.NewLayout());
    EXPECT_EQ(ReadFile(path), old);
    // No half-written temporary file starting with "day" is left behind.
    EXPECT_EQ(QDir(folder.Path()).entryList({"day*"}, QDir::Files | QDir::Hidden), QStringList{"day.csv"});
}

TEST(CountingCsv, GrandTotalOverTheTableMatchesTheRows)
{
    QByteArray file = kEmptyHeader;
    file += kEurLine;
    file += QByteArray(kEurLine).replace("EUR", "USD");
    // A hand-edited EUR row with "E10", a spaced count, a negative count and a non-numeric value.
    // It checks that both total paths parse these the same way.
    file += "3,d,t,a,b,c,d,e,S,EUR,2,E10,1 000,10 000,20,-3,x,,,,,,,,,,,,,,,,,,,,,,,,,,,,\r\n";
    // Two undecodable bytes: the list shows them as the same replacement characters.
    file += QByteArray(kEurLine).replace("EUR", "\xFE\xFF");
    file += QByteArray(kEurLine).replace("EUR", "\xFF\xFE");
    // The byte-backed table and the parsed rows must give equal totals for every currency,
    // including one with no rows (GBP).
    const PassedTable table(file, CodePage());
    const CsvContents rows = ParseCountingCsv(file, CodePage());
    for (const QString& currency :
         {QString("EUR"), QString("USD"), QString("GBP"), QString(2, QChar(0xFFFD))}) {
        const GrandTotal a = ComputeGrandTotal(table, currency);
        const GrandTotal b = ComputeGrandTotal(rows.rows, currency);
        EXPECT_EQ(a.totalCount, b.totalCount) << currency.toStdString();
        EXPECT_EQ(a.totalValue, b.totalValue) << currency.toStdString();
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(a.denom[i], b.denom[i]);
            EXPECT_EQ(a.count[i], b.count[i]);
        }
    }
    EXPECT_EQ(ComputeGrandTotal(table, "EUR").count[0], 1002);
    EXPECT_EQ(ComputeGrandTotal(table, QString(2, QChar(0xFFFD))).count[0], 4);

    // Kept between counts: extended by appended rows, started afresh for another table or
    // currency.
    PassedTable grown(file, CodePage());
    // The cache is reused across calls. Each result is compared with a fresh ComputeGrandTotal on
    // the same table.
    GrandTotalCache cache;
    EXPECT_EQ(cache.Compute(grown, "EUR").totalCount, ComputeGrandTotal(grown, "EUR").totalCount);
    // After an append, the cached EUR total must include the new row.
    grown.Append(BuildPassedRow(4, EurCount(), {}, "S", kClock));
    EXPECT_EQ(cache.Compute(grown, "EUR").totalCount, ComputeGrandTotal(grown, "EUR").totalCount);
    EXPECT_EQ(cache.Compute(grown, "USD").totalCount, ComputeGrandTotal(grown, "USD").totalCount);
    EXPECT_EQ(cache.Compute(table, "EUR").totalCount, ComputeGrandTotal(table, "EUR").totalCount);
    // After all these switches, the denominations still come through correctly.
    EXPECT_EQ(cache.Compute(grown, "EUR").denom[2], "50");
}
