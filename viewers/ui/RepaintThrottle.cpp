#include "viewers/ui/RepaintThrottle.h"

#include <QEvent>
#include <QPaintEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace viewers {

RepaintThrottle::RepaintThrottle(QWidget* window, qint64 minMs, int costFactor,
                                 std::shared_ptr<RepaintBudget> budget)
    : QObject(window), m_window(window), m_minMs(minMs), m_costFactor(costFactor),
      m_budget(budget ? std::move(budget) : std::make_shared<RepaintBudget>())
{
    // A top-level window repaints on an update request: its background, its paintEvent and
    // every control in it, then the result goes to the window system. All of it is the cost.
    if (window->isWindow())
        window->installEventFilter(this);
}

RepaintThrottle::~RepaintThrottle()
{
    m_budget->m_paintUs -= m_lastPaintUs;
}

void RepaintThrottle::SetBudget(std::shared_ptr<RepaintBudget> budget)
{
    m_budget->m_paintUs -= m_lastPaintUs;
    m_budget = budget ? std::move(budget) : std::make_shared<RepaintBudget>();
    m_budget->m_paintUs += m_lastPaintUs;
}

qint64 RepaintThrottle::IntervalMs() const
{
    return std::max(m_minMs, m_costFactor * m_budget->m_paintUs / 1000);
}

void RepaintThrottle::RepaintNow()
{
    if (m_beforeRepaint)
        m_beforeRepaint();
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

bool RepaintThrottle::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window || event->type() != QEvent::UpdateRequest || m_inRepaint)
        return false;
    // The request is handled here, once, so that its end can be timed.
    m_inRepaint = true;
    m_wholePainted = false;
    QElapsedTimer repaint;
    repaint.start();
    static_cast<QObject*>(m_window)->event(event);
    m_inRepaint = false;
    if (m_wholePainted)
        CountPaint(repaint.nsecsElapsed() / 1000);
    return true;
}

void RepaintThrottle::CountPaint(qint64 us)
{
    // What one window's paint costs varies with what changed (a new image size converts the
    // whole bitmap): the dearest recent paint counts, fading by a quarter at each paint.
    const qint64 cost = std::max(us, m_lastPaintUs - m_lastPaintUs / 4);
    m_budget->m_paintUs += cost - m_lastPaintUs;
    m_lastPaintUs = cost;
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
    if (m_throttle->m_inRepaint)
        m_throttle->m_wholePainted = true;
    else
        m_throttle->CountPaint(m_paint.nsecsElapsed() / 1000);
}

} // namespace viewers
