#pragma once
// The admin-mode dialog: the report workbooks of a folder summed per teller and currency,
// coin values added by hand, and the totals workbook. Loading and writing run on a worker
// while the busy progress dialog shows; the dialog and the Admin mode button are disabled
// meanwhile.
#include "totals/core/AdminTotals.h"
#include "totals/core/Language.h"
#include "totals/core/Messages.h"
#include "totals/ui/LanguageTexts.h"

#include <QDate>
#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

namespace widgets {
class CDlgProgress;
}

namespace totals {

// Control ids of the admin-mode dialog (136).
namespace AdminId {
constexpr int TotalList = 1123, TotalInfo = 1130;
constexpr int NoteTotal = 1125, CoinTotal = 1126, ValueTotal = 1127;
constexpr int Coin = 1129, Save = 1093, CoinsAdd = 1124, MakeExcel = 1128;
} // namespace AdminId

// What the admin-mode dialog asks of the window that opens it.
class AdminModeHost : public virtual LanguageTexts
{
public:
    // The folder browser: owner, title, start folder -> chosen folder, empty on cancel.
    virtual QString ChooseFolder(QWidget* owner, const QString& title, const QString& start) = 0;
    // The day the totals workbook is named after.
    virtual QDate SelectedDate() const = 0;
    // The column names of the report workbooks in the chosen language.
    virtual const ColumnNameTable& ColumnNames() const = 0;
    // The busy progress dialog shown while work runs (none yet: the work runs without it),
    // and its placing over the window.
    virtual widgets::CDlgProgress* ProgressDlg() const = 0;
    virtual void PlaceProgressDlg() = 0;
    // The window's Admin mode button takes input (false while work runs).
    virtual void SetAdminModeEnabled(bool enable) = 0;

protected:
    ~AdminModeHost() = default;
};

class CDlgAdminMode : public QDialog
{
    Q_OBJECT
public:
    CDlgAdminMode(AdminModeHost& host, QWidget* parent);

    // Picks the folder and loads it; what went wrong (no folder chosen, a workbook that could
    // not be read, no workbook found), none when it loaded.
    std::optional<Failure> LoadExcelTotals();
    // Loads the workbooks of `folder` with the day `date` ("yyyyMMdd") for the totals workbook.
    std::optional<Failure> Load(const QString& folder, const QString& date);
    void SetAdminCaptions();
    void ShowTotals();
    const std::vector<AdminRow>& Rows() const { return m_rows; }

public slots:
    void OnClickTotalList(int row);
    void OnCoinsAdd();
    void OnSaveCoins();
    void OnMakeExcel();

private:
    // Runs `work` on a worker while the busy progress dialog shows `title`; the window and
    // the main dialog take no input meanwhile. Returns what the work made.
    template <class Result>
    Result RunBusy(const QString& title, const std::function<Result()>& work);
    void FillList();
    void FitList();

    AdminModeHost& m_host;
    QLineEdit* m_edCoin = nullptr;
    QPushButton* m_btnSave = nullptr;
    QLabel* m_stValueTotal = nullptr;
    QLabel* m_stNoteTotal = nullptr;
    QLabel* m_stCoinTotal = nullptr;
    QTableWidget* m_listTotal = nullptr;
    QPushButton* m_btnMakeExcel = nullptr;
    QPushButton* m_btnCoinsAdd = nullptr;
    int m_nSelRow = -1;
    std::int64_t m_nNoteValueTotal = 0;
    std::int64_t m_nCoinTotal = 0;
    QString m_strDate;
    QString m_strFolder;
    std::vector<AdminRow> m_rows;
    // The teller rows of the totals workbook, taken when the folder was loaded.
    std::shared_ptr<platform::TextRowsSheet> m_tellerRows;
};

} // namespace totals
