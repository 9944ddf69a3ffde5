/*
 * Builds the connect and options dialogs in code. Each control gets its numeric id as its object
 * name, and OnInitDialog finds it again with findChild to set its text. CDlgConnect saves the
 * chosen port in the WinIni profile under Serimark/ComPort and emits ConnectRequested. CDlgOptions
 * reads and writes the settings file for its directory and passes the bank settings and teller ID
 * to its IOptionsOwner. Both dialogs hide, rather than close, from their buttons, so the same
 * object is shown again with its fields kept.
 */
#include "serials/ui/SerimarkDialogs.h"

#include "serials/core/SerimarkConfig.h"
#include "serials/core/SerimarkFailures.h"
#include "serials/core/SerimarkTexts.h"

#include "link/PortList.h"
#include "platform/Logging.h"
#include "platform/Profile.h"
#include "platform/ShowMessage.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
namespace serials {

namespace {
QString Joined(std::initializer_list<int> keys)
{
    QStringList parts;
    for (int k : keys)
        parts << LangText(k);
    // The texts are joined with one space: {88, 89} gives LangText(88), a space, then
    // LangText(89).
    return parts.join(QLatin1Char(' '));
}

// A control of a dialog, named by its id so tests and captions find it.
template <typename Control> Control* NamedChild(QWidget* dialog, int id)
{
    auto* c = new Control(dialog);
    // OnInitDialog looks controls up by this exact text, so the number used there must match the
    // id given here.
    c->setObjectName(QString::number(id));
    return c;
}

QGroupBox* NamedGroup(QWidget* dialog, int id, QLayout* layout)
{
    auto* g = NamedChild<QGroupBox>(dialog, id);
    g->setLayout(layout);
    return g;
}

// A button of a dialog's bottom row; Enter never presses it on its own.
QPushButton* RowButton(QWidget* dialog, int id, QHBoxLayout* row)
{
    auto* b = NamedChild<QPushButton>(dialog, id);
    b->setAutoDefault(false);
    row->addWidget(b);
    return b;
}

QString WinIniPort()
{
    return Profile(Profile::WinIniPath())
        .GetProfileString(QStringLiteral("Serimark"), QStringLiteral("ComPort"));
}
} // namespace

// ---- CDlgConnect ------------------------------------------------------------------------

CDlgConnect::CDlgConnect(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CDlgConnect"));
    auto* form = new QFormLayout(this);
    auto* portLabel = NamedChild<QLabel>(this, IDC_PORT_LABEL);
    m_cmbPort = new CPortCombo(this);
    m_cmbPort->setInsertPolicy(QComboBox::NoInsert);
    m_cmbPort->setObjectName(QString::number(IDC_PORT));
    // The list is refilled each time it drops down; a typed path that is not listed stays.
    connect(m_cmbPort, &CPortCombo::DropDown, this, [this] {
        const QString typed = m_cmbPort->currentText();
        FillPortList();
        if (!typed.isEmpty() && m_cmbPort->findText(typed) < 0)
            m_cmbPort->setEditText(typed);
    });
    m_cmbPort->setMinimumWidth(160);
    auto* baudLabel = NamedChild<QLabel>(this, IDC_BAUD_LABEL);
    m_cmbBaud = NamedChild<QComboBox>(this, IDC_BAUD);
    form->addRow(portLabel, m_cmbPort);
    form->addRow(baudLabel, m_cmbBaud);
    auto* buttons = new QHBoxLayout;
    connect(RowButton(this, IDC_CONNECT, buttons), &QPushButton::clicked, this,
            &CDlgConnect::OnBnClickedConnect);
    connect(RowButton(this, IDC_EXIT, buttons), &QPushButton::clicked, this, &QDialog::hide);
    form->addRow(buttons);
    // This must come after every named child exists: OnInitDialog dereferences findChild results
    // without a null check.
    OnInitDialog();
}

void CDlgConnect::FillPortList()
{
    const QString typed = m_cmbPort->currentText();
    m_cmbPort->clear();
    const QString saved = WinIniPort();
    m_cmbPort->addItems(machinelink::EnumerateSerialPorts());
    // The choice goes in order: the saved port if it is listed, else the first listed port, else
    // the edit shows the typed text or, failing that, the saved port.
    const int at = m_cmbPort->findText(saved);
    if (at >= 0)
        m_cmbPort->setCurrentIndex(at);
    else if (m_cmbPort->count() > 0)
        m_cmbPort->setCurrentIndex(0);
    else
        m_cmbPort->setEditText(typed.isEmpty() ? saved : typed);
}

void CDlgConnect::OnInitDialog()
{
    setWindowTitle(LangText(43));
    findChild<QLabel*>(QString::number(IDC_PORT_LABEL))->setText(LangText(3));
    findChild<QLabel*>(QString::number(IDC_BAUD_LABEL))->setText(LangText(4));
    findChild<QPushButton*>(QString::number(IDC_CONNECT))->setText(LangText(8));
    findChild<QPushButton*>(QString::number(IDC_EXIT))->setText(LangText(12));
    FillPortList();
    m_cmbBaud->clear();
    m_cmbBaud->addItems({"4800", "9600", "19200", "38400", "57600", "115200", "576000", "921600"});
    // 115200 is preselected; the baud goes out as the combo's text, unparsed.
    m_cmbBaud->setCurrentText(QStringLiteral("115200"));
}

void CDlgConnect::OnBnClickedConnect()
{
    const QString port = m_cmbPort->currentText().trimmed();
    // The trimmed port is saved before the signal, even when it is empty.
    Profile(Profile::WinIniPath())
        .WriteProfileString(QStringLiteral("Serimark"), QStringLiteral("ComPort"), port);
    emit ConnectRequested(port, m_cmbBaud->currentText());
    // Hiding keeps the dialog and its choices for the next time it is shown.
    hide();
}

// ---- CDlgOptions ------------------------------------------------------------------------

CDlgOptions::CDlgOptions(const QString& curDir, IOptionsOwner& owner, QWidget* parent)
    : QDialog(parent), m_szCurDir(curDir), m_owner(owner)
{
    setObjectName(QStringLiteral("CDlgOptions"));
    auto* all = new QVBoxLayout(this);
    all->addWidget(BuildServerGroup());
    all->addWidget(BuildTellerGroup());
    all->addWidget(BuildBankGroup());
    all->addWidget(BuildSniGroup());
    all->addLayout(BuildButtons());
    OnInitDialog();
}

QGroupBox* CDlgOptions::BuildServerGroup()
{
    m_edtServerPort = NamedChild<QLineEdit>(this, IDC_SERVER_PORT);
    auto* server = new QFormLayout;
    // The label gets its text in OnInitDialog, found by the id 1089.
    server->addRow(NamedChild<QLabel>(this, 1089), m_edtServerPort);
    return NamedGroup(this, 1100, server);
}

QGroupBox* CDlgOptions::BuildTellerGroup()
{
    m_edtTellerID = NamedChild<QLineEdit>(this, IDC_TELLER_ID);
    auto* teller = new QFormLayout;
    // The teller field has no label and is not part of SerimarkSettings. OnInitDialog leaves it as
    // it is, and Set passes it only to the owner.
    teller->addRow(m_edtTellerID);
    return NamedGroup(this, 1096, teller);
}

QGroupBox* CDlgOptions::BuildBankGroup()
{
    m_edtBankName = NamedChild<QLineEdit>(this, IDC_BANK_NAME);
    m_edtBranchName = NamedChild<QLineEdit>(this, IDC_BRANCH_NAME);
    auto* bank = new QFormLayout;
    bank->addRow(NamedChild<QLabel>(this, 1069), m_edtBankName);
    bank->addRow(NamedChild<QLabel>(this, 1074), m_edtBranchName);
    return NamedGroup(this, 1097, bank);
}

QGroupBox* CDlgOptions::BuildSniGroup()
{
    m_chkDelete = NamedChild<QCheckBox>(this, IDC_DELETE);
    m_chkNotDelete = NamedChild<QCheckBox>(this, IDC_NOT_DELETE);
    auto* sni = new QHBoxLayout;
    sni->addWidget(m_chkDelete);
    sni->addWidget(m_chkNotDelete);
    // The two check buttons are kept opposite.
    connect(m_chkDelete, &QCheckBox::toggled, this, [this](bool on) { m_chkNotDelete->setChecked(!on); });
    connect(m_chkNotDelete, &QCheckBox::toggled, this, [this](bool on) { m_chkDelete->setChecked(!on); });
    return NamedGroup(this, 1102, sni);
}

QHBoxLayout* CDlgOptions::BuildButtons()
{
    auto* buttons = new QHBoxLayout;
    connect(RowButton(this, IDC_SET, buttons), &QPushButton::clicked, this, &CDlgOptions::OnBnClickedSet);
    connect(RowButton(this, IDC_CANCEL, buttons), &QPushButton::clicked, this, &QDialog::hide);
    return buttons;
}

void CDlgOptions::OnInitDialog()
{
    setWindowTitle(LangText(93));
    findChild<QGroupBox*>(QStringLiteral("1100"))->setTitle(Joined({88, 89}));
    findChild<QGroupBox*>(QStringLiteral("1096"))->setTitle(Joined({90, 89}));
    findChild<QGroupBox*>(QStringLiteral("1097"))->setTitle(Joined({91, 89}));
    findChild<QGroupBox*>(QStringLiteral("1102"))->setTitle(Joined({83, 84, 85}));
    findChild<QLabel*>(QStringLiteral("1089"))->setText(Joined({88, 92}));
    findChild<QLabel*>(QStringLiteral("1069"))->setText(LangText(44));
    findChild<QLabel*>(QStringLiteral("1074"))->setText(LangText(58));
    m_chkDelete->setText(LangText(85));
    m_chkNotDelete->setText(Joined({86, 87, 85}));
    findChild<QPushButton*>(QString::number(IDC_SET))->setText(LangText(76));
    findChild<QPushButton*>(QString::number(IDC_CANCEL))->setText(LangText(77));

    // The settings path is derived from the directory given to the constructor.
    m_strIniPath = SettingFilePath(m_szCurDir);
    SerimarkSettings settings;
    // When the read fails, the fields below take the settings object's initial values.
    if (!settings.Read(m_strIniPath)) {
        // Read at start-up or when the user opens the dialog: the message is shown either
        // way, and the dialog stays usable with empty fields; Set creates the file.
        qCWarning(platform::Log(), "%s not found", qPrintable(m_strIniPath));
        platform::ShowMessage(FailureText(Failure::SettingFileMissing));
    }
    m_edtServerPort->setText(settings.serverPort);
    m_edtBankName->setText(settings.bankName);
    m_edtBranchName->setText(settings.branchName);
    m_chkDelete->setChecked(settings.sniFileDelete);
    m_chkNotDelete->setChecked(!settings.sniFileDelete);
    // The owner receives the bank settings on every OnInitDialog run, the constructor's included,
    // even when the file was not read.
    m_owner.SetBankSettings(settings.bankName, settings.branchName, settings.sniFileDelete);
}

void CDlgOptions::OnBnClickedSet()
{
    SerimarkSettings settings;
    // Only the server port is trimmed; the bank and branch names are kept as typed.
    settings.serverPort = m_edtServerPort->text().trimmed();
    settings.bankName = m_edtBankName->text();
    settings.branchName = m_edtBranchName->text();
    settings.sniFileDelete = m_chkDelete->isChecked();
    // The owner is updated before the write, so it keeps the new values even when the save fails.
    m_owner.SetTellerID(m_edtTellerID->text());
    m_owner.SetBankSettings(settings.bankName, settings.branchName, settings.sniFileDelete);
    // A changed server port takes effect at the next start.
    if (settings.Write(m_strIniPath))
        platform::ShowMessage(LangText(66));
    else
        platform::ShowMessage(FailureText(Failure::Save));
    // The dialog hides whether or not the write succeeded.
    hide();
}

} // namespace serials
