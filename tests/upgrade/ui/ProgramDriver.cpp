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
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

struct Driver
{
    QString port;
    QString package;
    QPointer<QWidget> main;
    int step = 0;
    int waited = 0;
    QTimer timer;

    void Say(const QString& line)
    {
        std::fprintf(stdout, "%s\n", qPrintable(line));
        std::fflush(stdout);
    }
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
    // A click at the control's place, delivered through its window. It runs as an event of
    // its own: a click that opens a modal window stays inside it, and a timer does not fire
    // again while its own call is running.
    static void Click(QWidget* control)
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
    QMessageBox* VisibleBox()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                return box;
        return nullptr;
    }

    // One look at the program, every few milliseconds; runs inside nested event loops too,
    // so each step moves on before it does anything that may open one.
    void Tick()
    {
        switch (step) {
        case 0: // the main dialog is up
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->inherits("flashmond::CFlashmondDlg") && w->isVisible())
                    main = w;
            if (!main)
                return;
            Report(main);
            step = 1;
            Click(Child<QPushButton>("btnFileLoad"));
            return;
        case 1: // File Load's file dialog: take the package
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                Report(dialog);
                step = 2;
                dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(package);
                Click(dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open));
            }
            return;
        case 2: // the package is loaded: Connect without a port gives the user's own message
            if (!Child<QPushButton>("btnConnect")->isEnabled())
                return;
            Child<QComboBox>("portCombo")->setEditText(QString());
            step = 3;
            Click(Child<QPushButton>("btnConnect"));
            return;
        case 3:
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Report(box);
                step = 4;
                Click(box->buttons().value(0));
            }
            return;
        case 4: // the port with a silent board: the link's failure is posted
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // A click that came before the box was laid out is made again.
                if (++waited % 20 == 0)
                    Click(box->buttons().value(0));
                return;
            }
            Child<QComboBox>("portCombo")->setEditText(port);
            step = 5;
            Click(Child<QPushButton>("btnConnect"));
            return;
        case 5:
            if (QMessageBox* box = VisibleBox(); box && Child<QPushButton>("btnConnect")->isEnabled()) {
                Report(box);
                step = 6;
                Child<QComboBox>("portCombo")->setEditText(port);
                Click(Child<QPushButton>("btnConnect"));
            }
            return;
        case 6: // connected again, the posted box still open: close the main window
            if (Child<QPushButton>("btnConnect")->text() != QStringLiteral("Dis Connect"))
                return;
            Say(QStringLiteral("port-open"));
            step = 7;
            Say(QStringLiteral("closing"));
            main->windowHandle()->close();
            return;
        default:
            return;
        }
    }
};

void StartDriver()
{
    const QString port = qEnvironmentVariable("FLASHMOND_DRIVER_PORT");
    if (port.isEmpty())
        return;
    auto* driver = new Driver;
    driver->port = port;
    driver->package = qEnvironmentVariable("FLASHMOND_DRIVER_PACKAGE");
    QObject::connect(&driver->timer, &QTimer::timeout, [driver] { driver->Tick(); });
    QObject::connect(qApp, &QObject::destroyed, [driver] { delete driver; });
    driver->timer.start(10);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)
