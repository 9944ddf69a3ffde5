#pragma once
// The start-up that the five programs share: the suite's application and organisation
// names, high-DPI scaling, the program's log category and message caption, and the message
// boxes, set up the same way for each; then the program's own start, whose exit code is
// returned.
#include <QString>

class QObject;

#include <functional>

namespace widgets {

struct ProgramInfo
{
    const char* logCategory; // for example "serimark"; also the prefix of its temporary names
    QString name;            // the application name and message caption, "Serimark"
};

// The organisation name under which the programs keep their settings.
QString SuiteOrganisationName();

// Creates the application, sets it up and calls `run`, which builds the program's windows
// and runs its event loop; returns what `run` returns. A write past the file-size limit
// fails (EFBIG) instead of ending the program. SIGTERM, SIGINT and SIGHUP end the
// program as closing its windows would: the finishing step runs, the windows are closed and
// every event loop ends, so `run` returns and the program's own clean-up follows.
int RunProgram(int argc, char** argv, const ProgramInfo& info, const std::function<int()>& run);

// The step that finishes the program's work however it ends (what is being written is
// flushed and completed, threads are joined, ports and sockets released). It runs at most
// once: when a termination signal arrives, or when the process exits without returning
// from its event loop (Qt ends the process at once when the display connection is lost).
// It must also be safe to call again from the program's own close path. Forgotten when
// `owner` is destroyed; a later call replaces an earlier one.
void SetProgramFinisher(QObject* owner, std::function<void()> finish);

} // namespace widgets
