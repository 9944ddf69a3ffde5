// A small program the graph-window tests start on a real X server: a PART4 window of type 3
// holding two frames of one channel of 100 samples, as the view opens it. It says on standard
// output, one line each:
//   "ready <x> <y>"      the window is on the screen; (x, y) is a screen point on its channel
//   "expansion shown" / "expansion hidden" / "expansion active"
//   "closed <code>"      the graph window closed, with its close code
//   "state open=<0|1> frames=<n> expansion=<0|1>"   the answer to a line "state" on its input
#include "viewers/ui/DrawGraphExpansion.h"
#include "viewers/ui/DrawGraphPart3.h"
#include "viewers/ui/GraphWindows.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace viewers;

namespace {

void Say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Tells when the expansion window is shown, hidden or takes the keyboard.
class ExpansionWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Show)
            Say(QStringLiteral("expansion shown"));
        else if (e->type() == QEvent::Hide)
            Say(QStringLiteral("expansion hidden"));
        else if (e->type() == QEvent::WindowActivate)
            Say(QStringLiteral("expansion active"));
        return QObject::eventFilter(watched, e);
    }
};

int FilledFrames(const GraphDocument& d)
{
    int n = 0;
    for (int i = 0; i < GraphDocument::kFrameSlots; ++i)
        n += d.ChannelSamples(i, 0, d.X()) != nullptr;
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // It answers after the graph window closed, too.
    QApplication::setQuitOnLastWindowClosed(false);
    int code = 0;
    bool open = true;
    CGraphWindows windows;
    windows.SetCloseCodeTarget(&code);
    windows.SetClosedHandler([&open](int closed) {
        open = false;
        Say(QStringLiteral("closed %1").arg(closed));
    });
    std::vector<std::uint8_t> frame(100, 80);
    for (int i = 0; i < 2; ++i)
        windows.OpenPart4MultiGraphMode(kGraphModelPart4, 'Q', 1, 100, 1, frame.data(), qint64(frame.size()),
                                        GraphDataMode::Raw, false);
    QPointer<CDrawGraphPart3> w = windows.TypeWindow(Part4TypeFor('Q').slot);
    if (!w)
        return 1;
    ExpansionWatch watch;
    w->Expansion()->installEventFilter(&watch);

    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (!w->windowHandle() || !w->windowHandle()->isExposed())
            return;
        ready.stop();
        w->ComputeLayout();
        const GraphArea& a = w->ChannelArea(0);
        const QPoint at = w->mapToGlobal(QPoint(a.X(50), a.originY - 5));
        Say(QStringLiteral("ready %1 %2").arg(at.x()).arg(at.y()));
    });
    ready.start(10);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            QApplication::quit();
            return;
        }
        const bool shown = open && w;
        Say(QStringLiteral("state open=%1 frames=%2 expansion=%3")
                .arg(shown ? 1 : 0)
                .arg(shown ? FilledFrames(w->Document()) : 0)
                .arg(shown && w->Expansion()->isVisible() ? 1 : 0));
    });
    return QApplication::exec();
}
