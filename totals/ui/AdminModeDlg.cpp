/*
 * Builds the admin dialog that lists totals per teller and currency, lets a row's coin value be
 * edited and writes a totals workbook. LoadExcelTotals asks the host for a folder. Load then runs
 * LoadAdminTotals under RunBusy, keeps the rows and teller sheet, sums them and fills the table.
 * Coin editing is a sequence sharing m_nSelRow: a cell click sets it, OnCoinsAdd unlocks the edit
 * and Save, and OnSaveCoins writes the value back and clears it. OnMakeExcel deep-copies its
 * strings for the worker before running MakeTotalsWorkbook and reports the outcome.
 */
#include "totals/ui/AdminModeDlg.h"

#include "platform/ShowMessage.h"
#include "platform/TextRowsSheet.h"
#include "totals/core/ExcelReport.h"
#include "totals/ui/BusyWork.h"
#include "totals/ui/NamedControl.h"
#include "widgets/DlgProgress.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>

namespace totals {

CDlgAdminMode::CDlgAdminMode(AdminModeHost& host, QWidget* parent) : QDialog(parent), m_host(host)
{
    setObjectName(QStringLiteral("136"));
    setWindowTitle(QStringLiteral("Admin mode"));
    // Without a parent the dialog keeps the application's font.
    if (parent)
        setFont(parent->font());
    auto* grid = new QGridLayout(this);
    // Column 0 is hidden and untitled; the visible columns 1 to 6 are teller, currency and four
    // amounts.
    m_listTotal = Named(new QTableWidget(0, 7, this), AdminId::TotalList);
    m_listTotal->setHorizontalHeaderLabels(
        {QString(), "Teller", "Currency", "Note count", "Note value", "Coin value", "Total value"});
    m_listTotal->setColumnHidden(0, true);
    m_listTotal->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listTotal->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listTotal->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listTotal->horizontalHeader()->setSectionsClickable(false);
    m_listTotal->verticalHeader()->hide();
    grid->addWidget(m_listTotal, 0, 0, 1, 3);
    // SetAdminCaptions finds this box again through findChild, with its id as the object name.
    auto* info = Named(new QGroupBox(QStringLiteral("Total info"), this), AdminId::TotalInfo);
    auto* infoLayout = new QVBoxLayout(info);
    m_stNoteTotal = Named(new QLabel(QStringLiteral("Note total : 0"), this), AdminId::NoteTotal);
    m_stCoinTotal = Named(new QLabel(QStringLiteral("Coin total : 0"), this), AdminId::CoinTotal);
    m_stValueTotal = Named(new QLabel(QStringLiteral("Value total : 0"), this), AdminId::ValueTotal);
    for (QLabel* l : {m_stNoteTotal, m_stCoinTotal, m_stValueTotal})
        infoLayout->addWidget(l);
    grid->addWidget(info, 1, 0, 2, 1);
    m_edCoin = Named(new QLineEdit(QStringLiteral("0"), this), AdminId::Coin);
    m_btnSave = Named(new QPushButton(QStringLiteral("Save"), this), AdminId::Save);
    m_btnCoinsAdd = Named(new QPushButton(QStringLiteral("Manually coins add"), this), AdminId::CoinsAdd);
    m_btnMakeExcel = Named(new QPushButton(QStringLiteral("Make excel"), this), AdminId::MakeExcel);
    grid->addWidget(m_edCoin, 1, 1);
    grid->addWidget(m_btnSave, 1, 2);
    grid->addWidget(m_btnCoinsAdd, 2, 1);
    grid->addWidget(m_btnMakeExcel, 2, 2);
    // Both stay disabled until OnCoinsAdd finds a selected row, and OnSaveCoins disables them
    // again.
    m_edCoin->setEnabled(false);
    m_btnSave->setEnabled(false);
    // Only this cell-click connection sets the selection index; moving through the table with the
    // keyboard leaves m_nSelRow unchanged.
    connect(m_listTotal, &QTableWidget::cellClicked, this, [this](int row, int) { OnClickTotalList(row); });
    connect(m_btnCoinsAdd, &QPushButton::clicked, this, &CDlgAdminMode::OnCoinsAdd);
    connect(m_btnSave, &QPushButton::clicked, this, &CDlgAdminMode::OnSaveCoins);
    connect(m_btnMakeExcel, &QPushButton::clicked, this, &CDlgAdminMode::OnMakeExcel);
    SetAdminCaptions();
    FitList();
}

void CDlgAdminMode::SetAdminCaptions()
{
    const auto text = [this](const char* key) {
        return m_host.GetLanguageText(QString::fromLatin1(key), QString());
    };
    // Without a language file the captions stay English and ShowTotals is not called, so the
    // labels keep their "... : 0" text.
    if (!QFileInfo(m_host.LangFile()).isFile())
        return;
    findChild<QGroupBox*>(QString::number(AdminId::TotalInfo))->setTitle(text("ADMIN_Total_Info"));
    m_btnSave->setText(text("ADMIN_Save"));
    m_btnCoinsAdd->setText(text("ADMIN_Manually_Coins_Add"));
    m_btnMakeExcel->setText(text("ADMIN_Make_Excel"));
    ShowTotals();
}

template <class Result>
Result CDlgAdminMode::RunBusy(const QString& title, const std::function<Result()>& work)
{
    // The progress dialog may be absent; the work then still runs through RunWhileBusy with a null
    // pointer.
    widgets::CDlgProgress* progress = m_host.ProgressDlg();
    // The dialog and the host's admin mode stay disabled for the whole run and are enabled again
    // afterwards in reverse order.
    setEnabled(false);
    m_host.SetAdminModeEnabled(false);
    if (progress) {
        progress->SetProgressMode(1);
        progress->SetProgressTitle(title);
        progress->SetProgressContent(QString());
        m_host.PlaceProgressDlg();
        progress->BusyStart();
    }
    Result result = totals::RunWhileBusy<Result>(progress, work);
    if (progress)
        progress->BusyEnd();
    m_host.SetAdminModeEnabled(true);
    setEnabled(true);
    return result;
}

std::optional<Failure> CDlgAdminMode::LoadExcelTotals()
{
    // Folder and selection are reset before asking. On cancel the listed rows stay, but the folder
    // is empty and no row is selected.
    m_strFolder.clear();
    m_nSelRow = -1;
    m_strFolder = m_host.ChooseFolder(
        this, m_host.GetLanguageText(QStringLiteral("MESSAGE_SELECT_EXCEL_DIRECTORY"), QString()), QString());
    if (m_strFolder.isEmpty())
        return Failure::NoFolderChosen;
    // The host's selected date is passed as eight digits: year, then month, then day.
    return Load(m_strFolder, m_host.SelectedDate().toString(QStringLiteral("yyyyMMdd")));
}

std::optional<Failure> CDlgAdminMode::Load(const QString& folder, const QString& date)
{
    m_strFolder = folder;
    m_strDate = date;
    m_nSelRow = -1;
    // A deep copy, captured by value, so the worker shares no string data with this thread.
    const QString source = DeepCopy(folder);
    AdminLoad load =
        RunBusy<AdminLoad>(m_host.GetLanguageText(QStringLiteral("PROGRESS_LOAD_EXCEL"), QString()),
                           [source] { return LoadAdminTotals(source); });
    // Rows and sums are taken whatever the result; the labels are refreshed only when the load was
    // complete.
    m_rows = std::move(load.rows);
    m_tellerRows = std::move(load.tellerRows);
    const AdminSums sums = SumAdminRows(m_rows);
    m_nNoteValueTotal = sums.noteValue;
    m_nCoinTotal = sums.coinValue;
    FillList();
    if (load.result == AdminLoad::Loaded)
        ShowTotals();
    return FailureOf(load.result);
}

void CDlgAdminMode::FillList()
{
    // Clearing to zero rows first deletes every old item before the new count is set.
    m_listTotal->setRowCount(0);
    m_listTotal->setRowCount(int(m_rows.size()));
    for (int r = 0; r < int(m_rows.size()); ++r) {
        const AdminRow& row = m_rows[size_t(r)];
        // Column 6 is derived: a note value of 1200 and a coin value of 35 show their sum, 1235,
        // before formatting.
        const QString cells[7] = {QString(),
                                  row.teller,
                                  row.currency,
                                  FormatThousands(row.noteCount),
                                  FormatThousands(row.noteValue),
                                  FormatThousands(row.coinValue),
                                  FormatThousands(row.noteValue + row.coinValue)};
        for (int c = 0; c < 7; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // Columns 3 to 6 hold amounts and are right-aligned; the text columns are centred.
            item->setTextAlignment(c >= 3 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignCenter);
            m_listTotal->setItem(r, c, item);
        }
    }
    FitList();
}

void CDlgAdminMode::FitList()
{
    // Every title and value whole: the columns take their contents' widths, the list is as
    // wide as its columns and a vertical scroll bar together, and the dialog grows to show it.
    m_listTotal->resizeColumnsToContents();
    // Starts from both frame edges plus a vertical scroll bar's width; the loop starts at column
    // 1, so the hidden column adds nothing.
    int width = 2 * m_listTotal->frameWidth() +
                m_listTotal->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_listTotal);
    for (int c = 1; c < m_listTotal->columnCount(); ++c) {
        // A little room beside the widest text, so neighbouring numbers do not touch.
        m_listTotal->setColumnWidth(c, m_listTotal->columnWidth(c) + 6);
        width += m_listTotal->columnWidth(c);
    }
    m_listTotal->setMinimumWidth(width);
    if (layout())
        layout()->activate();
    // expandedTo only grows the dialog: a narrower list never shrinks a window the user has
    // widened.
    resize(size().expandedTo(sizeHint()));
}

void CDlgAdminMode::ShowTotals()
{
    // Without a language file (or the key) the labels keep their own captions.
    const auto text = [this](const char* key, const char* defaultText) {
        return m_host.GetLanguageText(QString::fromLatin1(key), QString::fromLatin1(defaultText));
    };
    m_stNoteTotal->setText(QStringLiteral("%1 : %2").arg(text("ADMIN_Note_Total", "Note total"),
                                                         FormatThousands(m_nNoteValueTotal)));
    m_stCoinTotal->setText(
        QStringLiteral("%1 : %2").arg(text("ADMIN_Coin_Total", "Coin total"), FormatThousands(m_nCoinTotal)));
    m_stValueTotal->setText(QStringLiteral("%1 : %2").arg(text("ADMIN_Value_Total", "Value total"),
                                                          FormatThousands(m_nNoteValueTotal + m_nCoinTotal)));
}

void CDlgAdminMode::OnClickTotalList(int row)
{
    // A row outside m_rows, such as -1, clears the selection.
    m_nSelRow = row >= 0 && row < int(m_rows.size()) ? row : -1;
}

void CDlgAdminMode::OnCoinsAdd()
{
    // No row selected: the host shows NoItemSelected and the edit stays locked.
    if (m_nSelRow < 0 || m_nSelRow >= int(m_rows.size())) {
        m_host.ShowFailure(Failure::NoItemSelected, this);
        return;
    }
    m_edCoin->setEnabled(true);
    m_btnSave->setEnabled(true);
    // The edit gets the plain number, without thousands separators, for the user to change.
    m_edCoin->setText(QString::number(m_rows[size_t(m_nSelRow)].coinValue));
}

void CDlgAdminMode::OnSaveCoins()
{
    // No selected row: nothing to store.
    if (m_nSelRow < 0 || m_nSelRow >= int(m_rows.size()))
        return;
    AdminRow& row = m_rows[size_t(m_nSelRow)];
    // ThousandsValue reads the edit's text back into a number; only columns 5 and 6 of this row
    // are rewritten, not the whole table.
    row.coinValue = ThousandsValue(m_edCoin->text());
    m_listTotal->item(m_nSelRow, 5)->setText(FormatThousands(row.coinValue));
    m_listTotal->item(m_nSelRow, 6)->setText(FormatThousands(row.coinValue + row.noteValue));
    FitList();
    // Only the coin sum is recomputed; note values are never edited here.
    m_nCoinTotal = SumAdminRows(m_rows).coinValue;
    ShowTotals();
    m_edCoin->setEnabled(false);
    m_btnSave->setEnabled(false);
    // The selection is dropped, so a further change needs a new click and Coins add.
    m_nSelRow = -1;
}

void CDlgAdminMode::OnMakeExcel()
{
    const auto text = [this](const char* key, const char* def) {
        return m_host.GetLanguageText(QString::fromLatin1(key), QString::fromLatin1(def));
    };
    // Report headings come from the host's column names, with the last one removed.
    QStringList headings = ReportHeadings(m_host.ColumnNames());
    headings.removeLast();
    // Five summary headings; the three totals fall back to empty text when no language entry
    // exists.
    const QStringList summary = {text("SUMORA_No", "No"), text("SUMORA_Currency", "Currency"),
                                 text("ADMIN_Note_Total", ""), text("ADMIN_Coin_Total", ""),
                                 text("ADMIN_Value_Total", "")};
    // The worker's own copies: it shares no string with this thread.
    const QString folder = DeepCopy(m_strFolder), date = DeepCopy(m_strDate);
    // The worker gets its own copy of the rows, with the teller and currency strings deep-copied
    // as well.
    std::vector<AdminRow> rows = m_rows;
    for (AdminRow& r : rows) {
        r.teller = DeepCopy(r.teller);
        r.currency = DeepCopy(r.currency);
    }
    for (QString& h : headings)
        h = DeepCopy(h);
    QStringList summaryCopy;
    for (const QString& h : summary)
        summaryCopy << DeepCopy(h);
    // The totals workbook is always a new file (an existing one is never overwritten).
    platform::TextRowsSheet* tellerRows = m_tellerRows.get();
    // The lambda captures these locals by reference; RunBusy returns only with the work's result,
    // so they outlive it.
    const TotalsResult made = RunBusy<TotalsResult>(text("PROGRESS_MAKE_EXCEL", ""), [&] {
        return MakeTotalsWorkbook(folder, date, tellerRows, rows, headings, summaryCopy);
    });
    QString message;
    switch (made.result) {
    case TotalsResult::Saved:
        // The day's name may have been taken: the message names the file written.
        message = text("MESSAGE_EXCEL_STORE_COMPLETED", "Excel store completed!") + QLatin1Char('\n') +
                  QDir::toNativeSeparators(made.file);
        break;
    case TotalsResult::Unreadable:
        // Both failures use the host's text for the matching Failure value.
        message = m_host.Text(Failure::ExcelUnreadable);
        break;
    case TotalsResult::SaveFailed:
        message = m_host.Text(Failure::ExcelSaveFailed);
        break;
    }
    // One message with an OK button, whichever result came back.
    platform::ShowMessage(message, QString(), platform::MessageButtons::Ok, platform::MessageIcon::None,
                          this);
}

} // namespace totals
