#pragma once
// Sensipad's write path for the kill test: CF and IR documents saved into their folders
// under the start folder, over a chosen file and under new names.
#include "KillTest.h"

#include <vector>

namespace channelviewtest {

const std::vector<testsupport::KillPath>& SensipadKillPaths();

} // namespace channelviewtest
