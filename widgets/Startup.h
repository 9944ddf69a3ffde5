#pragma once
// The start-up that the five programs share: the suite's application and organisation
// names, high-DPI scaling, the program's log category and message caption, and the message
// boxes, set up the same way for each; then the program's own start, whose exit code is
// returned.
#include <QString>

#include <functional>

namespace widgets {

struct ProgramInfo
{
    const char* logCategory; // for example "serimark"
    QString name;            // the application name and message caption, "Serimark"
};

// The organisation name under which the programs keep their settings.
QString SuiteOrganisationName();

// Creates the application, sets it up and calls `run`, which builds the program's windows
// and runs its event loop; returns what `run` returns.
int RunProgram(int argc, char** argv, const ProgramInfo& info, const std::function<int()>& run);

} // namespace widgets
