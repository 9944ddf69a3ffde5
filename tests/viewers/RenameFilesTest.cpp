// The "Rename As..." dialog: job controls, the folder picker and a run with its messages.
#include "viewers/ui/RenameFiles.h"

#include "Clicks.h"
#include "MessageRecorder.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace viewers;

namespace {
// Answers the dialog's folder questions and records where each started.
struct PickerScript
{
    explicit PickerScript(CRenameFiles& dlg)
    {
        dlg.SetFolderPicker([this](QWidget*, const QString& start) {
            starts.append(start);
            return answer;
        });
    }
    QStringList starts;
    QString answer;
};
} // namespace

TEST(RenameFilesDialog, JobsEnableTheirControls)
{
    CRenameFiles dlg;
    EXPECT_EQ(dlg.windowTitle(), "Rename As...");
    EXPECT_TRUE(dlg.m_btnFileCopy->isChecked());
    EXPECT_TRUE(dlg.m_edtSource->isEnabled());
    EXPECT_FALSE(dlg.m_edtDirectory->isEnabled());
    EXPECT_EQ(dlg.m_stcStartNumber->text(), "Start Numer                :");
    testsupport::Click(dlg.m_btnSelfNumbering);
    EXPECT_EQ(dlg.m_nJob, 1);
    EXPECT_FALSE(dlg.m_btnSelectSource->isEnabled());
    EXPECT_TRUE(dlg.m_edtStartNumber->isEnabled());
    testsupport::Click(dlg.m_btnFileCopy);
    EXPECT_EQ(dlg.m_nJob, 0);
    EXPECT_TRUE(dlg.m_edtDestination->isEnabled());
}

TEST(RenameFilesDialog, SelectStartsInTheEditOrTheStartFolder)
{
    CRenameFiles dlg;
    PickerScript picker(dlg);
    dlg.SetStartFolder("/start");
    picker.answer = "/data/images/";
    testsupport::Click(dlg.m_btnSelectSource);
    EXPECT_EQ(dlg.m_edtSource->text(), "/data/images");
    picker.answer.clear(); // a cancel changes nothing
    testsupport::Click(dlg.m_btnSelectSource);
    EXPECT_EQ(dlg.m_edtSource->text(), "/data/images");
    EXPECT_EQ(picker.starts, QStringList({"/start", "/data/images"}));
}

TEST(RenameFilesDialog, RunShowsTheMessageAndTheResult)
{
    testsupport::MessageRecorder messages;
    QTemporaryDir tmp;
    QDir(tmp.path()).mkdir("src");
    QDir(tmp.path()).mkdir("dst");
    QFile f(tmp.filePath("src/4.raw"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("four");
    f.close();

    CRenameFiles dlg;
    testsupport::Click(dlg.m_btnRun);
    EXPECT_EQ(messages.Texts(), QStringList({"Select Source Directory.\n"}));
    EXPECT_EQ(dlg.m_stcResult->text(), "FAIL");

    dlg.m_edtSource->setText(tmp.filePath("src"));
    dlg.m_edtDestination->setText(tmp.filePath("dst"));
    testsupport::Click(dlg.m_btnRun);
    EXPECT_EQ(dlg.m_stcResult->text(), "PASS 1 Files.");
    EXPECT_TRUE(QFile::exists(tmp.filePath("dst/1.raw")));
    EXPECT_EQ(messages.Texts().size(), 1);
}
