#pragma once
// A machine's upgrade board behind the fake FTDI bridge. It sees every packet the program
// writes (the bridge is a FakeD2xx it forwards to, so the fake's log and byte record stay
// available) and answers as a board does: Board Check, SYS Check with scripted board states,
// UP Index, Boot Down and Boot End, Data Down and Data End, then the erase, program and (for
// CDM) verify reports, and Upgrade Finish. A test can make it refuse any command (result 0),
// keep silent on any command, or send raw bytes of its own.
#include "FakeD2xx.h"

#include "upgrade/core/UpgradePacket.h"

#include <QByteArray>

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace testsupport {

class ScriptedBoard final : public FakeD2xx
{
public:
    using Command = std::pair<int, int>; // command, sub-command

    struct HostPacket
    {
        int command;
        int subCommand;
        QByteArray data;
    };

    ScriptedBoard();

    // ---- Script (set before the program writes)
    // The 21 characters of the SYS Check answer.
    QByteArray m_sysStatus = QByteArray("YYYYYYYYYYYYYYY") + QByteArray("NNN") + QByteArray("NNN");
    // Commands the board does not answer.
    std::set<Command> m_silent;
    // Commands the board answers with this result byte instead of 1.
    std::map<Command, int> m_results;
    int m_eraseAnnounced = 3; // Erase Start's total
    int m_eraseSteps = 10;
    int m_programTotal = 300;
    int m_programSteps = 3;
    int m_verifySteps = 2;
    // Keep a copy of every packet (the benchmark turns it off).
    bool m_recordPackets = true;

    // Raw bytes from the board, as they are.
    void Send(const QByteArray& bytes);

    // ---- What the board received
    std::vector<HostPacket> Packets() const;
    // Command/sub-command of every packet, in order.
    std::vector<Command> Commands() const;
    QByteArray BootBytes() const;
    QByteArray BodyBytes() const;
    std::vector<int> PartCodes() const;
    int PacketCount() const;
    void ClearRecord();

    FakeD2xx& Fake() { return *this; }

    // ---- D2xx: the fake's, except that opening starts a new conversation and what the
    // program writes is also read by the board.
    platform::D2xxStatus Open(int index, platform::D2xxHandle* handle) override;
    platform::D2xxStatus Write(platform::D2xxHandle handle, const std::uint8_t* buffer, std::uint32_t count,
                               std::uint32_t* written) override;

private:
    void OnHostPacket(const flashmond::PacketRecord& packet);
    void Record(const flashmond::PacketRecord& packet);
    void AnswerUpgrade(int subCommand, const QByteArray& result);
    void FlashPart();
    void Answer(int command, int subCommand, const QByteArray& data);
    // The result byte for `command`: 1 unless scripted.
    char Result(const Command& command) const;

    flashmond::CPacketParser m_parser;
    mutable std::mutex m_mutex;
    std::vector<HostPacket> m_packets;
    std::vector<Command> m_commands;
    std::vector<int> m_partCodes;
    QByteArray m_boot;
    QByteArray m_body;
    QByteArray m_outgoing; // answers of one write, delivered together
    int m_partCode = 0;
};

} // namespace testsupport
