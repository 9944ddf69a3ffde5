#pragma once
// The CF view: hands the CF stream to its document and draws the six channels as
// stacked line graphs with grids and labels, with a cursor line and its readout.
//
// Logical coordinates: the origin lies 100 pixels from the left and 50 from the bottom,
// y grows upwards; W = width - 150, H = height - 50, h = H / 6; graph k spans y from k h to
// k h + h and shows channel 5 - k.
#include "channelview/core/WheelSteps.h"
#include "channelview/ui/ChannelView.h"
#include "channelview/ui/SENSIPADDoc.h"

#include <QPoint>
#include <QRect>
#include <QWidget>

class QPainter;

namespace sensipad {

class CSENSIPADView : public QWidget, public IChannelView
{
    Q_OBJECT
public:
    explicit CSENSIPADView(CSENSIPADDoc* doc, QWidget* parent = nullptr);

    void OnPortData(const QByteArray& block) override;
    CChannelDoc* Document() const override { return m_pDoc; }
    CSENSIPADDoc* GetDocument() const { return m_pDoc; }
    // The USB read notification: the bytes are not used, the view is repainted.
    void OnUsbRead(const QByteArray& block);
    // Bytes that came through the USB link into this view.
    qint64 UsbBytes() const { return m_nUsbBytes; }

    // Draws the graphs into a surface of the given size (the view, or a printed page).
    void Render(QPainter& painter, int width, int height);

    bool CursorShown() const { return m_bCursor; }
    int CursorChannel() const { return m_nCursorChannel; }
    int CursorSample() const { return m_nCursorSample; }
    float XScale() const { return m_fXScale; }
    // The readout text of the cursor.
    QString CursorText() const;

signals:
    void StatusText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct Geometry
    {
        int originX = 100;
        int originY = 0;
        int W = 0;
        int H = 0;
        int xStep = 0;
        int h = 0;
        int yStep = 0;
        float xScale = 0;
        float yScale = 0;
    };
    static Geometry Layout(int width, int height);
    // The layers of Render, bottom to top (the cursor line last).
    static void DrawAxes(QPainter& painter, const Geometry& g);
    static void DrawGrids(QPainter& painter, const Geometry& g);
    void DrawCurves(QPainter& painter, const Geometry& g) const;
    QPoint Logical(const QPointF& devicePos) const;

    CSENSIPADDoc* m_pDoc;
    Geometry m_geo;
    float m_fXScale = 0;
    QRect m_rcGraph[6]; // logical, half-open
    CfChannels m_draw;  // drawing copy
    int m_nCursorX = 0;
    int m_nCursorY0 = 0;
    int m_nCursorY1 = 0;
    int m_nCursorSample = 0;
    int m_nCursorChannel = 0;
    bool m_bCursor = false;
    CWheelSteps m_wheel;
    qint64 m_nUsbBytes = 0;
};

} // namespace sensipad
