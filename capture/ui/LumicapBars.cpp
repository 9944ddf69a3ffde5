/*
 * Builds the dock bars and status panes into the main frame and gives the view typed access to
 * them. The constructor first makes the status panes, the seven image bars and the connect bar,
 * storing each bar in m_bars. Only then does it fill them and set the magnification combos,
 * because both steps find controls through m_bars by their numeric object names. Typed pointers
 * are recorded while building, and the connect bar's size edits and progress bars are also kept in
 * maps by id. Browse clicks leave through BrowseClicked, together with the folder edit of the
 * clicked bar.
 */
#include "capture/ui/LumicapBars.h"

#include "link/PortList.h"
#include "platform/D2xx.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

namespace lumicap {

namespace {

// A missing D2xx layer or a failed listing counts as zero bridges, so the port list then offers no
// FTDI entry.
std::uint32_t CountFtdiBridges()
{
    std::unique_ptr<platform::D2xx> d2xx = platform::CreateFtdiD2xx();
    std::uint32_t count = 0;
    if (!d2xx || d2xx->ListDevices(&count, platform::d2xx::kListNumberOnly) != platform::d2xx::kOk)
        return 0;
    return count;
}

// The object name becomes the decimal id, which is how Control(bar, id) later finds the widget. It
// returns the same pointer, so creating and naming fit in one expression.
template <class T> T* Named(T* widget, int id)
{
    widget->setObjectName(QString::number(id));
    return widget;
}

QComboBox* ListCombo(QWidget* parent, int id, const QStringList& items)
{
    auto* combo = Named(new QComboBox(parent), id);
    combo->addItems(items);
    return combo;
}

// The items are "1" to "10", so a combo's index is its magnification minus one;
// InitMagnificationCombos relies on this.
QStringList MagnItems()
{
    QStringList items;
    for (int i = 1; i <= 10; ++i)
        items << QString::number(i);
    return items;
}

} // namespace

QIcon TextIcon(const QString& text)
{
    // Draws on a 24 x 24 transparent pixmap. Text of two or more characters is drawn bold at 10
    // px, and a single character such as "F" at 16 px, centred.
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(text.size() > 1 ? 10 : 16);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, text);
    return QIcon(pixmap);
}

CLumicapBars::CLumicapBars(QMainWindow* frame, PortSources sources)
    : QObject(frame), m_frame(frame), m_sources(std::move(sources))
{
    // When the caller supplies no counter, the real D2xx count is used; a caller can pass its own
    // to decide the FTDI entry.
    if (!m_sources.ftdiCount)
        m_sources.ftdiCount = CountFtdiBridges;
    CreateStatusPanes();
    // Per image bar: its title, the auto-save check box and its text, the folder edit, the
    // browse button and the magnification combo (only Part1, Part2 and Part5 offer one).
    const struct
    {
        Bar bar;
        const char* title;
        int check;
        const char* checkText;
        int folder, browse, magn;
        bool magnEnabled;
    } imageBars[] = {
        {FreeBar, "Free", 1055, "Free  Image Auto Save", 1053, 1054, 1076, false},
        {FullBar, "Full", 1048, "Full Image Auto Save", 1029, 1031, 1073, false},
        {Part1Bar, "Part1", 1052, "Part1 Image Auto Save", 1041, 1043, 1074, true},
        {Part2Bar, "Part2", 1050, "Part2 Image Auto Save", 1045, 1046, 1075, true},
        {Part3Bar, "Part3", 1102, "Part3 Image Auto Save", 1103, 1104, 1105, false},
        {Part4Bar, "Part4", 1114, "Part4 Image Auto Save", 1115, 1116, 1117, false},
        {Part5Bar, "Part5", 1118, "Part5 Image Auto Save", 1119, 1120, 1121, true},
    };
    // Each bar is stored in m_bars under its Bar value before FillBars runs, since every later
    // lookup goes through m_bars.
    for (const auto& b : imageBars)
        m_bars[b.bar] =
            CreateImageBar(b.bar, QString::fromLatin1(b.title), b.check, QString::fromLatin1(b.checkText),
                           b.folder, b.browse, b.magn, b.magnEnabled);
    m_bars[ConnectBar] = CreateConnectBar();
    // Order matters: FillBars sets folders, ports, line settings and sizes, and only then does
    // InitMagnificationCombos pick up the combos and select their defaults.
    FillBars();
    InitMagnificationCombos();
}

void CLumicapBars::CreateStatusPanes()
{
    // The label takes the stretchable left part of the status bar. The progress bar is a permanent
    // 200 px pane on the right, running 0 to 100 with no text.
    m_pStatusLabel = new QLabel(m_frame);
    m_frame->statusBar()->addWidget(m_pStatusLabel, 1);
    m_wndProgress = Named(new QProgressBar(m_frame), 101);
    m_wndProgress->setFixedWidth(200);
    m_wndProgress->setRange(0, 100);
    m_wndProgress->setValue(0);
    m_wndProgress->setTextVisible(false);
    m_frame->statusBar()->addPermanentWidget(m_wndProgress);
}

QDockWidget* CLumicapBars::CreateImageBar(Bar bar, const QString& title, int check, const QString& checkText,
                                          int folder, int browse, int magn, bool magnEnabled)
{
    // Names indexed by Bar value. Part3, Part4 and Part5 share 205, so the appended title is what
    // tells their docks apart, e.g. "bar205_Part4".
    static const int kBarIds[] = {201, 202, 203, 204, 205, 205, 205};
    auto* dock = new QDockWidget(title, m_frame);
    dock->setObjectName(QStringLiteral("bar%1_%2").arg(kBarIds[bar]).arg(title));
    // The dock can be moved only, not closed or floated, and the empty title-bar widget hides its
    // title.
    dock->setFeatures(QDockWidget::DockWidgetMovable);
    dock->setTitleBarWidget(new QWidget(dock));
    auto* body = new QWidget(dock);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(4, 1, 4, 1);
    auto* box = Named(new QCheckBox(checkText, body), check);
    box->setMinimumWidth(170);
    // Kept per bar so the view reads each Auto Save box directly, without a lookup by id.
    m_autoSave[bar] = box;
    row->addWidget(box);
    auto* folderEdit = Named(new QLineEdit(body), folder);
    row->addWidget(folderEdit, 1);
    auto* browseButton = Named(new QPushButton(QStringLiteral("Browse"), body), browse);
    row->addWidget(browseButton);
    // The edit is reached through its own bar: ids 1053 and 1054 also name size edits.
    connect(browseButton, &QPushButton::clicked, this,
            [this, browse, folderEdit] { emit BrowseClicked(browse, folderEdit); });
    row->addWidget(new QLabel(QStringLiteral("Default Magn :"), body));
    // Disabled combos still show the default that InitMagnificationCombos selects.
    auto* combo = ListCombo(body, magn, MagnItems());
    combo->setEnabled(magnEnabled);
    row->addWidget(combo);
    if (bar == Part4Bar)
        CreatePart4Controls(body, row);
    dock->setWidget(body);
    // Qt::Vertical stacks the image bars one above another in the top area.
    m_frame->addDockWidget(Qt::TopDockWidgetArea, dock, Qt::Vertical);
    return dock;
}

void CLumicapBars::CreatePart4Controls(QWidget* body, QHBoxLayout* row)
{
    row->addWidget(new QLabel(QStringLiteral("Channel :"), body));
    auto* channel = Named(new QLineEdit(body), 1126);
    channel->setMaximumWidth(50);
    row->addWidget(channel);
    auto* x = Named(new QLineEdit(body), 1123);
    x->setMaximumWidth(50);
    row->addWidget(x);
    row->addWidget(new QLabel(QStringLiteral("x"), body));
    auto* y = Named(new QLineEdit(body), 1124);
    y->setMaximumWidth(50);
    row->addWidget(y);
    auto* create = Named(new QPushButton(QStringLiteral("Create"), body), 1125);
    row->addWidget(create);
    // Recorded as typed pointers so the view can connect Create and read channel, x and y
    // directly.
    m_part4 = {channel, x, y, create};
}

QDockWidget* CLumicapBars::CreateConnectBar()
{
    auto* dock = new QDockWidget(QStringLiteral("Connect"), m_frame);
    dock->setObjectName(QStringLiteral("bar200_Connect"));
    dock->setFeatures(QDockWidget::DockWidgetMovable);
    dock->setTitleBarWidget(new QWidget(dock));
    auto* body = new QWidget(dock);
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(4, 2, 4, 2);
    rows->addLayout(CreateLinkRow(body));
    rows->addLayout(CreateImageSizeRow(body));
    dock->setWidget(body);
    m_frame->addDockWidget(Qt::BottomDockWidgetArea, dock);
    return dock;
}

QHBoxLayout* CLumicapBars::CreateLinkRow(QWidget* body)
{
    // Port and line settings, the link lamp and the CONNECT, RESET and REPORT buttons.
    auto* line = new QHBoxLayout;
    auto* port = Named(new CPortCombo(body), 1000);
    port->setEditable(true);
    // The port name can be typed in, but NoInsert keeps a typed name out of the list.
    port->setInsertPolicy(QComboBox::NoInsert);
    port->setMinimumWidth(160);
    // Each DropDown refills the list, so ports that appear after start-up are offered.
    connect(port, &CPortCombo::DropDown, this, &CLumicapBars::FillPortList);
    auto labelled = [&](const QString& label, QWidget* w) {
        line->addWidget(new QLabel(label, body));
        line->addWidget(w);
    };
    labelled(QStringLiteral("Port"), port);
    m_connect.m_pPort = port;
    // These combos start empty; FillBars fills them and selects their defaults.
    labelled(QStringLiteral("Baud Rate"), m_connect.m_pBaud = ListCombo(body, 1001, {}));
    labelled(QStringLiteral("Data Bits"), m_connect.m_pDataBits = ListCombo(body, 1002, {}));
    labelled(QStringLiteral("Stop Bits"), m_connect.m_pStopBits = ListCombo(body, 1003, {}));
    labelled(QStringLiteral("Parity Bits"), m_connect.m_pParity = ListCombo(body, 1004, {}));
    // The link lamp only shows the link's state (lit while a link is open); it takes no clicks.
    auto* lamp = Named(new QLabel(body), 1012);
    lamp->setFixedSize(QSize(18, 18));
    lamp->setAlignment(Qt::AlignCenter);
    line->addWidget(lamp);
    m_connect.m_pLamp = lamp;
    auto* connectButton = Named(new QPushButton(QStringLiteral("CONNECT"), body), 1008);
    connectButton->setMinimumWidth(110);
    line->addWidget(connectButton);
    m_connect.m_pConnect = connectButton;
    line->addWidget(m_connect.m_pReset = Named(new QPushButton(QStringLiteral("RESET"), body), 1010));
    line->addWidget(m_connect.m_pReport = Named(new QPushButton(QStringLiteral("REPORT"), body), 1011));
    line->addStretch(1);
    return line;
}

QHBoxLayout* CLumicapBars::CreateImageSizeRow(QWidget* body)
{
    // One group per image kind: its width x height and the progress of its transfer. Only
    // the free image's size is typed by the user.
    auto* pages = new QHBoxLayout;
    // Per fixed page: its title and the ids of its width edit, height edit and progress bar.
    const struct
    {
        const char* title;
        int width, height, progress;
    } fixed[] = {{"Full Image", 1033, 1034, 1039},  {"Part1 Image", 1035, 1036, 1040},
                 {"Part2 Image", 1037, 1038, 1042}, {"Part3 Image", 1047, 1049, 1051},
                 {"Part4 Image", 1048, 1050, 1052}, {"Part5 Image", 1053, 1054, 1055}};
    for (const auto& g : fixed)
        pages->addWidget(CreateImageSizeGroup(body, QString::fromLatin1(g.title),
                                              SizeEdit(body, g.width, true), SizeEdit(body, g.height, true),
                                              g.progress));
    // This checkable "F" button sits in the Free Image group, beside the only editable size edits.
    auto* freeMode = Named(new QPushButton(body), 1007);
    freeMode->setCheckable(true);
    m_connect.m_pFreeMode = freeMode;
    freeMode->setToolTip(QStringLiteral("FREE IMAGE MODE"));
    freeMode->setIcon(TextIcon(QStringLiteral("F")));
    m_connect.m_pFreeWidth = SizeEdit(body, 1005, false);
    m_connect.m_pFreeHeight = SizeEdit(body, 1006, false);
    pages->addWidget(CreateImageSizeGroup(body, QStringLiteral("Free Image"), m_connect.m_pFreeWidth,
                                          m_connect.m_pFreeHeight, 1044, freeMode));
    pages->addStretch(1);
    return pages;
}

QLineEdit* CLumicapBars::SizeEdit(QWidget* body, int id, bool readOnly)
{
    auto* edit = Named(new QLineEdit(body), id);
    // At most four characters, so a size reads at most 9999.
    edit->setMaxLength(4);
    edit->setReadOnly(readOnly);
    edit->setMaximumWidth(48);
    // Registered by id for the view's size updates and for ResetImageSizeEdits, whose at() throws
    // on an id never registered here.
    m_connect.m_sizeEdits[id] = edit;
    return edit;
}

QGroupBox* CLumicapBars::CreateImageSizeGroup(QWidget* body, const QString& title, QWidget* width,
                                              QWidget* height, int progressId, QWidget* extra)
{
    auto* g = new QGroupBox(title, body);
    g->setMinimumWidth(150);
    auto* v = new QVBoxLayout(g);
    v->setContentsMargins(4, 2, 4, 2);
    auto* sizes = new QHBoxLayout;
    sizes->addWidget(width);
    sizes->addWidget(new QLabel(QStringLiteral("x"), g));
    sizes->addWidget(height);
    if (extra)
        sizes->addWidget(extra);
    sizes->addStretch(1);
    v->addLayout(sizes);
    auto* bar = Named(new QProgressBar(body), progressId);
    // Page bars run 0 to 1000, unlike the status pane's 0 to 100.
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(10);
    // Kept by id so the view can reach each page's bar.
    m_connect.m_progress[progressId] = bar;
    v->addWidget(bar);
    return g;
}

void CLumicapBars::FillBars()
{
    // Every folder edit starts at the current working folder.
    const QString folder = QDir::currentPath();
    const std::pair<Bar, int> folders[] = {{FreeBar, 1053},  {FullBar, 1029},  {Part1Bar, 1041},
                                           {Part2Bar, 1045}, {Part3Bar, 1103}, {Part4Bar, 1115},
                                           {Part5Bar, 1119}};
    for (auto [bar, id] : folders)
        Control<QLineEdit>(bar, id)->setText(folder);
    FillPortList();
    auto fill = [this](int id, const QStringList& items, int selected) {
        auto* combo = Control<QComboBox>(ConnectBar, id);
        combo->clear();
        combo->addItems(items);
        combo->setCurrentIndex(selected);
    };
    // Defaults: index 5 is 115200 baud, and index 0 gives 8 data bits, 1 stop bit and no parity.
    fill(1001, {"4800", "9600", "19200", "38400", "57600", "115200", "937500"}, 5);
    fill(1002, {"8", "7", "6"}, 0);
    fill(1003, {"1", "2"}, 0);
    fill(1004, {"None", "Odd", "Even"}, 0);
    ResetImageSizeEdits();
}

void CLumicapBars::InitMagnificationCombos()
{
    // Entries are in the order Full, Free, Part1 to Part5, matching the Get...Magnification
    // accessors; each second number is that bar's default magnification.
    const std::pair<std::pair<Bar, int>, int> combos[] = {
        {{FullBar, 1073}, 1},  {{FreeBar, 1076}, 1},  {{Part1Bar, 1074}, 3}, {{Part2Bar, 1075}, 10},
        {{Part3Bar, 1105}, 1}, {{Part4Bar, 1117}, 1}, {{Part5Bar, 1121}, 1}};
    for (int i = 0; i < 7; ++i) {
        m_aMagn[i].m_pCombo = Control<QComboBox>(combos[i].first.first, combos[i].first.second);
        m_aMagn[i].m_nDefault = combos[i].second;
        // A default of n selects index n - 1; for example, Part2's 10 selects the last item, "10".
        m_aMagn[i].m_pCombo->setCurrentIndex(combos[i].second - 1);
    }
}

void CLumicapBars::FillPortList()
{
    auto* port = Control<QComboBox>(ConnectBar, 1000);
    port->clear();
    // Any FTDI entry comes first, ahead of the serial ports found under sysfsRoot.
    if (m_sources.ftdiCount && m_sources.ftdiCount() > 0)
        port->addItem(QStringLiteral("FTDI USB D2xx"));
    port->addItems(machinelink::EnumerateSerialPorts(m_sources.sysfsRoot));
    // The first entry is selected whenever there is one; an empty list leaves no selection.
    if (port->count() > 0)
        port->setCurrentIndex(0);
}

void CLumicapBars::ResetImageSizeEdits()
{
    // Every id listed here was registered by SizeEdit, so at() finds each of them; the free size
    // is written last.
    for (int id : {1033, 1034, 1035, 1036, 1037, 1038, 1047, 1049, 1048, 1050, 1053, 1054})
        m_connect.m_sizeEdits.at(id)->setText(QStringLiteral("0"));
    m_connect.m_pFreeWidth->setText(QStringLiteral("400"));
    m_connect.m_pFreeHeight->setText(QStringLiteral("140"));
}

QString CLumicapBars::FolderText(Bar bar, int id) const
{
    auto* edit = Control<QLineEdit>(bar, id);
    // Returns empty when the bar or the edit is absent.
    return edit ? edit->text() : QString();
}

int CLumicapBars::TakeMagnificationChoice(int index)
{
    MagnSetting& setting = m_aMagn[index];
    // Non-numeric or zero text becomes 1; for example, "" gives toInt 0 and stores 1.
    setting.m_nDefault = std::max(1, setting.m_pCombo->currentText().toInt());
    return setting.m_nDefault;
}

void CLumicapBars::ShowStatusMessage(const QString& text)
{
    if (text.isEmpty())
        m_frame->statusBar()->clearMessage();
    else
        m_frame->statusBar()->showMessage(text);
}

void CLumicapBars::SetImageBarsVisible(bool visible)
{
    // Covers the seven image bars, FreeBar through Part5Bar; the connect bar is switched
    // separately.
    for (int b = FreeBar; b <= Part5Bar; ++b)
        m_bars[b]->setVisible(visible);
}

void CLumicapBars::SetConnectBarVisible(bool visible)
{
    m_bars[ConnectBar]->setVisible(visible);
}

} // namespace lumicap
