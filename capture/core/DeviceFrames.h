#pragma once
// The machine's fixed byte patterns besides commands and image data, each recognised by a
// small class fed one byte at a time: the info reply (FILE SAVE tag and text), the raster
// picture of a printed serial number, the serial printer's commands, and the handshake with
// its query, replies and text markers. Bytes go out through a write callback (the serial
// port's write, which writes nothing while the port is closed).
#include <QByteArray>

#include <array>
#include <cstdint>
#include <functional>

namespace lumicap {

using WriteFunction = std::function<void(const QByteArray&)>;

// The info exchange's reply recogniser.
class CInfoFrameParser
{
public:
    static const QByteArray kInfoHeader;  // 01 02 9E CA 03 04 20
    static const QByteArray kInfoRequest; // the header, then 50 08 98 00 00
    static constexpr char kDefaultTag[] = "2P0000000";
    static constexpr char kDefaultText[] = "SMNVVVSCNVVVSSNVVVSFNVVVSRNVVV";

    enum class Result
    {
        None,
        Reply,   // a "P" reply: Tag() and Text()
        Selector // a 0xD5 reply: Selector()
    };
    Result ParseInfoFrame(std::uint8_t b);

    // Header: matching the 7-byte header; Code: the 3 bytes that say which reply follows;
    // Reply and Selector: collecting that reply's bytes.
    enum class State
    {
        Header,
        Code,
        Reply,
        Selector
    };

    // The tag (all 9 bytes, zeros included) and the text (at most 30, up to its zero) of the
    // last "P" reply.
    const QByteArray& Tag() const { return m_tag; }
    const QByteArray& Text() const { return m_text; }
    int Selector() const { return m_nSelector; }
    State CurrentState() const { return m_nState; }
    // Waiting for the header's first byte (0x01): no other byte changes the state.
    bool AtRest() const { return m_nState == State::Header && m_nMatch == 0; }

private:
    Result HeaderByte(std::uint8_t b);
    Result CodeByte(std::uint8_t b);
    Result ReplyByte(std::uint8_t b);
    Result SelectorByte(std::uint8_t b);
    State m_nState = State::Header;
    int m_nMatch = 0;
    int m_nCount = 0;
    std::array<std::uint8_t, 100> m_abBuffer{};
    QByteArray m_tag;
    QByteArray m_text;
    int m_nSelector = 0;
};

// The raster picture: 1D 76 30 00, xL xH yL yH, then xL x yL bytes into a 100 x 100 grid.
class CRasterRecogniser
{
public:
    static constexpr int kGrid = 100;
    using Picture = std::function<void(const std::uint8_t* grid, int xL, int yL)>;
    explicit CRasterRecogniser(Picture picture = {}) : m_picture(std::move(picture)) {}

    // True when the byte was taken (header and data); the start bytes go on as well.
    bool ReceiveRasterImage(std::uint8_t b);
    // Start: matching 1D 76 30 00; Size: xL xH yL yH; Data: the picture's bytes.
    enum class State
    {
        Start,
        Size,
        Data
    };
    State CurrentState() const { return m_nState; }
    // Waiting for the start's first byte (0x1D): no other byte changes the state.
    bool AtRest() const { return m_nState == State::Start && m_nMatch == 0; }
    const std::uint8_t* Grid() const { return m_abGrid.data(); }

private:
    bool StartByte(std::uint8_t b);
    bool SizeByte(std::uint8_t b);
    bool DataByte(std::uint8_t b);
    Picture m_picture;
    State m_nState = State::Start;
    int m_nMatch = 0;
    int m_nXL = 0;
    int m_nYL = 0;
    int m_nCount = 0;
    std::array<std::uint8_t, kGrid * kGrid> m_abGrid{};
};

// The serial printer's commands SET FONT SELECT (1B 21 n), PAPER CUT (1D 56 31) and
// INITIAL (1B 40): a completed command gives three notices; other bytes are shown, held
// back while a command may still be matching.
class CPrinterCommands
{
public:
    using Notice = std::function<void(const char* text)>;
    using Show = std::function<void(std::uint8_t c)>;
    CPrinterCommands(Notice notice, Show show) : m_notice(std::move(notice)), m_show(std::move(show)) {}

    void MatchPrinterCommand(std::uint8_t b);

private:
    void ShowByte(std::uint8_t b);
    void Completed(int command);
    Notice m_notice;
    Show m_show;
    std::array<int, 3> m_anMatch{};
    QByteArray m_held; // bytes of a partial match, shown when it fails
};

// The handshake: the query and its reply, the greeting, ready, start and end markers.
class CDeviceHandshake
{
public:
    static const QByteArray kQuery;
    static const QByteArray kShortReply;
    static const QByteArray kReadyMarker;
    static const QByteArray kStartMarker;
    static const QByteArray kEndMarker;

    explicit CDeviceHandshake(WriteFunction write) : m_write(std::move(write)) { InitDeviceFrames(); }

    // The 14-byte answer of the long reply (zeros until set) and the greeting (empty: no
    // greeting ever matches).
    void SetHandshakeAnswer(const QByteArray& answer);
    void SetGreeting(const QByteArray& greeting);

    void InitDeviceFrames();
    void EnableLongReply() { m_bLongReply = true; }
    void MatchHandshakeQuery(std::uint8_t b);
    void SendHandshakeReply();
    void MatchDeviceMarkers(std::uint8_t b);
    void SendReadyMarker();
    QByteArray LongReply() const;

    // Whether the start marker asked to skip what follows, a ready marker is owed, and the
    // query was matched whole.
    bool MarkerSkip() const { return m_bMarkerSkip != 0; }
    bool ReadyPending() const { return m_bReadyPending; }
    bool QueryMatched() const { return m_bQueryMatched; }
    int QueryPosition() const { return m_nQueryPos; }
    int MarkerPosition(int which) const { return m_anMarkerPos[std::size_t(which)]; }

private:
    WriteFunction m_write;
    std::uint8_t m_bMarkerSkip = 0; // a byte, as the machine's marker flag is
    bool m_bReadyPending = false;
    bool m_bQueryMatched = false;
    QByteArray m_answer = QByteArray(14, '\0');
    QByteArray m_greetingSetting;
    QByteArray m_greeting;
    bool m_bLongReply = true;
    int m_nQueryPos = 0;
    std::array<int, 3> m_anMarkerPos{}; // greeting, start, end
};

} // namespace lumicap
