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

// Search types into the main window's search edit and clicks the search button, just as a user
// would. The search dialog under test is therefore opened by the main window itself.
struct Window : serialtest::SerimarkWindow
{
    void Search(const QString& text)
    {
        auto* edit = static_cast<QLineEdit*>(dlg->Control(CSerimarkDlg::IDC_SEARCH_EDIT));
        edit->setText(text);
        Click(CSerimarkDlg::IDC_SEARCH);
    }
};

// All 100 records carry "xy" except indexes 4 and 89. As 1-based record numbers these are 5 and
// 90, the hits the search tests expect for "aB1" against "ab12" and "AB12".
std::vector<RecordSpec> Hundred()
{
    std::vector<RecordSpec> r(100, RecordSpec{"xy"});
    r[4].serial = "ab12";
    r[89].serial = "AB12";
    return r;
}

} // namespace

// Where an image is drawn by blit mode: 3 stretched, 6 scaled to fit, the others at its size.
TEST(SerimarkImageWindow, LayoutByBlitMode)
{
    // Each case gives the client size, the image's source size, the blit mode and the expected
    // rectangle. For mode 6, 600x26 scaled to fit a width of 380 gives a height of 26*380/600 ≈
    // 16.5, so 380x16. Mode 2 keeps 600x26 even though that is wider than the client.
    const struct
    {
        QSize client;
        QSize source;
        int mode;
        QRect drawn;
    } cases[] = {
        {{380, 26}, {600, 26}, 3, QRect(0, 0, 380, 26)}, {{380, 26}, {600, 26}, 6, QRect(0, 0, 380, 16)},
        {{380, 26}, {600, 26}, 2, QRect(0, 0, 600, 26)}, {{380, 26}, {60, 20}, 7, QRect(0, 0, 60, 20)},
        {{0, 26}, {600, 26}, 3, QRect()},                {{380, 26}, {0, 0}, 3, QRect()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        const QRect drawn = CWndImage::Layout(c.client, c.source, c.mode);
        // A default QRect() is null, so it marks the cases where any empty result is accepted,
        // such as a zero-width client or a zero-size source.
        if (c.drawn.isNull())
            EXPECT_TRUE(drawn.isEmpty());
        else
            EXPECT_EQ(drawn, c.drawn);
    }
}

TEST(SerimarkImageWindow, BlitModeOutsideOneToEightBecomesTwo)
{
    CWndImage w;
    w.SetBlitMode(0);
    EXPECT_EQ(w.BlitMode(), 2);
    // Setting 3 between the two bad values shows that 9 itself is turned into 2. Without it, a 2
    // left over from the first call would also pass.
    w.SetBlitMode(3);
    w.SetBlitMode(9);
    EXPECT_EQ(w.BlitMode(), 2);
}

// The window with a file of 100 records open whose serials 5 and 90 match "aB1".
struct SearchWindow : Window
{
    SearchWindow() : path(Write("h.SNI", MakeSni(2, Hundred())))
    {
        // EXPECT rather than ASSERT, because a constructor cannot return early; a failed open
        // shows up in the test's later checks.
        EXPECT_TRUE(dlg->OpenSniFile(path));
    }
    CDlgSearch* Dialog() const { return dlg->SearchDlg(); }
    // Looks up the dialog's label by object name, which is the control id written in decimal. The
    // search tests read the shown index and serial through it.
    QString Shown(int id) const { return Dialog()->findChild<QLabel*>(QString::number(id))->text(); }
    void Press(int id) { testsupport::Click(Dialog()->findChild<QPushButton*>(QString::number(id))); }

    QString path;
};

TEST(SerimarkSearchDialog, FirstHitShownAndHitsColoured)
{
    SearchWindow w;
    w.Search("aB1");
    EXPECT_EQ(w.dlg->Records().SearchHits(), (std::vector<int>{5, 90}));
    ASSERT_TRUE(w.Dialog());
    EXPECT_TRUE(w.Dialog()->isVisible());
    EXPECT_EQ(w.Shown(CDlgSearch::IDC_INDEX), "5");
    EXPECT_EQ(w.Shown(CDlgSearch::IDC_SERIAL), "ab12");
    EXPECT_EQ(w.dlg->Records().Top(), 4);
    EXPECT_EQ(w.dlg->RecordListCtrl()->RowColors(5), std::make_pair(QColor(255, 0, 255), QColor(200, 230, 150)));
    auto* image = w.Dialog()->findChild<CWndImage*>(QString::number(CDlgSearch::IDC_IMAGE));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->DestRect(), QRect(0, 0, 380, 26));
}

TEST(SerimarkSearchDialog, NextAndPrevStepThroughHitsToTheEnds)
{
    SearchWindow w;
    // Read before searching. The expected top for the last hit is clamped so a full page still
    // fits.
    const int rows = w.dlg->Records().PageRows();
    w.Search("aB1");
    ASSERT_TRUE(w.Dialog());
    w.Press(CDlgSearch::IDC_NEXT);
    EXPECT_EQ(w.Shown(CDlgSearch::IDC_INDEX), "90");
    // Record 90 is row index 89, but the page may not run past record 100. With 20 visible rows,
    // for example, the top is min(89, 80) = 80.
    EXPECT_EQ(w.dlg->Records().Top(), std::min(89, 100 - rows));
    w.Press(CDlgSearch::IDC_NEXT);
    // At the last hit, Next does not move; it only adds this message. Prev at the first hit does
    // the same with its own text.
    EXPECT_EQ(w.messages.Texts().last(), "The last Search result!");
    w.Press(CDlgSearch::IDC_PREV);
    EXPECT_EQ(w.Shown(CDlgSearch::IDC_INDEX), "5");
    w.Press(CDlgSearch::IDC_PREV);
    EXPECT_EQ(w.messages.Texts().last(), "The first search result!");
}

TEST(SerimarkSearchDialog, AnotherFileOpenedDropsTheHits)
{
    SearchWindow w;
    w.Search("aB1");
    ASSERT_TRUE(w.Dialog());
    // Counted after the search. Opening another file must drop the hits, so Next and Prev then add
    // no message at all, not even the first/last notices.
    const qsizetype shown = w.messages.Texts().size();
    ASSERT_TRUE(w.dlg->OpenSniFile(w.Write("small.SNI", MakeSni(2, std::vector<RecordSpec>(10, {"ab"})))));
    w.Press(CDlgSearch::IDC_NEXT);
    w.Press(CDlgSearch::IDC_PREV);
    EXPECT_EQ(w.messages.Texts().size(), shown);
}

TEST(SerimarkSearchDialog, HitInSmallFileShowsThePageFromRecordOne)
{
    SearchWindow w;
    w.Search("aB1");
    // Ten records all matching "AB". Ten is fewer than a page, so the page starts at record one
    // and the top stays 0.
    ASSERT_TRUE(w.dlg->OpenSniFile(w.Write("small.SNI", MakeSni(2, std::vector<RecordSpec>(10, {"ab"})))));
    w.Search("AB");
    EXPECT_EQ(w.dlg->Records().Top(), 0);
}

TEST(SerimarkSearchDialog, NoHitsSaySo)
{
    const struct
    {
        const char* name;
        QByteArray file;
        QString text;
    } cases[] = {
        {"no serial matches", MakeSni(2, Hundred()), "zz"},
        {"a version-250 file", snitest::MakeV250(3, [](int, int) { return false; }, 1), "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window for each case, so the messages and the open file of one case do not carry
        // over into the next.
        Window w;
        ASSERT_TRUE(w.dlg->OpenSniFile(w.Write("n.SNI", c.file)));
        w.Search(c.text);
        ASSERT_FALSE(w.messages.Texts().isEmpty());
        EXPECT_EQ(w.messages.Texts().last(), "No results");
    }
}

TEST(SerimarkSearchDialog, FileGoneSinceListedGivesNoMessageAndNoDialog)
{
    SearchWindow w;
    w.Search("aB1");
    ASSERT_TRUE(w.Dialog());
    // Hidden first, so that its staying hidden afterwards shows the second search did not open it
    // again.
    w.Dialog()->hide();
    const qsizetype before = w.messages.Texts().size();
    // The file is deleted after it was listed. The search must then show no message and no dialog.
    QFile::remove(w.path);
    w.Search("ab");
    EXPECT_EQ(w.messages.Texts().size(), before);
    EXPECT_FALSE(w.Dialog()->isVisible());
}

// The window with a file of 100 records open and the edit dialog on record `record`.
struct EditWindow : Window
{
    EditWindow() : path(Write("e.SNI", MakeSni(2, Hundred())))
    {
        EXPECT_TRUE(dlg->OpenSniFile(path));
    }
    QLineEdit* Edit(int record)
    {
        // Calls the double-click handler directly. Edit returns null when no edit dialog was made,
        // so each test can ASSERT on it.
        dlg->OnRecordDoubleClicked(record);
        return dlg->EditDlg() ? Serial() : nullptr;
    }
    QLineEdit* Serial() const
    {
        return dlg->EditDlg()->findChild<QLineEdit*>(QString::number(CEditDlg::IDC_SERIAL_EDIT));
    }
    // The serial text stored in record `record` (1-based) of the file.
    QString Stored(int record) const
    {
        // Reads the whole saved file back so that what was written is checked, not what the dialog
        // shows.
        const QByteArray saved = snitest::ReadFile(path);
        // A record starts at 84 + (record - 1) * 4432 and its serial is 44 bytes in. For record 3
        // that is 84 + 8864 + 44 = 8992. With no size given, fromUtf16 reads up to the first zero
        // character.
        return QString::fromUtf16(
            reinterpret_cast<const char16_t*>(saved.constData() + 84 + (record - 1) * 4432 + 44));
    }

    QString path;
};

TEST(SerimarkEditDialog, ShowsTheRecordsSerialAndTakesAtMost19Characters)
{
    EditWindow w;
    QLineEdit* edit = w.Edit(3);
    ASSERT_TRUE(edit);
    EXPECT_TRUE(w.dlg->EditDlg()->isVisible());
    EXPECT_EQ(edit->text(), "xy");
    edit->clear();
    // Twenty-three letters are typed but only the first 19 are kept.
    QTest::keyClicks(edit, "abcdefghijklmnopqrstuvw");
    EXPECT_EQ(edit->text(), "abcdefghijklmnopqrs");
}

TEST(SerimarkEditDialog, EscapeKeepsTheDialogOpen)
{
    EditWindow w;
    QLineEdit* edit = w.Edit(3);
    ASSERT_TRUE(edit);
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_TRUE(w.dlg->EditDlg()->isVisible());
}

TEST(SerimarkEditDialog, ReturnSavesInCapitalsAndColoursTheRow)
{
    EditWindow w;
    QLineEdit* edit = w.Edit(3);
    ASSERT_TRUE(edit);
    edit->clear();
    QTest::keyClicks(edit, "abcdefghijklmnopqrstuvw");
    // Return saves and closes the dialog. The stored text is upper case, and the row becomes white
    // on blue.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(w.dlg->EditDlg()->isVisible());
    EXPECT_EQ(w.Stored(3), "ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(w.dlg->RecordListCtrl()->RowColors(3), std::make_pair(QColor(Qt::white), QColor(Qt::blue)));
}

TEST(SerimarkEditDialog, SearchHitKeepsItsColoursAfterAnEdit)
{
    EditWindow w;
    // Record 5 is a search hit, so after the edit it must keep the hit colours rather than take
    // the edited row's white on blue. Key_Enter saves just as Return does.
    w.Search("ab12");
    QLineEdit* edit = w.Edit(5);
    ASSERT_TRUE(edit);
    edit->setText("ab12z");
    QTest::keyClick(edit, Qt::Key_Enter);
    EXPECT_EQ(w.Stored(5), "AB12Z");
    EXPECT_EQ(w.dlg->RecordListCtrl()->RowColors(5), std::make_pair(QColor(255, 0, 255), QColor(200, 230, 150)));
}

TEST(SerimarkEditDialog, EmptyTextIsRefused)
{
    EditWindow w;
    // A byte snapshot of the file, so the refused save can be shown to have written nothing.
    const QByteArray before = snitest::ReadFile(w.path);
    QLineEdit* edit = w.Edit(7);
    ASSERT_TRUE(edit);
    edit->clear();
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_FALSE(w.messages.Texts().isEmpty());
    EXPECT_EQ(w.messages.Texts().last(), "Please enter recognition text");
    EXPECT_EQ(snitest::ReadFile(w.path), before);
}

TEST(SerimarkEditDialog, SaveAfterAnotherFileIsListedFails)
{
    EditWindow w;
    const QByteArray before = snitest::ReadFile(w.path);
    QLineEdit* edit = w.Edit(7);
    ASSERT_TRUE(edit);
    // The edit dialog stays on record 7 of e.SNI while o.SNI is listed. Saving must then change
    // neither file.
    const QString other = w.Write("o.SNI", MakeSni(2, Hundred()));
    const QByteArray otherBefore = snitest::ReadFile(other);
    ASSERT_TRUE(w.dlg->OpenSniFile(other));
    edit->setText("Q");
    testsupport::Click(w.dlg->EditDlg()->findChild<QPushButton*>(QString::number(CEditDlg::IDC_SAVE)));
    // The failure message is awaited with a timeout rather than checked at once.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return w.messages.Texts().contains("Save Fail!"); },
                                       std::chrono::seconds(10)));
    EXPECT_EQ(snitest::ReadFile(w.path), before);
    EXPECT_EQ(snitest::ReadFile(other), otherBefore);
}

// The window with the total-search dialog and a day folder 20240131 holding a.SNI and b.SNI.
struct TotalSearchWindow : Window
{
    // The day folder sits under the window's Data folder. The dates in SearchDays, 30 January to 2
    // February, enclose it.
    TotalSearchWindow() : day(dlg->CurDir() + "/Data/20240131")
    {
        QDir().mkpath(day);
        EXPECT_TRUE(snitest::WriteFile(day + "/a.SNI", MakeSni(2, {{"AB"}})));
        EXPECT_TRUE(snitest::WriteFile(day + "/b.SNI", MakeSni(2, {{"CD"}})));
    }
    CTotalSearchDlg* Dialog() const { return dlg->TotalSearchDlg(); }
    void SetDates(QDate from, QDate to)
    {
        Dialog()->findChild<QDateEdit*>(QString::number(CTotalSearchDlg::IDC_DATE_FROM))->setDate(from);
        Dialog()->findChild<QDateEdit*>(QString::number(CTotalSearchDlg::IDC_DATE_TO))->setDate(to);
    }
    QTreeWidget* Files() const
    {
        return Dialog()->findChild<QTreeWidget*>(QString::number(CTotalSearchDlg::IDC_FILES));
    }
    // Searches 2024-01-30 to 2024-02-02 and waits for the search's end.
    bool SearchDays()
    {
        SetDates(QDate(2024, 1, 30), QDate(2024, 2, 2));
        Dialog()->OnBnClickedSearch();
        // Checks that the list is non-empty first, because last() needs at least one element.
        return testsupport::WaitUntil([&] { return !messages.Texts().isEmpty() && messages.Texts().last() == "Finish!"; },
                                      std::chrono::seconds(30));
    }

    QString day;
};

TEST(SerimarkTotalSearchDialog, StartsHidden)
{
    Window w;
    ASSERT_TRUE(w.dlg->TotalSearchDlg());
    EXPECT_FALSE(w.dlg->TotalSearchDlg()->isVisible());
}

TEST(SerimarkTotalSearchDialog, NoDataFolderSaysFileNotFound)
{
    Window w;
    // Removes the working folder and makes it again empty, so there is no Data folder to search.
    QDir(w.dlg->CurDir()).removeRecursively();
    QDir().mkpath(w.dlg->CurDir());
    w.dlg->TotalSearchDlg()->OnBnClickedSearch();
    ASSERT_FALSE(w.messages.Texts().isEmpty());
    EXPECT_EQ(w.messages.Texts().last(), "File not found!");
}

TEST(SerimarkTotalSearchDialog, StartAfterEndIsRefused)
{
    TotalSearchWindow w;
    w.SetDates(QDate(2024, 2, 2), QDate(2024, 1, 30));
    w.Dialog()->OnBnClickedSearch();
    ASSERT_FALSE(w.messages.Texts().isEmpty());
    EXPECT_EQ(w.messages.Texts().last(), "start date > end date");
}

TEST(SerimarkTotalSearchDialog, ListsTheFilesOfTheDaysAndFinishesOnce)
{
    TotalSearchWindow w;
    w.SetDates(QDate(2024, 1, 30), QDate(2024, 2, 2));
    w.Dialog()->OnBnClickedSearch();
    // A second click while the search runs must start nothing. Hence a single "Finish!" and two
    // listed files.
    w.Dialog()->OnBnClickedSearch(); // while it runs: nothing
    ASSERT_TRUE(testsupport::WaitUntil([&] { return w.messages.Texts().last() == "Finish!"; },
                                       std::chrono::seconds(30)));
    EXPECT_EQ(w.Files()->topLevelItemCount(), 2);
    EXPECT_EQ(w.messages.Texts().count("Finish!"), 1);
    EXPECT_FALSE(w.Dialog()->IsSearching());
}

TEST(SerimarkTotalSearchDialog, DoubleClickedFileIsListed)
{
    TotalSearchWindow w;
    ASSERT_TRUE(w.SearchDays());
    // Column 0 of a listed item holds the file's path. Item 1 is b.SNI, so double-clicking it must
    // make b.SNI the listed file.
    w.Dialog()->OnDoubleClickedPath(w.Files()->topLevelItem(1)->text(0));
    EXPECT_EQ(w.dlg->Records().Path(), w.day + "/b.SNI");
}

TEST(SerimarkTotalSearchDialog, DoubleClickedFileGoneSaysFileNotFound)
{
    TotalSearchWindow w;
    ASSERT_TRUE(w.SearchDays());
    // Deleted after listing, so the double-click finds the path gone.
    QFile::remove(w.day + "/a.SNI");
    w.Dialog()->OnDoubleClickedPath(w.Files()->topLevelItem(0)->text(0));
    EXPECT_EQ(w.messages.Texts().last(), "File not found!");
}

TEST(SerimarkTotalSearchDialog, EnterAndEscapeAreDropped)
{
    Window w;
    CTotalSearchDlg* d = w.dlg->TotalSearchDlg();
    d->show();
    QTest::keyClick(d, Qt::Key_Escape);
    QTest::keyClick(d, Qt::Key_Return);
    EXPECT_TRUE(d->isVisible());
}

TEST(SerimarkEditDialog, FileBeingRecordedIsNotReplaced)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    // Every setting read returns an empty string.
    const ScopedSettingSource settings([](const QString&) { return QString(); });
    SerimarkDlgOptions options;
    // The watchdog runs out 50 ms after the last record. This ends the burst quickly while the
    // recording's file stays open.
    options.realTimeWatchdogMs = 50;
    CSerimarkDlg dlg(options);
    dlg.OnInitDialog();
    dlg.resize(400, 300);
    dlg.show();
    testsupport::ScriptedMachine machine;
    ASSERT_TRUE(dlg.ConnectPort(machine.PortPath(), "115200"));
    // An 84-byte header whose first byte is 2, sent as the frame this test uses to start a
    // recording. It is followed by two record frames.
    QByteArray header(84, '\0');
    header[0] = 2;
    machine.SendFrame(10, 20, header);
    for (int i = 0; i < 2; ++i)
        machine.SendFrame(10, 21, snitest::MakeRecord(2, {"R1"}));
    // The burst is over (the watchdog), but the recording's file is still open.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dlg.Records().Count() == 2 && !dlg.IsRealTime(); },
                                       std::chrono::seconds(10)));
    const QString path = dlg.Records().Path();
    // 84 + 2 * 4432 = 8948 bytes, meaning both records have reached the disk.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return snitest::ReadFile(path).size() == 84 + 2 * 4432; },
                                       std::chrono::seconds(10)));
    dlg.OnRecordDoubleClicked(1);
    ASSERT_TRUE(dlg.EditDlg());
    // Saving an edit into the file being recorded must fail. It must also leave no path + "_" file
    // behind.
    EXPECT_FALSE(dlg.SaveRecordEdit("X"));
    EXPECT_TRUE(messages.Texts().contains("Save Fail!"));
    EXPECT_FALSE(QFile::exists(path + "_"));
    // The recording goes on into the same file.
    machine.SendFrame(10, 21, snitest::MakeRecord(2, {"R3"}));
    // The empty frame of this kind ends the recording, and Open is enabled again afterwards.
    machine.SendFrame(10, 22, QByteArray());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dlg.Control(CSerimarkDlg::IDC_OPEN)->isEnabled(); },
                                       std::chrono::seconds(10)));
    // 84 + 3 * 4432 = 13380 bytes: the third record went into the same file, which the failed save
    // left in place.
    EXPECT_EQ(snitest::ReadFile(path).size(), 84 + 3 * 4432);
}
