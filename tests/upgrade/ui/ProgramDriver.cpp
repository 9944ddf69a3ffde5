// Loaded into the real flashmond program (LD_PRELOAD) by the program-end test: once the
// application exists it works the program as a user would, through mouse clicks on its
// windows, opening each kind of window Flashmond has (the main dialog, the file dialog of
// File Load, a message box of the user's own action, a box posted by the serial link), then
// connects to the test's port and closes the main window through its window, as a window
// manager does. It prints one line per step on standard output for the test to follow:
//   window <class> <owned|stray>   a window opened; owned when the main dialog holds it
//   port-open                      the serial port is open and the board check is running
//   closing                        the main window is being closed now
// It does nothing unless FLASHMOND_DRIVER_PORT is set.
#include "ProgramDriver.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace {

using namespace testsupport::driver;

struct Driver
{
    QString port;
    QString package;
    QPointer<QWidget> main;
    int step = 0;
    int waited = 0;

    void Report(QWidget* window)
    {
        bool owned = false;
        for (QWidget* w = window; w != nullptr && !owned; w = w->parentWidget())
            owned = w == main;
        Say(QStringLiteral("window %1 %2")
                .arg(QString::fromLatin1(window->metaObject()->className()),
                     owned ? QStringLiteral("owned") : QStringLiteral("stray")));
    }
    template <typename T>
    T* Child(const char* name)
    {
        return main ? main->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // One look at the program, every few milliseconds; runs inside nested event loops too,
    // so each step moves on before it does anything that may open one.
    void Tick()
    {
        switch (step) {
        case 0:
            return FindMain();
        case 1:
            return TakePackage();
        case 2:
            return ConnectWithoutPort();
        case 3:
            return AnswerOwnMessage();
        case 4:
            return ConnectSilentBoard();
        case 5:
            return ReportPostedBox();
        case 6:
            return CloseMain();
        default:
            return;
        }
    }
    // Types `device` as the port and presses Connect; the driver goes on with step `next`.
    void ConnectTo(const QString& device, int next)
    {
        Child<QComboBox>("portCombo")->setEditText(device);
        step = next;
        ClickLater(Child<QPushButton>("btnConnect"));
    }
    // 0: the main dialog is up.
    void FindMain()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("flashmond::CFlashmondDlg") && w->isVisible())
                main = w;
        if (!main)
            return;
        Report(main);
        step = 1;
        ClickLater(Child<QPushButton>("btnFileLoad"));
    }
    // 1: File Load's file dialog: take the package.
    void TakePackage()
    {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            Report(dialog);
            step = 2;
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(package);
            ClickLater(dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                           ->button(QDialogButtonBox::Open));
        }
    }
    // 2: the package is loaded: Connect without a port gives the user's own message.
    void ConnectWithoutPort()
    {
        if (!Child<QPushButton>("btnConnect")->isEnabled())
            return;
        ConnectTo(QString(), 3);
    }
    // 3: that message's box.
    void AnswerOwnMessage()
    {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            Report(box);
            step = 4;
            ClickLater(box->buttons().value(0));
        }
    }
    // 4: the port with a silent board: the link's failure is posted.
    void ConnectSilentBoard()
    {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // A click that came before the box was laid out is made again.
            if (++waited % 20 == 0)
                ClickLater(box->buttons().value(0));
            return;
        }
        ConnectTo(port, 5);
    }
    // 5: the posted box is up: connect again behind it.
    void ReportPostedBox()
    {
        if (QMessageBox* box = VisibleTopLevel<QMessageBox>();
            box && Child<QPushButton>("btnConnect")->isEnabled()) {
            Report(box);
            ConnectTo(port, 6);
        }
    }
    // 6: connected again, the posted box still open: close the main window.
    void CloseMain()
    {
        if (Child<QPushButton>("btnConnect")->text() != QStringLiteral("Dis Connect"))
            return;
        Say(QStringLiteral("port-open"));
        step = 7;
        Say(QStringLiteral("closing"));
        main->windowHandle()->close();
    }
};

void StartDriver()
{
    auto driver = std::make_shared<Driver>();
    driver->port = qEnvironmentVariable("FLASHMOND_DRIVER_PORT");
    driver->package = qEnvironmentVariable("FLASHMOND_DRIVER_PACKAGE");
    if (!driver->port.isEmpty())
        StartWhenSet("FLASHMOND_DRIVER_PORT", 10, [driver](QTimer*) { driver->Tick(); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)
