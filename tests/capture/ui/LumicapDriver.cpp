// Loaded into the real lumicap program (LD_PRELOAD) by its program test. Once the main window
// shows, it connects to the port named in LUMICAP_DRIVER_PORT and says "connected"; the test's
// machine then sends an image and graphs. When those windows are open it opens the rest the
// way a user does (free viewer, Part4 LOAD window, the rename tool, the About box), writes
// every open top-level window on one "windows:" line and closes the main window.
#include "ProgramDriver.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include <memory>

namespace {

using namespace testsupport::driver;

// The main window's controls by object name (their control ids).
const QString kPortCombo = QStringLiteral("1000");
const QString kFreeModeButton = QStringLiteral("1007");
const QString kConnectButton = QStringLiteral("1008");
const QString kPart4XEdit = QStringLiteral("1123");
const QString kPart4YEdit = QStringLiteral("1124");
const QString kPart4CreateButton = QStringLiteral("1125");
const QString kPart4ChannelEdit = QStringLiteral("1126");

void Install()
{
    auto step = std::make_shared<int>(0);
    StartWhenSet("LUMICAP_DRIVER_PORT", 20, [step](QTimer* timer) {
        auto* window = VisibleTopLevel<QMainWindow>();
        if (!window)
            return;
        switch (*step) {
        case 0: {
            auto* port = window->findChild<QComboBox*>(kPortCombo);
            port->setEditText(qEnvironmentVariable("LUMICAP_DRIVER_PORT"));
            Press(window->findChild<QPushButton*>(kConnectButton));
            Say(QStringLiteral("connected"));
            ++*step;
            break;
        }
        case 1:
            // The machine's image (Full viewer), PART3 graph and PART4 type window.
            if (CountVisible("viewers::CImageDialogBox") < 1 || CountVisible("viewers::CDrawGraphPart3") < 2)
                return;
            Press(window->findChild<QPushButton*>(kFreeModeButton));
            window->findChild<QLineEdit*>(kPart4ChannelEdit)->setText(QStringLiteral("2"));
            window->findChild<QLineEdit*>(kPart4XEdit)->setText(QStringLiteral("10"));
            window->findChild<QLineEdit*>(kPart4YEdit)->setText(QStringLiteral("10"));
            Press(window->findChild<QPushButton*>(kPart4CreateButton)); // a LOAD window
            window->findChild<QAction*>(QStringLiteral("RenameAs"))->trigger();
            // The About box is modal: it runs its own loop, in which this timer goes on.
            TriggerLater(window, "AppAbout");
            ++*step;
            break;
        case 2:
            if (CountVisible("lumicap::CAboutDlg") < 1)
                return;
            ReportAndClose(timer, window);
            break;
        }
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
