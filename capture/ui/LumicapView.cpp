#include "capture/ui/LumicapView.h"

#include "capture/core/ImageFolders.h"
#include "capture/core/LumicapLink.h"
#include "platform/Profile.h"

#include "capture/core/Helpers.h"
#include "capture/core/ImageModes.h"
#include "link/Comm_Port.h"
#include "viewers/ui/RepaintThrottle.h"
#include "platform/Files.h"
#include "platform/TempFiles.h"
#include "platform/Logging.h"
#include "platform/ShowMessage.h"
#include "viewers/ui/ImageDialogBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <cstring>

namespace lumicap {

namespace {

QString DefaultChooser(QWidget* parent)
{
    // New names are accepted; the only overwrite question is the view's own.
    return QFileDialog::getSaveFileName(parent, QString(), QString(), QStringLiteral("TEXT file(*.txt)"),
                                        nullptr, QFileDialog::DontConfirmOverwrite);
}

// The connect bar's progress bars by page name.
const std::pair<QLatin1String, int> kProgressBars[] = {{QLatin1String("Free"), 1044},
                                                       {QLatin1String("Full"), 1039},
                                                       {QLatin1String("Part1"), 1040},
                                                       {QLatin1String("Part2"), 1042},
                                                       {QLatin1String("Part3"), 1051}};

} // namespace

CLumicapView::CLumicapView(QWidget* frame, CLumicapBars& bars)
    : QWidget(frame), m_bars(bars), m_engine(std::make_unique<CReceiveEngine>(this, this)),
      m_link(std::make_unique<CLumicapConnection>())
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 120);
    // At least 20 ms apart and at most about a tenth of the GUI thread with the viewers.
    m_pRepaint = new viewers::RepaintThrottle(this, 20, 10, m_repaintBudget);
    m_graphs.SetRepaintBudget(m_repaintBudget);

    // Terminal font: the Korean fixed-pitch face when installed, else the system's fixed font,
    // 3.5 mm high with 0.5 mm between characters.
    const QString face = QString::fromUtf8("\xea\xb5\xb4\xeb\xa6\xbc\xec\xb2\xb4");
    m_lfTerminal = QFontDatabase::families().contains(face)
                       ? QFont(face)
                       : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const double pxPerMm = logicalDpiY() / 25.4;
    m_lfTerminal.setPixelSize(std::max(8, int(3.5 * pxPerMm + 0.5)));
    m_lfTerminal.setLetterSpacing(QFont::AbsoluteSpacing, 0.5 * pxPerMm);

    m_wndVScroll = new QScrollBar(Qt::Vertical, this);
    m_wndVScroll->setObjectName(QStringLiteral("100"));
    m_wndVScroll->hide();
    connect(m_wndVScroll, &QScrollBar::actionTriggered, this, &CLumicapView::OnScrollAction);

    // Every graph window writes its close code into m_nCloseCode and tells the view.
    m_graphs.SetOwnerWindow(frame);
    m_graphs.SetCloseCodeTarget(&m_nCloseCode);
    m_graphs.SetClosedHandler([this](int code) { OnGraphClosed(code); });
    m_graphs.SetImageFolders([this](int model) {
        return model == viewers::kGraphModelPart3 ? m_bars.GetPart3ImageFolder()
                                                  : m_bars.GetPart4ImageFolder();
    });

    connect(m_link.get(), &CLumicapConnection::PortData, this, &CLumicapView::OnPortData);
    connect(m_link.get(), &CLumicapConnection::PortLost, this, &CLumicapView::OnPortLost);

    ConnectBarControls();
    connect(&m_bars, &CLumicapBars::BrowseClicked, this, &CLumicapView::OnBrowseImageFolder);
    UpdateGeometry(false);
    UpdateStatusLine();
}

CLumicapView::~CLumicapView()
{
    CloseLinkAndWindows();
}

void CLumicapView::CloseLinkAndWindows()
{
    // Runs once: the viewers go, the PART4 samples are released and the link is closed
    // (its reader joined before the link object goes).
    if (m_bClosedLink)
        return;
    m_bClosedLink = true;
    DestroyAllChildren();
    m_engine->FreePart4Samples();
    m_link->Close();
}

double CLumicapView::UnitPx() const
{
    return logicalDpiY() / 254.0;
}

// ---------------------------------------------------------------- connect bar

void CLumicapView::ConnectBarControls()
{
    const CLumicapBars::ConnectBarControls& bar = m_bars.ConnectControls();
    auto* port = bar.m_pPort;
    auto* baud = bar.m_pBaud;
    auto* data = bar.m_pDataBits;
    auto* stop = bar.m_pStopBits;
    auto* parity = bar.m_pParity;
    connect(port, &QComboBox::currentIndexChanged, this, &CLumicapView::OnPortSelected);
    connect(baud, &QComboBox::currentIndexChanged, this, &CLumicapView::OnBaudSelected);
    connect(data, &QComboBox::currentIndexChanged, this, &CLumicapView::OnDataBitsSelected);
    connect(stop, &QComboBox::currentIndexChanged, this, &CLumicapView::OnStopBitsSelected);
    connect(parity, &QComboBox::currentIndexChanged, this, &CLumicapView::OnParitySelected);
    // The bar was filled before the view existed: take its selections now.
    OnBaudSelected(baud->currentIndex());
    OnDataBitsSelected(data->currentIndex());
    OnStopBitsSelected(stop->currentIndex());
    OnParitySelected(parity->currentIndex());

    // setText (a machine RESET) must reach the free size too, so textChanged, not textEdited.
    auto* width = bar.m_pFreeWidth;
    auto* height = bar.m_pFreeHeight;
    connect(width, &QLineEdit::textChanged, this, [this] { OnFreeSizeChange(true); });
    connect(height, &QLineEdit::textChanged, this, [this] { OnFreeSizeChange(false); });
    OnFreeSizeChange(true);
    OnFreeSizeChange(false);

    connect(bar.m_pConnect, &QPushButton::clicked, this, &CLumicapView::OnConnect);
    connect(bar.m_pReset, &QPushButton::clicked, this, &CLumicapView::OnReset);
    connect(bar.m_pReport, &QPushButton::clicked, this, &CLumicapView::OnFileSaveReadOnlyMode);
    connect(bar.m_pFreeMode, &QPushButton::clicked, this, &CLumicapView::OnFreeImageMode);
    connect(m_bars.Part4Controls().m_pCreate, &QPushButton::clicked, this, &CLumicapView::OnCreatePart4Graph);
    for (int i = 0; i < CLumicapBars::kMagnifications; ++i)
        if (QComboBox* combo = m_bars.MagnificationCombo(i))
            connect(combo, &QComboBox::currentIndexChanged, this, [this, i] { OnMagnificationChange(i); });
    SetLinkState(false);
}

void CLumicapView::OnPortSelected(int index)
{
    const CLumicapBars::ConnectBarControls& bar = m_bars.ConnectControls();
    m_strPort = index >= 0 ? bar.m_pPort->itemText(index) : bar.m_pPort->currentText();
    const bool usb = CLumicapConnection::IsUsbPortName(m_strPort);
    for (QComboBox* combo : {bar.m_pBaud, bar.m_pDataBits, bar.m_pStopBits, bar.m_pParity})
        combo->setEnabled(!usb);
}

void CLumicapView::OnBaudSelected(int index)
{
    m_nBaud = CLumicapConnection::BaudForIndex(index);
}

void CLumicapView::OnDataBitsSelected(int index)
{
    m_nDataBits = CLumicapConnection::DataBitsForIndex(index);
}

void CLumicapView::OnStopBitsSelected(int index)
{
    m_nStopBits = CLumicapConnection::StopBitsForIndex(index);
}

void CLumicapView::OnParitySelected(int index)
{
    m_nParity = CLumicapConnection::ParityForIndex(index);
}

void CLumicapView::OnFreeSizeChange(bool width)
{
    const CLumicapBars::ConnectBarControls& bar = m_bars.ConnectControls();
    QLineEdit* edit = width ? bar.m_pFreeWidth : bar.m_pFreeHeight;
    const int limit = width ? CReceiveEngine::kMaxSize : 1000;
    bool rewrite = false;
    const int value = imagemodes::FreeSizeFromText(edit->text(), limit, &rewrite);
    if (width)
        m_engine->SetFreeSize(value, m_engine->FreeHeight());
    else
        m_engine->SetFreeSize(m_engine->FreeWidth(), value);
    if (m_bFreeImageMode)
        OnFreeImageMode();
    if (rewrite)
        edit->setText(QString::number(limit)); // comes back here once, with the limit
}

void CLumicapView::SetLinkState(bool connected)
{
    const CLumicapBars::ConnectBarControls& bar = m_bars.ConnectControls();
    bar.m_pConnect->setText(connected ? QStringLiteral("DISCONNECT") : QStringLiteral("CONNECT"));
    for (QComboBox* combo :
         {static_cast<QComboBox*>(bar.m_pPort), bar.m_pBaud, bar.m_pDataBits, bar.m_pStopBits, bar.m_pParity})
        combo->setEnabled(!connected);
    QLabel* lamp = bar.m_pLamp;
    lamp->setProperty("lit", connected);
    lamp->setPixmap(QPixmap::fromImage(CTextHelper::MakeFramedBitmap(
        14, 14, connected ? qRgb(0, 200, 0) : qRgb(120, 120, 120), qRgb(40, 40, 40))));
}

void CLumicapView::OnConnect()
{
    const CLumicapBars::ConnectBarControls& bar = m_bars.ConnectControls();
    if (!m_link->IsConnected()) {
        m_strPort = bar.m_pPort->currentText();
        switch (m_link->Open(m_strPort, m_nBaud, m_nDataBits, m_nStopBits, m_nParity)) {
        case CLumicapConnection::OpenResult::DeviceNotFound:
            platform::ShowMessage(QStringLiteral("Device isn't found!!"));
            bar.m_pConnect->setFocus();
            return;
        case CLumicapConnection::OpenResult::PortUnavailable:
            platform::ShowMessage(QStringLiteral("Port is already used or No connected Device!!"), QString(),
                                  platform::MessageButtons::Ok, platform::MessageIcon::Error);
            bar.m_pConnect->setFocus();
            return;
        case CLumicapConnection::OpenResult::Opened:
            break;
        }
        SetLinkState(true);
        m_bars.ShowStatusMessage(QString()); // a lost link told before is history now
        return;
    }
    // Closing does not touch the screen, the receive state or the viewers; blocks of the
    // closed link that still wait are dropped.
    m_link->Close();
    SetLinkState(false);
}

void CLumicapView::OnPortLost()
{
    // A hung-up or unplugged line is closed as DISCONNECT would, so it never shows as connected.
    // Every block read before the hang-up was handed over before this notice.
    if (m_link->LinkKind() == LinkSerial) {
        const QString device = m_link->Port().Device();
        qCWarning(platform::Log) << "serial link lost:" << device;
        OnConnect();
        m_bars.ShowStatusMessage(QStringLiteral("Connection lost: %1 is gone.").arg(device));
    }
}

void CLumicapView::OnFreeImageMode()
{
    QPushButton* button = m_bars.ConnectControls().m_pFreeMode;
    m_bFreeImageMode = !m_bFreeImageMode;
    button->setChecked(m_bFreeImageMode);
    const int w = m_engine->FreeWidth();
    const int h = m_engine->FreeHeight();
    if (!m_bFreeImageMode) {
        if (ImageViewer(kFreeViewer)) {
            DestroyChild(kFreeViewer);
            RecordViewerRequest("close FREE IMAGE MODE");
        }
        return;
    }
    RecordViewerRequest("FREE IMAGE MODE %1x%2", {w, h});
    viewers::CImageDialogBox* viewer = ImageViewer(kFreeViewer);
    if (viewer) {
        viewer->setFocus();
    } else {
        viewer = CreateImageViewer(kFreeViewer, viewers::imageviewer::kModeFree, QStringLiteral("FREE IMAGE MODE"),
                                   imagemodes::FreeViewerGeometry(w));
    }
    viewer->Model().SetSize(w, h);
    viewer->Refresh();
}

void CLumicapView::OnFileSaveReadOnlyMode()
{
    RecordViewerRequest("FILE SAVE MODE - READ ONLY");
    viewers::CImageDialogBox* viewer = ImageViewer(kReadOnlyViewer);
    if (!viewer)
        viewer = CreateImageViewer(kReadOnlyViewer, viewers::imageviewer::kModeReadOnly,
                                   QStringLiteral("FILE SAVE MODE - READ ONLY"),
                                   imagemodes::ReadOnlyViewerGeometry());
    viewer->Model().OpenReport();
    viewer->Refresh();
}

void CLumicapView::OnReset()
{
    m_engine->OnReset();
    update();
}

// ---------------------------------------------------------------- receive

void CLumicapView::OnPortData(const QByteArray& block)
{
    // The port hands blocks over for a slice of each event-loop turn and holds back the
    // rest, so each block is handled at once, in order.
    QElapsedTimer busy;
    busy.start();
    m_bInBlock = true;
    m_engine->OnReceiveData(block);
    m_bInBlock = false;
    FlushSizeEditsSoon();
    UpdateProgress();
    // Received data repaints the terminal at a bounded rate (the latest state always shows);
    // a flood of text would otherwise repaint every visible row for every block.
    m_pRepaint->Request();
    m_nLongestBlockMs = std::max(m_nLongestBlockMs, busy.elapsed());
    m_nReceivedBytes += block.size();
}

QTimer* CLumicapView::Timer(int id) const
{
    const auto it = m_timers.find(id);
    return it == m_timers.end() ? nullptr : it->second;
}

void CLumicapView::StartTimer(int id, int ms)
{
    QTimer*& timer = m_timers[id];
    if (!timer) {
        timer = new QTimer(this);
        timer->setObjectName(QString::number(id));
        timer->setSingleShot(true);
        // Precise: a watchdog runs out 1000 ms after the last block, not up to 5 % later.
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this, id] { OnTimerExpired(id); });
    }
    timer->start(ms);
}

void CLumicapView::StopTimer(int id)
{
    if (QTimer* timer = Timer(id))
        timer->stop();
}

void CLumicapView::OnTimerExpired(int id)
{
    m_engine->OnTimer(id);
    update();
}

void CLumicapView::Write(const QByteArray& bytes)
{
    m_link->Write(bytes);
}

void CLumicapView::SetSizeEdit(int id, const QByteArray& text)
{
    // Inside a block only the last size of each edit is shown, at the block's end: noise
    // announces thousands of sizes a second, and each setText lays its text out anew.
    if (m_bInBlock) {
        m_pendingSizeEdits[id] = text;
        return;
    }
    m_pendingSizeEdits.erase(id); // what is set now is newer than what waits
    const auto& edits = m_bars.ConnectControls().m_sizeEdits;
    if (const auto it = edits.find(id); it != edits.end())
        it->second->setText(QString::fromLatin1(text));
}

void CLumicapView::FlushSizeEdits()
{
    std::map<int, QByteArray> pending;
    pending.swap(m_pendingSizeEdits);
    for (const auto& [id, text] : pending)
        SetSizeEdit(id, text);
}

void CLumicapView::FlushSizeEditsSoon()
{
    // The sizes of a block show at once after a quiet spell, else with the bars, at most
    // every kBarMs: each edit that changes repaints, and blocks come a hundred a second.
    if (m_pendingSizeEdits.empty())
        return;
    if (!m_sizeFlush) {
        m_sizeFlush = new QTimer(this);
        m_sizeFlush->setSingleShot(true);
        m_sizeFlush->setInterval(kBarMs);
        connect(m_sizeFlush, &QTimer::timeout, this, [this] {
            if (m_pendingSizeEdits.empty())
                return;
            FlushSizeEdits();
            m_sizeFlush->start();
        });
    }
    if (m_sizeFlush->isActive())
        return;
    FlushSizeEdits();
    m_sizeFlush->start();
}

// ---------------------------------------------------------------- image events

bool CLumicapView::IsImageViewerOpen(viewers::ImagePage page)
{
    return IsViewerOpen(page == viewers::ImagePage::Free ? kFreeViewer : kFileSaveViewer);
}

void CLumicapView::MachineReset()
{
    DestroyAllChildren();
    ResetProgressBars(QStringLiteral("All"));
    ResetImageSizeEdits();
}

void CLumicapView::ImagePageBegun(viewers::ImagePage page, std::uint8_t type)
{
    if (page == viewers::ImagePage::Part4)
        SelectPart4Window(type);
}

void CLumicapView::ImageSizeReceived(viewers::ImagePage page, viewers::ImageAxis axis, int value)
{
    // The connect bar's size edits (x, y) of each page.
    using P = viewers::ImagePage;
    static const struct
    {
        P page;
        int x, y;
    } kEdits[] = {{P::Full, 1033, 1034},  {P::Part1, 1035, 1036}, {P::Part2, 1037, 1038},
                  {P::Part3, 1047, 1049}, {P::Part4, 1048, 1050}};
    for (const auto& e : kEdits)
        if (e.page == page)
            SetSizeEdit(axis == viewers::ImageAxis::X ? e.x : e.y, QByteArray::number(value));
}

void CLumicapView::ImageTextReceived(int lines, int columns)
{
    FillFileSaveText(lines, columns);
}

void CLumicapView::ImageInfoReceived(const QByteArray& tag, const QByteArray& text)
{
    SetFileSaveInfo(tag, text);
}

void CLumicapView::ImageEnded(const viewers::ImageEnd& end)
{
    switch (end.page) {
    case viewers::ImagePage::Free:
        return FillFreeViewer(end.width, end.height, end.dataMode);
    case viewers::ImagePage::FileSave:
        return OpenFileSaveImageMode(end.mode);
    case viewers::ImagePage::Full:
        return OpenFullImageMode(end.mode);
    case viewers::ImagePage::Part1:
        return OpenPart1ImageMode(end.mode);
    case viewers::ImagePage::Part2:
        return OpenPart2ImageMode(end.mode);
    case viewers::ImagePage::Part3:
        return OpenPart3GraphMode(end.mode);
    case viewers::ImagePage::Part4:
        return OpenPart4MultiGraphMode(end.mode);
    }
}

void CLumicapView::ResetImageSizeEdits()
{
    // An edit that already reads its default is not changed and so does not switch FREE
    // IMAGE MODE off; the reset does it then.
    // Sizes shown earlier in the block are overwritten by the reset.
    m_pendingSizeEdits.clear();
    const CLumicapBars::ConnectBarControls& bar = m_bars.ConnectControls();
    const bool unchanged =
        bar.m_pFreeWidth->text() == QLatin1String("400") && bar.m_pFreeHeight->text() == QLatin1String("140");
    m_bars.ResetImageSizeEdits();
    if (unchanged && m_bFreeImageMode)
        OnFreeImageMode();
}

void CLumicapView::ResetProgressBars(const QString& page)
{
    const auto& bars = m_bars.ConnectControls().m_progress;
    const bool all = page == QLatin1String("All");
    for (const auto& [name, id] : kProgressBars)
        if (all || page == name)
            if (const auto it = bars.find(id); it != bars.end())
                SetBar(it->second, -1, 0);
    SetBar(m_bars.StatusProgress(), -1, 0);
}

// A bar repaints itself at once when its value moves, which costs more than a block of
// bytes: the bars show the latest state at most every kBarMs instead. A change after a quiet
// spell shows at once; the last one always shows.
void CLumicapView::SetBar(QProgressBar* bar, int maximum, int value)
{
    if (!bar)
        return;
    PendingBar& pending = m_barsPending[bar];
    if (!pending.bar)
        pending.bar = bar; // a guarded pointer costs more to set than a block of bytes
    if (maximum >= 0)
        pending.maximum = maximum;
    pending.value = value;
    if (!m_barFlush) {
        m_barFlush = new QTimer(this);
        m_barFlush->setSingleShot(true);
        m_barFlush->setInterval(kBarMs);
        connect(m_barFlush, &QTimer::timeout, this, [this] {
            if (!m_barsPending.empty())
                FlushBars();
        });
    }
    if (!m_barFlush->isActive())
        FlushBars();
}

void CLumicapView::FlushBars()
{
    for (auto& [key, pending] : m_barsPending) {
        QProgressBar* bar = pending.bar;
        if (!bar || (bar->value() == pending.value && (pending.maximum < 0 || bar->maximum() == pending.maximum)))
            continue;
        // A progress bar whose value moves repaints at once, its part of the main window
        // painted and handed to the window system on its own; on an X server the next such
        // paint then waits for the server to take the last. With its updates held while it
        // changes, the bars are painted with the rest of the window in its next repaint.
        bar->setUpdatesEnabled(false);
        if (pending.maximum >= 0)
            bar->setRange(0, pending.maximum);
        bar->setValue(pending.value);
        bar->setUpdatesEnabled(true); // schedules that repaint
    }
    m_barsPending.clear();
    m_barFlush->start();
}

void CLumicapView::UpdateProgress()
{
    // The connect bar's progress bar of each collecting mode.
    static const std::pair<int, int> kBarOfMode[] = {{100, 1044}, {200, 1039}, {300, 1040},
                                                     {400, 1042}, {500, 1051}, {600, 1052}};
    const CReceiveEngine::Progress progress = m_engine->TakeProgress();
    int barId = 0;
    for (const auto& [mode, id] : kBarOfMode)
        if (mode == progress.mode)
            barId = id;
    const auto& bars = m_bars.ConnectControls().m_progress;
    const auto found = bars.find(barId);
    if (found == bars.end() || !found->second)
        return;
    QProgressBar* status = m_bars.StatusProgress();
    if (progress.restart)
        SetBar(status, -1, 0);
    SetBar(found->second, progress.maximum, progress.value);
    if (progress.status)
        SetBar(status, progress.maximum, progress.value);
}

// ---------------------------------------------------------------- viewers (recorded)

QString CLumicapView::ViewerRequest::Text() const
{
    QString text = QString::fromLatin1(pattern);
    for (int i = 0; i < argc; ++i)
        text = kind == Letter ? text.arg(QChar(char16_t(args[std::size_t(i)]))) : text.arg(args[std::size_t(i)]);
    return text;
}

void CLumicapView::RecordViewerRequest(const char* pattern, std::initializer_list<qint64> args,
                                       ViewerRequest::Kind kind)
{
    // Only the latest requests are kept, and kept unformatted: a machine (or a stream of
    // garbage) completes images without end, tens of thousands a second.
    ViewerRequest request;
    request.pattern = pattern;
    request.kind = kind;
    for (qint64 a : args)
        if (request.argc < int(request.args.size()))
            request.args[std::size_t(request.argc++)] = a;
    if (m_viewerRequests.size() < std::size_t(kKeptViewerRequests))
        m_viewerRequests.push_back(request);
    else
        m_viewerRequests[std::size_t(m_nViewerRequests % kKeptViewerRequests)] = request;
    ++m_nViewerRequests;
}

QStringList CLumicapView::ViewerRequests() const
{
    QStringList texts;
    const std::size_t kept = m_viewerRequests.size();
    // Once the ring is full the oldest kept request is the one the next request replaces.
    const std::size_t first = kept < std::size_t(kKeptViewerRequests) ? 0 : std::size_t(m_nViewerRequests % kKeptViewerRequests);
    for (std::size_t i = 0; i < kept; ++i)
        texts << m_viewerRequests[(first + i) % kept].Text();
    return texts;
}

void CLumicapView::FillFreeViewer(int width, int height, int dataMode)
{
    RecordViewerRequest("fill FREE %1x%2 mode %3", {width, height, dataMode});
    viewers::CImageDialogBox* viewer = ImageViewer(kFreeViewer);
    if (!viewer)
        return;
    viewer->FlushPendingAutoSave();
    TakePageImage(viewer, CReceiveEngine::Free, width, height, dataMode,
                  m_bars.AutoSaveBox(CLumicapBars::FreeBar)->isChecked());
    viewer->Refresh();
    BringToFront(viewer);
}

void CLumicapView::FillFileSaveText(int lines, int columns)
{
    RecordViewerRequest("fill FILE SAVE text %1 lines col %2", {lines, columns});
    viewers::CImageDialogBox* viewer = ImageViewer(kFileSaveViewer);
    if (!viewer)
        return;
    std::vector<QByteArray> text;
    text.reserve(std::size_t(std::max(0, lines)));
    for (int i = 0; i < lines; ++i)
        text.push_back(QByteArray(Screen().TextBlockLine(i)));
    viewer->Model().SetMode(viewers::imageviewer::kModeFileSave);
    viewer->Model().TakeTextLines(std::move(text));
    viewer->Refresh();
}

void CLumicapView::SetFileSaveInfo(const QByteArray& tag, const QByteArray& text)
{
    viewers::CImageDialogBox* viewer = ImageViewer(kFileSaveViewer);
    if (!viewer)
        return;
    viewer->Model().TakeSaveInfo(tag, text);
    viewer->Refresh();
}

void CLumicapView::ShowSerialNumberPicture(const std::uint8_t*, int xL, int yL)
{
    // The raster start is never recognised in this program (0x1D is the PART3 X-size
    // command), so the printing window is not opened from here.
    RecordViewerRequest("SERIAL NUMBER PICTURE %1x%2", {xL, yL});
}

viewers::CImageDialogBox* CLumicapView::CreateImageViewer(int code, int mode, const QString& title,
                                                 const QRect& geometry)
{
    viewers::CImageDialogBox::Folders folders;
    folders.repaintBudget = m_repaintBudget;
    folders.chooseFile = m_viewerChooser;
    folders.imageFolder = [this](int m) {
        switch (m) {
        case viewers::imageviewer::kModeFree:
            return m_bars.GetFreeImageFolder();
        case viewers::imageviewer::kModePart1:
            return m_bars.GetPart1ImageFolder();
        case viewers::imageviewer::kModePart2:
            return m_bars.GetPart2ImageFolder();
        default:
            return m_bars.GetWorkingFolder();
        }
    };
    folders.defaultMagnification = [this](int m) {
        return GetDefaultMagnification(m == viewers::imageviewer::kModePart1 ? QStringLiteral("Part1")
                                                                    : QStringLiteral("Part2"));
    };
    auto* viewer = new viewers::CImageDialogBox(this, std::move(folders));
    viewer->setObjectName(QStringLiteral("viewer%1").arg(code));
    connect(viewer, &viewers::CImageDialogBox::ViewerClosed, this, &CLumicapView::OnViewerClosed,
            Qt::DirectConnection);
    viewer->Model().SetMode(mode);
    viewer->SetCloseCodeTarget(&m_nCloseCode);
    viewer->setWindowTitle(title);
    viewer->move(geometry.topLeft());
    // A window is never made larger than the desktop, as the window system would have it:
    // sizes from a machine's image (times the magnification) can ask for tens of thousands
    // of pixels, which would only cost memory and painting.
    QSize size = geometry.size();
    if (const QScreen* screen = this->screen())
        size = size.boundedTo(screen->availableVirtualGeometry().size());
    viewer->resize(size);
    viewer->show();
    m_imageViewers[code] = viewer;
    return viewer;
}

void CLumicapView::OpenImageMode(imagemodes::Page which, int mode)
{
    // Per page (in the order of imagemodes::Page): its viewer, the request it records, its
    // title, the bar whose Auto Save box it follows and the name of its magnification.
    static const struct
    {
        int code;
        const char* request;
        const char* title;
        CLumicapBars::Bar bar;
        const char* magnification;
    } kPages[] = {
        {kFileSaveViewer, "FILE SAVE MODE %1 %2x%3", "FILE SAVE MODE", CLumicapBars::FullBar, ""},
        {kFullViewer, "FULL IMAGE MODE %1 %2x%3", "FULL IMAGE MODE", CLumicapBars::FullBar, "Full"},
        {kPart1Viewer, "PART1 IMAGE MODE %1 %2x%3", "PART1 IMAGE MODE", CLumicapBars::Part1Bar, "Part1"},
        {kPart2Viewer, "PART2 IMAGE MODE %1 %2x%3", "PART2 IMAGE MODE", CLumicapBars::Part2Bar, "Part2"},
    };
    const auto& page = kPages[int(which)];
    const CReceiveEngine::Page source = which == imagemodes::Page::Part1   ? CReceiveEngine::Part1
                                        : which == imagemodes::Page::Part2 ? CReceiveEngine::Part2
                                                                           : CReceiveEngine::Full;
    const auto& p = m_engine->PageAt(source);
    RecordViewerRequest(page.request, {mode, p.nSizeX, p.nSizeY});
    CloseChildByCode();
    const int code = page.code;
    // The titles and the places of the magnifications, found once: noise completes images by
    // the ten thousand.
    static const std::array<std::pair<QString, int>, std::size(kPages)> kFound = [] {
        std::array<std::pair<QString, int>, std::size(kPages)> found;
        for (std::size_t i = 0; i < found.size(); ++i)
            found[i] = {QString::fromLatin1(kPages[i].title),
                        imagemodes::MagnificationIndex(QLatin1String(kPages[i].magnification))};
        return found;
    }();
    const auto& [title, magnification] = kFound[std::size_t(which)];
    const bool autoSave = m_bars.AutoSaveBox(page.bar)->isChecked();
    const int mag = which == imagemodes::Page::FileSave ? 1 : DefaultMagnificationAt(magnification);
    const int x = p.nSizeX;
    const int y = p.nSizeY;
    const int dataMode = m_engine->DataMode();
    viewers::CImageDialogBox* viewer = ImageViewer(code);
    if (viewer) {
        viewer->FlushPendingAutoSave();
        viewer->setWindowTitle(title);
    } else {
        viewer = CreateImageViewer(code, mode, title, imagemodes::ViewerGeometry(which, x, y, dataMode, mag));
    }
    TakePageImage(viewer, source, x, y, dataMode, autoSave);
    viewer->Model().SetMode(mode);
    viewer->Refresh(viewers::CImageDialogBox::RefreshLayout::Anew);
    BringToFront(viewer);
}

void CLumicapView::TakePageImage(viewers::CImageDialogBox* viewer, CReceiveEngine::Page page, int width,
                                 int height, int dataMode, bool autoSave)
{
    // The page buffer holds at most 2000 rows of 4100 bytes.
    viewer->Model().TakePageImage(m_engine->TakePageRows(page), width, height, dataMode,
                                  std::min(height, int(CReceiveEngine::kPageRows)),
                                  std::min(width * dataMode, int(CReceiveEngine::kRowStride)), autoSave);
}

void CLumicapView::OpenFileSaveImageMode(int mode)
{
    OpenImageMode(imagemodes::Page::FileSave, mode);
}

void CLumicapView::OpenFullImageMode(int mode)
{
    OpenImageMode(imagemodes::Page::Full, mode);
}

void CLumicapView::OpenPart1ImageMode(int mode)
{
    OpenImageMode(imagemodes::Page::Part1, mode);
}

void CLumicapView::OpenPart2ImageMode(int mode)
{
    OpenImageMode(imagemodes::Page::Part2, mode);
}

void CLumicapView::OpenPart3GraphMode(int model)
{
    CloseChildByCode();
    const auto& p = m_engine->PageAt(CReceiveEngine::Part3);
    RecordViewerRequest("PART3 GRAPH MODE %1 %2x%3", {model, p.nSizeX, p.nSizeY});
    viewers::CDrawGraphPart3* w =
        m_graphs.OpenPart3GraphMode(model, m_engine->TakePageRows(CReceiveEngine::Part3), p.nSizeX, p.nSizeY,
                                    viewers::GraphDataModeOf(m_engine->DataMode()),
                                    m_bars.AutoSaveBox(CLumicapBars::Part3Bar)->isChecked());
    if (w)
        BringToFront(w);
}

void CLumicapView::SelectPart4Window(std::uint8_t type)
{
    RecordViewerRequest("PART4 type %1", {type}, ViewerRequest::Letter);
    m_graphs.SelectPart4Window(type);
}

void CLumicapView::OpenPart4MultiGraphMode(int model)
{
    CloseChildByCode();
    const CReceiveEngine& e = *m_engine;
    RecordViewerRequest("PART4 MULTI GRAPH MODE %1 samples %2", {model, e.Part4SampleCount()});
    // A refused frame (x above 500) leaves the samples with the engine until the next release.
    const CReceiveEngine::Part4Frame frame = e.CurrentPart4Frame();
    if (m_graphs.OpenPart4MultiGraphMode(model, frame.type, frame.amount, frame.x, frame.y, e.Part4Samples(),
                                         e.Part4SampleCount(), viewers::GraphDataModeOf(e.DataMode()),
                                         m_bars.AutoSaveBox(CLumicapBars::Part4Bar)->isChecked()))
        m_engine->FreePart4Samples();
    if (viewers::CDrawGraphPart3* w = m_graphs.Current())
        BringToFront(w);
}

void CLumicapView::OnCreatePart4Graph()
{
    CloseChildByCode();
    const CLumicapBars::Part4BarControls& bar = m_bars.Part4Controls();
    // A LOAD window that took its frame releases the samples of a reception under way; the
    // engine drops the rest of them. A window that could not size itself leaves them.
    const viewers::CDrawGraphPart3* w =
        m_graphs.OnCreatePart4Graph(bar.m_pX->text(), bar.m_pY->text(), bar.m_pChannel->text(),
                                    m_bars.AutoSaveBox(CLumicapBars::Part4Bar)->isChecked());
    if (w && w->Document().HasData())
        m_engine->FreePart4Samples();
}

// ---------------------------------------------------------------- viewer table

bool CLumicapView::IsViewerOpen(int code) const
{
    return ImageViewer(code) != nullptr || GraphViewer(code) != nullptr;
}

viewers::CDrawGraphPart3* CLumicapView::GraphViewer(int code) const
{
    if (code == kPart3Viewer)
        return m_graphs.Part3Window();
    for (int slot = 0; slot < viewers::kPart4TypeSlots; ++slot) {
        viewers::CDrawGraphPart3* w = m_graphs.TypeWindow(slot);
        if (w && viewers::GraphCloseCode(viewers::kGraphModelPart4, w->Document().Type()) == code)
            return w;
    }
    for (int slot = 0; slot < viewers::kPart4LoadSlots; ++slot) {
        viewers::CDrawGraphPart3* w = m_graphs.LoadWindow(slot);
        if (w && viewers::GraphCloseCode(viewers::kGraphModelPart4, w->Document().Type()) == code)
            return w;
    }
    return nullptr;
}

void CLumicapView::OnGraphClosed(int code)
{
    // The window already left its slot (hidden, deleted later); only its code remains.
    if (m_nCloseCode == code)
        m_nCloseCode = code - 100;
}

viewers::CImageDialogBox* CLumicapView::ImageViewer(int code) const
{
    const auto it = m_imageViewers.find(code);
    return it == m_imageViewers.end() ? nullptr : it->second;
}

int CLumicapView::GetDefaultMagnification(const QString& page) const
{
    return DefaultMagnificationAt(imagemodes::MagnificationIndex(page));
}

int CLumicapView::DefaultMagnificationAt(int index) const
{
    return index < 0 ? 1 : m_bars.DefaultMagnification(index);
}

void CLumicapView::OnMagnificationChange(int index)
{
    // Full, Free, Part1, Part2 carry image viewers; Part4 the current PART4 graph window.
    const int magnification = m_bars.TakeMagnificationChoice(index);
    if (index == imagemodes::MagnificationIndex(QStringLiteral("Part4"))) {
        if (viewers::CDrawGraphPart3* w = m_graphs.Current()) {
            w->SetMagnification(magnification);
            w->update();
        }
        return;
    }
    static const int kCodes[] = {kFullViewer, kFreeViewer, kPart1Viewer, kPart2Viewer};
    if (index > 3)
        return;
    viewers::CImageDialogBox* viewer = ImageViewer(kCodes[index]);
    if (!viewer)
        return;
    viewer->SetMagnification(magnification);
    if (kCodes[index] == kPart2Viewer)
        viewer->ClearImageArea();
    if (kCodes[index] == kPart1Viewer || kCodes[index] == kPart2Viewer)
        viewer->update();
}

void CLumicapView::OnViewerClosed(viewers::CImageDialogBox* viewer)
{
    // Only a user close reaches here; the viewer is found by itself, never by a stored code.
    for (auto& [code, slot] : m_imageViewers) {
        if (slot == viewer) {
            if (m_nCloseCode == code)
                m_nCloseCode = code - 100;
            DestroyChild(code);
            return;
        }
    }
}

void CLumicapView::CloseChildByCode()
{
    // A close is acted on when it happens (OnViewerClosed); a code left behind is only
    // reduced, so a stale code never closes a fresh viewer.
    if (m_nCloseCode >= 101 && m_nCloseCode <= 134)
        m_nCloseCode -= 100;
}

void CLumicapView::DestroyChild(int code)
{
    const auto it = m_imageViewers.find(code);
    if (it == m_imageViewers.end())
        return;
    viewers::CImageDialogBox* viewer = it->second;
    m_imageViewers.erase(it);
    if (viewer) {
        disconnect(viewer, nullptr, this, nullptr);
        viewer->hide();
        viewer->deleteLater();
    }
}

void CLumicapView::BringToFront(QWidget* window)
{
    // The window of the latest page comes to the front, at most a few times a second: a
    // machine completing pages faster than that would otherwise make the window system raise,
    // activate and repaint windows in turn for as long as it sends.
    const bool queued = !m_frontPending.isNull();
    m_frontPending = window;
    if (queued)
        return;
    if (!m_pFrontTimer) {
        m_pFrontTimer = new QTimer(this);
        m_pFrontTimer->setSingleShot(true);
        connect(m_pFrontTimer, &QTimer::timeout, this, [this] {
            QWidget* w = m_frontPending;
            m_frontPending = nullptr;
            m_lastFront.start();
            if (w && !w->isActiveWindow()) {
                w->raise();
                w->activateWindow();
            }
        });
    }
    const qint64 since = m_lastFront.isValid() ? m_lastFront.elapsed() : kFrontIntervalMs;
    m_pFrontTimer->start(int(std::max<qint64>(0, kFrontIntervalMs - since)));
}

void CLumicapView::DestroyAllChildren()
{
    RecordViewerRequest("destroy all");
    for (int code : {kFreeViewer, kFullViewer, kPart1Viewer, kPart2Viewer})
        DestroyChild(code);
    m_graphs.DestroyAllChildren();
    for (int code : {kReadOnlyViewer, kFileSaveViewer})
        DestroyChild(code);
}

void CLumicapView::ScreenReset()
{
    m_wndVScroll->hide();
    update();
}

// ---------------------------------------------------------------- drawing and scrolling

void CLumicapView::UpdateGeometry(bool decideScrolling)
{
    const int heightUnits = int(height() / UnitPx());
    Screen().SetGeometry(heightUnits, decideScrolling);
    m_lastClientSize = size();
    if (decideScrolling && Screen().NeedScrollBar() == ScreenBuffer::ScrollBarNeed::None)
        m_wndVScroll->hide();
}

void CLumicapView::UpdateScrollBar()
{
    ScreenBuffer& s = Screen();
    m_wndVScroll->setGeometry(width() - 16, 0, 16, height());
    m_wndVScroll->setRange(0, s.Line());
    m_wndVScroll->setPageStep(std::max(1, s.Line() + 1 - s.ScrollTop()));
    m_wndVScroll->setValue(s.Line());
    m_wndVScroll->show();
    s.ScrollBarPlaced();
}

void CLumicapView::UpdateStatusLine()
{
    if (QLabel* label = m_bars.StatusLabel())
        label->setText(QString::asprintf("Line:%6d,  Col:%6d", Screen().Line(), Screen().Col()));
}

void CLumicapView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_wndVScroll->isVisible())
        m_wndVScroll->setGeometry(width() - 16, 0, 16, height());
}

void CLumicapView::paintEvent(QPaintEvent* event)
{
    QElapsedTimer busy;
    busy.start();
    struct Measure
    {
        QElapsedTimer& t;
        qint64& longest;
        ~Measure() { longest = std::max(longest, t.elapsed()); }
    } measure{busy, m_nLongestPaintMs};
    const viewers::RepaintThrottle::PaintScope measured(m_pRepaint, event);
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    ScreenBuffer& s = Screen();
    if (m_bFirstPaint) {
        m_bFirstPaint = false;
        UpdateGeometry(false);
        UpdateStatusLine();
    } else if (m_engine->State() != CReceiveEngine::RecvState::Idle) {
        // No text while an image or command is being received.
        if (s.HideScrollBarWhileReceiving())
            m_wndVScroll->hide();
    } else {
        if (size() != m_lastClientSize)
            UpdateGeometry(true);
        if (s.NeedScrollBar() != ScreenBuffer::ScrollBarNeed::None)
            UpdateScrollBar();
    }
    if (m_engine->State() != CReceiveEngine::RecvState::Idle)
        return;

    UpdateStatusLine();
    const int first = s.RowsOutgrowWindow() ? s.ScrollTop() : 0;
    const double unit = UnitPx();
    painter.setFont(m_lfTerminal);
    const QFontMetrics metrics(m_lfTerminal);
    const int textWidth = width() - (s.ScrollBarShown() ? 16 : 0);
    for (int i = first; i < first + s.VisibleRows() && i <= s.Line(); ++i) {
        const QByteArray out = s.OutLine(i);
        const int top = int((20 + (i - first) * 40) * unit);
        const int x = int(10 * unit);
        const QString text = QString::fromLatin1(out);
        if (s.LineNumbers() && i == s.Line())
            painter.fillRect(
                QRect(x, top, std::min(metrics.horizontalAdvance(text), textWidth - x), int(40 * unit)),
                Qt::red);
        painter.setPen(Qt::black);
        painter.drawText(x, top + metrics.ascent(), text);
        if (!s.LineNumbers() && ScreenBuffer::IsLineHighlighted(out)) {
            painter.setPen(QColor(255, 0, 0));
            painter.drawText(x, top + metrics.ascent(), text);
        }
    }
}

void CLumicapView::OnScrollAction(int action)
{
    using Code = ScreenBuffer::ScrollCode;
    Code code = Code::Other;
    int track = 0;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        code = Code::LineUp;
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        code = Code::LineDown;
        break;
    case QAbstractSlider::SliderPageStepSub:
        code = Code::PageUp;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        code = Code::PageDown;
        break;
    case QAbstractSlider::SliderMove:
        code = Code::ThumbTrack;
        track = m_wndVScroll->sliderPosition();
        break;
    default:
        break;
    }
    int position = m_wndVScroll->value();
    if (Screen().OnVScroll(code, &position, track)) {
        m_wndVScroll->setSliderPosition(position);
        update();
    } else if (code != Code::Other) {
        m_wndVScroll->setSliderPosition(m_wndVScroll->value()); // the bar keeps its place
    }
}

void CLumicapView::wheelEvent(QWheelEvent* event)
{
    // Touchpads send small steps: page once per full notch.
    m_nWheelAccum += event->angleDelta().y();
    while (m_nWheelAccum >= 120 || m_nWheelAccum <= -120) {
        const int step = m_nWheelAccum > 0 ? 120 : -120;
        m_nWheelAccum -= step;
        int position = m_wndVScroll->value();
        if (Screen().OnMouseWheel(step, &position)) {
            m_wndVScroll->setValue(position);
            update();
        }
    }
    event->accept();
}

bool CLumicapView::focusNextPrevChild(bool)
{
    return false; // Tab goes to the machine
}

void CLumicapView::keyPressEvent(QKeyEvent* event)
{
    QByteArray bytes;
    const QString text = event->text();
    if (!text.isEmpty()) {
        for (QChar ch : text)
            if (ch.unicode() <= 0xFF)
                bytes.append(char(ch.unicode()));
    } else {
        const int key = event->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            bytes.append('\r');
        else if (key == Qt::Key_Backspace)
            bytes.append('\b');
        else if (key == Qt::Key_Tab)
            bytes.append('\t');
        else if (key == Qt::Key_Escape)
            bytes.append('\x1b');
        else if ((event->modifiers() & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
            bytes.append(char(key - Qt::Key_A + 1));
    }
    if (bytes.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Typed bytes go to the machine only; they are not echoed on the screen.
    for (char c : bytes)
        m_link->Write(QByteArray(1, c));
    update();
    event->accept();
}

// ---------------------------------------------------------------- text save

void CLumicapView::OnFileSave()
{
    const ScreenBuffer& s = Screen();
    if (s.Line() == 0 && s.Col() == 0) {
        platform::ShowMessage(QStringLiteral("No Text Data on the View screen!!"), QString(),
                              platform::MessageButtons::YesNo, platform::MessageIcon::Error, this);
        return;
    }
    QString path = m_saveChooser ? m_saveChooser(this) : DefaultChooser(this);
    if (path.isEmpty())
        return;
    if (!path.endsWith(QLatin1String(".txt")) && !path.endsWith(QLatin1String(".TXT")))
        path += QStringLiteral(".TXT");
    if (QFileInfo::exists(path) &&
        platform::ShowMessage(QStringLiteral("File is already exist!! Do you Overwrite?"), QString(),
                              platform::MessageButtons::YesNo, platform::MessageIcon::Question,
                              this) != platform::MessageAnswer::Yes)
        return;
    QString error;
    if (!platform::ReplaceFileAtomic(path, s.SaveText(), &error))
        platform::ShowMessage(error, QString(), platform::MessageButtons::Ok, platform::MessageIcon::Error,
                              this);
}

void CLumicapView::OnLineNumber()
{
    Screen().SetLineNumbers(!Screen().LineNumbers());
    update();
}

// ---- Image folder settings ---------------------------------------------------------------

QString CLumicapView::BrowseForFolder(const QString& title, const QString& start)
{
    if (m_folderBrowser)
        return m_folderBrowser(this, title, start);
    return QFileDialog::getExistingDirectory(this, title, start, QFileDialog::ShowDirsOnly);
}

void CLumicapView::OnBrowseImageFolder(int browseButton, QLineEdit* folderEdit)
{
    const lumicap::ImageFolderPage* page = lumicap::ImageFolderPageOfButton(browseButton);
    if (!page || !folderEdit)
        return;
    lumicap::CImageFolderSettings settings(Profile::WinIniPath());
    const QString chosen =
        BrowseForFolder(QString::fromLatin1(page->title), settings.StartFolder(page->pageCode));
    if (chosen.isEmpty())
        return; // a cancel, or a place without a local path
    // The edit takes the folder even when WIN.INI cannot be written: it is the value in use.
    settings.Remember(page->pageCode, chosen);
    folderEdit->setText(QDir::cleanPath(chosen));
}

} // namespace lumicap
