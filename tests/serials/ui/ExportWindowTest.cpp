// The export buttons of the main window under the offscreen platform: the progress dialog,
// the messages, paging switched off and back on, and what an export writes when another
// file is opened while it runs.
#include "Clicks.h"
#include "MessageBoxCount.h"
#include "MessageRecorder.h"
#include "Pty.h"
#include "SerimarkWindow.h"
#include "SniFixtures.h"
#include "TempFolder.h"
#include "serials/core/SerimarkTexts.h"
#include "serials/ui/ESSNListCtrl.h"
#include "serials/ui/SerimarkDlg.h"

#include "platform/ShowMessage.h"
#include "platform/Workbook.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace serials;

using namespace std::chrono_literals;
using snitest::MakeSni;
using snitest::RecordSpec;
using testsupport::WaitUntil;

namespace {

// Wide enough for the row of buttons.
struct Window : serialtest::SerimarkWindow
{
    Window() : SerimarkWindow({QString(), serialtest::FixedClockOptions(), QSize(1200, 300)}) {}
};

std::vector<RecordSpec> Records(int n, const QString& serial)
{
    return std::vector<RecordSpec>(std::size_t(n), RecordSpec{serial, 10, 16, 20, 1});
}

struct SniFile
{
    const char* name;
    int records;
};

// Opens `first` and starts its export by `button`; opens `other` while the export runs and
// waits until the export has ended. `started` runs right after the click, `otherOpened`
// right after the other file is open. The serials are "F1" in `first`, "O1" in `other`.
void ExportFirstWhileOtherOpens(Window& w, int button, const CSniExport& exporter, SniFile first,
                                SniFile other, const std::function<void()>& started = {},
                                const std::function<void()>& otherOpened = {})
{
    const QString firstPath = w.Write(first.name, MakeSni(2, Records(first.records, "F1")));
    const QString otherPath = w.Write(other.name, MakeSni(2, Records(other.records, "O1")));
    ASSERT_TRUE(w.dlg->OpenSniFile(firstPath));
    w.Click(button);
    if (started)
        started();
    ASSERT_TRUE(w.dlg->OpenSniFile(otherPath));
    if (otherOpened)
        otherOpened();
    ASSERT_TRUE(WaitUntil([&] { return !exporter.IsRunning(); }, 120s));
}

// The message box on the screen whose text starts with `start`, if one is.
QMessageBox* BoxShowing(const QString& start)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->text().startsWith(start))
            return box;
    return nullptr;
}

} // namespace

TEST(SerimarkExportWindow, RawMessagesAndProgress)
{
    Window w;
    w.Click(CSerimarkDlg::IDC_MAKE_RAW);
    EXPECT_TRUE(w.messages.Texts().contains("Serial image data empty!"));

    ASSERT_TRUE(w.dlg->OpenSniFile(w.Write("b.SNI", snitest::MakeV250(3, [](int, int) { return false; }))));
    w.Click(CSerimarkDlg::IDC_MAKE_RAW);
    ASSERT_TRUE(WaitUntil(
        [&] { return w.messages.Texts().contains("OnClickMakeRaw() :: FileVersion Error!"); }, 10s));
    EXPECT_FALSE(w.dlg->ProgressDlg()->isVisible());
    EXPECT_FALSE(QFileInfo::exists(w.folder.File("RAW")));

    ASSERT_TRUE(w.dlg->OpenSniFile(w.Write("r.SNI", MakeSni(1, {{"AB12", 4, 12, 20}}))));
    w.Click(CSerimarkDlg::IDC_MAKE_RAW);
    EXPECT_TRUE(w.dlg->ProgressDlg()->isVisible());
    // The message names what was written: four cell files in the folder RAW.
    const QString finished = "Make RAW finish! 4 files in " + w.folder.File("RAW");
    ASSERT_TRUE(WaitUntil([&] { return w.messages.Texts().contains(finished); }, 30s));
    EXPECT_EQ(w.messages.Texts().filter("finish!").size(), 1);
    EXPECT_FALSE(w.dlg->ProgressDlg()->isVisible());
    for (const char* c : {"A", "B", "1", "2"})
        EXPECT_EQ(QDir(w.folder.File(QStringLiteral("RAW/%1").arg(c))).entryList(QDir::Files).size(), 1) << c;
}

TEST(SerimarkExportWindow, ExcelKeepsWritingTheFileItStartedWith)
{
    Window w;
    ExportFirstWhileOtherOpens(
        w, CSerimarkDlg::IDC_MAKE_EXCEL, w.dlg->ExcelExport(), {"first.SNI", 2000}, {"other.SNI", 5},
        [&] {
            EXPECT_TRUE(w.dlg->ExcelExport().IsRunning());
            EXPECT_FALSE(w.dlg->IsPaging());
            EXPECT_FALSE(w.dlg->RecordListCtrl()->Wheel());
        },
        // A second click with the other file in the list changes nothing of the running export.
        [&] { w.Click(CSerimarkDlg::IDC_MAKE_EXCEL); });
    EXPECT_TRUE(w.dlg->IsPaging());
    EXPECT_TRUE(w.dlg->RecordListCtrl()->Wheel());
    ASSERT_TRUE(WaitUntil([&] { return !w.messages.Texts().filter("finish!").isEmpty(); }, 10s));
    EXPECT_EQ(w.messages.Texts().filter("finish!"),
              QStringList{"Make Excel finish! " + w.folder.File("FIRST.xlsx")});
    const auto book = platform::Workbook::Read(w.folder.File("FIRST.xlsx"));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->Active().LastRow(), 4 + 2000);
    EXPECT_EQ(platform::Workbook::CellText(book->Active().Cell(2004, 9)), "F1");
    EXPECT_FALSE(QFileInfo::exists(w.folder.File("OTHER.xlsx")));
    // The button works again.
    w.Click(CSerimarkDlg::IDC_MAKE_EXCEL);
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(w.folder.File("OTHER.xlsx")); }, 60s));
}

TEST(SerimarkExportWindow, JpegKeepsWritingTheFileItStartedWith)
{
    Window w;
    ExportFirstWhileOtherOpens(w, CSerimarkDlg::IDC_MAKE_JPG, w.dlg->JpegExport(), {"X.SNI", 300},
                               {"Y.SNI", 3});
    EXPECT_EQ(QDir(w.folder.File("X")).entryList(QDir::Files).size(), 300);
    EXPECT_FALSE(QFileInfo::exists(w.folder.File("Y")));
    ASSERT_TRUE(WaitUntil([&] { return !w.messages.Texts().filter("finish!").isEmpty(); }, 10s));
    EXPECT_EQ(w.messages.Texts().filter("finish!"),
              QStringList{"Make JPG finish! 300 files in " + w.folder.File("X")});
    EXPECT_FALSE(w.dlg->ProgressDlg()->isVisible());
}

TEST(SerimarkExportWindow, ClosingStopsAndJoinsARunningJpegExport)
{
    // Closing while an export runs stops and joins it; nothing arrives afterwards.
    Window w;
    ASSERT_TRUE(w.dlg->OpenSniFile(w.Write("Z.SNI", MakeSni(2, Records(3000, "Z")))));
    w.Click(CSerimarkDlg::IDC_MAKE_JPG);
    w.dlg->OnClose();
    EXPECT_FALSE(w.dlg->JpegExport().IsRunning());
    const int written = int(QDir(w.folder.File("Z")).entryList(QDir::Files).size());
    QApplication::processEvents();
    EXPECT_LT(written, 3000);
    EXPECT_EQ(QDir(w.folder.File("Z")).entryList(QDir::Files).size(), written);
}

// Each export the operator starts says when it is done, with the real boxes: the first one's
// box is left open (the window still takes clicks) while the second export runs; its box
// follows once the first is closed, never beside it.
TEST(SerimarkExportWindow, BackToBackExportsShowBothMessagesInOrder)
{
    Window w;
    const widgets::ScopedMessageBoxes boxes;
    ASSERT_TRUE(w.dlg->OpenSniFile(w.Write("S.SNI", MakeSni(2, Records(3, "S1")))));
    w.Click(CSerimarkDlg::IDC_MAKE_JPG);
    QPointer<QMessageBox> first;
    ASSERT_TRUE(WaitUntil([&] { return (first = BoxShowing("Make JPG finish!")) != nullptr; }, 60s));
    EXPECT_EQ(first->text(), "Make JPG finish! 3 files in " + w.folder.File("S"));

    const platform::NoticeCounts before = platform::GetNoticeCounts();
    w.Click(CSerimarkDlg::IDC_MAKE_RAW);
    ASSERT_TRUE(WaitUntil([&] { return platform::GetNoticeCounts().posted > before.posted; }, 60s));
    EXPECT_EQ(testsupport::VisibleMessageBoxes(), 1);
    EXPECT_TRUE(first && first->isVisible());

    ASSERT_TRUE(testsupport::Click(first->button(QMessageBox::Ok)));
    QPointer<QMessageBox> second;
    ASSERT_TRUE(WaitUntil([&] { return (second = BoxShowing("Make RAW finish!")) != nullptr; }, 30s))
        << "the second export's message never showed";
    EXPECT_TRUE(second->text().endsWith(" files in " + w.folder.File("RAW"))) << qPrintable(second->text());
    EXPECT_EQ(testsupport::VisibleMessageBoxes(), 1);
    ASSERT_TRUE(testsupport::Click(second->button(QMessageBox::Ok)));
    EXPECT_TRUE(WaitUntil(
        [] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !platform::NoticeBoxOpen() && testsupport::VisibleMessageBoxes() == 0;
        },
        10s));
}
