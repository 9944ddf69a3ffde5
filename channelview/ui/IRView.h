#pragma once
// The IR view: hands the IR stream to its document, draws the three channels as one
// grey image zoomed by pixel replication, shows the value under the pointer, zooms in with
// the left button and out with the right one, and steps through the folder with the wheel.
#include "channelview/core/WheelSteps.h"
#include "channelview/ui/ChannelView.h"
#include "channelview/ui/IRDoc.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QRect>

namespace sensipad {

class CIRView : public QAbstractScrollArea, public IChannelView
{
    Q_OBJECT
public:
    explicit CIRView(CIRDoc* doc, QWidget* parent = nullptr);

    void OnPortData(const QByteArray& block) override;
    CChannelDoc* Document() const override { return m_pDoc; }
    CIRDoc* GetDocument() const { return m_pDoc; }

    void OnInitialUpdate();
    int Zoom() const { return m_nZoom; }
    QSize ScrollSizes() const { return m_scrollSize; }
    // The picture at zoom 1 (72 x 42), as drawn.
    QImage Picture() const;
    // The readout for a pixel of the view's contents ("" outside the channels).
    QString PositionText(const QPoint& pixel) const;

signals:
    // For the first pane of the main frame's status bar.
    void StatusText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetScrollSizes(const QSize& size);
    void SetAreas();
    QPoint ContentPos(const QPointF& viewportPos) const;

    CIRDoc* m_pDoc;
    int m_nZoom = 4;
    QRect m_rcCh0;
    QRect m_rcCh1;
    QRect m_rcCh2;
    QSize m_scrollSize{72, 42};
    CWheelSteps m_wheel;
};

} // namespace sensipad
