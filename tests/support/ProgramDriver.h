#pragma once
// What the drivers share that are loaded into a real program (LD_PRELOAD) by its program-end
// test: they work the program's windows from inside on a timer and tell the test what they
// see on standard output, one line per step. Each program's driver keeps its own steps.
#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <functional>

namespace testsupport::driver {

// One line for the test.
inline void Say(const QString& line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The first visible top-level window of class T (the program's main window), or null.
template <typename T> T* VisibleTopLevel()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<T*>(w); found && found->isVisible())
            return found;
    return nullptr;
}

// The visible top-level window titled `title`, or null.
inline QWidget* WindowTitled(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title)
            return w;
    return nullptr;
}

// How many visible top-level windows inherit `className`.
inline int CountVisible(const char* className)
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->isVisible() && w->inherits(className);
    return n;
}

// The visible top-level windows as "class:title", sorted.
inline QStringList OpenWindows()
{
    QStringList open;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            open << QStringLiteral("%1:%2").arg(QLatin1String(w->metaObject()->className()), w->windowTitle());
    open.sort();
    return open;
}

// A mouse click on `control` now (nothing when it is null).
inline void Press(QWidget* control)
{
    if (control)
        QTest::mouseClick(control, Qt::LeftButton);
}

// A click at the control's place, delivered through its window as an event of its own: a
// click that opens a modal window stays inside it, and a timer does not fire again while
// its own call is running.
inline void ClickLater(QWidget* control)
{
    QPointer<QWidget> target(control);
    QTimer::singleShot(0, [target] {
        if (!target)
            return;
        QWidget* window = target->window();
        const QPoint at = target->mapTo(window, target->rect().center());
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    });
}

// Triggers the action named `name` of `main` from the event loop, so a modal dialog it opens
// runs while the driver goes on.
inline void TriggerLater(QWidget* main, const char* name)
{
    QTimer::singleShot(0, main->findChild<QAction*>(QLatin1String(name)), &QAction::trigger);
}

// The last step of a driver: says which windows are open, says "closing", stops the driver
// and closes the main window. Should the program not end, a later line says what keeps it.
inline void ReportAndClose(QTimer* driver, QWidget* main)
{
    Say(QStringLiteral("windows: ") + OpenWindows().join(QLatin1Char('|')));
    Say(QStringLiteral("closing"));
    driver->stop();
    main->close();
    QTimer::singleShot(2000, qApp, [] { Say(QStringLiteral("still open: ") + OpenWindows().join(QLatin1Char('|'))); });
}

// Runs `tick` every `intervalMs` once the application runs, when the environment names
// `variable` (the test sets it; the program started by hand is left alone). The timer is
// the application's and ends with it.
inline void StartWhenSet(const char* variable, int intervalMs, std::function<void(QTimer*)> tick)
{
    if (!qEnvironmentVariableIsSet(variable))
        return;
    QTimer::singleShot(0, qApp, [intervalMs, tick = std::move(tick)] {
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, qApp, [timer, tick] { tick(timer); });
        timer->start(intervalMs);
    });
}

} // namespace testsupport::driver
