// Paging of the record list: the main window showing real SNI files (sparse where large)
// under the offscreen platform.
#include "MessageRecorder.h"
#include "Pty.h"
#include "ScriptedMachine.h"
#include "SerimarkWindow.h"
#include "SniFixtures.h"
#include "SniTestSupport.h"
#include "TempFolder.h"
#include "serials/core/SerimarkTexts.h"
#include "serials/ui/ESSNListCtrl.h"
#include "serials/ui/SerimarkDlg.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace serials;

using namespace std::chrono_literals;
using testsupport::WaitUntil;

namespace {

// A version-2 SNI file of `count` records, the header saying `headerCount`; the records are
// zero except the first byte of each of the first 300 (sparse beyond them).
QString WriteV2File(const QString& path, qint64 count, int headerCount = -1)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    QByteArray header(84, '\0');
    header[0] = 2;
    snitest::PutLe(header, 80, std::uint32_t(headerCount < 0 ? count : headerCount), 4);
    f.write(header);
    for (qint64 i = 0; i < std::min<qint64>(count, 300); ++i)
        f.write(QByteArray(4432, '\0'));
    f.resize(84 + count * 4432);
    return path;
}

struct ListWindow : serialtest::SerimarkWindow
{
    explicit ListWindow(serials::SerimarkDlgOptions options = {})
        : SerimarkWindow({QString(), std::move(options), QSize(1400, 900)})
    {
        messages.Texts(); // the empty server port's message is not what these tests look at
    }
    QList<int> Numbers() const
    {
        QList<int> n;
        for (int r = 0; r < dlg->RecordListCtrl()->rowCount(); ++r)
            n << dlg->RecordListCtrl()->RecordNumberAt(r);
        return n;
    }
    void Wheel(int delta)
    {
        CESSNListCtrl* list = dlg->RecordListCtrl();
        const QPointF at(list->viewport()->rect().center());
        QWheelEvent e(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &e);
        // Timer 1001 rebuilds the page at the new top.
        EXPECT_TRUE(WaitUntil(
            [&] {
                return dlg->RecordListCtrl()->rowCount() == 0 ||
                       dlg->RecordListCtrl()->RecordNumberAt(0) == dlg->Records().Top() + 1;
            },
            5s));
    }
};

QList<int> Range(int from, int to)
{
    QList<int> r;
    for (int i = from; i <= to; ++i)
        r << i;
    return r;
}

} // namespace

// The window with a file of 100 records open.
struct HundredWindow : ListWindow
{
    HundredWindow() : rows(dlg->RecordListCtrl()->VisibleRowCount())
    {
        EXPECT_GE(rows, 10);
        EXPECT_TRUE(dlg->OpenSniFile(WriteV2File(folder.File("big.SNI"), 100)));
    }
    // Drags the thumb so that record `first` is the first row.
    void ShowFrom(int first)
    {
        dlg->OnVScroll(CListPager::SB_THUMBTRACK, first - 1);
        ASSERT_TRUE(WaitUntil([&] { return Numbers().value(0) == first; }, 10s));
    }
    // Double-clicks the third row of the page.
    void DoubleClickThirdRow()
    {
        CESSNListCtrl* list = dlg->RecordListCtrl();
        const QPoint third = list->visualRect(list->model()->index(2, 1)).center();
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, third);
    }

    const int rows;
};

TEST(RecordList, OpensAFileOnItsFirstPageWithAScrollBar)
{
    HundredWindow w;
    EXPECT_EQ(w.Numbers(), Range(1, w.rows));
    EXPECT_TRUE(w.dlg->RecordScrollBar()->isVisible());
    EXPECT_EQ(w.dlg->RecordScrollBar()->maximum(), 100 - w.rows);
}

TEST(RecordList, ScrollBarBottomAndTopShowTheLastAndFirstPages)
{
    HundredWindow w;
    w.dlg->OnVScroll(CListPager::SB_BOTTOM);
    ASSERT_TRUE(WaitUntil([&] { return w.Numbers().value(0) == 101 - w.rows; }, 10s));
    EXPECT_EQ(w.Numbers(), Range(101 - w.rows, 100));
    w.dlg->OnVScroll(CListPager::SB_TOP);
    EXPECT_TRUE(WaitUntil([&] { return w.Numbers().value(0) == 1; }, 10s));
}

TEST(RecordList, WheelMovesFiveRowsANotchAndNeverAboveTheTop)
{
    HundredWindow w;
    w.Wheel(120); // up at the top: nothing
    EXPECT_EQ(w.Numbers().value(0), 1);
    w.Wheel(-120);
    EXPECT_EQ(w.Numbers().value(0), 6);
    EXPECT_EQ(w.dlg->RecordScrollBar()->value(), 5);
    for (int i = 0; i < 3; ++i)
        w.Wheel(-40);
    EXPECT_EQ(w.Numbers().value(0), 11);
}

TEST(RecordList, DoubleClickEditsAndHighlightsTheRecordUnderThePointer)
{
    HundredWindow w;
    w.ShowFrom(41);
    w.DoubleClickThirdRow();
    CESSNListCtrl* list = w.dlg->RecordListCtrl();
    EXPECT_EQ(w.dlg->EditRecord(), 43);
    EXPECT_EQ(list->Highlight(), 43);
    EXPECT_EQ(list->RowColors(43), std::make_pair(QColor(255, 255, 255), QColor(51, 153, 255)));
}

TEST(RecordList, AddedColoursPaintTheRowOfTheirRecord)
{
    HundredWindow w;
    w.ShowFrom(41);
    CESSNListCtrl* list = w.dlg->RecordListCtrl();
    list->AddColor(44, QColor(255, 0, 255), QColor(200, 230, 150));
    EXPECT_EQ(list->item(3, 1)->background().color(), QColor(200, 230, 150));
    EXPECT_EQ(list->item(3, 1)->foreground().color(), QColor(255, 0, 255));
}

// A small file after the large one: one notch down leaves rows 1 to 10, and the highlight
// of the large file is gone.
TEST(RecordList, SmallFileAfterALargeOneCannotPagePastItsEnd)
{
    HundredWindow w;
    w.ShowFrom(41);
    w.DoubleClickThirdRow();
    ASSERT_TRUE(w.dlg->OpenSniFile(WriteV2File(w.folder.File("small.SNI"), 10)));
    EXPECT_EQ(w.Numbers(), Range(1, 10));
    EXPECT_FALSE(w.dlg->RecordScrollBar()->isVisible());
    EXPECT_EQ(w.dlg->RecordListCtrl()->Highlight(), -1);
    w.Wheel(-120);
    EXPECT_EQ(w.Numbers(), Range(1, 10));
}

// A header count of 50 over 10 records: 10 rows, no scroll bar, no failure.
TEST(RecordList, HeaderCountOverTheRecordsListsTheRecordsThere)
{
    ListWindow w;
    ASSERT_TRUE(w.dlg->OpenSniFile(WriteV2File(w.folder.File("short.SNI"), 10, 50)));
    EXPECT_EQ(w.Numbers(), Range(1, 10));
    EXPECT_FALSE(w.dlg->RecordScrollBar()->isVisible());
    EXPECT_TRUE(w.messages.Texts().filter("File open failed").isEmpty());
}

TEST(RecordList, PagesAHundredThousandRecordFile)
{
    ListWindow w;
    const int rows = w.dlg->RecordListCtrl()->VisibleRowCount();
    ASSERT_TRUE(w.dlg->OpenSniFile(WriteV2File(w.folder.File("huge.SNI"), 100000)));
    EXPECT_EQ(w.Numbers(), Range(1, rows));
    w.dlg->OnVScroll(CListPager::SB_BOTTOM);
    ASSERT_TRUE(WaitUntil([&] { return w.Numbers().value(0) == 100001 - rows; }, 10s));
    EXPECT_EQ(w.Numbers(), Range(100001 - rows, 100000));
    w.dlg->OnVScroll(CListPager::SB_TOP);
    ASSERT_TRUE(WaitUntil([&] { return w.Numbers().value(0) == 1; }, 10s));
    w.Wheel(-120);
    EXPECT_EQ(w.Numbers(), Range(6, rows + 5));
}

// A recording in progress pauses (the burst-over watchdog runs out) and the user turns the
// wheel over the list: the pages of the recording so far are shown, read from its file and
// from the rows kept, and the next record brings the list back to the recording's end.
TEST(RecordList, TheWheelPagesARecordingInAPause)
{
    serials::SerimarkDlgOptions options = serialtest::FixedClockOptions();
    options.realTimeWatchdogMs = 3600 * 1000; // only the timer event below runs it out
    ListWindow w(options);
    const int rows = w.dlg->RecordListCtrl()->VisibleRowCount();
    ASSERT_GE(rows, 10);
    testsupport::ScriptedMachine machine;
    ASSERT_TRUE(w.dlg->ConnectPort(machine.PortPath(), "115200"));
    const int count = 2 * rows + 10; // three notches up show records of the file alone
    QByteArray burst = testsupport::MachineFrame(10, 20, snitest::V2Header());
    for (int i = 0; i < count; ++i)
        burst += testsupport::MachineFrame(10, 21, snitest::PatternRecord(4432, i));
    machine.Send(burst);
    ASSERT_TRUE(WaitUntil([&] { return w.dlg->Records().Count() == count; }, 30s));
    EXPECT_EQ(w.Numbers(), Range(count - rows + 1, count));

    // The pause: the watchdog's own timer event.
    QTimer* watchdog = w.dlg->RealTimeWatchdog();
    ASSERT_TRUE(watchdog->isActive());
    QTimerEvent timeout(watchdog->timerId());
    QApplication::sendEvent(watchdog, &timeout);
    ASSERT_FALSE(w.dlg->IsRealTime());
    ASSERT_TRUE(w.dlg->RecordListCtrl()->Wheel());

    w.Wheel(120);
    EXPECT_EQ(w.Numbers(), Range(count - rows - 4, count - 5));
    w.Wheel(120);
    w.Wheel(120);
    EXPECT_EQ(w.Numbers(), Range(count - rows - 14, count - 15)) << "records from the file alone";
    for (int i = 0; i < 3; ++i)
        w.Wheel(-120);
    EXPECT_EQ(w.Numbers(), Range(count - rows + 1, count));
    w.Wheel(120);
    EXPECT_EQ(w.Numbers().size(), rows);

    // The machine goes on: the list is back at the recording's end with the new record.
    machine.SendFrame(10, 21, snitest::PatternRecord(4432, count));
    ASSERT_TRUE(WaitUntil([&] { return w.dlg->Records().Count() == count + 1; }, 30s));
    EXPECT_EQ(w.Numbers(), Range(count - rows + 2, count + 1));
    machine.SendFrame(10, 22, QByteArray());
    ASSERT_TRUE(WaitUntil([&] { return w.dlg->Control(CSerimarkDlg::IDC_OPEN)->isEnabled(); }, 30s));
    EXPECT_EQ(w.Numbers(), Range(count - rows + 2, count + 1));
    EXPECT_EQ(w.messages.Texts(), QStringList{"Listen failed!"}) << "no server port: nothing else";
    w.dlg->DisconnectPort();
}
