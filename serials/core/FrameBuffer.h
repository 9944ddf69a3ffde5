#pragma once
// The frame that machines and Serimark exchange, byte for byte the same on the serial port
// and on TCP connections:
//
//   0x50 0xAF | total length (2, big-endian) | kind | origin letter | n | n command bytes |
//   m (2, big-endian) | m data bytes | end byte 0x50 | XOR of every byte before it
//
// The receive parser keeps its state between calls, so bytes may arrive in any split. The
// total length, kind, origin letter, end byte and XOR are stored but never checked, because
// machines in the field rely on frames being taken as they are.
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace serials {

constexpr int kFrameDataSize = 7180; // data area of a frame and of a real-time item
constexpr std::uint8_t kFrameStart = 0x50;
constexpr std::uint8_t kFrameStartAlt = 0xFE;
constexpr std::uint8_t kFrameEnd = 0x50;
constexpr int kOriginSerial = 'B'; // 0x42
constexpr int kOriginTcp = 'R';    // 0x52
constexpr int kKindAnswer = 1;
constexpr int kKindRequest = 2;

// Command groups and codes.
constexpr std::uint8_t kGroupFile = 10;
constexpr std::uint8_t kCmdEcho = 10;
constexpr std::uint8_t kCmdFileStart = 11;
constexpr std::uint8_t kCmdFileData = 12;
constexpr std::uint8_t kCmdFileEnd = 13;
constexpr std::uint8_t kCmdRealTimeStart = 20;
constexpr std::uint8_t kCmdRealTimeRecord = 21;
constexpr std::uint8_t kCmdRealTimeEnd = 22;
constexpr std::uint8_t kGroupMachine = 12;
constexpr std::uint8_t kCmdMachineInfo = 10;
constexpr std::uint8_t kCmdKeepAlive = 2;

struct FrameBuffer
{
    std::uint8_t start = 0;
    std::uint8_t complement = 0;
    std::uint8_t kind = 0;
    std::uint8_t origin = 0;
    std::uint8_t count = 0;          // n, the number of command bytes
    std::uint8_t commands[255] = {}; // only the first two are interpreted
    int totalLength = 0;
    int dataLength = 0; // m; never more than kFrameDataSize in a dispatched frame
    std::uint8_t data[kFrameDataSize] = {};

    std::uint8_t Group() const { return count >= 1 ? commands[0] : 0; }
    std::uint8_t Code() const { return count >= 2 ? commands[1] : 0; }
};

// The receive parser of one receiver (the serial port, or one TCP connection).
class FrameParser
{
public:
    using Dispatch = std::function<void(const FrameBuffer&)>;

    // Where the parser stands in a frame: each state names the byte it waits for.
    enum class FrameState
    {
        Start,       // 0x50 or 0xFE
        Complement,  // 0xFF minus the start byte
        LengthHigh,  // total length, high byte
        LengthLow,   // total length, low byte
        Kind,        // answer or request
        Origin,      // 'B' or 'R'
        CommandSize, // n
        Commands,    // the n command bytes
        DataSizeHigh,
        DataSizeLow,
        Data,        // the m data bytes
        End,         // the end byte (not checked)
        Check        // the XOR (not checked); the frame is complete after it
    };

    FrameParser() = default;
    FrameParser(const FrameParser&) = delete;
    FrameParser& operator=(const FrameParser&) = delete;

    // Feeds bytes in arrival order; calls `dispatch` for every frame completed, in order, and
    // `dropped` (when given) in its place for a frame whose data overflowed the data area
    // (its dataLength is the length the machine stated; only the data area was kept). The
    // frame passed is valid only during the call.
    void Feed(const std::uint8_t* bytes, std::size_t size, const Dispatch& dispatch,
              const Dispatch& dropped = {});
    void Feed(const QByteArray& bytes, const Dispatch& dispatch, const Dispatch& dropped = {})
    {
        Feed(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()), dispatch,
             dropped);
    }
    void Reset();

    FrameState State() const { return m_nState; }
    int DroppedFrames() const { return m_nDropped; }

private:
    // One handler per state: takes byte `b` and sets the next state.
    void OnStart(std::uint8_t b);
    void OnComplement(std::uint8_t b);
    void OnLengthHigh(std::uint8_t b);
    void OnCommandSize(std::uint8_t b);
    void OnCommand(std::uint8_t b);
    void OnDataSizeLow(std::uint8_t b);
    void OnData(std::uint8_t b);
    // The frame is complete: dispatched, or dropped when its data overflowed the data area.
    void Complete(const Dispatch& dispatch, const Dispatch& dropped);

    FrameState m_nState = FrameState::Start;
    int m_nCount = 0;
    int m_nDropped = 0; // frames counted through but dropped (data longer than the data area)
    FrameBuffer m_frame;
};

// Builds a frame: n + m + 11 bytes. n is at most 255 and m at most 65535 - n - 11 (the
// total length field has 16 bits); larger values give an empty result.
QByteArray BuildFrame(int kind, int origin, int n, const std::uint8_t* commands, int m,
                      const std::uint8_t* data);

} // namespace serials
