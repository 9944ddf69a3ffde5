/*
 * Implements the IR view on a scroll area. The document's three channels are drawn into one 72 by
 * 42 grey image, which is scaled by the zoom with pixel replication and shifted by the scroll bar
 * values. The channel rectangles from SetAreas, in zoomed content pixels, map the pointer back to
 * channel cells for the readout, and mouse releases change the zoom, the areas and the scroll
 * sizes together.
 */
#include "channelview/ui/IRView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

namespace sensipad {

namespace {
// Inside a channel area: the right and bottom edges lie outside.
bool Inside(const QRect& r, const QPoint& p)
{
    return p.x() >= r.left() && p.x() < r.left() + r.width() && p.y() >= r.top() && p.y() < r.top() + r.height();
}

template <typename Rows>
void DrawRows(QImage& image, const Rows& rows, int x0, int y0)
{
    int y = y0;
    for (const auto& row : rows) {
        int x = x0;
        for (int v : row) {
            // Only the low eight bits of a value set its grey, so 256 draws black like 0.
            const int g = v & 0xFF;
            image.setPixel(x++, y, qRgb(g, g, g));
        }
        ++y;
    }
}
} // namespace

CIRView::CIRView(CIRDoc* doc, QWidget* parent) : QAbstractScrollArea(parent), m_pDoc(doc)
{
    viewport()->setMouseTracking(true);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    SetAreas();
    connect(m_pDoc, &CChannelDoc::Changed, viewport(), qOverload<>(&QWidget::update));
    OnInitialUpdate();
}

void CIRView::OnInitialUpdate()
{
    SetScrollSizes(QSize(72, 42));
}

void CIRView::SetScrollSizes(const QSize& size)
{
    m_scrollSize = size;
    const QSize view = viewport()->size();
    // The range is how far the content exceeds the viewport, never negative; a viewport larger
    // than the content gives 0 and no scrolling.
    horizontalScrollBar()->setRange(0, std::max(0, size.width() - view.width()));
    verticalScrollBar()->setRange(0, std::max(0, size.height() - view.height()));
    horizontalScrollBar()->setPageStep(view.width());
    verticalScrollBar()->setPageStep(view.height());
}

void CIRView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A resize changes the viewport, so the ranges are worked out again from the stored content
    // size.
    SetScrollSizes(m_scrollSize);
}

void CIRView::SetAreas()
{
    const int z = m_nZoom;
    // At zoom 4 channel 0 covers x 0 to 127 and y 0 to 67, channel 1 starts at y 100, and channel
    // 2 starts at x 160 and is 136 pixels high.
    m_rcCh0 = QRect(QPoint(0, 0), QSize(32 * z, 17 * z));
    m_rcCh1 = QRect(QPoint(0, 25 * z), QSize(32 * z, 17 * z));
    m_rcCh2 = QRect(QPoint(40 * z, 0), QSize(32 * z, 34 * z));
}

void CIRView::OnPortData(const QByteArray& block)
{
    m_pDoc->OnStreamData(block);
}

QImage CIRView::Picture() const
{
    QImage image(72, 42, QImage::Format_RGB32);
    image.fill(Qt::white);
    const IrPicture& p = m_pDoc->Picture();
    DrawRows(image, p.ch0, 0, 0);
    DrawRows(image, p.ch1, 0, 25);
    DrawRows(image, p.ch2, 40, 0);
    return image;
}

void CIRView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const QImage zoomed =
        Picture().scaled(72 * m_nZoom, 42 * m_nZoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    painter.drawImage(QPoint(-horizontalScrollBar()->value(), -verticalScrollBar()->value()), zoomed);
}

QPoint CIRView::ContentPos(const QPointF& viewportPos) const
{
    return viewportPos.toPoint() + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QString CIRView::PositionText(const QPoint& pixel) const
{
    // Cells of the 72 by 42 picture: at zoom 4 the pixel (170, 10) is cell (42, 2), which lies in
    // channel 2 at column 2.
    const int c = pixel.x() / m_nZoom;
    const int r = pixel.y() / m_nZoom;
    const IrPicture& p = m_pDoc->Picture();
    const QString format = QStringLiteral("Position : (%1, %2)   Value : %3");
    if (Inside(m_rcCh0, pixel))
        return format.arg(c).arg(r).arg(p.ch0[std::size_t(r)][std::size_t(c)]);
    if (Inside(m_rcCh1, pixel))
        return format.arg(c).arg(r - 25).arg(p.ch1[std::size_t(r - 25)][std::size_t(c)]);
    if (Inside(m_rcCh2, pixel))
        return format.arg(c - 40).arg(r).arg(p.ch2[std::size_t(r)][std::size_t(c - 40)]);
    return QString();
}

void CIRView::mouseMoveEvent(QMouseEvent* event)
{
    const QString text = PositionText(ContentPos(event->position()));
    emit StatusText(text);
    // The readout also becomes the document's title, so the child frame's caption shows it.
    m_pDoc->SetTitle(text);
}

void CIRView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // The scroll size uses the zoom before it grows, plus a margin: going from 4 to 5 it
        // becomes 410 by 260.
        SetScrollSizes(QSize(m_nZoom * 72 + 122, m_nZoom * 42 + 92));
        ++m_nZoom;
    } else if (event->button() == Qt::RightButton) {
        // The zoom never drops below 4; at 4 the scroll size is 238 by 118.
        m_nZoom = std::max(4, m_nZoom - 1);
        SetScrollSizes(QSize(m_nZoom * 72 - 50, m_nZoom * 42 - 50));
    } else {
        return;
    }
    SetAreas();
    viewport()->update();
}

void CIRView::wheelEvent(QWheelEvent* event)
{
    // Take keeps the part of a notch not yet used, so small touchpad deltas add up across events;
    // the event still goes on to the base class, which scrolls.
    m_pDoc->StepFiles(m_wheel.Take(event->angleDelta().y()));
    QAbstractScrollArea::wheelEvent(event);
}

} // namespace sensipad
