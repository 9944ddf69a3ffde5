#pragma once
// Lumicap's write paths for the kill test: the graph windows' and the image viewer's
// automatic saves and the rename tool's File Copy and Self Numbering, each into a folder the
// start folder holds or WIN.INI names.
#include "KillTest.h"

#include <vector>

namespace capturetest {

const std::vector<testsupport::KillPath>& LumicapKillPaths();
// The WIN.INI stand-in of a kill test's folder.
QString KillWinIni(const QString& folder);

} // namespace capturetest
