#pragma once
// The manual-add dialog: the selected passed row with a manual-add edit per denomination,
// values and totals recomputed as the teller types, and Save, which rewrites exactly that row
// of the day's file. Modeless, created hidden by the main dialog; Enter and Esc stay with the
// focused control.
#include "totals/core/ManualAdd.h"
#include "totals/ui/LanguageTexts.h"

#include <QDialog>
#include <QString>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace totals {

// Control ids of the manual-add dialog (132).
namespace ManualAddId {
constexpr int InfoGroup = 1106, MenuGroup = 1107;
// The heads of the four columns.
constexpr int DenomHead = 1091, CountHead = 1088, ManualHead = 1089, ValueHead = 1090;
// Row `i` (0-9): its denomination label, counted notes, value and manual-add edit.
constexpr int DenomLabel(int i) { return 1048 + 4 * i; }
constexpr int Count(int i) { return 1049 + 4 * i; }
constexpr int Value(int i) { return 1050 + 4 * i; }
constexpr int Manual(int i) { return 1051 + 4 * i; }
// The titles and values below the rows.
constexpr int DateTitle = 1101, Date = 1102, TimeTitle = 1103, Time = 1104, CurrencyTitle = 1045,
              Currency = 1047, TotalCountTitle = 1096, TotalCount = 1098, TotalValueTitle = 1099,
              TotalValue = 1100;
constexpr int Save = 1093, Modify = 1094;
} // namespace ManualAddId

// What the manual-add dialog asks of the window that opens it.
class ManualAddHost : public virtual LanguageTexts
{
public:
    // The code page of the day files.
    virtual CodePage CsvCodePage() const = 0;
    // The teller who is logged in: a saved row names them.
    virtual QString LoginTeller() const = 0;
    // The row was saved: the day is read again and the row shown.
    virtual void ManualRowSaved() = 0;

protected:
    ~ManualAddHost() = default;
};

class CDlgManualAdd : public QDialog
{
    Q_OBJECT
public:
    CDlgManualAdd(ManualAddHost& host, QWidget* parent);

    // Fills the record from passed row `index` of the file at `path`. Manual-add texts kept
    // from the last closing come back only for the same row.
    void LoadSelectedRow(const PassedRow& row, int index, const QString& path);
    void ShowCountInfo();
    void DisableEdits();
    void ShowRows(int count);
    void ApplyCaptions();
    const ManualAddRecord& Record() const { return m_rec; }

public slots:
    void RecalcValues();
    void OnModify();
    void OnSave();
    void OnClose();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The dialog's controls, one group at a time: the heads and ten denomination rows, the
    // titled values below them from `firstRow` on, and the Save and Modify buttons.
    void AddDenominationRows(QGridLayout* infoGrid);
    void AddSummaryRows(QGridLayout* infoGrid, int firstRow);
    void AddMenuButtons(QHBoxLayout* menuRow);

    ManualAddHost& m_host;
    ManualAddRecord m_rec;
    QString m_szFile; // the day file the record was loaded from
    // The record whose manual-add texts were kept at the last closing.
    ManualAddRecord m_kept;
    QLabel* m_pStDenom[10] = {};
    QLineEdit* m_pEdCount[10] = {};
    QLineEdit* m_pEdValue[10] = {};
    QLineEdit* m_pEdManual[10] = {};
    QLabel* m_lbDate = nullptr;
    QLabel* m_lbTime = nullptr;
    QLabel* m_lbCurrency = nullptr;
    QLabel* m_lbTotalCount = nullptr;
    QLabel* m_lbTotalValue = nullptr;
    QPushButton* m_btnSave = nullptr;
    QPushButton* m_btnModify = nullptr;
};

} // namespace totals
