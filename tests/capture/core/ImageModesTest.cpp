// Viewer geometry by page, default magnification names, free size edits, and the info
// exchange through the engine with its timers and the FILE SAVE viewer's tag and text.
#include "capture/core/ImageModes.h"

#include "CaptureTestUtil.h"

#include <gtest/gtest.h>

using namespace lumicap;

using capturetest::Hex;
using imagemodes::Page;

// Each row pins the rectangle for one page and size; for example, Full at 640 wide is 150 pixels
// wider than the image, while a 3-pixel image still gets a width of 550.
TEST(ImageModes, ViewerGeometry)
{
    const struct
    {
        Page page;
        int x, y, dataMode, mag;
        QRect rect;
    } cases[] = {
        {Page::Full, 640, 480, 2, 1, QRect(300, 1, 790, 500)},
        {Page::Full, 3, 2, 2, 1, QRect(300, 1, 550, 500)},
        {Page::FileSave, 640, 480, 2, 1, QRect(300, 1, 740, 914)},
        {Page::FileSave, 3, 2, 1, 1, QRect(300, 1, 500, 425)},
        {Page::Part1, 20, 10, 2, 3, QRect(1, 400, 160, 230)},
        {Page::Part2, 20, 10, 2, 10, QRect(1, 1, 300, 300)},
        {Page::Part2, 20, 10, 2, 1, QRect(1, 1, 220, 210)},
        {Page::Part2, 101, 10, 2, 7, QRect(1, 1, 141, 270)},
        {Page::Part3, 2000, 5, 1, 1, QRect(1, 1, 500, 300)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(imagemodes::ViewerGeometry(c.page, c.x, c.y, c.dataMode, c.mag), c.rect)
            << int(c.page) << " " << c.x << "x" << c.y;
    // The free viewer is always 150 wider than the given size (400 to 550, 600 to 750) and keeps a
    // height of 600.
    EXPECT_EQ(imagemodes::FreeViewerGeometry(400), QRect(10, 10, 550, 600));
    EXPECT_EQ(imagemodes::FreeViewerGeometry(600), QRect(10, 10, 750, 600));
    EXPECT_EQ(imagemodes::ReadOnlyViewerGeometry(), QRect(300, 1, 500, 634));
}

// Lookup ignores case ("part1" and "FULL" both match), and an unknown page name gives -1.
TEST(ImageModes, MagnificationIndexByPageName)
{
    EXPECT_EQ(imagemodes::MagnificationIndex("part1"), 2);
    EXPECT_EQ(imagemodes::MagnificationIndex("FULL"), 0);
    EXPECT_EQ(imagemodes::MagnificationIndex("Part6"), -1);
}

// A value above the limit or below zero becomes the limit and asks for the edit to be rewritten;
// zero, empty text and valid values come back without a rewrite.
TEST(ImageModes, FreeSizeText)
{
    const struct
    {
        const char* text;
        int limit, value;
        bool rewrite;
    } cases[] = {{"2500", 2000, 2000, true}, {"1200", 1000, 1000, true}, {"-5", 2000, 2000, true},
                 {"0", 2000, 0, false},      {"", 1000, 0, false},       {"640", 2000, 640, false}};
    for (const auto& c : cases) {
        // Starting with the opposite of the expected flag proves that FreeSizeFromText sets it in
        // every case rather than leaving it untouched.
        bool rewrite = !c.rewrite;
        EXPECT_EQ(imagemodes::FreeSizeFromText(c.text, c.limit, &rewrite), c.value) << c.text;
        EXPECT_EQ(rewrite, c.rewrite) << c.text;
    }
}

namespace {

const QByteArray kReplyP = Hex("01029ECA03042050089800003250313233343536370000"
                               "4142434445464748494A4B4C4D4E4F505152535455565758595A30313233");

// Collects each tag and text the engine reports, so that a test can count reports and check their
// order.
struct InfoRecorder : testsupport::FakeReceiveHost
{
    QList<QByteArray> tags, texts;
    void ImageInfoReceived(const QByteArray& tag, const QByteArray& text) override
    {
        tags << tag;
        texts << text;
    }
};

// An engine whose FILE SAVE viewer is open, after a FILE SAVE block ended.
struct InfoRig
{
    InfoRecorder host;
    CReceiveEngine engine{&host, &host};
    // Opening the viewer before the block ends is what makes the engine arm the info timer that
    // the exchange tests drive.
    InfoRig()
    {
        host.fileSaveViewerOpen = true;
        engine.OnReceiveData(Hex("1b") + "LINE\n" + Hex("1c"));
    }
};

} // namespace

// No reply: the request at the first expiry, the defaults at the second.
TEST(InfoExchange, NoReplyGivesTheDefaults)
{
    ASSERT_EQ(kReplyP.size(), 53);
    InfoRig rig;
    // Ending the block only arms the 2000 ms info timer; nothing is sent until the timer fires.
    EXPECT_EQ(rig.host.armed[CReceiveEngine::kTimerInfo], 2000);
    EXPECT_TRUE(rig.host.written.isEmpty());
    rig.engine.OnTimer(100);
    EXPECT_EQ(rig.host.written, Hex("01029ECA030420500898 0000"));
    EXPECT_EQ(rig.host.armed[CReceiveEngine::kTimerInfo], 2000);
    // The second expiry with still no reply reports the default tag and text once and returns the
    // exchange to Idle.
    rig.engine.OnTimer(100);
    ASSERT_EQ(rig.host.tags.size(), 1);
    EXPECT_EQ(rig.host.tags[0], "2P0000000");
    EXPECT_EQ(rig.host.texts[0], "SMNVVVSCNVVVSSNVVVSFNVVVSRNVVV");
    EXPECT_EQ(rig.engine.CurrentInfoStep(), CReceiveEngine::InfoStep::Idle);
}

// The "P" reply while the request waits: tag and text, idle, the second protocol closed.
TEST(InfoExchange, ReplyWhileTheRequestWaitsGivesTagAndText)
{
    // Feeding the reply one byte per call checks that the parser keeps its state across
    // OnReceiveData calls.
    for (bool bytewise : {false, true}) {
        InfoRig rig;
        rig.engine.OnTimer(100);
        rig.engine.OnReceiveData(Hex("878a5a"));
        // The reply is handled only after these three bytes have switched the engine into the
        // second protocol.
        ASSERT_TRUE(rig.engine.InSecondProtocol());
        if (bytewise)
            for (char c : kReplyP)
                rig.engine.OnReceiveData(QByteArray(1, c));
        else
            rig.engine.OnReceiveData(kReplyP);
        ASSERT_EQ(rig.host.tags.size(), 1);
        EXPECT_EQ(rig.host.tags[0], "2P1234567");
        EXPECT_EQ(rig.host.texts[0], "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
        // A complete reply closes the second protocol, returns reception to Idle with data mode 2,
        // and marks the exchange Replied.
        EXPECT_EQ(rig.engine.State(), CReceiveEngine::RecvState::Idle);
        EXPECT_FALSE(rig.engine.InSecondProtocol());
        EXPECT_EQ(rig.engine.DataMode(), 2);
        EXPECT_EQ(rig.engine.CurrentInfoStep(), CReceiveEngine::InfoStep::Replied);
    }
}

// A reply with no request waiting is parsed and ignored.
TEST(InfoExchange, ReplyWithoutARequestIsIgnored)
{
    InfoRecorder host;
    CReceiveEngine engine(&host, &host);
    engine.OnReceiveData(kReplyP);
    EXPECT_TRUE(host.tags.isEmpty());
}

// The D5 frame with selector 7 still reports Selector but leaves Selector() at 0, so only some
// selector values are stored; a changed code byte or a doubled first byte yields no result at all.
TEST(InfoExchange, ParserTable)
{
    const struct
    {
        const char* name;
        QByteArray bytes;
        CInfoFrameParser::Result last;
        int selector;
    } cases[] = {
        {"P reply", kReplyP, CInfoFrameParser::Result::Reply, 0},
        {"D5 reply", Hex("01029ECA030420D50A280000 01"), CInfoFrameParser::Result::Selector, 1},
        {"D5 selector 7", Hex("01029ECA030420D50A280000 07"), CInfoFrameParser::Result::Selector, 0},
        {"wrong code", Hex("01029ECA030420500899") + kReplyP.mid(10), CInfoFrameParser::Result::None, 0},
        {"doubled first byte", Hex("01") + kReplyP, CInfoFrameParser::Result::None, 0},
    };
    for (const auto& c : cases) {
        for (bool whole : {true, false}) {
            CInfoFrameParser parser;
            CInfoFrameParser::Result seen = CInfoFrameParser::Result::None;
            // Fed whole the result of the last byte counts; byte by byte any result does.
            for (char b : c.bytes) {
                const auto r = parser.ParseInfoFrame(std::uint8_t(b));
                if (r != CInfoFrameParser::Result::None || whole)
                    seen = r;
            }
            EXPECT_EQ(seen, c.last) << c.name;
            EXPECT_EQ(parser.Selector(), c.selector) << c.name;
        }
    }
}

// A shorter text replaces a longer one whole.
TEST(InfoExchange, ShorterTextReplacesTheLongerWhole)
{
    CInfoFrameParser parser;
    for (char b : kReplyP)
        parser.ParseInfoFrame(std::uint8_t(b));
    QByteArray shorter = kReplyP;
    // A zero three bytes into the text ends it, so the second parse must drop the rest of the
    // first, longer text rather than keep its tail.
    shorter[7 + 16 + 3] = '\0';
    for (char b : shorter)
        parser.ParseInfoFrame(std::uint8_t(b));
    EXPECT_EQ(parser.Text(), "ABC");
}

// A zero inside the tag cuts nothing: the name of an auto-saved file mends it to '_'.
TEST(InfoExchange, ZeroInsideTheTagIsKept)
{
    CInfoFrameParser parser;
    QByteArray zeroInTag = kReplyP;
    // The nine bytes replaced here are the tag, with a zero as its third byte.
    zeroInTag.replace(7 + 5, 9, QByteArray("AB\0CDEFGH", 9));
    for (char b : zeroInTag)
        parser.ParseInfoFrame(std::uint8_t(b));
    // Building the expected value with an explicit length of 9 keeps the embedded zero in the
    // comparison.
    EXPECT_EQ(parser.Tag(), QByteArray("AB\0CDEFGH", 9));
}
