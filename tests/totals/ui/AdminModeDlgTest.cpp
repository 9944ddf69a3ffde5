// The admin-mode dialog offscreen: the folder picker's outcomes, the list and labels of a
// folder, a coin entry, and Save with no row selected.
#include "Clicks.h"
#include "SumoraTestKit.h"

#include "platform/Workbook.h"
#include "totals/ui/AdminModeDlg.h"

#include <QDir>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace sumoratest;
using namespace totals;

namespace {

void WriteBook(const QString& path, const QString& teller, const QString& currency, int count, int value)
{
    platform::Workbook book;
    book.SetCell(2, 1, "1");
    book.SetCell(2, 8, teller);
    book.SetCell(2, 10, currency);
    book.SetCell(2, 42, QString::number(count));
    book.SetCell(2, 43, QString::number(value));
    ASSERT_TRUE(book.SaveAs(path));
}

struct AdminSession
{
    AdminSession()
    {
        QDir().mkpath(folder.File("Config"));
        WriteFile(folder.File("Config/MachineInfo.ini"), "[Product]\n1=QL-20\n[Series]\n1=S\n");
        SumoraServices services;
        services.chooseFolder = [this](QWidget*, const QString&, const QString&) { return chosen; };
        dlg = StartLoggedIn(folder, services);
    }
    // Opens admin mode through the special password with `folder` as the picked folder.
    void Open(const QString& folder)
    {
        chosen = folder;
        OpenWithSpecialPassword(*dlg, &CSumoraDlg::OnAdminMode);
    }
    QString chosen;
    testsupport::TempWorkFolder folder;
    std::unique_ptr<CSumoraDlg> dlg;
};

} // namespace

TEST(SumoraAdminMode, PickerOutcomesListAndCoins)
{
    AdminSession s;
    testsupport::MessageRecorder messages;
    s.Open(QString());
    QTemporaryDir empty;
    s.Open(empty.path());
    QTemporaryDir dir;
    WriteBook(dir.filePath("SUMORA-Excel-20170102-kim.xls"), "kim", "USD", 160, 13500);
    WriteBook(dir.filePath("SUMORA-Excel-20170102-lee.xls"), "lee", "EUR", 5, 500);
    WriteFile(dir.filePath("bad.xls"), "junk");
    s.Open(dir.path());
    EXPECT_EQ(messages.Texts(),
              (QStringList{"No directory selected!", "Excel file does not exist in selected folder!",
                           "Can not load Excel file!"}));
    QFile::remove(dir.filePath("bad.xls"));
    s.Open(dir.path());
    CDlgAdminMode* admin = s.dlg->AdminModeDlg();
    ASSERT_TRUE(admin->isVisible());
    EXPECT_TRUE(s.dlg->findChild<QPushButton*>(IdName(SumoraId::AdminMode))->isEnabled());
    auto* list = admin->findChild<QTableWidget*>("1123");
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_TRUE(list->isColumnHidden(0));
    EXPECT_EQ(list->item(0, 4)->text(), "13,500");
    EXPECT_TRUE(admin->findChild<QLabel*>("1125")->text().endsWith(": 14,000"));

    // Save with no row selected does nothing.
    admin->OnSaveCoins();
    admin->OnClickTotalList(0);
    admin->OnCoinsAdd();
    Edit(*admin, 1129)->setText("1234");
    testsupport::Click(Button(*admin, 1093));
    EXPECT_EQ(list->item(0, 5)->text(), "1,234");
    EXPECT_EQ(list->item(0, 6)->text(), "14,734");
    EXPECT_TRUE(admin->findChild<QLabel*>("1126")->text().endsWith(": 1,234"));
    EXPECT_TRUE(admin->findChild<QLabel*>("1125")->text().endsWith(": 14,000"));
    EXPECT_FALSE(Edit(*admin, 1129)->isEnabled());

    admin->OnMakeExcel();
    EXPECT_EQ(messages.Texts().back(), "Excel store completed!");
    const std::optional<platform::Workbook> total = platform::Workbook::Read(
        dir.filePath("SUMORA-Excel-" + QDate::currentDate().toString("yyyyMMdd") + "-Total.xls"));
    ASSERT_TRUE(total);
    EXPECT_EQ(platform::Workbook::CellText(total->Active().Cell(6, 4)), "1234");
}

namespace {

// A folder holding a workbook on which the legacy reader crashes (found by fuzzing) is
// refused with the load message, and the admin dialog stays closed.
TEST(SumoraAdminMode, AWorkbookThatCrashesTheLegacyReaderIsRefused)
{
    AdminSession s;
    testsupport::MessageRecorder messages;
    for (const char* name : {"legacy-crash-1.xls", "legacy-crash-2.xls"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        WriteBook(dir.filePath("SUMORA-Excel-20170102-kim.xls"), "kim", "USD", 160, 13500);
        ASSERT_TRUE(QFile::copy(QStringLiteral(WORKBOOK_TEST_DATA "/") + QLatin1String(name),
                                dir.filePath("SUMORA-Excel-20170102-lee.xls")));
        const qsizetype before = messages.Texts().size();
        s.Open(dir.path());
        EXPECT_EQ(messages.Texts().mid(before), QStringList{"Can not load Excel file!"});
        if (CDlgAdminMode* admin = s.dlg->AdminModeDlg()) {
            EXPECT_FALSE(admin->isVisible());
        }
    }
}

} // namespace
