// Sensipad's saves killed at random moments: after the next start nothing is torn or left
// over, and the next save works.
#include "KillPaths.h"

#include "channelview/core/ChannelFiles.h"

#include <gtest/gtest.h>

namespace {

class SensipadKill : public testing::TestWithParam<size_t>
{
};

TEST_P(SensipadKill, NothingIsTornOrLeftAfterTheNextStartAndTheNextWriteWorks)
{
    testsupport::RunKillTest(
        QStringLiteral(SENSIPAD_KILL_WRITER), QStringLiteral("sensipad"),
        channelviewtest::SensipadKillPaths()[GetParam()], testsupport::kKillsPerPath,
        [](const QString& folder) { sensipad::channelfiles::RemoveStartLeftovers(folder); });
}

INSTANTIATE_TEST_SUITE_P(WritePaths, SensipadKill,
                         testing::Range<size_t>(0, channelviewtest::SensipadKillPaths().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(channelviewtest::SensipadKillPaths()[info.param].name);
                         });

} // namespace
