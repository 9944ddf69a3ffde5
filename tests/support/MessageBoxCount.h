#pragma once
// How many message boxes are on the screen, for the checks that outside input never
// stacks them, and what a box shows.
#include <QApplication>
#include <QLabel>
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

// The visible message box, or null.
inline QMessageBox* VisibleMessageBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// The text a box shows, without the zero-width break places it may have been given.
inline QString ShownText(const QMessageBox& box)
{
    return box.text().remove(QChar(0x200B));
}

// True when the box shows its whole text: its label, inside the box, is at least as wide as
// the text needs.
inline bool ShowsWholeText(const QMessageBox& box)
{
    const QLabel* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    return label && box.rect().contains(label->geometry()) && label->sizeHint().width() <= label->width();
}

} // namespace testsupport
