// The frame parser and builder: bytes in, frames out, fed whole, byte by byte and in random
// splits; the builder against known answer vectors.
#include "ScriptedMachine.h"
#include "serials/core/FrameBuffer.h"

#include <gtest/gtest.h>

#include <random>

using testsupport::Hex;
using testsupport::HexText;

namespace {

// One frame as the sink saw it: its command bytes, its data bytes and the start byte the parser
// reported.
struct Parsed
{
    QByteArray commands;
    QByteArray data;
    int start;
};

// Feeds the input to one parser in slices that end at each cut, then feeds the rest, so a frame
// split across Feed calls must still come out once. The cuts must rise: input of 10 bytes with
// cuts {3, 7} is fed as [0,3), [3,7) and [7,10).
std::vector<Parsed> ParseInPieces(const QByteArray& input, const std::vector<int>& cuts)
{
    serials::FrameParser parser;
    std::vector<Parsed> out;
    auto sink = [&](const serials::FrameBuffer& f) {
        // Copies f.count command bytes and f.dataLength data bytes into arrays of its own while
        // the callback runs.
        out.push_back({QByteArray(reinterpret_cast<const char*>(f.commands), f.count),
                       QByteArray(reinterpret_cast<const char*>(f.data), f.dataLength), f.start});
    };
    int at = 0;
    for (int cut : cuts) {
        parser.Feed(input.mid(at, cut - at), sink);
        at = cut;
    }
    // The last slice runs from the last cut to the end; with no cuts it is the whole input.
    parser.Feed(input.mid(at), sink);
    return out;
}

QByteArray Frame(const QByteArray& commands, const QByteArray& data)
{
    return testsupport::MachineFrame(commands, data);
}

struct ParseCase
{
    const char* name;
    QByteArray input;
    std::vector<std::pair<QByteArray, QByteArray>> frames; // commands, data
};

std::vector<ParseCase> ParseCases()
{
    const QByteArray cmd1011 = Hex("0A 0B");
    const QByteArray normal = Frame(cmd1011, "T.SNI");
    // 0xFE then 0x01 also sum to 0xFF, as 0x50 and 0xAF do, so this frame opens with the other
    // start pair.
    QByteArray fe = normal;
    fe[0] = char(0xFE);
    fe[1] = char(0x01);
    QByteArray badTail = Frame(Hex("0A 0C"), "xyz");
    // Both bytes are overwritten with wrong values, and the case below still expects the frame to
    // be dispatched.
    badTail[badTail.size() - 2] = 0x33; // end byte
    badTail[badTail.size() - 1] = 0x44; // XOR
    // n = 0: the byte after the count already exceeds it and the frame is dropped.
    const QByteArray n0 = Hex("50 AF 00 0B 02 42 00 00 00 50 00");
    // m = 0: end and XOR follow the length at once.
    const QByteArray m0 = Frame(Hex("0A 16"), QByteArray());
    // One byte more than the 7180 that fill the data area, so this frame is dropped and the normal
    // frame after it must still be found.
    QByteArray big(7181, 'x');
    const QByteArray oversize = Frame(Hex("0A 15"), big);
    const QByteArray full = Frame(Hex("0A 15"), QByteArray(7180, 'y'));
    // Each case gives a name, the input, and the frames expected in order as (commands, data).
    return {
        {"plain", normal, {{cmd1011, "T.SNI"}}},
        {"FE start with complement 01", fe, {{cmd1011, "T.SNI"}}},
        {"start byte repeated before the complement", QByteArray(1, 0x50) + normal, {{cmd1011, "T.SNI"}}},
        {"wrong end byte and XOR still dispatched", badTail, {{Hex("0A 0C"), "xyz"}}},
        {"three command bytes", Frame(Hex("0A 0A 07"), "AB"), {{Hex("0A 0A 07"), "AB"}}},
        {"0x50 as length high byte restarts the frame",
         Hex("50 AF 50") + normal.mid(1),
         {{cmd1011, "T.SNI"}}},
        {"n = 0 dropped, next frame kept", n0 + normal, {{cmd1011, "T.SNI"}}},
        {"m = 0 then a normal frame", m0 + normal, {{Hex("0A 16"), QByteArray()}, {cmd1011, "T.SNI"}}},
        {"m = 7181 dropped, next frame kept", oversize + normal, {{cmd1011, "T.SNI"}}},
        {"m = 7180 fills the data area", full, {{Hex("0A 15"), QByteArray(7180, 'y')}}},
        {"garbage and several frames in one feed",
         Hex("00 13 AF 50 01") + normal + Frame(Hex("0C 0A"), "INFO") + normal,
         {{cmd1011, "T.SNI"}, {Hex("0C 0A"), "INFO"}, {cmd1011, "T.SNI"}}},
    };
}

void ExpectFrames(const ParseCase& c, const std::vector<Parsed>& got, const char* how)
{
    // Asserts on the count first, so the loop never indexes past either vector; `how` names the
    // feeding mode in every message.
    ASSERT_EQ(got.size(), c.frames.size()) << c.name << " (" << how << ")";
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].commands, c.frames[i].first) << c.name << " frame " << i << " (" << how << ")";
        EXPECT_EQ(got[i].data, c.frames[i].second) << c.name << " frame " << i << " (" << how << ")";
    }
}

} // namespace

TEST(SerimarkFrameParser, YieldsTheFramesWholeByteByByteAndInRandomSplits)
{
    // A fixed seed makes the random splits the same on every run.
    std::mt19937 random(20150909);
    for (const ParseCase& c : ParseCases()) {
        ExpectFrames(c, ParseInPieces(c.input, {}), "whole");
        std::vector<int> every;
        // Cuts at 1 to size-1 feed one byte per call: size-1 slices here plus the final one.
        for (int i = 1; i < c.input.size(); ++i)
            every.push_back(i);
        ExpectFrames(c, ParseInPieces(c.input, every), "byte by byte");
        for (int round = 0; round < 20; ++round) {
            std::vector<int> cuts;
            for (int at = 0;;) {
                // Steps are 1 to 40 bytes, so cuts strictly rise and the final slice is never
                // empty: for 30 bytes, steps 12 then 25 give cuts {12}, because 37 passes the end.
                at += 1 + int(random() % 40);
                if (at >= c.input.size())
                    break;
                cuts.push_back(at);
            }
            ExpectFrames(c, ParseInPieces(c.input, cuts), "random splits");
        }
    }
}

TEST(SerimarkFrameParser, FeStartIsKeptAsTheStartByte)
{
    QByteArray fe = Frame(Hex("0A 0A"), "Z");
    fe[0] = char(0xFE);
    fe[1] = char(0x01);
    const auto got = ParseInPieces(fe, {});
    ASSERT_EQ(got.size(), 1u);
    // The reported start is 0xFE, not mapped to 0x50.
    EXPECT_EQ(got[0].start, 0xFE);
}

TEST(SerimarkFrameBuilder, AnswerAndRequestVectors)
{
    // Arguments run: kind, origin byte, command count, command bytes, data length m and data.
    const std::uint8_t ok[] = {0x01};
    const std::uint8_t ab[] = {'A', 'B'};
    struct Case
    {
        int kind, origin;
        QByteArray commands;
        int m;
        const std::uint8_t* data;
        const char* bytes;
    } cases[] = {
        {1, 'B', Hex("0A 0B"), 1, ok, "50 AF 00 0E 01 42 02 0A 0B 00 01 01 50 E1"},
        {2, 'B', Hex("0C 0A"), 1, ok, "50 AF 00 0E 02 42 02 0C 0A 00 01 01 50 E5"},
        {2, 'R', Hex("0C 0A"), 1, ok, "50 AF 00 0E 02 52 02 0C 0A 00 01 01 50 F5"},
        {2, 'R', Hex("0C 02"), 1, ok, "50 AF 00 0E 02 52 02 0C 02 00 01 01 50 FD"},
        {1, 'B', Hex("0A 0C"), 1, ok, "50 AF 00 0E 01 42 02 0A 0C 00 01 01 50 E6"},
        {1, 'B', Hex("0A 0D"), 1, ok, "50 AF 00 0E 01 42 02 0A 0D 00 01 01 50 E7"},
        {1, 'R', Hex("0A 0B"), 1, ok, "50 AF 00 0E 01 52 02 0A 0B 00 01 01 50 F1"},
        {1, 'B', Hex("0A 0A 07"), 2, ab, "50 AF 00 10 01 42 03 0A 0A 07 00 02 41 42 50 F9"},
    };
    for (const Case& c : cases) {
        const QByteArray built =
            serials::BuildFrame(c.kind, c.origin, int(c.commands.size()),
                                reinterpret_cast<const std::uint8_t*>(c.commands.constData()), c.m, c.data);
        EXPECT_EQ(HexText(built), HexText(Hex(c.bytes)));
    }
    // A frame is 11 + n + m bytes, so with n = 2 and m = 65535 it is 65548, which the 16-bit
    // length cannot hold, and the builder returns an empty array.
    EXPECT_TRUE(serials::BuildFrame(1, 'B', 2, ok, 65535, nullptr).isEmpty())
        << "length field would overflow";
}

TEST(SerimarkFrameParser, StandsInTheStateOfTheNextExpectedByte)
{
    using State = serials::FrameParser::FrameState;
    // 50 AF | 00 0F | 01 | 42 | 02 | 0A 0B | 00 02 | 'A' 'B' | 50 | XOR
    const QByteArray frame = Frame(Hex("0A 0B"), "AB");
    // Each case feeds the first bytesFed bytes to a fresh parser; State() names the byte the
    // parser expects next.
    const struct
    {
        int bytesFed;
        State expected;
    } cases[] = {
        {0, State::Start},         {1, State::Complement},   {2, State::LengthHigh},
        {3, State::LengthLow},     {4, State::Kind},         {5, State::Origin},
        {6, State::CommandSize},   {7, State::Commands},     {8, State::Commands},
        {9, State::DataSizeHigh},  {10, State::DataSizeLow}, {11, State::Data},
        {12, State::Data},         {13, State::End},         {14, State::Check},
        {15, State::Start},
    };
    // The table assumes 11 framing bytes plus 2 command and 2 data bytes.
    ASSERT_EQ(frame.size(), 15);
    for (const auto& c : cases) {
        serials::FrameParser parser;
        int frames = 0;
        parser.Feed(frame.left(c.bytesFed), [&](const serials::FrameBuffer&) { ++frames; });
        EXPECT_EQ(parser.State(), c.expected) << "after " << c.bytesFed << " bytes";
        // A frame is dispatched only when the XOR byte arrives, so only the full 15 bytes yield
        // one.
        EXPECT_EQ(frames, c.bytesFed == frame.size() ? 1 : 0) << "after " << c.bytesFed << " bytes";
    }
}

TEST(SerimarkFrameParser, LeavesAFrameWhoseCommandCountIsExceeded)
{
    using State = serials::FrameParser::FrameState;
    serials::FrameParser parser;
    // n = 0: the first command byte is already one too many.
    parser.Feed(Hex("50 AF 00 0B 02 42 00"), {});
    EXPECT_EQ(parser.State(), State::Commands);
    // The single command byte exceeds n = 0, so the parser drops the frame and goes back to
    // waiting for a start byte.
    parser.Feed(Hex("00"), {});
    EXPECT_EQ(parser.State(), State::Start);
}
