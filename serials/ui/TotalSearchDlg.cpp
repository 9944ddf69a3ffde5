/*
 * Builds a modeless dialog with machine and note filter fields, a date range and a one-column
 * result list, and drives a CTotalSearch with it. A Search click checks for the Data folder under
 * the start folder, turns both dates into yyyymmdd text, keeps the day folders of that range that
 * exist and starts m_search with copies of the two filters. FileFound adds a row, ListingFailed
 * logs the folder and posts a warning, and Finished clears m_bSearching and posts a message.
 * m_bSearching stops a second start while one runs. StopSearch, called from the destructor and
 * from closeEvent, stops m_search and clears the flag. A double-clicked row is emitted as
 * FileChosen only if its path is still a file.
 */
#include "serials/ui/TotalSearchDlg.h"

#include "serials/core/SerimarkFailures.h"
#include "serials/core/SerimarkTexts.h"

#include "platform/Logging.h"
#include "platform/ShowMessage.h"

#include <QCloseEvent>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
namespace serials {

CTotalSearchDlg::CTotalSearchDlg(QWidget* parent) : QDialog(parent)
{
    // Each control's object name is its numeric id, so the ids of the header enum also find the
    // widgets.
    setObjectName(QStringLiteral("CTotalSearchDlg"));
    setModal(false);
    resize(920, 520);
    auto* group = new QGroupBox(LangText(40), this);
    group->setGeometry(10, 10, 900, 80);
    auto* lblMachine = new QLabel(LangText(1), this);
    lblMachine->setGeometry(20, 30, 170, 22);
    m_edMachine = new QLineEdit(this);
    m_edMachine->setObjectName(QString::number(IDC_MACHINE));
    m_edMachine->setGeometry(190, 30, 160, 22);
    auto* lblNote = new QLabel(LangText(46), this);
    lblNote->setGeometry(360, 30, 150, 22);
    m_edNote = new QLineEdit(this);
    m_edNote->setObjectName(QString::number(IDC_NOTE));
    m_edNote->setGeometry(510, 30, 160, 22);
    auto* lblDate = new QLabel(LangText(16), this);
    lblDate->setGeometry(20, 58, 60, 22);
    m_dtFrom = new QDateEdit(QDate::currentDate(), this);
    m_dtFrom->setObjectName(QString::number(IDC_DATE_FROM));
    m_dtFrom->setGeometry(90, 58, 120, 22);
    m_dtTo = new QDateEdit(QDate::currentDate(), this);
    m_dtTo->setObjectName(QString::number(IDC_DATE_TO));
    m_dtTo->setGeometry(220, 58, 120, 22);
    m_btnSearch = new QPushButton(LangText(10), this);
    m_btnSearch->setObjectName(QString::number(IDC_SEARCH));
    // With neither auto-default nor default set, Return does not click Search. keyPressEvent also
    // swallows that key.
    m_btnSearch->setAutoDefault(false);
    m_btnSearch->setDefault(false);
    m_btnSearch->setGeometry(700, 30, 100, 50);
    m_lstFiles = new QTreeWidget(this);
    m_lstFiles->setObjectName(QString::number(IDC_FILES));
    m_lstFiles->setGeometry(10, 100, 900, 410);
    m_lstFiles->setRootIsDecorated(false);
    m_lstFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    connect(m_btnSearch, &QPushButton::clicked, this, &CTotalSearchDlg::OnBnClickedSearch);
    // Column 0 holds the path with native separators, and OnDoubleClickedPath checks that text as
    // it stands.
    connect(m_lstFiles, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { OnDoubleClickedPath(item->text(0)); });
    connect(&m_search, &CTotalSearch::FileFound, this, &CTotalSearchDlg::OnFileFound);
    connect(&m_search, &CTotalSearch::ListingFailed, this, [](const QString& folder) {
        qCWarning(platform::Log(), "Cannot list %s", qPrintable(folder));
        platform::PostMessageBox(FailureText(Failure::FileNotFound), QString(), platform::MessageIcon::Warning,
                                 platform::MessageOrigin::User);
    });
    connect(&m_search, &CTotalSearch::Finished, this, &CTotalSearchDlg::OnFinished);
    // Runs last because it sets the header of m_lstFiles, which must already exist.
    OnInitDialog();
}

CTotalSearchDlg::~CTotalSearchDlg()
{
    // Runs before the members are destroyed, so m_search is stopped while the dialog's slots still
    // exist.
    StopSearch();
}

void CTotalSearchDlg::OnInitDialog()
{
    setWindowTitle(LangText(39));
    m_lstFiles->setColumnCount(1);
    m_lstFiles->setHeaderLabels({LangText(2)});
    m_lstFiles->setColumnWidth(0, 880);
}

void CTotalSearchDlg::Prepare()
{
    m_lstFiles->clear();
}

void CTotalSearchDlg::StopSearch()
{
    m_search.Stop();
    m_bSearching = false;
}

void CTotalSearchDlg::OnBnClickedSearch()
{
    // A click during a running search does nothing, and the rows found so far stay.
    if (m_bSearching)
        return;
    m_lstFiles->clear();
    // With an empty m_szCurDir this resolves to a relative "Data" in the process's current
    // directory.
    const QString data = QDir(m_szCurDir).filePath(QStringLiteral("Data"));
    if (!QFileInfo(data).isDir()) {
        platform::ShowMessage(FailureText(Failure::FileNotFound));
        return;
    }
    // Zero padding makes text order match date order: month 9 gives "09", which sorts before "10".
    const auto text = [](const QDate& d) {
        return QString::asprintf("%04d%02d%02d", d.year(), d.month(), d.day());
    };
    const QString from = text(m_dtFrom->date()), to = text(m_dtTo->date());
    if (from > to) {
        platform::ShowMessage(LangText(53));
        return;
    }
    m_arrFolders.clear();
    // TotalSearchDays yields the day names from `from` to `to`. Names with no folder under Data
    // are skipped, and if none remain, text 48 is shown.
    for (const QString& day : TotalSearchDays(from, to)) {
        const QString folder = data + QChar(u'/') + day;
        if (QFileInfo(folder).isDir())
            m_arrFolders << folder;
    }
    if (m_arrFolders.isEmpty()) {
        platform::ShowMessage(LangText(48));
        return;
    }
    // The filters are read here, on the GUI thread, and handed over as copies.
    m_bSearching = true;
    m_search.Start(m_arrFolders, TotalSearchFilter(m_edMachine->text()), TotalSearchFilter(m_edNote->text()));
}

void CTotalSearchDlg::OnFileFound(const QString& path)
{
    // Creating the item with the list as its parent appends it as the last row.
    auto* item = new QTreeWidgetItem(m_lstFiles);
    item->setText(0, QDir::toNativeSeparators(path));
}

void CTotalSearchDlg::OnFinished()
{
    // Clearing the flag lets the next Search click start a new run.
    m_bSearching = false;
    platform::PostMessageBox(LangText(48), QString(), platform::MessageIcon::Warning, platform::MessageOrigin::User);
}

void CTotalSearchDlg::OnDoubleClickedPath(const QString& path)
{
    // The file may have been removed since it was listed, so it is checked again here.
    if (QFileInfo(path).isFile())
        emit FileChosen(path);
    else
        platform::ShowMessage(FailureText(Failure::FileNotFound));
}

void CTotalSearchDlg::keyPressEvent(QKeyEvent* event)
{
    // Return, Enter and Escape are all consumed, so none of them reaches QDialog to close the
    // dialog or press a default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CTotalSearchDlg::closeEvent(QCloseEvent* event)
{
    // Stops the worker before the window closes. The dialog object survives, and Prepare empties
    // the list for its next showing.
    StopSearch();
    QDialog::closeEvent(event);
}

} // namespace serials
