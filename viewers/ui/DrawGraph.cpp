/*
 * Keeps a chart of recent values, a colour button and a shared curve stroke. The 1000 x 512 chart
 * surface lives in CDrawGraphChart; CDrawGraph holds the values in ChartValues and paints dots
 * straight into that surface, then asks the chart to copy it to the screen. The dialog tells its
 * owner it has closed through the closed handler, both from EXIT and from its destructor.
 */
#include "viewers/ui/DrawGraph.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <vector>

namespace viewers {

namespace {
const QColor kChartBack(30, 30, 30);
const QColor kChartDot(250, 10, 10);
} // namespace

void DrawCurve(QPainter& p, const QPoint* points, int count)
{
    // One point, or none, makes no line.
    if (count < 2)
        return;
    // A width of 0 or 1 takes the plain polyline. Wider pens get one segment per pair of points,
    // so 4 points become 3 lines.
    if (p.pen().width() <= 1) {
        p.drawPolyline(points, count);
        return;
    }
    std::vector<QLine> lines;
    lines.reserve(std::size_t(count) - 1);
    for (int i = 1; i < count; ++i)
        lines.emplace_back(points[i - 1], points[i]);
    p.drawLines(lines.data(), int(lines.size()));
}

// ---------------------------------------------------------------- CDrawBtn

CDrawBtn::CDrawBtn(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void CDrawBtn::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    // Fills the whole face first, because the bevel and text below draw only lines and glyphs over
    // it.
    p.fillRect(r, m_crBack);
    // Raised: light top-left, dark bottom-right; sunken the other way round.
    const bool down = isDown();
    const QColor light = down ? QColor(64, 64, 64) : QColor(255, 255, 255);
    const QColor dark = down ? QColor(255, 255, 255) : QColor(64, 64, 64);
    p.setPen(light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(dark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    p.setPen(m_crText);
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        // The focus frame sits 3 pixels inside the bevel so it never covers the light and dark
        // edges.
        opt.rect = r.adjusted(3, 3, -3, -3);
        opt.backgroundColor = m_crBack;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}

// ---------------------------------------------------------------- chart control

CDrawGraphChart::CDrawGraphChart(QWidget* parent)
    : QWidget(parent), m_surface(1000, 512, QImage::Format_RGB32)
{
    m_surface.fill(kChartBack);
}

void CDrawGraphChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The widget is 1002 x 514, so the 1000 x 512 surface copied at (1, 1) leaves a one-pixel
    // border.
    p.drawImage(1, 1, m_surface);
}

// ---------------------------------------------------------------- CDrawGraph

CDrawGraph::CDrawGraph(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("DRAW GRAPH"));
    m_pChart = new CDrawGraphChart(this);
    m_pChart->setGeometry(4, 55, 1002, 514);
    m_pExit = new QPushButton(QStringLiteral("EXIT"), this);
    m_pExit->setGeometry(4, 12, 90, 30);
    m_pRestart = new QPushButton(QStringLiteral("RESTART"), this);
    m_pRestart->setGeometry(100, 12, 90, 30);
    m_pRestart->setAutoDefault(false);
    setFixedSize(1014, 577);
    connect(m_pExit, &QPushButton::clicked, this, &CDrawGraph::OnExit);
    connect(m_pRestart, &QPushButton::clicked, this, &CDrawGraph::OnRestart);
}

CDrawGraph::~CDrawGraph()
{
    // Runs the closed handler even after OnExit has already run it.
    TellOwner();
}

void CDrawGraph::TellOwner()
{
    if (m_onClosed)
        m_onClosed();
}

void CDrawGraph::AddValue(int v)
{
    m_values.AddValue(v);
    QPainter p(&m_pChart->Surface());
    auto dots = [&](const std::vector<int>& list, const QColor& colour) {
        const int n = int(list.size());
        for (int k = 0; k < n; ++k)
            p.fillRect(ChartValues::DotX(n, k), ChartValues::DotY(list[std::size_t(k)]), 2, 2, colour);
    };
    // Old dots are painted over in the background colour before the new ones are drawn. In the
    // other order, a new dot at an old position would be wiped out.
    dots(m_values.PrevValues(), kChartBack);
    dots(m_values.Values(), kChartDot);
    // The painter on the surface is ended before the chart is asked to repaint from that surface.
    p.end();
    m_pChart->update();
}

void CDrawGraph::OnRestart()
{
    m_values.Restart();
}

void CDrawGraph::OnExit()
{
    TellOwner();
    hide();
}

} // namespace viewers
