// Every window Sumora opens, at its default size: each control can be reached by the mouse,
// and every column title, list value and label is shown whole. Screenshots of the main and
// admin-mode dialogs go to /work/shots when that folder can be made.
#include "SumoraTestKit.h"

#include "Clicks.h"
#include "platform/Workbook.h"
#include "totals/core/CountingCsv.h"
#include "totals/ui/AdminModeDlg.h"
#include "totals/ui/ManualAddDlg.h"
#include "widgets/DlgProgress.h"

#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace sumoratest;
using namespace totals;

namespace {

// Room a header section or an item needs beside its text (margins and the sort arrow's gap).
constexpr int kTextMargin = 8;

// A busy day: 1,000 counts of ten denominations up to 10,000, so the grand total's values
// reach eight digits.
QByteArray BusyDay()
{
    QByteArray day = BuildCsvHeader(ColumnNameTable(), CodePage());
    for (int i = 1; i <= 1000; ++i)
        day += QByteArray::number(i) +
               ",01/02/2017,10:11:12,ACC,CID,Name,T1,alice,AB12345678,EUR,10,10,2,20,20,1,20,50,4,200,100,1,"
               "100,200,1,200,500,1,500,1000,1,1000,2000,1,2000,5000,1,5000,10000,1,10000,13,18840,,\r\n";
    return day;
}

void SaveShot(QWidget* window, const char* name)
{
    if (!QDir().mkpath("/work/shots"))
        return;
    window->grab().save(QStringLiteral("/work/shots/sumora-%1.png").arg(QLatin1String(name)));
}

// Every title and every value of the shown columns fits its column, and the columns fit the
// list beside its scroll bar.
void ExpectColumnsShowTheirTexts(QTreeView* view, const std::vector<int>& columns)
{
    const QFontMetrics header = view->header()->fontMetrics();
    const QFontMetrics items = view->fontMetrics();
    QAbstractItemModel* model = view->model();
    int total = 0;
    for (int c : columns) {
        const int width = view->header()->sectionSize(c);
        total += width;
        const QString title = model->headerData(c, Qt::Horizontal).toString();
        EXPECT_LE(header.horizontalAdvance(title) + kTextMargin, width)
            << view->objectName().toStdString() << " title " << title.toStdString();
        // The widest value of the column.
        QString widest;
        for (int r = 0; r < model->rowCount(); ++r) {
            const QString text = model->index(r, c).data().toString();
            if (items.horizontalAdvance(text) > items.horizontalAdvance(widest))
                widest = text;
        }
        EXPECT_LE(items.horizontalAdvance(widest) + kTextMargin, width)
            << view->objectName().toStdString() << " column " << c << " value \"" << widest.toStdString()
            << "\"";
    }
    EXPECT_LE(total, view->viewport()->width()) << view->objectName().toStdString();
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible()) << view->objectName().toStdString();
}

void ExpectLabelsWhole(QWidget* window)
{
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->isVisibleTo(window)) {
            EXPECT_LE(label->sizeHint().width(), label->width())
                << window->objectName().toStdString() << " label " << label->text().toStdString();
        }
    }
}

void WriteReportBook(const QString& path, const QString& teller, const QString& currency, std::int64_t count,
                     std::int64_t value)
{
    platform::Workbook book;
    for (int r = 2; r <= 4; ++r) {
        book.SetCell(r, 1, QString::number(r - 1));
        book.SetCell(r, 8, teller);
        book.SetCell(r, 10, currency);
        book.SetCell(r, 42, QString::number(count));
        book.SetCell(r, 43, QString::number(value));
    }
    ASSERT_TRUE(book.SaveAs(path));
}

// The main dialog shown at its default size over a day of 1000 rows.
class SumoraWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(folder.File("Data"));
        WriteFile(CsvFileName(folder.File("Data"), QDate::currentDate()), BusyDay());
        dlg = ShowLoggedIn(folder);
        ASSERT_TRUE(dlg);
    }

    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    std::unique_ptr<CSumoraDlg> dlg;
};

} // namespace

TEST_F(SumoraWindows, DefaultSizesShowEveryTitleValueAndLabel)
{
    ASSERT_EQ(dlg->PassedRows().size(), 1000u);
    dlg->ShowCurrentResult();
    dlg->ShowPassedRow(999);
    dlg->ShowGrandTotal();
    ASSERT_EQ(dlg->findChild<QTreeWidget*>(IdName(SumoraId::ListGrandTotal))->topLevelItem(11)->text(2).size(), 8);
    for (int id : {SumoraId::ListCurrent, SumoraId::ListPassedResult, SumoraId::ListGrandTotal})
        ExpectColumnsShowTheirTexts(dlg->findChild<QTreeWidget*>(IdName(id)), {0, 1, 2});
    ExpectColumnsShowTheirTexts(dlg->findChild<QTreeView*>(IdName(SumoraId::ListPassed)), {0, 1, 2, 41, 42});
    ExpectLabelsWhole(dlg.get());
    SaveShot(dlg.get(), "main");

    // Admin mode over tellers whose day reaches millions.
    QTemporaryDir reports;
    WriteReportBook(reports.filePath("SUMORA-Excel-20170102-kim.xls"), "kim", "USD", 1234567, 987654321);
    WriteReportBook(reports.filePath("SUMORA-Excel-20170102-Christopherson.xls"), "Christopherson", "EUR",
                    25000, 1250000000);
    dlg->Services().chooseFolder = [&](QWidget*, const QString&, const QString&) { return reports.path(); };
    OpenWithSpecialPassword(*dlg, &CSumoraDlg::OnAdminMode);
    CDlgAdminMode* admin = dlg->AdminModeDlg();
    ASSERT_TRUE(admin->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(admin));
    auto* table = admin->findChild<QTableWidget*>(IdName(AdminId::TotalList));
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_GE(admin->width(), admin->sizeHint().width());
    EXPECT_GE(admin->height(), admin->sizeHint().height());
    EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
    const QFontMetrics header = table->horizontalHeader()->fontMetrics();
    const QFontMetrics items = table->fontMetrics();
    int shown = 0;
    for (int c = 1; c < table->columnCount(); ++c) {
        const int width = table->columnWidth(c);
        shown += width;
        const QString title = table->horizontalHeaderItem(c)->text();
        EXPECT_LE(header.horizontalAdvance(title) + kTextMargin, width) << title.toStdString();
        for (int r = 0; r < table->rowCount(); ++r)
            EXPECT_LE(items.horizontalAdvance(table->item(r, c)->text()) + kTextMargin, width)
                << title.toStdString() << " " << table->item(r, c)->text().toStdString();
        // The column lies inside the visible part of the table.
        EXPECT_LE(table->columnViewportPosition(c) + width, table->viewport()->width()) << title.toStdString();
    }
    EXPECT_LE(shown, table->viewport()->width());
    EXPECT_EQ(admin->findChild<QLabel*>(IdName(AdminId::NoteTotal))->text(), "Note total : 6,712,962,963");
    ExpectLabelsWhole(admin);
    SaveShot(admin, "admin");
}

// Each window and dialog at its default size: a click at the centre of every button, check
// box and radio button reaches it.
TEST_F(SumoraWindows, EveryControlOfEveryWindowCanBeClicked)
{
    // Every currency button enabled, as with a machine of ten currencies.
    for (int i = 0; i < 10; ++i)
        dlg->findChild<QRadioButton*>(QString::number(SumoraId::FirstCurrency + i))->setEnabled(true);
    testsupport::ExpectEveryControlReachable(dlg.get());

    dlg->ConnectDlg()->show();
    testsupport::ExpectEveryControlReachable(dlg->ConnectDlg());
    dlg->ConnectDlg()->hide();

    dlg->LoginDlg().Prepare();
    testsupport::ExpectEveryControlReachable(&dlg->LoginDlg());
    dlg->LoginDlg().hide();

    CDlgPassword password(*dlg, dlg.get());
    testsupport::ExpectEveryControlReachable(&password);
    CDlgUser tellers(*dlg, dlg.get());
    testsupport::ExpectEveryControlReachable(&tellers);

    CDlgManualAdd* manual = dlg->ManualAddDlg();
    manual->LoadSelectedRow(dlg->PassedRows().Row(0), 0, dlg->CsvFilePath());
    manual->ShowCountInfo();
    manual->DisableEdits();
    testsupport::ExpectEveryControlReachable(manual);
    manual->hide();

    QTemporaryDir reports;
    WriteReportBook(reports.filePath("SUMORA-Excel-20170102-kim.xls"), "kim", "USD", 160, 13500);
    dlg->AdminModeDlg()->Load(reports.path(), "20170102");
    testsupport::ExpectEveryControlReachable(dlg->AdminModeDlg());

    dlg->ShowProgressDlg();
    testsupport::ExpectEveryControlReachable(dlg->ProgressDlg());
}
