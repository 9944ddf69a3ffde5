// The repaint throttle counts what a window's repaint really costs.
#include "viewers/ui/RepaintThrottle.h"

#include "Pty.h"

#include <QElapsedTimer>
#include <QPaintEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

using namespace viewers;
using namespace std::chrono_literals;

namespace {

// A control whose painting costs at least 30 ms of the GUI thread.
struct DearControl : QWidget
{
    using QWidget::QWidget;
    int paints = 0;
    void paintEvent(QPaintEvent*) override
    {
        QElapsedTimer spent;
        spent.start();
        while (spent.elapsed() < 30) {
        }
        ++paints;
    }
};

struct ThrottledWindow : QWidget
{
    RepaintThrottle* throttle = nullptr;
    void paintEvent(QPaintEvent* event) override { RepaintThrottle::PaintScope scope(throttle, event); }
};

// A top-level window's repaint paints its controls too: their cost is part of the window's
// paint, so a window with dear controls is repainted less often while data floods in.
TEST(RepaintThrottle, TopLevelRepaintCountsItsControls)
{
    auto budget = std::make_shared<RepaintBudget>();
    ThrottledWindow window;
    window.resize(200, 100);
    auto* control = new DearControl(&window);
    control->setGeometry(10, 10, 50, 30);
    window.throttle = new RepaintThrottle(&window, 0, 10, budget);
    window.show();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return control->paints > 0; }, 10s));

    const int before = control->paints;
    window.throttle->Request();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return control->paints > before; }, 10s));
    EXPECT_GE(budget->PaintUs(), 30'000);
}

} // namespace
