// Sumora's write paths killed at random moments: after the next start nothing is torn or
// left over, and the next write works.
#include "KillPaths.h"

#include "totals/core/SumoraConfig.h"

#include <gtest/gtest.h>

namespace {

class SumoraKill : public testing::TestWithParam<size_t>
{
};

TEST_P(SumoraKill, NothingIsTornOrLeftAfterTheNextStartAndTheNextWriteWorks)
{
    testsupport::RunKillTest(QStringLiteral(SUMORA_KILL_WRITER), QStringLiteral("sumora"),
                             totalstest::SumoraKillPaths()[GetParam()], testsupport::kKillsPerPath,
                             [](const QString& folder) { totals::RemoveStartLeftovers(folder); });
}

INSTANTIATE_TEST_SUITE_P(WritePaths, SumoraKill,
                         testing::Range<size_t>(0, totalstest::SumoraKillPaths().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(totalstest::SumoraKillPaths()[info.param].name);
                         });

} // namespace
