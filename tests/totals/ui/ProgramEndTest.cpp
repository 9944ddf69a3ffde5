// The program's end by its main window: the main dialog runs as the program runs it, every
// kind of window it opens is up and the machine's port is open; closing the main window
// through its window ends the run, and the port is free again.
#include "BinaryCountMachine.h"
#include "Clicks.h"
#include "Pty.h"
#include "SumoraTestKit.h"

#include "platform/ShowMessage.h"
#include "platform/Workbook.h"
#include "totals/core/CountingCsv.h"
#include "totals/ui/AdminModeDlg.h"
#include "totals/ui/ManualAddDlg.h"
#include "widgets/DlgProgress.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>


using namespace sumoratest;
using namespace totals;
using namespace std::chrono_literals;

namespace {


// True when `window` is `main` or lies under it through its parents.
bool BelongsTo(const QWidget* window, const QWidget* main)
{
    for (const QWidget* w = window; w; w = w->parentWidget())
        if (w == main)
            return true;
    return false;
}

// The files the windows open: a day file of one row (the manual-add dialog) and a report
// workbook in `reports` (the admin-mode dialog).
void WriteDayAndReport(testsupport::TempWorkFolder& folder, const QTemporaryDir& reports)
{
    QDir().mkpath(folder.File("Config"));
    WriteFile(folder.File("Config/MachineInfo.ini"), "[Product]\n1=QL-20\n[Series]\n1=S\n[Style]\n2=Teller\n");
    QDir().mkpath(folder.File("Data"));
    const QByteArray header = BuildCsvHeader(ColumnNameTable(), CodePage());
    WriteFile(CsvFileName(folder.File("Data"), QDate::currentDate()),
              header + "1,01/02/2017,10:11:12,ACC,CID,Name,T1,alice,AB12345678,EUR,1,10,2,20,,,,,,,,,,,,,,,,,,,"
                       ",,,,,,,,,,2,20,,\r\n");
    platform::Workbook book;
    book.SetCell(2, 1, "1");
    book.SetCell(2, 8, "kim");
    book.SetCell(2, 10, "USD");
    book.SetCell(2, 42, "160");
    book.SetCell(2, 43, "13500");
    ASSERT_TRUE(book.SaveAs(reports.filePath("SUMORA-Excel-20170102-kim.xls")));
}

// Every kind of window over `dlg`: the modeless dialogs, the progress dialog, the teller
// dialogs and a message box the machine causes. Returns the windows that were not open
// before; each must belong to the main window.
QList<QPointer<QWidget>> OpenEveryKindOfWindow(CSumoraDlg& dlg, PtyCountMachine& run, const QString& reports,
                                               const QList<QWidget*>& before)
{
    dlg.ConnectDlg()->show();
    dlg.ManualAddDlg()->LoadSelectedRow(dlg.PassedRows().Row(0), 0, dlg.CsvFilePath());
    dlg.ManualAddDlg()->show();
    dlg.AdminModeDlg()->Load(reports, "20170102");
    dlg.AdminModeDlg()->show();
    dlg.ShowProgressDlg();
    dlg.LoginDlg().show();
    (new CDlgPassword(dlg, &dlg))->show();
    (new CDlgUser(dlg, &dlg))->show();
    run.Send(AnswerFrame(18, "abc"));
    EXPECT_TRUE(testsupport::WaitUntil([] { return platform::NoticeBoxOpen(); }, 10s));
    QList<QPointer<QWidget>> opened;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || before.contains(w) || w == &dlg)
            continue;
        opened << w;
        EXPECT_TRUE(BelongsTo(w, &dlg)) << w->metaObject()->className();
    }
    return opened;
}

} // namespace

TEST(SumoraProgramEnd, ClosingTheMainWindowEndsTheRunWhateverIsOpenAndFreesThePort)
{
    testsupport::TempWorkFolder folder;
    QTemporaryDir reports;
    WriteDayAndReport(folder, reports);
    testsupport::PtyPair pty;
    BinaryCountMachine machine;
    std::unique_ptr<CSumoraDlg> dlg = StartLoggedIn(folder);
    PtyCountMachine run(pty, machine, false);
    ASSERT_TRUE(testsupport::Click(Button(*dlg, SumoraId::Connect)));
    ConnectTo(*dlg, pty.SlavePath(), SumoraId::RadioQl20);
    ASSERT_TRUE(dlg->IsConnected());
    ASSERT_FALSE(testsupport::PortIsFree(pty.SlavePath()));

    QList<QWidget*> before; // what other tests left on the screen
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            before << w;
    QList<QPointer<QWidget>> opened;
    bool ran = false;
    QTimer::singleShot(0, dlg.get(), [&] {
        ran = true;
        opened = OpenEveryKindOfWindow(*dlg, run, reports.path(), before);
        EXPECT_GE(opened.size(), 8);
        // The main window's close box.
        dlg->windowHandle()->close();
    });
    dlg->exec();
    ASSERT_TRUE(ran);
    EXPECT_FALSE(dlg->isVisible());
    // The run is over: the program's scope ends here, and with it every window it opened.
    dlg.reset();
    for (const QPointer<QWidget>& w : opened)
        EXPECT_TRUE(w.isNull()) << "a window outlives the main window";
    EXPECT_TRUE(testsupport::PortIsFree(pty.SlavePath()));
    run.Stop();
}
