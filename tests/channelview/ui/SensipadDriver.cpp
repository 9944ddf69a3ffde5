// Loaded into the real sensipad program (LD_PRELOAD) by its program test. It answers the
// start-up choice with a CF document, makes an IR document as well, opens the port named in
// SENSIPAD_DRIVER_PORT through the port dialog and opens the About box; then it writes every
// open top-level window on one "windows:" line and closes the main window.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiArea>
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

// The visible top-level window titled `title`.
QWidget* Window(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title)
            return w;
    return nullptr;
}

QStringList OpenWindows()
{
    QStringList open;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            open << QStringLiteral("%1:%2").arg(QLatin1String(w->metaObject()->className()), w->windowTitle());
    open.sort();
    return open;
}

void Press(QWidget* control)
{
    if (control)
        QTest::mouseClick(control, Qt::LeftButton);
}

// Triggers `action` from the event loop, so a modal dialog it opens runs while this driver
// goes on.
void TriggerLater(QMainWindow* main, const char* action)
{
    QTimer::singleShot(0, main->findChild<QAction*>(QLatin1String(action)), &QAction::trigger);
}

void Start()
{
    auto* timer = new QTimer(qApp);
    auto step = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, step] {
        QMainWindow* main = MainWindow();
        if (!main)
            return;
        switch (*step) {
        case 0:
        case 1: {
            // The document choice: CF at start, then IR through File New.
            QWidget* choice = Window(QStringLiteral("New"));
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
            QWidget* dialog = Window(QStringLiteral("ComPort Setting"));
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
            if (!Window(QStringLiteral("SENSI/PAD VIEWER INFORMATION")))
                return;
            Say(QStringLiteral("windows: ") + OpenWindows().join(QLatin1Char('|')));
            Say(QStringLiteral("closing"));
            timer->stop();
            main->close();
            // Seen only when the program did not end: what keeps it.
            QTimer::singleShot(2000, qApp, [] { Say(QStringLiteral("still open: ") + OpenWindows().join(QLatin1Char('|'))); });
            break;
        }
    });
    timer->start(20);
}

void Install()
{
    if (qEnvironmentVariableIsSet("SENSIPAD_DRIVER_PORT"))
        QTimer::singleShot(0, qApp, Start);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
