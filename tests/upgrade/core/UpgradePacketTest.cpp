// The upgrade packets: host packets byte for byte, the parser on streams with noise, bad
// checks, zero-length and over-long packets in any split, and the dispatcher's table.
#include "upgrade/core/UpgradePacket.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

using namespace flashmond;

namespace {

// Turns spaced hex text such as "fb 04 0a" into raw bytes. The spaces are removed first, so the
// cases can write packets one byte at a time.
QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Each packet is laid out as start fb, its complement 04, command, sub-command, a big-endian
// 16-bit length, the data, end fb, and a check byte. The check byte is the XOR of every byte
// before it. For example, fb^04^0a^01^00^01^01^fb gives 0f.
TEST(UpgradePacket, HostPacketsByteForByte)
{
    struct Case
    {
        int command, sub;
        QByteArray data;
        const char* packet;
    } cases[] = {
        {cmd::kSysCheck, cmd::kSubSysCheck, QByteArray(1, '\x01'), "fb 04 0a 01 00 01 01 fb 0f"},
        {cmd::kBoardCheck, cmd::kSubBoardCheck, QByteArray(1, '\x01'), "fb 04 1e 01 00 01 01 fb 1b"},
        {cmd::kUpgrade, cmd::kSubUpIndex, QByteArray(1, '\x05'), "fb 04 0b 01 00 01 05 fb 0a"},
        {cmd::kUpgrade, cmd::kSubBootEnd, QByteArray(1, '\x01'), "fb 04 0b 0d 00 01 01 fb 02"},
        {cmd::kUpgrade, cmd::kSubDataEnd, QByteArray(1, '\x01'), "fb 04 0b 17 00 01 01 fb 18"},
        {cmd::kFinish, cmd::kSubFinish, QByteArray(1, '\x01'), "fb 04 0e 01 00 01 01 fb 0b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakePacket(std::uint8_t(c.command), std::uint8_t(c.sub), c.data), Hex(c.packet))
            << c.packet;

    // A packet with the largest allowed data: 8192 data bytes plus 8 framing bytes gives 8200. The
    // length field reads 20 00, which is 0x2000. Because the data is all zeros, the check byte is
    // fb^04^0b^15^20^00^fb = 3a.
    const QByteArray big = MakePacket(cmd::kUpgrade, cmd::kSubDataDown, QByteArray(kMaxPacketData, '\0'));
    ASSERT_EQ(big.size(), 8200);
    EXPECT_EQ(big.left(6), Hex("fb 04 0b 15 20 00"));
    EXPECT_EQ(big.right(2), Hex("fb 3a"));
    // One byte over the limit produces no packet at all, so MakePacket returns an empty array
    // instead of a truncated one.
    EXPECT_TRUE(MakePacket(cmd::kUpgrade, cmd::kSubDataDown, QByteArray(kMaxPacketData + 1, '\0')).isEmpty());
}

// Rebuilds every record the parser hands back into packet bytes with MakePacket. This lets the
// tests compare parser output directly against the input packets.
struct Collected
{
    std::vector<QByteArray> packets;
    // The callback captures this, so a Collected must stay where it was built; copying or moving
    // it would leave the parser writing into the old object.
    CPacketParser parser{
        [this](const PacketRecord& p) { packets.push_back(MakePacket(p.command, p.subCommand, p.data)); }};
};

TEST(UpgradePacket, ParserKeepsOnlyGoodPacketsInAnySplit)
{
    const QByteArray boardCheck = Hex("fb 04 1e 02 00 01 01 fb 18");
    const QByteArray program = Hex("fb 04 0d 01 00 02 01 2c fb 27");
    const QByteArray finish = Hex("fb 04 0e 02 00 01 01 fb 08");
    // The unmodified packet is valid (its XOR check is 19). Lowering the check byte to 18 makes
    // the packet fail only its check.
    QByteArray badCheck = Hex("fb 04 0b 16 00 01 01 fb 19");
    badCheck[badCheck.size() - 1] = char(0x18);
    // The stream holds, in order: noise, a start byte followed by a wrong complement, and another
    // stray start byte just before program's start. That last fb fb must restart framing at the
    // second fb. Then come a packet with a bad check and a zero-length packet, both of which must
    // be dropped. Only the three valid packets survive, in their original order.
    const QByteArray stream = Hex("00 11 fb 22") + boardCheck + Hex("33 fb") + program /* double start */ +
                              badCheck + Hex("fb 04 32 01 00 00 fb 37") /* length 0 */ + finish;
    const std::vector<QByteArray> expected = {boardCheck, program, finish};

    {
        Collected whole;
        whole.parser.ParsePacket(stream);
        EXPECT_EQ(whole.packets, expected);
    }
    {
        Collected bytes;
        // Feeding one byte per call shows that the parser carries its state across calls at every
        // position in the stream.
        for (char c : stream)
            bytes.parser.ParsePacket(QByteArray(1, c));
        EXPECT_EQ(bytes.packets, expected);
    }
    // The fixed seed gives the same 50 splits on every run. Each chunk is 1 to 7 bytes long, and
    // mid truncates the last chunk at the end of the stream.
    std::mt19937 random(3);
    for (int round = 0; round < 50; ++round) {
        Collected chunks;
        for (qsizetype at = 0; at < stream.size();) {
            const qsizetype n = qsizetype(1 + random() % 7);
            chunks.parser.ParsePacket(stream.mid(at, n));
            at += n;
        }
        ASSERT_EQ(chunks.packets, expected) << "round " << round;
    }
}

TEST(UpgradePacket, OverLongAnnouncementIsDroppedAndTheNextPacketArrives)
{
    Collected c;
    // The announced length ff ff (65535) is over the limit, so the packet is dropped as soon as
    // the length low byte arrives.
    c.parser.ParsePacket(Hex("fb 04 0b 02 ff ff"));
    // These 70000 zero bytes are more than the 16-bit length could announce. They are fed as noise
    // before the next valid packet.
    c.parser.ParsePacket(QByteArray(70000, '\0'));
    c.parser.ParsePacket(Hex("fb 04 1e 02 00 01 01 fb 18"));
    ASSERT_EQ(c.packets.size(), 1u);
    EXPECT_EQ(c.packets[0], Hex("fb 04 1e 02 00 01 01 fb 18"));
    // The largest packet a board may send still gets through.
    const QByteArray largest =
        MakePacket(cmd::kProgram, reply::kPhaseStep, QByteArray(kMaxPacketData, '\x5a'));
    // This checks that the limit is inclusive: a board reply carrying exactly the maximum data
    // still parses after the earlier drop.
    c.parser.ParsePacket(largest);
    ASSERT_EQ(c.packets.size(), 2u);
    EXPECT_EQ(c.packets[1], largest);
}

TEST(UpgradePacket, ParserStatesFollowThePacketLayout)
{
    // Each byte of "fb 04 0d 01 00 02 01 2c fb 27" moves the parser to the state that names
    // the next byte of the layout.
    const QByteArray program = Hex("fb 04 0d 01 00 02 01 2c fb 27");
    // after[i] is the state expected once byte i has been fed. The array has one entry per byte of
    // program, ten in total. Both data bytes leave the parser in Data until the last one, which
    // moves it to End.
    const PacketParseState after[] = {
        PacketParseState::WaitComplement, PacketParseState::Command,   PacketParseState::SubCommand,
        PacketParseState::LengthHigh,     PacketParseState::LengthLow, PacketParseState::Data,
        PacketParseState::Data,           PacketParseState::End,       PacketParseState::Check,
        PacketParseState::WaitStart,
    };
    Collected c;
    for (int i = 0; i < program.size(); ++i) {
        c.parser.ParsePacket(program.mid(i, 1));
        EXPECT_EQ(c.parser.State(), after[i]) << "after byte " << i;
    }
    EXPECT_EQ(c.packets.size(), 1u);
}

TEST(UpgradePacket, ParserWaitsForAStartAfterEachKindOfDrop)
{
    struct Case
    {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"noise before a start", "00 11"},
        {"start without its complement", "fb 22"},
        {"length over 8192", "fb 04 0b 02 20 01"},
        {"missing end byte", "fb 04 1e 02 00 01 01 00"},
        {"wrong check byte", "fb 04 1e 02 00 01 01 fb 19"},
        {"length 0 takes its end byte as data", "fb 04 32 01 00 00 fb"},
    };
    for (const Case& k : cases) {
        Collected c;
        c.parser.ParsePacket(Hex(k.bytes));
        EXPECT_EQ(c.parser.State(), PacketParseState::WaitStart) << k.name;
        EXPECT_TRUE(c.packets.empty()) << k.name;
    }
}

// Builds a record whose length field always matches the size of its data, as a parsed packet would
// have.
PacketRecord Record(std::uint8_t command, std::uint8_t sub, const QByteArray& data)
{
    PacketRecord r;
    r.command = std::uint8_t(command);
    r.subCommand = std::uint8_t(sub);
    r.length = int(data.size());
    r.data = data;
    return r;
}

// One row per report: the data the board sends when all is well and the event it gives, and
// data the report refuses with the message the user is shown.
struct ReportCase
{
    std::uint8_t command, sub;
    QByteArray good;
    int event;
    QByteArray bad;
    const char* message;
};

const QByteArray kOne(1, '\x01');
const QByteArray kZero(1, '\0');

// For result reports, 1 means success and 0 is refused with a "Result : FALSE!" message. Other
// reports are checked by size: sys check needs 21 bytes, board check and finish need 1, erase step
// needs exactly 1, and program or verify start needs 2. Start reports give event 0 because they
// only update the PacketState. Messages are compared exactly as written here.
const ReportCase kReportCases[] = {
    {cmd::kSysCheck, reply::kSysCheck, QByteArray(21, 'Y'), ACK_SYS_CHECK, QByteArray(20, 'Y'),
     "ACK SYS Check Protocol Data Size Err"},
    {cmd::kBoardCheck, reply::kBoardCheck, kOne, ACK_BOARD_CHECK, QByteArray(2, '\x01'),
     "ACK Flash Mond Board Check Protocol Data Size Err"},
    {cmd::kUpgrade, reply::kUpIndex, kOne, ACK_UP_INDEX, kZero, "ACK UP Index Protocal Result : FALSE!"},
    {cmd::kUpgrade, reply::kBootDown, kOne, ACK_BOOT_DOWN, kZero, "ACK Boot Down Protocal Result : FALSE!"},
    {cmd::kUpgrade, reply::kBootEnd, kOne, ACK_BOOT_END, kZero, "ACK Boot End Protocal Result : FALSE!"},
    {cmd::kUpgrade, reply::kDataDown, kOne, ACK_DATA_DOWN, kZero, "ACK Data Down Protocal Result : FALSE!"},
    {cmd::kUpgrade, reply::kDataEnd, kOne, ACK_DATA_END, kZero, "ACK Data End Protocal Result : FALSE!"},
    {cmd::kErase, reply::kPhaseStep, kOne, ACK_ERASE_STEP, QByteArray(),
     "ACK Erase Step Protocol Data Size Err"},
    {cmd::kErase, reply::kPhaseEnd, kOne, ACK_ERASE_END, kZero, "ACK Erase End Protocol Result : FALSE!"},
    {cmd::kErase, reply::kPhaseFail, kOne, ACK_ERASE_FAIL, kZero, "ACK Erase Fail Protocol Result : FALSE!"},
    {cmd::kProgram, reply::kPhaseStart, QByteArray::fromHex("012c"), 0, kOne,
     "ACK Program Start Protocol Data Size Err"},
    {cmd::kProgram, reply::kPhaseEnd, kOne, ACK_PROGRAM_END, kZero,
     "ACK Program End Protocol Result : FALSE!"},
    {cmd::kProgram, reply::kPhaseFail, kOne, ACK_PROGRAM_FAIL, kZero,
     "ACK Program Fail Protocol Result : FALSE!"},
    {cmd::kVerify, reply::kPhaseStart, QByteArray::fromHex("0010"), 0, kOne,
     "ACK Verify Start Protocol Data Size Err"},
    {cmd::kVerify, reply::kPhaseStep, kOne, ACK_VERIFY_STEP, QByteArray(2, '\x01'),
     "ACK Verify Step Protocol Data Size Err"},
    {cmd::kVerify, reply::kPhaseEnd, kOne, ACK_VERIFY_END, kZero, "ACK Verify End Protocol Result : FALSE!"},
    {cmd::kFinish, reply::kFinish, kOne, ACK_UPGRADE_FINISH, QByteArray(2, '\x01'),
     "ACK Upgrade Finish Protocol Data Size Err"},
    {cmd::kSerialVersion, reply::kSerialVersion1, QByteArray("**K1"), ACK_SERIAL_VERSION, QByteArray(),
     "ACK Serial Number & Software Version Protocol Data Size Err"},
    {cmd::kSerialVersion, reply::kSerialVersion2, QByteArray("**K1"), ACK_SERIAL_VERSION, QByteArray(),
     "ACK Serial Number & Software Version Protocol Data Size Err"},
};

TEST(UpgradePacket, DispatcherGivesEachReportItsEvent)
{
    for (const ReportCase& c : kReportCases) {
        // A fresh PacketState for each row keeps the phase opened by one start report from
        // affecting the next row.
        PacketState state;
        const DispatchResult r = DispatchPacket(Record(c.command, c.sub, c.good), state);
        EXPECT_EQ(r.event, c.event) << int(c.command) << "/" << int(c.sub);
        // A report that is accepted passes its data through unchanged.
        EXPECT_EQ(r.data, c.good) << int(c.command) << "/" << int(c.sub);
        EXPECT_TRUE(r.message.isEmpty()) << int(c.command) << "/" << int(c.sub);
        EXPECT_FALSE(r.stopping);
    }
}

TEST(UpgradePacket, DispatcherRefusesBadSizesAndFailedResultsWithTheirMessage)
{
    for (const ReportCase& c : kReportCases) {
        PacketState state;
        const DispatchResult r = DispatchPacket(Record(c.command, c.sub, c.bad), state);
        EXPECT_EQ(r.event, 0) << int(c.command) << "/" << int(c.sub);
        EXPECT_EQ(r.message, QString::fromLatin1(c.message)) << int(c.command) << "/" << int(c.sub);
        // Every refused report also asks for the run to stop.
        EXPECT_TRUE(r.stopping) << int(c.command) << "/" << int(c.sub);
    }
}

TEST(UpgradePacket, ProgramStepTakesAnyLength)
{
    PacketState state;
    // Program step has no size check: five bytes and zero bytes both give the step event.
    EXPECT_EQ(DispatchPacket(Record(cmd::kProgram, reply::kPhaseStep, QByteArray(5, '\x07')), state).event,
              ACK_PROGRAM_STEP);
    EXPECT_EQ(DispatchPacket(Record(cmd::kProgram, reply::kPhaseStep, QByteArray()), state).event,
              ACK_PROGRAM_STEP);
}

TEST(UpgradePacket, UnknownReportIsIgnored)
{
    PacketState state;
    // Command 99 is not in the table, so it produces no event, no message and no stop.
    const DispatchResult r = DispatchPacket(Record(99, 1, kOne), state);
    EXPECT_EQ(r.event, 0);
    EXPECT_TRUE(r.message.isEmpty());
    EXPECT_FALSE(r.stopping);
}

// An erase of ten steps is under way.
PacketState Erasing()
{
    PacketState state;
    // The single data byte 0x0a opens an erase with a step total of 10.
    DispatchPacket(Record(cmd::kErase, reply::kPhaseStart, QByteArray(1, '\x0a')), state);
    return state;
}

TEST(UpgradePacket, EraseStartOpensTheEraseWithItsStepTotal)
{
    PacketState state;
    const DispatchResult r =
        DispatchPacket(Record(cmd::kErase, reply::kPhaseStart, QByteArray(1, '\x0a')), state);
    EXPECT_EQ(r.event, 0);
    EXPECT_TRUE(state.Erasing());
    EXPECT_EQ(state.StepTotal(), 10);
}

TEST(UpgradePacket, ProgramStartIsRefusedWhileErasing)
{
    PacketState state = Erasing();
    const DispatchResult r =
        DispatchPacket(Record(cmd::kProgram, reply::kPhaseStart, QByteArray::fromHex("012c")), state);
    EXPECT_EQ(r.event, 0);
    // This refusal only produces a message, without stopping the run. The step total stays at the
    // erase's 10 rather than taking the program's 0x012c.
    EXPECT_EQ(r.message, QStringLiteral("Upgrade Error::Erase Fail!"));
    EXPECT_FALSE(r.stopping);
    EXPECT_EQ(state.StepTotal(), 10);
}

TEST(UpgradePacket, OtherProgramAndVerifyReportsAreIgnoredWhileErasing)
{
    // Even a failing result says nothing while the erase is open, and no step total changes.
    const std::tuple<std::uint8_t, std::uint8_t, QByteArray> reports[] = {
        {cmd::kProgram, reply::kPhaseStep, kOne},
        {cmd::kProgram, reply::kPhaseEnd, kZero},
        {cmd::kVerify, reply::kPhaseStart, QByteArray::fromHex("012c")},
        {cmd::kVerify, reply::kPhaseStep, kOne},
        {cmd::kVerify, reply::kPhaseEnd, kZero},
    };
    // Each report starts from its own fresh erase, so one ignored report cannot change the state
    // seen by the next.
    for (const auto& [command, sub, data] : reports) {
        PacketState state = Erasing();
        const DispatchResult r = DispatchPacket(Record(command, sub, data), state);
        EXPECT_EQ(r.event, 0) << int(command) << "/" << int(sub);
        EXPECT_TRUE(r.message.isEmpty()) << int(command) << "/" << int(sub);
        EXPECT_EQ(state.StepTotal(), 10) << int(command) << "/" << int(sub);
    }
}

TEST(UpgradePacket, ProgramFailStillCountsWhileErasing)
{
    PacketState state = Erasing();
    // Program fail is the one program report that still produces its event during an erase, and
    // the erase stays open afterwards.
    EXPECT_EQ(DispatchPacket(Record(cmd::kProgram, reply::kPhaseFail, kOne), state).event, ACK_PROGRAM_FAIL);
    EXPECT_TRUE(state.Erasing());
}

TEST(UpgradePacket, EraseEndClosesTheErase)
{
    PacketState state = Erasing();
    EXPECT_EQ(DispatchPacket(Record(cmd::kErase, reply::kPhaseEnd, kOne), state).event, ACK_ERASE_END);
    EXPECT_FALSE(state.Erasing());
    // Erase end clears both the erasing flag and the step total.
    EXPECT_EQ(state.StepTotal(), 0);
}

TEST(UpgradePacket, ProgramAndVerifyStartSetABigEndianStepTotalThatTheirEndClears)
{
    for (const std::uint8_t command : {cmd::kProgram, cmd::kVerify}) {
        PacketState state;
        // The two data bytes 01 2c are read high byte first, giving 0x012c = 300 and not 0x2c01.
        DispatchPacket(Record(command, reply::kPhaseStart, QByteArray::fromHex("012c")), state);
        EXPECT_EQ(state.StepTotal(), 0x012c) << int(command);
        // Seven counted steps make sure that the end report below clears the step count as well as
        // the total.
        for (int step = 0; step < 7; ++step)
            state.CountStep();
        DispatchPacket(Record(command, reply::kPhaseEnd, kOne), state);
        EXPECT_EQ(state.StepTotal(), 0) << int(command);
        EXPECT_EQ(state.StepCount(), 0) << int(command);
    }
}

} // namespace
