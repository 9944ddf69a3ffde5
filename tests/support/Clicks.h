#pragma once
// Pressing controls the way a user does: a mouse event at the control's place in its window.
// The event goes to whatever widget the window has at that point, so a control lying under
// another widget (a group box created after it, say) is not pressed and the test fails.
#include <QAbstractButton>
#include <QApplication>
#include <QLayout>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace testsupport {

// Lays the window out as showing it would, so that positions are the ones a user sees.
inline void ShowWindowOf(QWidget* control)
{
    QWidget* window = control->window();
    if (!window->isVisible())
        window->show();
    if (window->layout())
        window->layout()->activate();
}

// The widget a mouse click at the centre of `control` reaches: the top-most visible child of
// the control's window at that point.
inline QWidget* WidgetAtCentre(QWidget* control)
{
    ShowWindowOf(control);
    QWidget* window = control->window();
    const QPoint at = control->mapTo(window, control->rect().center());
    QWidget* hit = window->childAt(at);
    return hit ? hit : window;
}

// True when a click at the centre of `control` reaches it (or one of its own children).
inline bool ReachableByMouse(QWidget* control)
{
    QWidget* hit = WidgetAtCentre(control);
    return hit == control || control->isAncestorOf(hit);
}

// Clicks the centre of `control` with `button`; the event goes to the widget at that place.
// Returns false, and fails the test, when another widget lies over the control there.
inline bool Click(QWidget* control, Qt::MouseButton button = Qt::LeftButton)
{
    if (!control) {
        ADD_FAILURE() << "no control to click";
        return false;
    }
    QWidget* hit = WidgetAtCentre(control);
    if (!(hit == control || control->isAncestorOf(hit))) {
        ADD_FAILURE() << "a click on " << qPrintable(control->objectName()) << " \""
                      << qPrintable(qobject_cast<QAbstractButton*>(control)
                                        ? qobject_cast<QAbstractButton*>(control)->text()
                                        : QString())
                      << "\" reaches " << hit->metaObject()->className() << " "
                      << qPrintable(hit->objectName()) << " instead";
        return false;
    }
    // The event enters through the window, as the window system delivers it: Qt finds the
    // widget under the point itself, and a window blocked by a modal dialog gets nothing.
    QWidget* window = control->window();
    const QPoint at = control->mapTo(window, control->rect().center());
    if (QWindow* handle = window->windowHandle())
        QTest::mouseClick(handle, button, {}, at);
    else
        QTest::mouseClick(hit, button, {}, hit->mapFrom(window, at));
    return true;
}

// Checks every visible, enabled button, check box and radio button of `window`: a click at
// its centre must reach it.
inline void ExpectEveryControlReachable(QWidget* window)
{
    ShowWindowOf(window);
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(window) || !button->isEnabled() || button->window() != window)
            continue;
        EXPECT_TRUE(ReachableByMouse(button))
            << window->metaObject()->className() << ": " << qPrintable(button->objectName()) << " \""
            << qPrintable(button->text()) << "\" lies under "
            << WidgetAtCentre(button)->metaObject()->className() << " "
            << qPrintable(WidgetAtCentre(button)->objectName());
    }
}

} // namespace testsupport
