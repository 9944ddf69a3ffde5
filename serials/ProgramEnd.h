#pragma once
// The ways the program can end besides its window's close, each turned into the same clean
// end (the recording finished, every thread joined, the port released):
//  - SIGTERM, SIGINT and SIGHUP: the handler only writes the signal's number into a pipe; a
//    socket notifier on the GUI thread reads it and runs the end there.
//  - the display connection lost: the platform plugin calls exit() from the GUI thread. A
//    handler registered with atexit() after the window's threads and queues exist runs
//    before their static objects are destroyed, and ends the window there.
#include <functional>

class QObject;

namespace serials {

// Installs the handlers for SIGTERM, SIGINT and SIGHUP; `onSignal` runs on the GUI thread
// (the thread that calls this) for each one received. Call once, with an event loop to come.
bool InstallEndSignals(QObject* context, std::function<void(int)> onSignal);

// Sets the step an exit() without a return from main runs (empty: none). The first call
// registers the atexit handler, so call it once the objects the step uses exist.
void SetExitStep(std::function<void()> step);

} // namespace serials
