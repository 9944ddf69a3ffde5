// Flashmond's package unpack killed at random moments: after the next start nothing is left
// in the temporary folder, and the next unpack works.
#include "KillPaths.h"

#include "upgrade/core/UpgradePackage.h"

#include <gtest/gtest.h>

namespace {

class FlashmondKill : public testing::TestWithParam<size_t>
{
};

TEST_P(FlashmondKill, NothingIsTornOrLeftAfterTheNextStartAndTheNextWriteWorks)
{
    // The start's clean-up looks at the system's temporary folder, which the test has made
    // the folder's tmp.
    testsupport::RunKillTest(QStringLiteral(FLASHMOND_KILL_WRITER), QStringLiteral("flashmond"),
                             upgradetest::FlashmondKillPaths()[GetParam()], testsupport::kKillsPerPath,
                             [](const QString&) { flashmond::RemoveStartLeftovers(); });
}

INSTANTIATE_TEST_SUITE_P(WritePaths, FlashmondKill,
                         testing::Range<size_t>(0, upgradetest::FlashmondKillPaths().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(upgradetest::FlashmondKillPaths()[info.param].name);
                         });

} // namespace
