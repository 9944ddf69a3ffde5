// The receive engine: commands and their notices, sizes, image collection, the second
// protocol, the FREE page, FILE SAVE, the watchdogs and the RESET frame.
#include "CaptureTestUtil.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace lumicap;

using capturetest::Hex;
using capturetest::Rig;
using S = CReceiveEngine::RecvState;
using E = CReceiveEngine;

namespace {

// A RESET frame in the second protocol: the 87 8A lead-in, the "/" command with two 9999 (0x270F)
// sizes, its payload, and the 8D 90 end marks.
const QByteArray kReset = Hex("878a2f270f270f72657365748d90");

// Everything a run leaves behind, for comparing runs fed in different splits.
QStringList Outcome(Rig& rig)
{
    // Joins the host log, the saved screen as hex, and the state, data mode and protocol flag.
    // Runs whose strings are equal left the same trace.
    QStringList out = rig.host.log;
    out << QString::fromLatin1(rig.Save().toHex());
    out << QStringLiteral("state %1 dm %2 sp %3")
               .arg(int(rig.engine->State()))
               .arg(rig.engine->DataMode())
               .arg(rig.engine->InSecondProtocol());
    return out;
}

// Feeds `stream` whole, byte by byte and in random splits; every way must give the same outcome.
QStringList FeedAllWays(const QByteArray& stream, const std::function<void(Rig&)>& setup = {})
{
    Rig whole;
    if (setup)
        setup(whole);
    whole.Feed(stream);
    const QStringList expected = Outcome(whole);

    Rig single;
    if (setup)
        setup(single);
    for (char c : stream)
        single.Feed(QByteArray(1, c));
    EXPECT_EQ(Outcome(single), expected) << "byte by byte";

    // The fixed seed makes the random splits the same on every run, so a failure can be
    // reproduced.
    QRandomGenerator random(1234);
    for (int round = 0; round < 3; ++round) {
        Rig split;
        if (setup)
            setup(split);
        for (int i = 0; i < stream.size();) {
            // bounded(7) returns 0 to 6, so chunks are 1 to 7 bytes long, and the last one may be
            // cut short by mid.
            const int n = 1 + int(random.bounded(7));
            split.Feed(stream.mid(i, n));
            i += n;
        }
        EXPECT_EQ(Outcome(split), expected) << "random split " << round;
    }
    return expected;
}

namespace {
// A 4 x 2 image in the second protocol: 87 8A 5A, the sizes, the data framed by 8D 90.
const QByteArray kSecondProtocolImage = Hex("878a5a000400021"
                                            "28d9000ff0f878a8d90");
} // namespace

TEST(Engine, WholeImageOfEachProtocol)
{
    struct Case
    {
        const char* what;
        QByteArray stream;
        QStringList log;
        QByteArray saved;
    };
    // First protocol: 15 00 04 and 18 00 02 give X 4 and Y 2, 0F starts the data, and in data mode
    // 2 each pixel is two characters, so 16 characters fill 4 x 2. The second protocol in mode 1
    // takes 8 raw bytes. 8D 90 and 87 8A inside them do not end the image, because the byte count
    // decides.
    const Case cases[] = {
        {"first protocol, between text and commands",
         "Hello\r\n" + Hex("150004180002") + Hex("0f") + "01020304A0B0C0D0" + Hex("12"),
         {"edit 1033=4", "edit 1034=2", "ResetProgressBars Full",
          "OpenFullImageMode 200 4x2 dm2 3031303230333034 4130423043304430"},
         "S\nHello\n\n<Command Message> FULL IMAGE X SIZE RECEIVING MODE START\n"
         "<Command Message> FULL IMAGE Y SIZE RECEIVING MODE START\n"
         "<Command Message> FULL IMAGE DATA RECEIVING MODE START\n"
         "<Command Message> FULL IMAGE RECEIVING MODE END\n\nE"},
        {"second protocol",
         kSecondProtocolImage,
         {"edit 1033=4", "edit 1034=2", "ResetProgressBars Full",
          "OpenFullImageMode 200 4x2 dm1 128d9000 ff0f878a"},
         "S\n\n<Command Message> CIS 2nd PROTOCOL START\n"
         "<Command Message> FULL IMAGE X SIZE RECEIVING MODE START\n"
         "<Command Message> FULL IMAGE Y SIZE RECEIVING MODE START\n"
         "<Command Message> FULL IMAGE DATA RECEIVING MODE START\n"
         "<Command Message> FULL IMAGE RECEIVING MODE END\n"
         "<Command Message> CIS 2nd PROTOCOL END\n\n\nE"},
    };
    for (const Case& c : cases) {
        // Checks first that the outcome does not depend on the chunking, then checks the exact log
        // and screen on a fresh rig.
        FeedAllWays(c.stream);
        Rig rig;
        rig.Feed(c.stream);
        EXPECT_EQ(rig.host.log, c.log) << c.what;
        EXPECT_EQ(rig.Save(), c.saved) << c.what;
        EXPECT_EQ(rig.engine->State(), S::Idle) << c.what;
    }
}

TEST(Engine, SecondProtocolImageRestoresTheDataModeAndLeavesTheProtocol)
{
    Rig rig;
    rig.Feed(kSecondProtocolImage);
    // After the second-protocol image, the data mode returns to 2, the mode the first protocol
    // uses.
    EXPECT_EQ(rig.engine->DataMode(), 2);
    EXPECT_EQ(rig.engine->InSecondProtocol(), 0);
}

TEST(Engine, SecondProtocolEndWithoutFrameDropsTheImage)
{
    // 0x90 after the data without 0x8D drops the image and ends the protocol.
    Rig cut;
    // The data are followed by 00 90 instead of 8D 90, so the bare 0x90 ends the protocol without
    // opening the image.
    cut.Feed(Hex("878a5a000400021"
                 "28d9000ff0f878a0090"));
    EXPECT_FALSE(cut.host.log.join(' ').contains(QStringLiteral("Open")));
    EXPECT_TRUE(cut.Save().contains("DATA RECEIVING MODE START\n<Command Message> CIS 2nd PROTOCOL END\n"));
    EXPECT_EQ(cut.engine->State(), S::Idle);
}

TEST(Engine, SecondProtocolIsLeftCleanlyOnReset)
{
    Rig rig;
    // Cut off in the middle of its data by the RESET button.
    rig.Feed(Hex("878a5a00040002") + "ab");
    rig.engine->OnReset();
    EXPECT_EQ(rig.engine->InSecondProtocol(), 0);
    EXPECT_EQ(rig.engine->DataMode(), 2);
    // A well-formed image whose data hold 8D 90 early arrives whole.
    rig.host.log.clear();
    // The data begin with 8D 90, yet all 8 bytes are taken as pixels, because the end marks count
    // only after the size is met.
    rig.Feed(Hex("878a5a00040002"
                 "8d901112131415168d90"));
    EXPECT_EQ(rig.host.log.filter(QStringLiteral("Open")),
              QStringList({"OpenFullImageMode 200 4x2 dm1 8d901112 13141516"}));
    // Cut off again: a single-byte size command does not run on into the Y state.
    rig.Feed(Hex("878a5a0004") + "x");
    rig.engine->OnReset();
    // 15 takes exactly the two size bytes 00 04, so 41 is shown as text on the notice's row rather
    // than being read as a Y size.
    rig.Feed(Hex("15000441"));
    EXPECT_TRUE(
        rig.engine->Screen().RowText(rig.engine->Screen().Line()).endsWith("X SIZE RECEIVING MODE STARTA"));
    EXPECT_EQ(rig.engine->State(), S::Idle);
}

TEST(Engine, SecondProtocolDeadEndsKeepLaterText)
{
    // Every case is a second-protocol header the engine cannot use. Each must leave the protocol
    // and go idle so that the following "OK" appears as text. The tests treat 2001 as out of
    // range, while 2000 (07 D0) is accepted elsewhere.
    const QByteArray cases[] = {
        Hex("878a5a270f") + "OK",   // 9999 as a FULL size
        Hex("878a4c0102") + "OK",   // "L" and its two bytes
        Hex("878a2f0005") + "OK",   // "/" with a size that is not 9999
        Hex("878a2f270f00") + "OK", // "/" 9999, then the frame breaks off
        Hex("878a5a07d1") + "OK",   // 2001
    };
    for (const QByteArray& stream : cases) {
        Rig rig;
        rig.Feed(stream);
        const QByteArray saved = rig.Save();
        // Some dead ends print the END notice just before "OK". Others leave "OK" on the last row.
        EXPECT_TRUE(saved.contains("<Command Message> CIS 2nd PROTOCOL END\nOK") || saved.endsWith("OK\n\nE"))
            << stream.toHex().constData() << "\n"
            << saved.constData();
        EXPECT_EQ(rig.engine->State(), S::Idle) << stream.toHex().constData();
        EXPECT_EQ(rig.engine->InSecondProtocol(), 0) << stream.toHex().constData();
    }
    Rig notLeadIn;
    // 87 followed by anything other than 8A is no lead-in: the engine shows the protocol END
    // notice and nothing else.
    notLeadIn.Feed(Hex("8741"));
    EXPECT_EQ(notLeadIn.Save(), "S\n\n<Command Message> CIS 2nd PROTOCOL END\n\n\nE");
}

TEST(Engine, SizeOutOfRangeOutsideTheProtocolIsSilent)
{
    Rig rig;
    // X sizes of 2001 and 0 are dropped without a notice. A and B join on one row, and no size
    // flag is set.
    rig.Feed(Hex("1507d1") + "A" + Hex("150000") + "B");
    EXPECT_EQ(rig.Save(), "S\nAB\n\nE");
    EXPECT_TRUE(rig.host.log.isEmpty());
    EXPECT_EQ(rig.engine->PageAt(CReceiveEngine::Full).nSizeFlags, 0);
}

QByteArray Byte(std::uint8_t b)
{
    return QByteArray(1, char(b));
}

const char* const kInFileSave = " IN FILE SAVE MODE";

// The row of the last notice on the screen.
QByteArray LastNotice(Rig& rig)
{
    // Line() is the cursor row. Each notice ends with a line break, so the notice sits one row
    // above it.
    return rig.engine->Screen().RowText(rig.engine->Screen().Line() - 1);
}

TEST(Engine, DataStartCommandsNeedBothSizes)
{
    struct Start
    {
        std::uint8_t code;
        CReceiveEngine::Page page;
        const char* name;
        std::uint8_t xCommand;
        std::uint8_t yCommand;
        S dataState;
        int mode;
        bool fileSaveNoticeWhenAccepted;
    };
    // Each row holds the start code, its page, its X and Y size commands, the data state entered
    // when accepted, the mode number reported, and whether an accepted start carries the FILE SAVE
    // suffix.
    const Start starts[] = {{0x0C, E::Part3, "PART3", 0x1D, 0x1E, S::Part3Data, 500, false},
                            {0x0F, E::Full, "FULL", 0x15, 0x18, S::FullData, 200, true},
                            {0x10, E::Part1, "PART1", 0x16, 0x19, S::Part1Data, 300, false},
                            {0x11, E::Part2, "PART2", 0x17, 0x1A, S::Part2Data, 400, false}};
    for (const Start& s : starts)
        for (bool sized : {false, true})
            for (bool fileSave : {false, true}) {
                Rig rig;
                if (fileSave)
                    rig.Feed(Hex("1b"));
                if (sized) {
                    rig.Feed(Byte(s.xCommand) + Hex("0004") + Byte(s.yCommand) + Hex("0002"));
                    // 0x88 means both sizes are flagged, the condition an accepted start needs.
                    ASSERT_EQ(rig.engine->PageAt(s.page).nSizeFlags, 0x88);
                }
                const int before = rig.engine->Screen().Line();
                rig.Feed(Byte(s.code));
                QByteArray expected = sized ? "<Command Message> " : "<Command Message-Ignored> ";
                expected += QByteArray(s.name) + " IMAGE DATA RECEIVING MODE START";
                // In FILE SAVE mode a refused start always carries the suffix, and an accepted one
                // only for FULL.
                if (fileSave && (!sized || s.fileSaveNoticeWhenAccepted))
                    expected += kInFileSave;
                EXPECT_EQ(LastNotice(rig), expected) << s.name << sized << fileSave;
                EXPECT_GT(rig.engine->Screen().Line(), before);
                EXPECT_EQ(rig.engine->State(), sized ? s.dataState : S::Idle);
                if (sized) {
                    EXPECT_EQ(rig.engine->ModeNumber(), s.mode);
                }
            }
}

TEST(Engine, EndCommandsShowTheirNoticeAndGoIdle)
{
    struct End
    {
        std::uint8_t code;
        const char* text;
        bool fileSaveVariant;
    };
    // Only FULL's end notice has a FILE SAVE variant.
    const End ends[] = {{0x0E, "PART3 IMAGE DATA RECEIVING MODE END", false},
                        {0x12, "FULL IMAGE DATA RECEIVING MODE END", true},
                        {0x13, "PART1 IMAGE DATA RECEIVING MODE END", false},
                        {0x14, "PART2 IMAGE DATA RECEIVING MODE END", false},
                        {0x26, "FREE IMAGE DATA RECEIVING MODE END", false}};
    for (const End& e : ends)
        for (bool fileSave : {false, true}) {
            Rig rig;
            if (fileSave)
                rig.Feed(Hex("1b"));
            rig.Feed(Byte(e.code));
            QByteArray expected = QByteArray("<Command Message> ") + e.text;
            if (fileSave && e.fileSaveVariant)
                expected += kInFileSave;
            EXPECT_EQ(LastNotice(rig), expected) << e.text;
            EXPECT_EQ(rig.engine->State(), S::Idle);
        }
}

TEST(Engine, SizeCommandsEnterTheirSizeStateSilently)
{
    const std::pair<std::uint8_t, S> sizes[] = {{0x15, S::FullX},  {0x16, S::Part1X}, {0x17, S::Part2X},
                                                {0x18, S::FullY},  {0x19, S::Part1Y}, {0x1A, S::Part2Y},
                                                {0x1D, S::Part3X}, {0x1E, S::Part3Y}};
    for (auto [code, state] : sizes) {
        Rig rig;
        rig.Feed(Byte(code));
        EXPECT_EQ(rig.engine->State(), state) << int(code);
        // Only the screen's empty row and the banners are saved, so a size command writes nothing.
        EXPECT_EQ(rig.Save(), "S\n\n\nE");
    }
}

TEST(Engine, OtherControlBytesEndTheLine)
{
    // Each of these control bytes acts as a line break, putting "a" and "b" on separate rows.
    for (std::uint8_t code : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x1F}) {
        Rig rig;
        rig.Feed("a" + Byte(code) + "b");
        EXPECT_EQ(rig.Save(), "S\na\nb\n\nE") << int(code);
    }
}

TEST(Engine, FreeStartNeedsTheFreeViewer)
{
    // "!" itself never shows.
    for (bool open : {false, true}) {
        Rig rig;
        rig.host.freeViewerOpen = open;
        // "!" starts FREE reception only when the host reports its viewer open. Either way the
        // character itself is not printed.
        rig.Feed("!");
        EXPECT_EQ(rig.engine->Screen().RowText(1),
                  open ? QByteArray("<Command Message> FREE IMAGE DATA RECEIVING MODE START")
                       : QByteArray("<Command Message-Ignored> FREE IMAGE DATA RECEIVING MODE START"));
        EXPECT_EQ(rig.engine->State(), open ? S::FreeData : S::Idle);
        EXPECT_FALSE(rig.Save().contains("\n!"));
    }
}

TEST(Engine, RefusalOnAnEmptyScreenSavesBetweenBlankLines)
{
    Rig refused;
    // The refusal notice on an empty screen is saved with a blank row before it and blank rows
    // after it.
    refused.Feed(Hex("0f"));
    EXPECT_EQ(refused.Save(), "S\n\n<Command Message-Ignored> FULL IMAGE DATA RECEIVING MODE START\n\n\nE");
}

TEST(Engine, FullStartNeedsBothSizesUntilReset)
{
    Rig rig;
    // With only the X size set, 0F is refused. Adding the Y size lets the next 0F open the image.
    rig.Feed(Hex("150004") + Hex("0f"));
    EXPECT_EQ(rig.engine->State(), S::Idle);
    rig.Feed(Hex("180002") + Hex("0f") + "00112233445566778899aabbccddeeff" + Hex("12"));
    EXPECT_EQ(rig.host.log.filter(QStringLiteral("OpenFull")).size(), 1);
    rig.Feed(Hex("0f"));
    // Sizes stay set after an image ends, so 0F starts again without new sizes. Only OnReset
    // clears them.
    EXPECT_EQ(rig.engine->State(), S::FullData); // again without new sizes
    rig.Feed(Hex("12"));
    rig.engine->OnReset();
    rig.Feed(Hex("0f"));
    EXPECT_EQ(rig.engine->State(), S::Idle);
    EXPECT_TRUE(rig.Save().contains("<Command Message-Ignored> FULL IMAGE DATA RECEIVING MODE START"));
}

TEST(Engine, RowsBeyondTheBufferAreDropped)
{
    // 2000 x 2000 single-byte FULL pixels as two characters each, plus 10 rows more.
    Rig rig;
    // 07 D0 is 2000, and each row takes 4000 characters. Of 2010 rows, nRow stops at 2000 and the
    // extra rows are dropped.
    QByteArray stream = Hex("1507d0"
                            "1807d0"
                            "0f");
    stream += QByteArray(2010 * 4000, 'a');
    stream += Hex("12");
    rig.Feed(stream);
    EXPECT_EQ(rig.engine->State(), S::Idle);
    EXPECT_EQ(rig.host.log.filter(QStringLiteral("OpenFull")).size(), 1);
    EXPECT_EQ(rig.engine->PageAt(CReceiveEngine::Full).nRow, 2000);

    // Second protocol, Y 2000, and extra bytes before the end marks.
    Rig second;
    // X 1 and Y 2000 expect 2000 bytes. The 100 extra bytes before 8D 90 are dropped, and the
    // protocol ends normally.
    second.Feed(Hex("878a5a0001"
                    "07d0") +
                QByteArray(2100, 'b') + Hex("8d90") + "OK");
    EXPECT_EQ(second.engine->InSecondProtocol(), 0);
    EXPECT_TRUE(second.Save().contains("CIS 2nd PROTOCOL END\nOK"));
}

TEST(Engine, Part4TotalIsSixtyFourBit)
{
    Rig rig;
    // Three sizes of 2000 multiply to 8,000,000,000, past the 32-bit range, so the total must be
    // held in 64 bits, and the reception is refused.
    rig.Feed(Hex("878a53"
                 "07d0"
                 "07d0"
                 "07d0"));
    EXPECT_EQ(rig.engine->Part4Total(), 8000000000ll);
    // Too large to hold: the protocol ends, later text shows.
    EXPECT_EQ(rig.engine->InSecondProtocol(), 0);
    rig.Feed("OK");
    EXPECT_TRUE(rig.Save().contains("CIS 2nd PROTOCOL END\nOK"));

    // A small PART4 reception hands its samples over.
    Rig small;
    // Sizes 2, 2 and 1 make 4 samples. Exactly 4 data bytes and then 8D 90 hand them to the host
    // as mode 800.
    small.Feed(Hex("878a52"
                   "0002"
                   "0002"
                   "0001"
                   "01020304"
                   "8d90"));
    EXPECT_TRUE(small.host.log.contains(QStringLiteral("SelectPart4Window R")));
    EXPECT_TRUE(small.host.log.contains(QStringLiteral("OpenPart4MultiGraphMode 800 samples 4")));
    EXPECT_EQ(small.engine->State(), S::Idle);
}

TEST(Engine, FreePage)
{
    Rig rig;
    rig.engine->SetFreeSize(2, 2);
    rig.host.freeViewerOpen = true;
    rig.Feed("!" + QByteArray("abcdefgh"));
    EXPECT_TRUE(rig.host.Armed(E::kTimerFree));
    // At 2 x 2, each row is 4 characters, so row 1 holds the second four, "efgh".
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(rig.engine->PageRow(CReceiveEngine::Free, 1)), 4),
              "efgh");
    // The viewer closes; "&" still ends the reception, and later text shows.
    rig.host.freeViewerOpen = false;
    // "zz" exceeds the page and is not shown. "&" (0x26) still ends the reception, and with the
    // viewer closed nothing is filled.
    rig.Feed("zz&OK");
    EXPECT_EQ(rig.engine->State(), S::Idle);
    EXPECT_FALSE(rig.host.log.join(' ').contains(QStringLiteral("FillFreeViewer")));
    EXPECT_TRUE(rig.Save().contains("<Command Message> FREE IMAGE RECEIVING MODE ENDOK"));

    Rig filled;
    filled.engine->SetFreeSize(2, 2);
    filled.host.freeViewerOpen = true;
    filled.Feed("!abcdefgh&");
    EXPECT_TRUE(filled.host.log.contains(QStringLiteral("FillFreeViewer 2x2 mode 2")));
}

TEST(Engine, FileSaveEnd)
{
    // Without a viewer: the mode stays on, no notice, the watchdog stopped.
    Rig none;
    // 1B enters FILE SAVE and 1C ends it. With no viewer the end is ignored: the mode stays on and
    // its watchdog is stopped.
    none.Feed(Hex("1b") + "abc" + Hex("1c"));
    EXPECT_TRUE(none.engine->Screen().InFileSave());
    EXPECT_FALSE(none.host.Armed(E::kTimerFileSave));
    EXPECT_FALSE(none.Save().contains("FILE SAVE MODE END"));

    // With a viewer: every line, the unterminated last one too.
    Rig rig;
    rig.host.fileSaveViewerOpen = true;
    rig.Feed(Hex("1b") + "LINE1\nLINE2" + Hex("1c"));
    EXPECT_EQ(rig.host.fileSaveLines, QList<QByteArray>({"LINE1\n", "LINE2"}));
    EXPECT_TRUE(rig.host.log.contains(QStringLiteral("FillFileSaveText 2 lines col 5")));
    // After a delivered FILE SAVE, the info timer is armed at 2000 ms. Its expiry below writes the
    // info request once.
    EXPECT_EQ(rig.host.armed[E::kTimerInfo], 2000);
    EXPECT_FALSE(rig.engine->Screen().InFileSave());
    EXPECT_TRUE(rig.Save().contains("<Command Message> FILE SAVE MODE END"));
    // A shorter second round shows none of the first round's lines.
    rig.Feed(Hex("1b") + "X" + Hex("1c"));
    EXPECT_EQ(rig.host.fileSaveLines, QList<QByteArray>({"X"}));

    // The info timer sends the info request once.
    rig.engine->OnTimer(E::kTimerInfo);
    EXPECT_EQ(rig.host.written, Hex("01029eca030420"
                                    "5008980000"));
}

TEST(Engine, Watchdogs)
{
    Rig rig;
    // A FULL image stalls after 2 characters. The 1000 ms watchdog's expiry goes idle, clears the
    // sizes and prints the error banner.
    rig.Feed(Hex("150004180002") + Hex("0f") + "0102");
    EXPECT_EQ(rig.host.armed[E::kTimerFull], 1000);
    rig.engine->OnTimer(E::kTimerFull);
    EXPECT_EQ(rig.engine->State(), S::Idle);
    EXPECT_EQ(rig.engine->PageAt(CReceiveEngine::Full).nSizeFlags, 0);
    EXPECT_TRUE(rig.Save().contains(
        "\n \n=======================================\n<Error Message> FULL IMAGE START ERROR\n"
        "=======================================\n \n "));
    // A stalled second-protocol image leaves the protocol too.
    Rig second;
    second.Feed(Hex("878a5a00040002") + "ab");
    second.engine->OnTimer(E::kTimerFull);
    EXPECT_EQ(second.engine->InSecondProtocol(), 0);
    EXPECT_EQ(second.engine->DataMode(), 2);
    // FILE SAVE: every byte restarts the watchdog; its expiry ends the mode with the banner.
    Rig fileSave;
    fileSave.Feed(Hex("1b") + "x");
    EXPECT_EQ(fileSave.host.armed[E::kTimerFileSave], 1000);
    fileSave.engine->OnTimer(E::kTimerFileSave);
    EXPECT_FALSE(fileSave.engine->Screen().InFileSave());
    EXPECT_TRUE(fileSave.Save().contains("<Error Message> FILE SAVE START ERROR"));
}

TEST(Engine, WatchdogsRestartOncePerBlock)
{
    // A block of FULL data in FILE SAVE mode: every byte restarts the FILE SAVE and FULL watchdogs, the host
    // hears of it once per block, with the 1000 ms of the last byte.
    Rig rig;
    // 15 04 00 sets X to 1024 and Y to 2, so the page takes 4096 characters, fewer than the 8193
    // fed in one block.
    rig.Feed(Hex("1b") + Hex("150400180002") + Hex("0f"));
    rig.host.starts.clear();
    rig.Feed(QByteArray(8193, 'A'));
    // starts counts how often the host started each timer. One Feed call starts each watchdog
    // once, however many bytes it holds.
    EXPECT_EQ(rig.host.starts, (std::map<int, int>{{E::kTimerFileSave, 1}, {E::kTimerFull, 1}}));
    EXPECT_EQ(rig.host.armed, (std::map<int, int>{{E::kTimerFileSave, 1000}, {E::kTimerFull, 1000}}));
    rig.Feed(QByteArray(100, 'B'));
    EXPECT_EQ(rig.host.starts, (std::map<int, int>{{E::kTimerFileSave, 2}, {E::kTimerFull, 2}}));
    // An image that starts, collects and ends inside one block leaves its watchdog stopped.
    rig.Feed(Hex("12") + Hex("0f") + "0102" + Hex("12"));
    EXPECT_FALSE(rig.host.Armed(E::kTimerFull));
    EXPECT_TRUE(rig.host.Armed(E::kTimerFileSave));
    // Every kind of page data likewise.
    struct Case
    {
        QByteArray stream;
        int timer;
        bool freeViewer;
    };
    const Case cases[] = {
        {Hex("160400190002") + Hex("10") + QByteArray(5000, 'a'), E::kTimerPart1, false},
        {Hex("1704001a0002") + Hex("11") + QByteArray(5000, 'a'), E::kTimerPart2, false},
        {Hex("1d04001e0002") + Hex("0c") + QByteArray(5000, 'a'), E::kTimerPart3, false},
        {"!" + QByteArray(5000, 'a'), E::kTimerFree, true},
        {Hex("878a4e0003000400050102") + QByteArray(30, 'a'), E::kTimerPart4, false},
        {Hex("878a5a07d007d0") + QByteArray(5000, char(0x90)), E::kTimerFull, false},
    };
    for (const Case& c : cases) {
        Rig one;
        one.host.freeViewerOpen = c.freeViewer;
        one.Feed(c.stream);
        EXPECT_EQ(one.host.starts, (std::map<int, int>{{c.timer, 1}}))
            << c.stream.left(12).toHex().constData();
        EXPECT_EQ(one.host.armed, (std::map<int, int>{{c.timer, 1000}}));
    }
}

TEST(Engine, ResetFrameInEveryState)
{
    // Each prefix leaves the engine in a different state, and the RESET frame must return every
    // one of them to the same idle outcome.
    const QByteArray prefixes[] = {
        "abc",
        "abc" + Hex("15"),                                // a size state
        "abc" + Hex("150004180002") + Hex("0f") + "01",   // FULL data
        "abc" + Hex("878a5a00040002") + "xy",             // second-protocol data
        "abc!zz",                                         // FREE data
        "abc" + Hex("1b") + "x",                          // FILE SAVE mode
        "abc" + Hex("1b160004190002") + Hex("10") + "01", // PART1 data in FILE SAVE mode
        "abc" + Hex("878a4e0003000400050102") + "xy",     // PART4 samples
    };
    for (const QByteArray& prefix : prefixes) {
        const QStringList log = FeedAllWays(prefix + kReset, [](Rig& r) { r.host.freeViewerOpen = true; });
        Rig rig;
        rig.host.freeViewerOpen = true;
        rig.Feed(prefix + kReset);
        EXPECT_EQ(rig.host.log.count(QStringLiteral("ResetImageSizeEdits")), 1) << prefix.toHex().constData();
        // The saved screen is the same for every prefix, so no text from before the frame
        // survives.
        EXPECT_EQ(rig.Save(), "S\n~\n\nE") << prefix.toHex().constData();
        EXPECT_EQ(rig.engine->State(), S::Idle);
        EXPECT_EQ(rig.engine->InSecondProtocol(), 0);
        EXPECT_EQ(rig.engine->DataMode(), 2);
        // From ScreenReset on, the host must be called in exactly this order, with nothing after
        // it.
        const QStringList tail = rig.host.log.mid(rig.host.log.indexOf(QStringLiteral("ScreenReset")));
        EXPECT_EQ(tail, QStringList({"ScreenReset", "DestroyAllChildren", "ResetProgressBars All",
                                     "ResetImageSizeEdits"}));
        // No page watchdog is left to abandon a page the machine gave up.
        EXPECT_TRUE(rig.host.armed.empty()) << prefix.toHex().constData();

        // The RESET button likewise.
        Rig button;
        button.host.freeViewerOpen = true;
        button.Feed(prefix);
        button.engine->OnReset();
        EXPECT_TRUE(button.host.armed.empty()) << prefix.toHex().constData();
    }
    Rig doubled;
    // A stray 87 turns the frame's own 87 into the byte after a lead-in byte, so the frame is not
    // recognised and no reset runs.
    doubled.Feed(Hex("87") + kReset);
    EXPECT_FALSE(doubled.host.log.contains(QStringLiteral("ResetImageSizeEdits")));
}

} // namespace
