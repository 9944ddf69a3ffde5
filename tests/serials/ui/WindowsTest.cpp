// Every window Serimark opens, offscreen: each one belongs to the main window, and every
// button, check box and radio button in it can be reached by the mouse.
#include "Clicks.h"
#include "MessageRecorder.h"
#include "ScriptedMachine.h"
#include "SniFixtures.h"
#include "TempFolder.h"
#include "serials/core/SerimarkLink.h"
#include "serials/core/SerimarkTexts.h"
#include "serials/ui/SerimarkDialogs.h"
#include "serials/ui/SerimarkDlg.h"
#include "serials/ui/SerimarkRecordDialogs.h"
#include "serials/ui/TotalSearchDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace serials;

using snitest::MakeSni;
using snitest::RecordSpec;

namespace {

// The main window with every window it opens shown: the search dialog of a hit in a listed
// file, the edit dialog of a record, the connect and options dialogs, the total search (its
// button is hidden in this version) and the progress dialog of transfers and exports.
struct EveryWindowOpen
{
    EveryWindowOpen() : settings([](const QString&) { return QString(); }), dlg(std::make_unique<CSerimarkDlg>())
    {
        dlg->OnInitDialog();
        dlg->resize(1200, 800);
        dlg->show();
        QApplication::processEvents();
    }
    void OpenAll()
    {
        std::vector<RecordSpec> records(30, RecordSpec{"xy"});
        records[4].serial = "ab12";
        const QString path = folder.File("w.SNI");
        ASSERT_TRUE(snitest::WriteFile(path, MakeSni(2, records)));
        ASSERT_TRUE(dlg->OpenSniFile(path));
        static_cast<QLineEdit*>(dlg->Control(CSerimarkDlg::IDC_SEARCH_EDIT))->setText("ab1");
        ASSERT_TRUE(testsupport::Click(dlg->Control(CSerimarkDlg::IDC_SEARCH)));
        ASSERT_TRUE(dlg->SearchDlg() && dlg->SearchDlg()->isVisible()) << "the search button was pressed";
        dlg->OnRecordDoubleClicked(5);
        ASSERT_TRUE(dlg->EditDlg() && dlg->EditDlg()->isVisible());
        ASSERT_TRUE(testsupport::Click(dlg->Control(CSerimarkDlg::IDC_CONNECT)));
        ASSERT_TRUE(dlg->ConnectDlg() && dlg->ConnectDlg()->isVisible());
        ASSERT_TRUE(testsupport::Click(dlg->Control(CSerimarkDlg::IDC_OPTIONS)));
        ASSERT_TRUE(dlg->OptionsDlg() && dlg->OptionsDlg()->isVisible());
        dlg->TotalSearchDlg()->Prepare();
        dlg->TotalSearchDlg()->show();
        dlg->ShowProgressDlg();
        QApplication::processEvents();
    }
    bool OwnedByMain(const QWidget* w) const
    {
        for (; w; w = w->parentWidget())
            if (w == dlg.get())
                return true;
        return false;
    }

    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    const ScopedSettingSource settings;
    std::unique_ptr<CSerimarkDlg> dlg;
};

} // namespace

TEST(SerimarkWindows, EveryControlOfEveryWindowCanBeClicked)
{
    EveryWindowOpen w;
    ASSERT_NO_FATAL_FAILURE(w.OpenAll());
    CSerimarkDlg* dlg = w.dlg.get();
    const std::vector<QWidget*> windows{dlg,               dlg->SearchDlg(),  dlg->EditDlg(),
                                        dlg->ConnectDlg(), dlg->OptionsDlg(), dlg->TotalSearchDlg(),
                                        dlg->ProgressDlg()};
    for (QWidget* window : windows) {
        SCOPED_TRACE(window->metaObject()->className());
        ASSERT_TRUE(window->isVisible());
        testsupport::ExpectEveryControlReachable(window);
    }
}

TEST(SerimarkWindows, EveryVisibleWindowBelongsToTheMainWindow)
{
    EveryWindowOpen w;
    ASSERT_NO_FATAL_FAILURE(w.OpenAll());
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible()) {
            EXPECT_TRUE(w.OwnedByMain(top))
                << top->metaObject()->className() << " " << qPrintable(top->objectName());
        }
    }
}

// Closing the main window ends the window's run (the program quits on it) with every other
// window still open, and frees the server port and the serial port, connected through the
// connect dialog.
TEST(SerimarkWindows, ClosingTheMainWindowWithEveryWindowOpenFreesThePorts)
{
    EveryWindowOpen w;
    ASSERT_NO_FATAL_FAILURE(w.OpenAll());
    testsupport::ScriptedMachine machine;
    CDlgConnect* connect = w.dlg->ConnectDlg();
    connect->findChild<QComboBox*>(QString::number(CDlgConnect::IDC_PORT))->setEditText(machine.PortPath());
    ASSERT_TRUE(testsupport::Click(connect->findChild<QPushButton*>(QString::number(CDlgConnect::IDC_CONNECT))));
    ASSERT_TRUE(w.dlg->IsConnected());

    QSignalSpy finished(w.dlg.get(), &QDialog::finished);
    EXPECT_TRUE(w.dlg->close());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(w.dlg->ListenSocket()->IsListening());
    EXPECT_FALSE(w.dlg->ComPort().IsOpen());
    machinelink::CComm_Port again(serials::PortConfig());
    EXPECT_TRUE(again.OpenPort(machine.PortPath(), {.baud = 115200})) << "the serial port is free again";
    again.ClosePort();
    w.dlg.reset();
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(top->isVisible()) << top->metaObject()->className();
}
