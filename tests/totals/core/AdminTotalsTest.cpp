// Admin totals over a folder of report workbooks: the per-teller and per-currency figures,
// the files that are not read, and the totals workbook written anew each time.
#include "Office.h"
#include "Openpyxl.h"
#include "SumoraCoreKit.h"

#include "platform/Workbook.h"
#include "totals/core/AdminTotals.h"
#include "totals/core/ExcelReport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace sumoratest;
using namespace totals;

namespace {

// Only number, date, teller (7), currency (9), total count (41) and total value (42) are set; the
// other 38 of the 44 columns stay empty.
PassedRow Result(int number, const QString& teller, const QString& currency, int count, int value)
{
    PassedRow row(kPassedColumns);
    row[0] = QString::number(number);
    row[1] = "01/02/2017";
    row[7] = teller;
    row[9] = currency;
    row[41] = QString::number(count);
    row[42] = QString::number(value);
    return row;
}

// Each row goes to its given sheet row, with field c at column c+1. Empty fields are not written,
// so their cells stay absent. Column 3 is given the "@" text format.
void WriteTellerBook(const QString& path, const std::vector<std::pair<int, PassedRow>>& rows)
{
    platform::Workbook book;
    book.SetColumnFormat(3, "@");
    book.SetCell(1, 1, "No");
    for (const auto& [r, row] : rows)
        for (int c = 0; c < kPassedColumns; ++c)
            if (!row[size_t(c)].isEmpty())
                book.SetCell(r, c + 1, row[size_t(c)]);
    ASSERT_TRUE(book.SaveAs(path));
}

// kim: USD 150/12500, an empty row, 10/1000; lee: EUR 5/500; and three files that are not read.
void MakeFixture(const QTemporaryDir& dir)
{
    // kim's rows sit on sheet rows 2 and 4, leaving sheet row 3 empty.
    WriteTellerBook(dir.filePath("SUMORA-Excel-20170102-kim.xls"),
                    {{2, Result(1, "kim", "USD", 150, 12500)}, {4, Result(3, "kim", "USD", 10, 1000)}});
    WriteTellerBook(dir.filePath("SUMORA-Excel-20170102-lee.xls"), {{2, Result(2, "lee", "EUR", 5, 500)}});
    // A Total workbook, an upper-case NOTES.XLS and a text file; the listing below leaves all
    // three out.
    WriteFile(dir.filePath("SUMORA-Excel-20170102-Total.xls"), "old totals");
    WriteFile(dir.filePath("NOTES.XLS"), "notes");
    WriteFile(dir.filePath("a.txt"), "text");
}

// Drops the last of ReportHeadings' entries. The totals workbook's first row then ends at column
// 43 with "H15", and column 44 is empty.
QStringList Headings43()
{
    ColumnNameTable names;
    for (int i = 0; i < kColumnNameCount; ++i)
        names[size_t(i)] = QString("H%1").arg(i);
    QStringList h = ReportHeadings(names);
    h.removeLast();
    return h;
}

// Reads the first five columns of each row up to LastRow as text. An unreadable file records a
// failure and gives an empty grid.
std::vector<QStringList> Grid(const QString& path)
{
    const std::optional<platform::Workbook> book = platform::Workbook::Read(path);
    EXPECT_TRUE(book);
    std::vector<QStringList> grid;
    if (!book)
        return grid;
    for (int r = 1; r <= book->Active().LastRow(); ++r) {
        QStringList row;
        for (int c = 1; c <= 5; ++c)
            row << platform::Workbook::CellText(book->Active().Cell(r, c));
        grid.push_back(row);
    }
    return grid;
}

} // namespace

TEST(AdminTotals, FormatThousandsTable)
{
    // Digits are grouped by threes with commas, the sign stays in front, and 5000000000 shows that
    // values past 32 bits are formatted.
    const std::pair<std::int64_t, const char*> cases[] = {{0, "0"},
                                                          {7, "7"},
                                                          {999, "999"},
                                                          {1000, "1,000"},
                                                          {1234567, "1,234,567"},
                                                          {-1234, "-1,234"},
                                                          {5000000000, "5,000,000,000"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(FormatThousands(value), text) << value;
    // ThousandsValue reads the grouped text back, removing the commas.
    EXPECT_EQ(ThousandsValue("13,500"), 13500);
}

TEST(AdminTotals, AFolderGivesThePerTellerRowsTheLabelsAndTheTotalsWorkbook)
{
    QTemporaryDir dir;
    MakeFixture(dir);
    EXPECT_EQ(AdminWorkbookFiles(dir.path()),
              (QStringList{"SUMORA-Excel-20170102-kim.xls", "SUMORA-Excel-20170102-lee.xls"}));
    AdminLoad load = LoadAdminTotals(dir.path());
    ASSERT_EQ(load.result, AdminLoad::Loaded);
    ASSERT_EQ(load.rows.size(), 2u);
    EXPECT_EQ(load.rows[0].teller, "kim");
    EXPECT_EQ(load.rows[0].currency, "USD");
    // kim's two USD rows add up: 150+10 = 160 notes and 12500+1000 = 13500 in value. The empty
    // sheet row between them adds nothing.
    EXPECT_EQ(load.rows[0].noteCount, 160);
    EXPECT_EQ(load.rows[0].noteValue, 13500);
    EXPECT_EQ(load.rows[1].teller, "lee");
    EXPECT_EQ(load.rows[1].noteValue, 500);
    // 13500 for kim plus 500 for lee gives 14000.
    EXPECT_EQ(FormatThousands(SumAdminRows(load.rows).noteValue), "14,000");

    // A coin entry on kim.
    load.rows[0].coinValue = 1234;
    // Coin plus note for kim: 1234 + 13500 = 14734.
    EXPECT_EQ(FormatThousands(load.rows[0].coinValue + load.rows[0].noteValue), "14,734");
    EXPECT_EQ(FormatThousands(SumAdminRows(load.rows).coinValue), "1,234");

    const QStringList summary = {"No", "Currency", "Note total", "Coin total", "Value total"};
    // The first column is renumbered 1, 2, 3 in reading order (kim's two rows, then lee's),
    // whatever numbers the files held. One empty row follows, then the summary headings and one
    // line per admin row. Each line holds the number, the currency, note, coin, and their sum; EUR
    // has no coin entry, so it shows 0.
    const std::vector<QStringList> expected = {{"H0", "H1", "H2", "H3", "H4"},
                                               {"1", "01/02/2017", "", "", ""},
                                               {"2", "01/02/2017", "", "", ""},
                                               {"3", "01/02/2017", "", "", ""},
                                               {"", "", "", "", ""},
                                               summary,
                                               {"1", "USD", "13500", "1234", "14734"},
                                               {"2", "EUR", "500", "0", "500"}};
    // Each run writes a new file; the day's name and earlier totals are never overwritten.
    const QByteArray fixtureTotal = ReadFile(dir.filePath("SUMORA-Excel-20170102-Total.xls"));
    QStringList made;
    // With mask 027 a plain create gets mode 0666 & ~027 = 0640: read and write for the owner,
    // read for the group.
    const mode_t oldMask = ::umask(027);
    for (int run = 0; run < 2; ++run) {
        const TotalsResult result =
            MakeTotalsWorkbook(dir.path(), "20170102", load.tellerRows.get(), load.rows, Headings43(), summary);
        ASSERT_EQ(result.result, TotalsResult::Saved) << run;
        EXPECT_EQ(Grid(result.file), expected) << run;
        made << QFileInfo(result.file).fileName();
    }
    ::umask(oldMask);
    // Each run takes the next free suffix, _1 and then _2. The Total file already in the folder
    // keeps its bytes.
    EXPECT_EQ(made, (QStringList{"SUMORA-Excel-20170102-Total_1.xls", "SUMORA-Excel-20170102-Total_2.xls"}));
    EXPECT_EQ(ReadFile(dir.filePath("SUMORA-Excel-20170102-Total.xls")), fixtureTotal);
    EXPECT_EQ(QFileInfo(dir.filePath(made[0])).permissions() & QFileDevice::Permissions(0x7777),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser |
                  QFileDevice::ReadGroup)
        << "a plain create's mode";
    const std::optional<platform::Workbook> total = platform::Workbook::Read(dir.filePath(made[0]));
    ASSERT_TRUE(total);
    EXPECT_EQ(platform::Workbook::CellText(total->Active().Cell(1, 43)), "H15");
    EXPECT_EQ(total->Active().Cell(1, 44), nullptr);
    // The teller sits in column 8, which is row index 7 plus one.
    EXPECT_EQ(platform::Workbook::CellText(total->Active().Cell(3, 8)), "kim");
    EXPECT_EQ(platform::Workbook::CellText(total->Active().Cell(4, 8)), "lee");
}

// Under an address-space limit of 400 MB (a user's `ulimit -v`), the day's second report, which
// reads the first one back, and the admin totals over the folder are written: every read
// allocates by what the file holds, not by the reader's limit (a workbook may be 512 MiB).
TEST(AdminTotals, AReportAndTheTotalsFitUnderAnAddressSpaceLimitOfAFewHundredMegabytes)
{
#if defined(SUITE_SANITIZED)
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space for their shadow memory, so no "
                    "address-space limit can hold under them";
#endif
    // The limit is set in a child process that runs this test alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    MakeFixture(dir);
    // After WriteReport adds this row, kim's USD value becomes 13500 + 100 = 13600.
    const PassedRow second = Result(4, "kim", "USD", 1, 100);
    // The child caps its address space at 400 * 1024 * 1024 = 419430400 bytes. It passes only when
    // it exits with 0 and its stderr line matches. WriteReport's result is negated, so a false
    // result counts as reported. The exit code depends on reported and written, and written
    // already requires loaded.
    EXPECT_EXIT(
        {
            rlimit limit{};
            ::getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = rlim_t(400) * 1024 * 1024;
            ::setrlimit(RLIMIT_AS, &limit);
            const bool reported =
                !WriteReport({dir.path(), QDate(2017, 1, 2), "kim", second, ReportHeadings(BuiltInColumnNameTable())});
            AdminLoad load = LoadAdminTotals(dir.path());
            const bool loaded = load.result == AdminLoad::Loaded && load.rows.size() == 2 &&
                                load.rows[0].noteValue == 13600;
            const bool written = loaded && MakeTotalsWorkbook(dir.path(), "20170102", load.tellerRows.get(), load.rows,
                                                              Headings43(), {"No", "Currency", "Note", "Coin", "Value"})
                                                   .result == TotalsResult::Saved;
            std::fprintf(stderr, "report %d, totals read %d, totals written %d\n", reported, loaded, written);
            // The child ends without running destructors: its own folder goes first.
            dir.remove();
            std::_Exit(reported && written ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "report 1, totals read 1, totals written 1");
}

// The totals workbook as a reader we did not write sees it: one sheet of texts, the headings,
// the teller rows, an empty row and the summary.
TEST(AdminTotals, TheTotalsWorkbookReadsBackInOpenpyxl)
{
    QTemporaryDir dir;
    MakeFixture(dir);
    const AdminLoad load = LoadAdminTotals(dir.path());
    ASSERT_EQ(load.result, AdminLoad::Loaded);
    const TotalsResult result = MakeTotalsWorkbook(dir.path(), "20170102", load.tellerRows.get(), load.rows,
                                                   Headings43(), {"No", "Currency", "Note", "Coin", "Total"});
    ASSERT_EQ(result.result, TotalsResult::Saved);
    const QJsonObject cells = CellsOfOnlySheet(result.file);
    ASSERT_FALSE(cells.isEmpty());
    EXPECT_EQ(cells["A1"]["value"].toString(), "H0");
    // Column AQ is column 43, the last heading; AR, column 44, holds nothing.
    EXPECT_EQ(cells["AQ1"]["value"].toString(), "H15");
    EXPECT_FALSE(cells.contains("AR1"));
    EXPECT_EQ(cells["H3"]["value"].toString(), "kim");
    EXPECT_EQ(cells["H4"]["value"].toString(), "lee");
    // The separating row 5 has no cells. The summary heading starts on row 6, and USD's value
    // total of 13500 is on row 7.
    EXPECT_FALSE(cells.contains("A5"));
    EXPECT_EQ(cells["A6"]["value"].toString(), "No");
    EXPECT_EQ(cells["B7"]["value"].toString(), "USD");
    EXPECT_EQ(cells["E7"]["value"].toString(), "13500");
    ExpectTextCells(cells, [](const QString&) { return QStringLiteral("General"); });
}

TEST(AdminTotals, AFolderWithoutWorkbooksHasNone)
{
    QTemporaryDir empty;
    // A folder with no workbook files gives NoWorkbook rather than Loaded with no rows.
    EXPECT_EQ(LoadAdminTotals(empty.path()).result, AdminLoad::NoWorkbook);
}

TEST(AdminTotals, AnUnreadableWorkbookIsNamedAndNoTotalsWorkbookIsWritten)
{
    QTemporaryDir dir;
    MakeFixture(dir);
    // Lacking the day's prefix does not keep broken.xls from being read, since the failure names
    // it.
    WriteFile(dir.filePath("broken.xls"), "not a workbook");
    const AdminLoad load = LoadAdminTotals(dir.path());
    EXPECT_EQ(load.result, AdminLoad::Unreadable);
    EXPECT_EQ(load.file, "broken.xls");
    const QByteArray before = ReadFile(dir.filePath("SUMORA-Excel-20170102-Total.xls"));
    // No teller rows come back after a failure. MakeTotalsWorkbook given a null pointer reports
    // Unreadable and leaves the old Total file's bytes as they were.
    EXPECT_EQ(load.tellerRows, nullptr);
    EXPECT_EQ(MakeTotalsWorkbook(dir.path(), "20170102", load.tellerRows.get(), {}, Headings43(), {}).result,
              TotalsResult::Unreadable);
    EXPECT_EQ(ReadFile(dir.filePath("SUMORA-Excel-20170102-Total.xls")), before);
}

// More workbooks than are read at once: rows and copies keep the folder's order, and an
// unreadable workbook in the middle stops both at that file.
TEST(AdminTotals, ManyWorkbooksKeepTheFolderOrder)
{
    QTemporaryDir dir;
    const int tellers = 40;
    for (int t = 0; t < tellers; ++t) {
        // Two-digit names (t00 to t39) make the folder's name order match the numeric order.
        const QString teller = QString("t%1").arg(t, 2, 10, QChar('0'));
        WriteTellerBook(dir.filePath("SUMORA-Excel-20170102-" + teller + ".xls"),
                        {{2, Result(1, teller, "USD", t, 100 * t)}, {3, Result(2, teller, "EUR", 1, t)}});
    }
    const AdminLoad load = LoadAdminTotals(dir.path());
    ASSERT_EQ(load.result, AdminLoad::Loaded);
    // Each teller gives two rows in sheet order, USD then EUR, so teller t owns indices 2t and
    // 2t+1.
    ASSERT_EQ(load.rows.size(), size_t(2 * tellers));
    for (int t = 0; t < tellers; ++t) {
        EXPECT_EQ(load.rows[size_t(2 * t)].teller, QString("t%1").arg(t, 2, 10, QChar('0')));
        EXPECT_EQ(load.rows[size_t(2 * t)].noteValue, 100 * t);
        EXPECT_EQ(load.rows[size_t(2 * t + 1)].currency, "EUR");
    }
    const TotalsResult made =
        MakeTotalsWorkbook(dir.path(), "20170102", load.tellerRows.get(), load.rows, Headings43(), {"No"});
    ASSERT_EQ(made.result, TotalsResult::Saved);
    const std::optional<platform::Workbook> total = platform::Workbook::Read(made.file);
    ASSERT_TRUE(total);
    // Sheet rows 2 to 81 are numbered d-1 and grouped two per teller. For example, d = 5 gives
    // number 4 and teller t01.
    for (int d = 2; d < 2 + 2 * tellers; ++d) {
        EXPECT_EQ(platform::Workbook::CellText(total->Active().Cell(d, 1)), QString::number(d - 1));
        EXPECT_EQ(platform::Workbook::CellText(total->Active().Cell(d, 8)),
                  QString("t%1").arg((d - 2) / 2, 2, 10, QChar('0')));
    }

    // "t20x" sorts after t20's file and before t21's, so reading stops there. That leaves 21
    // tellers times 2 rows = 42 rows.
    WriteFile(dir.filePath("SUMORA-Excel-20170102-t20x.xls"), "not a workbook");
    const AdminLoad stopped = LoadAdminTotals(dir.path());
    EXPECT_EQ(stopped.result, AdminLoad::Unreadable);
    EXPECT_EQ(stopped.file, "SUMORA-Excel-20170102-t20x.xls");
    ASSERT_EQ(stopped.rows.size(), 42u); // t00 to t20
    EXPECT_EQ(stopped.rows.back().teller, "t20");
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    EXPECT_EQ(MakeTotalsWorkbook(dir.path(), "20170102", stopped.tellerRows.get(), stopped.rows, Headings43(), {})
                  .result,
              TotalsResult::Unreadable);
    // The failed run adds no totals file, so the folder listing is unchanged.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), files);
}

TEST(AdminTotals, LegacyWorkbooksMadeByLibreOfficeAreRead)
{
    if (testsupport::OfficeProgram().isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    QTemporaryDir dir;
    QTemporaryDir work;
    // A teller workbook is converted to xls by the office program in a scratch folder, then copied
    // in under the day's name.
    WriteTellerBook(work.filePath("lee.xlsx"), {{2, Result(1, "lee", "EUR", 5, 500)}});
    const testsupport::OfficeRun run =
        testsupport::OfficeConvert("xls", work.path(), {work.filePath("lee.xlsx")}, work.filePath("profile"));
    ASSERT_TRUE(run.finished) << qPrintable(run.error);
    ASSERT_TRUE(QFile::copy(work.filePath("lee.xls"), dir.filePath("SUMORA-Excel-20170102-lee.xls")));
    ASSERT_TRUE(ReadFile(dir.filePath("SUMORA-Excel-20170102-lee.xls")).startsWith("\xD0\xCF\x11\xE0"));
    const AdminLoad load = LoadAdminTotals(dir.path());
    ASSERT_EQ(load.result, AdminLoad::Loaded);
    ASSERT_EQ(load.rows.size(), 1u);
    EXPECT_EQ(load.rows[0].teller, "lee");
    // The single lee row comes back with its value of 500.
    EXPECT_EQ(load.rows[0].noteValue, 500);
}
