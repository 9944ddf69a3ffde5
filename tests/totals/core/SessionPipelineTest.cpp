// The machine session and the result pipeline without a window: a scripted binary machine on
// a pseudo-terminal speaks to the real serial port, a finished count goes through the
// pipeline into the day's rows and the daily file, and the watchdog ends a silent session.
#include "BinaryCountMachine.h"
#include "Pty.h"
#include "SumoraCoreKit.h"

#include "totals/core/CountingCsv.h"
#include "totals/core/MachineSession.h"
#include "totals/core/ResultPipeline.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>

using namespace sumoratest;
using namespace totals;
using namespace std::chrono_literals;

namespace {

const QDateTime kNow(QDate(2017, 1, 2), QTime(10, 11, 12));
const QByteArray kEurLine = "1,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,N/"
                            "A,AB12345678,EUR,3,10,2,20,20,1,20,50,4,200,,,,,,,,,,,,,,,,,,,,,,7,240,,\r\n";

ResultDisplay UsdDisplay()
{
    ResultDisplay d;
    d.nRows = 1;
    d.szCurrency = "USD";
    d.szDenom[0] = "100";
    d.szCount[0] = "3";
    d.szValue[0] = "300";
    d.szTotalCount = "3";
    d.szTotalValue = "300";
    return d;
}

} // namespace

TEST(MachineSession, ACountGoesThroughThePipelineIntoTheDailyFile)
{
    ASSERT_EQ(QCoreApplication::instance()->inherits("QApplication"), false);
    testsupport::TempWorkFolder folder;
    testsupport::PtyPair pty;
    BinaryCountMachine machine;
    ResultPipeline results;
    results.SetCsvFolder(folder.File("."));
    int identified = 0;
    std::vector<QString> messages;
    MachineSession session(MachineSession::Events{
        [](bool) {}, [&] { ++identified; }, [&](const QString& code) { results.AddSupportedCurrency(code); },
        [&](const ResultDisplay& display) {
            results.SetDisplay(display);
            const ColumnNameTable columns;
            results.RunCount({{}, "AB12345678", kNow, CodePage(), &columns}, {});
        },
        [&](const QString&, const QString& text) { messages.push_back(text); }, [] {}, [](int) {},
        [] { return kNow; }, [] {}, {}});
    // Product and series names come from the machine information file.
    WriteFile(folder.File("MachineInfo.ini"), "[Product]\n1=QL-20\n[Series]\n1=S\n[Style]\n2=Teller\n");
    MachineInfo info;
    ASSERT_TRUE(info.Load(folder.File("MachineInfo.ini"), CodePage()));
    session.SetMachineInfo(&info);
    // The owner hands each received block to the session.
    QObject::connect(&session.Port(), &machinelink::CComm_Port::PortData, &session, &MachineSession::Receive);
    session.StoreLinkSettings(pty.SlavePath(), "115200", SumoraMachine::RadioQl20);
    PtyCountMachine run(pty, machine);
    ASSERT_TRUE(session.OpenMachinePort());
    EXPECT_EQ(session.MachineMode(), SumoraMachine::ModeCountFrames);
    EXPECT_TRUE(session.TimerActive(SumoraTimer::Watchdog));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return identified == 1; }, 10000ms));
    EXPECT_EQ(session.MachineSerial(), "AB12345678");
    EXPECT_EQ(session.CountProtocol().ProductText(), "QL-20");
    EXPECT_FALSE(session.TimerActive(SumoraTimer::Watchdog));

    run.Send(BinaryCountMachine::CountFinished());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return results.Rows().size() == 1; }, 10000ms));
    EXPECT_EQ(results.SelectedRow(), 0);
    EXPECT_EQ(results.CurrencyCount(), 1);
    EXPECT_EQ(results.DefaultGrandTotalCurrency(), "EUR");
    EXPECT_EQ(results.GrandTotalOf("EUR").totalValue, 240);
    const QByteArray file = ReadFile(results.CsvFilePath());
    EXPECT_TRUE(file.endsWith(kEurLine)) << file.toStdString();
    EXPECT_TRUE(messages.empty());
    run.Stop();
    session.Disconnect();
    EXPECT_FALSE(session.IsConnected());
}

TEST(MachineSession, TheWatchdogEndsASilentSessionAndLaterBytesAreDropped)
{
    testsupport::PtyPair pty;
    int expired = 0;
    int countsSeen = 0;
    MachineSession session(MachineSession::Events{
        [](bool) {}, [] {}, [](const QString&) {}, [&](const ResultDisplay&) { ++countsSeen; },
        [](const QString&, const QString&) {}, [&] { ++expired; }, [](int) {}, [] { return kNow; }, [] {}, {}});
    session.StoreLinkSettings(pty.SlavePath(), "115200", SumoraMachine::RadioQl20);
    ASSERT_TRUE(session.OpenMachinePort());
    session.SetTimerInterval(SumoraTimer::Watchdog, 50);
    session.StartTimer(SumoraTimer::Watchdog);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return expired == 1; }, 10000ms));
    EXPECT_FALSE(session.IsConnected());
    EXPECT_EQ(session.MachineMode(), 0);
    EXPECT_EQ(session.MachineRadio(), 0);
    session.Receive(BinaryCountMachine::CountFinished());
    EXPECT_EQ(countsSeen, 0);
}

TEST(ResultPipeline, RowsCurrenciesAndTheGrandTotalCurrency)
{
    testsupport::TempWorkFolder folder;
    ResultPipeline results;
    results.SetCsvFolder(folder.File("."));
    // Nothing counted: no row.
    EXPECT_FALSE(results.AddResultRow({}, "SN", kNow));
    EXPECT_EQ(results.SelectedRow(), -1);
    EXPECT_EQ(results.DefaultGrandTotalCurrency(), "");

    results.SetDisplay(UsdDisplay());
    ASSERT_TRUE(results.AddResultRow({"acc", "", "", "", ""}, "SN", kNow));
    ASSERT_TRUE(results.AddResultRow({}, "SN", kNow));
    EXPECT_EQ(results.SelectedRow(), 1);
    EXPECT_EQ(results.Rows().Cell(1, PassedCol::No), "2");
    EXPECT_EQ(results.Rows().Cell(0, PassedCol::AccountNumber), "acc");
    EXPECT_EQ(results.GrandTotalOf("USD").totalValue, 600);
    EXPECT_EQ(results.SaveLastRow(kNow.date(), BuildCsvHeader(ColumnNameTable(), CodePage())), CsvResult::Ok);
    EXPECT_TRUE(results.CsvNewLayout());
    EXPECT_EQ(results.CsvFilePath(), CsvFileName(folder.File("."), kNow.date()));

    // A display without a currency: the selected row's, the first row's when none is.
    results.SetDisplay(ResultDisplay());
    EXPECT_EQ(results.DefaultGrandTotalCurrency(), "USD");
    results.SetSelectedRow(7);
    EXPECT_EQ(results.DefaultGrandTotalCurrency(), "USD");

    // Ten currencies are kept, a known one is not added twice.
    for (int i = 0; i < 12; ++i)
        results.AddSupportedCurrency(QString("C%1").arg(i % 11));
    EXPECT_EQ(results.CurrencyCount(), 10);
    EXPECT_EQ(results.CurrencyIndex("C3"), 3);
    EXPECT_EQ(results.CurrencyIndex("C10"), -1);
    results.ClearCurrencies();
    EXPECT_EQ(results.CurrencyCount(), 0);

    // Another day read from its file: the rows are replaced.
    bool reloaded = false;
    EXPECT_EQ(results.OpenDay(kNow.date().addDays(-1), CodePage(), &reloaded), CsvResult::Missing);
    EXPECT_TRUE(reloaded);
    EXPECT_TRUE(results.Rows().empty());
}

// A count's steps as the owner sees them: today's rows looked up, the row added, stored and
// reported, the grand total, and last what the count has to say of its day file, once. A
// display without a result adds nothing; a row the file refuses gets no report. A day file
// that cannot be read and then refuses the row is one failure, said as the store's.
TEST(ResultPipeline, ACountReportsItsStepsInOrder)
{
    enum class Day
    {
        Plain,
        FolderUnderAFile, // "file/Data": neither read nor written
        DanglingLink      // today's name links to a file that is not there
    };
    struct Case
    {
        const char* name;
        ResultDisplay display;
        Day day;
        std::vector<QString> steps;
    };
    const Case cases[] = {
        {"a result", UsdDisplay(), Day::Plain, {"read", "added 0", "saved", "stored 300", "totals", "said nothing"}},
        {"no result", ResultDisplay(), Day::Plain, {"read", "totals", "said nothing"}},
        {"refused by the file", UsdDisplay(), Day::FolderUnderAFile,
         {"read", "added 0", "refused", "totals", "said bad path"}},
        {"no result, an unreadable day", ResultDisplay(), Day::FolderUnderAFile, {"read", "totals", "said open failed"}},
        {"a dangling day file", UsdDisplay(), Day::DanglingLink,
         {"read", "added 0", "refused", "totals", "said bad path"}},
    };
    const auto said = [](CsvResult r) -> QString {
        switch (r) {
        case CsvResult::Ok:
            return "said nothing";
        case CsvResult::OpenFailed:
            return "said open failed";
        case CsvResult::BadPath:
            return "said bad path";
        default:
            return QString("said %1").arg(int(r));
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempWorkFolder folder;
        WriteFile(folder.File("file"), "x");
        const QString today = CsvFileName(folder.File("."), kNow.date());
        if (c.day == Day::DanglingLink) {
            ASSERT_TRUE(QFile::link(folder.File("gone/day.csv"), today));
        }
        ResultPipeline results;
        results.SetCsvFolder(folder.File(c.day == Day::FolderUnderAFile ? "file/Data" : "."));
        results.SetDisplay(c.display);
        std::vector<QString> steps;
        const ColumnNameTable columns;
        results.RunCount(
            {{}, "SN", kNow, CodePage(), &columns},
            {[&](CsvResult, bool) { steps.push_back("read"); },
             [&](int row) { steps.push_back(QString("added %1").arg(row)); },
             [&](CsvResult saved) { steps.push_back(saved == CsvResult::Ok ? "saved" : "refused"); },
             [&](const PassedRow& row) { steps.push_back("stored " + Cell(row, PassedCol::TotalValue)); },
             [&] { steps.push_back("totals"); }, [&](CsvResult r) { steps.push_back(said(r)); }});
        EXPECT_EQ(steps, c.steps);
        const bool stored = std::find(steps.begin(), steps.end(), "saved") != steps.end();
        EXPECT_EQ(QFileInfo(today).isFile(), stored);
    }
}
