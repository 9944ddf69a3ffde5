#pragma once
// Serimark's write paths for the kill test: a real-time recording and the Excel, JPEG and RAW
// exports of an SNI file, each in the day folder of a start folder (Data/20200101).
#include "KillTest.h"

#include <vector>

namespace serialstest {

const std::vector<testsupport::KillPath>& SerimarkKillPaths();
// The WIN.INI stand-in of a kill test's folder.
QString KillWinIni(const QString& folder);

} // namespace serialstest
