// Loaded into the real lumicap program (LD_PRELOAD) by its program test. Once the main window
// shows, it connects to the port named in LUMICAP_DRIVER_PORT and says "connected"; the test's
// machine then sends an image and graphs. When those windows are open it opens the rest the
// way a user does (free viewer, Part4 LOAD window, the rename tool, the About box), writes
// every open top-level window on one "windows:" line and closes the main window.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

void Say(const QString& line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

QMainWindow* MainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* main = qobject_cast<QMainWindow*>(w); main && main->isVisible())
            return main;
    return nullptr;
}

// The visible top-level windows as "class:title", sorted.
QStringList OpenWindows()
{
    QStringList open;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            open << QStringLiteral("%1:%2").arg(QLatin1String(w->metaObject()->className()), w->windowTitle());
    open.sort();
    return open;
}

int Count(const char* className)
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->isVisible() && w->inherits(className);
    return n;
}

void Press(QWidget* control)
{
    if (control)
        QTest::mouseClick(control, Qt::LeftButton);
}

void Start()
{
    auto* timer = new QTimer(qApp);
    auto step = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, step] {
        QMainWindow* main = MainWindow();
        if (!main)
            return;
        auto* window = main;
        switch (*step) {
        case 0: {
            auto* port = window->findChild<QComboBox*>(QStringLiteral("1000"));
            port->setEditText(qEnvironmentVariable("LUMICAP_DRIVER_PORT"));
            Press(window->findChild<QPushButton*>(QStringLiteral("1008")));
            Say(QStringLiteral("connected"));
            ++*step;
            break;
        }
        case 1:
            // The machine's image (Full viewer), PART3 graph and PART4 type window.
            if (Count("viewers::CImageDialogBox") < 1 || Count("viewers::CDrawGraphPart3") < 2)
                return;
            Press(window->findChild<QPushButton*>(QStringLiteral("1007"))); // free viewer
            window->findChild<QLineEdit*>(QStringLiteral("1126"))->setText(QStringLiteral("2"));
            window->findChild<QLineEdit*>(QStringLiteral("1123"))->setText(QStringLiteral("10"));
            window->findChild<QLineEdit*>(QStringLiteral("1124"))->setText(QStringLiteral("10"));
            Press(window->findChild<QPushButton*>(QStringLiteral("1125"))); // LOAD window
            window->findChild<QAction*>(QStringLiteral("RenameAs"))->trigger();
            // The About box is modal: it runs its own loop, in which this timer goes on.
            QTimer::singleShot(0, window->findChild<QAction*>(QStringLiteral("AppAbout")), &QAction::trigger);
            ++*step;
            break;
        case 2:
            if (Count("lumicap::CAboutDlg") < 1)
                return;
            Say(QStringLiteral("windows: ") + OpenWindows().join(QLatin1Char('|')));
            Say(QStringLiteral("closing"));
            timer->stop();
            window->close();
            // Seen only when the program did not end: what keeps it.
            QTimer::singleShot(2000, qApp, [] { Say(QStringLiteral("still open: ") + OpenWindows().join(QLatin1Char('|'))); });
            break;
        }
    });
    timer->start(20);
}

void Install()
{
    if (qEnvironmentVariableIsSet("LUMICAP_DRIVER_PORT"))
        QTimer::singleShot(0, qApp, Start);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
