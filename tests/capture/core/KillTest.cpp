// Lumicap's write paths killed at random moments: after the next start nothing is torn or
// left over, and the next write works.
#include "KillPaths.h"

#include "capture/core/ImageFolders.h"

#include <gtest/gtest.h>

namespace {

class LumicapKill : public testing::TestWithParam<size_t>
{
};

TEST_P(LumicapKill, NothingIsTornOrLeftAfterTheNextStartAndTheNextWriteWorks)
{
    testsupport::RunKillTest(QStringLiteral(LUMICAP_KILL_WRITER), QStringLiteral("lumicap"),
                             capturetest::LumicapKillPaths()[GetParam()], testsupport::kKillsPerPath,
                             [](const QString& folder) {
                                 lumicap::RemoveStartLeftovers(folder, capturetest::KillWinIni(folder));
                             });
}

INSTANTIATE_TEST_SUITE_P(WritePaths, LumicapKill,
                         testing::Range<size_t>(0, capturetest::LumicapKillPaths().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(capturetest::LumicapKillPaths()[info.param].name);
                         });

} // namespace
