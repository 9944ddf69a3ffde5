/*
 * The main window of a counting-totals program: it builds its controls from a fixed table, keeps
 * them by control id, and links them to a machine session and a results store. Port blocks reach
 * OnPortData, go to m_session.Receive, and come back through the callbacks set in the constructor.
 * A finished count then runs through m_results.RunCount, whose callbacks fill the passed, current
 * and grand-total lists and queue a report. m_bMachineCause decides whether messages are posted or
 * modal, and m_nParseDepth holds them back while a block is parsed. The constructor creates the
 * controls, OnInitDialog must run before exec, and the layout is captured on first show; each
 * later resize scales the controls from that capture.
 */
#include "totals/ui/SumoraDlg.h"
#include "totals/core/SumoraLink.h"

#include "link/PortList.h"
#include "platform/Logging.h"
#include "platform/ShowMessage.h"
#include "totals/core/CountRequests.h"
#include "totals/ui/BusyWork.h"
#include "widgets/DialogKeys.h"
#include "widgets/DlgProgress.h"
#include "widgets/MessageBoxes.h"

#include <QCalendarWidget>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTreeView>
#include <QTreeWidget>


#include <clocale>

namespace totals {

namespace {

// What runs while one lives is caused by the machine, a count or a timer: its messages are
// posted, never modal. The flag is restored when it ends, so nested ones keep the outer mark.
class MachineCauseScope
{
public:
    explicit MachineCauseScope(bool& flag) : m_flag(flag), m_previous(flag) { m_flag = true; }
    ~MachineCauseScope() { m_flag = m_previous; }
    // Not copyable: a copy would restore the flag a second time when it is destroyed.
    MachineCauseScope(const MachineCauseScope&) = delete;
    MachineCauseScope& operator=(const MachineCauseScope&) = delete;

private:
    // A reference to the dialog's flag, so the scope must end before the flag's owner does.
    bool& m_flag;
    const bool m_previous;
};

// The widget MakeControl builds for a row of the control table; Edit and ReadOnly both become line
// edits and differ only in being read-only.
enum class Kind
{
    Group,
    Label,
    Edit,
    ReadOnly,
    Radio,
    Button,
    Combo,
    Date,
    List
};

// One control of the dialog: its id, which also becomes its object name, its widget kind, its
// geometry in client pixels, and its caption, read as Latin-1.
struct ControlSpec
{
    int id;
    Kind kind;
    int x, y, w, h;
    const char* text;
};

// Dialog 102 at 1180 x 950 pixels (its 645 x 460 dialog units in the 16-pixel font, the
// middle column 50 pixels wider so the passed list shows its five columns whole), so every
// result list shows its twelve rows at their row heights and no text is cut. Group boxes first, so they
// stay behind their contents.
const ControlSpec kControls[] = {
    {1152, Kind::Group, 10, 8, 330, 170, "Machine Information"},
    {1158, Kind::Group, 10, 184, 330, 92, "Supported Currencies"},
    {1159, Kind::Group, 10, 282, 330, 58, "Select Date"},
    {1175, Kind::Group, 10, 346, 330, 170, "Current Counting"},
    {1183, Kind::Group, 10, 522, 330, 190, "Menu"},
    {1178, Kind::Group, 350, 8, 490, 470, "Passed Counting"},
    {1176, Kind::Group, 350, 484, 490, 456, "Current Counting Result"},
    {1177, Kind::Group, 850, 8, 320, 512, "Passed Counting Result"},
    {1179, Kind::Group, 850, 526, 320, 414, "Grand Total Result"},
    // Machine information.
    {1153, Kind::Label, 20, 32, 120, 22, "Brand : "},
    {1086, Kind::ReadOnly, 145, 32, 185, 22, ""},
    {1154, Kind::Label, 20, 59, 120, 22, "Product : "},
    {1093, Kind::ReadOnly, 145, 59, 185, 22, ""},
    {1155, Kind::Label, 20, 86, 120, 22, "Series : "},
    {1097, Kind::ReadOnly, 145, 86, 185, 22, ""},
    {1156, Kind::Label, 20, 113, 120, 22, "CD Key : "},
    {1087, Kind::ReadOnly, 145, 113, 185, 22, ""},
    {1157, Kind::Label, 20, 140, 124, 22, "Main S/W Ver : "},
    {1094, Kind::ReadOnly, 145, 140, 185, 22, ""},
    // Currencies.
    {1005, Kind::Radio, 20, 206, 62, 24, "N/A"},
    {1006, Kind::Radio, 82, 206, 62, 24, "N/A"},
    {1007, Kind::Radio, 144, 206, 62, 24, "N/A"},
    {1008, Kind::Radio, 206, 206, 62, 24, "N/A"},
    {1009, Kind::Radio, 268, 206, 62, 24, "N/A"},
    {1010, Kind::Radio, 20, 242, 62, 24, "N/A"},
    {1011, Kind::Radio, 82, 242, 62, 24, "N/A"},
    {1012, Kind::Radio, 144, 242, 62, 24, "N/A"},
    {1013, Kind::Radio, 206, 242, 62, 24, "N/A"},
    {1014, Kind::Radio, 268, 242, 62, 24, "N/A"},
    {1145, Kind::Date, 20, 304, 310, 26, ""},
    // Current counting.
    {1160, Kind::Label, 20, 370, 145, 22, "Account Number :"},
    {1003, Kind::Edit, 170, 370, 160, 22, ""},
    {1162, Kind::Label, 20, 397, 145, 22, "Customer ID :"},
    {1004, Kind::Edit, 170, 397, 160, 22, ""},
    {1161, Kind::Label, 20, 424, 145, 22, "Customer Name :"},
    {1015, Kind::Edit, 170, 424, 160, 22, ""},
    {1164, Kind::Label, 20, 451, 145, 22, "Teller ID :"},
    {1016, Kind::Edit, 170, 451, 160, 22, ""},
    {1163, Kind::Label, 20, 478, 145, 22, "Teller Name :"},
    {1017, Kind::Edit, 170, 478, 160, 22, ""},
    // Menu.
    {1031, Kind::Combo, 20, 546, 310, 26, ""},
    {1032, Kind::ReadOnly, 20, 580, 270, 26, ""},
    {1033, Kind::Button, 295, 580, 35, 26, "..."},
    {1000, Kind::Button, 20, 616, 310, 30, "Connect"},
    {1095, Kind::Button, 20, 654, 150, 30, "Manual Add"},
    {1096, Kind::Button, 180, 654, 150, 30, "Admin mode"},
    // Passed counting.
    {1099, Kind::List, 360, 30, 470, 438, ""},
    // Current counting result.
    {1165, Kind::Label, 360, 508, 60, 22, "Date :"},
    {1018, Kind::ReadOnly, 420, 508, 110, 22, ""},
    {1166, Kind::Label, 545, 508, 50, 22, "Time :"},
    {1019, Kind::ReadOnly, 595, 508, 110, 22, ""},
    {1167, Kind::Label, 360, 534, 88, 22, "Currency :"},
    {1020, Kind::ReadOnly, 448, 534, 90, 22, ""},
    {1100, Kind::List, 360, 564, 470, 366, ""},
    // Passed counting result.
    {1168, Kind::Label, 860, 30, 148, 22, "Date :"},
    {1021, Kind::ReadOnly, 1010, 30, 150, 22, ""},
    {1169, Kind::Label, 860, 54, 148, 22, "Time :"},
    {1022, Kind::ReadOnly, 1010, 54, 150, 22, ""},
    {1171, Kind::Label, 860, 78, 148, 22, "Currency :"},
    {1024, Kind::ReadOnly, 1010, 78, 150, 22, ""},
    {1170, Kind::Label, 860, 102, 148, 22, "Account Number :"},
    {1023, Kind::ReadOnly, 1010, 102, 150, 22, ""},
    {1173, Kind::Label, 860, 126, 148, 22, "Customer ID :"},
    {1025, Kind::ReadOnly, 1010, 126, 150, 22, ""},
    {1172, Kind::Label, 860, 150, 148, 22, "Customer Name :"},
    {1026, Kind::ReadOnly, 1010, 150, 150, 22, ""},
    {1180, Kind::Label, 860, 174, 148, 22, "Teller ID :"},
    {1027, Kind::ReadOnly, 1010, 174, 150, 22, ""},
    {1174, Kind::Label, 860, 198, 148, 22, "Teller Name :"},
    {1028, Kind::ReadOnly, 1010, 198, 150, 22, ""},
    {1101, Kind::List, 860, 226, 300, 286, ""},
    // Grand total.
    {1181, Kind::Label, 860, 548, 50, 22, "Date :"},
    {1029, Kind::ReadOnly, 910, 548, 100, 22, ""},
    {1182, Kind::Label, 1015, 548, 88, 22, "Currency :"},
    {1030, Kind::ReadOnly, 1103, 548, 57, 22, ""},
    {1102, Kind::List, 860, 576, 300, 356, ""},
};
// The client size the control table's pixel geometry is laid out for; CreateControls resizes to
// it, and the first show records the size as the base for scaling.
constexpr int kClientWidth = 1180;
constexpr int kClientHeight = 950;

// The width a column needs to show its title whole: no column is made narrower than that.
int TitleWidth(const QTreeView* view, int column)
{
    // The title comes from the view's model, and 12 pixels of room are added beside its text.
    const QString title = view->model()->headerData(column, Qt::Horizontal).toString();
    return view->header()->fontMetrics().horizontalAdvance(title) + 12;
}

// The width a column needs to show its title and each of `samples` whole.
int NeededWidth(const QTreeView* view, int column, const QStringList& samples)
{
    // Starts from the title's width, so a column with no samples still fits its header; the
    // samples are measured in the view's font, not the header's.
    int need = TitleWidth(view, column);
    const QFontMetrics metrics = view->fontMetrics();
    for (const QString& text : samples)
        need = std::max(need, metrics.horizontalAdvance(text) + 12);
    return need;
}

// Gives the columns their `base` widths, but never less than they need; when that makes them
// wider than the list's client area, the columns with room above their needs give it back,
// the last first. `scrollBar` reserves room for a vertical scroll bar that may come.
void FitColumns(QTreeView* view, const std::vector<int>& columns, std::vector<int> base,
                const std::vector<int>& needed, bool scrollBar)
{
    // The room for columns is the view's width less its frame on both sides.
    int available = view->width() - 2 * view->frameWidth();
    if (scrollBar)
        available -= view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    int total = 0;
    // First pass: each base is raised to its need, and the total is summed.
    for (size_t i = 0; i < columns.size(); ++i) {
        base[i] = std::max(base[i], needed[i]);
        total += base[i];
    }
    // Walks from the last column toward the first, taking from each at most its surplus over its
    // need, until the total fits. For example, with available 400, bases 100/100/250 and needs
    // 80/90/200, the total is 450; the last column gives min(50, 50) and drops to 200, and the
    // loop stops. If every column is at its need and the total is still too wide, the total stays
    // above the available room.
    for (size_t i = columns.size(); i-- > 0 && total > available;) {
        const int give = std::min(total - available, base[i] - needed[i]);
        base[i] -= give;
        total -= give;
    }
    for (size_t i = 0; i < columns.size(); ++i)
        view->setColumnWidth(columns[i], base[i]);
}

// The passed list's shown columns and the widest texts each holds on a busy day.
const std::vector<int> kPassedShown = {0, 1, 2, 41, 42};
// One sample list per entry of kPassedShown, in the same order; FitPassedColumns indexes both with
// the same i.
const QStringList kPassedSamples[] = {{"0000"}, {"00/00/0000"}, {"00:00:00"}, {"000000"}, {"000000000"}};

// Pairs a control id with the language-file key whose text ApplyLanguage puts on that control.
struct Caption
{
    int id;
    const char* key;
};

// The caption pass over the main dialog.
const Caption kMainCaptions[] = {
    {1096, "SUMORA_Admin_Mode"},
    {1152, "SUMORA_Machine_Infomation"},
    {1153, "SUMORA_Brand"},
    {1154, "SUMORA_Product"},
    {1155, "SUMORA_Series"},
    {1156, "SUMORA_CD_Key"},
    {1157, "SUMORA_Main_S/W_Ver"},
    {1175, "SUMORA_Current_Counting"},
    {1160, "SUMORA_Account_Number"},
    {1162, "SUMORA_Customer_ID"},
    {1161, "SUMORA_Customer_Name"},
    {1164, "SUMORA_Teller_ID"},
    {1163, "SUMORA_Teller_Name"},
    {1178, "SUMORA_Passed_Counting"},
    {1183, "SUMORA_Menu"},
    {1158, "SUMORA_Supported_Currencies"},
    {1159, "SUMORA_Select_Date"},
    {1176, "SUMORA_Current_Counting_Result"},
    {1165, "SUMORA_Date"},
    {1166, "SUMORA_Time"},
    {1167, "SUMORA_Currency"},
    {1177, "SUMORA_Passed_Counting_Result"},
    {1168, "SUMORA_Date"},
    {1169, "SUMORA_Time"},
    {1171, "SUMORA_Currency"},
    {1170, "SUMORA_Account_Number"},
    {1173, "SUMORA_Customer_ID"},
    {1172, "SUMORA_Customer_Name"},
    {1180, "SUMORA_Teller_ID"},
    {1174, "SUMORA_Teller_Name"},
    {1179, "SUMORA_Grand_Total_Result"},
    {1181, "SUMORA_Date"},
    {1182, "SUMORA_Currency"},
    {1095, "POPUP_Manual_Add"},
};

// Sets the visible text by widget type; radio buttons and push buttons both take the first branch,
// and a widget of any other type (combo, date, list) is left unchanged.
void SetCaption(QWidget* w, const QString& text)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(text);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
}

// A list of rows: one row selected at a time, fixed headers.
template <class View> View* MakeRowList(QWidget* parent)
{
    // The view is created with the given parent, which owns it.
    auto* view = new View(parent);
    // Rows are shown flat, without the expander margin in front of the first column.
    view->setRootIsDecorated(false);
    // Lets the view size every row from one row instead of measuring each one.
    view->setUniformRowHeights(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Titles cannot be clicked or dragged, so the columns stay in the order they were set.
    view->header()->setSectionsClickable(false);
    view->header()->setSectionsMovable(false);
    // The last column does not stretch here; SetUpInputsAndLists turns stretching back on for the
    // three result lists only.
    view->header()->setStretchLastSection(false);
    return view;
}

// The widget of one row of the control table, with its caption.
QWidget* MakeControl(const ControlSpec& c, QWidget* parent)
{
    const QString text = QString::fromLatin1(c.text);
    switch (c.kind) {
    case Kind::Group:
        return new QGroupBox(text, parent);
    case Kind::Label:
        return new QLabel(text, parent);
    case Kind::Edit:
    case Kind::ReadOnly: {
        auto* e = new QLineEdit(parent);
        e->setReadOnly(c.kind == Kind::ReadOnly);
        return e;
    }
    case Kind::Radio:
        return new QRadioButton(text, parent);
    case Kind::Button: {
        auto* b = new QPushButton(text, parent);
        // Not auto-default, so a focused button does not become the dialog's default button that
        // Enter would press.
        b->setAutoDefault(false);
        return b;
    }
    case Kind::Combo:
        return new QComboBox(parent);
    case Kind::Date: {
        auto* d = new QDateEdit(parent);
        // The popup's calendar is what ConnectControls listens on to load a day.
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        return d;
    }
    case Kind::List:
        // Only the passed list is a plain QTreeView over a model; every other list is a
        // QTreeWidget filled item by item.
        if (c.id == SumoraId::ListPassed) {
            // The passed-counting list: a view over the day's rows.
            auto* view = MakeRowList<QTreeView>(parent);
            view->setEditTriggers(QAbstractItemView::NoEditTriggers);
            return view;
        }
        return MakeRowList<QTreeWidget>(parent);
    }
    return nullptr;
}

} // namespace

// Each of these four helpers uses the injected service when it is set and the real call otherwise;
// this one returns the dialog's result code either way.
int CSumoraDlg::RunModal(QDialog& dialog)
{
    return m_services.runModal ? m_services.runModal(dialog) : dialog.exec();
}

// The clock behind day-file names, count times and the selected date.
QDateTime CSumoraDlg::Now() const
{
    return m_services.now ? m_services.now() : QDateTime::currentDateTime();
}

// Returns an empty string when the user cancels, which OnSelectCsvSavePath treats as no change.
QString CSumoraDlg::ChooseFolder(QWidget* owner, const QString& title, const QString& start)
{
    return m_services.chooseFolder
               ? m_services.chooseFolder(owner, title, start)
               : QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
}

QStringList CSumoraDlg::PortNames() const
{
    return m_services.listPorts ? m_services.listPorts() : machinelink::EnumerateSerialPorts();
}

// The session reports back through these callbacks, each forwarding to a dialog method; they
// capture this, so they must not run after the dialog is gone.
CSumoraDlg::CSumoraDlg(SumoraServices services, QWidget* parent)
    : QDialog(parent),
      m_services(std::move(services)),
      m_session(MachineSession::Events{
                    [this](bool enable) { EnableCustomerFields(enable); }, [this] { ShowConnectedMachine(); },
                    [this](const QString& code) { AddSupportedCurrency(code); },
                    [this](const ResultDisplay& display) {
                        // A finished count: its display is stored first, because the pipeline
                        // reads it.
                        m_results.SetDisplay(display);
                        RunResultPipeline();
                    },
                    [this](const QString& key, const QString& text) { PostMessage(key, text); },
                    [this] { OnWatchdogExpired(); }, [this](int id) { OnTimer(id); },
                    [this] { return Now(); },
                    [this] {
                        // The printer-stream machine answered: connected.
                        ApplyLanguage();
                        // The customer fields are switched off while this machine is connected.
                        EnableCustomerFields(false);
                    },
                    [this](const ResultDisplay& display) { ShowPrintout(display); }},
                nullptr),
      m_dtSelectDate(QDate::currentDate())
{
    // The session gets the address of m_machineInfo, which LoadMachineInfo fills later in
    // OnInitDialog.
    m_session.SetMachineInfo(&m_machineInfo);
    // Report failures arrive as a signal from the worker and are posted, never shown modally.
    connect(&m_reports, &ExcelReportWorker::ReportFailed, this,
            [this](Failure failure) { PostMessage(failure); });
    // The dialog's own id is its object name, the same naming rule its controls follow.
    setObjectName(QStringLiteral("102"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    // The program folder is the working directory at construction, and every Config, Locale and
    // Data path is built from it.
    m_szProgramDir = QDir::currentPath();
    // The port belongs to the session member; its data and loss signals are handled on this
    // dialog.
    connect(&m_session.Port(), &machinelink::CComm_Port::PortData, this, &CSumoraDlg::OnPortData);
    connect(&m_session.Port(), &machinelink::CComm_Port::PortLost, this, &CSumoraDlg::OnPortLost);
    // Controls must exist before OnInitDialog or any session callback touches the control
    // pointers.
    CreateControls();
    widgets::KeepDialogOpenOnEnterEsc(this);
}

CSumoraDlg::~CSumoraDlg()
{
    // ShutDown runs only once, so a close that already shut down is not repeated here.
    ShutDown();
    // Hidden while the rows still exist: hiding lays the lists out again, and the passed list
    // reads the rows this dialog holds, which go before the base class hides the window.
    hide();
}

void CSumoraDlg::CreateControls()
{
    // The 16-pixel font the control table's pixel geometry was laid out for.
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    font.setWeight(QFont::Normal);
    setFont(font);
    resize(kClientWidth, kClientHeight);
    for (const ControlSpec& c : kControls) {
        QWidget* w = MakeControl(c, this);
        // The object name is the control id, as Named in NamedControl.h does.
        w->setObjectName(QString::number(c.id));
        w->setGeometry(c.x, c.y, c.w, c.h);
        KeepControl(c.id, w);
    }
    // This order is the order CustomerFieldTexts hands the texts on in; slot 0, the account
    // number, gets the focus on first show.
    const int customerIds[5] = {SumoraId::AccountNumber, SumoraId::CustomerId, SumoraId::CustomerName,
                                SumoraId::TellerId, SumoraId::TellerName};
    // All five ids are Edit rows of the table, so each lookup finds a line edit.
    for (int i = 0; i < 5; ++i)
        m_edCustomer[i] = m_edit.value(customerIds[i]);
    // Connecting needs every control pointer that KeepControl has filed.
    ConnectControls();
    SetUpInputsAndLists();
}

// Files each widget under its id in m_ctrl and, by type, into the member the code uses directly.
// The ten radio ids must run consecutively from SumoraId::FirstCurrency to fill slots 0 to 9. A
// tree widget that is neither the current list nor the passed-result list becomes the grand-total
// list.
void CSumoraDlg::KeepControl(int id, QWidget* w)
{
    m_ctrl.insert(id, w);
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        m_edit.insert(id, e);
    } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
        m_rbCurrency[id - SumoraId::FirstCurrency] = r;
    } else if (auto* b = qobject_cast<QPushButton*>(w)) {
        (id == SumoraId::Connect     ? m_btnConnect
         : id == SumoraId::CsvBrowse ? m_btnCsvBrowse
         : id == SumoraId::ManualAdd ? m_btnManualAdd
                                     : m_btnAdminMode) = b;
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // The table holds one combo box, the language list.
        m_cbLanguage = combo;
    } else if (auto* date = qobject_cast<QDateEdit*>(w)) {
        m_dtSelect = date;
    } else if (auto* list = qobject_cast<QTreeWidget*>(w)) {
        (id == SumoraId::ListCurrent        ? m_listCurrent
         : id == SumoraId::ListPassedResult ? m_listPassedResult
                                            : m_listGrandTotal) = list;
    } else if (auto* view = qobject_cast<QTreeView*>(w)) {
        // Reached only by the one plain QTreeView; the QTreeWidget test above comes first because
        // a QTreeWidget is a QTreeView too.
        m_listPassed = view;
    }
}

void CSumoraDlg::ConnectControls()
{
    connect(m_btnConnect, &QPushButton::clicked, this, &CSumoraDlg::OnConnectMachine);
    connect(m_btnCsvBrowse, &QPushButton::clicked, this, &CSumoraDlg::OnSelectCsvSavePath);
    connect(m_btnManualAdd, &QPushButton::clicked, this, &CSumoraDlg::OnManualAdd);
    connect(m_btnAdminMode, &QPushButton::clicked, this, &CSumoraDlg::OnAdminMode);
    // activated fires only on a user's choice, so LoadLanguageList setting the index does not call
    // the handler again.
    connect(m_cbLanguage, qOverload<int>(&QComboBox::activated), this, &CSumoraDlg::OnSelchangeLanguage);
    // The model is given the address of the rows held in m_results; Reset and RowAppended tell it
    // when those rows change.
    m_pPassedModel = new PassedListModel(&m_results.Rows(), this);
    m_listPassed->setModel(m_pPassedModel);
    connect(m_listPassed, &QTreeView::clicked, this, &CSumoraDlg::OnClickPassedList);
    // i is captured by value, so each button reports its own slot, 0 to 9.
    for (int i = 0; i < 10; ++i)
        connect(m_rbCurrency[i], &QRadioButton::clicked, this, [this, i] { OnCurrencyButton(i); });
    // The day is loaded when a date is picked in the calendar, not while one is typed.
    QCalendarWidget* calendar = m_dtSelect->calendarWidget();
    // A single click and activation (double click or Enter) in the calendar both load the picked
    // day.
    connect(calendar, &QCalendarWidget::clicked, this, [this] { OnCloseupSelectDate(); });
    connect(calendar, &QCalendarWidget::activated, this, [this] { OnCloseupSelectDate(); });
}

void CSumoraDlg::SetUpInputsAndLists()
{
    // Commas would split the fields of the daily file: the customer and teller edits refuse them.
    for (QLineEdit* edit : m_edCustomer)
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^,]*")), this));
    // The result lists only show numbers, so no row can be selected.
    for (QTreeWidget* list : ResultLists()) {
        list->setSelectionMode(QAbstractItemView::NoSelection);
        // The value column takes what is left of the list, also beside a vertical scroll bar.
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->header()->setStretchLastSection(true);
    }
}

void CSumoraDlg::InsertListColumns()
{
    QTreeView* passed = m_listPassed;
    // The built-in column names, as the day file and the report title their columns.
    const QStringList titles = ReportHeadings(BuiltInColumnNameTable());
    // The model gets every built-in title, so its column indices match the day file's columns.
    m_pPassedModel->SetTitles(titles);
    for (int c = 0; c < titles.size(); ++c) {
        // Only columns 0 to 2 and 41, 42 show, the same five as kPassedShown and in its order.
        const bool shown = c <= 2 || c == 41 || c == 42;
        passed->setColumnHidden(c, !shown);
    }
    // The last shown column gets what is left after 298 pixels. Before the first show the viewport
    // width is not final, so CaptureLayout fits the columns again.
    FitPassedColumns({38, 75, 75, 90, passed->viewport()->width() - 298});
    for (QTreeWidget* list : ResultLists()) {
        list->setColumnCount(3);
        // English defaults; ApplyLanguage replaces them when a language file is present.
        list->setHeaderLabels({"Denomination", "Count", "Value"});
        // The first column of a report list always reads from the left (the list control
        // cannot right-align it), so "Denomination" is not cut at its start.
        for (int c = 0; c < 3; ++c)
            list->headerItem()->setTextAlignment(c, c == 0 ? Qt::AlignLeft : Qt::AlignRight);
        // The value column takes the rest of the width; FitColumns then raises any column below
        // its need.
        FitResultColumns(list, {90, 90, list->viewport()->width() - 180});
    }
}

// base must have five entries, one for each column of kPassedShown.
void CSumoraDlg::FitPassedColumns(const std::vector<int>& base)
{
    std::vector<int> needed;
    for (size_t i = 0; i < kPassedShown.size(); ++i)
        needed.push_back(NeededWidth(m_listPassed, kPassedShown[i], kPassedSamples[i]));
    FitColumns(m_listPassed, kPassedShown, base, needed, true);
}

void CSumoraDlg::FitResultColumns(QTreeWidget* list, const std::vector<int>& base)
{
    // Skipped until InsertListColumns has given the list its three columns.
    if (list->columnCount() < 3)
        return;
    // What the list holds now, and the widest count and value of a busy day.
    QStringList samples[3] = {{}, {QStringLiteral("00000")}, {QStringLiteral("000000000")}};
    // Each row's text joins its column's samples, so each column fits its widest current entry.
    for (int r = 0; r < list->topLevelItemCount(); ++r)
        for (int c = 0; c < 3; ++c)
            samples[c] << list->topLevelItem(r)->text(c);
    std::vector<int> needed;
    for (int c = 0; c < 3; ++c)
        needed.push_back(NeededWidth(list, c, samples[c]));
    // No scroll bar room is reserved here: horizontal scrolling is off and the last column
    // stretches.
    FitColumns(list, {0, 1, 2}, base, needed, false);
}

// Must run before exec. It builds the child dialogs, loads paths, languages, the day's file,
// tellers and machine info, then asks for a login; false means nobody logged in, and Run returns
// without showing the dialog.
bool CSumoraDlg::OnInitDialog()
{
    setWindowIcon(QIcon::fromTheme(QStringLiteral("accessories-calculator")));
    // Every box belongs to this dialog (or the modal dialog in front of it), never to
    // whichever window happens to be active.
    widgets::SetMainWindow(this);
    RemoveStartLeftovers(m_szProgramDir);
    // Runs before anything reads m_szConfigInfoPath or the CSV folder.
    InitPathsAndConfig();
    // Each child dialog gets a reference to this dialog and stays hidden until its button shows
    // it.
    m_pConnectDlg = new CConnectDlg(*this, this);
    m_pConnectDlg->hide();
    m_pManualAddDlg = new CDlgManualAdd(*this, this);
    m_pManualAddDlg->hide();
    m_pAdminModeDlg = new CDlgAdminMode(*this, this);
    m_pAdminModeDlg->hide();
    m_pProgressDlg = new widgets::CDlgProgress(this);
    m_pProgressDlg->hide();
    m_dtSelect->setDate(QDate::currentDate());
    setWindowTitle(
        QStringLiteral("%1 [Version:%2] - %3")
            .arg(QStringLiteral("Su.Mora - Dalquen"), QStringLiteral("3.0.3"), QStringLiteral("2017.01.02")));
    // All ten buttons start disabled and read N/A until a machine reports its currencies.
    ResetCurrencyButtons();
    // Runs before LoadLanguageList, because ApplyLanguage skips result lists that have fewer than
    // three columns.
    InsertListColumns();
    m_dlgLogin = new CDlgLogin(*this, this);
    LoadLanguageList();
    // Reads the CSV folder that InitPathsAndConfig set.
    LoadStartupCsv();
    LoadTellers();
    LoadMachineInfo();
    m_dlgLogin->Prepare();
    // The login runs last, after tellers and machine info are loaded.
    RunModal(*m_dlgLogin);
    // SetLoginTeller sets the flag this checks; a cancelled login leaves it false.
    if (!IsLoggedIn())
        return false;
    // Sets the C library's locale for every category from the environment, only after a successful
    // login.
    std::setlocale(LC_ALL, "");
    return true;
}

// Marks the login and shows the teller's name in the current-counting teller name edit.
void CSumoraDlg::SetLoginTeller(const QString& name)
{
    m_bLoggedIn = true;
    m_strLoginTeller = name;
    SetText(SumoraId::TellerName, name);
}

void CSumoraDlg::ResetLogin()
{
    m_bLoggedIn = false;
}

// A row outside the list is ignored.
void CSumoraDlg::DeleteTeller(int row)
{
    if (row >= 0 && size_t(row) < m_vecTeller.size())
        m_vecTeller.erase(m_vecTeller.begin() + row);
}

// Looks the key up in the current language file, m_szLangFile, passing defaultText as the
// fallback.
QString CSumoraDlg::GetLanguageText(const QString& key, const QString& defaultText) const
{
    return totals::GetLanguageText(m_szLangFile, key, defaultText);
}

// While a port block is parsed (depth above zero), the message is queued; OnPortData shows the
// queue after the outermost Receive returns.
void CSumoraDlg::ShowMessage(const QString& key, const QString& defaultText)
{
    if (m_nParseDepth > 0) {
        m_vecDeferredMessages.emplace_back(key, defaultText);
        return;
    }
    platform::ShowMessage(GetLanguageText(key, defaultText), QString(), platform::MessageButtons::Ok,
                          platform::MessageIcon::None, this);
}

void CSumoraDlg::ShowMessage(Failure failure)
{
    ShowMessage(MessageKey(failure), MessageDefault(failure));
}

void CSumoraDlg::PostMessage(Failure failure)
{
    PostMessage(MessageKey(failure), MessageDefault(failure));
}

// Chooses by cause: a posted, non-modal box while m_bMachineCause is set, a modal one otherwise.
void CSumoraDlg::Report(Failure failure)
{
    if (m_bMachineCause)
        PostMessage(failure);
    else
        ShowMessage(failure);
}

void CSumoraDlg::PostMessage(const QString& text)
{
    platform::PostMessageBox(text, QString(), platform::MessageIcon::None);
}

void CSumoraDlg::PostMessage(const QString& key, const QString& defaultText)
{
    PostMessage(GetLanguageText(key, defaultText));
}

// A line edit registered under the id takes the text; any other control gets it as its caption.
void CSumoraDlg::SetText(int id, const QString& text)
{
    if (QLineEdit* edit = m_edit.value(id))
        edit->setText(text);
    else
        SetCaption(Control(id), text);
}

// Runs at start-up and on every disconnect, resetting the session state and the currency list
// before the paths are rebuilt.
void CSumoraDlg::InitPathsAndConfig()
{
    m_session.ResetState();
    m_results.ClearCurrencies();
    m_szLocaleDir = m_szProgramDir + QStringLiteral("/Locale");
    m_szCurrencyCodePath = m_szProgramDir + QStringLiteral("/Config/CurrencyCode.conf");
    m_session.SetCurrencyCodePath(m_szCurrencyCodePath);
    m_szConfigInfoPath = m_szProgramDir + QStringLiteral("/Config/ConfigInfo.conf");
    // Config holds every settings file; it is made here so the first write succeeds.
    QDir().mkpath(m_szProgramDir + QStringLiteral("/Config"));
    ConfigInfo config(m_szConfigInfoPath);
    QString csvSavePath = config.CsvSavePath();
    // A stored path shorter than two characters counts as none, and Data under the program folder
    // is used instead.
    if (csvSavePath.size() < 2) {
        csvSavePath = m_szProgramDir + QStringLiteral("/Data");
        // mkpath also succeeds when the folder already exists.
        if (!QDir().mkpath(csvSavePath)) {
            // Also reached when the machine is lost: then no modal box.
            Report(Failure::BadPath);
        }
    }
    // The folder is kept even when it could not be made, so later file opens report the failure.
    m_results.SetCsvFolder(csvSavePath);
    // The chosen path is written back to the config; a failed write is only logged.
    if (!config.SetCsvSavePath(csvSavePath))
        qCWarning(platform::Log(), "ConfigInfo.conf could not be written");
    SetText(SumoraId::CsvPath, csvSavePath);
}

namespace {

// A disabled currency button never shows a check: an exclusive radio button can only be
// unchecked with its group's exclusivity off for the moment.
void EnableCurrencyButton(QRadioButton* b, bool enable)
{
    b->setEnabled(enable);
    if (!enable && b->isChecked()) {
        b->setAutoExclusive(false);
        b->setChecked(false);
        b->setAutoExclusive(true);
    }
}

} // namespace

// Disables all ten buttons, sets them back to N/A, and clears the machine fields and the stored
// brand. The currency list itself is cleared by InitPathsAndConfig.
void CSumoraDlg::ResetCurrencyButtons()
{
    for (int i = 0; i < 10; ++i) {
        QRadioButton* b = m_rbCurrency[i];
        EnableCurrencyButton(b, false);
        b->setText(QStringLiteral("N/A"));
    }
    m_strMachineBrand.clear();
    for (int id :
         {SumoraId::Brand, SumoraId::Serial, SumoraId::Product, SumoraId::Series, SumoraId::MainVersion})
        SetText(id, QString());
}

void CSumoraDlg::EnableCustomerFields(bool enable)
{
    for (QLineEdit* edit : m_edCustomer)
        edit->setEnabled(enable);
}

// The first CurrencyCount buttons get their codes and are enabled; the rest are disabled, and at
// most ten are shown.
void CSumoraDlg::ShowSupportedCurrencies()
{
    for (int i = 0; i < 10; ++i) {
        QRadioButton* b = m_rbCurrency[i];
        const bool used = i < m_results.CurrencyCount();
        EnableCurrencyButton(b, used);
        b->setText(used ? m_results.Currency(i) : QStringLiteral("N/A"));
    }
}

void CSumoraDlg::UpdateConnectButton()
{
    // The language file's text is used only when the file exists and the key gives a non-empty
    // text; otherwise the English label is used.
    const bool haveFile = QFileInfo(m_szLangFile).isFile();
    const bool connected = m_session.IsConnected();
    QString text = connected ? GetLanguageText(QStringLiteral("SUMORA_Disconnect"), QString())
                             : GetLanguageText(QStringLiteral("SUMORA_Connect"), QString());
    if (!haveFile || text.isEmpty())
        text = connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect");
    SetText(SumoraId::Connect, text);
}

void CSumoraDlg::ApplyLanguage()
{
    // Without a language file, only the connect button is updated; every other caption keeps its
    // current text.
    if (!QFileInfo(m_szLangFile).isFile()) {
        UpdateConnectButton();
        return;
    }
    const auto text = [this](const char* key) {
        return GetLanguageText(QString::fromLatin1(key), QString());
    };
    // Each caption takes the file's text for its key, with an empty default.
    for (const Caption& c : kMainCaptions)
        SetText(c.id, text(c.key));
    // Null until OnInitDialog creates the connect dialog.
    if (m_pConnectDlg)
        m_pConnectDlg->ApplyLanguage();
    UpdateConnectButton();
    // Only the five shown columns are retitled; the hidden ones keep their built-in titles.
    const std::pair<int, const char*> passedTitles[] = {{0, "SUMORA_No"},
                                                        {1, "SUMORA_Date"},
                                                        {2, "SUMORA_Time"},
                                                        {41, "SUMORA_Total_Count"},
                                                        {42, "SUMORA_Total_Value"}};
    for (const auto& [column, key] : passedTitles)
        m_pPassedModel->SetTitle(column, text(key));
    for (QTreeWidget* list : ResultLists()) {
        // Skipped until InsertListColumns has run.
        if (list->columnCount() < 3)
            continue;
        list->headerItem()->setText(0, text("SUMORA_Denomination"));
        list->headerItem()->setText(1, text("SUMORA_Count"));
        list->headerItem()->setText(2, text("SUMORA_Value"));
    }
    // Reached only with a language file present; otherwise m_columnNames keeps what it held.
    FillColumnNames(m_szLangFile, m_columnNames);
}

// Fills the combo from the Locale folder and selects the stored language, if it is found. A
// negative index leaves no selection and clears both the stored language and the file path, so
// ApplyLanguage then updates only the connect button.
void CSumoraDlg::LoadLanguageList()
{
    QComboBox* combo = m_cbLanguage;
    combo->clear();
    m_vecLanguage = LoadLanguageEntries(m_szLocaleDir);
    for (const LanguageEntry& e : m_vecLanguage)
        combo->addItem(e.name);
    ConfigInfo config(m_szConfigInfoPath);
    const int index = SelectLanguageEntry(m_vecLanguage, config.Language());
    combo->setCurrentIndex(index);
    if (index >= 0) {
        // The matched name is written back to the config.
        config.SetLanguage(m_vecLanguage[size_t(index)].name);
        m_szLangFile = LanguageFilePath(m_szLocaleDir, m_vecLanguage[size_t(index)]);
    } else {
        config.SetLanguage(QString());
        m_szLangFile.clear();
    }
    ApplyLanguage();
}

void CSumoraDlg::OnSelchangeLanguage(int index)
{
    // An index outside the loaded entries is ignored.
    if (index < 0 || size_t(index) >= m_vecLanguage.size())
        return;
    // The choice is saved at once, so it holds on the next start.
    ConfigInfo(m_szConfigInfoPath).SetLanguage(m_vecLanguage[size_t(index)].name);
    m_szLangFile = LanguageFilePath(m_szLocaleDir, m_vecLanguage[size_t(index)]);
    ApplyLanguage();
}

void CSumoraDlg::LoadTellers()
{
    const ConfigInfo config(m_szConfigInfoPath);
    const CodePage codePage(config.CodePageName());
    // The cipher is built the same way in SaveTellers, so the file is read with the key it was
    // written with while the code page and pass phrase in the config stay the same.
    const TellerCipher cipher(codePage.Encode(config.TellerPassPhrase()));
    const TellerLoadResult result = LoadTellerFile(m_szProgramDir + QStringLiteral("/Config/TLData.conf"),
                                                   cipher, codePage, &m_vecTeller);
    // Only a missing file starts an empty list. A file that exists but could not be read
    // whole (unreadable, over its size cap, damaged) is never rewritten by this run: saving
    // it would drop every teller that was not read.
    m_bTellerFileReadOnly = result == TellerLoadResult::OpenFailed || result == TellerLoadResult::Damaged;
    if (m_bTellerFileReadOnly)
        ShowMessage(Failure::LoadTellersFailed);
}

// Returns false after a modal message when the file was marked read-only at start-up or could not
// be written.
bool CSumoraDlg::SaveTellers()
{
    if (m_bTellerFileReadOnly) {
        qCWarning(platform::Log(), "TLData.conf was not read whole at start-up; it is left unchanged");
        ShowMessage(Failure::SaveFailed);
        return false;
    }
    const ConfigInfo config(m_szConfigInfoPath);
    const CodePage codePage(config.CodePageName());
    const TellerCipher cipher(codePage.Encode(config.TellerPassPhrase()));
    const TellerSaveResult result =
        SaveTellerFile(m_szProgramDir + QStringLiteral("/Config/TLData.conf"), m_vecTeller, cipher, codePage);
    // The open-failure message names the file in front of the generic text.
    if (result == TellerSaveResult::OpenFailed) {
        platform::ShowMessage(QStringLiteral("TLData.conf ") + Text(Failure::FileOpenFailed), QString(),
                              platform::MessageButtons::Ok, platform::MessageIcon::None, this);
        return false;
    }
    if (result == TellerSaveResult::SaveFailed) {
        ShowMessage(Failure::SaveFailed);
        return false;
    }
    return true;
}

void CSumoraDlg::LoadMachineInfo()
{
    const CodePage codePage(ConfigInfo(m_szConfigInfoPath).CodePageName());
    // A failed load shows a modal message, but start-up goes on.
    if (!m_machineInfo.Load(m_szProgramDir + QStringLiteral("/Config/MachineInfo.ini"), codePage)) {
        platform::ShowMessage(QStringLiteral("MachineInfo.ini ") + Text(Failure::FileOpenFailed), QString(),
                              platform::MessageButtons::Ok, platform::MessageIcon::None, this);
    }
}

// Connection ---------------------------------------------------------------------------

void CSumoraDlg::OnConnectMachine()
{
    // The button toggles: when connected, it disconnects.
    if (m_session.IsConnected()) {
        DisconnectMachine();
        return;
    }
    // After a disconnect the teller is logged out, so connecting again asks for a login; a
    // cancelled login stops here.
    if (!IsLoggedIn()) {
        m_dlgLogin->Prepare();
        RunModal(*m_dlgLogin);
        if (!IsLoggedIn())
            return;
    }
    // The connect dialog is modeless and opens at the main window's top-left corner.
    m_pConnectDlg->move(frameGeometry().topLeft());
    m_pConnectDlg->show();
    m_pConnectDlg->raise();
}

void CSumoraDlg::StoreLinkSettings(const QString& portName, const QString& baud, int machineRadio)
{
    m_session.StoreLinkSettings(portName, baud, machineRadio);
}

void CSumoraDlg::OpenMachinePort()
{
    // A port that fails to open shows a modal message.
    if (!m_session.OpenMachinePort())
        ShowMessage(Failure::ConnectFailed);
}

void CSumoraDlg::StartMachineSession()
{
    m_session.StartMachineSession();
}

// Ends the session and puts the window back to its unconnected state. The teller is logged out and
// the customer fields are enabled again. ApplyLanguage runs after the session ends, so the button
// reads Connect.
void CSumoraDlg::DisconnectMachine()
{
    m_session.Disconnect();
    InitPathsAndConfig();
    ResetCurrencyButtons();
    ApplyLanguage();
    ResetLogin();
    m_strLoginTeller.clear();
    SetText(SumoraId::TellerName, QString());
    EnableCustomerFields(true);
}

void CSumoraDlg::ShowConnectedMachine()
{
    // The brand is a fixed string; the other fields come from the session and its count protocol.
    m_strMachineBrand = QStringLiteral("Marvolt");
    SetText(SumoraId::Brand, m_strMachineBrand);
    SetText(SumoraId::Serial, m_session.MachineSerial());
    SetText(SumoraId::Product, m_session.CountProtocol().ProductText());
    SetText(SumoraId::Series, m_session.CountProtocol().SeriesText());
    SetText(SumoraId::MainVersion, m_session.MachineVersion());
    UpdateConnectButton();
}

// Nested calls, from event loops opened while Receive runs, raise the depth further; only the
// outermost call empties the queue.
void CSumoraDlg::OnPortData(const QByteArray& block)
{
    ++m_nParseDepth;
    m_session.Receive(block);
    if (--m_nParseDepth > 0)
        return;
    // Message boxes run event loops that deliver more blocks: they open only now.
    auto deferred = std::move(m_vecDeferredMessages);
    // A moved-from vector is left in an unspecified state; clear makes it empty again.
    m_vecDeferredMessages.clear();
    // The depth is zero now, so these boxes show modally; blocks that arrive while one is open
    // start a new queue.
    for (const auto& [key, text] : deferred)
        ShowMessage(key, text);
}

void CSumoraDlg::OnPortLost()
{
    // A loss after the session has already ended is ignored.
    if (!m_session.IsConnected())
        return;
    // The machine ended the session: whatever the disconnect says is posted, never modal.
    {
        const MachineCauseScope cause(m_bMachineCause);
        DisconnectMachine();
    }
    // Posted after the scope ends; the disconnect above also posted whatever it reported.
    PostMessage(Failure::CommunicationError);
}

// Timers -------------------------------------------------------------------------------

void CSumoraDlg::OnWatchdogExpired()
{
    // The session has already ended; the window says so.
    UpdateConnectButton();
    PostMessage(Failure::CommunicationError);
}

// Timer ids other than these two are ignored.
void CSumoraDlg::OnTimer(int id)
{
    switch (id) {
    case SumoraTimer::GrandTotal:
        ShowGrandTotal();
        break;
    case SumoraTimer::PrintMachine:
        ShowPrinterMachine();
        break;
    default:
        break;
    }
}

// The display is stored before today's file is loaded under machine cause.
void CSumoraDlg::ShowPrintout(const ResultDisplay& display)
{
    m_results.SetDisplay(display);
    // Today's rows first (the grand total timer starts); the session reports the result as a
    // finished count after its step.
    const MachineCauseScope cause(m_bMachineCause);
    LoadTodayCsv();
}

void CSumoraDlg::ShowPrinterMachine()
{
    // The date picker moves to today before today's file is loaded.
    m_dtSelectDate = Now().date();
    m_dtSelect->setDate(m_dtSelectDate);
    // This also clears the brand, so the print stream's fields are set afterwards.
    ResetCurrencyButtons();
    {
        const MachineCauseScope cause(m_bMachineCause);
        LoadTodayCsv();
    }
    const CPrintStream& printer = m_session.PrintStream();
    // Each field by its name.
    m_strMachineBrand = printer.Brand();
    SetText(SumoraId::Brand, printer.Brand());
    SetText(SumoraId::Product, printer.Product());
    SetText(SumoraId::Series, printer.Series());
    SetText(SumoraId::MainVersion, printer.Version());
    SetText(SumoraId::Serial, printer.Serial());
    // The print stream's currencies replace the list, and the buttons are refreshed to match.
    m_results.SetCurrencies(printer.Currencies());
    ShowSupportedCurrencies();
}

// Menu buttons -------------------------------------------------------------------------

void CSumoraDlg::OnSelectCsvSavePath()
{
    const QString title = QStringLiteral("Select CSV Save Folder");
    const QString folder = ChooseFolder(this, title, m_results.CsvFolder());
    // Cancelled: nothing changes. The new folder serves from the next store or load on.
    if (folder.isEmpty())
        return;
    // The folder is cut to ConfigLimits::CsvSavePath characters before it is stored and shown.
    m_results.SetCsvFolder(folder.left(ConfigLimits::CsvSavePath));
    ConfigInfo(m_szConfigInfoPath).SetCsvSavePath(m_results.CsvFolder());
    SetText(SumoraId::CsvPath, m_results.CsvFolder());
}

void CSumoraDlg::OnManualAdd()
{
    // Needs a selected row of the day; without one nothing opens.
    const int row = m_results.SelectedRow();
    if (row < 0 || size_t(row) >= m_results.Rows().size())
        return;
    CDlgPassword password(*this, this);
    if (RunModal(password) != QDialog::Accepted)
        return;
    // The row may have changed while the password was asked.
    const int now = m_results.SelectedRow();
    if (now < 0 || size_t(now) >= m_results.Rows().size())
        return;
    // It opens at the main window's top-left corner at its own size, as the connect and
    // admin-mode dialogs do.
    m_pManualAddDlg->move(frameGeometry().topLeft());
    // The dialog gets the row, its index and the day file's path.
    m_pManualAddDlg->LoadSelectedRow(m_results.Rows().Row(size_t(now)), now, m_results.CsvFilePath());
    m_pManualAddDlg->ShowCountInfo();
    m_pManualAddDlg->DisableEdits();
    m_pManualAddDlg->show();
    m_pManualAddDlg->raise();
}

// Called after a manual edit is saved: the day is read again and the selected row shown anew.
void CSumoraDlg::ManualRowSaved()
{
    LoadCsvToList();
    ShowPassedRow(m_results.SelectedRow());
}

void CSumoraDlg::OnAdminMode()
{
    // Admin mode needs the password; a cancelled prompt stops here.
    CDlgPassword password(*this, this);
    if (RunModal(password) != QDialog::Accepted)
        return;
    m_pAdminModeDlg->move(frameGeometry().topLeft());
    m_pAdminModeDlg->SetAdminCaptions();
    // When the totals fail to load, a modal message is shown and the dialog stays hidden.
    if (const std::optional<Failure> failure = m_pAdminModeDlg->LoadExcelTotals()) {
        ShowMessage(*failure);
        return;
    }
    m_pAdminModeDlg->show();
    m_pAdminModeDlg->raise();
}

void CSumoraDlg::SetAdminModeEnabled(bool enable)
{
    m_btnAdminMode->setEnabled(enable);
}


// Layout -------------------------------------------------------------------------------

const std::vector<int>& CSumoraDlg::LayoutOrder()
{
    // Built once. CaptureLayout stores one rect for each id here in this order, and OnSize reads
    // both by the same index, so a control left out keeps its table geometry when the window is
    // resized.
    static const std::vector<int> order = [] {
        std::vector<int> o = {1152, 1153, 1086, 1154, 1093, 1155, 1097, 1156, 1087, 1157, 1094,
                              1183, 1032, 1033, 1031, 1000, 1095, 1175, 1160, 1003, 1162, 1004,
                              1161, 1015, 1164, 1016, 1163, 1017, 1178, 1099, 1158};
        for (int id = 1005; id <= 1014; ++id)
            o.push_back(id);
        for (int id : {1159, 1145, 1176, 1165, 1018, 1166, 1019, 1167, 1020, 1100, 1177, 1168,
                       1021, 1169, 1022, 1171, 1024, 1170, 1023, 1173, 1025, 1172, 1026, 1180,
                       1027, 1174, 1028, 1101, 1179, 1181, 1029, 1182, 1030, 1102, 1096})
            o.push_back(id);
        return o;
    }();
    return order;
}

void CSumoraDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first show captures the layout.
    if (!m_bLayoutReady)
        CaptureLayout();
}

void CSumoraDlg::CaptureLayout()
{
    // The client rect at first show is the base size for scaling.
    m_rcInitClient = rect();
    m_vecCtrlRect.clear();
    for (int id : LayoutOrder())
        m_vecCtrlRect.push_back(Control(id)->geometry());
    // The window cannot shrink below that size, so neither scale factor drops below 1.
    setMinimumSize(m_rcInitClient.size());
    // The widths that depend on a list's client width are known only now that it is shown.
    const auto width = [](QWidget* w) { return w->width() - 2 * static_cast<QFrame*>(w)->frameWidth(); };
    FitPassedColumns({38, 75, 75, 90, width(m_listPassed) - 298});
    for (QTreeWidget* list : ResultLists())
        FitResultColumns(list, {90, 90, width(list) - 180});
    // The account number edit takes the focus.
    m_edCustomer[0]->setFocus();
    // Set last: OnSize does nothing until the rects are stored.
    m_bLayoutReady = true;
}

void CSumoraDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    OnSize(width(), height());
}

// Moves every captured control to its place scaled to the new client size. Scaling both edges,
// rather than the width, keeps neighbouring controls aligned. For example, x 350 and width 490 at
// scale 1.25 give left 437 (437.5 truncated) and right 1050, so the width is 613.
void CSumoraDlg::OnSize(int cx, int cy)
{
    if (!m_bLayoutReady || m_rcInitClient.width() <= 0 || m_rcInitClient.height() <= 0)
        return;
    m_dScaleX = double(cx) / m_rcInitClient.width();
    m_dScaleY = double(cy) / m_rcInitClient.height();
    const std::vector<int>& order = LayoutOrder();
    for (size_t i = 0; i < order.size() && i < m_vecCtrlRect.size(); ++i) {
        const QRect& r = m_vecCtrlRect[i];
        // Left/top/right/bottom with an exclusive right and bottom, each scaled and truncated.
        const int left = int(r.x() * m_dScaleX);
        const int top = int(r.y() * m_dScaleY);
        const int right = int((r.x() + r.width()) * m_dScaleX);
        const int bottom = int((r.y() + r.height()) * m_dScaleY);
        Control(order[i])->setGeometry(left, top, right - left, bottom - top);
    }
    const int w = m_listPassed->width();
    // The No column gets 100 pixels and the other four split what is left after 120; for a width
    // of 590, each gets 117.
    FitPassedColumns({100, (w - 120) / 4, (w - 120) / 4, (w - 120) / 4, (w - 120) / 4});
    for (QTreeWidget* list : ResultLists()) {
        // Each result column gets a third of the width less 10; for 310, that is 100 each.
        const int third = (list->width() - 10) / 3;
        FitResultColumns(list, {third, third, third});
    }
}

// Closing ------------------------------------------------------------------------------

void CSumoraDlg::ShutDown()
{
    if (m_bShutDown)
        return;
    // Set first, so the destructor's call after OnCancel returns at once.
    m_bShutDown = true;
    // The port is released before the child dialogs go, so no block reaches them.
    m_session.ShutDown();
    // Queued reports are written before the program ends.
    m_reports.Close();
    if (m_pConnectDlg)
        m_pConnectDlg->hide();
}

void CSumoraDlg::OnCancel()
{
    // Shuts down before the dialog closes, whether from the close box or otherwise.
    ShutDown();
    QDialog::reject();
}

void CSumoraDlg::reject()
{
    // Esc never reaches here (it stays with the focused control); the close box does.
    OnCancel();
}

// Results ------------------------------------------------------------------------------

void CSumoraDlg::AddSupportedCurrency(const QString& code)
{
    // The currency is added to the results store, then the buttons are refreshed.
    m_results.AddSupportedCurrency(code);
    ShowSupportedCurrencies();
}

void CSumoraDlg::RunResultPipeline()
{
    // A count causes this, not the user: its messages never open a modal box.
    const MachineCauseScope cause(m_bMachineCause);
    // The time is read once, so the stored row, the selected date and the report date all agree.
    const QDateTime now = Now();
    // The count runs with the customer texts, the machine serial, the time, the file code page and
    // the column names. Its callbacks refresh the day's rows, show the new row, queue its report,
    // show the grand total and report the file result.
    m_results.RunCount({CustomerFieldTexts(), m_session.MachineSerial(), now, FileCodePage(), &ColumnNames()},
                       {[this](CsvResult result, bool reloaded) { ShowDayRows(result, reloaded); },
                        [this, now](int row) { ShowResultRow(row, now.date()); },
                        {},
                        [this, now](const PassedRow& row) { MakeExcelReport(row, now.date()); },
                        [this] { ShowGrandTotal(); },
                        [this](CsvResult result) { ReportCsvResult(result, m_results.CsvFilePath()); }});
}

CustomerTexts CSumoraDlg::CustomerFieldTexts() const
{
    CustomerTexts customer;
    // Copies one text per slot of CustomerTexts, in the order CreateControls set m_edCustomer.
    for (size_t i = 0; i < customer.size(); ++i)
        customer[i] = m_edCustomer[i]->text();
    return customer;
}

void CSumoraDlg::ShowResultRow(int row, const QDate& day)
{
    // The date picker moves to the count's day.
    m_dtSelectDate = day;
    m_dtSelect->setDate(m_dtSelectDate);
    // The model is told of the new row before the list scrolls to it.
    m_pPassedModel->RowAppended();
    m_listPassed->scrollTo(m_pPassedModel->index(row, 0));
    ShowCurrentResult();
}

void CSumoraDlg::FillResultList(int id, const ResultListRows& rows)
{
    // Any id other than the current and passed-result lists selects the grand-total list.
    QTreeWidget* list = id == SumoraId::ListCurrent        ? m_listCurrent
                        : id == SumoraId::ListPassedResult ? m_listPassedResult
                                                           : m_listGrandTotal;
    list->clear();
    const QColor colour = id == SumoraId::ListCurrent        ? QColor(160, 39, 22)
                          : id == SumoraId::ListPassedResult ? QColor(57, 53, 138)
                                                             : QColor(179, 13, 174);
    // Row heights in pixels: 26 for the current list, 21 for the passed-result list, 27 for the
    // grand total.
    const int height = id == SumoraId::ListCurrent ? 26 : id == SumoraId::ListPassedResult ? 21 : 27;
    QList<QTreeWidgetItem*> items;
    for (const auto& r : rows) {
        auto* item = new QTreeWidgetItem({r[0], r[1], r[2]});
        // Every column gets the row height, so the font's own height never raises it.
        for (int c = 0; c < 3; ++c) {
            item->setTextAlignment(c, (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
            item->setForeground(c, colour);
            item->setSizeHint(c, QSize(0, height));
        }
        items.append(item);
    }
    list->addTopLevelItems(items);
    // The columns follow what the list now holds.
    const int third = (list->width() - 10) / 3;
    // Before the layout is captured, the list gets 90/90/rest; afterwards it gets equal thirds, as
    // OnSize gives.
    FitResultColumns(list, m_bLayoutReady && m_dScaleX > 0 ? std::vector<int>{third, third, third}
                                                           : std::vector<int>{90, 90, list->width() - 180});
}

void CSumoraDlg::ShowCurrentResult()
{
    // Always shows the table's last row, not a given index; with no rows the list stays empty.
    m_listCurrent->clear();
    if (m_results.Rows().empty())
        return;
    const PassedRow row = m_results.Rows().back();
    SetText(SumoraId::CurrentDate, Cell(row, PassedCol::Date));
    SetText(SumoraId::CurrentTime, Cell(row, PassedCol::Time));
    SetText(SumoraId::CurrentCurrency, Cell(row, PassedCol::Currency));
    FillResultList(SumoraId::ListCurrent, ResultRowsOf(row));
}

void CSumoraDlg::ShowPassedRow(int index)
{
    m_listPassedResult->clear();
    const PassedTable& rows = m_results.Rows();
    // An index outside the table leaves the list empty and the edits unchanged.
    if (index < 0 || size_t(index) >= rows.size())
        return;
    const PassedRow row = rows.Row(size_t(index));
    const std::pair<int, int> edits[] = {{SumoraId::PassedDate, PassedCol::Date},
                                         {SumoraId::PassedTime, PassedCol::Time},
                                         {SumoraId::PassedAccountNumber, PassedCol::AccountNumber},
                                         {SumoraId::PassedCustomerId, PassedCol::CustomerId},
                                         {SumoraId::PassedCustomerName, PassedCol::CustomerName},
                                         {SumoraId::PassedTellerId, PassedCol::TellerId},
                                         {SumoraId::PassedTellerName, PassedCol::TellerName},
                                         {SumoraId::PassedCurrency, PassedCol::Currency}};
    for (const auto& [id, column] : edits)
        SetText(id, Cell(row, column));
    FillResultList(SumoraId::ListPassedResult, ResultRowsOf(row));
}

int CSumoraDlg::GetCheckedCurrency(QString* code) const
{
    // Scans only the buttons that hold a currency; returns -1 with code untouched when none is
    // checked.
    for (int i = 0; i < m_results.CurrencyCount() && i < 10; ++i) {
        QRadioButton* b = m_rbCurrency[i];
        if (b->isChecked()) {
            if (code)
                *code = b->text();
            return i;
        }
    }
    return -1;
}

void CSumoraDlg::CheckCurrencyButton(int index)
{
    // An index outside 0 to 9, or a disabled button, leaves every check as it is.
    if (index < 0 || index > 9)
        return;
    QRadioButton* b = m_rbCurrency[index];
    if (b->isEnabled())
        b->setChecked(true);
}

void CSumoraDlg::ShowGrandTotal()
{
    m_listGrandTotal->clear();
    const PassedTable& rows = m_results.Rows();
    // With no rows, the list is only cleared.
    if (rows.empty())
        return;
    QString currency;
    int index = GetCheckedCurrency(&currency);
    // When no button is checked, the store's default currency is used and its button is checked if
    // that button is enabled; the total uses that currency either way.
    if (index < 0) {
        currency = m_results.DefaultGrandTotalCurrency();
        CheckCurrencyButton(m_results.CurrencyIndex(currency));
    }
    // The date shown is that of the last row.
    SetText(SumoraId::GrandTotalDate, rows.Cell(rows.size() - 1, PassedCol::Date));
    SetText(SumoraId::GrandTotalCurrency, currency);
    FillResultList(SumoraId::ListGrandTotal, ResultRowsOf(m_results.GrandTotalOf(currency)));
}

void CSumoraDlg::OnClickPassedList(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // Shows the clicked row, then stores it as selected, then recomputes the grand total for the
    // checked currency.
    ShowPassedRow(index.row());
    m_results.SetSelectedRow(index.row());
    ShowGrandTotal();
    // The manual-add dialog's per-count work block is cleared here once it exists.
}

void CSumoraDlg::OnCurrencyButton(int index)
{
    if (index < 0 || index > 9)
        return;
    QRadioButton* b = m_rbCurrency[index];
    // A disabled button does not recompute the total.
    if (b->isEnabled())
        ShowGrandTotal();
}

// The daily CSV file ---------------------------------------------------------------------

CodePage CSumoraDlg::FileCodePage() const
{
    // The code page is read from the config on each call, so a changed config applies to the next
    // read.
    return CodePage(ConfigInfo(m_szConfigInfoPath).CodePageName());
}

void CSumoraDlg::ReportCsvResult(CsvResult result, const QString& path)
{
    // Failures go through Report; any result other than UnknownHeader and the failures passes
    // silently.
    if (const std::optional<Failure> failure = FailureOf(result)) {
        Report(*failure);
        return;
    }
    if (result != CsvResult::UnknownHeader)
        return;
    // Not a day file of a layout this program writes: it is shown empty and never written.
    const QString message = UnknownHeaderMessage(QDir::toNativeSeparators(path));
    qCWarning(platform::Log(), "%s: unknown header, left unchanged", qUtf8Printable(path));
    // Follows the same cause rule as Report, but with the path in its text.
    if (m_bMachineCause)
        PostMessage(message);
    else
        platform::ShowMessage(message, QString(), platform::MessageButtons::Ok, platform::MessageIcon::None,
                              this);
}

void CSumoraDlg::MakeExcelReport(const PassedRow& row, const QDate& today)
{
    // Queued on the report worker, which ShutDown closes after writing what is queued.
    m_reports.Queue({m_results.CsvFolder(), today, m_strLoginTeller, row, ReportHeadings(ColumnNames())});
}

void CSumoraDlg::LoadTodayCsv()
{
    // Today's file in the current folder, named from Now's date.
    m_results.SetCsvFilePath(CsvFileName(m_results.CsvFolder(), Now().date()));
    LoadCsvToList();
}

void CSumoraDlg::LoadCsvToList()
{
    // OpenFile may set it to false; only a reload resets the model.
    bool reloaded = true;
    const CsvResult result = m_results.OpenFile(FileCodePage(), &reloaded);
    ShowDayRead(result, reloaded);
}

void CSumoraDlg::ShowDayRead(CsvResult result, bool reloaded)
{
    ShowDayRows(result, reloaded);
    ReportCsvResult(DayReadReport(result, reloaded), m_results.CsvFilePath());
}

void CSumoraDlg::ShowDayRows(CsvResult result, bool reloaded)
{
    // Only a reload resets the model.
    if (reloaded)
        m_pPassedModel->Reset();
    // Every result except a failed open starts the grand total timer.
    if (result != CsvResult::OpenFailed)
        m_session.StartTimer(SumoraTimer::GrandTotal);
}

void CSumoraDlg::PlaceProgressDlg()
{
    // Uses the dialog's area once it is visible, otherwise the screen, or 1024 x 768 when there is
    // no screen.
    const QRect area = isVisible() ? QRect(mapToGlobal(QPoint(0, 0)), size())
                                   : (screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768));
    // The 347 x 100 box starts 170 pixels left of and 30 pixels above the centre; for a centre at
    // 640, 400, its corner is at 470, 370.
    m_pProgressDlg->setGeometry(area.center().x() - 170, area.center().y() - 30, 347, 100);
}

void CSumoraDlg::ShowProgressDlg()
{
    PlaceProgressDlg();
    m_pProgressDlg->show();
    m_pProgressDlg->raise();
}

void CSumoraDlg::LoadStartupCsv()
{
    m_results.SetCsvFilePath(CsvFileName(m_results.CsvFolder(), Now().date()));
    // A file below WorkerLoadSize is read in place; a larger one is read on a worker.
    if (StampOf(m_results.CsvFilePath()).size < WorkerLoadSize()) {
        LoadCsvToList();
        return;
    }
    // A big day: it is read on a worker while the progress dialog stays on the screen and
    // answers, so the user is never left without a window.
    m_pProgressDlg->SetProgressMode(1);
    m_pProgressDlg->SetProgressTitle(QFileInfo(m_results.CsvFilePath()).fileName());
    m_pProgressDlg->SetProgressContent(QStringLiteral("Loading"));
    PlaceProgressDlg();
    m_pProgressDlg->BusyStart();
    const QString path = m_results.CsvFilePath();
    const CodePage codePage = FileCodePage();
    struct LoadedDay
    {
        CsvResult result = CsvResult::Ok;
        PassedTable table;
        FileStamp stamp;
    };
    // The worker captures copies of the path and code page, not this, so it touches no dialog
    // state.
    LoadedDay day = totals::RunWhileBusy<LoadedDay>(m_pProgressDlg, [path, codePage] {
        LoadedDay loaded;
        loaded.result = LoadCountingTable(path, codePage, &loaded.table, &loaded.stamp);
        return loaded;
    });
    m_pProgressDlg->BusyEnd();
    // A failed open leaves the table in m_results as it was, and starts no timer.
    if (day.result == CsvResult::OpenFailed) {
        m_pPassedModel->Reset();
        ReportCsvResult(day.result, path);
        return;
    }
    // The loaded table and its file stamp are handed to the results store, then the model is reset
    // to show them.
    m_results.Adopt(path, std::move(day.table), day.stamp);
    m_pPassedModel->Reset();
    ReportCsvResult(day.result, path);
    m_session.StartTimer(SumoraTimer::GrandTotal);
}

void CSumoraDlg::OnCloseupSelectDate()
{
    // Loads the picked date's file from the current folder.
    m_dtSelectDate = m_dtSelect->date();
    m_results.SetCsvFilePath(CsvFileName(m_results.CsvFolder(), m_dtSelectDate));
    // The list now holds another day: no row of it is selected.
    m_results.SetSelectedRow(-1);
    LoadCsvToList();
    // The passed-result list is cleared, since its row belonged to the previous day.
    m_listPassedResult->clear();
}

} // namespace totals
