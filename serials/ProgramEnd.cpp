/*
 * Turns the three end signals and a late exit() into calls on the program's own code. The handler
 * only writes the signal number as one byte into a non-blocking pipe. A QSocketNotifier, parented
 * to `context`, drains that pipe on the context's thread and passes each number to `onSignal`. The
 * exit step is one stored function guarded by `g_exitLock`. The atexit handler registered by the
 * first SetExitStep call takes it out and runs it once.
 */
#include "serials/ProgramEnd.h"

#include "platform/Logging.h"

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace serials {

namespace {

int g_signalPipe[2] = {-1, -1};

// Runs inside the signal handler, so it does only one write() to the pipe. It restores errno so
// the code it interrupted still sees its own value.
extern "C" void OnEndSignal(int signal)
{
    const int saved = errno;
    // The three signals installed have small numbers (on Linux 15, 2 and 1), so one byte carries
    // each.
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a wake-up: the byte may be dropped.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

std::mutex g_exitLock;
std::function<void()>& ExitStep()
{
    static auto* step = new std::function<void()>(); // never destroyed: used during exit()
    return *step;
}

// The step is swapped out under the lock, so it runs at most once and outside the lock. An empty
// step, as ExitInstance sets before a normal return, does nothing.
extern "C" void RunExitStep()
{
    std::function<void()> step;
    {
        std::lock_guard<std::mutex> lock(g_exitLock);
        step.swap(ExitStep());
    }
    if (step) {
        qCWarning(platform::Log(), "Program ending without its window's close: finishing the work");
        step();
    }
}

} // namespace

bool InstallEndSignals(QObject* context, std::function<void(int)> onSignal)
{
    // A second call returns true without a new notifier, and its `onSignal` is never used.
    if (g_signalPipe[0] >= 0)
        return true;
    // O_NONBLOCK keeps the handler's write from blocking on a full pipe. It also lets the read
    // loop stop when the pipe is empty instead of waiting.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(platform::Log(), "End signals not watched: no pipe");
        return false;
    }
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)] {
        unsigned char bytes[16];
        ssize_t n;
        // The loop reads until read() gives 0 or -1 (EAGAIN once the pipe is empty), so several
        // signals behind one wake-up are all handled.
        while ((n = ::read(g_signalPipe[0], bytes, sizeof bytes)) > 0)
            for (ssize_t i = 0; i < n; ++i) {
                qCInfo(platform::Log(), "Signal %d received: ending", int(bytes[i]));
                onSignal(int(bytes[i]));
            }
    });
    struct sigaction action = {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls interrupted by one of these signals are restarted instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &action, nullptr);
    return true;
}

void SetExitStep(std::function<void()> step)
{
    // The static is initialised only on the first call, so atexit() is registered once however
    // often the step is replaced.
    static const bool registered = std::atexit(RunExitStep) == 0;
    if (!registered)
        qCWarning(platform::Log(), "The exit step could not be registered");
    std::lock_guard<std::mutex> lock(g_exitLock);
    ExitStep() = std::move(step);
}

} // namespace serials
