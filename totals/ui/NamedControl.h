#pragma once
// Controls are found by their dialog's control id: the id is the object name.
#include <QString>

namespace totals {

// Gives `widget` the object name of control `id` and returns it.
template <class W> W* Named(W* widget, int id)
{
    widget->setObjectName(QString::number(id));
    return widget;
}

} // namespace totals
