#pragma once
// The scrolling "DRAW GRAPH" chart of the last 500 values (0..255), the colour button
// used by the expansion window, and the curve stroke the graph windows share.
#include "viewers/core/GraphFiles.h"

#include <QDialog>
#include <QImage>
#include <QPushButton>

#include <functional>

class QPainter;
class QPoint;

namespace viewers {

// Draws a curve through `count` points as separate segments: a wide pen strokes a polyline
// with joins, which costs far more on a jagged sensor curve and looks the same.
void DrawCurve(QPainter& p, const QPoint* points, int count);

// A push button with its own text and background colours (black on white by default).
class CDrawBtn : public QPushButton
{
    Q_OBJECT
public:
    explicit CDrawBtn(const QString& text = QString(), QWidget* parent = nullptr);
    void SetTextColour(const QColor& c)
    {
        m_crText = c;
        update();
    }
    void SetBackColour(const QColor& c)
    {
        m_crBack = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor m_crText = Qt::black;
    QColor m_crBack = Qt::white;
};

// The chart control: a 1000 x 512 surface the dots are drawn into, copied at (1, 1).
class CDrawGraphChart : public QWidget
{
    Q_OBJECT
public:
    explicit CDrawGraphChart(QWidget* parent);
    QImage& Surface() { return m_surface; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage m_surface;
};

class CDrawGraph : public QDialog
{
    Q_OBJECT
public:
    explicit CDrawGraph(QWidget* parent = nullptr);
    ~CDrawGraph() override;

    // The owner is told (synchronously) when the chart closes: on EXIT and on destruction.
    void SetClosedHandler(std::function<void()> closed) { m_onClosed = std::move(closed); }

    void AddValue(int v);
    const ChartValues& Values() const { return m_values; }
    CDrawGraphChart* Chart() const { return m_pChart; }
    QPushButton* ExitButton() const { return m_pExit; }
    QPushButton* RestartButton() const { return m_pRestart; }

public slots:
    void OnRestart();
    void OnExit();

private:
    void TellOwner();

    CDrawGraphChart* m_pChart = nullptr;
    QPushButton* m_pExit = nullptr;
    QPushButton* m_pRestart = nullptr;
    ChartValues m_values;
    std::function<void()> m_onClosed;
};

} // namespace viewers
