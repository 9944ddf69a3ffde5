/*
 * Plays the board's side of the upgrade conversation inside the fake bridge. Each buffer the
 * program writes goes first to FakeD2xx::Write and then to the packet parser, whose sink records
 * the packet and queues replies in m_outgoing. After that write has been parsed, the queued
 * replies reach Arrive in one piece. For Data End, that piece holds the whole erase, program and
 * verify report. Script fields choose what is answered and with which result. The record fields
 * are guarded by m_mutex so the accessors can copy them while packets are being recorded.
 */
#include "ScriptedBoard.h"

using flashmond::MakePacket;
using flashmond::PacketRecord;
namespace cmd = flashmond::cmd;

namespace testsupport {

ScriptedBoard::ScriptedBoard()
{
    // The parser calls the sink once for each complete packet inside ParsePacket, so OnHostPacket
    // runs within Write on the writing thread.
    m_parser.SetSink([this](const PacketRecord& packet) { OnHostPacket(packet); });
}

void ScriptedBoard::Send(const QByteArray& bytes)
{
    // Skips both the parser and m_outgoing, so a test can push malformed or unrequested frames
    // straight to the program.
    Arrive(bytes);
}

char ScriptedBoard::Result(const Command& command) const
{
    const auto it = m_results.find(command);
    // An unscripted command yields 1 and a scripted 0 yields '\0'; the stored int is cut to a
    // char.
    return char(it == m_results.end() ? 1 : it->second);
}

void ScriptedBoard::Answer(int command, int subCommand, const QByteArray& data)
{
    // Replies are appended, not sent, so all replies to one write arrive together after parsing
    // ends.
    m_outgoing += MakePacket(std::uint8_t(command), std::uint8_t(subCommand), data);
}

namespace {
// Big-endian 16-bit value: 300 becomes 0x01 0x2C; bits above 0xFFFF are lost.
QByteArray Word(int value)
{
    QByteArray w(2, '\0');
    w[0] = char(value >> 8);
    w[1] = char(value);
    return w;
}
} // namespace

void ScriptedBoard::OnHostPacket(const PacketRecord& packet)
{
    const Command command{packet.command, packet.subCommand};
    // Recording happens before the silence check, so silent commands still appear in Commands and
    // Packets.
    Record(packet);
    if (m_silent.count(command) != 0)
        return;
    const QByteArray result(1, Result(command));
    switch (packet.command) {
    case cmd::kBoardCheck:
        // Board Check, SYS Check and Finish are answered with sub-command 2 whatever sub-command
        // came in.
        Answer(cmd::kBoardCheck, 2, result);
        break;
    case cmd::kSysCheck:
        Answer(cmd::kSysCheck, 2, m_sysStatus);
        break;
    case cmd::kFinish:
        Answer(cmd::kFinish, 2, result);
        break;
    case cmd::kUpgrade:
        AnswerUpgrade(packet.subCommand, result);
        break;
    default:
        break;
    }
}

// Keeps what the host sent, for the test to read.
void ScriptedBoard::Record(const PacketRecord& packet)
{
    const Command command{packet.command, packet.subCommand};
    std::lock_guard lock(m_mutex);
    m_commands.push_back(command);
    if (m_recordPackets)
        m_packets.push_back({packet.command, packet.subCommand, packet.data});
    // Only the latest UP Index part code is kept for FlashPart; an UP Index with empty data leaves
    // the previous code.
    if (command == Command{cmd::kUpgrade, cmd::kSubUpIndex} && !packet.data.isEmpty()) {
        m_partCode = std::uint8_t(packet.data[0]);
        m_partCodes.push_back(m_partCode);
    }
    // Each Boot Down's data is appended in arrival order, so BootBytes is the boot image exactly
    // as the host sent it.
    if (m_recordPackets && command == Command{cmd::kUpgrade, cmd::kSubBootDown})
        m_boot += packet.data;
    if (m_recordPackets && command == Command{cmd::kUpgrade, cmd::kSubDataDown})
        m_body += packet.data;
}

void ScriptedBoard::AnswerUpgrade(int subCommand, const QByteArray& result)
{
    switch (subCommand) {
    case cmd::kSubUpIndex:
    case cmd::kSubBootDown:
    case cmd::kSubBootEnd:
    case cmd::kSubDataDown:
        // The reply's sub-command is the request's plus one.
        Answer(cmd::kUpgrade, subCommand + 1, result);
        break;
    case cmd::kSubDataEnd:
        Answer(cmd::kUpgrade, 24, result);
        // Only an accepted Data End is followed by the flash reports; a scripted refusal stops
        // after the reply.
        if (result[0] == 1)
            FlashPart();
        break;
    default:
        break;
    }
}

// The board erases, programs and (CDM) verifies on its own.
void ScriptedBoard::FlashPart()
{
    // Erase Start carries m_eraseAnnounced as one byte, and m_eraseSteps is independent of it, so
    // the announced and sent step counts may differ.
    Answer(cmd::kErase, 1, QByteArray(1, char(m_eraseAnnounced)));
    for (int i = 0; i < m_eraseSteps; ++i)
        Answer(cmd::kErase, 2, QByteArray(1, '\x01'));
    Answer(cmd::kErase, 3, QByteArray(1, Result({cmd::kErase, 3})));
    Answer(cmd::kProgram, 1, Word(m_programTotal));
    for (int i = 0; i < m_programSteps; ++i)
        Answer(cmd::kProgram, 2, QByteArray(1, '\x01'));
    Answer(cmd::kProgram, 3, QByteArray(1, Result({cmd::kProgram, 3})));
    // Verify reports follow only when the latest UP Index carried part code 11.
    if (m_partCode == 11) {
        Answer(cmd::kVerify, 1, Word(m_verifySteps));
        for (int i = 0; i < m_verifySteps; ++i)
            Answer(cmd::kVerify, 2, QByteArray(1, '\x01'));
        Answer(cmd::kVerify, 3, QByteArray(1, Result({cmd::kVerify, 3})));
    }
}

std::vector<ScriptedBoard::HostPacket> ScriptedBoard::Packets() const
{
    std::lock_guard lock(m_mutex);
    return m_packets;
}

std::vector<ScriptedBoard::Command> ScriptedBoard::Commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

QByteArray ScriptedBoard::BootBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_boot;
}

QByteArray ScriptedBoard::BodyBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_body;
}

std::vector<int> ScriptedBoard::PartCodes() const
{
    std::lock_guard lock(m_mutex);
    return m_partCodes;
}

int ScriptedBoard::PacketCount() const
{
    std::lock_guard lock(m_mutex);
    // Counts m_commands, which grows even with m_recordPackets off.
    return int(m_commands.size());
}

void ScriptedBoard::ClearRecord()
{
    // m_partCode and the script fields are left as they are.
    std::lock_guard lock(m_mutex);
    m_packets.clear();
    m_commands.clear();
    m_partCodes.clear();
    m_boot.clear();
    m_body.clear();
}

// ---- D2xx

platform::D2xxStatus ScriptedBoard::Open(int index, platform::D2xxHandle* handle)
{
    const platform::D2xxStatus status = FakeD2xx::Open(index, handle);
    // Only a successful open drops any half-parsed bytes from the previous conversation.
    if (status == platform::d2xx::kOk)
        m_parser.Reset();
    return status;
}

platform::D2xxStatus ScriptedBoard::Write(platform::D2xxHandle handle, const std::uint8_t* buffer,
                                          std::uint32_t count, std::uint32_t* written)
{
    const platform::D2xxStatus status = FakeD2xx::Write(handle, buffer, count, written);
    // Only the bytes the fake accepted (*written) are parsed; a failed or empty write is not
    // parsed.
    if (status != platform::d2xx::kOk || written == nullptr || *written == 0)
        return status;
    m_outgoing.clear();
    m_parser.ParsePacket(buffer, *written);
    if (!m_outgoing.isEmpty())
        Arrive(m_outgoing);
    m_outgoing.clear();
    return status;
}

} // namespace testsupport
