#pragma once
// The main window of Serimark (dialog 102): the record list, the machine list, the current
// SNI file, the real-time recording, the hidden serial receiver and the worker threads.
#include "serials/core/FrameBuffer.h"
#include "serials/core/ListPager.h"
#include "serials/core/ListenSocket.h"
#include "serials/core/RealTimeRecorder.h"
#include "serials/core/RecordList.h"
#include "serials/core/RecordQueue.h"
#include "serials/core/SerimarkLink.h"
#include "serials/core/SniExport.h"
#include "serials/core/SniFormat.h"
#include "serials/ui/SerimarkDialogs.h"

#include "platform/ShowMessage.h"

#include <QDateTime>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QTreeWidget;
namespace serials {

class CDlgSearch;
class CEditDlg;
class CTotalSearchDlg;
class CESSNListCtrl;
class CSendToApp;

// What the window takes from its surroundings, so tests can fix them.
struct SerimarkDlgOptions
{
    QString startFolder;              // empty: the folder current at start-up
    std::function<QDateTime()> clock; // empty: the local time
    int realTimeWatchdogMs = 2000;    // timer 1000
    // Start-up reads Config/Serimark_String.ini and Config/Setting.ini and makes the options
    // dialog (the program sets it; tests install their own texts and settings instead).
    bool readConfigFiles = false;
};

class CSerimarkDlg : public QDialog, public ITcpServerOwner, public IOptionsOwner
{
    Q_OBJECT
public:
    // Control ids of dialog 102 (also the widgets' object names).
    enum : int
    {
        IDC_OPEN = 1001,
        IDC_SEARCH_EDIT = 1002,
        IDC_SEARCH = 1003,
        IDC_MACHINE_LIST = 1006,
        IDC_RECORD_LIST = 1007,
        IDC_MACHINE_GROUP = 1008,
        IDC_RECORD_SCROLL = 1011,
        IDC_MAKE_EXCEL = 1013,
        IDC_CONNECT = 1014,
        IDC_MAKE_JPG = 1015,
        IDC_SEARCH_GROUP = 1017,
        IDC_TOTAL_SEARCH = 1018,
        IDC_MAKE_RAW = 1019,
        IDC_LOGO = 1021,
        IDC_CUSTOMER_LABEL = 1080,
        IDC_CUSTOMER_EDIT = 1082,
        IDC_USER_INFO = 1084,
        IDC_OPTIONS = 1088
    };
    enum : int
    {
        TIMER_REALTIME = 1000,
        TIMER_PAGE = 1001,
        TIMER_RESIZE = 1002
    };

    explicit CSerimarkDlg(SerimarkDlgOptions options = {}, QWidget* parent = nullptr);
    ~CSerimarkDlg() override;

    // Start-up: data folders, logo, texts, lists, title, threads. Call once, before showing.
    bool OnInitDialog();
    // Finishes a recording, stops and joins every thread and closes the port; the close
    // event and the destructor end the window through it.
    void OnClose();

    QWidget* Control(int id) const;

    // Recording.
    void EnableControlsForRealTime();
    void FileOpenAndMoveToEnd();

    // The current file in the list. A file that cannot be read is reported as caused by
    // `origin`: the operator's choice, or a machine's transfer.
    bool OpenSniFile(const QString& path, platform::MessageOrigin origin = platform::MessageOrigin::User);
    bool DataBindListCtrl();
    void DataBindListCtrlPerPage(qint64 top);

    // Paging by the record scroll bar's codes (CListPager::ScrollCode) and by the wheel.
    void OnVScroll(int code, qint64 track = 0);
    void OnListWheel(int delta);
    // A double click on a row: the record is read on demand from the file for editing.
    void OnRecordDoubleClicked(int record);
    QScrollBar* RecordScrollBar() const { return m_scrRecords; }
    // Timer 1000, the burst-over watchdog of a recording.
    QTimer* RealTimeWatchdog() { return &m_timer1000; }

    // The record edit: writes `text` into the serial field of the record the edit dialog was
    // loaded with (path, version and number), unless another file is listed now or that file
    // is being recorded (key 00038 then, nothing written).
    bool SaveRecordEdit(const QString& text);
    CDlgSearch* SearchDlg() const { return m_pSearchDlg; }
    CEditDlg* EditDlg() const { return m_pEditDlg; }
    CTotalSearchDlg* TotalSearchDlg() const { return m_pTotalSearchDlg; }

    // The serial port.
    bool ConnectPort(const QString& port, const QString& baud);
    void DisconnectPort();

    // Shows a message box once the current event is handled, so a machine event never opens
    // a nested event loop in the middle of a parse. Any thread; `detail` goes to the log only.
    void PostMessageBox(const QString& text, const QString& detail = QString()) override;
    // The same for the result of what the operator started (an export, a save, a file to
    // read): shown after any box that is open, never dropped.
    void PostResultBox(const QString& text, const QString& detail = QString());

    // Receiver steps of a file transfer (progress dialog and list).
    void OnFileTransferStarted(const QString& path) override;
    void OnFileTransferEnded(const QString& path, bool created) override;

    // The TCP server on SERVER_PORT: a port outside 1 to 65535 or one that cannot be
    // listened on is reported (key 00070) and nothing listens.
    bool StartListening();
    CListenSocket* ListenSocket() const { return m_pListenSocket; }
    QTreeWidget* MachineList() const { return m_lstMachine; }
    // ITcpServerOwner.
    void AddMachineRow(int slot, const QString& peerIP) override;
    void RemoveMachineRow(int slot) override;
    void SetMachineInfo(const QString& text) override { m_strMachineInfo = text; }
    void ShowProgressDlg();

    // The export workers (Excel, JPEG, RAW).
    CSniExport& ExcelExport() { return *m_pExcelThread; }
    CSniExport& JpegExport() { return *m_pJpegThread; }
    CSniExport& RawExport() { return *m_pRawThread; }
    QDialog* ProgressDlg() const { return m_pProgressDlg; }

    CSendToApp* SendToApp() const { return m_pSendToApp; }
    machinelink::CComm_Port& ComPort() { return m_comPort; }
    CRecordQueue& RecordQueue() { return m_recordQueue; }
    CDlgConnect* ConnectDlg() const { return m_pConnectDlg; }
    CDlgOptions* OptionsDlg() const { return m_pOptionsDlg; }
    CESSNListCtrl* RecordListCtrl() const { return m_lstRecords; }
    CRealTimeRecorder& Recorder() { return *m_pRecorder; }

    // What the window shows, for its callers and tests.
    const RecordList& Records() const { return m_records; }
    bool IsListening() const { return m_bListening; }
    bool IsConnected() const { return m_bConnected != 0; }
    // A burst of records is coming in (from a recording's first record until the watchdog
    // runs out or the recording ends).
    bool IsRealTime() const { return m_bRealTime; }
    bool IsPaging() const { return m_bPaging; }
    int EditRecord() const { return m_nEditRecord; }
    const QString& CurDir() const { return m_szCurDir; }
    const QString& DataPath() const { return m_strDataPath; }
    const QString& ServerPort() const { return m_strServerPort; }
    const QString& MachineSN() const { return m_strMachineSN; }
    const QString& MachineInfo() const { return m_strMachineInfo; }
    const QString& BankName() const { return m_strBankName; }
    const QString& BranchName() const { return m_strBranchName; }
    const QString& TellerID() const { return m_strTellerID; }
    bool SniFileDelete() const { return m_bSniFileDelete; }
    // IOptionsOwner: the options dialog's settings as read or set.
    void SetBankSettings(const QString& bankName, const QString& branchName, bool sniFileDelete) override;
    void SetTellerID(const QString& id) override { m_strTellerID = id; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private slots:
    void OnBnClickedOpen();
    void OnBnClickedConnect();
    void OnBnClickedMakeJpg();
    void OnBnClickedMakeRaw();
    void OnBnClickedMakeExcel();
    void OnBnClickedSearch();
    void OnBnClickedTotalSearch();
    void OnBnClickedOptions();
    void OnTimer(int id);
    void OnRecordScroll(int value);
    void OnRowsReady(int recording);
    void OnRecordingFileCreated(const QString& path);
    void OnRecordsLost(serials::RecordLoss loss, const QString& path);
    void OnRecordingEnded(const QString& path, int count);
    void OnExportStepped();
    void OnExportFinished(const ExportResult& result);

private:
    void BuildControls();
    void BuildRecordList(); // the record list, its scroll bar and what they report
    // The steps of OnInitDialog, in order.
    void MakeDataFolder();
    void ReadConfigFiles();       // texts and settings from Config/
    void ShowTexts();             // logo, machine list headings, captions, title
    void ConnectSerialReceiver(); // the port's blocks to CSendToApp
    void StartWriter();           // the recorder's writer thread
    void OnSize(int cx, int cy);
    void OnRealTimeStartGui(int version);
    // The window's part of a start: `header` is the start frame's data (at least one byte).
    void OnRealTimeStartShown(const QByteArray& header);
    void ClearRecordList();
    void UpdateScrollBar();
    QDateTime Now() const;
    // The search dialog moved to hit `record`: the list shows the page holding it.
    void OnSearchHitShown(int record);
    // What an export worker reads, taken on the GUI thread when it starts.
    SniSnapshot Snapshot() const;
    // The progress dialog in the progress look with a status text of `kind` (3, 6 or 7).
    void ShowExportProgress(int kind, qint64 count);

    SerimarkDlgOptions m_options;
    bool m_bInitDone = false;
    bool m_bListening = false;
    int m_bConnected = 0;
    bool m_bRealTime = false; // set and read on the GUI thread only, where the writer's notices arrive
    // The window state a change made while recording is being undone to (set until the undo
    // has run).
    std::optional<Qt::WindowStates> m_restoreState;
    bool m_bSniFileDelete = false;
    bool m_bPaging = true; // off while an Excel export reads the file
    int m_nEditRecord = 0;
    QString m_szCurDir;
    QString m_strDataPath;
    QString m_strServerPort;
    QString m_strMachineSN;
    QString m_strMachineInfo;
    QString m_strBankName, m_strBranchName, m_strTellerID;
    bool m_bClosed = false;

    QPushButton* m_btnOpen = nullptr;
    QPushButton* m_btnConnect = nullptr;
    QPushButton* m_btnExcel = nullptr;
    QPushButton* m_btnJpg = nullptr;
    QPushButton* m_btnTotalSearch = nullptr;
    QPushButton* m_btnRaw = nullptr;
    QPushButton* m_btnOptions = nullptr;
    QPushButton* m_btnUserInfo = nullptr;
    QPushButton* m_btnSearch = nullptr;
    QGroupBox* m_grpSearch = nullptr;
    QGroupBox* m_grpMachine = nullptr;
    QLineEdit* m_edtSearch = nullptr;
    QLineEdit* m_edtCustomer = nullptr;
    QLabel* m_lblCustomer = nullptr;
    QLabel* m_wndLogo = nullptr;
    QTreeWidget* m_lstMachine = nullptr;
    CESSNListCtrl* m_lstRecords = nullptr;
    QScrollBar* m_scrRecords = nullptr;
    QTimer m_timer1000, m_timer1001, m_timer1002;

    // The serial port and the real-time record queue: the window owns them (no process-wide
    // port or queue) and hands them to the serial receiver, the TCP server and the writer. OnClose
    // has closed the port and joined every thread that uses them before they go.
    machinelink::CComm_Port m_comPort{PortConfig()};
    CRecordQueue m_recordQueue;

    CSendToApp* m_pSendToApp = nullptr;
    RecordList m_records; // the file listed, its page, and a recording's last page
    CListenSocket* m_pListenSocket = nullptr;
    CDlgConnect* m_pConnectDlg = nullptr; // made on first use
    CDlgOptions* m_pOptionsDlg = nullptr;
    CDlgSearch* m_pSearchDlg = nullptr;           // made on first use
    CEditDlg* m_pEditDlg = nullptr;               // made on first use
    CTotalSearchDlg* m_pTotalSearchDlg = nullptr; // made hidden at start
    // The record the edit dialog holds: the file, its version and the record number.
    QString m_strEditPath;
    int m_nEditVersion = 0;
    QPointer<QDialog> m_pProgressDlg;               // the progress dialog, created by its own module
    std::unique_ptr<CRealTimeRecorder> m_pRecorder; // the writer thread
    std::unique_ptr<CSniExport> m_pExcelThread;
    std::unique_ptr<CSniExport> m_pJpegThread;
    std::unique_ptr<CSniExport> m_pRawThread;
};

} // namespace serials
