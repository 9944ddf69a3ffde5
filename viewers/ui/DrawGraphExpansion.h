#pragma once
// " Graph Expansion Data": one channel of a graph window stretched over a wide strip, with a
// cursor and a value readout. The graph window creates it hidden and shows it on a right
// click on a channel; it draws the selected channel, frames and sizes of the window's
// document at every paint.
#include <QDialog>
#include <QRect>

class QCheckBox;
class QPainter;

namespace viewers {

class CDrawBtn;
class GraphDocument;

class CDrawGraphExpansion : public QDialog
{
    Q_OBJECT
public:
    CDrawGraphExpansion(QWidget* parent, const GraphDocument& doc);

    // Places the cursor on sample k (1-based): below 1 or above m_nX it is clamped and
    // nothing is redrawn.
    void MoveCursorTo(int k);

    // The plot's right and bottom edges, the sample under the cursor (1-based), whether the
    // cursor is on, and its readout.
    int PlotRight() const { return m_nPlotRight; }
    int PlotBottom() const { return m_nPlotBottom; }
    int Cursor() const { return m_nCursor; }
    bool CursorOn() const { return m_bCursorOn != 0; }
    const QString& Readout() const { return m_strReadout; }

    QCheckBox* AppendBox() const { return m_pAppend; }
    CDrawBtn* ReFlashButton() const { return m_btnReFlash; }
    // How many repaints were asked for (a cursor move that changes nothing asks none).
    int RepaintRequests() const { return m_nRepaintRequests; }

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void reject() override;
    void accept() override;

private:
    void UpdateGeometryValues();
    // The layers of the window, bottom to top.
    void DrawAxes(QPainter& p);
    void DrawCurves(QPainter& p);
    void DrawCursor(QPainter& p);
    // Samples of the selected channel in frame slot `slot`, or null when there are none.
    const std::uint8_t* ChannelSamples(int slot) const;
    void Invalidate(const QRect& r);

    const GraphDocument& m_doc;
    double m_dPixelsPerSample = 0;
    int m_nPlotRight = 0;
    int m_nPlotBottom = 0;
    int m_nCursor = 0;
    int m_bCursorOn = 0;
    int m_bAppendGraph = 1;
    QString m_strReadout;
    QRect m_rcOldCursor;
    QRect m_rcNewCursor;
    QCheckBox* m_pAppend = nullptr;
    CDrawBtn* m_btnReFlash = nullptr;
    int m_nRepaintRequests = 0;
};

} // namespace viewers
