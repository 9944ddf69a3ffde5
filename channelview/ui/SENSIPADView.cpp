/*
 * Draws the document's CF channels as six stacked line graphs and hands the CF stream to the
 * document. Data enters through OnPortData; the document's Changed signal triggers update(), and
 * paintEvent calls Render, which draws axes, grids, curves and the cursor line in that order.
 * resizeEvent recomputes the widget geometry (m_geo) and the hit rectangles (m_rcGraph) that the
 * mouse handlers test. A press places the cursor on a sample, a move drags the line, and a release
 * emits the readout. The wheel steps the document through its files.
 */
#include "channelview/ui/SENSIPADView.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QWheelEvent>

namespace sensipad {

CSENSIPADView::CSENSIPADView(CSENSIPADDoc* doc, QWidget* parent) : QWidget(parent), m_pDoc(doc)
{
    // paintEvent fills the whole rectangle white, so Qt does not need to erase the widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 150);
    connect(m_pDoc, &CChannelDoc::Changed, this, qOverload<>(&QWidget::update));
    // m_rcGraph is only filled in resizeEvent, so until the first resize no press hits a graph.
    m_geo = Layout(width(), height());
    m_fXScale = m_geo.xScale;
}

CSENSIPADView::Geometry CSENSIPADView::Layout(int width, int height)
{
    Geometry g;
    // Worked example for a 650 x 350 surface: W=500, H=300, xStep=50, h=50, yStep=12, xScale=1.0
    // and yScale≈0.195. xScale is W/500, so a grid step of W/10 covers about 50 samples.
    g.W = width - 150;
    g.H = height - 50;
    g.originY = height - 50;
    g.xStep = g.W / 10;
    g.h = g.H / 6;
    g.yStep = g.H / 24;
    g.xScale = float(g.W * 0.002);
    g.yScale = float(g.h) / 256.0f;
    return g;
}

void CSENSIPADView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The cursor's coordinates belong to the old layout, so it is hidden rather than drawn in the
    // wrong place.
    m_bCursor = false;
    m_geo = Layout(width(), height());
    m_fXScale = m_geo.xScale;
    for (int k = 0; k < 6; ++k)
        m_rcGraph[k] = QRect(0, k * m_geo.h, m_geo.W, m_geo.h);
}

QPoint CSENSIPADView::Logical(const QPointF& devicePos) const
{
    const QPoint p = devicePos.toPoint();
    // This is the inverse of GraphPainter::At: x is shifted by originX and y is flipped about
    // originY.
    return QPoint(p.x() - m_geo.originX, m_geo.originY - p.y());
}

void CSENSIPADView::OnPortData(const QByteArray& block)
{
    m_pDoc->OnStreamData(block);
}

void CSENSIPADView::OnUsbRead(const QByteArray& block)
{
    // Only the byte count is kept, and the repaint shows nothing new from the block.
    m_nUsbBytes += block.size();
    update();
}

void CSENSIPADView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    Render(painter, width(), height());
}

namespace {

// Draws at logical points: the origin lies at (originX, originY) in device pixels and y
// grows upwards. Text is placed at mapped points, never mirrored.
class GraphPainter
{
public:
    GraphPainter(QPainter& painter, int originX, int originY)
        : m_painter(painter), m_fm(painter.font()), m_originX(originX), m_originY(originY)
    {
    }
    QPoint At(double x, double y) const { return QPoint(int(x) + m_originX, m_originY - int(y)); }
    // Horizontally centred, top at the point.
    void TextTop(const QPoint& p, const QString& text)
    {
        m_painter.drawText(p.x() - m_fm.horizontalAdvance(text) / 2, p.y() + m_fm.ascent(), text);
    }
    // Centred on the point, vertically on the text's baseline.
    void TextBaseline(const QPoint& p, const QString& text)
    {
        m_painter.drawText(p.x() - m_fm.horizontalAdvance(text) / 2, p.y(), text);
    }

private:
    QPainter& m_painter;
    const QFontMetrics m_fm;
    const int m_originX;
    const int m_originY;
};

} // namespace

void CSENSIPADView::Render(QPainter& painter, int width, int height)
{
    // The layout is computed for the requested size, not taken from m_geo, so a printed page gets
    // its own scale.
    const Geometry g = Layout(width, height);
    m_draw = m_pDoc->Channels();
    DrawAxes(painter, g);
    DrawGrids(painter, g);
    // Curves, unless channel 0 starts with 0.
    if (m_draw.ch[0][0] != 0)
        DrawCurves(painter, g);
    // The cursor coordinates belong to the widget's own layout, so a surface of any other size (a
    // printed page) omits the line.
    if (m_bCursor && width == this->width() && height == this->height()) {
        const GraphPainter at(painter, g.originX, g.originY);
        painter.setPen(QPen(QColor(102, 153, 255), 1, Qt::SolidLine));
        painter.setBackgroundMode(Qt::TransparentMode);
        painter.drawLine(at.At(m_nCursorX, m_nCursorY0), at.At(m_nCursorX, m_nCursorY1));
    }
}

// Axes and channel labels.
void CSENSIPADView::DrawAxes(QPainter& painter, const Geometry& g)
{
    GraphPainter at(painter, g.originX, g.originY);
    painter.setPen(QPen(Qt::black, 2, Qt::SolidLine));
    // Seven horizontal lines bound the six graphs.
    for (int k = 0; k <= 6; ++k)
        painter.drawLine(at.At(g.W, k * g.h), at.At(0, k * g.h));
    painter.drawLine(at.At(0, 0), at.At(0, 6 * g.h));
    painter.setPen(QColor(255, 0, 0));
    for (int k = 0; k < 6; ++k)
        at.TextTop(at.At(g.W, k * g.h - 5), QStringLiteral("Channel%1").arg(5 - k));
}

// Grids with their numbers.
void CSENSIPADView::DrawGrids(QPainter& painter, const Geometry& g)
{
    GraphPainter at(painter, g.originX, g.originY);
    const QPen dotted(Qt::black, 1, Qt::DotLine);
    for (int k = 0; k < 6; ++k) {
        for (int c = 1; c <= 3; ++c) {
            const int y = k * g.h + c * g.yStep;
            painter.setPen(dotted);
            painter.drawLine(at.At(g.W, y), at.At(0, y));
            painter.setPen(Qt::black);
            // The value labels sit at x = -20, inside the 100 px left margin.
            at.TextBaseline(at.At(-20, y), QString::number(64 * c));
        }
        for (int d = 1; d <= 9; ++d) {
            const int x = d * g.xStep;
            painter.setPen(dotted);
            // The vertical lines span all six graphs. Only their sample-number labels are repeated
            // below each graph.
            painter.drawLine(at.At(x, 0), at.At(x, 6 * g.h));
            painter.setPen(Qt::black);
            at.TextTop(at.At(x, k * g.h - 5), QString::number(50 * d));
        }
    }
}

void CSENSIPADView::DrawCurves(QPainter& painter, const Geometry& g) const
{
    const GraphPainter at(painter, g.originX, g.originY);
    painter.setPen(QPen(Qt::black, 1));
    for (int i = 0; i < 6; ++i) {
        // Channel i is drawn in graph 5 - i, matching the labels.
        const int base = (5 - i) * g.h;
        QPolygon line;
        line.reserve(CfChannels::kValues + 1);
        // The polyline starts on the baseline at x = 0. Sample j-1 then goes to x = j*xScale,
        // giving kValues+1 points. With h=50, the value 128 rises 25 px above the base.
        line << at.At(0, base);
        for (int j = 1; j <= CfChannels::kValues; ++j)
            line << at.At(int(float(j) * g.xScale),
                          int(float(base) + float(m_draw.ch[std::size_t(i)][std::size_t(j - 1)]) * g.yScale));
        painter.drawPolyline(line);
    }
}

QString CSENSIPADView::CursorText() const
{
    const int s = m_nCursorSample;
    // A press to the right of the last sample yields an index with no value. For example, with
    // xScale 1.0, a press at x 400 gives sample 400, and the readout shows "-".
    if (s < 0 || s >= CfChannels::kValues)
        return QStringLiteral("Channel[%1] - x : %2, y : -").arg(m_nCursorChannel).arg(s);
    return QStringLiteral("Channel[%1] - x : %2, y : %3")
        .arg(m_nCursorChannel)
        .arg(s)
        .arg(m_pDoc->Channels().ch[std::size_t(m_nCursorChannel)][std::size_t(s)]);
}

void CSENSIPADView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = Logical(event->position());
    for (int k = 0; k < 6; ++k) {
        const QRect& r = m_rcGraph[k];
        // The rectangles are half-open, so a point on a shared border belongs to only one graph.
        if (p.x() >= r.left() && p.x() < r.left() + r.width() && p.y() >= r.top() && p.y() < r.top() + r.height()) {
            m_nCursorChannel = 5 - k;
            // The sample index is truncated from x / xScale, and a zero scale on a tiny widget
            // gives sample 0. The line is then snapped to that sample's pixel: with xScale 1.2, a
            // press at x 100 gives sample 83 and a cursor line at x 99.
            m_nCursorSample = m_fXScale > 0 ? int(float(p.x()) / m_fXScale) : 0;
            m_nCursorX = int(float(m_nCursorSample) * m_fXScale);
            m_nCursorY0 = r.top();
            m_nCursorY1 = r.top() + r.height();
            m_bCursor = true;
            update();
            return;
        }
    }
}

void CSENSIPADView::mouseMoveEvent(QMouseEvent* event)
{
    // Only the line's x follows the drag. m_nCursorSample keeps the pressed sample, so the release
    // readout reports that sample.
    if (m_bCursor && event->buttons() == Qt::LeftButton) {
        m_nCursorX = Logical(event->position()).x();
        update();
    }
}

void CSENSIPADView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_bCursor)
        return;
    // The readout is emitted once per press, on release.
    emit StatusText(CursorText());
    update();
}

void CSENSIPADView::wheelEvent(QWheelEvent* event)
{
    // The steps that m_wheel yields for the vertical angle delta are passed to the document's
    // StepFiles.
    m_pDoc->StepFiles(m_wheel.Take(event->angleDelta().y()));
    event->accept();
}

} // namespace sensipad
