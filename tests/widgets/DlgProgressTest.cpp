// The shared progress dialog in both variants: granularity, the busy animation's bounds,
// the looks, and steps a worker hands over to the window.
#include "widgets/DlgProgress.h"
#include "link/WorkerHandOver.h"
#include "Pty.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>


using namespace std::chrono_literals;
using widgets::CDlgProgress;
using widgets::CSegmentedBar;

TEST(DlgProgress, TotalsStepsAndFinish)
{
    CDlgProgress dlg(nullptr, CDlgProgress::Variant::Sumora);
    struct Case
    {
        int total, granularity, full;
    };
    for (const Case& c :
         {Case{0, 1, 10}, Case{25, 3, 30}, Case{99, 10, 100}, Case{-10, 1, 10}, Case{-100, 1, 10}}) {
        // Each total sets the granularity to total / 10 rounded up, at least 1, and the full scale
        // to ten times that. For example, 25 gives 3 and 30, and zero or negative totals give 1
        // and 10. Each call also clears the lit blocks.
        dlg.SetProgressTotal(c.total);
        EXPECT_EQ(dlg.Bar()->Granularity(), c.granularity) << c.total;
        EXPECT_EQ(dlg.Bar()->FullScale(), c.full) << c.total;
        EXPECT_EQ(dlg.Bar()->LitBlocks(), 0);
    }
    dlg.SetProgressTotal(25);
    for (int i = 0; i < 7; ++i)
        dlg.StepProgress();
    // Seven steps on a full scale of 30 light int(10 × 7 / 30) = 2 of the 10 blocks.
    EXPECT_EQ(dlg.Bar()->LitBlocks(), 2); // int(10 x 7 / 30)
    dlg.FinishProgress();
    EXPECT_EQ(dlg.Bar()->LitBlocks(), 10);
    dlg.SetProgressTotal(3);
    // Finishing right after a new total, with no steps, still lights all 10 blocks.
    dlg.FinishProgress();
    EXPECT_EQ(dlg.Bar()->LitBlocks(), 10);
}

TEST(DlgProgress, BusyLookStaysWithinTheBlocksAndLooksPerVariant)
{
    CDlgProgress sumora(nullptr, CDlgProgress::Variant::Sumora);
    sumora.SetProgressMode(1);
    EXPECT_EQ(sumora.Bar()->Motion(), CSegmentedBar::BackAndForth);
    EXPECT_EQ(sumora.Bar()->FillMode(), CSegmentedBar::OneBlock);
    EXPECT_EQ(sumora.Bar()->LitFace(), QColor(240, 190, 255));
    EXPECT_EQ(sumora.Bar()->Edge(), QColor(50, 90, 135));
    // The busy look lights one block that moves 1 through 9 and then turns back. It never leaves
    // the range 0 to 9.
    QList<int> seen;
    for (int i = 0; i < 25; ++i) {
        sumora.Bar()->Advance();
        seen << sumora.Bar()->LitIndex();
        EXPECT_GE(sumora.Bar()->LitIndex(), 0);
        EXPECT_LE(sumora.Bar()->LitIndex(), 9);
    }
    EXPECT_EQ(seen.mid(0, 12), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 7, 6}));
    sumora.SetProgressMode(3); // Sumora: unchanged
    EXPECT_EQ(sumora.Bar()->Motion(), CSegmentedBar::BackAndForth);
    sumora.show();
    sumora.BusyStart();
    EXPECT_TRUE(sumora.Bar()->IsRunning());
    sumora.BusyEnd();
    EXPECT_FALSE(sumora.Bar()->IsRunning());
    // BusyEnd stops the Sumora animation but leaves the dialog shown, and only the Escape key
    // hides it.
    EXPECT_TRUE(sumora.isVisible()); // Sumora hides it itself
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&sumora, &esc);
    EXPECT_FALSE(sumora.isVisible());

    CDlgProgress serimark(nullptr, CDlgProgress::Variant::Serimark);
    serimark.SetProgressMode(1);
    // For Serimark, mode 3 after mode 1 switches to the left-to-right look.
    serimark.SetProgressMode(3); // Serimark: any look but 1 is look 2
    EXPECT_EQ(serimark.Bar()->Motion(), CSegmentedBar::LeftToRight);
    EXPECT_EQ(serimark.Bar()->LitFace(), QColor(0, 128, 255));
    EXPECT_EQ(serimark.Bar()->Background(), QColor(160, 190, 220));
    serimark.show();
    serimark.BusyStart();
    serimark.BusyEnd();
    // In the Serimark variant both BusyEnd and FinishProgress hide the dialog.
    EXPECT_FALSE(serimark.isVisible());
    serimark.show();
    serimark.FinishProgress();
    EXPECT_FALSE(serimark.isVisible());
}

// As the programs drive it: a worker's steps come through the window's hand-over, and the
// receiver steps the dialog on the GUI thread, in order, the finish after every step.
TEST(DlgProgress, StepsHandedOverFromAWorkerArriveInOrderBeforeTheFinish)
{
    CDlgProgress dlg(nullptr, CDlgProgress::Variant::Serimark);
    dlg.SetProgressMode(3);
    // A total of 40 gives a full scale of 40, so each of the 20 steps below moves the position by
    // one.
    dlg.SetProgressTotal(40);
    dlg.show();
    enum class Report { Step, Finish };
    int posAtFinish = -1;
    machinelink::WorkerHandOver<Report> reports(4, [&](Report& report) {
        // Every report must be handled on the dialog's own thread, not on the worker.
        EXPECT_EQ(QThread::currentThread(), dlg.thread());
        if (report == Report::Step) {
            dlg.StepProgress();
        } else {
            posAtFinish = dlg.Bar()->Pos();
            dlg.FinishProgress();
        }
    });
    reports.StartWorker([&] {
        for (int i = 0; i < 20; ++i)
            reports.Post(Report::Step);
        reports.Post(Report::Finish);
    });
    // The finish hides a Serimark dialog, so its hiding shows the finish report was handled.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !dlg.isVisible(); }, 10s));
    // The worker is joined only after the reports were handled, so nothing is still posting when
    // the test ends.
    reports.JoinWorker();
    // A position of 20 at the finish shows that all 20 steps were handled before it.
    EXPECT_EQ(posAtFinish, 20);
    EXPECT_EQ(dlg.Bar()->LitBlocks(), 10) << "the finish fills the bar";
}
