/*
 * Shows the selected channel of a GraphDocument stretched across a wide strip, with a movable
 * cursor and a readout of the sample under it. Every paint reads the document again: its sample
 * count X(), selected channel, history index and frame slots. The pixels-per-sample scale is
 * recomputed from X() and the plot's right edge before each paint, click or cursor move. The
 * cursor turns on with a left click inside the plot, then moves one sample per Left or Right key.
 * Right click, Cancel and close turn it off; OK only hides the window.
 */
#include "viewers/ui/DrawGraphExpansion.h"

#include "viewers/core/GraphDocument.h"
#include "viewers/ui/DrawGraph.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include <vector>

namespace viewers {

CDrawGraphExpansion::CDrawGraphExpansion(QWidget* parent, const GraphDocument& doc)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_doc(doc)
{
    setWindowTitle(QStringLiteral(" Graph Expansion Data"));
    // Falls back to the primary screen, and to a 1024 x 768 area when there is no screen at all.
    QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const int width = int(0.9 * work.width());
    // x is half the unused width. A 1000-pixel work area gives a width of 900 and x = 50, which
    // places the window at (50, 100) from the area's corner.
    const int x = (work.width() - width) / 2;
    setFixedSize(width, 280);
    move(work.left() + x, work.top() + 2 * x);

    m_pAppend = new QCheckBox(this);
    m_pAppend->setChecked(true);
    m_pAppend->setAutoFillBackground(false);
    m_pAppend->setAttribute(Qt::WA_TranslucentBackground);
    // The box has no text of its own; DrawAxes paints its caption. Toggling the box repaints the
    // whole window.
    connect(m_pAppend, &QCheckBox::clicked, this, [this] {
        m_bAppendGraph = m_pAppend->isChecked() ? 1 : 0;
        Invalidate(rect());
    });
    m_btnReFlash = new CDrawBtn(QStringLiteral("ReFlash"), this);
    m_btnReFlash->SetTextColour(Qt::white);
    m_btnReFlash->SetBackColour(Qt::black);
    m_btnReFlash->setAutoDefault(false);
    connect(m_btnReFlash, &QPushButton::clicked, this, [this] { Invalidate(rect()); });
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &CDrawGraphExpansion::accept);
    connect(cancel, &QPushButton::clicked, this, &CDrawGraphExpansion::reject);
    // Installed on every child and on the dialog itself, so Left and Right reach eventFilter
    // whichever control has the focus.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
    installEventFilter(this);

    const QRect rc = rect();
    m_pAppend->setGeometry(4, rc.height() - 26, 16, 16);
    m_btnReFlash->setGeometry(rc.right() - 75, rc.bottom() - 30, 70, 26);
    ok->setGeometry(rc.right() - 235, rc.bottom() - 30, 70, 26);
    cancel->setGeometry(rc.right() - 155, rc.bottom() - 30, 70, 26);
    UpdateGeometryValues();
}

void CDrawGraphExpansion::UpdateGeometryValues()
{
    const QRect rc = rect();
    // With the fixed height of 280, the plot's bottom edge is at y 220.
    m_nPlotRight = rc.width() - 40;
    m_nPlotBottom = rc.height() - 60;
    // The initial cursor strip runs along the left edge, so the first cursor move repaints that
    // strip as its old place.
    m_rcNewCursor = QRect(QPoint(rc.left(), rc.top() + 10), QPoint(4, rc.bottom() - 55));
    m_dPixelsPerSample = ExpansionPixelsPerSample(m_doc.X(), m_nPlotRight);
}

void CDrawGraphExpansion::showEvent(QShowEvent* e)
{
    UpdateGeometryValues();
    QDialog::showEvent(e);
}

void CDrawGraphExpansion::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    UpdateGeometryValues();
}

void CDrawGraphExpansion::Invalidate(const QRect& r)
{
    ++m_nRepaintRequests;
    update(r);
}

const std::uint8_t* CDrawGraphExpansion::ChannelSamples(int slot) const
{
    if (m_doc.SelectedChannel() < 0 || m_doc.X() <= 0)
        return nullptr;
    return m_doc.ChannelSamples(slot, m_doc.SelectedChannel(), m_doc.X());
}

void CDrawGraphExpansion::paintEvent(QPaintEvent*)
{
    // Recomputed here because the document's sample count can change between paints.
    m_dPixelsPerSample = ExpansionPixelsPerSample(m_doc.X(), m_nPlotRight);
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setBackgroundMode(Qt::TransparentMode);
    DrawAxes(p);
    DrawCurves(p);
    if (m_bCursorOn)
        DrawCursor(p);
}

void CDrawGraphExpansion::DrawAxes(QPainter& p)
{
    // The axes, a dotted grid of four value steps and ten sample steps with their labels,
    // and the caption of the append box.
    const int h = height();
    p.setPen(QPen(Qt::white, 1));
    p.drawLine(28, 16, 28, m_nPlotBottom + 10);
    p.drawLine(16, m_nPlotBottom, m_nPlotRight + 20, m_nPlotBottom);

    const QPen grid(QColor(0, 128, 0), 1, Qt::DotLine);
    for (int k = 1; k <= 4; ++k) {
        // With a height of 280 the four lines are 50 pixels apart, at y 170, 120, 70 and 20. They
        // are labelled 64, 128, 192 and 256, right-aligned to end at x 24.
        const int y = m_nPlotBottom - k * (h - 80) / 4;
        p.setPen(grid);
        p.drawLine(28, y, m_nPlotRight, y);
        const QString label = QString::number(256 / 4 * k);
        const int w = 8 * int(label.size());
        p.setPen(QColor(0, 255, 255));
        p.drawText(QRect(24 - w, y - 8 - 16, w, 16), Qt::AlignRight | Qt::AlignBottom, label);
    }
    p.setPen(QColor(255, 255, 0));
    p.drawText(QRect(24, m_nPlotBottom + 10, 40, 16), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("0"));
    for (int q = 1; q <= 10; ++q) {
        const int x = 28 + q * (m_nPlotRight - 28) / 10;
        p.setPen(grid);
        p.drawLine(x, 20, x, m_nPlotBottom);
        p.setPen(QColor(255, 255, 0));
        p.drawText(QRect(x, m_nPlotBottom + 10, 60, 16), Qt::AlignLeft | Qt::AlignTop,
                   QString::number(m_doc.X() / 10 * q));
    }
    p.setPen(QColor(250, 15, 188));
    const QString append = QStringLiteral(" Append Graph");
    p.drawText(QRect(20, h - 25, p.fontMetrics().horizontalAdvance(append) + 2, p.fontMetrics().height()),
               Qt::AlignLeft | Qt::AlignTop, append);
}

void CDrawGraphExpansion::DrawCurves(QPainter& p)
{
    // The selected channel of the older frames in white (when appending), the newest over
    // them in green.
    const int newest = m_doc.HistoryIndex();
    const double pps = m_dPixelsPerSample;
    if (pps <= 0 || newest < 0 || m_doc.SelectedChannel() < 0)
        return;
    const int h = height();
    const int n = m_doc.X();
    // A sample of 255 with a height of 280 maps to 220 - 199 = 21.
    auto yOf = [&](int v) { return m_nPlotBottom - v * (h - 80) / 256; };
    // Holds n + 1 points because sample 0 is drawn as a flat step. With pps 2 the points are (28,
    // s0), (30, s0), (30, s1), (32, s2), and so on, one pps apart after that.
    std::vector<QPoint> pts(static_cast<std::size_t>(n) + 1);
    auto draw = [&](const std::uint8_t* s) {
        pts[0] = QPoint(28, yOf(s[0]));
        pts[1] = QPoint(int(28 + pps), yOf(s[0]));
        for (int r = 1; r < n; ++r)
            pts[std::size_t(r) + 1] = QPoint(int(28 + r * pps), yOf(s[r]));
        DrawCurve(p, pts.data(), int(pts.size()));
    };
    // Each older frame is drawn with a 1-pixel pen on the plain polyline path. The newest frame
    // comes after them, 2 pixels wide, so it lies on top.
    if (m_bAppendGraph) {
        p.setPen(QPen(Qt::white, 1));
        for (int i = 0; i < GraphDocument::kFrameSlots; ++i)
            if (i != newest)
                if (const std::uint8_t* s = ChannelSamples(i))
                    draw(s);
    }
    if (const std::uint8_t* s = ChannelSamples(newest)) {
        p.setPen(QPen(QColor(0, 255, 0), 2));
        draw(s);
    }
}

void CDrawGraphExpansion::DrawCursor(QPainter& p)
{
    // The readout of the sample under the cursor, and the cursor line.
    const int h = height();
    p.setPen(Qt::white);
    // Sits at a quarter of the plot's width: 215 for a 900-pixel window. MoveCursorTo repaints
    // from that same x, because the plot's right edge is the width less 40.
    p.drawText(QRect((width() - 40) / 4, h - 25, 400, 18), Qt::AlignLeft | Qt::AlignTop, m_strReadout);
    if (m_dPixelsPerSample > 0) {
        const int x = int(28 + m_nCursor * m_dPixelsPerSample);
        p.setPen(QPen(QColor(98, 98, 216), 3));
        p.drawLine(x, 16, x, m_nPlotBottom);
    }
}

void CDrawGraphExpansion::MoveCursorTo(int k)
{
    m_dPixelsPerSample = ExpansionPixelsPerSample(m_doc.X(), m_nPlotRight);
    const std::uint8_t* s = ChannelSamples(m_doc.HistoryIndex());
    if (m_dPixelsPerSample <= 0 || !s)
        return; // nothing to point at
    // Clamped without storing a readout or asking for a repaint.
    if (k < 1) {
        m_nCursor = 1;
        return;
    }
    if (k > m_doc.X()) {
        m_nCursor = m_doc.X();
        return;
    }
    m_nCursor = k;
    m_rcOldCursor = m_rcNewCursor;
    // The 4-pixel strip starts 2 pixels left of the 3-pixel line drawn at 28 + k * pps, so it
    // covers that line.
    const int left = int(26 + k * m_dPixelsPerSample);
    m_rcNewCursor = QRect(QPoint(left, m_rcNewCursor.top()), QPoint(left + 4, m_rcNewCursor.bottom()));
    // s[k - 1] because k counts from 1.
    m_strReadout = QString::asprintf("Channel %d :%5d ( x =%4d )", m_doc.SelectedChannel(), s[k - 1], k);
    Invalidate(m_rcOldCursor);
    Invalidate(m_rcNewCursor);
    Invalidate(QRect(QPoint(m_nPlotRight / 4, height() - 25), QPoint(m_nPlotRight / 4 + 190, height())));
}

void CDrawGraphExpansion::mousePressEvent(QMouseEvent* e)
{
    const QPoint pt = e->position().toPoint();
    if (e->button() == Qt::RightButton) {
        reject();
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    m_dPixelsPerSample = ExpansionPixelsPerSample(m_doc.X(), m_nPlotRight);
    // Clicks outside the plot, including the axis labels and the buttons' row, are ignored.
    if (pt.x() < 28 || pt.x() > m_nPlotRight || pt.y() < 20 || pt.y() > m_nPlotBottom + 20)
        return;
    if (m_dPixelsPerSample <= 0 || !ChannelSamples(m_doc.HistoryIndex()))
        return;
    m_bCursorOn = 1;
    // With pps 2, a click at x 50 gives (50 - 28) / 2 + 1 = sample 12.
    MoveCursorTo(int((pt.x() - 28) / m_dPixelsPerSample) + 1);
}

bool CDrawGraphExpansion::eventFilter(QObject* watched, QEvent* e)
{
    // The arrows are taken only while the cursor is on; otherwise they go on to the focused
    // control.
    if (e->type() == QEvent::KeyPress && m_bCursorOn) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            MoveCursorTo(m_nCursor + (key == Qt::Key_Left ? -1 : 1));
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

void CDrawGraphExpansion::reject()
{
    m_bCursorOn = 0;
    hide();
}

void CDrawGraphExpansion::accept()
{
    // Unlike reject, this keeps m_bCursorOn, so the cursor and its readout are still there when
    // the window is shown again.
    hide(); // the cursor stays on
}

void CDrawGraphExpansion::closeEvent(QCloseEvent* e)
{
    m_bCursorOn = 0;
    e->accept();
}

} // namespace viewers
