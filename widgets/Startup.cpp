#include "widgets/Startup.h"

#include "platform/Files.h"
#include "platform/Logging.h"
#include "platform/ShowMessage.h"
#include "platform/TempFiles.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace widgets {
namespace {

struct Finisher
{
    QPointer<QObject> owner;
    std::function<void()> finish;
    bool armed = false;
};

Finisher& TheFinisher()
{
    static Finisher finisher;
    return finisher;
}

// Runs the finishing step once, if its owner still exists.
void RunFinisher()
{
    Finisher& f = TheFinisher();
    if (!f.armed)
        return;
    f.armed = false;
    if (f.owner && f.finish)
        f.finish();
    f.finish = nullptr;
}

// The process is exiting without having returned from its event loop.
void FinishAtExit()
{
    if (TheFinisher().armed) {
        qCWarning(platform::Log)
            << "the program is ending without its event loop returning; finishing its work";
        RunFinisher();
    }
}

// A termination signal only writes its number into a socket; the GUI thread reads it.
int g_signalSocket[2] = {-1, -1};

void OnSignal(int signal)
{
    const int saved = errno;
    const char code = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_signalSocket[0], &code, 1);
    errno = saved;
}

void InstallSignalHandlers(QApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalSocket) != 0) {
        qCWarning(platform::Log) << "no signal socket; termination signals end the program at once";
        return;
    }
    ::fcntl(g_signalSocket[0], F_SETFL, O_NONBLOCK);
    auto* notifier = new QSocketNotifier(g_signalSocket[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char code = 0;
        if (::read(g_signalSocket[1], &code, 1) != 1)
            return;
        qCInfo(platform::Log) << "signal" << int(code) << "received; ending the program";
        RunFinisher();
        QApplication::closeAllWindows();
        QCoreApplication::exit(0);
        // A modal dialog's loop ends with the others, and the code after it may enter the
        // program's main loop only now: keep ending every loop that runs until `run` returns.
        auto* ending = new QTimer(qApp);
        QObject::connect(ending, &QTimer::timeout, [] { QCoreApplication::exit(0); });
        ending->start(20);
    });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace

QString SuiteOrganisationName()
{
    return QStringLiteral("BanknoteSuite");
}

void SetProgramFinisher(QObject* owner, std::function<void()> finish)
{
    Finisher& f = TheFinisher();
    f.owner = owner;
    f.finish = std::move(finish);
    f.armed = owner != nullptr && f.finish != nullptr;
    // Registered now, after the objects the step uses (and their static parts) exist: exit()
    // runs it before destroying anything that was made before this call.
    if (f.armed)
        std::atexit(FinishAtExit);
}

int RunProgram(int argc, char** argv, const ProgramInfo& info, const std::function<int()>& run)
{
    platform::SetLogCategory(info.logCategory);
    // A write past a file-size limit is a failed write with its message, like one to a full
    // disk, never the end of the program.
    platform::IgnoreFileSizeSignal();
    // Temporary files and folders carry the program's name, so that each program removes
    // only its own leftovers.
    platform::SetTemporaryPrefix(QString::fromLatin1(info.logCategory));
    // Fractional scale factors are used as the screen gives them, so every program scales
    // its fixed layouts alike.
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    QApplication::setApplicationName(info.name);
    QApplication::setOrganizationName(SuiteOrganisationName());
    platform::SetMessageCaption(info.name);
    InstallMessageBoxes();
    InstallSignalHandlers(app);
    const int code = run();
    // The program ended through its own close path; nothing is left to finish at exit.
    TheFinisher() = Finisher{};
    return code;
}

} // namespace widgets
