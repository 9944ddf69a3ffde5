/*
 * Builds and frames the packets of the upgrade protocol and turns framed device packets into
 * events. MakePacket lays out a host packet and its XOR check. CPacketParser takes bytes one at a
 * time through a state machine whose handlers each consume one field, keeps a running XOR in
 * m_byCheck, and hands each packet whose check matches to its sink. DispatchPacket looks the
 * packet up in a table of reports and tests its data size, the erase gate and its result byte, in
 * that order. Only after all three does it update the PacketState step counters and erase flag and
 * return the event.
 */
#include "upgrade/core/UpgradePacket.h"

#include <array>

namespace flashmond {

QByteArray MakePacket(std::uint8_t command, std::uint8_t subCommand, const QByteArray& data)
{
    // Oversized data yields an empty array rather than a truncated packet, so callers see a
    // zero-size result.
    if (data.size() > kMaxPacketData)
        return {};
    const int length = int(data.size());
    // Eight bytes of framing surround the data, so empty data gives an 8-byte packet.
    QByteArray packet(length + kPacketOverhead, '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(packet.data());
    p[0] = kPacketStart;
    p[1] = kPacketComplement;
    p[2] = command;
    p[3] = subCommand;
    // The high length byte goes first (big-endian): 300 bytes gives 0x01 then 0x2C.
    p[4] = std::uint8_t(length >> 8);
    p[5] = std::uint8_t(length);
    if (length > 0)
        std::copy(data.begin(), data.end(), packet.begin() + 6);
    p[6 + length] = kPacketStart;
    std::uint8_t check = 0;
    // The loop covers indices 0 to length + 6, so the end byte is in the check and the check byte
    // itself is not. Example: command 11, sub-command 1 and data 01 02 give FB 04 0B 01 00 02 01
    // 02 FB with check 0x0F.
    for (int i = 0; i < length + 7; ++i)
        check ^= p[i];
    p[7 + length] = check;
    return packet;
}

// Unlike Restart, this also drops the last packet record and the data count, so Packet() returns
// an empty record afterwards.
void CPacketParser::Reset()
{
    Restart();
    m_nDataCount = 0;
    m_Packet = PacketRecord{};
}

void CPacketParser::ParsePacket(const std::uint8_t* bytes, std::size_t count)
{
    // State lives in members, so one packet may span several calls.
    for (std::size_t i = 0; i < count; ++i)
        Step(bytes[i]);
}

void CPacketParser::Step(std::uint8_t b)
{
    // One handler per state, in the order of PacketParseState.
    using Handler = void (CPacketParser::*)(std::uint8_t);
    // The table is indexed by the state's enum value, so it must list one handler per enumerator
    // in declaration order. Command, SubCommand and LengthHigh share OnHeaderField, which tells
    // them apart by m_state.
    static constexpr std::array<Handler, std::size_t(PacketParseState::Check) + 1> kHandlers = {
        &CPacketParser::OnWaitStart,   &CPacketParser::OnWaitComplement,
        &CPacketParser::OnHeaderField, &CPacketParser::OnHeaderField,
        &CPacketParser::OnHeaderField, &CPacketParser::OnLengthLow,
        &CPacketParser::OnData,        &CPacketParser::OnEnd,
        &CPacketParser::OnCheck,
    };
    const Handler handler = kHandlers[std::size_t(m_state)];
    (this->*handler)(b);
}

void CPacketParser::BeginPacket(std::uint8_t b)
{
    // The previous packet is cleared only here, so the last complete packet stays readable until
    // the next start byte.
    m_Packet = PacketRecord{};
    m_Packet.start = b;
    m_byCheck = b;
    m_state = PacketParseState::WaitComplement;
}

void CPacketParser::Take(std::uint8_t b, PacketParseState next)
{
    m_byCheck ^= b;
    m_state = next;
}

void CPacketParser::OnWaitStart(std::uint8_t b)
{
    // Any byte other than the start byte is skipped in this state without trace.
    if (b == kPacketStart)
        BeginPacket(b);
    else
        Restart();
}

void CPacketParser::OnWaitComplement(std::uint8_t b)
{
    if (b == kPacketComplement) {
        m_Packet.complement = b;
        Take(b, PacketParseState::Command);
    } else if (b == kPacketStart) {
        // A second FB in place of the complement restarts framing from that byte, so "FB FB 04
        // ..." is framed from the second FB.
        BeginPacket(b);
    } else {
        Restart();
    }
}

void CPacketParser::OnHeaderField(std::uint8_t b)
{
    if (m_state == PacketParseState::Command)
        m_Packet.command = b;
    else if (m_state == PacketParseState::SubCommand)
        m_Packet.subCommand = b;
    else
        m_Packet.length = int(b) << 8;
    // This relies on Command, SubCommand, LengthHigh and LengthLow following each other in the
    // enum.
    Take(b, PacketParseState(int(m_state) + 1));
}

void CPacketParser::OnLengthLow(std::uint8_t b)
{
    // Example: high byte 0x01 and low byte 0x2C give 300.
    m_Packet.length |= b;
    Take(b, PacketParseState::Data);
    // The buffer and data count are reset before the size test, so a dropped packet leaves no
    // stale count behind.
    m_Packet.data.clear();
    m_nDataCount = 0;
    // The record holds at most 8192 data bytes: a longer announcement is no packet of ours,
    // and the parser waits for the next start byte.
    if (m_Packet.length > kMaxPacketData) {
        // Restart also drops the running check. Example: high 0x20 and low 0x01 announce 8193, and
        // the packet is dropped here.
        Restart();
        return;
    }
    m_Packet.data.reserve(m_Packet.length);
}

void CPacketParser::OnData(std::uint8_t b)
{
    // Example: with length 3, the third byte makes the count equal the length and moves the parser
    // to End.
    ++m_nDataCount;
    m_byCheck ^= b;
    if (m_nDataCount > m_Packet.length) {
        // Only a packet of length 0 gets here: its end byte was taken as data.
        Restart();
        return;
    }
    m_Packet.data.append(char(b));
    if (m_nDataCount == m_Packet.length)
        m_state = PacketParseState::End;
}

void CPacketParser::OnEnd(std::uint8_t b)
{
    // The end byte equals the start byte, 0xFB; any other byte drops the packet.
    if (b == kPacketStart) {
        m_Packet.end = b;
        Take(b, PacketParseState::Check);
    } else {
        Restart();
    }
}

void CPacketParser::OnCheck(std::uint8_t b)
{
    // m_byCheck is only ever XORed with bytes, so it stays within 0 to 255 and the cast loses
    // nothing.
    const bool good = b == std::uint8_t(m_byCheck);
    // Restart comes first, so the parser is already waiting for a start byte when the sink runs.
    // The record itself is untouched and stays readable through Packet().
    Restart();
    if (good) {
        m_Packet.check = b;
        if (m_sink)
            m_sink(m_Packet);
    }
}

namespace {

// One row of the report table. It holds the command and sub-command pair it matches, the name and
// spelling used in messages, the size and result rules, and the event code returned on success.
struct Report
{
    std::uint8_t command;
    std::uint8_t subCommand;
    const char* name;
    int length;           // required data length; -1: any; -2: at least 1
    bool resultByte;      // the first data byte must be 1
    const char* spelling; // "Protocal" or "Protocol" in the result message
    // This is the event code returned on success. It is 0 for the phase start reports, whose only
    // effect is the step total.
    int event;
};

// The device's reports. Program Step is the only one whose length is not tested.
constexpr Report kReports[] = {
    {cmd::kSysCheck, reply::kSysCheck, "SYS Check", 21, false, "Protocol", ACK_SYS_CHECK},
    {cmd::kBoardCheck, reply::kBoardCheck, "Flash Mond Board Check", 1, false, "Protocol", ACK_BOARD_CHECK},
    {cmd::kUpgrade, reply::kUpIndex, "UP Index", 1, true, "Protocal", ACK_UP_INDEX},
    {cmd::kUpgrade, reply::kBootDown, "Boot Down", 1, true, "Protocal", ACK_BOOT_DOWN},
    {cmd::kUpgrade, reply::kBootEnd, "Boot End", 1, true, "Protocal", ACK_BOOT_END},
    {cmd::kUpgrade, reply::kDataDown, "Data Down", 1, true, "Protocal", ACK_DATA_DOWN},
    {cmd::kUpgrade, reply::kDataEnd, "Data End", 1, true, "Protocal", ACK_DATA_END},
    {cmd::kErase, reply::kPhaseStart, "Erase Start", 1, false, "Protocol", 0},
    {cmd::kErase, reply::kPhaseStep, "Erase Step", 1, false, "Protocol", ACK_ERASE_STEP},
    {cmd::kErase, reply::kPhaseEnd, "Erase End", 1, true, "Protocol", ACK_ERASE_END},
    {cmd::kErase, reply::kPhaseFail, "Erase Fail", 1, true, "Protocol", ACK_ERASE_FAIL},
    {cmd::kProgram, reply::kPhaseStart, "Program Start", 2, false, "Protocol", 0},
    {cmd::kProgram, reply::kPhaseStep, "Program Step", -1, false, "Protocol", ACK_PROGRAM_STEP},
    {cmd::kProgram, reply::kPhaseEnd, "Program End", 1, true, "Protocol", ACK_PROGRAM_END},
    {cmd::kProgram, reply::kPhaseFail, "Program Fail", 1, true, "Protocol", ACK_PROGRAM_FAIL},
    {cmd::kVerify, reply::kPhaseStart, "Verify Start", 2, false, "Protocol", 0},
    {cmd::kVerify, reply::kPhaseStep, "Verify Step", 1, false, "Protocol", ACK_VERIFY_STEP},
    {cmd::kVerify, reply::kPhaseEnd, "Verify End", 1, true, "Protocol", ACK_VERIFY_END},
    {cmd::kFinish, reply::kFinish, "Upgrade Finish", 1, false, "Protocol", ACK_UPGRADE_FINISH},
    {cmd::kSerialVersion, reply::kSerialVersion1, "Serial Number & Software Version", -2, false, "Protocol",
     ACK_SERIAL_VERSION},
    {cmd::kSerialVersion, reply::kSerialVersion2, "Serial Number & Software Version", -2, false, "Protocol",
     ACK_SERIAL_VERSION},
};

// Returns the big-endian 16-bit value of the first two bytes: 0x01 0x2C gives 300. It needs at
// least two bytes, which the size rule of 2 for Program and Verify Start provides.
int Word(const QByteArray& data)
{
    return (int(std::uint8_t(data[0])) << 8) | std::uint8_t(data[1]);
}

// A linear search. Each command and sub-command pair appears once in the table, and an unknown
// pair yields null.
const Report* FindReport(const PacketRecord& packet)
{
    for (const Report& r : kReports) {
        if (r.command == packet.command && r.subCommand == packet.subCommand)
            return &r;
    }
    return nullptr;
}

bool SizeFits(const Report& report, int length)
{
    // Example: a Program Start of 2 bytes fits; a Serial Version report of 0 bytes does not (rule
    // -2); a Program Step of any length fits.
    return report.length == -1 || (report.length == -2 ? length >= 1 : length == report.length);
}

// The start of an erase, program or verify phase sets its step total; its end clears it. An
// erase holds the erase flag from its start to its end.
void UpdateSteps(const PacketRecord& packet, PacketState& state)
{
    const bool erase = packet.command == cmd::kErase;
    if (!erase && packet.command != cmd::kProgram && packet.command != cmd::kVerify)
        return;
    // Erase Start announces its total in one byte, Program and Verify Start in two. Step and Fail
    // reports change nothing here, so an Erase Fail leaves the erase flag set.
    if (packet.subCommand == reply::kPhaseStart)
        state.StartPhase(erase, erase ? int(std::uint8_t(packet.data[0])) : Word(packet.data));
    else if (packet.subCommand == reply::kPhaseEnd)
        state.EndPhase(erase);
}

} // namespace

void PacketState::StartPhase(bool erase, int total)
{
    // A program or verify start resets the count but leaves the erase flag as it is.
    m_nStepTotal = total;
    m_nStepCount = 0;
    if (erase)
        m_bErasing = true;
}

void PacketState::EndPhase(bool erase)
{
    ZeroSteps();
    if (erase)
        m_bErasing = false;
}

void PacketState::ZeroSteps()
{
    m_nStepCount = 0;
    m_nStepTotal = 0;
}

void PacketState::KeepStepsOf(const PacketState& before)
{
    // Only the counters are copied; the erase flag stays this object's own.
    m_nStepCount = before.m_nStepCount;
    m_nStepTotal = before.m_nStepTotal;
}

DispatchResult DispatchPacket(const PacketRecord& packet, PacketState& state)
{
    DispatchResult result;
    const Report* report = FindReport(packet);
    // An unknown report gives an empty result: no event, no message, no stop, and the state is
    // left untouched.
    if (report == nullptr)
        return result;

    // The size test runs before any data byte is read, so data[0] in the result test and the bytes
    // UpdateSteps reads are known to exist.
    if (!SizeFits(*report, int(packet.data.size()))) {
        result.message = QStringLiteral("ACK %1 Protocol Data Size Err").arg(QLatin1String(report->name));
        result.stopping = true;
        return result;
    }

    // While an erase is open, program and verify reports other than Program Fail are refused
    // (Program Start) or ignored.
    const bool gated = packet.command == cmd::kVerify ||
                       (packet.command == cmd::kProgram && packet.subCommand != reply::kPhaseFail);
    // This test comes before the result byte and UpdateSteps, so an ignored report neither stops
    // the run nor changes the step counters. Erase reports and Program Fail are never gated.
    if (state.Erasing() && gated) {
        if (packet.command == cmd::kProgram && packet.subCommand == reply::kPhaseStart)
            result.message = QStringLiteral("Upgrade Error::Erase Fail!");
        return result;
    }

    // Example: Boot Down answered with data 00 gives "ACK Boot Down Protocal Result : FALSE!" and
    // stops the sequence.
    if (report->resultByte && std::uint8_t(packet.data[0]) != 1) {
        result.message = QStringLiteral("ACK %1 %2 Result : FALSE!")
                             .arg(QLatin1String(report->name), QLatin1String(report->spelling));
        result.stopping = true;
        return result;
    }

    // Steps are updated only for reports that passed every test, just before the event is
    // returned.
    UpdateSteps(packet, state);
    result.event = report->event;
    result.data = packet.data;
    return result;
}

} // namespace flashmond
