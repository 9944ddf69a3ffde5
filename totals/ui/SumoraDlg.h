#pragma once
// Sumora's main dialog. It owns the machine session (port, connection state, protocol and
// timers), the result pipeline (the day's rows and the daily file), the tellers, the
// configuration paths and the modeless child dialogs, and shows what they hold. Controls
// have no layout: they sit at fixed rectangles (objectName = control id) that scale with
// the window.
#include "link/Comm_Port.h"
#include "totals/core/CodePage.h"
#include "totals/core/CountProtocol.h"
#include "totals/core/CountingCsv.h"
#include "totals/core/ExcelReport.h"
#include "totals/core/Language.h"
#include "totals/core/MachineSession.h"
#include "totals/core/PassedListModel.h"
#include "totals/core/ResultPipeline.h"
#include "totals/core/ResultRecord.h"
#include "totals/core/SumoraConfig.h"
#include "totals/core/TellerFile.h"
#include "totals/ui/AdminModeDlg.h"
#include "totals/ui/ConnectDlg.h"
#include "totals/ui/ManualAddDlg.h"
#include "totals/ui/SumoraIds.h"
#include "totals/ui/TellerDialogs.h"

#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QRect>
#include <QStringList>
#include <QString>

#include <array>
#include <functional>
#include <vector>

namespace widgets {
class CDlgProgress;
}
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeView;
class QTreeWidget;
class QWidget;

namespace totals {

// What the main dialog and its child dialogs take from outside the program's own logic.
// An empty function means the system's own; a test gives its own in place of any of them.
struct SumoraServices
{
    // Runs a modal dialog (default: QDialog::exec).
    std::function<int(QDialog&)> runModal;
    // The local time (default: the system clock).
    std::function<QDateTime()> now;
    // The folder browser: owner, title, start folder -> chosen folder, empty on cancel
    // (default: the folder dialog).
    std::function<QString(QWidget* owner, const QString& title, const QString& start)> chooseFolder;
    // The serial ports offered in the connect dialog (default: the system's ports).
    std::function<QStringList()> listPorts;
    // A day file at least this big is read at start-up on a worker while the progress
    // dialog is shown.
    qint64 workerLoadSize = 8 * 1024 * 1024;
};

// The main dialog answers each child dialog through that dialog's own calls; no child holds
// a pointer to it.
class CSumoraDlg : public QDialog,
                   public ConnectHost,
                   public ManualAddHost,
                   public AdminModeHost,
                   public TellerHost
{
    Q_OBJECT

public:
    explicit CSumoraDlg(SumoraServices services = {}, QWidget* parent = nullptr);
    ~CSumoraDlg() override;

    // Start-up: folders and configuration, child dialogs, language, tellers, machine
    // information, then the login. Returns false when nobody logged in (the program ends).
    bool OnInitDialog();

    // Every modal dialog of the program runs through here.
    int RunModal(QDialog& dialog) override;
    // The local time of every result and of today's file.
    QDateTime Now() const;
    // The folder browser; empty on cancel.
    QString ChooseFolder(QWidget* owner, const QString& title, const QString& start) override;
    // The serial ports the connect dialog offers.
    QStringList PortNames() const override;
    // What the dialog takes from outside; a test replaces a part of it for a while.
    SumoraServices& Services() { return m_services; }

    // The column names of the daily file and the report in the chosen language.
    const ColumnNameTable& ColumnNames() const override { return m_columnNames; }

    // The text of `key` in the chosen language file, or the English default.
    QString GetLanguageText(const QString& key, const QString& defaultText) const override;

    QWidget* Control(int id) const { return m_ctrl.value(id); }
    CConnectDlg* ConnectDlg() const { return m_pConnectDlg; }
    CDlgManualAdd* ManualAddDlg() const { return m_pManualAddDlg; }
    CDlgAdminMode* AdminModeDlg() const { return m_pAdminModeDlg; }
    void SetAdminModeEnabled(bool enable) override;
    QDate SelectedDate() const override { return m_dtSelectDate; }
    // The code page of the daily files.
    CodePage CsvCodePage() const override { return FileCodePage(); }
    // The manual-add dialog saved its row: the day is read again and the row shown.
    void ManualRowSaved() override;
    widgets::CDlgProgress* ProgressDlg() const override { return m_pProgressDlg; }
    // Places the progress dialog centred on the main dialog (on the screen while it is
    // hidden); work run behind it shows it modally.
    void PlaceProgressDlg() override;
    // Places and shows the progress dialog.
    void ShowProgressDlg();
    CDlgLogin& LoginDlg() { return *m_dlgLogin; }
    bool IsConnected() const { return m_session.IsConnected(); }
    bool IsLoggedIn() const { return m_bLoggedIn; }
    QString LoginTeller() const override { return m_strLoginTeller; }
    // The login dialog's teller logged in: remembered and shown in the teller-name edit.
    void SetLoginTeller(const QString& name) override;
    // Nobody is logged in any more.
    void ResetLogin() override;
    int MachineMode() const { return m_session.MachineMode(); }
    int MachineRadio() const { return m_session.MachineRadio(); }
    QString PortName() const { return m_session.PortName(); }
    QString LangFile() const override { return m_szLangFile; }
    QString CsvSavePath() const { return m_results.CsvFolder(); }
    const std::vector<TellerRecord>& Tellers() const override { return m_vecTeller; }
    // Teller administration: the list changes, SaveTellers stores it.
    void AddTeller(const TellerRecord& teller) override { m_vecTeller.push_back(teller); }
    void DeleteTeller(int row) override;
    bool TellerFileReadOnly() const override { return m_bTellerFileReadOnly; }
    const MachineInfo& Machine() const { return m_machineInfo; }
    const PassedTable& PassedRows() const { return m_results.Rows(); }
    const ResultDisplay& Display() const { return m_results.Display(); }
    const CCountProtocol& CountProtocol() const { return m_session.CountProtocol(); }
    QString CsvFilePath() const { return m_results.CsvFilePath(); }
    bool CsvNewLayout() const { return m_results.CsvNewLayout(); }
    int SelectedRow() const { return m_results.SelectedRow(); }
    int CurrencyCount() const { return m_results.CurrencyCount(); }
    machinelink::CComm_Port& Port() { return m_session.Port(); }
    MachineSession& Session() { return m_session; }
    ResultPipeline& Results() { return m_results; }
    QRect InitClient() const { return m_rcInitClient; }
    const std::vector<QRect>& CtrlRects() const { return m_vecCtrlRect; }
    bool TimerActive(int id) const { return m_session.TimerActive(id); }
    void SetTimerInterval(int id, int ms) { m_session.SetTimerInterval(id, ms); }

    // Operations other parts of the program call.
    void InitPathsAndConfig();
    void ResetCurrencyButtons();
    void EnableCustomerFields(bool enable);
    void ApplyLanguage();
    void LoadLanguageList();
    void LoadTellers();
    bool SaveTellers() override;
    void LoadMachineInfo();
    void StoreLinkSettings(const QString& portName, const QString& baud, int machineRadio) override;
    void OpenMachinePort() override;
    void StartMachineSession();
    void DisconnectMachine();
    void ShowConnectedMachine();
    void ShowSupportedCurrencies();
    QString LookupStyle(int styleNumber) const { return m_machineInfo.LookupStyle(styleNumber); }
    // A finished count into the day's rows, the daily file and the report; then the lists
    // (current, passed, grand total) show it.
    void RunResultPipeline();
    void ShowCurrentResult();
    void ShowPassedRow(int row);
    void ShowGrandTotal();
    int GetCheckedCurrency(QString* code) const;
    void CheckCurrencyButton(int index);
    // Queues a stored row for the teller's report workbook of `today` (written on the report
    // worker).
    void MakeExcelReport(const PassedRow& row, const QDate& today);
    ExcelReportWorker& Reports() { return m_reports; }
    // The daily CSV file.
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
    // Files a created control by its id and keeps a typed pointer to those the dialog uses.
    void KeepControl(int id, QWidget* w);
    void ConnectControls();
    // The comma-free customer edits and the result lists' selection and columns.
    void SetUpInputsAndLists();
    void InsertListColumns();
    // Column widths from `base`, never narrower than a column's title and texts need.
    void FitPassedColumns(const std::vector<int>& base);
    void FitResultColumns(QTreeWidget* list, const std::vector<int>& base);
    void CaptureLayout();
    void OnSize(int cx, int cy);
    void OnTimer(int id);
    void OnWatchdogExpired();
    // The printer-stream machine: its print-out read (its result follows as a finished
    // count), its identity shown (timer 1125).
    void ShowPrintout(const ResultDisplay& display);
    void ShowPrinterMachine();
    // A message answering the user's own action: modal.
    void ShowMessage(const QString& key, const QString& defaultText);
    void ShowMessage(Failure failure);
    // A message caused by the machine, a timer or a worker: never nests, never blocks.
    void PostMessage(const QString& text);
    void PostMessage(const QString& key, const QString& defaultText);
    void PostMessage(Failure failure);
    // Shown while the user acts, posted while a count or the machine's loss is handled.
    void Report(Failure failure);
    // Reports a result of the daily file; posted when a count caused it.
    void ReportCsvResult(CsvResult result, const QString& path);
    void LoadStartupCsv();
    void AddSupportedCurrency(const QString& code);
    void FillResultList(int id, const ResultListRows& rows);
    // A count's new row `row` of `day`: the date picker follows, the passed list shows the row
    // and the current result is drawn.
    void ShowResultRow(int row, const QDate& day);
    // The day's rows were looked up: a list read again is redrawn, what the reading has to say
    // said (DayReadReport), and the grand total follows unless the file could not be opened.
    void ShowDayRead(CsvResult result, bool reloaded);
    // The same without a word: a count says what it has to say of its day file once, at its
    // end (ResultPipeline::CountEvents::report).
    void ShowDayRows(CsvResult result, bool reloaded);
    CodePage FileCodePage() const;
    CustomerTexts CustomerFieldTexts() const;
    void SetText(int id, const QString& text);
    void ShutDown();
    qint64 WorkerLoadSize() const { return m_services.workerLoadSize; }

    SumoraServices m_services;

    // The machine session: port, link settings, connection state, protocol and timers.
    MachineSession m_session;
    // The day's rows, the current result, the selected row, the currencies, the daily file.
    ResultPipeline m_results;
    // Writes the report workbooks, one at a time.
    ExcelReportWorker m_reports;
    CConnectDlg* m_pConnectDlg = nullptr;
    CDlgManualAdd* m_pManualAddDlg = nullptr;
    CDlgAdminMode* m_pAdminModeDlg = nullptr;
    widgets::CDlgProgress* m_pProgressDlg = nullptr;

    // Paths.
    QString m_szProgramDir;
    QString m_szLocaleDir;
    QString m_szLangFile;
    QString m_szConfigInfoPath;
    QString m_szCurrencyCodePath;

    std::vector<TellerRecord> m_vecTeller;
    // The teller file exists but was not read whole: it is never rewritten by this run and
    // administration stays behind a special password.
    bool m_bTellerFileReadOnly = false;
    QDate m_dtSelectDate;

    CDlgLogin* m_dlgLogin = nullptr;
    // A teller logged in through the login dialog; ResetLogin ends that.
    bool m_bLoggedIn = false;
    QString m_strLoginTeller;
    QRect m_rcInitClient;
    bool m_bLayoutReady = false;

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
    // The built-in English names until a language file gives its own.
    ColumnNameTable m_columnNames = BuiltInColumnNameTable();
    // Every control by its id (captions and layout), and typed pointers to those the
    // dialog reads or fills.
    QHash<int, QWidget*> m_ctrl;
    QPushButton* m_btnConnect = nullptr;
    QPushButton* m_btnCsvBrowse = nullptr;
    QPushButton* m_btnManualAdd = nullptr;
    QPushButton* m_btnAdminMode = nullptr;
    QComboBox* m_cbLanguage = nullptr;
    QDateEdit* m_dtSelect = nullptr;
    QRadioButton* m_rbCurrency[10] = {};
    // Account number, customer id, customer name, teller id, teller name.
    QLineEdit* m_edCustomer[5] = {};
    QTreeView* m_listPassed = nullptr;
    QTreeWidget* m_listCurrent = nullptr;
    QTreeWidget* m_listPassedResult = nullptr;
    QTreeWidget* m_listGrandTotal = nullptr;
    QHash<int, QLineEdit*> m_edit; // every line edit by id
    std::array<QTreeWidget*, 3> ResultLists() const
    {
        return {m_listCurrent, m_listPassedResult, m_listGrandTotal};
    }
    QString m_strMachineBrand;
    bool m_bShutDown = false;
};

} // namespace totals
