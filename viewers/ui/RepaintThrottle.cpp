#include "viewers/ui/RepaintThrottle.h"

#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace viewers {

namespace {

// The last paint of every throttled window, summed, in microseconds (GUI thread only).
qint64 g_paintUsOfAll = 0;

} // namespace

RepaintThrottle::RepaintThrottle(QWidget* window, qint64 minMs, int costFactor)
    : QObject(window), m_window(window), m_minMs(minMs), m_costFactor(costFactor)
{
}

RepaintThrottle::~RepaintThrottle()
{
    g_paintUsOfAll -= m_lastPaintUs;
}

qint64 RepaintThrottle::IntervalMs() const
{
    return std::max(m_minMs, m_costFactor * g_paintUsOfAll / 1000);
}

void RepaintThrottle::RepaintNow()
{
    m_sinceRepaint.start();
    m_window->update();
}

void RepaintThrottle::Request()
{
    if (!m_sinceRepaint.isValid() || m_sinceRepaint.elapsed() >= IntervalMs()) {
        RepaintNow();
        return;
    }
    if (!m_later) {
        m_later = new QTimer(this);
        m_later->setSingleShot(true);
        connect(m_later, &QTimer::timeout, this, &RepaintThrottle::RepaintNow);
    }
    if (!m_later->isActive())
        m_later->start(int(std::max<qint64>(0, IntervalMs() - m_sinceRepaint.elapsed())) + 1);
}

RepaintThrottle::PaintScope::PaintScope(RepaintThrottle* throttle) : m_throttle(throttle)
{
    m_paint.start();
}

RepaintThrottle::PaintScope::~PaintScope()
{
    g_paintUsOfAll -= m_throttle->m_lastPaintUs;
    m_throttle->m_lastPaintUs = m_paint.nsecsElapsed() / 1000;
    g_paintUsOfAll += m_throttle->m_lastPaintUs;
}

} // namespace viewers
