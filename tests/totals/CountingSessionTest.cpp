// Counting end to end: a scripted binary machine on a pseudo-terminal, connected through the
// connect dialog with the program's real serial port; the lists, the currency buttons, the
// grand total and the daily CSV file it leads to.
#include "BinaryCountMachine.h"
#include "Pty.h"
#include "SumoraTestKit.h"

#include "totals/core/CountingCsv.h"

#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace sumoratest;
using namespace std::chrono_literals;

namespace {

// The header row the daily CSV starts with when no count has been stored yet, with CRLF line ends.
const QByteArray kEmptyHeader =
    "[],[],[],[],[],[],[],[],[],[],[],[ 0],[ 0],[ 0],[ 1],[ 1],[ 1],[ 2],[ 2],[ 2],[ 3],[ 3],[ 3],[ 4],[ "
    "4],[ 4],"
    "[ 5],[ 5],[ 5],[ 6],[ 6],[ 6],[ 7],[ 7],[ 7],[ 8],[ 8],[ 8],[ 9],[ 9],[ 9],[],[],[],\r\n";
// The row the machine's default count yields: 10×2=20, 20×1=20 and 50×4=200, so the total is 7
// notes and 240, with the date and time of FixedClock.
const QByteArray kEurLine = "1,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,N/"
                            "A,AB12345678,EUR,3,10,2,20,20,1,20,50,4,200,,,,,,,,,,,,,,,,,,,,,,7,240,,\r\n";

struct FixedClock
{
    // Pins the dialog's clock, so today's CSV name and each row's date and time are fixed; the
    // destructor restores it with an empty function.
    FixedClock()
    {
        CSumoraDlg::SetClock([] { return QDateTime(QDate(2017, 1, 2), QTime(10, 11, 12)); });
    }
    ~FixedClock() { CSumoraDlg::SetClock({}); }
};

// A logged-in main dialog connected to the scripted machine.
struct Session
{
    // The config files, the Data folder and any existing daily file are written before login, so
    // the dialog loads them when it starts.
    explicit Session(bool bytePerWrite = false, const QByteArray& todayFile = QByteArray())
    {
        QDir().mkpath(folder.File("Config"));
        WriteFile(folder.File("Config/MachineInfo.ini"),
                  "[Product]\n1=QL-20\n[Series]\n1=S\n[Style]\n2=Teller\n");
        QDir().mkpath(folder.File("Data"));
        if (!todayFile.isEmpty())
            WriteFile(TodayCsv(), todayFile);
        dlg = StartLoggedIn(folder);
        // The login fills the teller name; the rows below are those of empty edits.
        Edit(*dlg, 1017)->clear();
        // The scripted machine is running on the pty before the connect click, so it can answer
        // identification as soon as the port opens.
        run = std::make_unique<PtyCountMachine>(pty, machine, bytePerWrite);
        Button(*dlg, 1000)->click();
        ConnectTo(*dlg, pty.SlavePath(), SumoraId::RadioQl20);
    }
    ~Session()
    {
        // The machine is stopped before the dialog disconnects; the members are then destroyed in
        // reverse order, with the clock reset last.
        if (run)
            run->Stop();
        if (dlg)
            dlg->DisconnectMachine();
    }

    QString TodayCsv() const { return folder.File("Data/SUMORA-CntData-20170102.csv"); }
    bool Identified()
    {
        // Identification counts as done once edit 1086 shows the machine's name; this waits up to
        // 3 s.
        return testsupport::WaitUntil([&] { return Edit(*dlg, 1086)->text() == "Marvolt"; }, 3000ms);
    }
    // Announces a finished count and waits for its row.
    bool Count()
    {
        const size_t before = dlg->PassedRows().size();
        // Success is measured by a new line in the CSV file, not by the list.
        const int rows = CountRows();
        run->Send(BinaryCountMachine::CountFinished());
        const bool ok = testsupport::WaitUntil([&] { return CountRows() > rows; }, 5000ms);
        (void)before;
        return ok;
    }
    // Counts newline characters, header included: a file holding only the header gives 1.
    int CountRows() const { return int(ReadFile(TodayCsv()).count('\n')); }
    QStringList Row(int listId, int row) const
    {
        auto* item = dlg->findChild<QTreeWidget*>(QString::number(listId))->topLevelItem(row);
        // A missing row gives an empty list instead of failing.
        return item ? QStringList{item->text(0), item->text(1), item->text(2)} : QStringList();
    }

    // The declaration order sets the clock before the dialog is made and builds pty and machine
    // before run, which uses them.
    FixedClock clock;
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    testsupport::PtyPair pty;
    BinaryCountMachine machine;
    std::unique_ptr<CSumoraDlg> dlg;
    std::unique_ptr<PtyCountMachine> run;
};

} // namespace

TEST(CountingSession, IdentityAndOneCountShownAddedAndStored)
{
    // The same scenario runs for both bytePerWrite values, each with a fresh Session.
    for (bool bytePerWrite : {false, true}) {
        Session s(bytePerWrite);
        ASSERT_TRUE(s.dlg->IsConnected());
        ASSERT_TRUE(s.Identified()) << bytePerWrite;
        // The identification requests, in the order the program sends them.
        EXPECT_EQ(s.machine.Requests(), (std::vector<QString>{"19", "20", "21", "23"}));
        EXPECT_EQ(Edit(*s.dlg, 1087)->text(), "AB12345678");
        EXPECT_EQ(Edit(*s.dlg, 1093)->text(), "QL-20");
        EXPECT_EQ(Edit(*s.dlg, 1097)->text(), "S-Teller");
        EXPECT_EQ(Edit(*s.dlg, 1094)->text(), "M-A-1.2.3");
        EXPECT_FALSE(Edit(*s.dlg, 1003)->isEnabled());

        // A frame with a wrong XOR and one longer than the buffers go first: both are dropped.
        QByteArray bad = BinaryCountMachine::CountFinished();
        // XOR-ing the last byte with 0x55 leaves the frame the same length but spoils its XOR
        // check.
        bad[bad.size() - 1] = char(bad.back() ^ 0x55);
        // (Written whole: the machine is idle until the next count.)
        s.pty.Write(bad + QByteArray::fromHex("50AF1F4D0242020C091F40") + QByteArray(8000, '\x01') +
                    QByteArray::fromHex("5000"));
        // After the dropped frames, a good count still yields exactly one new row.
        ASSERT_TRUE(s.Count()) << bytePerWrite;
        EXPECT_EQ(s.machine.Requests(),
                  (std::vector<QString>{"19", "20", "21", "23", "16", "17", "18", "13/1", "13/2", "13/3",
                                        "13/4", "13/5", "13/6"}));
        EXPECT_EQ(s.Row(1100, 0), (QStringList{"10", "2", "20"}));
        EXPECT_EQ(s.Row(1100, 2), (QStringList{"50", "4", "200"}));
        // The list keeps its total at row 11, whatever number of denominations fills it.
        EXPECT_EQ(s.Row(1100, 11), (QStringList{"Total", "7", "240"}));
        EXPECT_EQ(Edit(*s.dlg, 1020)->text(), "EUR");
        auto* eur = s.dlg->findChild<QRadioButton*>("1005");
        EXPECT_EQ(eur->text(), "EUR");
        EXPECT_TRUE(eur->isEnabled());
        EXPECT_TRUE(eur->isChecked());
        EXPECT_EQ(s.Row(1102, 11), (QStringList{"Total", "7", "240"}));
        // The whole file is the header plus one row, so the dropped frames stored nothing.
        EXPECT_EQ(ReadFile(s.TodayCsv()).toStdString(), (kEmptyHeader + kEurLine).toStdString());
        EXPECT_TRUE(s.messages.Texts().empty());
    }
}

TEST(CountingSession, TwoCountsAddUpAndLargeValuesShowInFull)
{
    Session s;
    ASSERT_TRUE(s.Identified());
    s.machine.denoms = {5000, 10};
    // 5000×500000 = 2,500,000,000, which is above the largest 32-bit signed value, so this checks
    // amounts are not cut.
    s.machine.counts[0] = {500000, 1};
    ASSERT_TRUE(s.Count());
    const QByteArray first = ReadFile(s.TodayCsv());
    EXPECT_EQ(s.Row(1100, 0), (QStringList{"5000", "500000", "2500000000"}));
    // Second count: 5000×500001 = 2,500,005,000 and 10×3 = 30, so the total is 500004 notes and
    // 2,500,005,030.
    s.machine.counts[0] = {1, 2};
    ASSERT_TRUE(s.Count());
    const QByteArray second = ReadFile(s.TodayCsv());
    // The second row is appended, not rewritten: header plus two rows gives 3 lines.
    EXPECT_TRUE(second.startsWith(first));
    EXPECT_EQ(second.count('\n'), 3);
    EXPECT_EQ(s.Row(1102, 0), (QStringList{"5000", "500001", "2500005000"}));
    EXPECT_EQ(s.Row(1102, 1), (QStringList{"10", "3", "30"}));
    EXPECT_EQ(s.Row(1102, 11), (QStringList{"Total", "500004", "2500005030"}));
    ASSERT_EQ(s.dlg->PassedRows().size(), 2u);
    EXPECT_EQ(s.dlg->PassedRows()[1][0], "2");
}

TEST(CountingSession, OlderLayoutFileIsConvertedBeforeTheNextRow)
{
    QByteArray oldHeader = kEmptyHeader;
    // The older layout has one column fewer, which the row below also lacks.
    oldHeader.replace("[],[],[],[],[],[],[],[],[],", "[],[],[],[],[],[],[],[],");
    const QByteArray oldRow = "1,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,N/"
                              "A,EUR,3,10,2,20,20,1,20,50,4,200,,,,,,,,,,,,,,,,,,,,,,7,240,,\r\n";
    Session s(false, oldHeader + oldRow);
    ASSERT_EQ(s.dlg->PassedRows().size(), 1u);
    // On loading, the missing column is filled with a space.
    EXPECT_EQ(s.dlg->PassedRows()[0][8], " ");
    ASSERT_TRUE(s.Identified());
    ASSERT_TRUE(s.Count());
    // The file is rewritten in the current layout before the new row, numbered 2, is appended.
    EXPECT_EQ(ReadFile(s.TodayCsv()).toStdString(),
              (kEmptyHeader +
               "1,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,N/A, "
               ",EUR,3,10,2,20,20,1,20,50,4,200,,,,,,,,,,,,,,,,,,,,,,7,240,,\r\n" +
               QByteArray(kEurLine).replace(0, 1, "2"))
                  .toStdString());
    EXPECT_TRUE(s.messages.Texts().empty());
}

TEST(CountingSession, AnotherDayShownThenACountGoesToToday)
{
    // Today's file starts with three rows numbered 1 to 3.
    Session s(false, kEmptyHeader + kEurLine + QByteArray(kEurLine).replace(0, 1, "2") +
                         QByteArray(kEurLine).replace(0, 1, "3"));
    ASSERT_TRUE(s.Identified());
    WriteFile(s.folder.File("Data/SUMORA-CntData-20170101.csv"),
              kEmptyHeader + QByteArray(kEurLine).replace("EUR", "USD"));
    // Today's third row is selected; then the first of January (one row) is picked.
    s.dlg->findChild<QTreeView*>("1099")->clicked(s.dlg->findChild<QTreeView*>("1099")->model()->index(2, 0));
    EXPECT_EQ(s.dlg->SelectedRow(), 2);
    s.dlg->findChild<QDateEdit*>("1145")->setDate(QDate(2017, 1, 1));
    // Picking a date loads that day's file and clears the selection.
    s.dlg->OnCloseupSelectDate();
    ASSERT_EQ(s.dlg->PassedRows().size(), 1u);
    EXPECT_EQ(s.dlg->SelectedRow(), -1);
    // The grand total is read only after its timer has stopped.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !s.dlg->TimerActive(SumoraTimer::GrandTotal); }, 1000ms));
    EXPECT_EQ(Edit(*s.dlg, 1030)->text(), "USD");
    auto* view = s.dlg->findChild<QTreeView*>("1099");
    view->clicked(view->model()->index(0, 0));
    EXPECT_EQ(Edit(*s.dlg, 1024)->text(), "USD");
    EXPECT_EQ(Edit(*s.dlg, 1021)->text(), "01/02/2017");

    ASSERT_TRUE(s.Count());
    const QByteArray today = ReadFile(s.TodayCsv());
    // The new count goes to today's file as row 4 while the first of January is shown; the list
    // then returns to today.
    EXPECT_TRUE(today.endsWith(QByteArray(kEurLine).replace(0, 1, "4")));
    EXPECT_EQ(s.dlg->PassedRows().size(), 4u);
    EXPECT_EQ(ReadFile(s.folder.File("Data/SUMORA-CntData-20170101.csv")).count('\n'), 2);
    EXPECT_EQ(s.dlg->findChild<QDateEdit*>("1145")->date(), QDate(2017, 1, 2));
}

TEST(CountingSession, CommasAreRefusedAndFailuresAreReportedOnce)
{
    Session s;
    ASSERT_TRUE(s.Identified());
    // The customer edits are disabled while connected; their validator is what refuses.
    QLineEdit* name = Edit(*s.dlg, 1015);
    // The customer edits are disabled while connected, so the test calls the validator directly.
    int pos = 0;
    QString typed = "Smith, J";
    ASSERT_NE(name->validator(), nullptr);
    EXPECT_EQ(name->validator()->validate(typed, pos), QValidator::Invalid);

    // An answer of the wrong size: one message, shown once the block has been parsed.
    int before = int(s.messages.Texts().size());
    s.pty.Write(AnswerFrame(18, "abc") + AnswerFrame(32, "x"));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return int(s.messages.Texts().size()) > before; }, 3000ms));
    // A predicate that is never true makes this a plain 100 ms pause, so a second message would be
    // seen before the count check.
    testsupport::WaitUntil([] { return false; }, 100ms);
    ASSERT_EQ(int(s.messages.Texts().size()), before + 1);
    EXPECT_EQ(s.messages.Texts().back(), "Protocol Data Size Error!");

    // The CSV folder vanishes: one message, nothing written.
    QDir(s.folder.File("Data")).removeRecursively();
    before = int(s.messages.Texts().size());
    s.run->Send(BinaryCountMachine::CountFinished());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return int(s.messages.Texts().size()) > before; }, 5000ms));
    testsupport::WaitUntil([] { return false; }, 200ms);
    ASSERT_EQ(int(s.messages.Texts().size()), before + 1);
    EXPECT_EQ(s.messages.Texts().back(), "All or part of the path is invalid!");
}

TEST(CountingSession, ACountWithoutRowsStoresNothing)
{
    Session s(false, kEmptyHeader + kEurLine);
    ASSERT_TRUE(s.Identified());
    // No denominations and empty counts make the machine report a count with no rows.
    s.machine.denoms.clear();
    for (auto& c : s.machine.counts)
        c.clear();
    const QByteArray before = ReadFile(s.TodayCsv());
    s.run->Send(BinaryCountMachine::CountFinished());
    // 13/6 is the last count request, so the program has seen the whole count before the file is
    // compared.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return s.machine.Requests().back() == "13/6"; }, 5000ms));
    testsupport::WaitUntil([] { return false; }, 200ms);
    EXPECT_EQ(ReadFile(s.TodayCsv()), before);
    EXPECT_EQ(s.dlg->PassedRows().size(), 1u);
}

TEST(CountingSession, CurrencyButtonsPickTheGrandTotal)
{
    Session s;
    ASSERT_TRUE(s.Identified());
    ASSERT_TRUE(s.Count());
    s.machine.currency = "USD";
    // With the first denomination 10, one note gives the USD total of 1 note and 10.
    s.machine.counts[0] = {1, 0, 0};
    ASSERT_TRUE(s.Count());
    auto* eur = s.dlg->findChild<QRadioButton*>("1005");
    auto* usd = s.dlg->findChild<QRadioButton*>("1006");
    auto* unused = s.dlg->findChild<QRadioButton*>("1007");
    ASSERT_EQ(usd->text(), "USD");
    EXPECT_EQ(s.dlg->CurrencyCount(), 2);
    // A new currency does not move the checked button.
    EXPECT_EQ(Edit(*s.dlg, 1030)->text(), "EUR"); // the checked button keeps its currency
    usd->click();
    EXPECT_EQ(Edit(*s.dlg, 1030)->text(), "USD");
    EXPECT_EQ(s.Row(1102, 11), (QStringList{"Total", "1", "10"}));
    // The third button has no currency, and clicking it leaves the shown total alone.
    EXPECT_FALSE(unused->isEnabled());
    unused->click();
    EXPECT_EQ(Edit(*s.dlg, 1030)->text(), "USD");
    eur->click();
    EXPECT_EQ(s.Row(1102, 11), (QStringList{"Total", "7", "240"}));
}

TEST(CountingSession, ChoosingTheCsvFolderIsStoredAtOnce)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    auto dlg = StartLoggedIn(folder);
    const QString shown = dlg->CsvFilePath();
    QString titleSeen;
    QString answer;
    // The chooser hook returns answer, and an empty answer means cancelled, which leaves the save
    // path as it was.
    CSumoraDlg::SetFolderChooser([&](QWidget*, const QString& title, const QString&) {
        titleSeen = title;
        return answer;
    });
    const int baseline = int(messages.Texts().size());
    Button(*dlg, 1033)->click(); // cancelled
    EXPECT_EQ(titleSeen, "Select CSV Save Folder");
    EXPECT_EQ(dlg->CsvSavePath(), folder.File("Data"));
    answer = folder.File("Elsewhere");
    Button(*dlg, 1033)->click();
    // The hook is cleared before the checks, so a failing check cannot leave it set for later
    // tests.
    CSumoraDlg::SetFolderChooser({});
    // The chosen folder is written to ConfigInfo.conf at once, not when the dialog closes.
    EXPECT_EQ(ConfigInfo(folder.File("Config/ConfigInfo.conf")).CsvSavePath(), answer);
    EXPECT_EQ(Edit(*dlg, 1032)->text(), answer);
    EXPECT_EQ(dlg->CsvFilePath(), shown); // the list keeps showing its file
    EXPECT_EQ(int(messages.Texts().size()), baseline);
}
