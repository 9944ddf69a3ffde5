// The printer-stream machine end to end: a scripted machine on a pseudo-terminal answers the
// three questions through the program's real serial port, and its print-outs become a passed
// row, a line of the daily file and a row of the teller's report workbook.
#include "Clicks.h"
#include "Pty.h"
#include "SumoraTestKit.h"

#include "platform/Workbook.h"
#include "totals/core/CountRequests.h"

#include <QDir>
#include <QRadioButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace sumoratest;
using namespace totals;
using namespace std::chrono_literals;

namespace {

// The identity answer written back for every first-kind question; the test judges it only by the
// serial number and main version the dialog then shows.
const QByteArray kIdentity =
    QByteArray::fromHex("01029ECA03042050089800003132333435363738390000000000313233");
const QByteArray kCurrencies = QByteArray::fromHex("01029ECA030420500FA0020102");
// The streamed print-out has three denomination lines and a totals line: 2×10 + 1×20 + 4×50 = 240
// in 7 notes, which is the total the passed row, the day file and the workbook are all expected to
// carry.
const QByteArray kSample = "COUNT REPORT\r\n"
                           "EUR       1/1\r\n"
                           "10 .....    2 .....     20\r\n"
                           "20 .....    1 .....     20\r\n"
                           "50 .....    4 .....    200\r\n"
                           "NORMAL COUNT :       7      240\r\n";

QByteArray Description()
{
    // The description answer is a fixed prefix followed by fixed-width fields padded with NUL
    // bytes, so the dialog must cut the padding to show exactly "KV-100" and "S2".
    return QByteArray::fromHex("01029ECA030420500FAA") + QByteArray("Korvelo").leftJustified(15, '\0') +
           QByteArray("KV-100").leftJustified(14, '\0') + 'X' + QByteArray("S2").leftJustified(4, '\0') + 'E';
}

struct PrinterSession
{
    // The currency list and the machine-info file are written before the dialog starts, so that
    // the currency buttons can be captioned from them.
    PrinterSession()
    {
        QDir().mkpath(folder.File("Config"));
        QDir().mkpath(folder.File("Data"));
        WriteFile(folder.File("Config/CurrencyCode.conf"), "[Currency]\n1=USD\n2=EUR\n");
        WriteFile(folder.File("Config/MachineInfo.ini"), "[Product]\n1=QL-20\n[Series]\n1=S\n");
        dlg = StartLoggedIn(folder, FixedTimeServices());
        // Shortens the print-out timer to 50 ms so that waiting for a print-out to be handled
        // takes little time.
        dlg->SetTimerInterval(SumoraTimer::PrintOut, 50);
        testsupport::Click(Button(*dlg, SumoraId::Connect));
        ConnectTo(*dlg, pty.SlavePath(), SumoraId::RadioKorvelo);
    }
    // The destructor body runs before any member is destroyed, so the port is closed while the
    // pseudo-terminal still exists.
    ~PrinterSession() { dlg->DisconnectMachine(); }

    // Answers each question that has arrived; every T1 gets the identity answer.
    void Answer()
    {
        // Questions may arrive split over several reads, so bytes are collected in pending across
        // calls.
        pending += pty.Read(1ms);
        // Only whole 13-byte questions are taken; a partial tail waits for the next call. Each
        // question is recorded, and one that matches no template gets no answer.
        while (pending.size() >= 13) {
            const QByteArray request = pending.left(13);
            pending.remove(0, 13);
            requests.push_back(request);
            if (request == PrintRequestTemplate(1))
                pty.Write(kIdentity);
            else if (request == PrintRequestTemplate(2))
                pty.Write(kCurrencies);
            else if (request == PrintRequestTemplate(3))
                pty.Write(Description());
        }
    }
    bool Identified()
    {
        // Polls for up to 10 s and answers on each poll, so the dialog's later questions are also
        // answered within the same wait.
        return testsupport::WaitUntil(
            [&] {
                Answer();
                return Edit(*dlg, SumoraId::Brand)->text() == "Korvelo";
            },
            10000ms);
    }
    // Both paths depend on the fixed clock given to StartLoggedIn and on the teller it logs in.
    QString TodayCsv() const { return folder.File("Data/SUMORA-CntData-20170102.csv"); }
    QString Report() const { return folder.File("Data/SUMORA-Excel-20170102-alice.xls"); }

    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    testsupport::PtyPair pty;
    QByteArray pending;
    std::vector<QByteArray> requests;
    std::unique_ptr<CSumoraDlg> dlg;
};

} // namespace

TEST(SumoraPrinter, IdentityCurrenciesAndAPrintOutBecomeOneRowEverywhere)
{
    PrinterSession s;
    ASSERT_TRUE(s.dlg->IsConnected());
    ASSERT_TRUE(s.Identified());
    // The test pins the exact order: the first question twice, then the currency and description
    // questions once each.
    EXPECT_EQ(s.requests, (std::vector<QByteArray>{PrintRequestTemplate(1), PrintRequestTemplate(1),
                                                   PrintRequestTemplate(2), PrintRequestTemplate(3)}));
    EXPECT_EQ(Edit(*s.dlg, SumoraId::Serial)->text(), "123456789");
    EXPECT_EQ(Edit(*s.dlg, SumoraId::MainVersion)->text(), "12.3");
    EXPECT_EQ(Edit(*s.dlg, SumoraId::Product)->text(), "KV-100");
    EXPECT_EQ(Edit(*s.dlg, SumoraId::Series)->text(), "S2");
    EXPECT_EQ(s.dlg->findChild<QRadioButton*>(IdName(SumoraId::FirstCurrency))->text(), "USD");
    EXPECT_EQ(s.dlg->findChild<QRadioButton*>(IdName(SumoraId::FirstCurrency + 1))->text(), "EUR");
    // Only two currency codes are configured, so the third button stays disabled.
    EXPECT_FALSE(s.dlg->findChild<QRadioButton*>(IdName(SumoraId::FirstCurrency + 2))->isEnabled());

    ASSERT_TRUE(s.pty.Write(kSample));
    // The print-out is handled by the dialog's timers, so the test polls for the row.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return s.dlg->PassedRows().size() == 1; }, 10000ms));
    EXPECT_EQ(s.dlg->PassedRows().Cell(0, PassedCol::Currency), "EUR");
    EXPECT_EQ(s.dlg->PassedRows().Cell(0, PassedCol::MachineSn), "123456789");
    EXPECT_EQ(s.dlg->PassedRows().Cell(0, PassedCol::TotalValue), "240");
    const QByteArray csv = ReadFile(s.TodayCsv());
    // The day file is new: one header line plus the single new row.
    EXPECT_EQ(csv.count("\r\n"), 2);
    // After the currency comes the number of denomination lines (3), then value, count and total
    // for each, then empty slots, then the total count 7 and value 240.
    EXPECT_TRUE(csv.endsWith(",EUR,3,10,2,20,20,1,20,50,4,200,,,,,,,,,,,,,,,,,,,,,,7,240,,\r\n"))
        << csv.toStdString();
    // The grand total already holds the new row.
    auto* total = s.dlg->findChild<QTreeWidget*>(IdName(SumoraId::ListGrandTotal));
    ASSERT_TRUE(total);
    EXPECT_EQ(total->topLevelItem(11)->text(2), "240");
    // The workbook is written in the background, so the test waits for that work before reading
    // the file.
    s.dlg->Reports().WaitIdle();
    {
        const std::optional<platform::Workbook> book = platform::Workbook::Read(s.Report());
        ASSERT_TRUE(book);
        // Row 1 holds the header, so the only passed row is row 2; its column 43 carries the total
        // value.
        EXPECT_EQ(book->Active().LastRow(), 2);
        EXPECT_EQ(platform::Workbook::CellText(book->Active().Cell(2, 43)), "240");
    }

    // A print-out without a totals line adds nothing anywhere.
    const QByteArray report = ReadFile(s.Report());
    QByteArray noTotals = kSample;
    // Renaming the marker leaves the print-out without a line the parser treats as totals.
    noTotals.replace("NORMAL COUNT", "SOMETHING");
    ASSERT_TRUE(s.pty.Write(noTotals));
    // The parse ran: the store is emptied after it.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            // An empty line store and both timers stopped show that the parse ran and finished, so
            // the checks below are not made too early.
            return s.dlg->Session().PrintStream().PrintLine() == 0 &&
                   !s.dlg->TimerActive(SumoraTimer::ResultDone) && !s.dlg->TimerActive(SumoraTimer::PrintOut);
        },
        10000ms));
    // Runs queued events first, so that a late row addition would already have happened before the
    // counts are compared.
    ASSERT_TRUE(DrainQueued(s.dlg.get()));
    s.dlg->Reports().WaitIdle();
    EXPECT_EQ(s.dlg->PassedRows().size(), 1u);
    EXPECT_EQ(ReadFile(s.TodayCsv()), csv);
    EXPECT_EQ(ReadFile(s.Report()), report);
    // A print-out without totals is dropped silently, with no message box.
    EXPECT_TRUE(s.messages.Texts().empty()) << s.messages.Texts().join("|").toStdString();
}
