#include "viewers/ui/RepaintThrottle.h"

#include <QPaintEvent>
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

RepaintThrottle::PaintScope::PaintScope(RepaintThrottle* throttle, const QPaintEvent* event)
    : m_throttle(throttle), m_whole(!event || event->rect().contains(throttle->m_window->rect()))
{
    m_paint.start();
}

RepaintThrottle::PaintScope::~PaintScope()
{
    if (!m_whole)
        return;
    // What one window's paint costs varies with what changed (a new image size converts the
    // whole bitmap): the dearest recent paint counts, fading by a quarter at each paint.
    const qint64 us = m_paint.nsecsElapsed() / 1000;
    const qint64 cost = std::max(us, m_throttle->m_lastPaintUs - m_throttle->m_lastPaintUs / 4);
    g_paintUsOfAll += cost - m_throttle->m_lastPaintUs;
    m_throttle->m_lastPaintUs = cost;
}

} // namespace viewers
