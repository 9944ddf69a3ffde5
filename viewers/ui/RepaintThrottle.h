#pragma once
// Repaints of a window caused by new data, spaced by what painting that window costs.
//
// A machine (or a stream of garbage) can complete images and frames far faster than a
// large window can be painted. New data then repaints the window at most once per
// interval: at least `minMs`, and at least `costFactor` times the last paints of all the
// throttled windows together, so while data floods in, the windows' data repaints take at
// most about 1/costFactor of the GUI thread however many windows are open.
// The latest data is always painted: a request inside the interval schedules one repaint at
// its end. The user's own actions (zoom, scroll, resize) repaint at once with update().
// For a top-level window the cost counted is the whole repaint Qt makes of it (background,
// controls and the hand-over to the window system), not only its own paintEvent.
#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <memory>

class QEvent;
class QPaintEvent;
class QTimer;
class QWidget;

namespace viewers {

// The last paint of every window of a group, summed, in microseconds (GUI thread only): the
// windows of one main window share one, so their repaints together stay within the budget.
// Shared by the throttles, so it outlives every window of the group whatever order they
// are destroyed in.
class RepaintBudget
{
public:
    qint64 PaintUs() const { return m_paintUs; }

private:
    friend class RepaintThrottle;
    qint64 m_paintUs = 0;
};

class RepaintThrottle : public QObject
{
public:
    // Without a budget the window counts its paints alone.
    RepaintThrottle(QWidget* window, qint64 minMs, int costFactor,
                    std::shared_ptr<RepaintBudget> budget = nullptr);
    ~RepaintThrottle() override;

    // Moves the window's paint cost to another group's budget (null: its own).
    void SetBudget(std::shared_ptr<RepaintBudget> budget);

    // New data to show: update() now, or once at the end of the interval.
    void Request();

    // Runs right before each repaint the throttle makes: changes to the window's controls
    // that follow its data (a scroll bar's range and place) are made at the throttled pace,
    // so they repaint together with the window rather than once per piece of data.
    void SetBeforeRepaint(std::function<void()> hook) { m_beforeRepaint = std::move(hook); }

    // Held for the whole of the window's paintEvent, so the interval follows the real cost.
    // Only paints of the whole window count: a control that repaints makes its window paint
    // a small part cheaply, which says nothing of what the next data repaint costs. Inside a
    // top-level window's repaint the scope only marks it as whole; the repaint is timed.
    class PaintScope
    {
    public:
        PaintScope(RepaintThrottle* throttle, const QPaintEvent* event);
        ~PaintScope();
        PaintScope(const PaintScope&) = delete;
        PaintScope& operator=(const PaintScope&) = delete;

    private:
        RepaintThrottle* m_throttle;
        bool m_whole;
        QElapsedTimer m_paint;
    };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    qint64 IntervalMs() const;
    void RepaintNow();
    void CountPaint(qint64 us);

    QWidget* m_window;
    qint64 m_minMs;
    int m_costFactor;
    std::shared_ptr<RepaintBudget> m_budget;
    qint64 m_lastPaintUs = 0; // what a whole paint of the window costs, as PaintScope keeps it
    QElapsedTimer m_sinceRepaint;
    QTimer* m_later = nullptr;
    std::function<void()> m_beforeRepaint;
    bool m_inRepaint = false;   // inside the top-level window's timed repaint
    bool m_wholePainted = false; // that repaint painted the whole window
};

} // namespace viewers
