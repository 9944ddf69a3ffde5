#pragma once
// Sumora's write paths for the kill test: the day file, the report workbook, the admin
// totals workbook, the teller file and ConfigInfo.conf, each in the layout a start folder
// has (Config, the CSV folder ConfigInfo.conf names, tmp as the system's temporary folder).
#include "KillTest.h"

#include <vector>

namespace totalstest {

const std::vector<testsupport::KillPath>& SumoraKillPaths();

} // namespace totalstest
