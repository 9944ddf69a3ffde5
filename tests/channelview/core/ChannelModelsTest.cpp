// The document models: what a block of the stream changes in the picture and the channels.
#include "ChannelStreams.h"

#include "channelview/core/ChannelModels.h"

#include <gtest/gtest.h>

using namespace sensipad;
using namespace testsupport::channelview;

namespace {

TEST(IrModel, APictureInBlocksEndsInTheBlockWithItsEndMarker)
{
    // The picture is fed in three blocks: the first 1000 bytes, then everything but the last byte,
    // then that last byte. Feed reports true only for the block holding the end marker.
    const QByteArray stream = IrStream(SampleIrPicture(3));
    CIrModel model;
    EXPECT_FALSE(model.Feed(stream.left(1000)));
    EXPECT_FALSE(model.Feed(stream.mid(1000, int(stream.size()) - 1001)));
    EXPECT_TRUE(model.Feed(stream.right(1)));
    EXPECT_EQ(model.Picture(), SampleIrPicture(3));
}

// Only a channel whose closing marker came is taken; the others keep the file's values.
TEST(IrModel, AChannelIsTakenWhenItsClosingMarkerComes)
{
    CIrModel model;
    // Starting from picture 9 makes any channel the partial stream did not close tell itself apart
    // from picture 1.
    model.SetPicture(SampleIrPicture(9));
    const QByteArray stream = IrStream(SampleIrPicture(1));
    // The cut falls just past channel 0's closing marker, found from its text, so channels 1 and 2
    // stay open.
    const qsizetype channel0End = stream.indexOf("MARVOLT FR") + 13;
    EXPECT_FALSE(model.Feed(stream.left(channel0End)));

    IrPicture expected = SampleIrPicture(9);
    expected.ch0 = SampleIrPicture(1).ch0;
    EXPECT_EQ(model.Picture(), expected);
}

TEST(CfModel, EachFrameIsSplitIntoTheChannelsAndReported)
{
    const QByteArray first = CfStream(SampleCfChannels(1));
    const QByteArray second = CfStream(SampleCfChannels(2));
    CCfModel model;
    std::vector<CfChannels> reported;
    const auto onFrame = [&] { reported.push_back(model.Channels()); };

    // Feed returns how many frames it completed and calls onFrame once for each. 500 bytes
    // complete none, and the rest plus the second stream completes two, in order.
    EXPECT_EQ(model.Feed(first.left(500), onFrame), 0);
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(model.Feed(first.mid(500) + second, onFrame), 2);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0], SampleCfChannels(1));
    EXPECT_EQ(reported[1], SampleCfChannels(2));
    EXPECT_EQ(model.Channels(), SampleCfChannels(2));
}

} // namespace
