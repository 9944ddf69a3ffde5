#pragma once
// Sumora's main dialog. It owns the serial port, the connection state, the tellers, the
// configuration paths, the lists the counting results go into, the timers of the result
// pipeline and the modeless child dialogs. Controls have no layout: they sit at fixed
// rectangles (objectName = control id) that scale with the window.
#include "link/Comm_Port.h"
#include "totals/core/CodePage.h"
#include "totals/core/CountProtocol.h"
#include "totals/core/CountingCsv.h"
#include "totals/core/Language.h"
#include "totals/core/PassedListModel.h"
#include "totals/core/ResultRecord.h"
#include "totals/core/SumoraConfig.h"
#include "totals/core/TellerFile.h"

#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QRect>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <vector>

class CConnectDlg;
namespace widgets {
class CDlgProgress;
}
class CDlgLogin;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeView;
class QTreeWidget;

// Control ids of dialog 102 used by name.
namespace SumoraId {
constexpr int Connect = 1000;
constexpr int Brand = 1086, Product = 1093, Series = 1097, Serial = 1087, MainVersion = 1094;
constexpr int FirstCurrency = 1005; // 1005-1014
constexpr int AccountNumber = 1003, CustomerId = 1004, CustomerName = 1015, TellerId = 1016,
              TellerName = 1017;
constexpr int Language = 1031, CsvPath = 1032, CsvBrowse = 1033, ManualAdd = 1095, AdminMode = 1096;
constexpr int SelectDate = 1145;
constexpr int ListPassed = 1099, ListCurrent = 1100, ListPassedResult = 1101, ListGrandTotal = 1102;
constexpr int RadioKorvelo = 1132, RadioQl20 = 1133, RadioQl20n = 1134, RadioQl40 = 1135;
} // namespace SumoraId

// Timer ids; every timer is single-shot.
namespace SumoraTimer {
constexpr int PrintOut = 1124;
constexpr int PrintMachine = 1125;
constexpr int ResultDone = 1126;
constexpr int GrandTotal = 1127;
constexpr int Watchdog = 1128;
} // namespace SumoraTimer

class CSumoraDlg : public QDialog
{
    Q_OBJECT
    friend class CConnectDlg;
    friend class CDlgLogin;
    friend class CDlgPassword;
    friend class CDlgUser;

public:
    explicit CSumoraDlg(QWidget* parent = nullptr);
    ~CSumoraDlg() override;

    // Start-up: folders and configuration, child dialogs, language, tellers, machine
    // information, then the login. Returns false when nobody logged in (the program ends).
    bool OnInitDialog();

    // Every modal dialog of the program runs through here; tests replace the runner.
    using ModalRunner = std::function<int(QDialog&)>;
    static void SetModalRunner(ModalRunner runner);
    static int RunModal(QDialog& dialog);

    // The local time of every result and of today's file; tests replace it.
    using Clock = std::function<QDateTime()>;
    static void SetClock(Clock clock);
    static QDateTime Now();

    // The folder browser of the CSV folder (title, start folder -> chosen folder, empty on
    // cancel); tests replace it.
    using FolderChooser = std::function<QString(QWidget* owner, const QString& title, const QString& start)>;
    static void SetFolderChooser(FolderChooser chooser);

    // A day file at least this big is read at start-up on a worker while the progress
    // dialog is shown; tests lower it.
    static void SetWorkerLoadSize(qint64 bytes);

    // The text of `key` in the chosen language file, or the English default.
    QString GetLanguageText(const QString& key, const QString& defaultText) const;

    QWidget* Control(int id) const { return m_ctrl.value(id); }
    CConnectDlg* ConnectDlg() const { return m_pConnectDlg; }
    widgets::CDlgProgress* ProgressDlg() const { return m_pProgressDlg; }
    // Shows the progress dialog centred on the main dialog (on the screen while it is hidden).
    void ShowProgressDlg();
    CDlgLogin& LoginDlg() { return *m_dlgLogin; }
    bool IsConnected() const { return m_bConnected; }
    bool IsLoggedIn() const;
    QString LoginTeller() const { return m_strLoginTeller; }
    int MachineMode() const { return m_nMachineMode; }
    int MachineRadio() const { return m_nMachineRadio; }
    QString PortName() const { return m_szPortName; }
    QString LangFile() const { return m_szLangFile; }
    QString CsvSavePath() const { return m_szCsvSavePath; }
    const std::vector<TellerRecord>& Tellers() const { return m_vecTeller; }
    bool TellerFileReadOnly() const { return m_bTellerFileReadOnly; }
    const MachineInfo& Machine() const { return m_machineInfo; }
    const PassedTable& PassedRows() const { return m_csvStore.Rows(); }
    const ResultDisplay& Display() const { return m_display; }
    const CCountProtocol& CountProtocol() const { return m_countProtocol; }
    QString CsvFilePath() const { return m_szCsvFilePath; }
    bool CsvNewLayout() const { return m_bCsvNewLayout; }
    int SelectedRow() const { return m_nSelectedRow; }
    int CurrencyCount() const { return m_nCurrencyCount; }
    CComm_Port& Port() { return m_ComPort; }
    QRect InitClient() const { return m_rcInitClient; }
    const std::vector<QRect>& CtrlRects() const { return m_vecCtrlRect; }
    bool TimerActive(int id) const;
    void SetTimerInterval(int id, int ms);

    // Operations other parts of the program call.
    void InitPathsAndConfig();
    void ResetCurrencyButtons();
    void EnableCustomerFields(bool enable);
    void ApplyLanguage();
    void LoadLanguageList();
    void LoadTellers();
    bool SaveTellers();
    void LoadMachineInfo();
    void StoreLinkSettings(const QString& portName, const QString& baud, int machineRadio);
    void OpenMachinePort();
    void StartMachineSession();
    void DisconnectMachine();
    void ShowConnectedMachine();
    void ShowSupportedCurrencies();
    QString LookupStyle(int styleNumber) const { return m_machineInfo.LookupStyle(styleNumber); }
    // The result pipeline and the lists (current, passed, grand total).
    void RunResultPipeline();
    bool AddResultRow();
    void ShowCurrentResult();
    void ShowPassedRow(int row);
    void ShowGrandTotal();
    int GetCheckedCurrency(QString* code) const;
    void CheckCurrencyButton(int index);
    // The daily CSV file.
    void SaveCountingDataCsv();
    void LoadTodayCsv();
    void LoadCsvToList();
    // Sets the Connect button from the connection state in the current language.
    void UpdateConnectButton();
    // The layout index order of the scaled controls.
    static const std::vector<int>& LayoutOrder();

public slots:
    void OnConnectMachine();
    void OnSelchangeLanguage(int index);
    void OnSelectCsvSavePath();
    void OnManualAdd();
    void OnAdminMode();
    void OnPortData(const QByteArray& block);
    void OnPortLost();
    void OnClickPassedList(const QModelIndex& index);
    void OnCurrencyButton(int index);
    void OnCloseupSelectDate();
    void OnCancel();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void reject() override;

private:
    void CreateControls();
    void InsertListColumns();
    void CaptureLayout();
    void OnSize(int cx, int cy);
    void StartTimer(int id);
    void KillTimer(int id);
    void OnTimer(int id);
    void ReceivePrintStream(const QByteArray& block);
    void ParseCountFrames(const QByteArray& block);
    // A message answering the user's own action: modal.
    void ShowMessage(const QString& key, const QString& defaultText);
    // A message caused by the machine, a timer or a worker: never nests, never blocks.
    void PostMessage(const QString& text);
    void PostMessage(const QString& key, const QString& defaultText);
    // Reports a result of the daily file; posted when a count caused it.
    void ReportCsvResult(CsvResult result, const QString& path);
    void LoadStartupCsv();
    void AddSupportedCurrency(const QString& code);
    void FillResultList(int id, const ResultListRows& rows);
    CodePage FileCodePage() const;
    void SetText(int id, const QString& text);
    void ShutDown();

    // Link and connection.
    CComm_Port m_ComPort;
    CConnectDlg* m_pConnectDlg = nullptr;
    widgets::CDlgProgress* m_pProgressDlg = nullptr;
    QString m_szPortName;
    QString m_szBaud;
    int m_nMachineRadio = 0;
    bool m_bConnected = false;
    int m_nPrintState = 0;

    // Paths.
    QString m_szProgramDir;
    QString m_szCsvSavePath;
    QString m_szCsvFilePath;
    QString m_szLocaleDir;
    QString m_szLangFile;
    QString m_szMachineSerial;
    QString m_szMachineVersion;
    QString m_szConfigInfoPath;
    QString m_szCurrencyCodePath;

    // Supported currencies.
    int m_nCurrencyCount = 0;
    QString m_aszCurrency[10];

    int m_nSelectedRow = -1;
    bool m_bCsvNewLayout = false;
    std::vector<TellerRecord> m_vecTeller;
    // The teller file exists but was not read whole: it is never rewritten by this run and
    // administration stays behind a special password.
    bool m_bTellerFileReadOnly = false;
    QDate m_dtSelectDate;

    CDlgLogin* m_dlgLogin = nullptr;
    QString m_strLoginTeller;
    QRect m_rcInitClient;
    bool m_bLayoutReady = false;

    // The binary protocol (parser, sequences, result records); it starts afresh with each
    // session.
    CCountProtocol m_countProtocol;
    int m_nMachineMode = 0;

    // The display block of the current result, and the passed rows the lists and the daily
    // file are made from.
    ResultDisplay m_display;
    // Today's (or the picked day's) rows, kept between counts; the passed list shows them.
    CountingStore m_csvStore;
    // The grand total's sums, extended by each new row instead of walking the day again.
    GrandTotalCache m_grandTotal;
    // Set while a count or the machine's loss is handled: messages are posted, not modal.
    bool m_bMachineCause = false;
    PassedListModel* m_pPassedModel = nullptr;
    // Messages raised while a block is parsed wait until the parse has returned.
    int m_nParseDepth = 0;
    std::vector<std::pair<QString, QString>> m_vecDeferredMessages;

    double m_dScaleX = 0;
    double m_dScaleY = 0;
    QString m_szExcelFilePath;
    MachineInfo m_machineInfo;
    std::vector<QRect> m_vecCtrlRect;

    std::vector<LanguageEntry> m_vecLanguage;
    QHash<int, QWidget*> m_ctrl;
    std::map<int, QTimer*> m_timers;
    QString m_strMachineBrand;
    bool m_bShutDown = false;
};
