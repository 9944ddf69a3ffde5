// Counting end to end: a scripted binary machine on a pseudo-terminal, connected through the
// connect dialog with the program's real serial port; the lists, the currency buttons, the
// grand total and the daily CSV file it leads to.
#include "Clicks.h"
#include "BinaryCountMachine.h"
#include "Pty.h"
#include "Openpyxl.h"
#include "SumoraTestKit.h"

#include "totals/core/CountingCsv.h"
#include "platform/ShowMessage.h"
#include "platform/Workbook.h"
#include "widgets/DlgProgress.h"

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

using namespace sumoratest;
using namespace totals;
using namespace std::chrono_literals;

namespace {

// The header of a day file written with empty titles (as a first start once did): such
// files still load and take new rows.
const QByteArray kEmptyHeader =
    "[],[],[],[],[],[],[],[],[],[],[],[ 0],[ 0],[ 0],[ 1],[ 1],[ 1],[ 2],[ 2],[ 2],[ 3],[ 3],[ 3],[ 4],[ "
    "4],[ 4],"
    "[ 5],[ 5],[ 5],[ 6],[ 6],[ 6],[ 7],[ 7],[ 7],[ 8],[ 8],[ 8],[ 9],[ 9],[ 9],[],[],[],\r\n";
// The header of a day file written without a language file: the built-in English names.
const QByteArray kEnglishHeader =
    "[No],[Date],[Time],[Account Number],[Customer ID],[Customer Name],[Teller ID],[Teller Name],"
    "[Machine SN],[Currency],[MAX Denom],[Denom 0],[Count 0],[Value 0],[Denom 1],[Count 1],[Value 1],"
    "[Denom 2],[Count 2],[Value 2],[Denom 3],[Count 3],[Value 3],[Denom 4],[Count 4],[Value 4],"
    "[Denom 5],[Count 5],[Value 5],[Denom 6],[Count 6],[Value 6],[Denom 7],[Count 7],[Value 7],"
    "[Denom 8],[Count 8],[Value 8],[Denom 9],[Count 9],[Value 9],[Total Count],[Total Value],"
    "[Reject Total],\r\n";
const QByteArray kEurLine = "1,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,N/"
                            "A,AB12345678,EUR,3,10,2,20,20,1,20,50,4,200,,,,,,,,,,,,,,,,,,,,,,7,240,,\r\n";

// A logged-in main dialog connected to the scripted machine.
struct Session
{
    // Without `machineInfo` the folder has no MachineInfo.ini, as on a first start.
    explicit Session(bool bytePerWrite = false, const QByteArray& todayFile = QByteArray(),
                     bool record = true, SumoraServices services = FixedTimeServices(), bool machineInfo = true)
    {
        if (record)
            messages.emplace();
        QDir().mkpath(folder.File("Config"));
        if (machineInfo)
            WriteFile(folder.File("Config/MachineInfo.ini"),
                      "[Product]\n1=QL-20\n[Series]\n1=S\n[Style]\n2=Teller\n");
        QDir().mkpath(folder.File("Data"));
        if (!todayFile.isEmpty())
            WriteFile(TodayCsv(), todayFile);
        dlg = StartLoggedIn(folder, std::move(services));
        // The login fills the teller name; the rows below are those of empty edits.
        Edit(*dlg, SumoraId::TellerName)->clear();
        run = std::make_unique<PtyCountMachine>(pty, machine, bytePerWrite);
        testsupport::Click(Button(*dlg, SumoraId::Connect));
        ConnectTo(*dlg, pty.SlavePath(), SumoraId::RadioQl20);
    }
    ~Session()
    {
        if (run)
            run->Stop();
        if (dlg)
            dlg->DisconnectMachine();
    }

    QString TodayCsv() const { return folder.File("Data/SUMORA-CntData-20170102.csv"); }
    bool Identified()
    {
        return testsupport::WaitUntil([&] { return Edit(*dlg, SumoraId::Brand)->text() == "Marvolt"; }, 10000ms);
    }
    // Announces a finished count and waits for its row.
    bool Count()
    {
        const int rows = CountRows();
        run->Send(BinaryCountMachine::CountFinished());
        return testsupport::WaitUntil([&] { return CountRows() > rows; }, 10000ms);
    }
    int CountRows() const { return int(ReadFile(TodayCsv()).count('\n')); }
    // Sends an identity answer with `text` as the main software version and waits until it
    // is shown: every byte the machine sent before it has been handled.
    bool Marker(const QByteArray& text)
    {
        run->Send(AnswerFrame(23, text));
        return testsupport::WaitUntil([&] { return Edit(*dlg, SumoraId::MainVersion)->text() == QString::fromLatin1(text); },
                                      10000ms);
    }
    QStringList Texts() const { return messages->Texts(); }
    QStringList Row(int listId, int row) const
    {
        auto* item = dlg->findChild<QTreeWidget*>(QString::number(listId))->topLevelItem(row);
        return item ? QStringList{item->text(0), item->text(1), item->text(2)} : QStringList();
    }

    testsupport::TempWorkFolder folder;
    std::optional<testsupport::MessageRecorder> messages;
    testsupport::PtyPair pty;
    BinaryCountMachine machine;
    std::unique_ptr<CSumoraDlg> dlg;
    std::unique_ptr<PtyCountMachine> run;
};

} // namespace

TEST(CountingSession, IdentityAndOneCountShownAddedAndStored)
{
    for (bool bytePerWrite : {false, true}) {
        Session s(bytePerWrite);
        ASSERT_TRUE(s.dlg->IsConnected());
        ASSERT_TRUE(s.Identified()) << bytePerWrite;
        EXPECT_EQ(s.machine.Requests(), (std::vector<QString>{"19", "20", "21", "23"}));
        EXPECT_EQ(Edit(*s.dlg, SumoraId::Serial)->text(), "AB12345678");
        EXPECT_EQ(Edit(*s.dlg, SumoraId::Product)->text(), "QL-20");
        EXPECT_EQ(Edit(*s.dlg, SumoraId::Series)->text(), "S-Teller");
        EXPECT_EQ(Edit(*s.dlg, SumoraId::MainVersion)->text(), "M-A-1.2.3");
        EXPECT_FALSE(Edit(*s.dlg, SumoraId::AccountNumber)->isEnabled());

        // A frame with a wrong XOR and one longer than the buffers go first: both are dropped.
        QByteArray bad = BinaryCountMachine::CountFinished();
        bad[bad.size() - 1] = char(bad.back() ^ 0x55);
        // (Written whole: the machine is idle until the next count.)
        s.pty.Write(bad + QByteArray::fromHex("50AF1F4D0242020C091F40") + QByteArray(8000, '\x01') +
                    QByteArray::fromHex("5000"));
        ASSERT_TRUE(s.Count()) << bytePerWrite;
        EXPECT_EQ(s.machine.Requests(),
                  (std::vector<QString>{"19", "20", "21", "23", "16", "17", "18", "13/1", "13/2", "13/3",
                                        "13/4", "13/5", "13/6"}));
        EXPECT_EQ(s.Row(SumoraId::ListCurrent, 0), (QStringList{"10", "2", "20"}));
        EXPECT_EQ(s.Row(SumoraId::ListCurrent, 2), (QStringList{"50", "4", "200"}));
        EXPECT_EQ(s.Row(SumoraId::ListCurrent, 11), (QStringList{"Total", "7", "240"}));
        EXPECT_EQ(Edit(*s.dlg, SumoraId::CurrentCurrency)->text(), "EUR");
        auto* eur = s.dlg->findChild<QRadioButton*>(IdName(SumoraId::FirstCurrency));
        EXPECT_EQ(eur->text(), "EUR");
        EXPECT_TRUE(eur->isEnabled());
        EXPECT_TRUE(eur->isChecked());
        EXPECT_EQ(s.Row(SumoraId::ListGrandTotal, 11), (QStringList{"Total", "7", "240"}));
        EXPECT_EQ(ReadFile(s.TodayCsv()).toStdString(), (kEnglishHeader + kEurLine).toStdString());
        EXPECT_TRUE(s.Texts().empty());
    }
}

TEST(CountingSession, TwoCountsAddUpAndLargeValuesShowInFull)
{
    Session s;
    ASSERT_TRUE(s.Identified());
    s.machine.Edit([](BinaryCountMachine& m) {
        m.denoms = {5000, 10};
        m.counts[0] = {500000, 1};
    });
    ASSERT_TRUE(s.Count());
    const QByteArray first = ReadFile(s.TodayCsv());
    EXPECT_EQ(s.Row(SumoraId::ListCurrent, 0), (QStringList{"5000", "500000", "2500000000"}));
    s.machine.Edit([](BinaryCountMachine& m) { m.counts[0] = {1, 2}; });
    ASSERT_TRUE(s.Count());
    const QByteArray second = ReadFile(s.TodayCsv());
    EXPECT_TRUE(second.startsWith(first));
    EXPECT_EQ(second.count('\n'), 3);
    EXPECT_EQ(s.Row(SumoraId::ListGrandTotal, 0), (QStringList{"5000", "500001", "2500005000"}));
    EXPECT_EQ(s.Row(SumoraId::ListGrandTotal, 1), (QStringList{"10", "3", "30"}));
    EXPECT_EQ(s.Row(SumoraId::ListGrandTotal, 11), (QStringList{"Total", "500004", "2500005030"}));
    ASSERT_EQ(s.dlg->PassedRows().size(), 2u);
    EXPECT_EQ(s.dlg->PassedRows()[1][0], "2");
}

TEST(CountingSession, OlderLayoutFileIsConvertedBeforeTheNextRow)
{
    QByteArray oldHeader = kEmptyHeader;
    oldHeader.replace("[],[],[],[],[],[],[],[],[],", "[],[],[],[],[],[],[],[],");
    const QByteArray oldRow = "1,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,N/"
                              "A,EUR,3,10,2,20,20,1,20,50,4,200,,,,,,,,,,,,,,,,,,,,,,7,240,,\r\n";
    Session s(false, oldHeader + oldRow);
    ASSERT_EQ(s.dlg->PassedRows().size(), 1u);
    EXPECT_EQ(s.dlg->PassedRows()[0][8], " ");
    ASSERT_TRUE(s.Identified());
    ASSERT_TRUE(s.Count());
    EXPECT_EQ(ReadFile(s.TodayCsv()).toStdString(),
              (kEnglishHeader +
               "1,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,N/A, "
               ",EUR,3,10,2,20,20,1,20,50,4,200,,,,,,,,,,,,,,,,,,,,,,7,240,,\r\n" +
               QByteArray(kEurLine).replace(0, 1, "2"))
                  .toStdString());
    EXPECT_TRUE(s.Texts().empty());
}

TEST(CountingSession, AnotherDayShownThenACountGoesToToday)
{
    Session s(false, kEmptyHeader + kEurLine + QByteArray(kEurLine).replace(0, 1, "2") +
                         QByteArray(kEurLine).replace(0, 1, "3"));
    ASSERT_TRUE(s.Identified());
    WriteFile(s.folder.File("Data/SUMORA-CntData-20170101.csv"),
              kEmptyHeader + QByteArray(kEurLine).replace("EUR", "USD"));
    // Today's third row is selected; then the first of January (one row) is picked.
    s.dlg->findChild<QTreeView*>(IdName(SumoraId::ListPassed))->clicked(s.dlg->findChild<QTreeView*>(IdName(SumoraId::ListPassed))->model()->index(2, 0));
    EXPECT_EQ(s.dlg->SelectedRow(), 2);
    s.dlg->findChild<QDateEdit*>(IdName(SumoraId::SelectDate))->setDate(QDate(2017, 1, 1));
    s.dlg->OnCloseupSelectDate();
    ASSERT_EQ(s.dlg->PassedRows().size(), 1u);
    EXPECT_EQ(s.dlg->SelectedRow(), -1);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !s.dlg->TimerActive(SumoraTimer::GrandTotal); }, 1000ms));
    EXPECT_EQ(Edit(*s.dlg, SumoraId::GrandTotalCurrency)->text(), "USD");
    auto* view = s.dlg->findChild<QTreeView*>(IdName(SumoraId::ListPassed));
    view->clicked(view->model()->index(0, 0));
    EXPECT_EQ(Edit(*s.dlg, SumoraId::PassedCurrency)->text(), "USD");
    EXPECT_EQ(Edit(*s.dlg, SumoraId::PassedDate)->text(), "01/02/2017");

    ASSERT_TRUE(s.Count());
    const QByteArray today = ReadFile(s.TodayCsv());
    EXPECT_TRUE(today.startsWith(kEmptyHeader + kEurLine));
    EXPECT_TRUE(today.endsWith(QByteArray(kEurLine).replace(0, 1, "4")));
    EXPECT_EQ(s.dlg->PassedRows().size(), 4u);
    EXPECT_EQ(ReadFile(s.folder.File("Data/SUMORA-CntData-20170101.csv")).count('\n'), 2);
    EXPECT_EQ(s.dlg->findChild<QDateEdit*>(IdName(SumoraId::SelectDate))->date(), QDate(2017, 1, 2));
}

// A day picked in the calendar with the keyboard loads like one clicked, with a machine
// connected and counting: the calendar opens by a click on its arrow, then Left and Return go
// the way a keyboard's keys go (to the open calendar's window, and to the control with the
// keyboard focus). The second pick crosses into the month and year before.
TEST(CountingSession, ADayPickedInTheCalendarWithTheKeyboardLoads)
{
    Session s;
    ASSERT_TRUE(s.Identified());
    ASSERT_TRUE(s.Count());
    const QByteArray usd = QByteArray(kEurLine).replace("EUR", "USD");
    WriteFile(s.folder.File("Data/SUMORA-CntData-20170101.csv"), kEmptyHeader + usd + QByteArray(usd).replace(0, 1, "2"));
    WriteFile(s.folder.File("Data/SUMORA-CntData-20161231.csv"), kEmptyHeader + usd);
    s.dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.dlg.get()));
    auto* date = s.dlg->findChild<QDateEdit*>(IdName(SumoraId::SelectDate));
    ASSERT_EQ(date->date(), QDate(2017, 1, 2));
    struct Pick
    {
        bool throughWindow;
        QDate day;
        size_t rows;
    };
    for (const Pick& pick : {Pick{true, QDate(2017, 1, 1), 2}, Pick{false, QDate(2016, 12, 31), 1}}) {
        SCOPED_TRACE(pick.day.toString().toStdString());
        // A passed row is shown; picking a day clears it.
        auto* view = s.dlg->findChild<QTreeView*>(IdName(SumoraId::ListPassed));
        view->clicked(view->model()->index(0, 0));
        ASSERT_GT(s.dlg->findChild<QTreeWidget*>(IdName(SumoraId::ListPassedResult))->topLevelItemCount(), 0);
        QTest::mouseClick(date, Qt::LeftButton, {}, QPoint(date->width() - 8, date->height() / 2));
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(popup, nullptr);
        for (Qt::Key key : {Qt::Key_Left, Qt::Key_Return}) {
            if (pick.throughWindow)
                QTest::keyClick(popup->windowHandle(), key);
            else
                QTest::keyClick(QApplication::focusWidget(), key);
        }
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_EQ(date->date(), pick.day);
        EXPECT_EQ(s.dlg->CsvFilePath(), CsvFileName(s.folder.File("Data"), pick.day));
        EXPECT_EQ(s.dlg->PassedRows().size(), pick.rows);
        EXPECT_EQ(s.dlg->findChild<QTreeWidget*>(IdName(SumoraId::ListPassedResult))->topLevelItemCount(), 0);
    }
    EXPECT_TRUE(s.Texts().empty());
}

// A first start: no MachineInfo.ini and no Locale folder. The identity goes on (the product
// shown as its number), the button reads as connected, and the day file and the report title
// their columns with the built-in English names the screen shows.
TEST(CountingSession, AFirstStartShowsTheMachineAndTitlesItsFiles)
{
    Session s(false, QByteArray(), true, FixedTimeServices(), false);
    EXPECT_EQ(s.Texts(), QStringList{"MachineInfo.ini File open failed!"});
    ASSERT_TRUE(s.Identified());
    EXPECT_EQ(s.machine.Requests(), (std::vector<QString>{"19", "20", "21", "23"}));
    EXPECT_EQ(Edit(*s.dlg, SumoraId::Serial)->text(), "AB12345678");
    EXPECT_EQ(Edit(*s.dlg, SumoraId::Product)->text(), "1");
    EXPECT_EQ(Edit(*s.dlg, SumoraId::MainVersion)->text(), "M-A-1.2.3");
    EXPECT_EQ(Button(*s.dlg, SumoraId::Connect)->text(), "Disconnect");

    ASSERT_TRUE(s.Count());
    EXPECT_EQ(ReadFile(s.TodayCsv()).toStdString(), (kEnglishHeader + kEurLine).toStdString());
    s.dlg->Reports().WaitIdle();
    const QString report = s.folder.File("Data/SUMORA-Excel-20170102-alice.xls");
    const std::optional<platform::Workbook> book = platform::Workbook::Read(report);
    ASSERT_TRUE(book);
    const std::pair<int, const char*> titles[] = {
        {1, "No"}, {4, "Account Number"}, {9, "Machine SN"}, {11, "MAX Denom"},
        {12, "Denom 0"}, {41, "Value 9"}, {44, "Reject Total"}};
    for (const auto& [column, title] : titles)
        EXPECT_EQ(platform::Workbook::CellText(book->Active().Cell(1, column)), title) << column;
    // The same through a reader we did not write.
    const QJsonObject cells = testsupport::ReadWithOpenpyxl(report)["sheets"][0]["cells"].toObject();
    EXPECT_EQ(cells["A1"]["value"].toString(), "No");
    EXPECT_EQ(cells["L1"]["value"].toString(), "Denom 0");
    EXPECT_EQ(cells["AR1"]["value"].toString(), "Reject Total");
    EXPECT_EQ(s.Texts(), QStringList{"MachineInfo.ini File open failed!"});
}

TEST(CountingSession, CustomerNamesRefuseCommas)
{
    Session s;
    ASSERT_TRUE(s.Identified());
    // The customer edits are disabled while connected; their validator is what refuses.
    QLineEdit* name = Edit(*s.dlg, SumoraId::CustomerName);
    int pos = 0;
    QString typed = "Smith, J";
    ASSERT_NE(name->validator(), nullptr);
    EXPECT_EQ(name->validator()->validate(typed, pos), QValidator::Invalid);
}

TEST(CountingSession, AnAnswerOfTheWrongSizeIsReportedOnce)
{
    Session s;
    ASSERT_TRUE(s.Identified());
    // One message, shown once the block has been parsed.
    const int before = int(s.Texts().size());
    s.run->Send(AnswerFrame(18, "abc") + AnswerFrame(32, "x"));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return int(s.Texts().size()) > before; }, 10000ms));
    ASSERT_TRUE(s.Marker("after size error"));
    ASSERT_EQ(int(s.Texts().size()), before + 1);
    EXPECT_EQ(s.Texts().back(), "Protocol Data Size Error!");
}

TEST(CountingSession, AVanishedDataFolderIsReportedOnceAndNothingIsWritten)
{
    Session s;
    ASSERT_TRUE(s.Identified());
    QDir(s.folder.File("Data")).removeRecursively();
    const int before = int(s.Texts().size());
    s.run->Send(BinaryCountMachine::CountFinished());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return int(s.Texts().size()) > before; }, 10000ms));
    ASSERT_TRUE(s.Marker("after the count"));
    ASSERT_EQ(int(s.Texts().size()), before + 1);
    EXPECT_EQ(s.Texts().back(), "All or part of the path is invalid!");
    EXPECT_FALSE(QDir(s.folder.File("Data")).exists());
}

TEST(CountingSession, ADanglingDayFileIsReportedOnceAsABadPathAtEachCount)
{
    Session s;
    ASSERT_TRUE(s.Identified());
    // Today's file is a link to a file that is not there: it cannot be read, and the row
    // cannot be stored through it. One failure, one box at each count: the store's, as it
    // always was. (From the second count on the day is read anew, the first store having
    // failed.)
    const QString target = s.folder.File("gone/day.csv");
    ASSERT_TRUE(QFile::link(target, s.TodayCsv()));
    for (int count = 1; count <= 3; ++count) {
        SCOPED_TRACE(count);
        const int before = int(s.Texts().size());
        s.run->Send(BinaryCountMachine::CountFinished());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return int(s.Texts().size()) > before; }, 10000ms));
        ASSERT_TRUE(s.Marker(QByteArray("after count ") + QByteArray::number(count)));
        EXPECT_EQ(s.Texts().mid(before).join(" | ").toStdString(), "All or part of the path is invalid!");
    }
    EXPECT_TRUE(QFileInfo(s.TodayCsv()).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(CountingSession, ACountWithoutRowsStoresNothing)
{
    Session s(false, kEmptyHeader + kEurLine);
    ASSERT_TRUE(s.Identified());
    s.machine.Edit([](BinaryCountMachine& m) {
        m.denoms.clear();
        for (auto& c : m.counts)
            c.clear();
    });
    const QByteArray before = ReadFile(s.TodayCsv());
    s.run->Send(BinaryCountMachine::CountFinished());
    // The last answer of the count stamps the record; the pipeline has run by then.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return s.dlg->CountProtocol().Current().szDate == "2017.01.02"; }, 10000ms));
    ASSERT_TRUE(s.Marker("after the count"));
    EXPECT_EQ(ReadFile(s.TodayCsv()), before);
    EXPECT_EQ(s.dlg->PassedRows().size(), 1u);
}

TEST(CountingSession, CurrencyButtonsPickTheGrandTotal)
{
    Session s;
    ASSERT_TRUE(s.Identified());
    ASSERT_TRUE(s.Count());
    s.machine.Edit([](BinaryCountMachine& m) {
        m.currency = "USD";
        m.counts[0] = {1, 0, 0};
    });
    ASSERT_TRUE(s.Count());
    auto* eur = s.dlg->findChild<QRadioButton*>(IdName(SumoraId::FirstCurrency));
    auto* usd = s.dlg->findChild<QRadioButton*>(IdName(SumoraId::FirstCurrency + 1));
    auto* unused = s.dlg->findChild<QRadioButton*>(IdName(SumoraId::FirstCurrency + 2));
    ASSERT_EQ(usd->text(), "USD");
    EXPECT_EQ(s.dlg->CurrencyCount(), 2);
    EXPECT_EQ(Edit(*s.dlg, SumoraId::GrandTotalCurrency)->text(), "EUR"); // the checked button keeps its currency
    testsupport::Click(usd);
    EXPECT_EQ(Edit(*s.dlg, SumoraId::GrandTotalCurrency)->text(), "USD");
    EXPECT_EQ(s.Row(SumoraId::ListGrandTotal, 11), (QStringList{"Total", "1", "10"}));
    EXPECT_FALSE(unused->isEnabled());
    testsupport::Click(unused);
    EXPECT_EQ(Edit(*s.dlg, SumoraId::GrandTotalCurrency)->text(), "USD");
    testsupport::Click(eur);
    EXPECT_EQ(s.Row(SumoraId::ListGrandTotal, 11), (QStringList{"Total", "7", "240"}));
    // Disconnecting disables every button: none of them stays checked.
    ASSERT_TRUE(eur->isChecked());
    s.dlg->DisconnectMachine();
    for (int id = SumoraId::FirstCurrency; id < SumoraId::FirstCurrency + 10; ++id) {
        auto* b = s.dlg->findChild<QRadioButton*>(IdName(id));
        EXPECT_FALSE(b->isEnabled());
        EXPECT_FALSE(b->isChecked()) << id;
    }
}

TEST(CountingSession, ChoosingTheCsvFolderIsStoredAtOnce)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    auto dlg = StartLoggedIn(folder);
    const QString shown = dlg->CsvFilePath();
    QString titleSeen;
    QString answer;
    dlg->Services().chooseFolder = [&](QWidget*, const QString& title, const QString&) {
        titleSeen = title;
        return answer;
    };
    const int baseline = int(messages.Texts().size());
    testsupport::Click(Button(*dlg, SumoraId::CsvBrowse)); // cancelled
    EXPECT_EQ(titleSeen, "Select CSV Save Folder");
    EXPECT_EQ(dlg->CsvSavePath(), folder.File("Data"));
    answer = folder.File("Elsewhere");
    testsupport::Click(Button(*dlg, SumoraId::CsvBrowse));
    EXPECT_EQ(ConfigInfo(folder.File("Config/ConfigInfo.conf")).CsvSavePath(), answer);
    EXPECT_EQ(Edit(*dlg, SumoraId::CsvPath)->text(), answer);
    EXPECT_EQ(dlg->CsvFilePath(), shown); // the list keeps showing its file
    EXPECT_EQ(int(messages.Texts().size()), baseline);
}

namespace {

qint64 ResidentBytes()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

int MessageBoxes(bool visibleOnly)
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && (!visibleOnly || w->isVisible()))
            ++n;
    return n;
}

} // namespace

TEST(CountingSession, TenThousandWrongSizeAnswersOpenOneBoxAndKeepMemoryFlat)
{
    // No recorder: the program's own notice box, as a user would see it.
    Session s(false, QByteArray(), false);
    ASSERT_TRUE(s.Identified());
    QByteArray burst;
    for (int i = 0; i < 100; ++i)
        burst += AnswerFrame(18, "abc");
    const quint64 start = platform::GetNoticeCounts().posted;
    qint64 warm = 0;
    int mostVisible = 0;
    int mostBoxes = 0;
    for (int round = 1; round <= 100; ++round) {
        s.run->Send(burst);
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return platform::GetNoticeCounts().posted >= start + quint64(round) * 100; }, 30000ms))
            << round;
        mostVisible = std::max(mostVisible, MessageBoxes(true));
        mostBoxes = std::max(mostBoxes, MessageBoxes(false));
        if (round == 10)
            warm = ResidentBytes();
    }
    // Every message counted, exactly; one box on the screen, none queued behind it.
    ASSERT_TRUE(s.Marker("after the flood"));
    const platform::NoticeCounts counts = platform::GetNoticeCounts();
    EXPECT_EQ(counts.posted - start, 10000u);
    EXPECT_EQ(mostVisible, 1);
    EXPECT_LE(mostBoxes, 1);
    EXPECT_TRUE(platform::NoticeBoxOpen());
    EXPECT_LT(ResidentBytes() - warm, qint64(48) * 1024 * 1024);
    EXPECT_TRUE(s.dlg->IsConnected());
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w))
            box->close();
}

TEST(CountingSession, UnknownDayFileIsReportedAndNeverWritten)
{
    // Today's header re-saved with ";" separators.
    const QByteArray file = QByteArray(kEmptyHeader).replace(',', ';') + kEurLine;
    Session s(false, file);
    ASSERT_EQ(s.Texts().size(), 1);
    EXPECT_TRUE(s.Texts()[0].contains("SUMORA-CntData-20170102.csv")) << s.Texts()[0].toStdString();
    EXPECT_EQ(s.dlg->PassedRows().size(), 0u);
    ASSERT_TRUE(s.Identified());
    s.run->Send(BinaryCountMachine::CountFinished());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return s.Texts().size() == 2; }, 10000ms));
    ASSERT_TRUE(s.Marker("after the count"));
    EXPECT_EQ(s.Texts().size(), 2);
    EXPECT_TRUE(s.Texts()[1].contains("SUMORA-CntData-20170102.csv"));
    EXPECT_EQ(ReadFile(s.TodayCsv()), file);
    EXPECT_EQ(QDir(s.folder.File("Data")).entryList(QDir::Files), QStringList{"SUMORA-CntData-20170102.csv"});
}

TEST(CountingSession, RowsAreKeptBetweenCountsAndReadAgainWhenTheFileChanged)
{
    Session s(false, kEmptyHeader + kEurLine);
    ASSERT_TRUE(s.Identified());
    ASSERT_TRUE(s.Count());
    EXPECT_EQ(s.dlg->PassedRows().size(), 2u);
    // Someone appends a row (hand-edited, without the final CR LF): the next count reads the
    // file again, starts a new line and numbers after it.
    QFile f(s.TodayCsv());
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(QByteArray(kEurLine).replace(0, 1, "3").chopped(2));
    f.close();
    ASSERT_TRUE(s.Count());
    ASSERT_EQ(s.dlg->PassedRows().size(), 4u);
    EXPECT_EQ(s.dlg->PassedRows().Cell(2, 0), "3");
    EXPECT_EQ(s.dlg->PassedRows().Cell(3, 0), "4");
    EXPECT_TRUE(
        ReadFile(s.TodayCsv())
            .endsWith(QByteArray(kEurLine).replace(0, 1, "3") + QByteArray(kEurLine).replace(0, 1, "4")));
    EXPECT_TRUE(s.Texts().empty());
}

TEST(CountingSession, BigDayAtStartUpLoadsBehindTheProgressDialog)
{
    // Any file counts as big here; the window shown while it loads is the progress dialog.
    SumoraServices services = FixedTimeServices();
    services.workerLoadSize = 1;
    struct ShowSpy : QObject
    {
        int shown = 0;
        bool modal = false; // input to the other windows is refused while it loads
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Show && o->objectName() == "CDlgProgress") {
                ++shown;
                modal = static_cast<QWidget*>(o)->isModal();
            }
            return false;
        }
    } spy;
    qApp->installEventFilter(&spy);
    Session s(false, kEmptyHeader + kEurLine + QByteArray(kEurLine).replace(0, 1, "2"), true, services);
    qApp->removeEventFilter(&spy);
    EXPECT_EQ(spy.shown, 1);
    EXPECT_TRUE(spy.modal);
    EXPECT_FALSE(s.dlg->ProgressDlg()->isVisible());
    ASSERT_EQ(s.dlg->PassedRows().size(), 2u);
    ASSERT_TRUE(s.Identified());
    ASSERT_TRUE(s.Count());
    EXPECT_EQ(s.dlg->PassedRows().Cell(2, 0), "3");
}

// A machine's message while the main dialog runs as the program runs it (modal) and another
// window has the focus: the box is shown over the main dialog, not blocked by it, and closes
// by a mouse click on OK and by Return.
TEST(CountingSession, AMachineMessageOverTheRunningDialogClosesByMouseAndKeyboard)
{
    Session s(false, QByteArray(), false);
    ASSERT_TRUE(s.Identified());
    const auto postedBox = [&]() -> QMessageBox* {
        QMessageBox* found = nullptr;
        testsupport::WaitUntil(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                        found = box;
                return found != nullptr;
            },
            10000ms);
        return found;
    };
    const auto gone = [] {
        return testsupport::WaitUntil(
            [] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return !platform::NoticeBoxOpen();
            },
            10000ms);
    };
    bool ran = false;
    QTimer::singleShot(0, s.dlg.get(), [&] {
        ran = true;
        QLineEdit other;
        other.show();
        other.activateWindow();
        other.setFocus();
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            s.run->Send(AnswerFrame(18, "abc"));
            QMessageBox* box = postedBox();
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), "Protocol Data Size Error!");
            EXPECT_EQ(box->parentWidget(), s.dlg.get());
            if (round == 0) {
                ASSERT_TRUE(testsupport::Click(box->button(QMessageBox::Ok)));
            } else {
                ASSERT_NE(box->windowHandle(), nullptr);
                QTest::keyClick(box->windowHandle(), Qt::Key_Return);
            }
            EXPECT_TRUE(gone());
        }
        s.dlg->done(0);
    });
    s.dlg->exec();
    EXPECT_TRUE(ran);
}
