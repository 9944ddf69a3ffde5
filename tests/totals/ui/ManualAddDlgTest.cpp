// The manual-add dialog offscreen: opened for the selected row behind the special password,
// values and totals following the typing, the keyboard rule, kept entries, and Save.
#include "Clicks.h"
#include "SumoraTestKit.h"

#include "totals/ui/ManualAddDlg.h"

#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace sumoratest;
using namespace totals;

namespace {

const QByteArray kHeader =
    "[],[],[],[],[],[],[],[],[],[],[],[ 0],[ 0],[ 0],[ 1],[ 1],[ 1],[ 2],[ 2],[ 2],[ 3],[ 3],[ 3],[ 4],[ "
    "4],[ 4],"
    "[ 5],[ 5],[ 5],[ 6],[ 6],[ 6],[ 7],[ 7],[ 7],[ 8],[ 8],[ 8],[ 9],[ 9],[ 9],[],[],[],\r\n";
const QByteArray kRow1 =
    "1,01/02/2017,10:00:00,N/A,N/A,N/A,N/A,N/A,SN,USD,1,U100,1,100,,,,,,,,,,,,,,,,,,,,,,,,,,,,,"
    "1,100,,\r\n";
const QByteArray kRow2 =
    "2,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,N/A,SN12345678,USD,2,U100,3,300,U50,2,100,,,,,,,,,,,,,,"
    ",,,,,,,,,,,5,400,,\r\n";

struct ManualSession
{
    ManualSession()
    {
        QDir().mkpath(folder.File("Data"));
        QDir().mkpath(folder.File("Config"));
        WriteFile(folder.File("Config/MachineInfo.ini"), "[Product]\n1=QL-20\n[Series]\n1=S\n");
        WriteFile(Csv(), kHeader + kRow1 + kRow2);
        dlg = StartLoggedIn(folder, FixedTimeServices());
    }
    QString Csv() const { return folder.File("Data/SUMORA-CntData-20170102.csv"); }
    // Selects list row `row` and opens the dialog through the special password.
    CDlgManualAdd* Open(int row)
    {
        auto* list = dlg->findChild<QTreeView*>(IdName(SumoraId::ListPassed));
        dlg->OnClickPassedList(list->model()->index(row, 0));
        OpenWithSpecialPassword(*dlg, &CSumoraDlg::OnManualAdd);
        return dlg->ManualAddDlg();
    }
    QString Label(int id) const
    {
        return dlg->ManualAddDlg()->findChild<QLabel*>(QString::number(id))->text();
    }

    testsupport::TempWorkFolder folder;
    std::unique_ptr<CSumoraDlg> dlg;
};

} // namespace

TEST(SumoraManualAdd, OpensOnTheSelectedRowWithItsCountsLocked)
{
    ManualSession s;
    CDlgManualAdd* m = s.Open(1);
    ASSERT_TRUE(m->isVisible());
    // Row 2 of the file: U100 counted 3 times, U50 twice; a third denomination row is hidden.
    EXPECT_EQ(s.Label(ManualAddId::DenomLabel(0)), "100");
    EXPECT_EQ(Edit(*m, ManualAddId::Count(0))->text(), "3");
    EXPECT_FALSE(Edit(*m, ManualAddId::Count(0))->isEnabled());
    EXPECT_FALSE(Edit(*m, ManualAddId::Count(2))->isVisible());
}

TEST(SumoraManualAdd, TypingAManualCountRecomputesValueAndTotals)
{
    ManualSession s;
    CDlgManualAdd* m = s.Open(1);
    QTest::keyClicks(Edit(*m, ManualAddId::Manual(0)), "5");
    // 3 + 5 notes of 100; totals 10 notes (8 + 2) worth 800 + 100.
    EXPECT_EQ(Edit(*m, ManualAddId::Value(0))->text(), "800");
    EXPECT_EQ(s.Label(ManualAddId::TotalCount), "10");
    EXPECT_EQ(s.Label(ManualAddId::TotalValue), "900");
}

TEST(SumoraManualAdd, ModifyUnlocksTheCounts)
{
    ManualSession s;
    CDlgManualAdd* m = s.Open(1);
    ASSERT_FALSE(Edit(*m, ManualAddId::Count(0))->isEnabled());
    testsupport::Click(Button(*m, ManualAddId::Modify));
    EXPECT_TRUE(Edit(*m, ManualAddId::Count(0))->isEnabled());
}

// The dialog opens at the main window's top-left screen corner at its own size, wherever it
// was placed: over a main window at (200, 0), not where the window system would put it.
TEST(SumoraManualAdd, OpensAtTheMainWindowsTopLeftCornerKeepingItsSize)
{
    ManualSession s;
    s.dlg->move(200, 0);
    s.dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.dlg.get()));
    CDlgManualAdd* m = s.dlg->ManualAddDlg();
    m->move(490, 264);
    m->resize(640, 420);
    ASSERT_EQ(s.Open(1), m);
    EXPECT_EQ(m->frameGeometry().topLeft(), s.dlg->frameGeometry().topLeft());
    EXPECT_EQ(m->frameGeometry().topLeft(), QPoint(200, 0));
    EXPECT_EQ(m->size(), QSize(640, 420));
}

TEST(SumoraManualAdd, EnterAndEscapeNeverClose)
{
    ManualSession s;
    CDlgManualAdd* m = s.Open(1);
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(m, Qt::Key(key));
        EXPECT_TRUE(m->isVisible()) << key;
    }
}

TEST(SumoraManualAdd, EntriesComeBackForTheSameRowOnly)
{
    ManualSession s;
    CDlgManualAdd* m = s.Open(1);
    Edit(*m, ManualAddId::Manual(0))->setText("5");
    m->close();
    EXPECT_FALSE(m->isVisible());
    s.Open(0);
    EXPECT_EQ(Edit(*m, ManualAddId::Manual(0))->text(), "");
    m->close();
    s.Open(1);
    // The entries closed with row 0 replaced those of row 1.
    EXPECT_EQ(Edit(*m, ManualAddId::Manual(0))->text(), "");
    Edit(*m, ManualAddId::Manual(0))->setText("5");
    m->close();
    s.Open(1);
    EXPECT_EQ(Edit(*m, ManualAddId::Manual(0))->text(), "5");
}

TEST(SumoraManualAdd, SaveRewritesTheRowAndSpendsTheEntries)
{
    ManualSession s;
    CDlgManualAdd* m = s.Open(1);
    Edit(*m, ManualAddId::Manual(0))->setText("5");
    m->close();
    s.Open(1);
    ASSERT_EQ(Edit(*m, ManualAddId::Manual(0))->text(), "5");

    testsupport::Click(Button(*m, ManualAddId::Save));
    EXPECT_FALSE(m->isVisible());
    EXPECT_EQ(ReadFile(s.Csv()),
              kHeader + kRow1 +
                  "2,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,alice,SN12345678,USD,2,U100,8,800,U50,2,"
                  "100,,,,,,,,,,,,,,,,,,,,,,,,,10,900,\r\n");
    EXPECT_EQ(s.dlg->PassedRows().Cell(1, PassedCol::TotalValue), "900");
    // After a Save the entries are spent.
    s.Open(1);
    EXPECT_EQ(Edit(*m, ManualAddId::Manual(0))->text(), "");
    EXPECT_EQ(Edit(*m, ManualAddId::Count(0))->text(), "8");
}

TEST(SumoraManualAdd, ARowChangedUnderneathIsNotSaved)
{
    ManualSession s;
    testsupport::MessageRecorder messages;
    CDlgManualAdd* m = s.Open(1);
    Edit(*m, ManualAddId::Manual(0))->setText("5");
    // The line changes in the file while the dialog is open.
    const QByteArray changed = kHeader + kRow1 + QByteArray(kRow2).replace("10:11:12", "10:11:13");
    WriteFile(s.Csv(), changed);
    testsupport::Click(Button(*m, ManualAddId::Save));
    EXPECT_TRUE(m->isVisible());
    EXPECT_EQ(messages.Texts(), QStringList{"Save failed!"});
    EXPECT_EQ(ReadFile(s.Csv()), changed);
    EXPECT_EQ(QDir(s.folder.File("Data")).entryList(QDir::Files), QStringList{"SUMORA-CntData-20170102.csv"});
}
