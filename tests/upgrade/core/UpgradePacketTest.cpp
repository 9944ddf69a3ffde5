// The upgrade packets: host packets byte for byte, the parser on streams with noise, bad
// checks, zero-length and over-long packets in any split, and the dispatcher's table.
#include "upgrade/core/UpgradePacket.h"

#include <gtest/gtest.h>

#include <random>

using namespace flashmond;

namespace {

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

TEST(UpgradePacket, HostPacketsByteForByte)
{
    struct Case
    {
        int command, sub;
        QByteArray data;
        const char* packet;
    } cases[] = {
        {10, 1, QByteArray(1, '\x01'), "fb 04 0a 01 00 01 01 fb 0f"},
        {30, 1, QByteArray(1, '\x01'), "fb 04 1e 01 00 01 01 fb 1b"},
        {11, 1, QByteArray(1, '\x05'), "fb 04 0b 01 00 01 05 fb 0a"},
        {11, 13, QByteArray(1, '\x01'), "fb 04 0b 0d 00 01 01 fb 02"},
        {11, 23, QByteArray(1, '\x01'), "fb 04 0b 17 00 01 01 fb 18"},
        {14, 1, QByteArray(1, '\x01'), "fb 04 0e 01 00 01 01 fb 0b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakePacket(std::uint8_t(c.command), std::uint8_t(c.sub), c.data), Hex(c.packet))
            << c.packet;

    const QByteArray big = MakePacket(11, 21, QByteArray(8192, '\0'));
    ASSERT_EQ(big.size(), 8200);
    EXPECT_EQ(big.left(6), Hex("fb 04 0b 15 20 00"));
    EXPECT_EQ(big.right(2), Hex("fb 3a"));
    EXPECT_TRUE(MakePacket(11, 21, QByteArray(8193, '\0')).isEmpty());
}

struct Collected
{
    std::vector<QByteArray> packets;
    CPacketParser parser{
        [this](const PacketRecord& p) { packets.push_back(MakePacket(p.command, p.subCommand, p.data)); }};
};

TEST(UpgradePacket, ParserKeepsOnlyGoodPacketsInAnySplit)
{
    const QByteArray boardCheck = Hex("fb 04 1e 02 00 01 01 fb 18");
    const QByteArray program = Hex("fb 04 0d 01 00 02 01 2c fb 27");
    const QByteArray finish = Hex("fb 04 0e 02 00 01 01 fb 08");
    QByteArray badCheck = Hex("fb 04 0b 16 00 01 01 fb 19");
    badCheck[badCheck.size() - 1] = char(0x18);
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
        for (char c : stream)
            bytes.parser.ParsePacket(QByteArray(1, c));
        EXPECT_EQ(bytes.packets, expected);
    }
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
    c.parser.ParsePacket(Hex("fb 04 0b 02 ff ff"));
    c.parser.ParsePacket(QByteArray(70000, '\0'));
    c.parser.ParsePacket(Hex("fb 04 1e 02 00 01 01 fb 18"));
    ASSERT_EQ(c.packets.size(), 1u);
    EXPECT_EQ(c.packets[0], Hex("fb 04 1e 02 00 01 01 fb 18"));
    // The largest packet a board may send still gets through.
    const QByteArray largest = MakePacket(13, 2, QByteArray(8192, '\x5a'));
    c.parser.ParsePacket(largest);
    ASSERT_EQ(c.packets.size(), 2u);
    EXPECT_EQ(c.packets[1], largest);
}

PacketRecord Record(int command, int sub, const QByteArray& data)
{
    PacketRecord r;
    r.command = std::uint8_t(command);
    r.subCommand = std::uint8_t(sub);
    r.length = int(data.size());
    r.data = data;
    return r;
}

TEST(UpgradePacket, DispatcherEventsAndMessages)
{
    const QByteArray one(1, '\x01');
    const QByteArray zero(1, '\0');
    struct Case
    {
        int command, sub;
        QByteArray data;
        int event;
        const char* message;
    } cases[] = {
        {10, 2, QByteArray(21, 'Y'), 200, ""},
        {10, 2, QByteArray(20, 'Y'), 0, "ACK SYS Check Protocol Data Size Err"},
        {30, 2, one, 201, ""},
        {30, 2, QByteArray(2, '\x01'), 0, "ACK Flash Mond Board Check Protocol Data Size Err"},
        {11, 2, one, 202, ""},
        {11, 2, zero, 0, "ACK UP Index Protocal Result : FALSE!"},
        {11, 12, one, 203, ""},
        {11, 12, zero, 0, "ACK Boot Down Protocal Result : FALSE!"},
        {11, 14, zero, 0, "ACK Boot End Protocal Result : FALSE!"},
        {11, 22, one, 205, ""},
        {11, 22, zero, 0, "ACK Data Down Protocal Result : FALSE!"},
        {11, 24, zero, 0, "ACK Data End Protocal Result : FALSE!"},
        {12, 2, one, 207, ""},
        {12, 2, QByteArray(), 0, "ACK Erase Step Protocol Data Size Err"},
        {12, 3, zero, 0, "ACK Erase End Protocol Result : FALSE!"},
        {12, 4, one, 209, ""},
        {13, 1, one, 0, "ACK Program Start Protocol Data Size Err"},
        {13, 2, QByteArray(5, '\x07'), 216, ""},
        {13, 3, zero, 0, "ACK Program End Protocol Result : FALSE!"},
        {13, 4, one, 215, ""},
        {15, 1, one, 0, "ACK Verify Start Protocol Data Size Err"},
        {15, 2, one, 210, ""},
        {15, 3, one, 211, ""},
        {14, 2, one, 212, ""},
        {50, 1, QByteArray("**K1"), 213, ""},
        {50, 1, QByteArray(), 0, "ACK Serial Number & Software Version Protocol Data Size Err"},
        {99, 1, one, 0, ""},
    };
    for (const Case& c : cases) {
        PacketState state;
        const DispatchResult r = DispatchPacket(Record(c.command, c.sub, c.data), state);
        EXPECT_EQ(r.event, c.event) << c.command << "/" << c.sub;
        EXPECT_EQ(r.message, QString::fromLatin1(c.message)) << c.command << "/" << c.sub;
        EXPECT_EQ(r.stopping, !r.message.isEmpty());
    }
}

TEST(UpgradePacket, EraseGateAndStepTotals)
{
    PacketState state;
    EXPECT_EQ(DispatchPacket(Record(12, 1, QByteArray(1, '\x0a')), state).event, 0);
    EXPECT_TRUE(state.m_bErasing);
    EXPECT_EQ(state.m_nStepTotal, 10);

    // While erasing: Program Start is refused, other program and verify reports ignored
    // (even with a wrong size or a failing result), Program Fail still counts.
    EXPECT_EQ(DispatchPacket(Record(13, 1, QByteArray::fromHex("012c")), state).message,
              QStringLiteral("Upgrade Error::Erase Fail!"));
    EXPECT_FALSE(DispatchPacket(Record(13, 1, QByteArray::fromHex("012c")), state).stopping);
    for (const auto& [command, sub, data] :
         {std::tuple{13, 2, QByteArray(1, 1)}, std::tuple{13, 3, QByteArray(1, 0)},
          std::tuple{15, 1, QByteArray(2, 1)}, std::tuple{15, 2, QByteArray(1, 1)},
          std::tuple{15, 3, QByteArray(1, 0)}}) {
        const DispatchResult r = DispatchPacket(Record(command, sub, data), state);
        EXPECT_EQ(r.event, 0) << command << "/" << sub;
        EXPECT_TRUE(r.message.isEmpty()) << command << "/" << sub;
    }
    EXPECT_EQ(DispatchPacket(Record(13, 4, QByteArray(1, 1)), state).event, 215);
    EXPECT_EQ(state.m_nStepTotal, 10);

    EXPECT_EQ(DispatchPacket(Record(12, 3, QByteArray(1, 1)), state).event, 208);
    EXPECT_FALSE(state.m_bErasing);
    EXPECT_EQ(state.m_nStepTotal, 0);
    DispatchPacket(Record(13, 1, QByteArray::fromHex("012c")), state);
    EXPECT_EQ(state.m_nStepTotal, 300);
    EXPECT_EQ(DispatchPacket(Record(13, 3, QByteArray(1, 1)), state).event, 214);
    EXPECT_EQ(state.m_nStepTotal, 0);
}

} // namespace
