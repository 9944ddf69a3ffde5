// The IR and CF stream decoders: whole streams, every split, lost and damaged markers,
// oversized frames and frames beyond the channel arrays.
#include "ChannelStreams.h"

#include "channelview/core/CfStream.h"
#include "channelview/core/IrStream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace sensipad;
using namespace testsupport::channelview;

namespace {

const std::uint8_t* Bytes(const QByteArray& a)
{
    return reinterpret_cast<const std::uint8_t*>(a.constData());
}

// Feeds `stream` in blocks of the given sizes (the last block takes the rest).
template <typename FeedFn>
void FeedSplit(const QByteArray& stream, const std::vector<int>& sizes, FeedFn feed)
{
    int at = 0;
    for (int size : sizes) {
        if (at >= stream.size())
            break;
        const int n = std::min<int>(size, int(stream.size()) - at);
        feed(Bytes(stream) + at, n);
        at += n;
    }
    if (at < stream.size())
        feed(Bytes(stream) + at, int(stream.size()) - at);
}

std::vector<std::vector<int>> Splits(int length)
{
    std::vector<std::vector<int>> splits{{length}, std::vector<int>(std::size_t(length), 1)};
    std::mt19937 random(7);
    for (int k = 0; k < 20; ++k) {
        std::vector<int> sizes;
        for (int total = 0; total < length;) {
            const int n = 1 + int(random() % 300);
            sizes.push_back(n);
            total += n;
        }
        splits.push_back(sizes);
    }
    return splits;
}

// ---- IR

struct IrResult
{
    int pictures = 0;
    IrPicture picture;
};

IrResult DecodeIr(const QByteArray& stream, const std::vector<int>& sizes)
{
    CIrStreamDecoder decoder;
    IrResult r;
    FeedSplit(stream, sizes,
              [&](const std::uint8_t* d, int n) { r.pictures += decoder.Feed(d, n).pictures; });
    r.picture = decoder.Picture();
    return r;
}

TEST(IrStreamDecoder, PictureWholeAndInAnySplit)
{
    const IrPicture picture = SampleIrPicture(3);
    const QByteArray stream = IrStream(picture);
    for (const auto& sizes : Splits(int(stream.size()))) {
        const IrResult r = DecodeIr(stream, sizes);
        EXPECT_EQ(r.pictures, 1) << sizes.size() << " blocks";
        EXPECT_EQ(r.picture, picture) << sizes.size() << " blocks";
    }
}

TEST(IrStreamDecoder, ChannelsAreReportedAsTheirMarkersArrive)
{
    const QByteArray stream = IrStream(SampleIrPicture());
    CIrStreamDecoder decoder;
    const int frAt = int(stream.indexOf("MARVOLT FR")) + 13;
    EXPECT_EQ(decoder.CurrentStage(), CIrStreamDecoder::Stage::WaitStart);
    auto r = decoder.Feed(Bytes(stream), frAt);
    EXPECT_EQ(r.channels, 1u);
    EXPECT_EQ(r.pictures, 0);
    EXPECT_EQ(decoder.CurrentStage(), CIrStreamDecoder::Stage::Channel1);
    const int tmAt = int(stream.indexOf("MARVOLT TM")) + 13;
    r = decoder.Feed(Bytes(stream) + frAt, tmAt - frAt);
    EXPECT_EQ(r.channels, 2u);
    EXPECT_EQ(decoder.CurrentStage(), CIrStreamDecoder::Stage::Channel2);
    r = decoder.Feed(Bytes(stream) + tmAt, int(stream.size()) - tmAt);
    EXPECT_EQ(r.channels, 4u);
    EXPECT_EQ(r.pictures, 1);
    EXPECT_EQ(decoder.CurrentStage(), CIrStreamDecoder::Stage::WaitStart);
    EXPECT_FALSE(decoder.Collecting());
}

struct IrCase
{
    const char* name;
    QByteArray stream;
    int pictures;
    IrPicture expected; // the picture shown at the end
};

std::vector<IrCase> IrCases()
{
    const IrPicture a = SampleIrPicture(1);
    const IrPicture b = SampleIrPicture(40);
    const QByteArray good = IrStream(b);
    std::vector<IrCase> cases;

    // A start marker with a count byte other than 0x11 starts nothing.
    QByteArray wrongCount = good;
    wrongCount[11] = 0x12;
    cases.push_back({"StartCount0x12Ignored", wrongCount, 0, IrPicture{}});

    // The last value of channel 0 is 'M', the marker's first byte.
    IrPicture mBeforeFr = b;
    mBeforeFr.ch0[16][31] = 0x4D;
    cases.push_back({"ValueMJustBeforeFr", IrStream(mBeforeFr), 1, mBeforeFr});

    // "MARVOLT TM" without its count byte, directly followed by the real marker.
    QByteArray tmTwice = good;
    tmTwice.insert(tmTwice.indexOf("MARVOLT TM"), "MARVOLT TM");
    IrPicture tmTwiceShown = b;
    // The false start was collected as values of channel 1's stage: channel 1 is still the
    // first 544 values collected since FR.
    cases.push_back({"FalseTmDirectlyBeforeTm", tmTwice, 1, tmTwiceShown});

    // A start, 12,000 bytes without any marker, then a good picture.
    QByteArray flood = IrMarker("FF", 0x11) + QByteArray(12000, char(0x33)) + good;
    cases.push_back({"OverflowAfterStartThenGoodPicture", flood, 1, b});

    // A picture whose FR marker was lost, then a good one: the good one is shown whole.
    QByteArray lostFr = IrStream(a);
    lostFr.remove(lostFr.indexOf("MARVOLT FR"), 13);
    cases.push_back({"LostFrThenGoodPicture", lostFr + good, 1, b});

    // A picture whose end was lost, then a good one.
    QByteArray lostEd = IrStream(a);
    lostEd.chop(10);
    cases.push_back({"LostEdThenGoodPicture", lostEd + good, 1, b});

    // Noise before and between pictures.
    cases.push_back({"TwoPicturesWithNoise", "xxMMARVOLT" + IrStream(a) + "MARV" + good, 2, b});
    return cases;
}

TEST(IrStreamDecoder, DamagedAndLostMarkers)
{
    for (const IrCase& c : IrCases()) {
        for (const auto& sizes :
             {std::vector<int>{int(c.stream.size())}, std::vector<int>(c.stream.size(), 1)}) {
            const IrResult r = DecodeIr(c.stream, sizes);
            EXPECT_EQ(r.pictures, c.pictures) << c.name;
            EXPECT_EQ(r.picture, c.expected) << c.name;
        }
    }
}

// ---- CF

struct CfResult
{
    int frames = 0;
    CfChannels channels;
    std::vector<int> lengths;
};

CfResult DecodeCf(const QByteArray& stream, const std::vector<int>& sizes)
{
    CCfStreamDecoder decoder;
    CfResult r;
    FeedSplit(stream, sizes, [&](const std::uint8_t* d, int n) {
        r.frames += decoder.Feed(d, n, [&](const int* frame, int length) {
            r.lengths.push_back(length);
            CCfStreamDecoder::SplitFrame(frame, length, r.channels);
        });
    });
    return r;
}

TEST(CfStreamDecoder, FrameWholeAndInAnySplit)
{
    const CfChannels channels = SampleCfChannels(5);
    const QByteArray stream = "noise" + CfStream(channels) + "tail";
    for (const auto& sizes : Splits(int(stream.size()))) {
        const CfResult r = DecodeCf(stream, sizes);
        ASSERT_EQ(r.frames, 1) << sizes.size() << " blocks";
        EXPECT_EQ(r.channels, channels) << sizes.size() << " blocks";
    }
}

TEST(CfStreamDecoder, StartRuns)
{
    const CfChannels channels = SampleCfChannels();
    QByteArray body = CfStream(channels).mid(5);

    // Four 0xE9 followed by data start nothing.
    EXPECT_EQ(DecodeCf(ByteRun(0xE9, 4) + body, {int(body.size()) + 4}).frames, 0);

    // Six 0xE9 start a frame whose first value is 0xE9.
    const CfResult six = DecodeCf(ByteRun(0xE9, 6) + body, {int(body.size()) + 6});
    ASSERT_EQ(six.frames, 1);
    EXPECT_EQ(six.channels.ch[0][0], 0xE9);
    EXPECT_EQ(six.channels.ch[0][1], channels.ch[0][0]);
}

TEST(CfStreamDecoder, FifthStartByteOpensTheFrameAndFifthEndByteClosesIt)
{
    CCfStreamDecoder decoder;
    const QByteArray start = ByteRun(0xE9, 5);
    decoder.Feed(Bytes(start), 4, {});
    EXPECT_EQ(decoder.CurrentStage(), CCfStreamDecoder::Stage::Scanning);
    decoder.Feed(Bytes(start) + 4, 1, {});
    EXPECT_EQ(decoder.CurrentStage(), CCfStreamDecoder::Stage::InFrame);
    const QByteArray end = "\x01" + ByteRun(0xEB, 5);
    EXPECT_EQ(decoder.Feed(Bytes(end), 5, {}), 0);
    EXPECT_EQ(decoder.CurrentStage(), CCfStreamDecoder::Stage::InFrame);
    EXPECT_EQ(decoder.Feed(Bytes(end) + 5, 1, {}), 1);
    EXPECT_EQ(decoder.CurrentStage(), CCfStreamDecoder::Stage::Scanning);
}

TEST(CfStreamDecoder, TwoFramesInOneBlockBothArrive)
{
    const CfChannels a = SampleCfChannels(1);
    const CfChannels b = SampleCfChannels(2);
    const QByteArray stream = CfStream(a) + CfStream(b);
    const CfResult r = DecodeCf(stream, {int(stream.size())});
    EXPECT_EQ(r.frames, 2);
    EXPECT_EQ(r.channels, b);
}

TEST(CfStreamDecoder, FrameWithoutEndIsAbandonedAndTheNextOneShown)
{
    const CfChannels good = SampleCfChannels(9);
    QByteArray stream = ByteRun(0xE9, 5) + QByteArray(20000, char(0x10)) + CfStream(good);
    for (const auto& sizes : {std::vector<int>{int(stream.size())}, std::vector<int>{4096, 4096, 4096}}) {
        const CfResult r = DecodeCf(stream, sizes);
        ASSERT_EQ(r.frames, 1);
        EXPECT_EQ(r.channels, good);
    }
}

// The split never writes past the six channels of 365 values; what it has no room for is
// dropped, and a short channel keeps the older values behind its separator.
TEST(CfStreamDecoder, SplitStaysInsideTheChannels)
{
    const CfChannels old = SampleCfChannels(100);
    auto frameOf = [](const std::vector<QByteArray>& chans) {
        QByteArray f;
        for (std::size_t i = 0; i < chans.size(); ++i) {
            if (i > 0)
                f += ByteRun(0xEA, 5);
            f += chans[i];
        }
        return f + ByteRun(0xEB, 5);
    };
    auto split = [&](const QByteArray& frame) {
        std::vector<int> values(frame.begin(), frame.end());
        for (int& v : values)
            v &= 0xFF;
        CfChannels c = old;
        CCfStreamDecoder::SplitFrame(values.data(), int(values.size()), c);
        return c;
    };

    // Seven channels, the second 500 values long.
    const CfChannels seven =
        split(frameOf({QByteArray(365, 1), QByteArray(500, 2), QByteArray(365, 3), QByteArray(365, 4),
                       QByteArray(365, 5), QByteArray(365, 6), QByteArray(365, 7)}));
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(seven.ch[std::size_t(c)][364], c + 1) << c;

    // A channel of three values: the separator is stored behind them, older values after it.
    const CfChannels shortOne = split(frameOf({QByteArray(3, 9), QByteArray(365, 1)}));
    EXPECT_EQ(shortOne.ch[0][2], 9);
    EXPECT_EQ(shortOne.ch[0][3], 0xEA);
    EXPECT_EQ(shortOne.ch[0][7], 0xEA);
    EXPECT_EQ(shortOne.ch[0][8], old.ch[0][8]);
    EXPECT_EQ(shortOne.ch[1][0], 1);

    // The end run stays with the last channel's values.
    const CfChannels withEnd = split(frameOf({QByteArray(2, 4)}));
    EXPECT_EQ(withEnd.ch[0][2], 0xEB);
    EXPECT_EQ(withEnd.ch[0][6], 0xEB);
    EXPECT_EQ(withEnd.ch[0][7], old.ch[0][7]);
}

} // namespace
