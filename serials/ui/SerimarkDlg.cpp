/*
 * Runs the main window: it builds its controls by hand, fixes a dated data folder when first
 * shown, and wires two receivers, a TCP listener and a serial-port receiver, to a record queue
 * that a background recorder drains. The recorder's signals drive real-time display. A recording's
 * start sets m_bRealTime and disables most controls, rows arrive page by page, and the end reopens
 * the written file at its last page. Outside a recording the list pages through the file held by
 * m_records, driven by the scroll bar, the wheel and three single-shot timers. Exports run on
 * three CSniExport workers that share one progress dialog, and OnClose stops the port, sockets,
 * writer and exporters in that order.
 */
#include "serials/ui/SerimarkDlg.h"

#include "serials/core/SendToApp.h"
#include "serials/core/SerimarkConfig.h"
#include "serials/core/SerimarkFailures.h"
#include "serials/core/SerimarkTexts.h"
#include "serials/core/SniEdit.h"
#include "serials/ui/ESSNListCtrl.h"
#include "serials/ui/SerimarkDialogs.h"
#include "serials/ui/SerimarkRecordDialogs.h"
#include "serials/ui/TotalSearchDlg.h"
#include "widgets/DlgProgress.h"

#include "platform/Files.h"
#include "platform/Logging.h"
#include "platform/Profile.h"
#include "platform/ShowMessage.h"
#include "widgets/DialogKeys.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QThread>
#include <QTreeWidget>
namespace serials {

namespace {

const char* const kTitleName = "Serimark : Korvelo Type 1";
const char* const kTitleDate = "2015.09.09";
const char* const kTitleVersion = "1.3.0";

} // namespace

// Builds the controls and creates the helpers, but reads no file and starts nothing: the data
// folder, configuration, listening, the serial receiver and the writer all wait for OnInitDialog.
CSerimarkDlg::CSerimarkDlg(SerimarkDlgOptions options, QWidget* parent)
    : QDialog(parent), m_options(std::move(options))
{
    setObjectName(QStringLiteral("CSerimarkDlg"));
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    BuildControls();
    // Three timers share one handler. 1000 is the real-time watchdog, 1001 draws a page after
    // scrolling, and 1002 redraws after a resize or a window-state change.
    for (auto [timer, id] :
         {std::pair{&m_timer1000, int(TIMER_REALTIME)}, std::pair{&m_timer1001, int(TIMER_PAGE)},
          std::pair{&m_timer1002, int(TIMER_RESIZE)}}) {
        timer->setSingleShot(true); // each handler first kills its timer
        // The id is captured by value, so each lambda reports its own timer to the shared OnTimer
        // switch.
        connect(timer, &QTimer::timeout, this, [this, id = id] { OnTimer(id); });
    }
    // A start after a pause longer than the burst-over time opens a new recording.
    m_recordQueue.SetQuietTime(std::chrono::milliseconds(m_options.realTimeWatchdogMs));
    // Both receivers push into m_recordQueue, which the recorder created below drains. CSendToApp
    // also gets the serial port.
    m_pSendToApp = new CSendToApp(*this, m_comPort, m_recordQueue, this);
    m_pListenSocket = new CListenSocket(*this, m_recordQueue, this);
    // One progress dialog serves machine file transfers and all three exports.
    m_pProgressDlg = new widgets::CDlgProgress(this, widgets::CDlgProgress::Variant::Serimark);
    // The recorder's notices come in the order its writer handled the items, so a
    // recording's end is always drawn before the next one's start.
    m_pRecorder = std::make_unique<CRealTimeRecorder>(m_recordQueue);
    // The recorder runs on its own thread, and these connections bring its notices back to this
    // window's slots.
    connect(m_pRecorder.get(), &CRealTimeRecorder::RecordingStarted, this,
            &CSerimarkDlg::OnRealTimeStartShown);
    connect(m_pRecorder.get(), &CRealTimeRecorder::RowsReady, this, &CSerimarkDlg::OnRowsReady);
    connect(m_pRecorder.get(), &CRealTimeRecorder::RecordingFileCreated, this,
            &CSerimarkDlg::OnRecordingFileCreated);
    connect(m_pRecorder.get(), &CRealTimeRecorder::RecordsLost, this, &CSerimarkDlg::OnRecordsLost);
    connect(m_pRecorder.get(), &CRealTimeRecorder::RecordingEnded, this, &CSerimarkDlg::OnRecordingEnded);
    // There is one worker per export kind. All three report to the same two slots, which tell them
    // apart through sender().
    m_pExcelThread = std::make_unique<CSniExport>(CSniExport::Excel);
    m_pJpegThread = std::make_unique<CSniExport>(CSniExport::Jpeg);
    m_pRawThread = std::make_unique<CSniExport>(CSniExport::Raw);
    for (CSniExport* e : {m_pExcelThread.get(), m_pJpegThread.get(), m_pRawThread.get()}) {
        connect(e, &CSniExport::Stepped, this, &CSerimarkDlg::OnExportStepped);
        connect(e, &CSniExport::Finished, this, &CSerimarkDlg::OnExportFinished);
    }
    // Only the RAW worker is handed the injected clock here.
    if (m_options.clock)
        m_pRawThread->SetClock(m_options.clock);
    // The total-search dialog exists from the start but stays hidden. A file it chooses opens as
    // the current file, the same as a file picked with Open.
    m_pTotalSearchDlg = new CTotalSearchDlg(this);
    m_pTotalSearchDlg->hide();
    connect(m_pTotalSearchDlg, &CTotalSearchDlg::FileChosen, this,
            [this](const QString& path) { OpenSniFile(path); });
    connect(m_btnTotalSearch, &QPushButton::clicked, this, &CSerimarkDlg::OnBnClickedTotalSearch);
}

// Running OnClose here stops the threads even when no close event came first. m_bClosed turns the
// second call into a no-op.
CSerimarkDlg::~CSerimarkDlg()
{
    OnClose();
}

// Every control is positioned by OnSize in fixed pixels. Object names are the numeric ids, so
// Control(id) can find a control with findChild. Default and auto-default are off so that Enter
// clicks no button.
void CSerimarkDlg::BuildControls()
{
    auto button = [this](int id, const char* text) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::number(id));
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };
    m_btnOpen = button(IDC_OPEN, "Open");
    m_btnConnect = button(IDC_CONNECT, "Connect");
    m_btnExcel = button(IDC_MAKE_EXCEL, "Make Excel");
    m_btnJpg = button(IDC_MAKE_JPG, "Make JPG");
    m_btnTotalSearch = button(IDC_TOTAL_SEARCH, "Total Search");
    m_btnRaw = button(IDC_MAKE_RAW, "Make RAW");
    m_btnOptions = button(IDC_OPTIONS, "Options");
    m_btnUserInfo = button(IDC_USER_INFO, "User Info");
    // The search button has no caption and shows only the icon set below.
    m_btnSearch = button(IDC_SEARCH, "");
    m_btnSearch->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    m_btnSearch->setIconSize(QSize(16, 16));

    m_grpSearch = new QGroupBox(QStringLiteral("Search"), this);
    m_grpSearch->setObjectName(QString::number(IDC_SEARCH_GROUP));
    m_grpMachine = new QGroupBox(QStringLiteral("Machine Info"), this);
    m_grpMachine->setObjectName(QString::number(IDC_MACHINE_GROUP));
    // The search button lies inside the search group's frame: the group box, made after it,
    // would cover it and take its clicks, so the button is stacked above it.
    m_btnSearch->raise();
    m_edtSearch = new QLineEdit(this);
    m_edtSearch->setObjectName(QString::number(IDC_SEARCH_EDIT));
    m_edtCustomer = new QLineEdit(this);
    m_edtCustomer->setObjectName(QString::number(IDC_CUSTOMER_EDIT));
    m_lblCustomer = new QLabel(QStringLiteral("Customer Name"), this);
    m_lblCustomer->setObjectName(QString::number(IDC_CUSTOMER_LABEL));
    m_wndLogo = new QLabel(this);
    m_wndLogo->setObjectName(QString::number(IDC_LOGO));

    // Flat rows in three columns. Column 0, hidden later, holds the slot number that
    // RemoveMachineRow matches.
    m_lstMachine = new QTreeWidget(this);
    m_lstMachine->setObjectName(QString::number(IDC_MACHINE_LIST));
    m_lstMachine->setRootIsDecorated(false);
    m_lstMachine->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_lstMachine->setColumnCount(3);

    BuildRecordList();

    connect(m_btnOpen, &QPushButton::clicked, this, &CSerimarkDlg::OnBnClickedOpen);
    connect(m_btnConnect, &QPushButton::clicked, this, &CSerimarkDlg::OnBnClickedConnect);
    connect(m_btnExcel, &QPushButton::clicked, this, &CSerimarkDlg::OnBnClickedMakeExcel);
    connect(m_btnJpg, &QPushButton::clicked, this, &CSerimarkDlg::OnBnClickedMakeJpg);
    connect(m_btnRaw, &QPushButton::clicked, this, &CSerimarkDlg::OnBnClickedMakeRaw);
    connect(m_btnSearch, &QPushButton::clicked, this, &CSerimarkDlg::OnBnClickedSearch);
    connect(m_btnOptions, &QPushButton::clicked, this, &CSerimarkDlg::OnBnClickedOptions);
}

// The list shows one page at a time, while the separate scroll bar ranges over page tops of the
// whole file (see UpdateScrollBar).
void CSerimarkDlg::BuildRecordList()
{
    m_lstRecords = new CESSNListCtrl(this);
    m_lstRecords->setObjectName(QString::number(IDC_RECORD_LIST));
    m_scrRecords = new QScrollBar(Qt::Vertical, this);
    m_scrRecords->setObjectName(QString::number(IDC_RECORD_SCROLL));
    connect(m_scrRecords, &QScrollBar::valueChanged, this, &CSerimarkDlg::OnRecordScroll);
    connect(m_lstRecords, &CESSNListCtrl::WheelNotches, this, &CSerimarkDlg::OnListWheel);
    connect(m_lstRecords, &CESSNListCtrl::RecordDoubleClicked, this, &CSerimarkDlg::OnRecordDoubleClicked);
    // The writer keeps the rows of one page for the list; it may write a recording's first
    // records before this thread has drawn its start, so it always knows the page.
    connect(m_lstRecords, &CESSNListCtrl::PageRowsChanged, this, [this](int rows) {
        // BuildControls runs in the constructor before m_pRecorder is created, so the list may
        // report its page size while there is no recorder yet.
        if (m_pRecorder)
            m_pRecorder->SetPageRows(rows);
    });
}

// Returns null when no child carries that id as its name.
QWidget* CSerimarkDlg::Control(int id) const
{
    return findChild<QWidget*>(QString::number(id));
}

// When an injected clock is set, it replaces the system time for the data folder's name and the
// machine rows' times.
QDateTime CSerimarkDlg::Now() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTime();
}

// Runs once; a later call returns true at once. The order matters: the folder comes first so the
// receivers know it before listening starts, and ShowTexts reads SERVER_PORT after the settings
// are installed and before StartListening uses it.
bool CSerimarkDlg::OnInitDialog()
{
    if (m_bInitDone)
        return true;
    m_bInitDone = true;
    MakeDataFolder();
    // The day's folder is fixed from here on: the receivers get it before anything arrives.
    m_pSendToApp->SetDataPath(m_strDataPath);
    m_pListenSocket->SetDataPath(m_strDataPath);
    // With readConfigFiles off, no language or setting file is read, and no options dialog is made
    // until Options is pressed.
    if (m_options.readConfigFiles)
        ReadConfigFiles();
    ShowTexts();
    widgets::KeepDialogOpenOnEnterEsc(this);
    if (m_options.readConfigFiles)
        m_pOptionsDlg = new CDlgOptions(m_szCurDir, *this, this); // hidden; reads Setting.ini
    // A failed listen is reported in a message but does not stop the rest of start-up.
    StartListening();
    ConnectSerialReceiver();
    StartWriter();
    return true;
}

void CSerimarkDlg::MakeDataFolder()
{
    // Data folder: <start folder>/Data/<yyyyMMdd>, made when missing; fixed for the whole run.
    m_szCurDir = m_options.startFolder.isEmpty() ? QDir::currentPath() : m_options.startFolder;
    m_pTotalSearchDlg->SetCurDir(m_szCurDir);
    RemoveStartLeftovers(m_szCurDir, Profile::WinIniPath());
    m_strDataPath = m_szCurDir + QStringLiteral("/Data");
    // This first result is ignored. The second mkpath creates any missing parent as well, and only
    // its failure is logged; the run continues with that path either way.
    QDir().mkpath(m_strDataPath);
    m_strDataPath += QLatin1Char('/') + Now().date().toString(QStringLiteral("yyyyMMdd"));
    if (!QDir().mkpath(m_strDataPath))
        qCWarning(platform::Log(), "Data folder %s cannot be created", qPrintable(m_strDataPath));
}

void CSerimarkDlg::ReadConfigFiles()
{
    // A missing language file gives an information box but start-up goes on. A Setting.ini that
    // Read rejects installs nothing.
    if (!LoadLanguage(LanguageFilePath(m_szCurDir)))
        platform::ShowMessage(QStringLiteral("can not fine the language file"), QString(),
                              platform::MessageButtons::Ok, platform::MessageIcon::Information);
    SerimarkSettings settings;
    if (settings.Read(SettingFilePath(m_szCurDir)))
        InstallSettings(settings);
}

void CSerimarkDlg::ShowTexts()
{
    // Logo: a missing or unreadable file leaves it empty without a message. It is read as
    // any other file is (never waited on, within its limit), then decoded from memory.
    constexpr qsizetype kMaxLogoFileSize = 8 * 1024 * 1024;
    QByteArray bytes;
    QPixmap logo;
    // The bytes are decoded only when the read reports Whole(); anything else leaves the pixmap
    // null and the label empty.
    if (platform::ReadRegularFile(m_szCurDir + QStringLiteral("/Config/logo.jpg"), kMaxLogoFileSize, &bytes).Whole())
        logo.loadFromData(bytes);
    if (!logo.isNull())
        m_wndLogo->setPixmap(logo.scaled(275, 50, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));

    // Machine list: slot (hidden), address, date and time.
    m_lstMachine->setHeaderLabels({QString(), LangText(51), LangText(52)});
    // Column 0 holds the slot key, so it is kept but never shown.
    m_lstMachine->setColumnHidden(0, true);
    m_lstMachine->setColumnWidth(1, 100);
    m_lstMachine->setColumnWidth(2, 130);
    m_lstMachine->header()->setDefaultAlignment(Qt::AlignCenter);

    // Captions.
    m_btnOpen->setText(LangText(5));
    m_btnConnect->setText(LangText(8));
    m_btnExcel->setText(LangText(7));
    m_btnJpg->setText(LangText(49));
    m_btnTotalSearch->setText(LangText(39));
    m_btnOptions->setText(LangText(93));
    m_grpSearch->setTitle(LangText(10));
    m_grpMachine->setTitle(LangText(50));
    m_btnUserInfo->setText(LangText(57));
    m_lblCustomer->setText(LangText(60));
    m_btnTotalSearch->hide();
    // UpdateScrollBar shows the bar again once a file is longer than one page.
    m_scrRecords->hide();

    // For example, a SERVER_PORT of "5000" makes the title end in "/ Port : 5000". The same string
    // is parsed by StartListening.
    m_strServerPort = SettingValue(QStringLiteral("SERVER_PORT"));
    setWindowTitle(QStringLiteral("%1 [%2] - Ver%3 / Port : %4")
                       .arg(QLatin1String(kTitleName), QLatin1String(kTitleDate),
                            QLatin1String(kTitleVersion), m_strServerPort));
}

// Must run after m_pSendToApp exists; the constructor creates it before OnInitDialog can be
// called.
void CSerimarkDlg::ConnectSerialReceiver()
{
    // The serial port's blocks go straight to the receiver, in order, on this thread.
    connect(&m_comPort, &machinelink::CComm_Port::PortData, m_pSendToApp, &CSendToApp::OnPortData);
    // A vanished device is handled like a user disconnect: the port is closed, the Connect caption
    // returns and the search hits are cleared.
    connect(&m_comPort, &machinelink::CComm_Port::PortLost, this, [this] {
        qCWarning(platform::Log(), "Serial port %s went away", qPrintable(m_comPort.Device()));
        DisconnectPort();
    });
}

// The path, clock and page size are set before Start, so the writer's first recording already has
// them.
void CSerimarkDlg::StartWriter()
{
    m_pRecorder->SetDataPath(m_strDataPath);
    if (m_options.clock)
        m_pRecorder->SetClock(m_options.clock);
    m_pRecorder->SetPageRows(m_lstRecords->VisibleRowCount());
    m_pRecorder->Start();
}

// Layout happens at once. The page redraw waits 10 ms on the single-shot timer, and since each
// resize restarts it, a drag redraws once at its end. There is no redraw while recording, because
// the list then holds the recording's rows.
void CSerimarkDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    OnSize(width(), height());
    if (m_bInitDone && !m_bRealTime)
        m_timer1002.start(10);
}

// Fixed-pixel layout: the left column is 278 wide from x=12, and the record list takes the rest.
// For a 1200x800 window the list gets 870x685 at (300,85), and the scroll bar goes at x=1170,
// beside it.
void CSerimarkDlg::OnSize(int cx, int cy)
{
    m_wndLogo->setGeometry(12, 14, 278, 55);
    m_grpSearch->setGeometry(12, 80, 278, 70);
    m_edtSearch->setGeometry(19, 105, 210, 25);
    m_btnSearch->setGeometry(240, 103, 30, 30);
    // std::max keeps heights from going negative in a very small window.
    m_grpMachine->setGeometry(12, 170, 278, std::max(0, cy - 200));
    m_lstMachine->setGeometry(19, 190, 262, std::max(0, cy - 225));
    QPushButton* row[] = {m_btnOpen, m_btnConnect, m_btnExcel, m_btnJpg, m_btnTotalSearch};
    // The five buttons sit at x=300, 400, 500, 600 and 700, each 90x50.
    for (int i = 0; i < 5; ++i)
        row[i]->setGeometry(300 + 100 * i, 15, 90, 50);
    // Unplaced by the layout table: beside the five buttons.
    m_btnRaw->setGeometry(700, 15, 90, 50);
    m_btnOptions->setGeometry(800, 15, 90, 50);
    m_btnUserInfo->setGeometry(900, 15, 90, 50);
    m_lblCustomer->setGeometry(1000, 15, 150, 22);
    m_edtCustomer->setGeometry(1000, 40, 150, 25);
    // With updates off during the move, the list is repainted once when they are turned back on.
    m_lstRecords->setUpdatesEnabled(false);
    m_lstRecords->setGeometry(300, 85, std::max(0, cx - 330), std::max(0, cy - 115));
    m_lstRecords->setUpdatesEnabled(true);
    m_scrRecords->setGeometry(cx - 30, 85, 17, std::max(0, cy - 115));
}

void CSerimarkDlg::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Only window-state changes matter here; everything else goes to the base class only.
    if (event->type() != QEvent::WindowStateChange)
        return;
    const Qt::WindowStates old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    if (m_bRealTime) {
        // While recording, minimise, maximise and restore are undone (window managers give
        // no way to refuse them beforehand). The undo is a change of its own: while it is
        // pending or running, changes are not undone in turn, or the window would flip
        // between the two states for as long as the recording lasts.
        if (old != windowState() && !m_restoreState) {
            // Holds the state from before the change. The zero-delay shot applies it after this
            // event returns. Any state change it causes arrives while m_restoreState is still set,
            // so it is not undone; the reset afterwards lets the next user change be undone.
            m_restoreState = old;
            QTimer::singleShot(0, this, [this] {
                setWindowState(*m_restoreState);
                m_restoreState.reset();
            });
        }
        return;
    }
    if (m_bInitDone)
        m_timer1002.start(10);
}

void CSerimarkDlg::reject()
{
    // Esc never closes the window; the title bar's close goes through closeEvent.
}

// OnClose stops everything first. Because reject is empty, done(0) is what ends the dialog, with
// result 0.
void CSerimarkDlg::closeEvent(QCloseEvent* event)
{
    OnClose();
    event->accept();
    QDialog::done(0);
}

void CSerimarkDlg::OnClose()
{
    // The destructor and closeEvent can both get here; only the first call does the work.
    if (m_bClosed)
        return;
    m_bClosed = true;
    // No more bytes come in: the port's watch thread is joined first.
    if (m_bConnected)
        m_comPort.ClosePort();
    // The signals are cut so that a late PortData or PortLost cannot reach the receiver, or call
    // DisconnectPort, on a window that is shutting down.
    m_bConnected = 0;
    disconnect(&m_comPort, nullptr, this, nullptr);
    disconnect(&m_comPort, nullptr, m_pSendToApp, nullptr);
    // Every connection is closed; what each received is parsed before its thread is joined.
    if (m_pListenSocket)
        m_pListenSocket->CloseAll();
    // The writer handles everything queued, finishes an open recording (records flushed,
    // count written) and is joined.
    if (m_pRecorder)
        m_pRecorder->Stop();
    // Export workers stop at their next record and are joined; nothing they queued arrives.
    for (auto* e : {m_pExcelThread.get(), m_pJpegThread.get(), m_pRawThread.get()})
        if (e)
            e->Stop();
    if (m_pTotalSearchDlg)
        m_pTotalSearchDlg->StopSearch();
    m_timer1000.stop();
    m_timer1001.stop();
    m_timer1002.stop();
    // The current file is released last, after the writer has finished with the recording.
    m_records.ReleaseFile();
}

// The options dialog calls this through IOptionsOwner. The values are only stored here.
void CSerimarkDlg::SetBankSettings(const QString& bankName, const QString& branchName, bool sniFileDelete)
{
    m_strBankName = bankName;
    m_strBranchName = branchName;
    m_bSniFileDelete = sniFileDelete;
}

namespace {

// The detail goes only to the log, not the box. With text "Save failed" and detail "disk full",
// the log line is "Save failed disk full" and the box shows "Save failed"; an empty detail adds no
// trailing space.
void PostWithDetail(const QString& text, const QString& detail, platform::MessageOrigin origin)
{
    qCWarning(platform::Log(), "%s%s%s", qPrintable(text), detail.isEmpty() ? "" : " ", qPrintable(detail));
    platform::PostMessageBox(text, QString(), platform::MessageIcon::Warning, origin);
}

} // namespace

void CSerimarkDlg::PostMessageBox(const QString& text, const QString& detail)
{
    // Used for failures caused by machine data or the recording, such as a bad version, lost
    // records or reopening the recorded file.
    PostWithDetail(text, detail, platform::MessageOrigin::Machine);
}

void CSerimarkDlg::PostResultBox(const QString& text, const QString& detail)
{
    // Used for the outcome of the user's own actions: record edits, exports, RAW version errors.
    PostWithDetail(text, detail, platform::MessageOrigin::User);
}

// ---- The TCP server --------------------------------------------------------------------

bool CSerimarkDlg::StartListening()
{
    // A second call after a success returns true at once. After a failure, a later call tries
    // again.
    if (m_bListening)
        return true;
    // A start-up message: shown whatever else start-up has shown before it.
    bool ok = false;
    // Surrounding spaces are trimmed, so " 8080 " listens on 8080. An empty string, "abc", "0" or
    // "70000" each give the Listen failure without a listen attempt.
    const uint port = m_strServerPort.trimmed().toUInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        qCWarning(platform::Log(), "Server port \"%s\" is not a usable port", qPrintable(m_strServerPort));
        platform::ShowMessage(FailureText(Failure::Listen));
        return false;
    }
    if (!m_pListenSocket->Listen(quint16(port))) {
        qCWarning(platform::Log(), "Port %u cannot be listened on: %s", port,
                  qPrintable(m_pListenSocket->ErrorString()));
        platform::ShowMessage(FailureText(Failure::Listen));
        return false;
    }
    m_bListening = true;
    return true;
}

void CSerimarkDlg::AddMachineRow(int slot, const QString& peerIP)
{
    // The time is shown zero-padded as yyyy.MM.dd hh:mm:ss, taken from Now(), so the injected
    // clock applies here too.
    const QDateTime when = Now();
    auto* item = new QTreeWidgetItem(m_lstMachine);
    item->setText(0, QString::number(slot));
    item->setText(1, peerIP);
    const QDate d = when.date();
    const QTime t = when.time();
    item->setText(2, QString::asprintf("%04d.%02d.%02d %02d:%02d:%02d", d.year(), d.month(), d.day(),
                                       t.hour(), t.minute(), t.second()));
    for (int c = 0; c < 3; ++c)
        item->setTextAlignment(c, Qt::AlignCenter);
}

void CSerimarkDlg::RemoveMachineRow(int slot)
{
    const QString key = QString::number(slot);
    // Removes only the first row whose hidden slot matches; an unlisted slot changes nothing.
    for (int i = 0; i < m_lstMachine->topLevelItemCount(); ++i) {
        if (m_lstMachine->topLevelItem(i)->text(0) == key) {
            delete m_lstMachine->takeTopLevelItem(i);
            return;
        }
    }
}

// ---- Recording --------------------------------------------------------------------------

void CSerimarkDlg::OnRealTimeStartShown(const QByteArray& header)
{
    // Byte 0 of the header is the version, and an empty header gives version 0. The serial text is
    // read only when that version has a layout; otherwise m_strMachineSN stays empty.
    const int version = header.isEmpty() ? 0 : std::uint8_t(header[0]);
    OnRealTimeStartGui(version);
    m_strMachineSN.clear();
    if (const SniLayout* l = SniLayoutFor(version))
        m_strMachineSN = SniText(header, l->hdrSerialOffset, l->hdrSerialSize);
}

void CSerimarkDlg::OnRealTimeStartGui(int version)
{
    // For a version with no layout, the flag is set and click and wheel are off, but the early
    // return skips EnableControlsForRealTime, so the buttons stay enabled and the old rows stay
    // listed.
    m_bRealTime = true;
    m_records.StartRecording(version, m_lstRecords->VisibleRowCount());
    m_lstRecords->SetClick(false);
    m_lstRecords->SetWheel(false);
    if (!SniLayoutFor(version)) {
        // The flag stays set and the list quiet until the end item arrives.
        PostMessageBox(FailureText(Failure::FileVersion, QStringLiteral("RealTimeSNISendStart() ::")),
                       QStringLiteral("version %1").arg(version));
        return;
    }
    m_lstRecords->SetColumnsForVersion(version);
    EnableControlsForRealTime();
    m_scrRecords->hide();
    ClearRecordList();
    m_pRecorder->SetPageRows(m_records.PageRows());
}

void CSerimarkDlg::OnRowsReady(int recording)
{
    // Once OnClose has run, later notices from the stopped writer are ignored.
    if (m_bClosed)
        return;
    const std::vector<CRealTimeRecorder::Row> rows = m_pRecorder->TakeRows(recording);
    // A notice whose take returns no rows changes nothing, and the watchdog is not restarted.
    if (rows.empty())
        return;
    // A record arrived: the burst goes on.
    m_bRealTime = true;
    // Each batch restarts the watchdog, so TIMER_REALTIME fires realTimeWatchdogMs after the last
    // batch. That ends the burst while the recording itself stays open.
    m_timer1000.start(m_options.realTimeWatchdogMs);
    const RecordedRowsChange change = m_records.AddRecordedRows(rows, m_lstRecords->rowCount());
    if (change.redraw) {
        // The user paged through the recording in a pause: the list goes back to its end.
        ClearRecordList();
        for (const auto& row : m_records.LastRows())
            m_lstRecords->AddRecordRow(row.number, row.version, row.header, row.record);
        return;
    }
    // Rows leave from the top and arrive at the bottom, so the list scrolls with the recording
    // while keeping its page.
    for (int i = 0; i < change.drop; ++i)
        m_lstRecords->removeRow(0);
    for (const auto& row : change.append)
        m_lstRecords->AddRecordRow(row.number, row.version, row.header, row.record);
}

void CSerimarkDlg::OnRecordingFileCreated(const QString& path)
{
    // m_records keeps this as the recording's file, which RecordingPath() later returns for
    // SaveRecordEdit's check.
    m_records.SetRecordingFile(path);
}

void CSerimarkDlg::OnRecordsLost(RecordLoss loss, const QString& path)
{
    // Caused by a machine (or the disk): shown through the one-box path, once per recording.
    if (!m_bClosed)
        PostMessageBox(RecordLossText(loss), path);
}

void CSerimarkDlg::OnRecordingEnded(const QString& path, int count)
{
    // A recording that ends during shutdown is not reopened or drawn.
    if (m_bClosed)
        return;
    m_timer1000.stop();
    // Cleared before the next two calls: EnableControlsForRealTime reads the flag to re-enable the
    // buttons, and DataBindListCtrlPerPage does not draw while it is set.
    m_bRealTime = false;
    m_records.EndRecording(path, count);
    EnableControlsForRealTime();
    FileOpenAndMoveToEnd();
    m_lstRecords->SetWheel(true);
    m_lstRecords->SetClick(true);
}

void CSerimarkDlg::EnableControlsForRealTime()
{
    // Controls are enabled exactly when no burst is running. This is called both at a recording's
    // start and at its end.
    const bool on = !m_bRealTime;
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_btnOpen, m_btnConnect, m_btnExcel, m_btnJpg, m_btnTotalSearch,
                                         m_btnOptions, m_edtSearch, m_btnSearch, m_btnRaw})
        w->setEnabled(on);
}

void CSerimarkDlg::FileOpenAndMoveToEnd()
{
    // The page size is taken before LastPageTop, so the last page fits the rows that are visible
    // now.
    m_records.SetPageRows(m_lstRecords->VisibleRowCount());
    if (m_records.Path().isEmpty()) {
        PostMessageBox(QStringLiteral("FileOpenAndMoveToEnd():: File Path Empty!"));
        return;
    }
    if (!m_records.Reopen()) {
        PostMessageBox(FailureText(Failure::FileOpen, QStringLiteral("FileOpenAndMoveToEnd():: ")),
                       m_records.Path());
        return;
    }
    m_lstRecords->SetColumnsForVersion(m_records.Version());
    DataBindListCtrlPerPage(m_records.LastPageTop());
    UpdateScrollBar();
}

// ---- The current file -------------------------------------------------------------------

bool CSerimarkDlg::OpenSniFile(const QString& path, platform::MessageOrigin origin)
{
    // The old file is released and the list emptied before the open. A failed open therefore
    // leaves an empty list with the scroll bar hidden.
    m_records.ReleaseFile();
    ClearRecordList();
    m_scrRecords->hide();
    if (!m_records.Open(path)) {
        PostWithDetail(FailureText(Failure::FileOpen, QStringLiteral("DataBindListCtrl() :: ")), path, origin);
        return false;
    }
    // Highlight and colours from the previous file are dropped before its first page is drawn.
    m_lstRecords->SetHighlight(-1);
    m_lstRecords->ClearColors();
    m_lstRecords->SetColumnsForVersion(m_records.Version());
    m_records.SetPageRows(m_lstRecords->VisibleRowCount());
    DataBindListCtrlPerPage(0);
    UpdateScrollBar();
    return true;
}

bool CSerimarkDlg::DataBindListCtrl()
{
    // Opens the current path again and shows it from its first page.
    return OpenSniFile(m_records.Path());
}

void CSerimarkDlg::DataBindListCtrlPerPage(qint64 top)
{
    // While records flow, the list shows the recording's last page as they come.
    if (m_records.IsRecording() && m_bRealTime)
        return;
    ClearRecordList();
    for (const ListRow& row : m_records.Page(top))
        m_lstRecords->AddRecordRow(row.number, row.version, row.header, row.record);
}

void CSerimarkDlg::UpdateScrollBar()
{
    // Only a file longer than the page scrolls.
    const qint64 lastTop = m_records.LastPageTop();
    // lastTop is 0 when the whole file fits one page, and then there is nothing to scroll.
    if (lastTop == 0) {
        m_scrRecords->hide();
        return;
    }
    // The blocker stops setRange and setValue from calling OnRecordScroll and starting a redraw.
    const QSignalBlocker block(m_scrRecords);
    // QScrollBar takes an int, so page tops past INT_MAX are clamped.
    m_scrRecords->setRange(0, int(std::min<qint64>(lastTop, INT_MAX)));
    m_scrRecords->setPageStep(m_records.PageRows());
    m_scrRecords->setValue(int(m_records.Top()));
    m_scrRecords->show();
}

void CSerimarkDlg::ClearRecordList()
{
    m_lstRecords->setRowCount(0);
}

void CSerimarkDlg::OnRecordScroll(int value)
{
    // m_bPaging is off while an Excel export runs, and paging waits during a burst.
    if (!m_bPaging || m_bRealTime)
        return;
    m_records.SetTop(value);
    // The page is drawn 10 ms later by TIMER_PAGE. Each value change restarts the timer, so a fast
    // drag draws once.
    m_timer1001.start(10);
}

void CSerimarkDlg::OnVScroll(int code, qint64 track)
{
    // End-of-scroll codes, a hidden bar, an Excel export or a burst all leave the page as it is.
    if (!m_bPaging || m_bRealTime || code == CListPager::SB_ENDSCROLL || !m_scrRecords->isVisible())
        return;
    const qint64 to = m_records.Scroll(code, m_scrRecords->value(), track);
    // A negative result from Scroll means there is no move for this code.
    if (to < 0)
        return;
    m_scrRecords->setValue(int(to)); // pages through OnRecordScroll
}

void CSerimarkDlg::OnListWheel(int delta)
{
    // The wheel is ignored during a burst and while the list has it turned off, as it is during an
    // Excel export.
    if (m_bRealTime || !m_lstRecords->Wheel())
        return;
    const qint64 t = m_records.Wheel(delta);
    if (t < 0)
        return;
    // The bar is moved with its signals blocked, so OnRecordScroll does not start a second redraw.
    // TIMER_PAGE then reads this value.
    if (m_scrRecords->isVisible()) {
        const QSignalBlocker block(m_scrRecords);
        m_scrRecords->setValue(int(t));
    }
    m_timer1001.start(10);
}

void CSerimarkDlg::OnRecordDoubleClicked(int record)
{
    // record is 1-based, as record - 1 is read below, so 0 and negatives are ignored, as is any
    // click during a burst.
    if (m_bRealTime || record < 1)
        return;
    m_nEditRecord = record;
    QByteArray data;
    int version = 0;
    if (!m_records.ReadRecordOnDemand(record - 1, data, &version)) {
        PostResultBox(FailureText(Failure::FileOpen), m_records.Path());
        return;
    }
    // The path, version and record are kept so that a later save targets the record that was
    // loaded, even if another file has been opened since.
    m_strEditPath = m_records.Path();
    m_nEditVersion = version;
    if (!m_pEditDlg) {
        // Created once; its save requests come back to SaveRecordEdit.
        m_pEditDlg = new CEditDlg(this);
        connect(m_pEditDlg, &CEditDlg::SaveRequested, this, &CSerimarkDlg::SaveRecordEdit);
    }
    // Version 250 data goes to the bit view. SaveRecordEdit refuses that version, so such a record
    // is never written back.
    if (m_nEditVersion == 250)
        m_pEditDlg->SetBitRecord(data);
    else
        m_pEditDlg->SetRecord(m_nEditVersion, data);
    m_pEditDlg->ShowForEdit();
}

bool CSerimarkDlg::SaveRecordEdit(const QString& text)
{
    // Returns false without a message when nothing is loaded, for version 250, or for a version
    // with no layout.
    if (m_strEditPath.isEmpty() || m_nEditVersion == 250 || !SniLayoutFor(m_nEditVersion))
        return false;
    // The edit belongs to the file it was loaded from, and a file being recorded is never
    // replaced (records written afterwards would go to the replaced file).
    if (m_strEditPath != m_records.Path() || m_strEditPath == m_records.RecordingPath()) {
        PostResultBox(FailureText(Failure::Save), QStringLiteral("edit of %1 not saved").arg(m_strEditPath));
        return false;
    }
    // The file is replaced on disk, so it is not held during the rewrite.
    m_records.ReleaseFile(); // taken again below, on the replaced file
    QString why;
    const bool saved = RewriteRecordSerial(m_strEditPath, m_nEditVersion, m_nEditRecord, text, &why);
    if (!saved)
        PostResultBox(FailureText(Failure::Save), why);
    else
        m_lstRecords->AddColor(m_nEditRecord, Qt::white, Qt::blue);
    // The file is taken again, and the page redrawn, whether or not the save worked.
    m_records.RetakeFile();
    DataBindListCtrlPerPage(m_records.Top());
    return saved;
}

void CSerimarkDlg::OnTimer(int id)
{
    switch (id) {
    case TIMER_REALTIME:
        // No record for a while: the burst is over, though the file stays open until the end.
        m_bRealTime = false;
        m_lstRecords->SetClick(true);
        m_lstRecords->SetWheel(true);
        break;
    case TIMER_PAGE:
        // While the bar is shown, its value is the page to draw; otherwise the pager's own top is
        // used.
        DataBindListCtrlPerPage(m_scrRecords->isVisible() ? m_scrRecords->value() : m_records.Top());
        break;
    case TIMER_RESIZE:
        // Only an open file with records is redrawn. The page size is measured again first, and
        // the bar follows it.
        if (m_records.Count() > 0 && m_records.IsOpen()) {
            m_records.SetPageRows(m_lstRecords->VisibleRowCount());
            DataBindListCtrlPerPage(m_records.Top());
            UpdateScrollBar();
        }
        break;
    default:
        break;
    }
}

// ---- File transfers ---------------------------------------------------------------------

void CSerimarkDlg::ShowProgressDlg()
{
    if (!m_pProgressDlg)
        return;
    // The dialog, 347x100, is roughly centred on this window.
    const QPoint centre = mapToGlobal(rect().center());
    m_pProgressDlg->setGeometry(centre.x() - 170, centre.y() - 30, 347, 100);
    m_pProgressDlg->show();
}

void CSerimarkDlg::OnFileTransferStarted(const QString& path)
{
    qCInfo(platform::Log(), "Receive SN information from the Machine: %s", qPrintable(path));
    if (auto* dlg = qobject_cast<widgets::CDlgProgress*>(m_pProgressDlg.data())) {
        dlg->SetProgressText(QString(), QStringLiteral("Receive SN information from the Machine"));
        // Mode 1 is set before showing, and BusyStart runs the bar while the file arrives.
        dlg->SetProgressMode(1);
        ShowProgressDlg();
        dlg->BusyStart();
    }
}

void CSerimarkDlg::OnFileTransferEnded(const QString& path, bool created)
{
    if (auto* dlg = qobject_cast<widgets::CDlgProgress*>(m_pProgressDlg.data()))
        dlg->BusyEnd(); // stops the bar and hides the dialog
    // During a recording (pauses too) the file is stored but not listed: the list belongs to
    // the recording.
    if (m_records.IsRecording() || !created || path.isEmpty())
        return;
    // The match is case-sensitive and can be anywhere in the path: ".SNI" or ".sni" pass, ".Sni"
    // does not.
    if (!path.contains(QLatin1String(".SNI")) && !path.contains(QLatin1String(".sni")))
        return;
    // The file came from the machine, so an open failure is reported as machine-caused.
    if (OpenSniFile(path, platform::MessageOrigin::Machine)) {
        // Scrolled to the bottom: the file's last page.
        m_records.SetPageRows(m_lstRecords->VisibleRowCount());
        // Drawn from LastPageTop with the current page size.
        DataBindListCtrlPerPage(m_records.LastPageTop());
        UpdateScrollBar();
    }
}

// ---- The serial port --------------------------------------------------------------------

bool CSerimarkDlg::ConnectPort(const QString& port, const QString& baud)
{
    // The line is fixed at 8 data bits, 1 stop bit and parity 0. A baud text that is not a number
    // gives 0. m_bConnected holds 1 or 0.
    m_bConnected =
        m_comPort.OpenPort(port, {.baud = baud.toUInt(), .dataBits = 8, .stopBits = 1, .parity = 0}) ? 1 : 0;
    if (!m_bConnected)
        qCInfo(platform::Log(), "Serial port \"%s\" not opened", qPrintable(port));
    if (m_bConnected) {
        m_btnConnect->setText(LangText(9));
        // Once open, the caption becomes LangText(9) and the machine is asked for its information.
        m_pSendToApp->RequestMachineInfo();
    }
    return m_bConnected == 1;
}

void CSerimarkDlg::DisconnectPort()
{
    if (m_bConnected)
        m_comPort.ClosePort();
    // This also runs when the device disappears. The caption returns to LangText(8) and the search
    // hits go.
    m_bConnected = 0;
    m_btnConnect->setText(LangText(8));
    m_records.ClearSearchHits();
    if (!m_bRealTime)
        ClearRecordList();
    update();
}

// ---- Buttons ----------------------------------------------------------------------------

void CSerimarkDlg::OnBnClickedOpen()
{
    // The dialog opens in the day's data folder. Cancel gives an empty path and changes nothing.
    const QString path = QFileDialog::getOpenFileName(
        this, QString(), m_strDataPath, QStringLiteral("Serial Number Information Files(*.SNI *.sni)"));
    if (path.isEmpty())
        return;
    OpenSniFile(path);
    m_lstRecords->setFocus();
}

void CSerimarkDlg::OnBnClickedConnect()
{
    // The button toggles: while connected, a press disconnects.
    if (m_bConnected) {
        DisconnectPort();
        return;
    }
    if (!m_pConnectDlg) {
        // Made once; its requests go to ConnectPort. Later opens re-initialise it instead of
        // making a new one.
        m_pConnectDlg = new CDlgConnect(this);
        connect(m_pConnectDlg, &CDlgConnect::ConnectRequested, this, &CSerimarkDlg::ConnectPort);
    } else
        m_pConnectDlg->OnInitDialog();
    m_pConnectDlg->show();
    m_pConnectDlg->raise();
}

SniSnapshot CSerimarkDlg::Snapshot() const
{
    // The workers get the path, version and count as they are when the export starts.
    return SniSnapshot{m_records.Path(), m_records.Version(), m_records.Count()};
}

void CSerimarkDlg::ShowExportProgress(int kind, qint64 count)
{
    auto* dlg = qobject_cast<widgets::CDlgProgress*>(m_pProgressDlg.data());
    if (!dlg)
        return;
    const char* title = kind == 3 ? "Excel writing" : kind == 6 ? "Make JPG" : "Make RAW";
    ShowProgressDlg();
    dlg->SetProgressMode(2);
    dlg->SetProgressText(QString::fromLatin1(title),
                         QStringLiteral("%1 %2 %3").arg(LangText(14)).arg(count).arg(LangText(15)));
    // The total is count + 1, capped at INT_MAX; 100 records give 101 steps.
    dlg->SetProgressTotal(int(std::min<qint64>(count + 1, INT_MAX)));
}

void CSerimarkDlg::OnBnClickedMakeJpg()
{
    // Only a file the list holds is exported.
    if (m_records.Path().isEmpty() || !m_records.IsOpen() || m_pJpegThread->IsRunning())
        return;
    ShowExportProgress(CSniExport::Jpeg, m_records.Count());
    m_pJpegThread->Start(Snapshot());
}

void CSerimarkDlg::OnBnClickedMakeRaw()
{
    // The check is on the rows the list shows, not on the file.
    if (m_lstRecords->rowCount() == 0) {
        platform::ShowMessage(QStringLiteral("Serial image data empty!"));
        return;
    }
    if (m_pRawThread->IsRunning())
        return;
    ShowExportProgress(CSniExport::Raw, m_records.Count());
    // The progress dialog is already shown, so on a bad version it is hidden before the message.
    if (m_records.Version() == 250 || !SniLayoutFor(m_records.Version())) {
        if (m_pProgressDlg)
            m_pProgressDlg->hide();
        PostResultBox(QStringLiteral("OnClickMakeRaw() :: FileVersion Error!"));
        return;
    }
    m_pRawThread->Start(Snapshot());
}

void CSerimarkDlg::OnBnClickedMakeExcel()
{
    if (m_lstRecords->rowCount() == 0 || m_pExcelThread->IsRunning())
        return;
    // Paging and the wheel stay off until OnExportFinished sees the Excel worker finish.
    m_bPaging = false;
    m_lstRecords->SetWheel(false);
    ShowExportProgress(CSniExport::Excel, m_records.Count());
    m_pExcelThread->Start(Snapshot());
}

void CSerimarkDlg::OnExportStepped()
{
    if (auto* dlg = qobject_cast<widgets::CDlgProgress*>(m_pProgressDlg.data()))
        dlg->StepProgress();
}

void CSerimarkDlg::OnExportFinished(const ExportResult& result)
{
    // After OnClose, a stopped worker's result is ignored.
    if (m_bClosed)
        return;
    auto* dlg = qobject_cast<widgets::CDlgProgress*>(m_pProgressDlg.data());
    if (dlg)
        dlg->FinishProgress(); // also hides it
    auto* from = qobject_cast<CSniExport*>(sender());
    // Only the Excel worker turns paging and the wheel back on.
    const int kind = from ? from->ExportKind() : 0;
    if (kind == CSniExport::Excel) {
        m_bPaging = true;
        m_lstRecords->SetWheel(true);
    }
    // A failure names the kind's failure with the worker's error. A stopped export that did not
    // fail gives no box.
    if (!result.ok)
        PostResultBox(FailureText(ExportFailure(kind)), result.error);
    else if (!result.stopped)
        PostResultBox(ExportFinishedText(kind, result)); // names what was written
}

void CSerimarkDlg::OnBnClickedSearch()
{
    // An empty list or empty search text does nothing.
    if (m_lstRecords->rowCount() == 0)
        return;
    const QString text = m_edtSearch->text();
    if (text.isEmpty())
        return;
    // Old hit colours are cleared before the new search.
    m_lstRecords->ClearColors();
    // A file that cannot be searched gives no message, and the dialog stays hidden.
    if (m_records.Search(text)) {
        // Each hit is coloured magenta on light green.
        for (int n : m_records.SearchHits())
            m_lstRecords->AddColor(n, QColor(255, 0, 255), QColor(200, 230, 150));
        if (!m_records.SearchHits().empty()) {
            if (!m_pSearchDlg) {
                m_pSearchDlg = new CDlgSearch(m_records, this);
                connect(m_pSearchDlg, &CDlgSearch::HitShown, this, &CSerimarkDlg::OnSearchHitShown);
            }
            m_pSearchDlg->show();
            m_pSearchDlg->ShowFirstHit();
        } else {
            // With no hits, the page is redrawn and LangText(56) is shown.
            DataBindListCtrlPerPage(m_records.Top()); // the old colours go
            platform::ShowMessage(LangText(56));
        }
    }
    m_lstRecords->setFocus();
}

void CSerimarkDlg::OnSearchHitShown(int record)
{
    // The result is taken as 1-based: top - 1 is drawn and given to the bar.
    const qint64 top = TopForHit(record, m_records.Count(), m_records.PageRows());
    DataBindListCtrlPerPage(top - 1);
    if (m_scrRecords->isVisible()) {
        // The bar is set with its signals blocked, so it does not redraw the page a second time.
        const QSignalBlocker block(m_scrRecords);
        m_scrRecords->setValue(int(top - 1));
    }
}

void CSerimarkDlg::OnBnClickedTotalSearch()
{
    // Prepare runs before each showing of the dialog.
    m_pTotalSearchDlg->Prepare();
    m_pTotalSearchDlg->show();
    m_pTotalSearchDlg->raise();
}

void CSerimarkDlg::OnBnClickedOptions()
{
    // The dialog shows Setting.ini as it is now; when the file is missing it says so and
    // opens with empty fields, and Set creates the file.
    if (!m_pOptionsDlg)
        m_pOptionsDlg = new CDlgOptions(m_szCurDir, *this, this);
    else
        m_pOptionsDlg->OnInitDialog();
    m_pOptionsDlg->show();
    m_pOptionsDlg->raise();
}

} // namespace serials
