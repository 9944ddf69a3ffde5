// The admin-mode dialog offscreen: the folder picker's outcomes, the list and labels of a
// folder, a coin entry, and the totals workbook.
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
    // Opens admin mode on a folder of two report workbooks: kim's 160 USD notes worth 13,500
    // and lee's 5 EUR notes worth 500.
    CDlgAdminMode* OpenTwoTellers()
    {
        WriteBook(books.filePath("SUMORA-Excel-20170102-kim.xls"), "kim", "USD", 160, 13500);
        WriteBook(books.filePath("SUMORA-Excel-20170102-lee.xls"), "lee", "EUR", 5, 500);
        Open(books.path());
        return dlg->AdminModeDlg();
    }
    // Selects list row `row` and saves `coins` as its coin value.
    void SaveCoins(CDlgAdminMode& admin, int row, const QString& coins)
    {
        admin.OnClickTotalList(row);
        admin.OnCoinsAdd();
        Edit(admin, AdminId::Coin)->setText(coins);
        testsupport::Click(Button(admin, AdminId::Save));
    }
    QString chosen;
    QTemporaryDir books;
    testsupport::TempWorkFolder folder;
    std::unique_ptr<CSumoraDlg> dlg;
};

} // namespace

QString LabelText(const QWidget& dlg, int id)
{
    return dlg.findChild<QLabel*>(IdName(id))->text();
}

TEST(SumoraAdminMode, EachPickerOutcomeIsReported)
{
    AdminSession s;
    testsupport::MessageRecorder messages;
    s.Open(QString());
    QTemporaryDir empty;
    s.Open(empty.path());
    QTemporaryDir dir;
    WriteBook(dir.filePath("SUMORA-Excel-20170102-kim.xls"), "kim", "USD", 160, 13500);
    WriteFile(dir.filePath("bad.xls"), "junk");
    s.Open(dir.path());
    EXPECT_EQ(messages.Texts(),
              (QStringList{"No directory selected!", "Excel file does not exist in selected folder!",
                           "Can not load Excel file!"}));
}

TEST(SumoraAdminMode, AFolderIsListedPerTellerWithItsNoteTotal)
{
    AdminSession s;
    CDlgAdminMode* admin = s.OpenTwoTellers();
    ASSERT_TRUE(admin && admin->isVisible());
    EXPECT_TRUE(Button(*s.dlg, SumoraId::AdminMode)->isEnabled());
    auto* list = admin->findChild<QTableWidget*>(IdName(AdminId::TotalList));
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_TRUE(list->isColumnHidden(0));
    EXPECT_EQ(list->item(0, 4)->text(), "13,500");
    EXPECT_TRUE(LabelText(*admin, AdminId::NoteTotal).endsWith(": 14,000"));
}

TEST(SumoraAdminMode, SavedCoinsAreAddedToTheSelectedRowAndTheCoinTotal)
{
    AdminSession s;
    CDlgAdminMode* admin = s.OpenTwoTellers();
    ASSERT_TRUE(admin);
    // Save with no row selected does nothing.
    admin->OnSaveCoins();
    s.SaveCoins(*admin, 0, "1234");
    auto* list = admin->findChild<QTableWidget*>(IdName(AdminId::TotalList));
    EXPECT_EQ(list->item(0, 5)->text(), "1,234");
    EXPECT_EQ(list->item(0, 6)->text(), "14,734");
    EXPECT_TRUE(LabelText(*admin, AdminId::CoinTotal).endsWith(": 1,234"));
    EXPECT_TRUE(LabelText(*admin, AdminId::NoteTotal).endsWith(": 14,000"));
    EXPECT_FALSE(Edit(*admin, AdminId::Coin)->isEnabled());
}

TEST(SumoraAdminMode, MakeExcelWritesTheCoinsIntoTheTotalsWorkbook)
{
    AdminSession s;
    testsupport::MessageRecorder messages;
    CDlgAdminMode* admin = s.OpenTwoTellers();
    ASSERT_TRUE(admin);
    s.SaveCoins(*admin, 0, "1234");
    const QString base = s.books.filePath("SUMORA-Excel-" + QDate::currentDate().toString("yyyyMMdd") + "-Total");
    testsupport::Click(Button(*admin, AdminId::MakeExcel));
    EXPECT_EQ(messages.Texts().back(), "Excel store completed!\n" + base + ".xls");
    const std::optional<platform::Workbook> total = platform::Workbook::Read(base + ".xls");
    ASSERT_TRUE(total);
    EXPECT_EQ(platform::Workbook::CellText(total->Active().Cell(6, 4)), "1234");

    // Made again: the first workbook stays byte for byte and the message names the new one.
    const QByteArray first = ReadFile(base + ".xls");
    testsupport::Click(Button(*admin, AdminId::MakeExcel));
    EXPECT_EQ(messages.Texts().back(), "Excel store completed!\n" + base + "_1.xls");
    EXPECT_EQ(ReadFile(base + ".xls"), first);
    EXPECT_TRUE(platform::Workbook::Read(base + "_1.xls"));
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
