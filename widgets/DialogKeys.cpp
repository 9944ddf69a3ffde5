#include "widgets/DialogKeys.h"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace widgets {
namespace {

bool IsEnterOrEsc(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

void MakeButtonsNonDefault(QDialog* dialog)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

// A key the focused control did not take travels up to the dialog, whose own handling
// would reject (Esc) or press the default button (Enter); the filter stops it there.
class EnterEscFilter : public QObject
{
public:
    explicit EnterEscFilter(QDialog* dialog) : QObject(dialog), m_dialog(dialog) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_dialog && event->type() == QEvent::Show)
            MakeButtonsNonDefault(m_dialog);
        if (watched == m_dialog && event->type() == QEvent::KeyPress && IsEnterOrEsc(event)) {
            event->accept();
            return true;
        }
        return false;
    }

private:
    QDialog* m_dialog;
};

} // namespace

void KeepDialogOpenOnEnterEsc(QDialog* dialog)
{
    MakeButtonsNonDefault(dialog);
    dialog->installEventFilter(new EnterEscFilter(dialog));
}

} // namespace widgets
