// Loaded into a real program of the suite (LD_PRELOAD) by the start-up file test. It answers
// every message box the program shows at start, writing its text as "box: <text>", and once
// no box is open and a window of the program is up (its main window, or the question it asks
// at start), it writes "up: <open windows>" and stops; the test then ends the program as the
// system would, with SIGTERM. It does nothing unless STARTUP_DRIVER is set.
#include "ProgramDriver.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace {

using namespace testsupport::driver;

void Install()
{
    StartWhenSet("STARTUP_DRIVER", 20, [](QTimer* timer) {
        bool boxOpen = false;
        bool windowUp = false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box) {
                windowUp = true;
                continue;
            }
            boxOpen = true;
            // Marked on the box itself: a later box may take a closed one's address.
            if (box->property("answered").toBool())
                continue;
            box->setProperty("answered", true);
            Say(QStringLiteral("box: ") + box->text());
            QAbstractButton* button = box->defaultButton();
            if (!button)
                button = box->buttons().value(0);
            // Pressed from the event loop: a box that opens another runs it from there.
            QTimer::singleShot(0, button, &QAbstractButton::click);
        }
        if (boxOpen || !windowUp)
            return;
        Say(QStringLiteral("up: ") + OpenWindows().join(QLatin1Char('|')));
        timer->stop();
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
