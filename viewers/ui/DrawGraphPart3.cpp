#include "viewers/ui/DrawGraphPart3.h"

#include "platform/Files.h"
#include "platform/Logging.h"
#include "platform/Profile.h"
#include "platform/ShowMessage.h"
#include "viewers/core/RawImageFile.h"
#include "viewers/ui/DrawGraph.h"
#include "viewers/ui/DrawGraphExpansion.h"
#include "viewers/ui/RepaintThrottle.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStandardPaths>
#include <QWheelEvent>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace viewers {

namespace {

const char* const kSaveFileName = "Save File Name";

QString RawFilter()
{
    return QString::fromUtf8("raw 이미지(*.raw *.RAW)");
}

QColor ToColour(const GraphRgb& c)
{
    return QColor(c.r, c.g, c.b);
}

const char* const kColourNames[6] = {"red", "yellow", "blue", "green", "brown", "pink"};

} // namespace

void PlotPolyline(QImage& layer, const QPoint* points, int count)
{
    const int w = layer.width();
    const int h = layer.height();
    std::uint8_t* bits = layer.bits();
    const qsizetype stride = layer.bytesPerLine();
    auto plot = [&](int x, int y) {
        if (unsigned(x) < unsigned(w) && unsigned(y) < unsigned(h))
            bits[qsizetype(y) * stride + x] = 255;
    };
    if (count == 1)
        plot(points[0].x(), points[0].y());
    for (int i = 1; i < count; ++i) {
        int x = points[i - 1].x();
        int y = points[i - 1].y();
        const int x1 = points[i].x();
        const int y1 = points[i].y();
        const int dx = std::abs(x1 - x);
        const int dy = -std::abs(y1 - y);
        const int sx = x < x1 ? 1 : -1;
        const int sy = y < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            plot(x, y);
            if (x == x1 && y == y1)
                break;
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y += sy;
            }
        }
    }
}

QString ChooseGraphFileByDialog(QWidget* parent, bool save, const QString& path, const QString& filter)
{
    if (save) {
        // New names are accepted; no default suffix (the writer adds ".raw") and no overwrite
        // prompt here (the window asks about the name it really writes).
        return QFileDialog::getSaveFileName(parent, QString(), path, filter, nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    }
    return QFileDialog::getOpenFileName(parent, QString(), path, filter);
}

CDrawGraphPart3::CDrawGraphPart3(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Part 3 Graph"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    resize(600, 600);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    // Frames repaint at most every 40 ms, and at most every ten times the last paints of all
    // the windows that new data repaints.
    m_pRepaint = new RepaintThrottle(this, 40, 10);

    CreateControlRow();
    PlaceControls();
    connect(m_pSave, &QPushButton::clicked, this, &CDrawGraphPart3::OnSave);
    connect(m_pLoad, &QPushButton::clicked, this, &CDrawGraphPart3::OnLoad);
    connect(m_pApply, &QPushButton::clicked, this, &CDrawGraphPart3::OnApply);
    connect(m_pAppend, &QCheckBox::clicked, this, &CDrawGraphPart3::OnAppendGraph);
    connect(m_pBaseLine, &QCheckBox::clicked, this, &CDrawGraphPart3::OnBaseLine);

    m_pExpansion = new CDrawGraphExpansion(this, m_doc);
    Create();

    installEventFilter(this);
    for (QWidget* w : findChildren<QWidget*>())
        if (w != m_pExpansion && !m_pExpansion->isAncestorOf(w))
            w->installEventFilter(this);
}

QPushButton* CDrawGraphPart3::RowButton(const QString& text, const QRect& r)
{
    // Enter in the limit edits must not press a button of the row.
    auto* b = new QPushButton(text, this);
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setGeometry(r);
    return b;
}

void CDrawGraphPart3::CreateControlRow()
{
    // SAVE, LOAD, the colour swatches, Base Line with its low and high limits, apply and
    // Append Graph, in that order (m_controlRow).
    m_pSave = RowButton(QStringLiteral("SAVE"), QRect(5, 20, 45, 18));
    m_pLoad = RowButton(QStringLiteral("LOAD"), QRect(52, 20, 45, 18));
    for (int i = 0; i < 6; ++i) {
        const QString name = QString::fromLatin1(kColourNames[i]);
        QPushButton* b = RowButton(QString(), QRect(100 + 20 * i, 20, 18, 18));
        QPixmap swatch(12, 12);
        swatch.fill(ToColour(GraphColour(name)));
        b->setIcon(QIcon(swatch));
        connect(b, &QPushButton::clicked, this, [this, name] { OnColour(name); });
        m_colourButtons.emplace_back(name, b);
    }
    m_pBaseLine = new QCheckBox(QStringLiteral("Base Line"), this);
    m_pBaseLine->setGeometry(222, 20, 72, 18);
    m_pLow = new QLineEdit(this);
    m_pLow->setGeometry(295, 20, 40, 18);
    m_pHigh = new QLineEdit(this);
    m_pHigh->setGeometry(340, 20, 40, 18);
    m_pApply = RowButton(QStringLiteral("apply "), QRect(385, 20, 50, 18));
    m_pAppend = new QCheckBox(QStringLiteral("Append Graph"), this);
    m_pAppend->setGeometry(440, 20, 110, 18);
    m_pAppend->setChecked(true);
    // The row in its order, each control at least as large as its text needs.
    m_controlRow = {m_pSave, m_pLoad};
    for (const auto& named : m_colourButtons)
        m_controlRow.push_back(named.second);
    for (QWidget* w : std::initializer_list<QWidget*>{m_pBaseLine, m_pLow, m_pHigh, m_pApply, m_pAppend})
        m_controlRow.push_back(w);
}

CDrawGraphPart3::~CDrawGraphPart3() = default;

void CDrawGraphPart3::Create()
{
    m_Area = GraphArea{};
    m_doc.Reset();
    // The curve colour comes from the type letter; no colour name is chosen yet.
    m_szColour.clear();
    m_penCurve = QPen(ToColour(GraphColour(GraphColourForType(m_doc.Type()))), 2, Qt::SolidLine);
    ShowBaseLines(0);
}

QPushButton* CDrawGraphPart3::ColourButton(const QString& name) const
{
    for (const auto& [n, b] : m_colourButtons)
        if (n == name)
            return b;
    return nullptr;
}

void CDrawGraphPart3::ShowBaseLines(int c)
{
    if (c < 0 || c >= m_doc.BaseLineCount())
        return;
    m_pLow->setText(QString::number(m_doc.BaseLow(c)));
    m_pHigh->setText(QString::number(m_doc.BaseHigh(c)));
}

void CDrawGraphPart3::SyncChannels()
{
    // A cleared history takes the cursors placed on it along.
    if (m_nCursorEpoch != m_doc.HistoryEpoch()) {
        m_nCursorEpoch = m_doc.HistoryEpoch();
        m_pChannelCursors.assign(std::size_t(m_doc.HistoryChannels() + 1), ChannelCursor{});
    }
    const std::size_t areas = std::size_t(m_doc.FrameChannels() + 1);
    if (m_pChannelAreas.size() != areas)
        m_pChannelAreas.assign(areas, GraphArea{});
}

void CDrawGraphPart3::RefreshData()
{
    m_pRepaint->Request();
}

// ---------------------------------------------------------------- layout and paint

void CDrawGraphPart3::ComputeLayout()
{
    SyncChannels();
    // The layout counts the client area's right and bottom edges one past its last pixel
    // column and row (QRect's right() and bottom() are that column and row): a plot is the
    // client width less 100 wide, 400 pixels in a 500-pixel window, so 100, 200 or 400
    // samples take 4, 2 or 1 pixels each.
    const QRect rc = rect();
    const int right = rc.left() + rc.width();
    const int bottom = rc.top() + rc.height();
    if (!m_doc.GraphMode()) {
        GraphArea& a = m_Area;
        a = GraphArea{};
        a.originX = rc.left() + 50;
        a.originY = bottom - 70;
        a.endXx = right - 50;
        a.endXy = a.originY;
        a.endYx = a.originX;
        a.endYy = rc.top() + 70;
        a.nHeight = a.originY - a.endYy;
        a.nWidth = a.endXx - a.originX;
        a.nRangeX = std::clamp(m_doc.SizeX(), 0, kMaxGraphSamples);
        ScaleGraphArea(a);
        m_nCursorX = m_nCursorSample >= 0 ? a.X(m_nCursorSample) : 0;
        LayoutGridLabels();
        return;
    }
    m_gridLabels.clear();
    const int channels = std::min<int>(m_doc.Channels(), int(m_pChannelAreas.size()) - 1);
    if (channels <= 0)
        return;
    const int band = (rc.height() - 140) / channels;
    // Each band keeps 20 pixels above its plot. A band of 20 pixels or less (more channels
    // than the window's height holds) would leave the plot no height, or a negative one that
    // draws it upside down over the neighbouring channels: such a band is all plot.
    const int margin = band > 20 ? 20 : 0;
    for (int c = 0; c < channels; ++c) {
        GraphArea& a = m_pChannelAreas[std::size_t(c)];
        a = GraphArea{};
        a.originX = rc.left() + 50;
        a.originY = rc.top() + 70 + (c + 1) * band;
        a.endXx = right - 50;
        a.endXy = a.originY;
        a.endYx = rc.left() + 50;
        a.endYy = a.originY - band + margin;
        a.nHeight = band - margin;
        a.nWidth = right - rc.left() - 100;
        a.nRangeX = std::clamp(m_doc.SizeX(), 0, kMaxGraphSamples);
        ScaleGraphArea(a);
    }
    LayoutGridLabels();
}

QRect CDrawGraphPart3::LabelBand(int c) const
{
    const QRect rc = rect();
    if (!m_doc.GraphMode())
        return QRect(QPoint(0, m_nControlsBottom + 2), rc.bottomRight());
    const int channels = std::min<int>(m_doc.Channels(), int(m_pChannelAreas.size()) - 1);
    if (c < 0 || c >= channels)
        return QRect();
    // The axis line is three pixels wide: the band below starts clear of it.
    const int top = c == 0 ? m_nControlsBottom + 2 : m_pChannelAreas[std::size_t(c) - 1].originY + 2;
    const int bottom = c + 1 < channels ? m_pChannelAreas[std::size_t(c) + 1].endYy - 1 : rc.bottom();
    return QRect(QPoint(0, top), QPoint(rc.right(), bottom));
}

int CDrawGraphPart3::TextWidth(const QString& text)
{
    if (m_widthFont != font()) {
        m_widthFont = font();
        m_textWidths.clear();
    }
    auto it = m_textWidths.find(text);
    if (it == m_textWidths.end()) {
        if (m_textWidths.size() > 4096)
            m_textWidths.clear();
        it = m_textWidths.emplace(text, fontMetrics().horizontalAdvance(text)).first;
    }
    return it->second;
}

void CDrawGraphPart3::LayoutGridLabels()
{
    // The grid's numbers sit where the grid puts them: the y values left of the axis beside
    // their lines, the sample numbers under the x axis beside theirs. Bands of many channels
    // and close grid lines leave no room for all of them: a label is kept only when its
    // rectangle lies inside its band and keeps two pixels from every label kept before it,
    // so no label covers another channel's axis or curve or runs into its neighbour.
    m_gridLabels.clear();
    const int textHeight = fontMetrics().height();
    auto layoutArea = [&](const GraphArea& a, int c) {
        const QRect band = LabelBand(c);
        if (band.height() < textHeight || a.nHeight <= 0 || a.nRangeX <= 0)
            return;
        // Labels of the channel above can reach into this band; those of earlier channels
        // cannot.
        std::size_t firstNear = m_gridLabels.size();
        while (firstNear > 0 && m_gridLabels[firstNear - 1].channel >= c - 1)
            --firstNear;
        auto place = [&](int x, int y, const QString& text) {
            const QRect r(x, y, TextWidth(text), textHeight);
            if (!band.contains(r))
                return;
            const QRect spaced = r.adjusted(-2, 0, 2, 0);
            for (std::size_t i = firstNear; i < m_gridLabels.size(); ++i)
                if (m_gridLabels[i].rect.intersects(spaced))
                    return;
            m_gridLabels.push_back({r, text, c});
        };
        for (int r = 1; r <= 4; ++r)
            place(a.originX - 25, a.originY - a.nHeight / 4 * r - 5, QString::number(256 / 4 * r));
        place(a.originX - 15, a.originY + 3, QStringLiteral("0"));
        for (int r = 1; r <= 10; ++r)
            place(a.originX + int(float(a.nStepX) * a.fScaleX * float(r)) - 15, a.originY + 3,
                  QString::number(a.nStepX * r));
    };
    if (!m_doc.GraphMode()) {
        layoutArea(m_Area, 0);
        return;
    }
    const int channels = std::min<int>(m_doc.Channels(), int(m_pChannelAreas.size()) - 1);
    for (int c = 0; c < channels; ++c)
        layoutArea(m_pChannelAreas[std::size_t(c)], c);
}

void CDrawGraphPart3::DrawText(QPainter& p, int x, int y, const QString& text)
{
    // Texts are placed by their top-left corner on an opaque background, as the dialog's
    // device context draws them. The same few labels (scale numbers, over-counts) come back
    // in every channel and every paint: they are laid out once and kept.
    if (m_textFont != p.font()) {
        m_textFont = p.font();
        m_texts.clear();
    }
    auto it = m_texts.find(text);
    if (it == m_texts.end()) {
        if (m_texts.size() > 4096)
            m_texts.clear();
        QStaticText laidOut(text);
        laidOut.setTextFormat(Qt::PlainText);
        laidOut.prepare(QTransform(), p.font());
        it = m_texts.emplace(text, std::make_pair(laidOut, p.fontMetrics().horizontalAdvance(text))).first;
    }
    p.fillRect(QRect(x, y, it->second.second, p.fontMetrics().height()), p.background());
    p.drawStaticText(QPoint(x, y), it->second.first);
}

void CDrawGraphPart3::DrawGrid(QPainter& p, GraphArea& a)
{
    p.setPen(QPen(QColor(191, 191, 191), 1, Qt::DotLine));
    if (a.nRangeX > 0) {
        for (int r = 1; r <= 10; ++r) {
            const int x = a.originX + int(float(a.nStepX) * a.fScaleX * float(r));
            p.drawLine(x, a.originY, x, a.endYy);
        }
    }
    for (int r = 1; r <= 4; ++r) {
        const int y = a.originY - a.nHeight / 4 * r;
        p.drawLine(a.originX, y, a.endXx, y);
    }
}

bool CDrawGraphPart3::DrawTextInBand(QPainter& p, int c, int x, int y, const QString& text)
{
    if (!LabelBand(c).contains(QRect(x, y, TextWidth(text), fontMetrics().height())))
        return false;
    DrawText(p, x, y, text);
    return true;
}

QString CDrawGraphPart3::PointReadout() const
{
    const GraphArea& a = m_Area;
    return m_doc.PointReadout(m_nCursorSample, a.nRangeX, m_nCursorX > a.originX && m_nCursorX < a.endXx);
}

void CDrawGraphPart3::DrawSingle(QPainter& p)
{
    GraphArea& a = m_Area;
    p.setPen(QPen(Qt::black, 3));
    p.drawLine(a.originX, a.originY, a.endXx, a.endXy);
    p.drawLine(a.originX, a.originY, a.endYx, a.endYy);
    if (a.nRangeX <= 0)
        return; // no samples: the axes only
    DrawGrid(p, a);
    for (const GraphLabel& l : m_gridLabels)
        DrawText(p, l.rect.x(), l.rect.y(), l.text);
    const QString readout = PointReadout();
    if (!readout.isEmpty()) {
        p.setPen(Qt::black);
        DrawTextInBand(p, 0, a.endXx - 185, a.endYy, readout);
    }
    if (m_bClicked && m_nCursorSample >= 0) {
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(m_nCursorX, a.originY, m_nCursorX, a.endYy);
    }
    DrawRows(p);
    if (m_bBaseLine) {
        p.setPen(QPen(Qt::red, 1));
        p.drawLine(a.originX, a.Y(m_doc.BaseLow(0)), a.endXx, a.Y(m_doc.BaseLow(0)));
        p.drawLine(a.originX, a.Y(m_doc.BaseHigh(0)), a.endXx, a.Y(m_doc.BaseHigh(0)));
    }
}

void CDrawGraphPart3::DrawRows(QPainter& p)
{
    // The earlier rows in black (when appending), the newest over them in its colour.
    const GraphArea& a = m_Area;
    const int newest = m_doc.HistoryIndex();
    if (newest < 0)
        return;
    std::vector<QPoint> pts;
    pts.reserve(std::size_t(a.nRangeX));
    auto draw = [&](const std::uint8_t* values) {
        pts.clear();
        for (int i = 1; i < a.nRangeX; ++i)
            pts.emplace_back(a.X(i), a.Y(values[i]));
        if (pts.size() > 1)
            DrawCurve(p, pts.data(), int(pts.size()));
    };
    if (m_bAppendGraph) {
        p.setPen(QPen(Qt::black, 1));
        for (int i = 0; i < GraphDocument::kRowSlots; ++i)
            if (const std::uint8_t* values = m_doc.RowValues(i); values && i != newest)
                draw(values);
    }
    if (const std::uint8_t* values = m_doc.RowValues(newest)) {
        p.setPen(m_penCurve);
        draw(values);
    }
}

QString CDrawGraphPart3::ChannelReadout(int c)
{
    SyncChannels();
    if (c < 0 || c >= int(m_pChannelCursors.size()) - 1 || c >= int(m_pChannelAreas.size()) - 1)
        return QString();
    const GraphArea& a = m_pChannelAreas[std::size_t(c)];
    const ChannelCursor& cur = m_pChannelCursors[std::size_t(c)];
    return m_doc.ChannelReadout(c, cur.nSample, a.nRangeX, cur.bShown && cur.x > a.originX && cur.x <= a.endXx);
}

void CDrawGraphPart3::DrawChannelCursor(QPainter& p, int c)
{
    const GraphArea& a = m_pChannelAreas[std::size_t(c)];
    const ChannelCursor& cur = m_pChannelCursors[std::size_t(c)];
    if (cur.bShown) {
        p.setPen(QPen(QColor(0, 0, 255), 2));
        p.drawLine(cur.x, a.originY, cur.x, a.endYy);
    }
}

void CDrawGraphPart3::PlotChannelHistory(QImage& layer, int c)
{
    const GraphArea& a = m_pChannelAreas[std::size_t(c)];
    const int n = a.nRangeX;
    const int newest = m_doc.HistoryIndex();
    if (newest < 0 || n <= 0)
        return;
    std::vector<QPoint> pts(static_cast<std::size_t>(n));
    for (int i = 0; i < GraphDocument::kFrameSlots; ++i) {
        const std::uint8_t* s = i == newest ? nullptr : m_doc.ChannelSamples(i, c, n);
        if (!s)
            continue;
        for (int q = 0; q < n; ++q)
            pts[std::size_t(q)] = QPoint(a.X(q + 1), a.Y(s[q]));
        PlotPolyline(layer, pts.data(), n);
    }
}

void CDrawGraphPart3::DrawChannel(QPainter& p, int c)
{
    GraphArea& a = m_pChannelAreas[std::size_t(c)];
    const int n = a.nRangeX;
    const std::uint8_t* s = n > 0 ? m_doc.ChannelSamples(m_doc.HistoryIndex(), c, n) : nullptr;
    if (s) {
        std::vector<QPoint> pts(static_cast<std::size_t>(n));
        for (int q = 0; q < n; ++q)
            pts[std::size_t(q)] = QPoint(a.X(q + 1), a.Y(s[q]));
        p.setPen(m_penCurve);
        DrawCurve(p, pts.data(), n);
    }
    m_doc.CountOver(c, n, [&](int q, int count) {
        // Each new highest count is written where it was reached; the label background
        // stays for the rest of the paint.
        p.setBackground(QColor(191, 191, 255));
        p.setPen(Qt::black);
        DrawTextInBand(p, c, a.X(q), a.Y(s[q - 1]), QString::number(count));
    });
    a.xLast = a.X(n);
    const QString readout = ChannelReadout(c);
    if (!readout.isEmpty()) {
        p.setPen(Qt::black);
        DrawTextInBand(p, c, a.endXx - 185, a.endYy, readout);
        DrawTextInBand(p, c, a.endXx - 185, a.endYy + 20, QString::asprintf("Over Count %4d", m_doc.OverCount(c)));
    }
}

void CDrawGraphPart3::paintEvent(QPaintEvent* event)
{
    const RepaintThrottle::PaintScope measured(m_pRepaint, event);
    m_bAppendGraph = m_pAppend->isChecked() ? 1 : 0;
    m_bBaseLine = m_pBaseLine->isChecked() ? 1 : 0;
    QPainter p(this);
    p.setBackground(Qt::white);
    ComputeLayout();
    if (!m_doc.GraphMode()) {
        DrawSingle(p);
        return;
    }
    const int channels = std::min<int>(m_doc.Channels(), int(m_pChannelAreas.size()) - 1);
    if (channels <= 0)
        return;
    DrawChannelAxes(p, channels);
    if (m_pChannelAreas[0].nRangeX <= 0)
        return; // no samples: the axes only
    // Per channel band, bottom to top: grid, cursor, the earlier frames in black, the newest
    // frame in its colour, labels and readouts, base lines. The bands do not overlap, so each
    // step runs for every channel before the next.
    for (int c = 0; c < channels; ++c)
        if (IsPlotted(c))
            DrawGrid(p, m_pChannelAreas[std::size_t(c)]);
    for (const GraphLabel& l : m_gridLabels)
        DrawText(p, l.rect.x(), l.rect.y(), l.text);
    const int drawn = std::min(channels, int(m_pChannelCursors.size()));
    for (int c = 0; c < drawn; ++c)
        if (IsPlotted(c))
            DrawChannelCursor(p, c);
    if (m_bAppendGraph)
        DrawHistoryLayer(p, drawn);
    DrawNewestFrame(p, drawn);
    if (m_bBaseLine)
        DrawBaseLineMarks(p, channels);
}

bool CDrawGraphPart3::IsPlotted(int c) const
{
    // With more channels than the window has pixel rows a band is 0 pixels: such channels
    // show their axes only until the window is made taller.
    return m_pChannelAreas[std::size_t(c)].nHeight > 0;
}

void CDrawGraphPart3::DrawChannelAxes(QPainter& p, int channels)
{
    p.setPen(QPen(Qt::black, 3));
    for (int c = 0; c < channels; ++c) {
        const GraphArea& a = m_pChannelAreas[std::size_t(c)];
        p.drawLine(a.originX, a.originY, a.endXx, a.endXy);
        p.drawLine(a.originX, a.originY, a.endYx, a.endYy);
    }
}

void CDrawGraphPart3::DrawHistoryLayer(QPainter& p, int drawn)
{
    // The earlier frames (nine curves a channel) are plotted into one coverage layer, which
    // is far cheaper than stroking each of them.
    if (m_historyLayer.size() != size())
        m_historyLayer = QImage(size(), QImage::Format_Alpha8);
    m_historyLayer.fill(0);
    for (int c = 0; c < drawn; ++c)
        if (IsPlotted(c))
            PlotChannelHistory(m_historyLayer, c);
    p.drawImage(0, 0, m_historyLayer);
}

void CDrawGraphPart3::DrawNewestFrame(QPainter& p, int drawn)
{
    // A channel without pixel rows is not drawn; its over-count is 0.
    for (int c = 0; c < drawn; ++c) {
        if (IsPlotted(c)) {
            DrawChannel(p, c);
        } else {
            m_doc.ClearOverCount(c);
            GraphArea& a = m_pChannelAreas[std::size_t(c)];
            a.xLast = a.X(a.nRangeX);
        }
    }
}

void CDrawGraphPart3::DrawBaseLineMarks(QPainter& p, int channels)
{
    // The low and high limits of each plotted channel, in red across its band.
    p.setPen(QPen(Qt::red, 1));
    for (int c = 0; c < channels; ++c) {
        const GraphArea& a = m_pChannelAreas[std::size_t(c)];
        if (!IsPlotted(c))
            continue;
        for (int v : {m_doc.BaseLow(c), m_doc.BaseHigh(c)})
            p.drawLine(a.originX, a.Y(v), a.endXx, a.Y(v));
    }
}

void CDrawGraphPart3::PlaceControls()
{
    // Left to right from x 5 at y 20, each control at its set width or the width its text
    // needs, whichever is larger; a control that would pass the right edge starts a new row.
    // The plots begin at y 70, so two rows fit above them.
    int x = 5;
    int y = 20;
    int rowHeight = 0;
    const int textHeight = fontMetrics().height();
    for (QWidget* w : m_controlRow) {
        // Check boxes know their size (box, spacing, text); a push button's hint carries a
        // style's minimum width, so its text is measured instead.
        int needed = 0;
        if (auto* box = qobject_cast<QCheckBox*>(w))
            needed = box->sizeHint().width();
        else if (auto* b = qobject_cast<QPushButton*>(w); b && !b->text().isEmpty())
            needed = b->fontMetrics().horizontalAdvance(b->text()) + 12;
        const int width = std::max(w->width(), needed);
        const int height = std::max(18, textHeight + 4);
        if (x > 5 && x + width > this->width() - 5) {
            x = 5;
            y += rowHeight + 2;
            rowHeight = 0;
        }
        w->setGeometry(x, y, width, height);
        x += width + 2;
        rowHeight = std::max(rowHeight, height);
    }
    m_nControlsBottom = y + rowHeight;
}

void CDrawGraphPart3::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    PlaceControls();
    update();
}

// ---------------------------------------------------------------- mouse and keys

void CDrawGraphPart3::PlaceCursor(const QPoint& pt, bool showExpansion)
{
    m_bClicked = 1;
    m_ptClick = pt;
    ComputeLayout();
    if (!m_doc.GraphMode()) {
        const std::optional<int> s = m_Area.SampleAt(pt.x());
        if (s && *s >= 0) {
            m_nCursorSample = *s;
            m_nCursorX = m_Area.X(*s);
        }
        update();
        return;
    }
    const int channels = std::min<int>(m_doc.Channels(), int(m_pChannelAreas.size()) - 1);
    for (int c = 0; c < channels && c < int(m_pChannelCursors.size()) - 1; ++c) {
        const GraphArea& a = m_pChannelAreas[std::size_t(c)];
        if (pt.y() < a.endYy || pt.y() > a.originY)
            continue;
        m_doc.SelectChannel(c);
        ShowBaseLines(c);
        if (const std::optional<int> s = a.SampleAt(pt.x())) {
            ChannelCursor& cur = m_pChannelCursors[std::size_t(c)];
            cur.bShown = true;
            cur.x = pt.x();
            cur.nSample = *s;
        }
        if (showExpansion) {
            // The expansion takes the keyboard as it shows: its Escape, arrows and Enter must
            // reach it, never this window, which closes on Escape. A window manager would
            // give it the keyboard; without one nobody else does.
            m_pExpansion->show();
            m_pExpansion->raise();
            m_pExpansion->activateWindow();
        }
        update();
        return;
    }
}

void CDrawGraphPart3::MoveCursor(int direction)
{
    if (!m_bClicked)
        return;
    ComputeLayout();
    if (!m_doc.GraphMode()) {
        if (m_Area.fScaleX <= 0 || m_nCursorSample < 0)
            return;
        const int x = int(float(m_nCursorX) + float(direction) * m_Area.fScaleX);
        if (const std::optional<int> s = m_Area.SampleAt(x); s && *s >= 0) {
            m_nCursorSample = *s;
            m_nCursorX = m_Area.X(*s);
        }
        update();
        return;
    }
    const int c = m_doc.SelectedChannel();
    if (c < 0 || c >= int(m_pChannelCursors.size()) - 1 || c >= int(m_pChannelAreas.size()) - 1)
        return;
    const GraphArea& a = m_pChannelAreas[std::size_t(c)];
    ChannelCursor& cur = m_pChannelCursors[std::size_t(c)];
    if (a.fScaleX <= 0 || !cur.bShown)
        return;
    cur.x = int(float(cur.x) + float(direction) * a.fScaleX);
    cur.nSample = a.SampleAt(cur.x).value_or(cur.nSample);
    update();
}

void CDrawGraphPart3::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        PlaceCursor(e->position().toPoint(), false);
    else if (e->button() == Qt::RightButton)
        PlaceCursor(e->position().toPoint(), m_doc.GraphMode());
}

void CDrawGraphPart3::wheelEvent(QWheelEvent* e)
{
    const QPoint d = e->angleDelta();
    m_nWheelRest += d.y() != 0 ? d.y() : d.x();
    const int steps = m_nWheelRest / 120;
    m_nWheelRest -= steps * 120;
    e->accept();
    // Shift moves the high line alone, Ctrl the low line alone, neither both of them.
    const BaseLineWheel which = e->modifiers() & Qt::ShiftModifier     ? BaseLineWheel::HighOnly
                                : e->modifiers() & Qt::ControlModifier ? BaseLineWheel::LowOnly
                                                                       : BaseLineWheel::Both;
    if (!m_doc.WheelBaseLines(steps, which))
        return;
    ShowBaseLines(m_doc.SelectedChannel());
    update();
}

bool CDrawGraphPart3::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true; // swallowed
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            if (m_bClicked) {
                MoveCursor(key == Qt::Key_Left ? -1 : 1);
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, e);
}

// ---------------------------------------------------------------- commands

void CDrawGraphPart3::OnAppendGraph()
{
    m_bAppendGraph = m_pAppend->isChecked() ? 1 : 0;
    update();
}

void CDrawGraphPart3::OnBaseLine()
{
    m_bBaseLine = m_pBaseLine->isChecked() ? 1 : 0;
    update();
}

void CDrawGraphPart3::OnApply()
{
    const int low = LeadingDecimal(m_pLow->text());
    const int high = LeadingDecimal(m_pHigh->text());
    if (!m_doc.ApplyBaseLines(low, high))
        return;
    m_nBaseLowEdit = low;
    m_nBaseHighEdit = high;
    update();
}

void CDrawGraphPart3::OnColour(const QString& name)
{
    m_szColour = name;
    m_penCurve = QPen(ToColour(GraphColour(name)), 2, Qt::SolidLine);
    update();
}

// ---------------------------------------------------------------- close

void CDrawGraphPart3::CloseGraph()
{
    if (m_bClosed)
        return;
    m_bClosed = true;
    m_pExpansion->hide();
    m_doc.Release();
    m_pChannelAreas.clear();
    m_pChannelCursors.clear();
    m_nCursorEpoch = m_doc.HistoryEpoch();
    const int code = GraphCloseCode(m_doc.Model(), m_doc.Type());
    if (code != 0 && m_pCloseCode)
        *m_pCloseCode = code;
    if (m_onClosed)
        m_onClosed(this); // the owner hides the window and deletes it later
}

void CDrawGraphPart3::closeEvent(QCloseEvent* e)
{
    CloseGraph();
    e->accept();
}

void CDrawGraphPart3::reject()
{
    // Esc closes the window the same way as its close box.
    close();
}

// ---------------------------------------------------------------- files

QString CDrawGraphPart3::ImageFolder(int model) const
{
    return m_imageFolders ? m_imageFolders(model) : QString();
}

void CDrawGraphPart3::Tell(const QString& text, bool posted)
{
    if (posted)
        platform::PostMessageBox(text, QString(), platform::MessageIcon::Warning);
    else
        platform::ShowMessage(text, QString(), platform::MessageButtons::Ok, platform::MessageIcon::Warning,
                              this);
}

void CDrawGraphPart3::SetTitleFromPath(const QString& path)
{
    setWindowTitle(GraphTitleFromPath(windowTitle(), path));
}

bool CDrawGraphPart3::WriteGraphFile(const QString& path, bool posted, bool newFile)
{
    QString written;
    QString error;
    if (!m_doc.Save(path, newFile, &written, &error)) {
        Tell(QStringLiteral("%1\n%2").arg(QDir::toNativeSeparators(written), error), posted);
        return false;
    }
    SetTitleFromPath(written);
    return true;
}

void CDrawGraphPart3::SetRepaintBudget(std::shared_ptr<RepaintBudget> budget)
{
    m_pRepaint->SetBudget(std::move(budget));
}

QString CDrawGraphPart3::ChooseGraphFile(bool save, const QString& path)
{
    return m_chooser ? m_chooser(this, save, path, RawFilter())
                     : ChooseGraphFileByDialog(this, save, path, RawFilter());
}

QString CDrawGraphPart3::NumberedGraphPath(const QString& folder, const QString& stem, bool posted)
{
    bool tooMany = false;
    const QString path = FreeNumberedGraphPath(folder, stem, &tooMany);
    if (tooMany)
        Tell(QString::fromLatin1(kGraphTooManyFiles), posted);
    return path; // empty when every number is taken: nothing is overwritten
}

void CDrawGraphPart3::OnSave()
{
    const QString name = GraphWindowName(windowTitle());
    const QString key = QStringLiteral("Recent_%1").arg(name);
    Profile profile(Profile::WinIniPath());
    QString folder = profile.GetProfileString(QString::fromLatin1(kGraphSaveSection), key);
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        if (folder.isEmpty() || !QDir(folder).exists())
            folder = QDir::homePath();
    }
    const QString chosen = ChooseGraphFile(true, JoinGraphPath(folder, QString::fromLatin1(kSaveFileName)));
    if (chosen.isEmpty())
        return;
    const QFileInfo info(chosen);
    const QString dir = info.absolutePath();
    profile.WriteProfileString(QString::fromLatin1(kGraphSaveSection), key,
                               dir.endsWith('/') ? dir : dir + '/');

    if (info.fileName() == QLatin1String(kSaveFileName)) {
        const QString path = NumberedGraphPath(dir, name, false);
        if (!path.isEmpty())
            WriteGraphFile(path, false);
        return;
    }
    const QString path = GraphSavePath(chosen, name);
    if (QFileInfo::exists(rawfile::WithSaveSuffix(path)) &&
        platform::ShowMessage(QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                  .arg(QDir::toNativeSeparators(rawfile::WithSaveSuffix(path))),
                              QString(), platform::MessageButtons::YesNo, platform::MessageIcon::Question,
                              this) != platform::MessageAnswer::Yes)
        return;
    WriteGraphFile(path, false);
}

void CDrawGraphPart3::AutoSaveGraph()
{
    if (!m_doc.TakeAutoSave())
        return;
    const std::optional<QString> folder = m_doc.AutoSaveFolder(m_imageFolders);
    if (!folder)
        return;
    if (!folder->isEmpty() && !QDir().mkpath(*folder)) {
        Tell(QStringLiteral("%1\ncannot be created.").arg(QDir::toNativeSeparators(*folder)), true);
        return;
    }
    const QString path =
        NumberedGraphPath(*folder, QStringLiteral("Type") + GraphWindowNumber(windowTitle()), true);
    if (!path.isEmpty())
        WriteGraphFile(path, true, true);
}

void CDrawGraphPart3::OnLoad()
{
    const int model = m_doc.Model();
    if (model != kGraphModelPart3 && model != kGraphModelPart4)
        return;
    const QString chosen = ChooseGraphFile(false, JoinGraphPath(ImageFolder(model), QStringLiteral("*.RAW")));
    if (chosen.isEmpty()) {
        update();
        return;
    }
    const QString path = rawfile::WithLoadSuffix(chosen);
    switch (m_doc.Load(path)) {
    case GraphLoadResult::Bad:
        Tell(QString::fromLatin1(kGraphBadFile), false);
        return;
    case GraphLoadResult::ChannelGraph:
        // A loaded frame is shown over the earlier ones.
        m_bAppendGraph = 1;
        m_pAppend->setChecked(true);
        update();
        break;
    case GraphLoadResult::Rows:
        update();
        break;
    case GraphLoadResult::NotOpened:
        break;
    }
    SetTitleFromPath(path);
}

} // namespace viewers
