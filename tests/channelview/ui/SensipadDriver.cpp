// Loaded into the real sensipad program (LD_PRELOAD) by its program test. It answers the
// start-up choice with a CF document, makes an IR document as well, opens the port named in
// SENSIPAD_DRIVER_PORT through the port dialog and opens the About box; then it writes every
// open top-level window on one "windows:" line and closes the main window.
#include "ProgramDriver.h"

#include <QComboBox>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QPushButton>

#include <memory>

namespace {

using namespace testsupport::driver;

void Install()
{
    auto step = std::make_shared<int>(0);
    StartWhenSet("SENSIPAD_DRIVER_PORT", 20, [step](QTimer* timer) {
        auto* main = VisibleTopLevel<QMainWindow>();
        if (!main)
            return;
        switch (*step) {
        case 0:
        case 1: {
            // The document choice: CF at start, then IR through File New.
            QWidget* choice = WindowTitled(QStringLiteral("New"));
            if (!choice)
                return;
            choice->findChild<QListWidget*>(QStringLiteral("kinds"))->setCurrentRow(*step);
            Press(choice->findChild<QPushButton*>(QStringLiteral("IDOK")));
            if (*step == 0)
                TriggerLater(main, "FileNew");
            else
                TriggerLater(main, "OpenPort");
            ++*step;
            break;
        }
        case 2: {
            QWidget* dialog = WindowTitled(QStringLiteral("ComPort Setting"));
            if (!dialog)
                return;
            dialog->findChild<QComboBox*>(QStringLiteral("m_cbPort"))
                ->setEditText(qEnvironmentVariable("SENSIPAD_DRIVER_PORT"));
            Press(dialog->findChild<QPushButton*>(QStringLiteral("IDOK")));
            ++*step;
            break;
        }
        case 3:
            if (!main->findChild<QAction*>(QStringLiteral("ClosePort"))->isEnabled())
                return; // the port is not open yet
            Say(QStringLiteral("documents: %1").arg(main->findChild<QMdiArea*>()->subWindowList().size()));
            TriggerLater(main, "AppAbout");
            ++*step;
            break;
        case 4:
            if (!WindowTitled(QStringLiteral("SENSI/PAD VIEWER INFORMATION")))
                return;
            ReportAndClose(timer, main);
            break;
        }
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
