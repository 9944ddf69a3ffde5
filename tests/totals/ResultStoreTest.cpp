// Passed rows, grand totals and the daily CSV file, without widgets: the row builder, the
// column integer rule, the file's header, lines, layouts and failures.
#include "SumoraTestKit.h"

#include "totals/core/CountingCsv.h"
#include "totals/core/ResultRecord.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace sumoratest;

namespace {

// One fixed clock for every built row, so the date and time fields of kEurLine are deterministic,
// and two rows built from it differ only in their leading number.
const QDateTime kClock(QDate(2017, 1, 2), QTime(10, 11, 12));

// Three used slots out of ten: denominations 10, 20 and 50 with counts 2, 1 and 4. The totals
// agree with the slots: 2+1+4 = 7 and 20+20+200 = 240. nRows says how many slots a row builder
// reads.
ResultDisplay EurCount()
{
    ResultDisplay d;
    d.nRows = 3;
    d.szCurrency = "EUR";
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

// Field layout: number, date, time, five "N/A" edit fields (indices 3 to 7), serial (8), currency
// (9), row count 3 (10), ten denomination/count/value triples (11 to 40) with the seven unused
// ones empty, total count (41), total value (42) and an empty 44th field. Every field is followed
// by a comma, so the line holds 44 commas before CRLF.
const QByteArray kEurLine = "1,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,N/"
                            "A,AB12345678,EUR,3,10,2,20,20,1,20,50,4,200,,,,,,,,,,,,,,,,,,,,,,7,240,,\r\n";
// With every name empty each field is just "[]". Each of the ten denomination slots appends a
// space-padded index to its three empty names, giving "[ 0]" three times for slot 0, and so on.
// That is 11 leading fields, 30 slot fields and 3 trailing fields, each followed by a comma.
const QByteArray kEmptyHeader =
    "[],[],[],[],[],[],[],[],[],[],[],[ 0],[ 0],[ 0],[ 1],[ 1],[ 1],[ 2],[ 2],[ 2],[ 3],[ 3],[ 3],[ 4],[ "
    "4],[ 4],"
    "[ 5],[ 5],[ 5],[ 6],[ 6],[ 6],[ 7],[ 7],[ 7],[ 8],[ 8],[ 8],[ 9],[ 9],[ 9],[],[],[],\r\n";

// Seventeen names in table order. Index 8 is the serial column; it is blank in the list and set
// from the argument, so a caller can name it or leave it empty.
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
    t[8] = serialName;
    return t;
}

} // namespace

// Each edit in the list fills one of columns 3 to 7 in order, and an empty list gives five "N/A"
// fields; the row number is the index plus one, so index 0 gives the leading "1".
TEST(PassedRow, BuiltFromTheDisplayBlockEditsAndClock)
{
    const PassedRow row = BuildPassedRow(0, EurCount(), {}, "AB12345678", kClock);
    EXPECT_EQ(BuildCsvLine(row, CodePage()), kEurLine);

    ResultDisplay ten = EurCount();
    ten.nRows = 10;
    for (int j = 0; j < 10; ++j)
        ten.szDenom[j] = QString::number(j);
    // The edits hold a comma and a CRLF and the serial holds a comma. Below, each of those
    // characters becomes one space: "Smith, J" gives "Smith  J", "Tom\r\nX" gives "Tom  X" and
    // "S,N" gives "S N".
    const PassedRow r10 = BuildPassedRow(4, ten, {"acc", "id", "Smith, J", "t1", "Tom\r\nX"}, "S,N", kClock);
    ASSERT_EQ(r10.size(), size_t(kPassedColumns));
    EXPECT_EQ(r10[0], "5");
    EXPECT_EQ(r10[5], "Smith  J");
    EXPECT_EQ(r10[7], "Tom  X");
    EXPECT_EQ(r10[8], "S N");
    // Column 10 carries nRows as text. Slot 9's denomination sits at 11 + 3*9 = 38, which is the
    // 11 + 27 checked next.
    EXPECT_EQ(r10[10], "10");
    EXPECT_EQ(r10[11 + 27], "9");
    // Whatever the texts held, a line splits back into 44 fields.
    EXPECT_EQ(BuildCsvLine(r10, CodePage()).count(','), kPassedColumns);
}

TEST(PassedRow, ColumnIntegersAndShownDenominations)
{
    // Inner spaces are skipped ("1 000" gives 1000) and leading spaces and trailing letters are
    // ignored. A comma ends the number ("1,000" gives 1), empty or non-numeric text gives 0, the
    // sign is kept and 3000000000 survives past 32 bits.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"1 000", 1000}, {"  42abc", 42},           {"1,000", 1}, {"", 0}, {"abc", 0},
        {"-7", -7},      {"3000000000", 3000000000}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ColumnInteger(text), value) << text;
    // The stored "E100" is shown as "100", and text without the prefix passes through unchanged.
    EXPECT_EQ(ShownDenomination("E100"), "100");
    EXPECT_EQ(ShownDenomination("100"), "100");
    EXPECT_EQ(ShownDenomination(""), "");
}

TEST(PassedRow, GrandTotalSumsOneCurrencyBeyond32Bits)
{
    ResultDisplay a = EurCount();
    ResultDisplay b = EurCount();
    // Only b's first slot changes: its name gets the E prefix and its count "1 000" reads as 1000.
    b.szDenom[0] = "E10";
    b.szCount[0] = "1 000";
    b.szValue[0] = "3000000000";
    ResultDisplay usd = EurCount();
    usd.szCurrency = "USD";
    const std::vector<PassedRow> rows = {BuildPassedRow(0, a, {}, "", kClock),
                                         BuildPassedRow(1, usd, {}, "", kClock),
                                         BuildPassedRow(2, b, {}, "", kClock)};
    // The USD row is skipped, so only a and b add up. Slot 0: count 2+1000 = 1002, value
    // 20+3000000000. Slot 2: 4+4 = 8. totalCount: 1002+2+8 = 1012. totalValue: 3000000020 + 40 +
    // 400.
    const GrandTotal t = ComputeGrandTotal(rows, "EUR");
    EXPECT_EQ(t.denom[0], "E10"); // the last matching row names the denomination
    EXPECT_EQ(t.count[0], 1002);
    EXPECT_EQ(t.value[0], 3000000020);
    EXPECT_EQ(t.count[2], 8);
    EXPECT_EQ(t.totalCount, 1012);
    EXPECT_EQ(t.totalValue, 3000000020 + 40 + 400);
    // Shown rows drop the E prefix ("E10" becomes "10") and print the 64-bit sums in full.
    const ResultListRows shown = ResultRowsOf(t);
    EXPECT_EQ(shown[0][0], "10");
    EXPECT_EQ(shown[0][2], "3000000020");
    EXPECT_EQ(shown[3][1], ""); // no denomination, no numbers
    EXPECT_EQ(shown[11][0], "Total");
    EXPECT_EQ(shown[11][2], "3000000460");
    // A currency with no matching rows gives zero totals.
    EXPECT_EQ(ComputeGrandTotal(rows, "GBP").totalCount, 0);
}

TEST(CountingCsv, HeaderFromTheColumnNames)
{
    EXPECT_EQ(BuildCsvHeader(ColumnNameTable(), CodePage()), kEmptyHeader);
    const QByteArray h = BuildCsvHeader(Names("Machine SN"), CodePage());
    EXPECT_TRUE(h.startsWith("[No],[Date],[Time],[Account Number],"));
    // A named serial column sits between Teller Name and Currency. Each slot's names get the slot
    // index, as in "Denom 0".
    EXPECT_TRUE(h.contains("[Machine SN],[Currency],[Max Denom],[Denom 0],[Count 0],[Value 0],[Denom 1],"));
    EXPECT_TRUE(h.endsWith("[Value 9],[Total Count],[Total Value],[Total Reject],\r\n"));
}

TEST(CountingCsv, AppendsOneLineAndKeepsEarlierBytes)
{
    testsupport::TempWorkFolder folder;
    const QString path = CsvFileName(folder.Path(), QDate(2017, 1, 2));
    // The file name is the folder, a fixed prefix and the date as year, month and day digits.
    EXPECT_TRUE(path.endsWith("/SUMORA-CntData-20170102.csv"));
    const QByteArray header = BuildCsvHeader(Names(""), CodePage());
    std::vector<PassedRow> rows = {BuildPassedRow(0, EurCount(), {}, "AB12345678", kClock)};
    bool newLayout = false;
    ASSERT_EQ(SaveCountingCsv(path, rows, header, CodePage(), &newLayout), CsvResult::Ok);
    // A file created fresh is written in the new layout, and the flag reports it.
    EXPECT_TRUE(newLayout);
    const QByteArray first = ReadFile(path);
    EXPECT_EQ(first, header + kEurLine);
    rows.push_back(BuildPassedRow(1, EurCount(), {}, "AB12345678", kClock));
    // The second save gets both rows but adds only the new line. Earlier bytes stay as they were,
    // and the added line differs from the first only in its number.
    ASSERT_EQ(SaveCountingCsv(path, rows, header, CodePage(), &newLayout), CsvResult::Ok);
    const QByteArray second = ReadFile(path);
    EXPECT_TRUE(second.startsWith(first));
    EXPECT_EQ(second.mid(first.size()), QByteArray(kEurLine).replace(0, 1, "2"));
    // Read back: the layout comes from the header, even with the serial column's name empty.
    CsvContents back;
    ASSERT_EQ(LoadCountingCsv(path, CodePage(), QString(), &back), CsvResult::Ok);
    EXPECT_TRUE(back.newLayout);
    ASSERT_EQ(back.rows.size(), 2u);
    // A row read back equals the row that was built, so these fields survive the round trip
    // through the CSV text.
    EXPECT_EQ(back.rows[1], rows[1]);
}

TEST(CountingCsv, OlderLayoutIsReadWithABlankSerialAndConvertedBeforeTheNextLine)
{
    const QByteArray oldRow = "1,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,N/"
                              "A,EUR,3,10,2,20,20,1,20,50,4,200,,,,,,,,,,,,,,,,,,,,,,7,240,,\r\n";
    QByteArray oldHeader = kEmptyHeader;
    // Dropping one empty field from the leading run gives the 43-field old header, which has no
    // serial column.
    oldHeader.replace("[],[],[],[],[],[],[],[],[],", "[],[],[],[],[],[],[],[],");
    ASSERT_EQ(oldHeader.count(','), 43);
    // The old file is recognised both with no serial name and with a name that its header does not
    // hold.
    for (const QString& serialName : {QString(), QStringLiteral("Machine SN")}) {
        testsupport::TempWorkFolder folder;
        const QString path = folder.File("day.csv");
        WriteFile(path, oldHeader + oldRow);
        CsvContents c;
        ASSERT_EQ(LoadCountingCsv(path, CodePage(), serialName, &c), CsvResult::Ok);
        EXPECT_FALSE(c.newLayout);
        ASSERT_EQ(c.rows.size(), 1u);
        // The missing serial is filled with one space, so the currency lands at index 9 as in the
        // new layout.
        EXPECT_EQ(c.rows[0][8], " ");
        EXPECT_EQ(c.rows[0][9], "EUR");
        c.rows.push_back(BuildPassedRow(1, EurCount(), {}, "AB12345678", kClock));
        const QByteArray header = BuildCsvHeader(ColumnNameTable(), CodePage());
        // With the layout flag false, the save rewrites the whole file: the given header, the old
        // row with its " " serial field, then the new row. The flag then turns true.
        ASSERT_EQ(SaveCountingCsv(path, c.rows, header, CodePage(), &c.newLayout), CsvResult::Ok);
        EXPECT_TRUE(c.newLayout);
        EXPECT_EQ(ReadFile(path), header +
                                      "1,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,N/A, "
                                      ",EUR,3,10,2,20,20,1,20,50,4,200,,,,,,,,,,,,,,,,,,,,,,7,240,,\r\n" +
                                      QByteArray(kEurLine).replace(0, 1, "2"));
        // The conversion's "_"-suffixed side file is gone once it succeeds.
        EXPECT_FALSE(QFile::exists(path + "_"));
    }
}

TEST(CountingCsv, ShortLinesLineEndsAndMissingFiles)
{
    // Lines may end in LF, in CRLF or in nothing at all. Short lines read their missing fields as
    // empty strings.
    CsvContents c = ParseCountingCsv(QByteArray(kEmptyHeader) + "1,a\n2,b,c,\r\n3", CodePage(), QString());
    ASSERT_EQ(c.rows.size(), 3u);
    EXPECT_EQ(c.rows[0][1], "a");
    EXPECT_EQ(c.rows[0][2], "");
    EXPECT_EQ(c.rows[1][2], "c");
    EXPECT_EQ(c.rows[1][3], "");
    EXPECT_EQ(c.rows[2][0], "3");
    // With a serial name given, this two-field header counts as new layout when it holds that name
    // in brackets and as old layout when it does not.
    EXPECT_EQ(ParseCountingCsv("[x],[SN],\r\n", CodePage(), "SN").newLayout, true);
    EXPECT_EQ(ParseCountingCsv("[x],[y],\r\n", CodePage(), "SN").newLayout, false);
    testsupport::TempWorkFolder folder;
    // Missing resets the output even though c still held three parsed rows: the rows come back
    // empty and the layout flag true.
    EXPECT_EQ(LoadCountingCsv(folder.File("none.csv"), CodePage(), QString(), &c), CsvResult::Missing);
    EXPECT_TRUE(c.newLayout);
    EXPECT_TRUE(c.rows.empty());
    // Something that exists but cannot be read as a file.
    EXPECT_EQ(LoadCountingCsv(folder.Path(), CodePage(), QString(), &c), CsvResult::OpenFailed);
}

TEST(CountingCsv, FailuresLeaveTheFileAsItWas)
{
    testsupport::TempWorkFolder folder;
    const std::vector<PassedRow> rows = {BuildPassedRow(0, EurCount(), {}, "S", kClock)};
    const QByteArray header = BuildCsvHeader(ColumnNameTable(), CodePage());
    bool layout = true;
    // The parent folder does not exist, which gives BadPath rather than Failed.
    EXPECT_EQ(SaveCountingCsv(folder.File("missing/x.csv"), rows, header, CodePage(), &layout),
              CsvResult::BadPath);

    // A full disk: the append's write fails and says so.
    const QString full = folder.File("full.csv");
    // Writes to this link fail for lack of space, so the append reports Failed.
    ASSERT_TRUE(QFile::link("/dev/full", full));
    EXPECT_EQ(SaveCountingCsv(full, rows, header, CodePage(), &layout), CsvResult::Failed);

    // A conversion that cannot write its temporary file leaves the old file byte-identical
    // and appends nothing.
    const QString path = folder.File("day.csv");
    const QByteArray old = "[a],[b],\r\n1,x\r\n";
    WriteFile(path, old);
    // A folder occupying the side file's path stops the conversion. Setting the layout flag false
    // on the next line is what forces a conversion.
    ASSERT_TRUE(QDir().mkpath(path + "_"));
    layout = false;
    EXPECT_EQ(SaveCountingCsv(path, rows, header, CodePage(), &layout), CsvResult::Failed);
    // Nothing was converted, so the flag stays false.
    EXPECT_FALSE(layout);
    EXPECT_EQ(ReadFile(path), old);
}
