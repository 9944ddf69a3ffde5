#pragma once
// The manual-add dialog: the selected passed row with a manual-add edit per denomination,
// values and totals recomputed as the teller types, and Save, which rewrites exactly that row
// of the day's file. Modeless, created hidden by the main dialog; Enter and Esc stay with the
// focused control.
#include "totals/core/ManualAdd.h"

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace totals {

class CSumoraDlg;

class CDlgManualAdd : public QDialog
{
    Q_OBJECT
public:
    explicit CDlgManualAdd(CSumoraDlg* main);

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
    CSumoraDlg* m_pMain;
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
