/*
 * Builds the upgrade window and carries the user's steps to the upgrade session, which is given
 * this dialog twice at construction. Loading a package may unpack on a worker; its result comes
 * back through PackageLoaded to the same FinishLoad as a synchronous failure. A finished load
 * fills the part check boxes, the part list and the port list, all chosen by the package's file
 * type. Connect, Sys Check and Upgrade Start then act through the session, and its board-status
 * and version signals update the boxes, the list and the Upgrade Start button. Across these steps
 * the session's file type, part-present flags and listed rows decide which controls show.
 */
#include "upgrade/ui/FlashmondDlg.h"

#include "link/PortList.h"
#include "platform/Logging.h"
#include "platform/ShowMessage.h"
#include "widgets/DialogKeys.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace flashmond {

namespace {

// Offered in the baud combo; OnConnect hands the chosen text, read with toUInt, to the serial
// connection.
const char* const kBauds[] = {"4800", "9600", "19200", "38300", "38400", "57600", "115200"};
// Selected at start and selected again when the user disconnects.
const QString kDefaultBaud = QStringLiteral("38400");
// The port name that makes OnConnect open the USB link instead of a serial port.
const QString kUsbPort = QStringLiteral("USB");
// Labels of the five progress rows; SetProgress addresses row r through its offset from kRowBoot,
// so this order must follow the kRow constants.
const char* const kRowLabels[] = {"Boot Download", "Data Download", "Erase", "Programming", "Verify"};

// Unknown falls through to an empty string, so the Target Status cell goes blank until the machine
// reports the board.
QString TargetStatusText(BoardState state)
{
    switch (state) {
    case BoardState::Absent:
        return QStringLiteral("None");
    case BoardState::Present:
        return QStringLiteral("Active");
    case BoardState::Unknown:
        break;
    }
    return QString();
}
} // namespace

// The session is built before any control exists, so the connections below only reach widgets that
// BuildControls has already made.
CFlashmondDlg::CFlashmondDlg(platform::D2xx& usb, QWidget* parent)
    : QDialog(parent), m_session(usb, *this, *this)
{
    BuildControls();
    // A serial board-check answer unlocks File Load and Connect again; this is one of the paths
    // that re-enables Connect after a disconnect.
    connect(&m_session, &CUpgradeSession::SerialBoardCheckAnswered, this, [this] {
        m_ui.btnFileLoad->setEnabled(true);
        m_ui.btnConnect->setEnabled(true);
    });
    connect(&m_session, &CUpgradeSession::BoardCheckAnswered, this,
            [this] { m_ui.btnSysCheck->setEnabled(true); });
    connect(&m_session, &CUpgradeSession::BoardCheckFailed, this, &CFlashmondDlg::OnBoardCheckFailed);
    connect(&m_session, &CUpgradeSession::BoardStatusReceived, this, &CFlashmondDlg::OnBoardStatus);
    connect(&m_session, &CUpgradeSession::VersionsReceived, this, &CFlashmondDlg::OnVersions);
    // The worker's load result arrives here, so a background load and a synchronous failure end in
    // the same place.
    connect(&m_session, &CUpgradeSession::PackageLoaded, this, &CFlashmondDlg::FinishLoad);
}

CFlashmondDlg::~CFlashmondDlg()
{
    CloseLink();
}

void CFlashmondDlg::BuildControls()
{
    setWindowTitle(
        QStringLiteral("%1 [%2] - Ver%3")
            .arg(QStringLiteral("Flash.mond"), QStringLiteral("2013.11.06"), QStringLiteral("1.0.8")));

    // The four sections stack top to bottom in this order.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(BuildTopRow());
    layout->addWidget(BuildItemGroup());
    layout->addWidget(BuildInfoGroup());
    layout->addWidget(BuildProcessGroup());
    // Must follow the Build calls, because it connects the widget pointers those calls store in
    // m_ui.
    ConnectControls();

    // Starting state: only File Load works, and every part box stays hidden until a package names
    // its parts.
    m_ui.btnFileLoad->setEnabled(true);
    m_ui.btnConnect->setEnabled(false);
    m_ui.btnSysCheck->setEnabled(false);
    m_ui.btnUpgradeStart->setEnabled(false);
    for (QCheckBox* box : m_ui.checkBoxes) {
        box->setChecked(false);
        box->hide();
    }
    // Also passes the first port name to the session, so the session always holds a name even
    // before the user picks one.
    FillPortList();
    widgets::KeepDialogOpenOnEnterEsc(this);
}

// The port and speed, and the four buttons.
QHBoxLayout* CFlashmondDlg::BuildTopRow()
{
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Connect"), this));
    m_ui.portCombo = new CPortCombo(this);
    m_ui.portCombo->setEditable(true); // a device path can be typed
    m_ui.portCombo->setMinimumWidth(120);
    // The list is refilled on every drop-down, so serial ports plugged in later appear.
    connect(m_ui.portCombo, &CPortCombo::DropDown, this, [this] { FillPortList(); });
    top->addWidget(m_ui.portCombo);
    top->addWidget(new QLabel(QStringLiteral("BaudRate"), this));
    m_ui.baudCombo = new QComboBox(this);
    for (const char* baud : kBauds)
        m_ui.baudCombo->addItem(QString::fromLatin1(baud));
    m_ui.baudCombo->setCurrentText(kDefaultBaud);
    top->addWidget(m_ui.baudCombo);
    top->addStretch();
    m_ui.btnFileLoad = new QPushButton(QStringLiteral("File Load"), this);
    m_ui.btnConnect = new QPushButton(QStringLiteral("Connect"), this);
    m_ui.btnSysCheck = new QPushButton(QStringLiteral("Sys Check"), this);
    m_ui.btnUpgradeStart = new QPushButton(QStringLiteral("Upgrade Start"), this);
    m_ui.portCombo->setObjectName(QStringLiteral("portCombo"));
    m_ui.baudCombo->setObjectName(QStringLiteral("baudCombo"));
    m_ui.btnFileLoad->setObjectName(QStringLiteral("btnFileLoad"));
    m_ui.btnConnect->setObjectName(QStringLiteral("btnConnect"));
    m_ui.btnSysCheck->setObjectName(QStringLiteral("btnSysCheck"));
    m_ui.btnUpgradeStart->setObjectName(QStringLiteral("btnUpgradeStart"));
    for (QPushButton* b : {m_ui.btnFileLoad, m_ui.btnConnect, m_ui.btnSysCheck, m_ui.btnUpgradeStart})
        top->addWidget(b);
    return top;
}

// "Upgrade Item": the part check boxes, ALL first.
QGroupBox* CFlashmondDlg::BuildItemGroup()
{
    auto* items = new QGroupBox(QStringLiteral("Upgrade Item"), this);
    auto* itemsLayout = new QHBoxLayout(items);
    const char* const boxNames[] = {"ALL", "MAIN", "CIS M", "CIS S", "CF", "IR"};
    // Box i gets boxNames[i], and the kBox indices used elsewhere address this array, so names and
    // indices share one order. Spaces are dropped from object names, e.g. "CIS M" becomes
    // "checkCISM".
    for (int i = 0; i < 6; ++i) {
        m_ui.checkBoxes[std::size_t(i)] = new QCheckBox(QString::fromLatin1(boxNames[i]), items);
        m_ui.checkBoxes[std::size_t(i)]->setObjectName(
            QStringLiteral("check%1").arg(boxNames[i]).remove(' '));
        itemsLayout->addWidget(m_ui.checkBoxes[std::size_t(i)]);
    }
    itemsLayout->addStretch();
    items->setMinimumHeight(50);
    return items;
}

// "Upgrade Information": the board version, the machine's serial number and the part list.
QGroupBox* CFlashmondDlg::BuildInfoGroup()
{
    auto* info = new QGroupBox(QStringLiteral("Upgrade Information"), this);
    auto* infoLayout = new QGridLayout(info);
    infoLayout->addWidget(new QLabel(QStringLiteral("Upgrade Board Version :"), info), 0, 0);
    m_ui.boardVersion = new QLabel(QStringLiteral("Ver xxxx.xx.xx.xx.x"), info);
    infoLayout->addWidget(m_ui.boardVersion, 0, 1);
    infoLayout->addWidget(new QLabel(QStringLiteral("Target Serial Number :"), info), 1, 0);
    m_ui.serialEdit = new QLineEdit(info);
    m_ui.serialEdit->setReadOnly(true);
    infoLayout->addWidget(m_ui.serialEdit, 1, 1);
    m_ui.partList = new QTreeWidget(info);
    m_ui.partList->setRootIsDecorated(false);
    m_ui.partList->setUniformRowHeights(true);
    m_ui.partList->setHeaderLabels({QStringLiteral("Part"), QStringLiteral("Target Ver"),
                                    QStringLiteral("Target Status"), QStringLiteral("File Name"),
                                    QStringLiteral("File Ver"), QStringLiteral("File Size"),
                                    QStringLiteral("Result")});
    // One width per header label, seven in all.
    const int widths[] = {70, 90, 90, 170, 90, 100, 90};
    for (int c = 0; c < 7; ++c)
        m_ui.partList->setColumnWidth(c, widths[c]);
    m_ui.partList->setMinimumWidth(720);
    // At least 144 pixels high.
    m_ui.partList->setMinimumHeight(6 * 19 + 30);
    infoLayout->addWidget(m_ui.partList, 2, 0, 1, 2);
    return info;
}

// "Process Information": one progress row per step.
QGroupBox* CFlashmondDlg::BuildProcessGroup()
{
    auto* process = new QGroupBox(QStringLiteral("Process Information"), this);
    auto* processLayout = new QGridLayout(process);
    // Grid row r holds progress row r; the 0 to 100 range matches the clamp in SetProgress.
    for (int r = 0; r < 5; ++r) {
        FlashmondControls::ProgressRow& row = m_ui.progressRows[std::size_t(r)];
        row.label = new QLabel(QString::fromLatin1(kRowLabels[r]), process);
        row.bar = new QProgressBar(process);
        row.bar->setRange(0, 100);
        row.bar->setTextVisible(false);
        row.text = new QLabel(QStringLiteral("0 %"), process);
        row.text->setMinimumWidth(50);
        row.text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        processLayout->addWidget(row.label, r, 0);
        processLayout->addWidget(row.bar, r, 1);
        processLayout->addWidget(row.text, r, 2);
    }
    return process;
}

void CFlashmondDlg::ConnectControls()
{
    connect(m_ui.btnFileLoad, &QPushButton::clicked, this, &CFlashmondDlg::OnFileLoad);
    connect(m_ui.btnConnect, &QPushButton::clicked, this, &CFlashmondDlg::OnConnect);
    connect(m_ui.btnSysCheck, &QPushButton::clicked, this, &CFlashmondDlg::OnSysCheck);
    connect(m_ui.btnUpgradeStart, &QPushButton::clicked, this, &CFlashmondDlg::OnUpgradeStart);
    connect(m_ui.checkBoxes[kBoxAll], &QCheckBox::clicked, this, &CFlashmondDlg::OnAll);
    // Every edit, including a typed device path, reaches the session right away.
    connect(m_ui.portCombo, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { m_session.SetPortName(text); });
}

void CFlashmondDlg::SetBoardCheckTimers(int delayMs, int answerMs)
{
    m_session.SetBoardCheckTimers(delayMs, answerMs);
}

// "USB" only, unless an upgrade-board package (type 3) asks for the system's serial ports.
void CFlashmondDlg::FillPortList()
{
    m_ui.portCombo->clear();
    // A Board package lists the system's serial ports; every other type offers only "USB". With no
    // serial ports the index becomes -1 and the text empty, so the session gets an empty name and
    // OnConnect asks the user to choose a port.
    if (m_session.Files().m_nFileType == UpgradeFileType::Board)
        m_ui.portCombo->addItems(machinelink::EnumerateSerialPorts());
    else
        m_ui.portCombo->addItem(kUsbPort);
    m_ui.portCombo->setCurrentIndex(m_ui.portCombo->count() > 0 ? 0 : -1);
    m_session.SetPortName(m_ui.portCombo->currentText());
}

void CFlashmondDlg::Message(const QString& text)
{
    // Modal and parented to the dialog, for replies to the user's own clicks.
    platform::ShowMessage(text, QString(), platform::MessageButtons::Ok, platform::MessageIcon::None, this);
}

// What the board, a failed send or a timer causes: one box at a time, never nested, so a
// board that keeps answering cannot stack windows.
void CFlashmondDlg::Notice(const QString& text)
{
    platform::PostMessageBox(text, QString(), platform::MessageIcon::None);
}

// ---- Progress rows

void CFlashmondDlg::ResetProgress()
{
    // Shows every row again, undoing any hiding by ShowVerifyRow or ShowProgramRows, and zeroes
    // them.
    for (FlashmondControls::ProgressRow& row : m_ui.progressRows) {
        row.label->show();
        row.bar->show();
        row.text->show();
        row.bar->setValue(0);
        row.text->setText(QStringLiteral("0 %"));
    }
}

void CFlashmondDlg::SetProgress(int row, int percent)
{
    // row is a kRow constant, not an index: kRowBoot + 2 gives index 2, the "Erase" row. Values
    // outside the five rows are ignored, and percent is clamped, so 130 shows "100 %" and -5 shows
    // "0 %".
    const int index = row - kRowBoot;
    if (index < 0 || index >= int(m_ui.progressRows.size()))
        return;
    percent = std::clamp(percent, 0, 100);
    m_ui.progressRows[std::size_t(index)].bar->setValue(percent);
    m_ui.progressRows[std::size_t(index)].text->setText(QStringLiteral("%1 %").arg(percent));
}

void CFlashmondDlg::ShowVerifyRow(bool show)
{
    FlashmondControls::ProgressRow& row = m_ui.progressRows[kRowVerify - kRowBoot];
    row.label->setVisible(show);
    row.bar->setVisible(show);
    row.text->setVisible(show);
}

void CFlashmondDlg::SetPartResult(const QString& part, const QString& result)
{
    // A part with no row in the list is ignored.
    if (QTreeWidgetItem* item = FindRow(part))
        item->setText(kColResult, result);
}

void CFlashmondDlg::RunStarted()
{
    // All four buttons go off for the duration of a run.
    m_ui.btnFileLoad->setEnabled(false);
    m_ui.btnConnect->setEnabled(false);
    m_ui.btnSysCheck->setEnabled(false);
    m_ui.btnUpgradeStart->setEnabled(false);
}

void CFlashmondDlg::RunEnded()
{
    // Upgrade Start is left off; only ShowTypeMatch turns it on again, when a board status reports
    // a matching type.
    m_ui.btnFileLoad->setEnabled(true);
    m_ui.btnConnect->setEnabled(true);
    m_ui.btnSysCheck->setEnabled(true);
}

// ---- Boot loader

void CFlashmondDlg::SetBootProgress(int row, int percent)
{
    SetProgress(row, percent);
}

void CFlashmondDlg::ShowProgramRows(bool show)
{
    // Programming and Verify rows shown or hidden together.
    for (int row : {kRowProgram, kRowVerify}) {
        FlashmondControls::ProgressRow& r = m_ui.progressRows[std::size_t(row - kRowBoot)];
        r.label->setVisible(show);
        r.bar->setVisible(show);
        r.text->setVisible(show);
    }
}

void CFlashmondDlg::SetConnectButton(const QString& text, bool enabled)
{
    m_ui.btnConnect->setText(text);
    m_ui.btnConnect->setEnabled(enabled);
}

void CFlashmondDlg::ResetDialog()
{
    Reset();
}

void CFlashmondDlg::BootNotice(const QString& text)
{
    Notice(text);
}

// ---- Reset, links

void CFlashmondDlg::Reset()
{
    // Session first, then the controls; Connect keeps its text and state, which callers set
    // themselves.
    m_session.Reset();
    m_ui.partList->clear();
    m_ui.btnSysCheck->setEnabled(false);
    m_ui.btnUpgradeStart->setEnabled(false);
    ResetProgress();
    for (QCheckBox* box : m_ui.checkBoxes) {
        box->setChecked(false);
        box->hide();
    }
    m_ui.serialEdit->clear();
}

void CFlashmondDlg::CloseLink()
{
    m_session.CloseLink();
}

void CFlashmondDlg::closeEvent(QCloseEvent* event)
{
    // The link closes before the package folder is removed and the parts are released.
    CloseLink();
    m_session.RemovePackageFolder();
    m_session.ReleaseParts();
    QDialog::closeEvent(event);
}

// ---- File Load

void CFlashmondDlg::OnFileLoad()
{
    // Clears and closes before the file dialog opens, so cancelling it leaves an empty dialog with
    // Connect disabled.
    Reset();
    CloseLink();
    m_ui.btnConnect->setText(QStringLiteral("Connect"));
    m_ui.btnConnect->setEnabled(false);
    // Opens in the session's current directory; "All Files" is the first filter.
    const QString path = QFileDialog::getOpenFileName(
        this, QString(), m_session.Files().m_szCurDir,
        QStringLiteral("All Files (*);;Upgrade Files (*.KVU *.kvu);;Upgrade Files (*.DAT *.dat)"));
    if (path.isEmpty())
        return;
    Load(path);
}

void CFlashmondDlg::Load(const QString& path)
{
    Reset();
    CloseLink();
    m_ui.btnConnect->setText(QStringLiteral("Connect"));
    m_ui.btnConnect->setEnabled(false);

    for (QCheckBox* box : m_ui.checkBoxes) {
        box->setChecked(false);
        box->hide();
    }
    QString error;
    bool errorIcon = false;
    // True means the package unpacks on a worker and FinishLoad runs later from PackageLoaded;
    // false means error already holds the reason.
    if (m_session.StartLoad(path, error, errorIcon)) {
        // The package unpacks on a worker; nothing else is loaded meanwhile.
        m_ui.btnFileLoad->setEnabled(false);
        return;
    }
    FinishLoad(error, errorIcon);
}

void CFlashmondDlg::FinishLoad(const QString& error, bool errorIcon)
{
    m_ui.btnFileLoad->setEnabled(true);
    // A failed load shows its text, with an error icon only when StartLoad asked for one, and
    // empties the dialog again.
    if (!error.isEmpty()) {
        platform::ShowMessage(error, QString(), platform::MessageButtons::Ok,
                              errorIcon ? platform::MessageIcon::Error : platform::MessageIcon::None, this);
        Reset();
        return;
    }
    // On success the port list is refilled last, because the loaded file type decides between
    // "USB" and the serial ports.
    SetCheckBoxes();
    FillPartList();
    m_ui.btnConnect->setEnabled(true);
    FillPortList();
}

void CFlashmondDlg::SetCheckBoxes()
{
    std::vector<std::pair<int, bool>> boxes; // box, present
    // Parts packages use all five part boxes with present flags 0 to 4; MainCdm packages relabel
    // the CIS M box "CDM" and use flags 0 and 1; other types show no box, and ALL stays hidden.
    if (m_session.Files().m_nFileType == UpgradeFileType::Parts) {
        boxes = {{kBoxMain, m_session.PartPresent()[0]},
                 {kBoxCisM, m_session.PartPresent()[1]},
                 {kBoxCisS, m_session.PartPresent()[2]},
                 {kBoxCf, m_session.PartPresent()[3]},
                 {kBoxIr, m_session.PartPresent()[4]}};
    } else if (m_session.Files().m_nFileType == UpgradeFileType::MainCdm) {
        m_ui.checkBoxes[kBoxCisM]->setText(QStringLiteral("CDM"));
        boxes = {{kBoxMain, m_session.PartPresent()[0]}, {kBoxCisM, m_session.PartPresent()[1]}};
    } else {
        return;
    }
    // Restores the label a previous MainCdm package may have changed.
    if (m_session.Files().m_nFileType == UpgradeFileType::Parts)
        m_ui.checkBoxes[kBoxCisM]->setText(QStringLiteral("CIS M"));
    QCheckBox* all = m_ui.checkBoxes[kBoxAll];
    all->show();
    all->setEnabled(true);
    // ALL is checked and enabled only if every listed part is present. MainCdm with flags {true,
    // false}: MAIN checked, CDM unchecked and disabled, ALL unchecked and disabled.
    bool allPresent = true;
    for (const auto& [box, present] : boxes) {
        QCheckBox* b = m_ui.checkBoxes[std::size_t(box)];
        b->show();
        b->setEnabled(present);
        b->setChecked(present);
        allPresent = allPresent && present;
    }
    all->setChecked(allPresent);
    all->setEnabled(allPresent);
}

void CFlashmondDlg::OnAll(bool checked)
{
    // ALL sets just the boxes the current file type uses, so a hidden box keeps its state.
    const std::vector<int> boxes = m_session.Files().m_nFileType == UpgradeFileType::MainCdm
                                       ? std::vector<int>{kBoxMain, kBoxCisM}
                                       : std::vector<int>{kBoxMain, kBoxCisM, kBoxCisS, kBoxCf, kBoxIr};
    for (int box : boxes)
        m_ui.checkBoxes[std::size_t(box)]->setChecked(checked);
}

void CFlashmondDlg::FillPartList()
{
    m_ui.partList->clear();
    // ListedRows gives indexes into the session's DAT rows, in the order the list shows them.
    for (int k : m_session.ListedRows()) {
        const DatRow& row = m_session.Dat().rows[std::size_t(k)];
        auto* item = new QTreeWidgetItem(m_ui.partList);
        item->setText(kColPart, row.name);
        item->setText(kColFileName, row.fileName.isEmpty() ? QStringLiteral("None") : row.fileName);
        // A version of "0" or a size of "0 byte(s)" reads as "None", like an empty field.
        const bool noVersion = row.versionText.isEmpty() || row.versionText == QStringLiteral("0");
        item->setText(kColFileVer, noVersion ? QStringLiteral("None") : row.versionText);
        const bool noSize = row.sizeText.isEmpty() || row.sizeText == QStringLiteral("0 byte(s)");
        item->setText(kColFileSize, noSize ? QStringLiteral("None") : row.sizeText);
        // Taken from the run, so part results survive a refill of the list.
        item->setText(kColResult, m_session.Run().RowResult(row.name));
        item->setTextAlignment(kColTargetVer, Qt::AlignCenter);
        item->setTextAlignment(kColTargetStatus, Qt::AlignCenter);
        item->setTextAlignment(kColFileVer, Qt::AlignCenter);
        item->setTextAlignment(kColFileSize, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(kColResult, Qt::AlignCenter);
    }
    ShowTargetStates();
}

// Each row's "Target Status" as the session keeps it from the machine's answers.
void CFlashmondDlg::ShowTargetStates()
{
    const std::vector<int> rows = m_session.ListedRows();
    // Item i belongs to ListedRows()[i] because FillPartList adds them in that order; the loop
    // stops at the shorter of the two.
    for (int i = 0; i < m_ui.partList->topLevelItemCount() && i < int(rows.size()); ++i)
        m_ui.partList->topLevelItem(i)->setText(
            kColTargetStatus, TargetStatusText(m_session.TargetState(rows[std::size_t(i)])));
}

QTreeWidgetItem* CFlashmondDlg::FindRow(const QString& part) const
{
    // Linear search on the Part column; the first matching row wins.
    for (int i = 0; i < m_ui.partList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_ui.partList->topLevelItem(i);
        if (item->text(kColPart) == part)
            return item;
    }
    return nullptr;
}

// ---- Connect

void CFlashmondDlg::OnConnect()
{
    // Disconnecting restores the default baud and empties the dialog; Connect stays disabled until
    // a load finishes or a serial board check answers.
    if (m_session.Connected()) {
        CloseLink();
        m_ui.btnConnect->setText(QStringLiteral("Connect"));
        m_ui.btnConnect->setEnabled(false);
        m_ui.btnSysCheck->setEnabled(false);
        m_ui.btnUpgradeStart->setEnabled(false);
        m_ui.baudCombo->setCurrentText(kDefaultBaud);
        Reset();
        return;
    }
    const QString port = m_ui.portCombo->currentText().trimmed();
    if (port.isEmpty()) {
        Message(QStringLiteral("Please choose com port!"));
        return;
    }
    if (m_ui.baudCombo->currentText().isEmpty()) {
        Message(QStringLiteral("Please choose baud rate!"));
        return;
    }
    m_session.SetPortName(port);
    // The USB path ignores the baud rate; a failed open keeps the button text and says so.
    if (port == kUsbPort) {
        if (!m_session.OpenUsb()) {
            Message(QStringLiteral("USB connection failed!"));
            return;
        }
        m_ui.btnConnect->setText(QStringLiteral("Dis Connect"));
        return;
    }
    // A serial port that does not open leaves the button at "Connect", without a message.
    const bool opened = m_session.ConnectSerial(port, std::uint32_t(m_ui.baudCombo->currentText().toUInt()));
    m_ui.btnConnect->setText(opened ? QStringLiteral("Dis Connect") : QStringLiteral("Connect"));
}

void CFlashmondDlg::OnBoardCheckFailed(const QString& text, bool linkClosed)
{
    // The label is reset only if the session reports the link closed; the notice shows either way.
    if (linkClosed)
        m_ui.btnConnect->setText(QStringLiteral("Connect"));
    Notice(text);
}

// ---- Sys Check and Upgrade Start

void CFlashmondDlg::OnSysCheck()
{
    ResetProgress();
    m_ui.serialEdit->clear();
    // An empty string means the check was sent; its answers come later through the session's
    // signals.
    const QString error = m_session.SysCheck();
    if (!error.isEmpty())
        Message(error);
}

void CFlashmondDlg::OnUpgradeStart()
{
    QList<int> codes;
    // A box counts only if visible and checked, so boxes hidden for the current file type never
    // add a part.
    const auto checked = [this](int box) {
        const QCheckBox* b = m_ui.checkBoxes[std::size_t(box)];
        return !b->isHidden() && b->isChecked();
    };
    if (m_session.Files().m_nFileType == UpgradeFileType::Parts) {
        // Codes go in this fixed order, whatever order the boxes were clicked in.
        const std::pair<int, int> order[] = {{kBoxMain, kPartMain},
                                             {kBoxCisM, kPartCisM},
                                             {kBoxCisS, kPartCisS},
                                             {kBoxCf, kPartCf},
                                             {kBoxIr, kPartIr}};
        for (const auto& [box, code] : order) {
            if (checked(box))
                codes.append(code);
        }
    } else if (m_session.Files().m_nFileType == UpgradeFileType::MainCdm) {
        // For MainCdm the CIS M box, labelled "CDM", selects the CDM part. A file type with no
        // boxes hands an empty list to the run.
        if (checked(kBoxMain))
            codes.append(kPartMainPackage);
        if (checked(kBoxCisM))
            codes.append(kPartCdm);
    }
    m_session.Run().StartUpgrade(codes);
}

// ---- Device answers

void CFlashmondDlg::OnBoardStatus(const BoardStatus& status, TypeMatch match)
{
    // The version label changes only when the status carries one.
    ShowBoardStates(status);
    ShowTargetStates();
    if (!status.versionLabel.isEmpty())
        m_ui.boardVersion->setText(status.versionLabel);
    ShowTypeMatch(match);
}

// Each board the machine reports absent clears and disables its part's box (and ALL, for
// the boards ALL covers); each present one enables the box of a part the file carries.
void CFlashmondDlg::ShowBoardStates(const BoardStatus& status)
{
    // flag indexes the session's part-present flags; withAll says whether an absent board also
    // clears and disables ALL.
    struct Group
    {
        BoardGroup group;
        int box;
        int flag; // present-flag index
        bool withAll;
    };
    // The CDM board shares the CIS M box and flag 1; neither MAIN nor CDM touches ALL.
    const Group groups[] = {
        {kBoardIr, kBoxIr, 4, true},     {kBoardCf, kBoxCf, 3, true},      {kBoardCisM, kBoxCisM, 1, true},
        {kBoardCisS, kBoxCisS, 2, true}, {kBoardMain, kBoxMain, 0, false}, {kBoardCdm, kBoxCisM, 1, false},
    };
    for (const Group& g : groups) {
        // Boards with no row for the loaded file type are skipped.
        if (BoardRow(g.group, m_session.Files().m_nFileType) == nullptr)
            continue;
        QCheckBox* box = m_ui.checkBoxes[std::size_t(g.box)];
        switch (status.boards[std::size_t(g.group)]) {
        case BoardState::Absent:
            box->setChecked(false);
            box->setEnabled(false);
            if (g.withAll) {
                m_ui.checkBoxes[kBoxAll]->setChecked(false);
                m_ui.checkBoxes[kBoxAll]->setEnabled(false);
            }
            break;
        case BoardState::Present:
            // Only a box that is disabled and whose part the file carries is checked and enabled,
            // so a box the user unchecked while enabled stays unchecked.
            if (m_session.PartPresent()[std::size_t(g.flag)] && !box->isEnabled()) {
                box->setChecked(true);
                box->setEnabled(true);
            }
            break;
        // An unknown board leaves its box as it is.
        case BoardState::Unknown:
            break;
        }
    }
}

void CFlashmondDlg::ShowTypeMatch(TypeMatch match)
{
    switch (match) {
    case TypeMatch::Enable:
        m_ui.btnUpgradeStart->setEnabled(true);
        break;
    case TypeMatch::Mismatch:
        m_ui.btnUpgradeStart->setEnabled(false);
        Notice(QStringLiteral("Machine type and the file type does not match!"));
        break;
    // Leaves Upgrade Start as it is.
    case TypeMatch::Unchanged:
        break;
    }
}

void CFlashmondDlg::OnVersions(bool changed)
{
    // The list is filled again; the board states and part results the session keeps show
    // again.
    FillPartList();
    // Serial number and target versions are written only when the session reports a change.
    if (changed)
        ShowVersions();
}

void CFlashmondDlg::ShowVersions()
{
    m_ui.serialEdit->setText(m_session.Serial());
    // These names match the list's part rows, and Versions() index i holds the version of
    // names[i].
    const char* const names[] = {"MAIN", "CIS M", "CIS S", "CF", "IR"};
    for (int i = 0; i < 5; ++i) {
        if (QTreeWidgetItem* item = FindRow(QString::fromLatin1(names[i])))
            item->setText(kColTargetVer, m_session.Versions()[std::size_t(i)]);
    }
    // The CDM row shows versions 1, 3 and 4 joined with '-', e.g. "a", "b", "c" gives "a-b-c".
    if (QTreeWidgetItem* cdm = FindRow(QStringLiteral("CDM")))
        cdm->setText(
            kColTargetVer,
            QStringList{m_session.Versions()[1], m_session.Versions()[3], m_session.Versions()[4]}.join('-'));
}

} // namespace flashmond
