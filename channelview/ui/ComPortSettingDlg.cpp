/*
 * Builds the port setting dialog: BuildCombos makes five combos, ConnectCombos writes each change
 * straight into the member its getter returns, and the combos sit in a form above OK and Cancel.
 * The member defaults match the combos' initial selections, so reading them after OK without
 * touching a combo still gives 115200 baud, 8 data bits, 1 stop bit and no parity.
 */
#include "channelview/ui/ComPortSettingDlg.h"

#include "link/PortList.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace sensipad {

namespace {
// The combos' items follow these tables in order, so an index a combo reports is an index into its
// table.
const std::uint32_t kBauds[] = {4800, 9600, 19200, 38400, 57600, 115200};
const std::uint8_t kDataBits[] = {8, 7, 6};
const std::uint8_t kStopBits[] = {1, 2};
} // namespace

CComPortSettingDlg::CComPortSettingDlg(QWidget* parent, const QStringList* ports) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("ComPort Setting"));
    setModal(true);
    // A null pointer takes the machine's serial ports; a given list, even an empty one, is used as
    // it is.
    BuildCombos(ports ? *ports : machinelink::EnumerateSerialPorts());
    ConnectCombos();

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Port        :"), m_cbPort);
    form->addRow(QStringLiteral("Baud Rate   :"), m_cbBaud);
    form->addRow(QStringLiteral("Data Bits   :"), m_cbDataBits);
    form->addRow(QStringLiteral("Stop Bits   :"), m_cbStopBits);
    form->addRow(QStringLiteral("Parity Bits :"), m_cbParity);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("IDOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("IDCANCEL"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// The five combos with their choices: "USB" and `devices` (the first device chosen when
// there is one), 115200 baud, 8 data bits, 1 stop bit, no parity.
void CComPortSettingDlg::BuildCombos(const QStringList& devices)
{
    m_cbPort = new QComboBox(this);
    m_cbPort->setObjectName(QLatin1String(kPortCombo));
    // Editable so that a device path not in the list can be typed; NoInsert keeps typed text out
    // of the item list while currentTextChanged still reports it.
    m_cbPort->setEditable(true);
    m_cbPort->setMinimumWidth(200);
    m_cbPort->setInsertPolicy(QComboBox::NoInsert);
    m_cbPort->addItem(QStringLiteral("USB"));
    m_cbPort->addItems(devices);
    // Index 1 is the first device after "USB"; with no devices "USB" itself is chosen.
    m_cbPort->setCurrentIndex(devices.isEmpty() ? 0 : 1);
    // Stored here because the connection made later in ConnectCombos does not see this initial
    // selection.
    m_strPort = m_cbPort->currentText();

    m_cbBaud = new QComboBox(this);
    m_cbBaud->setObjectName(QLatin1String(kBaudCombo));
    for (std::uint32_t b : kBauds)
        m_cbBaud->addItem(QString::number(b));
    // Index 5 of kBauds is 115200, the same as the default of m_dwBaud.
    m_cbBaud->setCurrentIndex(5);

    m_cbDataBits = new QComboBox(this);
    m_cbDataBits->setObjectName(QLatin1String(kDataBitsCombo));
    m_cbDataBits->addItems({QStringLiteral("8"), QStringLiteral("7"), QStringLiteral("6")});
    m_cbStopBits = new QComboBox(this);
    m_cbStopBits->setObjectName(QLatin1String(kStopBitsCombo));
    m_cbStopBits->addItems({QStringLiteral("1"), QStringLiteral("2")});
    m_cbParity = new QComboBox(this);
    m_cbParity->setObjectName(QLatin1String(kParityCombo));
    m_cbParity->addItems({QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even")});
}

// Every change is stored at once in its member.
void CComPortSettingDlg::ConnectCombos()
{
    connect(m_cbPort, &QComboBox::currentTextChanged, this, [this](const QString& t) { m_strPort = t; });
    connect(m_cbBaud, &QComboBox::currentIndexChanged, this, [this](int i) {
        // The bounds checks drop index -1, which a combo reports when it has no current item.
        if (i >= 0 && i < 6)
            m_dwBaud = kBauds[i];
    });
    connect(m_cbDataBits, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0 && i < 3)
            m_byDataBits = kDataBits[i];
    });
    connect(m_cbStopBits, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0 && i < 2)
            m_byStopBits = kStopBits[i];
    });
    connect(m_cbParity, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0 && i < 3)
            m_byParity = std::uint8_t(i);
    });
}

} // namespace sensipad
