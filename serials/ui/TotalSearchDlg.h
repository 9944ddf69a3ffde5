#pragma once
// The total-search dialog (143): SNI files of a range of day folders, filtered by machine or
// note serial number; a double click opens one in the main window's list.
#include "serials/core/TotalSearch.h"

#include <QDialog>

class QDateEdit;
class QLineEdit;
class QPushButton;
class QTreeWidget;
namespace serials {

class CTotalSearchDlg : public QDialog
{
    Q_OBJECT
public:
    // Control ids (also the widgets' object names).
    enum : int
    {
        IDC_SEARCH = 1003,
        IDC_DATE_FROM = 1004,
        IDC_DATE_TO = 1005,
        IDC_FILES = 1006,
        IDC_MACHINE = 1060,
        IDC_NOTE = 1064
    };
    explicit CTotalSearchDlg(QWidget* parent);
    ~CTotalSearchDlg() override;
    void OnInitDialog();
    // Empties the result list (the main window calls it before showing the dialog).
    void Prepare();
    void OnBnClickedSearch();
    void OnDoubleClickedPath(const QString& path);
    // Stops and joins the search; nothing arrives afterwards.
    void StopSearch();
    // The program's start folder, whose Data folder holds the day folders searched.
    void SetCurDir(const QString& folder) { m_szCurDir = folder; }
    // A search is running (started and not yet finished or stopped).
    bool IsSearching() const { return m_bSearching; }

signals:
    // A file of the results was double-clicked: the main window lists it.
    void FileChosen(const QString& path);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override {} // Esc is dropped
    void closeEvent(QCloseEvent* event) override;

private:
    void OnFileFound(const QString& path);
    void OnFinished();

    QTreeWidget* m_lstFiles = nullptr;
    bool m_bSearching = false;
    QDateEdit* m_dtFrom = nullptr;
    QDateEdit* m_dtTo = nullptr;
    QLineEdit* m_edMachine = nullptr;
    QLineEdit* m_edNote = nullptr;
    QStringList m_arrFolders;
    QString m_szCurDir;
    QPushButton* m_btnSearch = nullptr;
    CTotalSearch m_search;
};

} // namespace serials
