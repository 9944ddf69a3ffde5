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
    // Puts a callback in place of the dialog's folder picker: it records each start folder and
    // returns answer, where an empty answer stands for a cancel.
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
    // A new dialog starts on File Copy, so the source edit is on and the Self Numbering folder
    // edit is off.
    CRenameFiles dlg;
    EXPECT_EQ(dlg.windowTitle(), "Rename As...");
    EXPECT_TRUE(dlg.Controls().m_btnFileCopy->isChecked());
    EXPECT_TRUE(dlg.Controls().m_edtSource->isEnabled());
    EXPECT_FALSE(dlg.Controls().m_edtDirectory->isEnabled());
    EXPECT_EQ(dlg.Controls().m_stcStartNumber->text(), "Start Numer                :");
    // Clicking the Self Numbering choice switches the job, turns off the source picker button and
    // turns on the start number edit.
    testsupport::Click(dlg.Controls().m_btnSelfNumbering);
    EXPECT_EQ(dlg.Job(), CRenameFiles::RenameJob::SelfNumbering);
    EXPECT_FALSE(dlg.Controls().m_btnSelectSource->isEnabled());
    EXPECT_TRUE(dlg.Controls().m_edtStartNumber->isEnabled());
    testsupport::Click(dlg.Controls().m_btnFileCopy);
    EXPECT_EQ(dlg.Job(), CRenameFiles::RenameJob::FileCopy);
    EXPECT_TRUE(dlg.Controls().m_edtDestination->isEnabled());
}

TEST(RenameFilesDialog, SelectStartsInTheEditOrTheStartFolder)
{
    CRenameFiles dlg;
    PickerScript picker(dlg);
    dlg.SetStartFolder("/start");
    picker.answer = "/data/images/";
    // With the source edit empty the picker starts in the start folder, and the chosen folder
    // loses its trailing slash.
    testsupport::Click(dlg.Controls().m_btnSelectSource);
    EXPECT_EQ(dlg.Controls().m_edtSource->text(), "/data/images");
    picker.answer.clear(); // a cancel changes nothing
    // This second pick starts in the folder the edit now holds.
    testsupport::Click(dlg.Controls().m_btnSelectSource);
    EXPECT_EQ(dlg.Controls().m_edtSource->text(), "/data/images");
    EXPECT_EQ(picker.starts, QStringList({"/start", "/data/images"}));
}

TEST(RenameFilesDialog, RunWithoutASourceSaysSoAndFails)
{
    testsupport::MessageRecorder messages;
    CRenameFiles dlg;
    // With no source entered the run stops at once with one message and a failed result.
    testsupport::Click(dlg.Controls().m_btnRun);
    EXPECT_EQ(messages.Texts(), QStringList({"Select Source Directory.\n"}));
    EXPECT_EQ(dlg.Controls().m_stcResult->text(), "FAIL");
}

TEST(RenameFilesDialog, RunCopiesAndShowsTheResultWithoutAMessage)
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
    dlg.Controls().m_edtSource->setText(tmp.filePath("src"));
    dlg.Controls().m_edtDestination->setText(tmp.filePath("dst"));
    // 4.raw is copied into the empty destination as 1.raw, and success shows in the result label
    // only.
    testsupport::Click(dlg.Controls().m_btnRun);
    EXPECT_EQ(dlg.Controls().m_stcResult->text(), "PASS 1 Files.");
    EXPECT_TRUE(QFile::exists(tmp.filePath("dst/1.raw")));
    EXPECT_TRUE(messages.Texts().isEmpty());
}
