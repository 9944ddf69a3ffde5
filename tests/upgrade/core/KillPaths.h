#pragma once
// Flashmond's write path for the kill test: a package unpacked into the program's folder
// under the system's temporary folder (the kill test's tmp) and dropped again.
#include "KillTest.h"

#include <vector>

namespace upgradetest {

const std::vector<testsupport::KillPath>& FlashmondKillPaths();

} // namespace upgradetest
