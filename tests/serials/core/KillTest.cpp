// Serimark's write paths killed at random moments: after the next start nothing is torn or
// left over, and the next write works.
#include "KillPaths.h"

#include "serials/core/SerimarkConfig.h"

#include <gtest/gtest.h>

namespace {

class SerimarkKill : public testing::TestWithParam<size_t>
{
};

TEST_P(SerimarkKill, NothingIsTornOrLeftAfterTheNextStartAndTheNextWriteWorks)
{
    testsupport::RunKillTest(QStringLiteral(SERIMARK_KILL_WRITER), QStringLiteral("serimark"),
                             serialstest::SerimarkKillPaths()[GetParam()], testsupport::kKillsPerPath,
                             [](const QString& folder) {
                                 serials::RemoveStartLeftovers(folder, serialstest::KillWinIni(folder));
                             });
}

INSTANTIATE_TEST_SUITE_P(WritePaths, SerimarkKill,
                         testing::Range<size_t>(0, serialstest::SerimarkKillPaths().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(serialstest::SerimarkKillPaths()[info.param].name);
                         });

} // namespace
