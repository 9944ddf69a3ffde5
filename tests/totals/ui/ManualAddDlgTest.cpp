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

TEST(SumoraManualAdd, TypingRecomputesAndTheKeyboardNeverCloses)
{
    ManualSession s;
    CDlgManualAdd* m = s.Open(1);
    ASSERT_TRUE(m->isVisible());
    EXPECT_EQ(s.Label(1048), "100");
    EXPECT_EQ(Edit(*m, 1049)->text(), "3");
    EXPECT_FALSE(Edit(*m, 1049)->isEnabled());
    EXPECT_FALSE(Edit(*m, 1057)->isVisible());
    QTest::keyClicks(Edit(*m, 1051), "5");
    EXPECT_EQ(Edit(*m, 1050)->text(), "800");
    EXPECT_EQ(s.Label(1098), "10");
    EXPECT_EQ(s.Label(1100), "900");
    testsupport::Click(Button(*m, 1094));
    EXPECT_TRUE(Edit(*m, 1049)->isEnabled());
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(m, Qt::Key(key));
        EXPECT_TRUE(m->isVisible()) << key;
    }
}

TEST(SumoraManualAdd, EntriesComeBackForTheSameRowOnlyAndSaveRewritesIt)
{
    ManualSession s;
    CDlgManualAdd* m = s.Open(1);
    Edit(*m, 1051)->setText("5");
    m->close();
    EXPECT_FALSE(m->isVisible());
    s.Open(0);
    EXPECT_EQ(Edit(*m, 1051)->text(), "");
    m->close();
    s.Open(1);
    // The entries closed with row 0 replaced those of row 1.
    EXPECT_EQ(Edit(*m, 1051)->text(), "");
    Edit(*m, 1051)->setText("5");
    m->close();
    s.Open(1);
    EXPECT_EQ(Edit(*m, 1051)->text(), "5");

    testsupport::Click(Button(*m, 1093));
    EXPECT_FALSE(m->isVisible());
    EXPECT_EQ(ReadFile(s.Csv()),
              kHeader + kRow1 +
                  "2,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,alice,SN12345678,USD,2,U100,8,800,U50,2,"
                  "100,,,,,,,,,,,,,,,,,,,,,,,,,10,900,\r\n");
    EXPECT_EQ(s.dlg->PassedRows().Cell(1, PassedCol::TotalValue), "900");
    // After a Save the entries are spent.
    s.Open(1);
    EXPECT_EQ(Edit(*m, 1051)->text(), "");
    EXPECT_EQ(Edit(*m, 1049)->text(), "8");
}

TEST(SumoraManualAdd, ARowChangedUnderneathIsNotSaved)
{
    ManualSession s;
    testsupport::MessageRecorder messages;
    CDlgManualAdd* m = s.Open(1);
    Edit(*m, 1051)->setText("5");
    // The line changes in the file while the dialog is open.
    const QByteArray changed = kHeader + kRow1 + QByteArray(kRow2).replace("10:11:12", "10:11:13");
    WriteFile(s.Csv(), changed);
    testsupport::Click(Button(*m, 1093));
    EXPECT_TRUE(m->isVisible());
    EXPECT_EQ(messages.Texts(), QStringList{"Save failed!"});
    EXPECT_EQ(ReadFile(s.Csv()), changed);
    EXPECT_EQ(QDir(s.folder.File("Data")).entryList(QDir::Files), QStringList{"SUMORA-CntData-20170102.csv"});
}
