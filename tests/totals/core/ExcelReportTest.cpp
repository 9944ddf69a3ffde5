// The report workbooks: written by the report worker from snapshots, read back with the
// workbook reader (and by LibreOffice where it is installed).
#include "Office.h"
#include "FileSizeLimit.h"
#include "Openpyxl.h"
#include "Pty.h"
#include "SumoraCoreKit.h"

#include "platform/Workbook.h"
#include "totals/core/AdminTotals.h"
#include "totals/core/ExcelReport.h"
#include "totals/core/Language.h"
#include "totals/core/Messages.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace sumoratest;
using namespace totals;
using namespace std::chrono_literals;

namespace {

// The fixed report day. It appears in each report file name.
const QDate kDay(2017, 1, 2);

// A full-width row with only some cells filled. Seen from the headings, 1-based column 12
// (row[11]) is "Denom 0" and column 13 is "Count 0". Every other cell is left empty.
PassedRow Row(int number, const QString& account = "N/A")
{
    PassedRow row(kPassedColumns);
    row[0] = QString::number(number);
    row[1] = "01/02/2017";
    row[2] = "10:11:12";
    row[3] = account;
    row[9] = "USD";
    row[10] = "1";
    row[11] = "U100";
    row[12] = "3";
    row[13] = "300";
    row[41] = "3";
    row[42] = "300";
    return row;
}

ReportJob Job(const QString& folder, const PassedRow& row, const QString& teller = "kim")
{
    // The headings come from the built-in column name table, so they are the English defaults the
    // tests compare against.
    return {folder, kDay, teller, row, ReportHeadings(BuiltInColumnNameTable())};
}

// On failure the test is marked failed, but an empty workbook is returned so that callers go on
// without using an empty optional.
platform::Workbook ReadBack(const QString& path)
{
    std::optional<platform::Workbook> book = platform::Workbook::Read(path);
    EXPECT_TRUE(book.has_value()) << path.toStdString();
    return book ? *book : platform::Workbook();
}

// Rows and columns are 1-based: row 1 is the heading row.
QString Text(const platform::WorkbookSheet& sheet, int row, int column)
{
    return platform::Workbook::CellText(sheet.Cell(row, column));
}

} // namespace

// Two reports for the same folder, day and teller go into one file: the heading row plus two rows,
// so LastRow is 3.
TEST(ExcelReport, TwoResultsGiveHeadingsAndTwoTextRows)
{
    QTemporaryDir dir;
    ASSERT_EQ(WriteReport(Job(dir.path(), Row(1, "=1+1"))), std::nullopt);
    ASSERT_EQ(WriteReport(Job(dir.path(), Row(2))), std::nullopt);
    const QString path = dir.filePath("SUMORA-Excel-20170102-kim.xls");
    const platform::Workbook book = ReadBack(path);
    const platform::WorkbookSheet& sheet = book.Active();
    EXPECT_EQ(sheet.LastRow(), 3);
    EXPECT_EQ(Text(sheet, 1, 1), "No");
    EXPECT_EQ(Text(sheet, 1, 12), "Denom 0");
    EXPECT_EQ(Text(sheet, 1, 13), "Count 0");
    EXPECT_EQ(Text(sheet, 1, 41), "Value 9");
    EXPECT_EQ(Text(sheet, 1, 44), "Reject Total");
    EXPECT_EQ(Text(sheet, 2, 1), "1");
    EXPECT_EQ(Text(sheet, 3, 1), "2");
    EXPECT_EQ(Text(sheet, 3, 43), "300");
    // Every cell is a text; the formula-looking customer text stays a text.
    for (const auto& [at, cell] : sheet.cells)
        EXPECT_EQ(cell.kind, platform::WorkbookCell::Kind::Text) << at.first << "," << at.second;
    EXPECT_EQ(Text(sheet, 2, 4), "=1+1");
    // Column 3 (C) carries the "@" text format.
    EXPECT_EQ(sheet.columnFormats.count(3), 1u);
    EXPECT_EQ(sheet.columnFormats.at(3), "@");
    // Nothing but the workbook is left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"SUMORA-Excel-20170102-kim.xls"});
}

// The report as a reader we did not write sees it: one sheet, every cell a text (the
// formula-looking customer text too), column C in the text format.
TEST(ExcelReport, TheReportReadsBackInOpenpyxl)
{
    QTemporaryDir dir;
    ASSERT_EQ(WriteReport(Job(dir.path(), Row(1, "=1+1"))), std::nullopt);
    ASSERT_EQ(WriteReport(Job(dir.path(), Row(2))), std::nullopt);
    // Cells come keyed by A1-style names. AR is column 44 and AQ is column 43.
    const QJsonObject cells = CellsOfOnlySheet(dir.filePath("SUMORA-Excel-20170102-kim.xls"));
    ASSERT_FALSE(cells.isEmpty());
    EXPECT_EQ(cells["A1"]["value"].toString(), "No");
    EXPECT_EQ(cells["AR1"]["value"].toString(), "Reject Total");
    EXPECT_EQ(cells["A3"]["value"].toString(), "2");
    EXPECT_EQ(cells["D2"]["value"].toString(), "=1+1");
    EXPECT_EQ(cells["AQ3"]["value"].toString(), "300");
    // The function gives the number format each cell must have: "@" in column C and "General"
    // everywhere else.
    ExpectTextCells(cells, [](const QString& cell) {
        return cell.startsWith('C') ? QStringLiteral("@") : QStringLiteral("General");
    });
}

TEST(ExcelReport, ANewRowGoesAfterTheLastUsedRowAndNothingElseChanges)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("SUMORA-Excel-20170102-kim.xls");
    // A workbook with rows 2 and 5 used (row 3 and 4 left empty by another teller's results)
    // and a second sheet that is the active one.
    platform::WorkbookSheet first{"Sheet1", {}, {}, {}, {}, {}};
    first.cells[{1, 1}] = {platform::WorkbookCell::Kind::Text, "No", 0, {}};
    first.cells[{2, 1}] = {platform::WorkbookCell::Kind::Text, "1", 0, {}};
    platform::WorkbookSheet second{"Other", {}, {}, {}, {}, {}};
    second.cells[{2, 1}] = {platform::WorkbookCell::Kind::Text, "a", 0, {}};
    // A number cell placed in row 5, to check that it keeps its kind once the report has been
    // written.
    second.cells[{5, 2}] = {platform::WorkbookCell::Kind::Number, {}, 42, {}};
    // The second sheet, index 1, is the active one.
    platform::Workbook existing({first, second}, 1);
    ASSERT_TRUE(existing.SaveAs(path));
    ASSERT_EQ(WriteReport(Job(dir.path(), Row(9))), std::nullopt);
    const platform::Workbook book = ReadBack(path);
    ASSERT_EQ(book.Sheets().size(), 2u);
    EXPECT_EQ(book.ActiveSheet(), 1);
    const platform::WorkbookSheet& sheet = book.Active();
    // The row goes to the active sheet, after its last used row 5, so it lands in row 6. The gaps
    // and the other sheet are left as they were.
    EXPECT_EQ(Text(sheet, 6, 1), "9");
    EXPECT_EQ(Text(sheet, 2, 1), "a");
    EXPECT_EQ(Text(sheet, 5, 2), "42");
    EXPECT_EQ(sheet.Cell(5, 2)->kind, platform::WorkbookCell::Kind::Number);
    EXPECT_EQ(book.Sheets()[0].cells.size(), 2u);
}

TEST(ExcelReport, TellerNamesStayInsideTheFolder)
{
    const struct
    {
        const char* teller;
        const char* name;
    } cases[] = {{"kim", "SUMORA-Excel-20170102-kim.xls"},
                 {"x/../y", "SUMORA-Excel-20170102-x_.._y.xls"},
                 {"", "SUMORA-Excel-20170102-.xls"},
                 {"Ay\xc5\x9f"
                  "e",
                  "SUMORA-Excel-20170102-Ay_e.xls"},
                 {"..", "SUMORA-Excel-20170102-...xls"}};
    QTemporaryDir dir;
    for (const auto& c : cases) {
        const QString path = ReportFileName(dir.path(), kDay, QString::fromUtf8(c.teller));
        EXPECT_EQ(QFileInfo(path).fileName(), QString::fromLatin1(c.name)) << c.teller;
        EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(dir.path()).absolutePath()) << c.teller;
        EXPECT_EQ(WriteReport(Job(dir.path(), Row(1), QString::fromUtf8(c.teller))), std::nullopt);
        EXPECT_TRUE(QFileInfo(path).isFile()) << c.teller;
    }
    // One file per case, so no two names collided.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), std::size(cases));
}

TEST(ExcelReport, AnUnreadableWorkbookIsLeftAsItIsAndReported)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("SUMORA-Excel-20170102-kim.xls");
    ExcelReportWorker worker;
    std::vector<QString> messages;
    // Received on this thread (the worker object's), as the main dialog receives them.
    QObject::connect(&worker, &ExcelReportWorker::ReportFailed, &worker,
                     [&](Failure failure) { messages.push_back(MessageDefault(failure)); });
    // Two legacy files on which the legacy reader crashes (found by fuzzing).
    const QByteArray crash1 = ReadFile(QStringLiteral(WORKBOOK_TEST_DATA "/legacy-crash-1.xls"));
    const QByteArray crash2 = ReadFile(QStringLiteral(WORKBOOK_TEST_DATA "/legacy-crash-2.xls"));
    ASSERT_FALSE(crash1.isEmpty() || crash2.isEmpty());
    // A cut-short zip, plain junk and the two crash files. Each one must give one load message and
    // be left byte for byte as it was.
    for (const QByteArray& bytes : {QByteArray("PK\x03\x04 truncated"), QByteArray("junk"), crash1, crash2}) {
        messages.clear();
        WriteFile(path, bytes);
        ASSERT_TRUE(worker.Queue(Job(dir.path(), Row(1))));
        // Waits up to 60 seconds for the worker's signal to be delivered.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return messages.size() == 1; }, 60000ms));
        EXPECT_EQ(messages[0], "Can not load Excel file!");
        EXPECT_EQ(ReadFile(path), bytes);
    }
    // Still one file, so a failed load leaves no copy and no replacement behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

// Only a write cut short leaves an empty report: it holds no rows, so the next report is
// written in its place, and the admin totals skip it.
TEST(ExcelReport, AnEmptyWorkbookLeftByACutWriteIsWrittenAnewAndSkippedByTheTotals)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("SUMORA-Excel-20170102-kim.xls");
    WriteFile(path, QByteArray());
    WriteFile(dir.filePath("SUMORA-Excel-20170102-ann.xls"), QByteArray());
    // With only empty files in the folder, the totals report that there is no workbook.
    const AdminLoad before = LoadAdminTotals(dir.path());
    EXPECT_EQ(before.result, AdminLoad::NoWorkbook);
    ASSERT_EQ(WriteReport(Job(dir.path(), Row(1))), std::nullopt);
    QString why;
    const std::optional<platform::Workbook> book = platform::Workbook::Read(path, &why);
    ASSERT_TRUE(book) << why.toStdString();
    EXPECT_EQ(book->Active().LastRow(), 2);
    const AdminLoad after = LoadAdminTotals(dir.path());
    EXPECT_EQ(after.result, AdminLoad::Loaded);
    // The rewritten kim report counts with its one row, and the empty ann file is still skipped.
    EXPECT_EQ(after.rows.size(), 1u);
}

// A folder that is not there: a new workbook cannot be saved.
TEST(ExcelReport, ANewReportInAMissingFolderIsReportedAsNotSaved)
{
    QTemporaryDir dir;
    // The folder does not exist, and the report neither creates it nor saves a file.
    const std::optional<Failure> failure = WriteReport(Job(dir.filePath("gone"), Row(1)));
    ASSERT_EQ(failure, Failure::ExcelSaveFailed);
    EXPECT_EQ(MessageKey(*failure), "MESSAGE_EXCEL_SAVE_FAIL");
    EXPECT_EQ(MessageDefault(*failure), "Excel save failed!");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("gone")));
}

// A full disk: a new report leaves no file behind, not even the empty one that took its name.
TEST(ExcelReport, ANewReportOnAFullDiskIsReportedAndLeavesNoFile)
{
    QTemporaryDir dir;
    std::optional<Failure> failure;
    {
        // The size limit holds only inside these braces, so the checks after it run without it.
        const testsupport::FileSizeLimit full(512);
        ASSERT_TRUE(full.Active());
        failure = WriteReport(Job(dir.path(), Row(1)));
    }
    ASSERT_EQ(failure, Failure::ExcelSaveFailed);
    EXPECT_EQ(MessageKey(*failure), "MESSAGE_EXCEL_SAVE_FAIL");
    EXPECT_EQ(MessageDefault(*failure), "Excel save failed!");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

// A full disk: an existing report stays as it was, and the message has its own wording.
TEST(ExcelReport, AnExistingReportOnAFullDiskIsReportedAndStaysAsItWas)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("SUMORA-Excel-20170102-kim.xls");
    ASSERT_EQ(WriteReport(Job(dir.path(), Row(1))), std::nullopt);
    const QByteArray before = ReadFile(path);
    std::optional<Failure> failure;
    {
        // Half the existing file's size, so a rewrite cannot finish.
        const testsupport::FileSizeLimit full(rlim_t(before.size() / 2));
        ASSERT_TRUE(full.Active());
        failure = WriteReport(Job(dir.path(), Row(2)));
    }
    // A failure on an existing file has its own value. It shares the message key, but its default
    // text differs in capitals.
    ASSERT_EQ(failure, Failure::ExcelSaveFailedOnExisting);
    EXPECT_EQ(MessageKey(*failure), "MESSAGE_EXCEL_SAVE_FAIL");
    EXPECT_EQ(MessageDefault(*failure), "Excel Save Failed!");
    EXPECT_EQ(ReadFile(path), before);
    // The old file is intact, and no temporary file is left next to it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"SUMORA-Excel-20170102-kim.xls"});
}

TEST(ExcelReport, QueuedReportsAreWrittenInOrderAndFinishedAtClose)
{
    QTemporaryDir dir;
    {
        ExcelReportWorker worker;
        for (int i = 1; i <= 5; ++i)
            ASSERT_TRUE(worker.Queue(Job(dir.path(), Row(i))));
        // Close returns only after the five queued jobs are written, and Queue refuses jobs from
        // then on.
        worker.Close();
        EXPECT_FALSE(worker.Queue(Job(dir.path(), Row(6))));
    }
    const platform::Workbook book = ReadBack(dir.filePath("SUMORA-Excel-20170102-kim.xls"));
    // Heading row plus five rows, in the order they were queued.
    EXPECT_EQ(book.Active().LastRow(), 6);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(Text(book.Active(), i + 1, 1), QString::number(i));
}

TEST(ExcelReport, LibreOfficeOpensTheReport)
{
    // Skipped where no office program is found.
    if (testsupport::OfficeProgram().isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    QTemporaryDir dir;
    ASSERT_EQ(WriteReport(Job(dir.path(), Row(1, "=1+1"))), std::nullopt);
    // Converted under its own name with an .xlsx copy: the converter goes by the extension.
    ASSERT_TRUE(QFile::copy(dir.filePath("SUMORA-Excel-20170102-kim.xls"), dir.filePath("report.xlsx")));
    const testsupport::OfficeRun run =
        testsupport::OfficeConvert(testsupport::kOfficeCsv, dir.path(), {dir.filePath("report.xlsx")}, dir.filePath("profile"));
    ASSERT_TRUE(run.finished) << qPrintable(run.error);
    const QStringList lines = QString::fromUtf8(ReadFile(dir.filePath("report.csv"))).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("No,Date,Time,Account Number,")) << lines[0].toStdString();
    // The account cell comes out as the text "=1+1", not as a computed value.
    EXPECT_TRUE(lines[1].startsWith("1,01/02/2017,10:11:12,=1+1,")) << lines[1].toStdString();
}
