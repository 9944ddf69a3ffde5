// Manual add: the row rebuilt from the record, and the daily file rewritten with only the
// record's line changed.
#include "SumoraCoreKit.h"

#include "totals/core/CountingCsv.h"
#include "totals/core/ManualAdd.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace sumoratest;
using namespace totals;

namespace {

// A current-layout row with a machine serial: two denominations, U100 with 3 notes worth 300 and
// U50 with 2 worth 100, then the total count 5 and value 400.
const QString kLine =
    "2,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,N/A,SN12345678,USD,2,U100,3,300,U50,2,100,,,,,,,,,,,,,,,,,,"
    ",,,,,,,5,400,,";
// The same row in the older layout, which has no machine-serial field.
const QString kOlder =
    "2,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,N/A,USD,2,U100,3,300,U50,2,100,,,,,,,,,,,,,,,,,,,,,,,,,5,"
    "400,,";

// Splits a line into fields and pads or cuts it to kPassedColumns, so even a short line can be
// loaded.
PassedRow RowOf(const QString& line)
{
    const QStringList fields = line.split(',');
    PassedRow row(fields.begin(), fields.end());
    row.resize(kPassedColumns);
    return row;
}

// Loads the record as row 1 and keeps each loaded count, so only the manual entries are added; it
// rebuilds from the unpadded fields, and an older line first gets an empty serial field so its
// columns line up with the current layout.
QString Rebuild(const QString& line, const QString manual[], bool older = false)
{
    const QStringList fields = line.split(',');
    PassedRow row(fields.begin(), fields.end());
    if (older)
        row.insert(row.begin() + PassedCol::MachineSn, QString());
    row.resize(kPassedColumns);
    ManualAddRecord rec = LoadManualRecord(row, 1);
    QString counts[10];
    for (int i = 0; i < 10; ++i)
        counts[i] = rec.rows[i].szCount;
    ApplyManualCounts(rec, counts, manual);
    return RebuildManualRow(line.split(','), rec, "kim", older);
}

QByteArray Header()
{
    return BuildCsvHeader(ColumnNameTable(), CodePage());
}

} // namespace

TEST(ManualAdd, LeadingIntegerTable)
{
    // Leading spaces are skipped and a sign is read; the digits stop at the first other character,
    // no digits give 0, and values past 64 bits stick at the limits.
    const std::pair<const char*, std::int64_t> cases[] = {{"", 0},
                                                          {"abc", 0},
                                                          {"  42x", 42},
                                                          {"-7", -7},
                                                          {"+3", 3},
                                                          {"1 2", 1},
                                                          {"99999999999999999999", INT64_MAX},
                                                          {"-99999999999999999999", INT64_MIN}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(LeadingInteger(text), value) << text;
}

TEST(ManualAdd, RowRebuildTable)
{
    QString manual[10];
    manual[0] = "5";
    // Five notes are added to U100: the count becomes 3+5=8 and the value 8*100=800, the totals
    // become 5+5=10 and 400+500=900, and kim is written in the teller-name field.
    EXPECT_EQ(Rebuild(kLine, manual),
              "2,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,kim,SN12345678,USD,2,U100,8,800,U50,2,"
              "100,,,,,,,,,,,,,,,,,,,,,,,,,10,900,");
    // The rebuilt line has 44 fields, that is 43 commas.
    EXPECT_EQ(Rebuild(kLine, manual).count(','), 43);
    EXPECT_EQ(Rebuild(kOlder, manual, true),
              "2,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,kim,USD,2,U100,8,800,U50,2,100,,,,"
              ",,,,,,,,,,,,,,,,,,,,,10,900,");
    // No entries: counts and values as they were, totals recomputed.
    const QString none[10];
    // Totals recomputed from the unchanged counts give the same 5 and 400.
    EXPECT_TRUE(Rebuild(kLine, none).endsWith(",U100,3,300,U50,2,100,,,,,,,,,,,,,,,,,,,,,,,,,5,400,"));
    // MAX Denom 0, 12 (clamped to 10), a short line, a denomination without a letter.
    EXPECT_EQ(LoadManualRecord(RowOf("1,d,t,,,,,,,USD,0,U5,1,5"), 0).nDenoms, 0);
    EXPECT_EQ(LoadManualRecord(RowOf("1,d,t,,,,,,,USD,12"), 0).nDenoms, 10);
    EXPECT_EQ(Rebuild("2,01/02/2017,10:11:12", none).count(','), 43);
    // A denomination without a letter is read as 100, so 3+5=8 notes give 800.
    EXPECT_EQ(Rebuild("2,01/02/2017,10:11:12,,,,,,,USD,1,100,3,300", manual).section(',', 11, 13),
              "100,8,800");
    // Products and sums beyond 32 bits.
    QString big[10];
    // 3000000000 added to 3 gives 3000000003, and that times 100 gives 300000000300, both past 32
    // bits.
    big[0] = "3000000000";
    EXPECT_TRUE(Rebuild(kLine, big).contains(",U100,3000000003,300000000300,"))
        << Rebuild(kLine, big).toStdString();
}

namespace {

// A day file of three rows, and the record of its second row with 5 notes added by hand.
struct DayFile
{
    QTemporaryDir dir;
    const QString path = dir.filePath("SUMORA-CntData-20170102.csv");
    const QByteArray first =
        "1,01/02/2017,10:00:00,N/A,N/A,N/A,N/A,N/A,SN,USD,1,U100,1,100,,,,,,,,,,,,,,,,,,,,,"
        ",,,,,,,,1,100,,\r\n";
    const QByteArray third =
        "3,01/02/2017,10:20:00,N/A,N/A,N/A,N/A,N/A,SN,USD,1,U100,1,100,,,,,,,,,,,,,,,,,,,,,"
        ",,,,,,,,1,100,,\n"; // a hand-edited line end stays as it is
    // The third line ends with a bare LF while the first two end with CRLF.
    const QByteArray bytes = Header() + first + kLine.toLatin1() + "\r\n" + third;
    ManualAddRecord rec;

    DayFile()
    {
        WriteFile(path, bytes);
        // The record comes from table row 1, the kLine row, with 5 notes added to its first
        // denomination.
        rec = LoadManualRecord(PassedTable(bytes, CodePage()).Row(1), 1);
        QString counts[10], manual[10];
        for (int i = 0; i < 10; ++i)
            counts[i] = rec.rows[i].szCount;
        manual[0] = "5";
        ApplyManualCounts(rec, counts, manual);
    }
};

} // namespace

TEST(ManualAdd, SaveRewritesOnlyTheRecordsLine)
{
    DayFile day;
    ASSERT_EQ(SaveManualRow(day.path, CodePage(), day.rec, "kim"), CsvResult::Ok);
    const QByteArray after = ReadFile(day.path);
    // Only the second line changes; the first and the third, with its bare LF, stay byte for byte.
    EXPECT_EQ(
        after,
        Header() + day.first +
            "2,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,kim,SN12345678,USD,2,U100,8,800,U50,2,100,,,,,,,,,,,,,"
            ",,,,,,,,,,,,10,900,\r\n" +
            day.third);
    // The rewrite leaves no other file beside the day file.
    EXPECT_EQ(QDir(day.dir.path()).entryList(QDir::Files), QStringList{"SUMORA-CntData-20170102.csv"});
    // Read back: the rebuilt row has its 44 fields.
    const PassedTable back(after, CodePage());
    EXPECT_EQ(back.Cell(1, PassedCol::TotalValue), "900");
    EXPECT_EQ(back.Cell(1, PassedCol::TellerName), "kim");
}

// Each altered record is refused with NoMatch and the file stays as it was: one points at another
// row, one expects another time in its line, and one names a row past the end.
TEST(ManualAdd, ARecordNoLongerInTheFileAsLoadedChangesNothing)
{
    // Another index, a changed line, an index past the file's rows.
    const std::pair<const char*, std::function<void(ManualAddRecord&)>> wrongs[] = {
        {"another row", [](ManualAddRecord& r) { r.nRow = 0; }},
        {"a changed line", [](ManualAddRecord& r) { r.szKey[2] = "10:11:13"; }},
        {"past the rows", [](ManualAddRecord& r) { r.nRow = 7; }},
    };
    DayFile day;
    for (const auto& [what, change] : wrongs) {
        ManualAddRecord wrong = day.rec;
        change(wrong);
        EXPECT_EQ(SaveManualRow(day.path, CodePage(), wrong, "kim"), CsvResult::NoMatch) << what;
        EXPECT_EQ(ReadFile(day.path), day.bytes) << what;
    }
}

TEST(ManualAdd, AMissingFolderOrFileIsToldApart)
{
    DayFile day;
    // A missing folder gives BadPath, and a missing file in an existing folder gives FileNotFound.
    EXPECT_EQ(SaveManualRow(day.dir.filePath("gone/x.csv"), CodePage(), day.rec, "kim"), CsvResult::BadPath);
    EXPECT_EQ(SaveManualRow(day.dir.filePath("x.csv"), CodePage(), day.rec, "kim"), CsvResult::FileNotFound);
}
