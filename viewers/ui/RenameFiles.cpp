/*
 * Builds and runs the "Rename As..." dialog. OnInitDialog creates the controls, places them in a
 * grid and connects each button to its slot. Every slot first copies the controls into the members
 * with UpdateData(true), changes the members, then writes them back with UpdateData(false), so
 * typed text is never lost and the edits always show the members. The chosen job decides which
 * half of the controls is enabled and which RenameJobs function OnRun calls. That function's
 * message goes to a message box, and its result text goes to the result label.
 */
#include "viewers/ui/RenameFiles.h"

#include "platform/ShowMessage.h"
#include "viewers/core/RenameJobs.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace viewers {

QString CRenameFiles::PickFolder(const QString& start)
{
    // A set picker replaces the system dialog entirely; either way an empty string means a cancel,
    // and Select then leaves its field unchanged.
    if (m_picker)
        return m_picker(this, start);
    return QFileDialog::getExistingDirectory(this, QString(), start, QFileDialog::ShowDirsOnly);
}

CRenameFiles::CRenameFiles(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Rename As..."));
    setModal(false);
    OnInitDialog();
}

CRenameFiles::~CRenameFiles() = default;

bool CRenameFiles::OnInitDialog()
{
    m_ui.m_btnFileCopy = new QRadioButton(QStringLiteral("File Copy"), this);
    m_ui.m_btnSelfNumbering = new QRadioButton(QStringLiteral("Self Numbering"), this);
    // The group makes the two radio buttons exclusive; UpdateData reads isChecked, not the ids
    // given here.
    auto* group = new QButtonGroup(this);
    group->addButton(m_ui.m_btnFileCopy, 0);
    group->addButton(m_ui.m_btnSelfNumbering, 1);
    m_ui.m_stcSource = new QLabel(QStringLiteral("Source Directory        :"), this);
    m_ui.m_edtSource = new QLineEdit(this);
    m_ui.m_btnSelectSource = new QPushButton(QStringLiteral("Select"), this);
    m_ui.m_stcDestination = new QLabel(QStringLiteral("Destination Directory :"), this);
    m_ui.m_edtDestination = new QLineEdit(this);
    m_ui.m_btnSelectDestination = new QPushButton(QStringLiteral("Select"), this);
    m_ui.m_stcDirectory = new QLabel(QStringLiteral("Directory                     :"), this);
    m_ui.m_edtDirectory = new QLineEdit(this);
    m_ui.m_btnSelectDirectory = new QPushButton(QStringLiteral("Select"), this);
    m_ui.m_stcStartNumber = new QLabel(QStringLiteral("Start Numer                :"), this);
    m_ui.m_edtStartNumber = new QLineEdit(this);
    m_ui.m_btnRun = new QPushButton(QStringLiteral("Run"), this);
    m_ui.m_stcResult = new QLabel(QStringLiteral("PASS"), this);

    auto* grid = new QGridLayout(this);
    int row = 0;
    // The job buttons keep their own width: a radio button takes clicks only on its mark and
    // text, so stretched over the row most of it would not answer a click.
    grid->addWidget(m_ui.m_btnFileCopy, row++, 0, 1, 3, Qt::AlignLeft);
    grid->addWidget(m_ui.m_stcSource, row, 0);
    grid->addWidget(m_ui.m_edtSource, row, 1);
    grid->addWidget(m_ui.m_btnSelectSource, row++, 2);
    grid->addWidget(m_ui.m_stcDestination, row, 0);
    grid->addWidget(m_ui.m_edtDestination, row, 1);
    grid->addWidget(m_ui.m_btnSelectDestination, row++, 2);
    grid->addWidget(m_ui.m_btnSelfNumbering, row++, 0, 1, 3, Qt::AlignLeft);
    grid->addWidget(m_ui.m_stcDirectory, row, 0);
    grid->addWidget(m_ui.m_edtDirectory, row, 1);
    grid->addWidget(m_ui.m_btnSelectDirectory, row++, 2);
    grid->addWidget(m_ui.m_stcStartNumber, row, 0);
    grid->addWidget(m_ui.m_edtStartNumber, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("Result :"), this), row, 0);
    grid->addWidget(m_ui.m_stcResult, row, 1);
    grid->addWidget(m_ui.m_btnRun, row, 2);

    connect(m_ui.m_btnFileCopy, &QRadioButton::clicked, this, &CRenameFiles::OnFileCopy);
    connect(m_ui.m_btnSelfNumbering, &QRadioButton::clicked, this, &CRenameFiles::OnSelfNumbering);
    connect(m_ui.m_btnSelectSource, &QPushButton::clicked, this, &CRenameFiles::OnSelectSource);
    connect(m_ui.m_btnSelectDestination, &QPushButton::clicked, this, &CRenameFiles::OnSelectDestination);
    connect(m_ui.m_btnSelectDirectory, &QPushButton::clicked, this, &CRenameFiles::OnSelectDirectory);
    connect(m_ui.m_btnRun, &QPushButton::clicked, this, &CRenameFiles::OnRun);

    // At start neither radio button is checked, so the save reads File Copy; the write-back then
    // checks File Copy and replaces the "PASS" placeholder with the still-empty result text.
    EnableJobControls();
    UpdateData(true);
    UpdateData(false);
    return true;
}

void CRenameFiles::UpdateData(bool save)
{
    if (save) {
        // Anything but a checked Self Numbering counts as File Copy, including the case where
        // neither button is checked.
        m_nJob = m_ui.m_btnSelfNumbering->isChecked() ? RenameJob::SelfNumbering : RenameJob::FileCopy;
        m_strStartNumber = m_ui.m_edtStartNumber->text();
        m_strSourceDir = m_ui.m_edtSource->text();
        m_strDestDir = m_ui.m_edtDestination->text();
        m_strDir = m_ui.m_edtDirectory->text();
    } else {
        (m_nJob == RenameJob::SelfNumbering ? m_ui.m_btnSelfNumbering : m_ui.m_btnFileCopy)->setChecked(true);
        m_ui.m_edtStartNumber->setText(m_strStartNumber);
        m_ui.m_edtSource->setText(m_strSourceDir);
        m_ui.m_edtDestination->setText(m_strDestDir);
        m_ui.m_edtDirectory->setText(m_strDir);
        m_ui.m_stcResult->setText(m_strResult);
    }
}

void CRenameFiles::EnableJobControls()
{
    // File Copy enables the source and destination row group and disables the directory and start
    // number group; Self Numbering does the reverse, so only one group is editable at a time.
    const bool copy = m_nJob == RenameJob::FileCopy;
    for (QWidget* w :
         {static_cast<QWidget*>(m_ui.m_stcSource), static_cast<QWidget*>(m_ui.m_edtSource),
          static_cast<QWidget*>(m_ui.m_btnSelectSource), static_cast<QWidget*>(m_ui.m_stcDestination),
          static_cast<QWidget*>(m_ui.m_edtDestination), static_cast<QWidget*>(m_ui.m_btnSelectDestination)})
        w->setEnabled(copy);
    for (QWidget* w :
         {static_cast<QWidget*>(m_ui.m_stcDirectory), static_cast<QWidget*>(m_ui.m_edtDirectory),
          static_cast<QWidget*>(m_ui.m_btnSelectDirectory), static_cast<QWidget*>(m_ui.m_stcStartNumber),
          static_cast<QWidget*>(m_ui.m_edtStartNumber)})
        w->setEnabled(!copy);
}

void CRenameFiles::OnFileCopy()
{
    // Saving first keeps text typed into the edits from being overwritten by the write-back below.
    UpdateData(true);
    m_nJob = RenameJob::FileCopy;
    EnableJobControls();
    UpdateData(false);
}

void CRenameFiles::OnSelfNumbering()
{
    UpdateData(true);
    m_nJob = RenameJob::SelfNumbering;
    EnableJobControls();
    UpdateData(false);
}

void CRenameFiles::Select(QLineEdit* edit, QString* value)
{
    UpdateData(true);
    // The picker starts at the edit's current text, or at the folder from SetStartFolder while the
    // edit is empty.
    const QString start = edit->text().isEmpty() ? m_szStartFolder : edit->text();
    QString chosen = PickFolder(start);
    if (chosen.isEmpty())
        return;
    // Trailing slashes are trimmed, but a lone "/" is kept; for example "/data/raw//" becomes
    // "/data/raw".
    while (chosen.size() > 1 && chosen.endsWith(QLatin1Char('/')))
        chosen.chop(1);
    *value = chosen;
    // The chosen folder reaches its edit only through this write-back.
    UpdateData(false);
}

void CRenameFiles::OnSelectSource()
{
    Select(m_ui.m_edtSource, &m_strSourceDir);
}

void CRenameFiles::OnSelectDestination()
{
    Select(m_ui.m_edtDestination, &m_strDestDir);
}

void CRenameFiles::OnSelectDirectory()
{
    Select(m_ui.m_edtDirectory, &m_strDir);
}

void CRenameFiles::OnRun()
{
    UpdateData(true);
    // The previous result is dropped from both the member and the label before the job runs on the
    // folder strings just saved.
    m_strResult.clear();
    UpdateData(false);
    const RenameOutcome outcome = m_nJob == RenameJob::FileCopy
                                      ? RunFileCopy(m_strSourceDir, m_strDestDir)
                                      : RunSelfNumbering(m_strDir, m_strStartNumber);
    // A message box appears only when the job returned a message; the result text is shown in any
    // case.
    if (!outcome.message.isEmpty())
        platform::ShowMessage(outcome.message, QString(), platform::MessageButtons::Ok,
                              platform::MessageIcon::None, this);
    m_strResult = outcome.result;
    UpdateData(false);
}

} // namespace viewers
