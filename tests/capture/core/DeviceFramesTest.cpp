// The raster picture, the serial printer's commands and the handshake, each fed directly.
#include "capture/core/DeviceFrames.h"

#include "CaptureTestUtil.h"

#include <gtest/gtest.h>

using namespace lumicap;

using capturetest::Hex;

// The header bytes after 1D 76 30 00 are xL xH yL yH, so 64 00 64 00 gives 100 x 100 and a
// 10000-byte body.
TEST(DeviceFrames, RasterPicture)
{
    int pictures = 0;
    int lastX = 0;
    // Packs the two low size bytes so one value checks both: xL 100 and yL 100 give 100 * 1000 +
    // 100 = 100100.
    CRasterRecogniser raster([&](const std::uint8_t*, int xL, int yL) {
        ++pictures;
        lastX = xL * 1000 + yL;
    });
    auto feed = [&](const QByteArray& bytes) {
        for (char b : bytes)
            raster.ReceiveRasterImage(std::uint8_t(b));
    };
    QByteArray data;
    // Bytes cycle modulo 251, so the last cell, index 99 * 100 + 99, must hold 9999 % 251, which
    // proves that the body filled the grid in order.
    for (int i = 0; i < 100 * 100; ++i)
        data.append(char(i % 251));
    feed(Hex("1d763000 64006400") + data);
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(lastX, 100100);
    EXPECT_EQ(raster.Grid()[99 * 100 + 99], std::uint8_t((100 * 100 - 1) % 251));
    // Headers that would divide by zero or write outside the grid start over.
    for (const char* header : {"00000500", "05000000", "65000500", "0500ff00"}) {
        feed(Hex("1d763000") + Hex(header) + QByteArray(300, 'x'));
        EXPECT_EQ(pictures, 1) << header;
        EXPECT_EQ(raster.CurrentState(), CRasterRecogniser::State::Start) << header;
    }
    // Through the pipeline the start is the PART3 X-size command: no picture.
    struct Host : testsupport::FakeReceiveHost
    {
        int pictures = 0;
        void ShowSerialNumberPicture(const std::uint8_t*, int, int) override { ++pictures; }
    } host;
    CReceiveEngine engine(&host, &host);
    // In the engine, 0x1D is the PART3 X-size command, so the same header is read as a size
    // command and the raster recogniser never sees a picture.
    engine.OnReceiveData(Hex("1d763000 02000200 41424344") + "end");
    EXPECT_EQ(host.pictures, 0);
}

namespace {

// A printer command matcher whose notices and shown bytes are collected.
struct PrinterRig
{
    QByteArray shown;
    QList<QByteArray> notices;
    // The first callback collects the notice texts and the second collects each byte shown on
    // screen, so a test can tell a matched command from bytes passed through.
    CPrinterCommands printer{[this](const char* text) { notices << QByteArray(text); },
                             [this](std::uint8_t c) { shown.append(char(c)); }};
    void Feed(const QByteArray& bytes)
    {
        for (char b : bytes)
            printer.MatchPrinterCommand(std::uint8_t(b));
    }
};

} // namespace

TEST(DeviceFrames, PrinterCommandsShowTheirNoticeOnly)
{
    const struct
    {
        QByteArray bytes;
        const char* name;
    } commands[] = {{Hex("1b2107"), "\n<Serial Printer Command> SET FONT SELECT "},
                    {Hex("1d5631"), "\n<Serial Printer Command> PAPER CUT "},
                    {Hex("1b40"), "\n<Serial Printer Command> INITIAL "}};
    for (const auto& c : commands) {
        PrinterRig rig;
        rig.Feed(c.bytes);
        // A matched command yields exactly three notices, a banner, its name and a closing banner,
        // and shows none of its bytes.
        ASSERT_EQ(rig.notices.size(), 3) << c.name;
        EXPECT_EQ(rig.notices[0], "\n \n=======================================");
        EXPECT_EQ(rig.notices[1], c.name);
        EXPECT_EQ(rig.notices[2], "\n=======================================\n \n");
        EXPECT_TRUE(rig.shown.isEmpty()) << c.name;
    }
}

TEST(DeviceFrames, FailedPrinterMatchesShowTheirBytes)
{
    PrinterRig rig;
    // None of these sequences matches a known command, so their bytes are shown. The expected text
    // has ESC and GS as "~", CR as "*\n", and the trailing NUL shown as itself.
    rig.Feed(Hex("1b41") + "x" + Hex("0d") + Hex("1d5632") + Hex("00"));
    EXPECT_EQ(rig.shown, QByteArray("~Ax*\n~V2") + QByteArray(1, '\0'));
}

namespace {

// A handshake whose writes are collected.
struct HandshakeRig
{
    QByteArray written;
    CDeviceHandshake handshake{[this](const QByteArray& bytes) { written += bytes; }};
    void Query(const QByteArray& bytes)
    {
        for (char b : bytes)
            handshake.MatchHandshakeQuery(std::uint8_t(b));
    }
    void Markers(const QByteArray& bytes)
    {
        for (char b : bytes)
            handshake.MatchDeviceMarkers(std::uint8_t(b));
    }
};

} // namespace

TEST(DeviceFrames, QueryGetsTheLongReplyWithTheAnswer)
{
    HandshakeRig rig;
    rig.handshake.SetHandshakeAnswer("ANSWER-FOURTEE");
    rig.Query(CDeviceHandshake::kQuery);
    // The 29 bytes are a 12-byte header, the 14-character answer and a 3-byte trailer, as the
    // three checks below split them.
    ASSERT_EQ(rig.written.size(), 29);
    EXPECT_EQ(rig.written.left(12), Hex("A5A90C00000E00D0002810 00"));
    EXPECT_EQ(rig.written.mid(12, 14), "ANSWER-FOURTEE");
    EXPECT_EQ(rig.written.right(3), Hex("00B2B8"));
}

TEST(DeviceFrames, StartMarkerSkipsUntilTheEndMarker)
{
    HandshakeRig rig;
    rig.Markers(CDeviceHandshake::kStartMarker);
    // The start marker turns skipping on, and only the end marker turns it off again.
    EXPECT_TRUE(rig.handshake.MarkerSkip());
    rig.Markers(CDeviceHandshake::kEndMarker);
    EXPECT_FALSE(rig.handshake.MarkerSkip());
}

// An empty greeting never matches; a set one asks for the ready marker once.
TEST(DeviceFrames, GreetingAsksForTheReadyMarkerOnce)
{
    HandshakeRig rig;
    rig.handshake.SendReadyMarker();
    // Before a greeting is set, nothing is written. After the greeting matches, two calls write
    // the ready marker once.
    EXPECT_TRUE(rig.written.isEmpty());
    rig.handshake.SetGreeting("HELLO");
    rig.Markers("HELLO");
    rig.handshake.SendReadyMarker();
    rig.handshake.SendReadyMarker();
    EXPECT_EQ(rig.written, "*kOrVeLo@Ready*");
}

// Positions are cleared by InitDeviceFrames (at every RESET).
TEST(DeviceFrames, InitClearsTheMatchPositions)
{
    HandshakeRig rig;
    // Partial matches leave the query position at 5 and marker position 1 at 4, which are what
    // InitDeviceFrames must zero.
    rig.Query(CDeviceHandshake::kQuery.left(5));
    rig.Markers(CDeviceHandshake::kStartMarker.left(4));
    EXPECT_EQ(rig.handshake.QueryPosition(), 5);
    EXPECT_EQ(rig.handshake.MarkerPosition(1), 4);
    rig.handshake.InitDeviceFrames();
    EXPECT_EQ(rig.handshake.QueryPosition(), 0);
    EXPECT_EQ(rig.handshake.MarkerPosition(1), 0);
}
