// The search dialog, the edit dialog and the image window in the main window, offscreen.
#include "Clicks.h"
#include "MessageRecorder.h"
#include "Pty.h"
#include "ScriptedMachine.h"
#include "SerimarkWindow.h"
#include "SniFixtures.h"
#include "TempFolder.h"
#include "serials/core/SerimarkTexts.h"
#include "serials/ui/ESSNListCtrl.h"
#include "serials/ui/SerimarkDlg.h"
#include "serials/ui/SerimarkRecordDialogs.h"
#include "serials/ui/TotalSearchDlg.h"

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace serials;

using snitest::MakeSni;
using snitest::RecordSpec;

namespace {

struct Window : serialtest::SerimarkWindow
{
    void Search(const QString& text)
    {
        auto* edit = static_cast<QLineEdit*>(dlg->Control(CSerimarkDlg::IDC_SEARCH_EDIT));
        edit->setText(text);
        Click(CSerimarkDlg::IDC_SEARCH);
    }
};

std::vector<RecordSpec> Hundred()
{
    std::vector<RecordSpec> r(100, RecordSpec{"xy"});
    r[4].serial = "ab12";
    r[89].serial = "AB12";
    return r;
}

} // namespace

TEST(SerimarkImageWindow, Layout)
{
    EXPECT_EQ(CWndImage::Layout({380, 26}, {600, 26}, 3), QRect(0, 0, 380, 26));
    EXPECT_EQ(CWndImage::Layout({380, 26}, {600, 26}, 6), QRect(0, 0, 380, 16));
    EXPECT_EQ(CWndImage::Layout({380, 26}, {600, 26}, 2), QRect(0, 0, 600, 26));
    EXPECT_EQ(CWndImage::Layout({380, 26}, {60, 20}, 7), QRect(0, 0, 60, 20));
    EXPECT_TRUE(CWndImage::Layout({0, 26}, {600, 26}, 3).isEmpty());
    EXPECT_TRUE(CWndImage::Layout({380, 26}, {0, 0}, 3).isEmpty());
    CWndImage w;
    w.SetBlitMode(0);
    EXPECT_EQ(w.BlitMode(), 2);
    w.SetBlitMode(3);
    w.SetBlitMode(9);
    EXPECT_EQ(w.BlitMode(), 2);
}

TEST(SerimarkSearchDialog, HitsColouredAndSteppedThrough)
{
    Window w;
    ASSERT_TRUE(w.dlg->OpenSniFile(w.Write("h.SNI", MakeSni(2, Hundred()))));
    const int rows = w.dlg->Records().PageRows();
    w.Search("aB1");
    EXPECT_EQ(w.dlg->Records().SearchHits(), (std::vector<int>{5, 90}));
    CDlgSearch* s = w.dlg->SearchDlg();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(s->m_stIndex->text(), "5");
    EXPECT_EQ(s->m_stSerial->text(), "ab12");
    EXPECT_EQ(w.dlg->Records().Top(), 4);
    EXPECT_EQ(w.dlg->RecordListCtrl()->RowColors(5), std::make_pair(QColor(255, 0, 255), QColor(200, 230, 150)));
    EXPECT_EQ(s->m_wndImage->DestRect(), QRect(0, 0, 380, 26));
    testsupport::Click(s->findChild<QPushButton*>(QString::number(CDlgSearch::IDC_NEXT)));
    EXPECT_EQ(s->m_stIndex->text(), "90");
    EXPECT_EQ(w.dlg->Records().Top(), std::min(89, 100 - rows));
    testsupport::Click(s->findChild<QPushButton*>(QString::number(CDlgSearch::IDC_NEXT)));
    EXPECT_EQ(w.messages.Texts().last(), "The last Search result!");
    s->m_nIndex = 0;
    testsupport::Click(s->findChild<QPushButton*>(QString::number(CDlgSearch::IDC_PREV)));
    EXPECT_EQ(w.messages.Texts().last(), "The first search result!");

    // Another file opened while the dialog stays: the hits are gone and the buttons do nothing.
    const qsizetype shown = w.messages.Texts().size();
    ASSERT_TRUE(w.dlg->OpenSniFile(w.Write("small.SNI", MakeSni(2, std::vector<RecordSpec>(10, {"ab"})))));
    testsupport::Click(s->findChild<QPushButton*>(QString::number(CDlgSearch::IDC_NEXT)));
    testsupport::Click(s->findChild<QPushButton*>(QString::number(CDlgSearch::IDC_PREV)));
    EXPECT_EQ(w.messages.Texts().size(), shown);
    // A hit in a 10-record file shows the page from record 1.
    w.Search("AB");
    EXPECT_EQ(w.dlg->Records().Top(), 0);
    w.Search("zz");
    EXPECT_EQ(w.messages.Texts().last(), "No results");
    // A version-250 file: no hits; a file gone since it was listed: no message, no dialog.
    ASSERT_TRUE(w.dlg->OpenSniFile(w.Write("b.SNI", snitest::MakeV250(
                                                        3, [](int, int) { return false; }, 1))));
    w.Search("1");
    EXPECT_EQ(w.messages.Texts().last(), "No results");
    s->hide();
    const qsizetype before = w.messages.Texts().size();
    ASSERT_TRUE(w.dlg->OpenSniFile(w.Write("gone.SNI", MakeSni(2, Hundred()))));
    QFile::remove(w.folder.File("gone.SNI"));
    w.Search("ab");
    EXPECT_EQ(w.messages.Texts().size(), before);
    EXPECT_FALSE(s->isVisible());
}

TEST(SerimarkEditDialog, KeysSaveAndColours)
{
    Window w;
    const QString path = w.Write("e.SNI", MakeSni(2, Hundred()));
    ASSERT_TRUE(w.dlg->OpenSniFile(path));
    w.Search("ab12");
    w.dlg->OnRecordDoubleClicked(3);
    CEditDlg* e = w.dlg->EditDlg();
    ASSERT_TRUE(e && e->isVisible());
    EXPECT_EQ(e->m_edSerial->text(), "xy");
    e->m_edSerial->clear();
    QTest::keyClicks(e->m_edSerial, "abcdefghijklmnopqrstuvw");
    EXPECT_EQ(e->m_edSerial->text(), "abcdefghijklmnopqrs");
    QTest::keyClick(e->m_edSerial, Qt::Key_Escape);
    EXPECT_TRUE(e->isVisible());
    QTest::keyClick(e->m_edSerial, Qt::Key_Return);
    EXPECT_FALSE(e->isVisible());
    const QByteArray saved = snitest::ReadFile(path);
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(saved.constData() + 84 + 2 * 4432 + 44)),
              "ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(w.dlg->RecordListCtrl()->RowColors(3), std::make_pair(QColor(Qt::white), QColor(Qt::blue)));

    // A search hit keeps its colours after an edit.
    w.dlg->OnRecordDoubleClicked(5);
    e->m_edSerial->setText("ab12z");
    QTest::keyClick(e->m_edSerial, Qt::Key_Enter);
    EXPECT_EQ(w.dlg->RecordListCtrl()->RowColors(5), std::make_pair(QColor(255, 0, 255), QColor(200, 230, 150)));

    // Empty text: key 00054 and nothing written; another file listed: key 00038.
    const QByteArray now = snitest::ReadFile(path);
    w.dlg->OnRecordDoubleClicked(7);
    e->m_edSerial->clear();
    QTest::keyClick(e->m_edSerial, Qt::Key_Return);
    EXPECT_EQ(w.messages.Texts().last(), "Please enter recognition text");
    const QString other = w.Write("o.SNI", MakeSni(2, Hundred()));
    const QByteArray otherBefore = snitest::ReadFile(other);
    ASSERT_TRUE(w.dlg->OpenSniFile(other));
    e->m_edSerial->setText("Q");
    testsupport::Click(e->findChild<QPushButton*>(QString::number(CEditDlg::IDC_SAVE)));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return w.messages.Texts().contains("Save Fail!"); },
                                       std::chrono::seconds(10)));
    EXPECT_EQ(snitest::ReadFile(path), now);
    EXPECT_EQ(snitest::ReadFile(other), otherBefore);
}

TEST(SerimarkTotalSearchDialog, MessagesRowsAndDoubleClick)
{
    Window w;
    CTotalSearchDlg* d = w.dlg->TotalSearchDlg();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->isVisible());
    // No Data folder.
    QDir(w.dlg->CurDir()).removeRecursively();
    QDir().mkpath(w.dlg->CurDir());
    d->OnBnClickedSearch();
    EXPECT_EQ(w.messages.Texts().last(), "File not found!");
    const QString day = w.dlg->CurDir() + "/Data/20240131";
    QDir().mkpath(day);
    ASSERT_TRUE(snitest::WriteFile(day + "/a.SNI", MakeSni(2, {{"AB"}})));
    ASSERT_TRUE(snitest::WriteFile(day + "/b.SNI", MakeSni(2, {{"CD"}})));
    d->m_dtFrom->setDate(QDate(2024, 2, 2));
    d->m_dtTo->setDate(QDate(2024, 1, 30));
    d->OnBnClickedSearch();
    EXPECT_EQ(w.messages.Texts().last(), "start date > end date");
    d->m_dtFrom->setDate(QDate(2024, 1, 30));
    d->m_dtTo->setDate(QDate(2024, 2, 2));
    d->OnBnClickedSearch();
    d->OnBnClickedSearch(); // while it runs: nothing
    ASSERT_TRUE(testsupport::WaitUntil([&] { return w.messages.Texts().last() == "Finish!"; },
                                       std::chrono::seconds(30)));
    EXPECT_EQ(d->m_lstFiles->topLevelItemCount(), 2);
    EXPECT_EQ(w.messages.Texts().count("Finish!"), 1);
    EXPECT_FALSE(d->m_bSearching);
    d->OnDoubleClickedPath(d->m_lstFiles->topLevelItem(1)->text(0));
    EXPECT_EQ(w.dlg->Records().Path(), day + "/b.SNI");
    QFile::remove(day + "/a.SNI");
    d->OnDoubleClickedPath(d->m_lstFiles->topLevelItem(0)->text(0));
    EXPECT_EQ(w.messages.Texts().last(), "File not found!");
    // Enter and Esc are dropped: the dialog stays.
    d->show();
    QTest::keyClick(d, Qt::Key_Escape);
    QTest::keyClick(d, Qt::Key_Return);
    EXPECT_TRUE(d->isVisible());
}

TEST(SerimarkEditDialog, FileBeingRecordedIsNotReplaced)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    const ScopedSettingSource settings([](const QString&) { return QString(); });
    SerimarkDlgOptions options;
    options.realTimeWatchdogMs = 50;
    CSerimarkDlg dlg(options);
    dlg.OnInitDialog();
    dlg.resize(400, 300);
    dlg.show();
    testsupport::ScriptedMachine machine;
    ASSERT_TRUE(dlg.ConnectPort(machine.PortPath(), "115200"));
    QByteArray header(84, '\0');
    header[0] = 2;
    machine.SendFrame(10, 20, header);
    for (int i = 0; i < 2; ++i)
        machine.SendFrame(10, 21, snitest::MakeRecord(2, {"R1"}));
    // The burst is over (the watchdog), but the recording's file is still open.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dlg.Records().Count() == 2 && !dlg.IsRealTime(); },
                                       std::chrono::seconds(10)));
    const QString path = dlg.Records().Path();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return snitest::ReadFile(path).size() == 84 + 2 * 4432; },
                                       std::chrono::seconds(10)));
    dlg.OnRecordDoubleClicked(1);
    ASSERT_TRUE(dlg.EditDlg());
    EXPECT_FALSE(dlg.SaveRecordEdit("X"));
    EXPECT_TRUE(messages.Texts().contains("Save Fail!"));
    EXPECT_FALSE(QFile::exists(path + "_"));
    // The recording goes on into the same file.
    machine.SendFrame(10, 21, snitest::MakeRecord(2, {"R3"}));
    machine.SendFrame(10, 22, QByteArray());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dlg.Control(CSerimarkDlg::IDC_OPEN)->isEnabled(); },
                                       std::chrono::seconds(10)));
    EXPECT_EQ(snitest::ReadFile(path).size(), 84 + 3 * 4432);
}
