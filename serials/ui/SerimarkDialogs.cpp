#include "serials/ui/SerimarkDialogs.h"

#include "serials/core/SerimarkConfig.h"
#include "serials/core/SerimarkTexts.h"
#include "serials/ui/SerimarkDlg.h"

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
    return parts.join(QLatin1Char(' '));
}

QString WinIniPort()
{
    return Profile(Profile::WinIniPath())
        .GetProfileString(QStringLiteral("Serimark"), QStringLiteral("ComPort"));
}
} // namespace

// ---- CDlgConnect ------------------------------------------------------------------------

CDlgConnect::CDlgConnect(CSerimarkDlg* owner) : QDialog(owner), m_pOwner(owner)
{
    setObjectName(QStringLiteral("CDlgConnect"));
    auto* form = new QFormLayout(this);
    auto* portLabel = new QLabel(this);
    portLabel->setObjectName(QString::number(IDC_PORT_LABEL));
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
    auto* baudLabel = new QLabel(this);
    baudLabel->setObjectName(QString::number(IDC_BAUD_LABEL));
    m_cmbBaud = new QComboBox(this);
    m_cmbBaud->setObjectName(QString::number(IDC_BAUD));
    form->addRow(portLabel, m_cmbPort);
    form->addRow(baudLabel, m_cmbBaud);
    auto* buttons = new QHBoxLayout;
    auto* connectButton = new QPushButton(this);
    connectButton->setObjectName(QString::number(IDC_CONNECT));
    auto* exitButton = new QPushButton(this);
    exitButton->setObjectName(QString::number(IDC_EXIT));
    for (QPushButton* b : {connectButton, exitButton}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    form->addRow(buttons);
    connect(connectButton, &QPushButton::clicked, this, &CDlgConnect::OnBnClickedConnect);
    connect(exitButton, &QPushButton::clicked, this, &QDialog::hide);
    OnInitDialog();
}

void CDlgConnect::FillPortList()
{
    const QString typed = m_cmbPort->currentText();
    m_cmbPort->clear();
    const QString saved = WinIniPort();
    m_cmbPort->addItems(machinelink::EnumerateSerialPorts());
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
    m_cmbBaud->setCurrentText(QStringLiteral("115200"));
}

void CDlgConnect::OnBnClickedConnect()
{
    const QString port = m_cmbPort->currentText().trimmed();
    Profile(Profile::WinIniPath())
        .WriteProfileString(QStringLiteral("Serimark"), QStringLiteral("ComPort"), port);
    m_pOwner->ConnectPort(port, m_cmbBaud->currentText());
    hide();
}

// ---- CDlgOptions ------------------------------------------------------------------------

CDlgOptions::CDlgOptions(CSerimarkDlg* owner) : QDialog(owner), m_pOwner(owner)
{
    setObjectName(QStringLiteral("CDlgOptions"));
    auto edit = [this](int id) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::number(id));
        return e;
    };
    auto label = [this](int id) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::number(id));
        return l;
    };
    auto group = [this](int id, QLayout* layout) {
        auto* g = new QGroupBox(this);
        g->setObjectName(QString::number(id));
        g->setLayout(layout);
        return g;
    };
    m_edtServerPort = edit(IDC_SERVER_PORT);
    m_edtTellerID = edit(IDC_TELLER_ID);
    m_edtBankName = edit(IDC_BANK_NAME);
    m_edtBranchName = edit(IDC_BRANCH_NAME);
    m_chkDelete = new QCheckBox(this);
    m_chkDelete->setObjectName(QString::number(IDC_DELETE));
    m_chkNotDelete = new QCheckBox(this);
    m_chkNotDelete->setObjectName(QString::number(IDC_NOT_DELETE));

    auto* server = new QFormLayout;
    server->addRow(label(1089), m_edtServerPort);
    auto* teller = new QFormLayout;
    teller->addRow(m_edtTellerID);
    auto* bank = new QFormLayout;
    bank->addRow(label(1069), m_edtBankName);
    bank->addRow(label(1074), m_edtBranchName);
    auto* sni = new QHBoxLayout;
    sni->addWidget(m_chkDelete);
    sni->addWidget(m_chkNotDelete);
    auto* buttons = new QHBoxLayout;
    auto* set = new QPushButton(this);
    set->setObjectName(QString::number(IDC_SET));
    auto* cancel = new QPushButton(this);
    cancel->setObjectName(QString::number(IDC_CANCEL));
    for (QPushButton* b : {set, cancel}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    auto* all = new QVBoxLayout(this);
    all->addWidget(group(1100, server));
    all->addWidget(group(1096, teller));
    all->addWidget(group(1097, bank));
    all->addWidget(group(1102, sni));
    all->addLayout(buttons);

    // The two check buttons are kept opposite.
    connect(m_chkDelete, &QCheckBox::toggled, this, [this](bool on) { m_chkNotDelete->setChecked(!on); });
    connect(m_chkNotDelete, &QCheckBox::toggled, this, [this](bool on) { m_chkDelete->setChecked(!on); });
    connect(set, &QPushButton::clicked, this, &CDlgOptions::OnBnClickedSet);
    connect(cancel, &QPushButton::clicked, this, &QDialog::hide);
    OnInitDialog();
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

    m_strIniPath = SettingFilePath(m_pOwner->m_szCurDir);
    SerimarkSettings settings;
    if (!settings.Read(m_strIniPath)) {
        // Read at start-up or when the user opens the dialog: the message is shown either
        // way, and the dialog stays usable with empty fields; Set creates the file.
        qCWarning(platform::Log(), "%s not found", qPrintable(m_strIniPath));
        platform::ShowMessage(LangText(61));
    }
    m_edtServerPort->setText(settings.serverPort);
    m_edtBankName->setText(settings.bankName);
    m_edtBranchName->setText(settings.branchName);
    m_chkDelete->setChecked(settings.sniFileDelete);
    m_chkNotDelete->setChecked(!settings.sniFileDelete);
    m_pOwner->m_strBankName = settings.bankName;
    m_pOwner->m_strBranchName = settings.branchName;
    m_pOwner->m_bSniFileDelete = settings.sniFileDelete;
}

void CDlgOptions::OnBnClickedSet()
{
    SerimarkSettings settings;
    settings.serverPort = m_edtServerPort->text().trimmed();
    settings.bankName = m_edtBankName->text();
    settings.branchName = m_edtBranchName->text();
    settings.sniFileDelete = m_chkDelete->isChecked();
    m_pOwner->m_strTellerID = m_edtTellerID->text(); // kept, never written
    m_pOwner->m_strBankName = settings.bankName;
    m_pOwner->m_strBranchName = settings.branchName;
    m_pOwner->m_bSniFileDelete = settings.sniFileDelete;
    // A changed server port takes effect at the next start.
    if (settings.Write(m_strIniPath))
        platform::ShowMessage(LangText(66));
    else
        platform::ShowMessage(LangText(38));
    hide();
}

} // namespace serials
