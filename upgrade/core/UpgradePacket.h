#pragma once
// The framed packet of the upgrade protocol, both directions (big-endian values):
//   FB 04 command sub-command length(2) data(length) FB check
// where check is the XOR of every byte before it, the end byte included. A packet is
// length + 8 bytes long and carries at most 8192 data bytes.
//
// CPacketParser frames device packets out of a byte stream; DispatchPacket turns a framed
// packet into the event code the upgrade procedure acts on, or into the message the user is
// shown; MakePacket builds host packets.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace flashmond {

constexpr std::uint8_t kPacketStart = 0xFB;
constexpr std::uint8_t kPacketComplement = 0x04; // 0xFF minus the start byte
constexpr int kMaxPacketData = 8192;
constexpr int kPacketOverhead = 8;

// Host commands: command and sub-command.
namespace cmd {
constexpr std::uint8_t kSysCheck = 10;
constexpr std::uint8_t kUpgrade = 11;
constexpr std::uint8_t kErase = 12;
constexpr std::uint8_t kProgram = 13;
constexpr std::uint8_t kFinish = 14;
constexpr std::uint8_t kVerify = 15;
constexpr std::uint8_t kBoardCheck = 30;
constexpr std::uint8_t kSerialVersion = 50;

constexpr std::uint8_t kSubSysCheck = 1;
constexpr std::uint8_t kSubBoardCheck = 1;
constexpr std::uint8_t kSubUpIndex = 1;
constexpr std::uint8_t kSubBootDown = 11;
constexpr std::uint8_t kSubBootEnd = 13;
constexpr std::uint8_t kSubDataDown = 21;
constexpr std::uint8_t kSubDataEnd = 23;
constexpr std::uint8_t kSubFinish = 1;
} // namespace cmd

// The device's report sub-commands, under the command they answer.
namespace reply {
constexpr std::uint8_t kSysCheck = 2;   // cmd::kSysCheck
constexpr std::uint8_t kBoardCheck = 2; // cmd::kBoardCheck
constexpr std::uint8_t kUpIndex = 2;    // cmd::kUpgrade
constexpr std::uint8_t kBootDown = 12;
constexpr std::uint8_t kBootEnd = 14;
constexpr std::uint8_t kDataDown = 22;
constexpr std::uint8_t kDataEnd = 24;
// The phases of cmd::kErase, cmd::kProgram and cmd::kVerify.
constexpr std::uint8_t kPhaseStart = 1;
constexpr std::uint8_t kPhaseStep = 2;
constexpr std::uint8_t kPhaseEnd = 3;
constexpr std::uint8_t kPhaseFail = 4;
constexpr std::uint8_t kFinish = 2; // cmd::kFinish
// cmd::kSerialVersion answers with either sub-command.
constexpr std::uint8_t kSerialVersion1 = 1;
constexpr std::uint8_t kSerialVersion2 = 2;
} // namespace reply

// Event codes of the device's answers, as the link reports them to the session (UsbAck).
enum UsbAck : int
{
    ACK_SYS_CHECK = 200,
    ACK_BOARD_CHECK = 201,
    ACK_UP_INDEX = 202,
    ACK_BOOT_DOWN = 203,
    ACK_BOOT_END = 204,
    ACK_DATA_DOWN = 205,
    ACK_DATA_END = 206,
    ACK_ERASE_STEP = 207,
    ACK_ERASE_END = 208,
    ACK_ERASE_FAIL = 209,
    ACK_VERIFY_STEP = 210,
    ACK_VERIFY_END = 211,
    ACK_UPGRADE_FINISH = 212,
    ACK_SERIAL_VERSION = 213,
    ACK_PROGRAM_END = 214,
    ACK_PROGRAM_FAIL = 215,
    ACK_PROGRAM_STEP = 216,
};

// One framed packet. `data` holds exactly `length` bytes.
struct PacketRecord
{
    std::uint8_t start = 0;
    std::uint8_t complement = 0;
    std::uint8_t command = 0;
    std::uint8_t subCommand = 0;
    int length = 0;
    QByteArray data;
    std::uint8_t end = 0;
    std::uint8_t check = 0;
};

// Builds one packet; an empty result when `data` is longer than a packet carries.
QByteArray MakePacket(std::uint8_t command, std::uint8_t subCommand, const QByteArray& data);

// Where the parser stands in a packet: each state names the byte it waits for.
enum class PacketParseState
{
    WaitStart,      // the start byte 0xFB; anything else is skipped
    WaitComplement, // 0x04 (another start byte begins the packet again)
    Command,
    SubCommand,
    LengthHigh,
    LengthLow,
    Data,  // `length` data bytes
    End,   // the end byte 0xFB
    Check, // the XOR of every byte before it
};

// Frames packets out of a byte stream. State spans calls, so any split of the stream gives
// the same packets. A packet whose check byte is wrong is dropped silently; a length above
// 8192 drops the packet at once and the parser waits for the next start byte; a packet of
// length 0 never completes (its end byte is taken as data and drops it).
class CPacketParser
{
public:
    using Sink = std::function<void(const PacketRecord&)>;
    explicit CPacketParser(Sink sink = {}) : m_sink(std::move(sink)) {}
    void SetSink(Sink sink) { m_sink = std::move(sink); }

    void ParsePacket(const std::uint8_t* bytes, std::size_t count);
    void ParsePacket(const QByteArray& bytes)
    {
        ParsePacket(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    }
    void Reset();

    PacketParseState State() const { return m_state; }
    // The last complete packet stays here until the next start byte.
    const PacketRecord& Packet() const { return m_Packet; }

private:
    void Step(std::uint8_t b);
    void OnWaitStart(std::uint8_t b);
    void OnWaitComplement(std::uint8_t b);
    // Command, sub-command and the length's high byte: kept, taken into the check, and on to
    // the next field.
    void OnHeaderField(std::uint8_t b);
    void OnLengthLow(std::uint8_t b);
    void OnData(std::uint8_t b);
    void OnEnd(std::uint8_t b);
    void OnCheck(std::uint8_t b);
    // A start byte: a new packet begins with it.
    void BeginPacket(std::uint8_t b);
    // Takes `b` into the check and moves on.
    void Take(std::uint8_t b, PacketParseState next);
    void Restart()
    {
        m_state = PacketParseState::WaitStart;
        m_byCheck = 0;
    }

    Sink m_sink;
    PacketParseState m_state = PacketParseState::WaitStart;
    int m_byCheck = 0;
    int m_nDataCount = 0;
    PacketRecord m_Packet;
};

// The packet state of a link beside its parser: the erase flag and the step counters of the
// running erase, program or verify phase.
class PacketState
{
public:
    bool Erasing() const { return m_bErasing; }
    int StepTotal() const { return m_nStepTotal; }
    int StepCount() const { return m_nStepCount; }

    // The start of a phase announces its step total; the start of an erase opens the erase.
    void StartPhase(bool erase, int total);
    // The end of a phase clears its steps; the end of an erase closes the erase.
    void EndPhase(bool erase);
    // One step of the running phase; the steps counted so far.
    int CountStep() { return ++m_nStepCount; }
    // The erase of a board counts a fixed total, whatever it announced.
    void FixStepTotal(int total) { m_nStepTotal = total; }
    void ZeroSteps();
    // The step counters of `before`, the erase flag as it is.
    void KeepStepsOf(const PacketState& before);

private:
    bool m_bErasing = false;
    int m_nStepTotal = 0;
    int m_nStepCount = 0;
};

// What a device packet asks for: an event code for the procedure (with the packet's data),
// a message for the user, or nothing. `stopping` marks the size and result messages, after
// which the running sequence stops.
struct DispatchResult
{
    int event = 0;
    QByteArray data;
    QString message;
    bool stopping = false;
};

// Acts on a framed device packet: updates the erase flag and step totals and tells what follows.
DispatchResult DispatchPacket(const PacketRecord& packet, PacketState& state);

} // namespace flashmond
