/*
 * Builds the connect dialog's controls in code, one radio per entry of kMachineKinds, and turns a
 * Connect click into the host's StoreLinkSettings and then OpenMachinePort. Each control's object
 * name is its numeric id, so ApplyLanguage and OnConnect find controls again with findChild
 * instead of keeping pointers. The port list is rebuilt at construction and on each drop-down.
 * Exit and the close box only hide the dialog, so the object lives on for the next showing; Exit
 * also ends the login.
 */
#include "totals/ui/ConnectDlg.h"

#include "totals/ui/SumoraIds.h"
#include "widgets/DialogKeys.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace totals {

// Table order is the top-to-bottom order of the radios. The radio field becomes the object name
// that OnConnect searches for, and the baud text goes to the host as it stands.
const MachineKind kMachineKinds[4] = {
    {SumoraMachine::RadioKorvelo, "KORVELO", "115200", 50},
    {SumoraMachine::RadioQl20, "QL-20", "115200", 51},
    {SumoraMachine::RadioQl20n, "QL-20N", "921600", 51},
    {SumoraMachine::RadioQl40, "QL-40", "921600", 51},
};

CConnectDlg::CConnectDlg(ConnectHost& host, QWidget* parent) : QDialog(parent), m_host(host)
{
    setObjectName(QStringLiteral("129"));
    if (parent)
        setFont(parent->font()); // every window of the program uses the main dialog's font
    setWindowTitle(QStringLiteral("Connect Setting Window"));
    auto* grid = new QGridLayout(this);
    auto* portLabel = new QLabel(QStringLiteral("Com Port"), this);
    portLabel->setObjectName(QStringLiteral("1001"));
    m_cbPort = new CPortCombo(this);
    m_cbPort->setObjectName(QString::number(SumoraId::PortCombo));
    m_cbPort->setEditable(true);
    m_cbPort->setInsertPolicy(QComboBox::NoInsert);
    m_cbPort->setMinimumWidth(200);
    auto* machineLabel = new QLabel(QStringLiteral("Connecting Machine"), this);
    machineLabel->setObjectName(QStringLiteral("1131"));
    grid->addWidget(portLabel, 0, 0);
    grid->addWidget(m_cbPort, 0, 1, 1, 2);
    grid->addWidget(machineLabel, 1, 0, 1, 3);
    // The radios start on grid row 2, one per machine kind. With four kinds they take rows 2 to 5,
    // so the buttons land on row 6.
    int row = 2;
    for (const MachineKind& kind : kMachineKinds) {
        auto* radio = new QRadioButton(QString::fromLatin1(kind.caption), this);
        radio->setObjectName(QString::number(kind.radio));
        grid->addWidget(radio, row++, 0, 1, 3);
    }
    auto* connectButton = new QPushButton(QStringLiteral("Connect"), this);
    connectButton->setObjectName(QString::number(SumoraId::Connect));
    auto* exitButton = new QPushButton(QStringLiteral("Exit"), this);
    exitButton->setObjectName(QStringLiteral("1043"));
    grid->addWidget(connectButton, row, 1);
    grid->addWidget(exitButton, row, 2);
    connect(connectButton, &QPushButton::clicked, this, &CConnectDlg::OnConnect);
    connect(exitButton, &QPushButton::clicked, this, &CConnectDlg::OnExit);
    connect(m_cbPort, &CPortCombo::DropDown, this, &CConnectDlg::FillPortList);
    widgets::KeepDialogOpenOnEnterEsc(this);
    // Filled once here, so a port shows before the first drop-down.
    FillPortList();
}

void CConnectDlg::FillPortList()
{
    m_cbPort->clear();
    m_cbPort->addItems(m_host.PortNames());
    // With ports present, the first one becomes current and its name the edit text. With none, the
    // combo has no items.
    if (m_cbPort->count() > 0)
        m_cbPort->setCurrentIndex(0);
}

void CConnectDlg::ApplyLanguage()
{
    // A key the host cannot find yields the empty default, so that control's caption becomes
    // empty.
    const auto text = [this](const char* key) {
        return m_host.GetLanguageText(QString::fromLatin1(key), QString());
    };
    setWindowTitle(text("CONNECT_DLG"));
    const std::pair<const char*, const char*> captions[] = {
        {"1001", "CONNECT_COMPORT"}, {"1131", "CONNECT_CONNECTING_MACHINE"},
        {"1132", "CONNECT_KORVELO"}, {"1133", "CONNECT_QL20"},
        {"1134", "CONNECT_QL20N"},   {"1135", "CONNECT_QL40"},
        {"1000", "SUMORA_Connect"},  {"1043", "SUMORA_Exit"}};
    // Radios and push buttons are both QAbstractButton, so one cast serves the four radios and
    // both buttons, and the two labels take the second branch. A name with no child gives null,
    // matches neither cast and is skipped.
    for (const auto& [name, key] : captions) {
        QWidget* w = findChild<QWidget*>(QString::fromLatin1(name));
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            b->setText(text(key));
        else if (auto* l = qobject_cast<QLabel*>(w))
            l->setText(text(key));
    }
}

void CConnectDlg::OnConnect()
{
    const QString portName = m_cbPort->currentText().trimmed();
    const MachineKind* chosen = nullptr;
    // Every radio is checked and the last checked one wins. Qt radios sharing a parent are
    // auto-exclusive, so at most one is checked. When none is checked, NoMachineChosen is shown
    // and the dialog stays open.
    for (const MachineKind& kind : kMachineKinds) {
        auto* radio = findChild<QRadioButton*>(QString::number(kind.radio));
        if (radio && radio->isChecked())
            chosen = &kind;
    }
    if (!chosen) {
        m_host.ShowFailure(Failure::NoMachineChosen, this);
        return;
    }
    // Settings are stored and the dialog hidden before the port is opened, so OpenMachinePort
    // works with the new values; QL-20N, for example, passes baud "921600".
    m_host.StoreLinkSettings(portName, QString::fromLatin1(chosen->baud), chosen->radio);
    hide();
    m_host.OpenMachinePort();
}

void CConnectDlg::OnExit()
{
    m_host.ResetLogin();
    hide();
}

// Replaces QDialog's reject, which would end the dialog with a Rejected result; the close box only
// hides it, and the login is kept.
void CConnectDlg::reject()
{
    hide();
}

} // namespace totals
