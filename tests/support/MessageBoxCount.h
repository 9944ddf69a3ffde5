#pragma once
// How many message boxes are on the screen, for the checks that outside input never
// stacks them.
#include <QApplication>
#include <QMessageBox>

namespace testsupport {

inline int VisibleMessageBoxes()
{
    int visible = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible())
            ++visible;
    return visible;
}

} // namespace testsupport
