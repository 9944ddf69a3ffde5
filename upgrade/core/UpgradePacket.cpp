#include "upgrade/core/UpgradePacket.h"

namespace flashmond {

QByteArray MakePacket(std::uint8_t command, std::uint8_t subCommand, const QByteArray& data)
{
    if (data.size() > kMaxPacketData)
        return {};
    const int length = int(data.size());
    QByteArray packet(length + kPacketOverhead, '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(packet.data());
    p[0] = kPacketStart;
    p[1] = kPacketComplement;
    p[2] = command;
    p[3] = subCommand;
    p[4] = std::uint8_t(length >> 8);
    p[5] = std::uint8_t(length);
    if (length > 0)
        std::copy(data.begin(), data.end(), packet.begin() + 6);
    p[6 + length] = kPacketStart;
    std::uint8_t check = 0;
    for (int i = 0; i < length + 7; ++i)
        check ^= p[i];
    p[7 + length] = check;
    return packet;
}

void CPacketParser::Reset()
{
    Restart();
    m_nDataCount = 0;
    m_Packet = PacketRecord{};
}

void CPacketParser::ParsePacket(const std::uint8_t* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        switch (m_nParseState) {
        case 0:
            if (b == kPacketStart) {
                m_Packet = PacketRecord{};
                m_Packet.start = b;
                m_byCheck = b;
                m_nParseState = 1;
            } else {
                Restart();
            }
            break;
        case 1:
            if (b == kPacketComplement) {
                m_Packet.complement = b;
                m_byCheck ^= b;
                m_nParseState = 2;
            } else if (b == kPacketStart) {
                m_Packet.start = b;
                m_byCheck = b;
                m_nParseState = 1;
            } else {
                Restart();
            }
            break;
        case 2:
            m_Packet.command = b;
            m_byCheck ^= b;
            m_nParseState = 3;
            break;
        case 3:
            m_Packet.subCommand = b;
            m_byCheck ^= b;
            m_nParseState = 4;
            break;
        case 4:
            m_Packet.length = int(b) << 8;
            m_byCheck ^= b;
            m_nParseState = 5;
            break;
        case 5:
            m_Packet.length |= b;
            m_byCheck ^= b;
            m_Packet.data.clear();
            m_nDataCount = 0;
            // The record holds at most 8192 data bytes: a longer announcement is no packet of
            // ours, and the parser waits for the next start byte.
            if (m_Packet.length > kMaxPacketData) {
                Restart();
                break;
            }
            m_Packet.data.reserve(m_Packet.length);
            m_nParseState = 6;
            break;
        case 6:
            ++m_nDataCount;
            m_byCheck ^= b;
            if (m_nDataCount > m_Packet.length) {
                // Only a packet of length 0 gets here: its end byte was taken as data.
                Restart();
                break;
            }
            m_Packet.data.append(char(b));
            if (m_nDataCount == m_Packet.length)
                m_nParseState = 7;
            break;
        case 7:
            if (b == kPacketStart) {
                m_Packet.end = b;
                m_byCheck ^= b;
                m_nParseState = 8;
            } else {
                Restart();
            }
            break;
        case 8:
            if (b == std::uint8_t(m_byCheck)) {
                m_Packet.check = b;
                Restart();
                if (m_sink)
                    m_sink(m_Packet);
            }
            Restart();
            break;
        default:
            Restart();
            break;
        }
    }
}

namespace {

struct Report
{
    std::uint8_t command;
    std::uint8_t subCommand;
    const char* name;
    int length;           // required data length; -1: any; -2: at least 1
    bool resultByte;      // the first data byte must be 1
    const char* spelling; // "Protocal" or "Protocol" in the result message
    int event;
};

// The device's reports. Program Step is the only one whose length is not tested.
constexpr Report kReports[] = {
    {cmd::kSysCheck, 2, "SYS Check", 21, false, "Protocol", ACK_SYS_CHECK},
    {cmd::kBoardCheck, 2, "Flash Mond Board Check", 1, false, "Protocol", ACK_BOARD_CHECK},
    {cmd::kUpgrade, 2, "UP Index", 1, true, "Protocal", ACK_UP_INDEX},
    {cmd::kUpgrade, 12, "Boot Down", 1, true, "Protocal", ACK_BOOT_DOWN},
    {cmd::kUpgrade, 14, "Boot End", 1, true, "Protocal", ACK_BOOT_END},
    {cmd::kUpgrade, 22, "Data Down", 1, true, "Protocal", ACK_DATA_DOWN},
    {cmd::kUpgrade, 24, "Data End", 1, true, "Protocal", ACK_DATA_END},
    {cmd::kErase, 1, "Erase Start", 1, false, "Protocol", 0},
    {cmd::kErase, 2, "Erase Step", 1, false, "Protocol", ACK_ERASE_STEP},
    {cmd::kErase, 3, "Erase End", 1, true, "Protocol", ACK_ERASE_END},
    {cmd::kErase, 4, "Erase Fail", 1, true, "Protocol", ACK_ERASE_FAIL},
    {cmd::kProgram, 1, "Program Start", 2, false, "Protocol", 0},
    {cmd::kProgram, 2, "Program Step", -1, false, "Protocol", ACK_PROGRAM_STEP},
    {cmd::kProgram, 3, "Program End", 1, true, "Protocol", ACK_PROGRAM_END},
    {cmd::kProgram, 4, "Program Fail", 1, true, "Protocol", ACK_PROGRAM_FAIL},
    {cmd::kVerify, 1, "Verify Start", 2, false, "Protocol", 0},
    {cmd::kVerify, 2, "Verify Step", 1, false, "Protocol", ACK_VERIFY_STEP},
    {cmd::kVerify, 3, "Verify End", 1, true, "Protocol", ACK_VERIFY_END},
    {cmd::kFinish, 2, "Upgrade Finish", 1, false, "Protocol", ACK_UPGRADE_FINISH},
    {cmd::kSerialVersion, 1, "Serial Number & Software Version", -2, false, "Protocol", ACK_SERIAL_VERSION},
    {cmd::kSerialVersion, 2, "Serial Number & Software Version", -2, false, "Protocol", ACK_SERIAL_VERSION},
};

int Word(const QByteArray& data)
{
    return (int(std::uint8_t(data[0])) << 8) | std::uint8_t(data[1]);
}

} // namespace

DispatchResult DispatchPacket(const PacketRecord& packet, PacketState& state)
{
    const Report* report = nullptr;
    for (const Report& r : kReports) {
        if (r.command == packet.command && r.subCommand == packet.subCommand) {
            report = &r;
            break;
        }
    }
    DispatchResult result;
    if (report == nullptr)
        return result;

    const int length = int(packet.data.size());
    const bool sizeOk =
        report->length == -1 || (report->length == -2 ? length >= 1 : length == report->length);
    if (!sizeOk) {
        result.message = QStringLiteral("ACK %1 Protocol Data Size Err").arg(QLatin1String(report->name));
        result.stopping = true;
        return result;
    }

    // While an erase is open, program and verify reports other than Program Fail are refused
    // (Program Start) or ignored.
    const bool gated =
        packet.command == cmd::kVerify || (packet.command == cmd::kProgram && packet.subCommand != 4);
    if (state.m_bErasing && gated) {
        if (packet.command == cmd::kProgram && packet.subCommand == 1)
            result.message = QStringLiteral("Upgrade Error::Erase Fail!");
        return result;
    }

    if (report->resultByte && std::uint8_t(packet.data[0]) != 1) {
        result.message = QStringLiteral("ACK %1 %2 Result : FALSE!")
                             .arg(QLatin1String(report->name), QLatin1String(report->spelling));
        result.stopping = true;
        return result;
    }

    switch (packet.command) {
    case cmd::kErase:
        if (packet.subCommand == 1) {
            state.m_nStepTotal = std::uint8_t(packet.data[0]);
            state.m_nStepCount = 0;
            state.m_bErasing = true;
        } else if (packet.subCommand == 3) {
            state.m_nStepCount = 0;
            state.m_nStepTotal = 0;
            state.m_bErasing = false;
        }
        break;
    case cmd::kProgram:
    case cmd::kVerify:
        if (packet.subCommand == 1) {
            state.m_nStepTotal = Word(packet.data);
            state.m_nStepCount = 0;
        } else if (packet.subCommand == 3) {
            state.m_nStepCount = 0;
            state.m_nStepTotal = 0;
        }
        break;
    default:
        break;
    }
    result.event = report->event;
    result.data = packet.data;
    return result;
}

} // namespace flashmond
