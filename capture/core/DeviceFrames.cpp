/*
 * Byte-at-a-time recognisers for the device's fixed frames. Each is a small state machine that
 * keeps its match position between calls, so a frame may arrive split across reads. The info
 * parser matches a header, reads three code bytes, then collects either a tag-and-text reply or a
 * one-byte selector. The raster recogniser fills a 100-wide grid and hands it to a callback, and
 * the printer matcher holds bytes back while a command may still match. The handshake answers the
 * query at once and records marker matches, whose ready reply SendReadyMarker writes later.
 */
#include "capture/core/DeviceFrames.h"

namespace lumicap {

namespace {
// Builds a byte array from int values, each cut to a char, so that byte patterns can be written as
// lists of hex values.
QByteArray Bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int v : list)
        out.append(char(v));
    return out;
}
// Printed around a printer command's name by Completed.
const char kBanner[] = "\n \n=======================================";
const char kBannerEnd[] = "\n=======================================\n \n";
} // namespace

// ---------------------------------------------------------------- info reply

const QByteArray CInfoFrameParser::kInfoHeader = Bytes({0x01, 0x02, 0x9E, 0xCA, 0x03, 0x04, 0x20});
const QByteArray CInfoFrameParser::kInfoRequest =
    Bytes({0x01, 0x02, 0x9E, 0xCA, 0x03, 0x04, 0x20, 0x50, 0x08, 0x98, 0x00, 0x00});

// Hands one byte to the handler of the current state. A handler returns Reply or Selector only on
// the byte that completes that reply, and None otherwise.
CInfoFrameParser::Result CInfoFrameParser::ParseInfoFrame(std::uint8_t b)
{
    switch (m_nState) {
    case State::Header:
        return HeaderByte(b);
    case State::Code:
        return CodeByte(b);
    case State::Reply:
        return ReplyByte(b);
    case State::Selector:
        return SelectorByte(b);
    }
    return Result::None;
}

CInfoFrameParser::Result CInfoFrameParser::HeaderByte(std::uint8_t b)
{
    // A byte that does not match restarts the header match from its first byte.
    if (b != std::uint8_t(kInfoHeader[m_nMatch])) {
        m_nMatch = 0;
        return Result::None;
    }
    // On the header's last byte the state moves to Code with the count cleared, so the code bytes
    // land in buffer[0..2].
    if (++m_nMatch == kInfoHeader.size()) {
        m_nMatch = 0;
        m_nState = State::Code;
        m_nCount = 0;
    }
    return Result::None;
}

CInfoFrameParser::Result CInfoFrameParser::CodeByte(std::uint8_t b)
{
    m_abBuffer[std::size_t(m_nCount++)] = b;
    if (m_nCount < 3)
        return Result::None;
    // The code is the first byte plus a big-endian 16-bit value. Any other combination goes back
    // to header matching.
    const int code = m_abBuffer[1] * 256 + m_abBuffer[2];
    if (m_abBuffer[0] == 0x50 && code == 0x0898)
        m_nState = State::Reply;
    else if (m_abBuffer[0] == 0xD5 && code == 0x0A28)
        m_nState = State::Selector;
    else
        m_nState = State::Header;
    return Result::None;
}

CInfoFrameParser::Result CInfoFrameParser::ReplyByte(std::uint8_t b)
{
    // The count is not reset after the code, so the reply is stored after the three code bytes. It
    // completes when the buffer holds 46 bytes, that is 43 reply bytes.
    m_abBuffer[std::size_t(m_nCount++)] = b;
    if (m_nCount < 46)
        return Result::None;
    // The tag is kept whole: it names auto-saved files, where every byte that is no
    // letter, digit, '_' or '-' (a zero included) becomes '_', so no part of it is lost.
    m_tag = QByteArray(reinterpret_cast<const char*>(&m_abBuffer[5]), 9);
    // The text is buffer[16..45], cut at its first zero; with no zero all 30 bytes are kept.
    m_text = QByteArray(reinterpret_cast<const char*>(&m_abBuffer[16]), 30);
    const qsizetype nul = m_text.indexOf('\0');
    if (nul >= 0)
        m_text.truncate(nul);
    m_nState = State::Header;
    m_nCount = 0;
    return Result::Reply;
}

CInfoFrameParser::Result CInfoFrameParser::SelectorByte(std::uint8_t b)
{
    m_abBuffer[std::size_t(m_nCount++)] = b;
    if (m_nCount < 6)
        return Result::None;
    // The selector is buffer[5], the third byte after the code; values of 2 or more become 0.
    m_nSelector = m_abBuffer[5] < 2 ? m_abBuffer[5] : 0;
    m_nState = State::Header;
    m_nCount = 0;
    return Result::Selector;
}

// ---------------------------------------------------------------- raster picture

bool CRasterRecogniser::ReceiveRasterImage(std::uint8_t b)
{
    // Returns false for start bytes and for bytes that match nothing, and true for size and
    // picture bytes.
    switch (m_nState) {
    case State::Start:
        return StartByte(b);
    case State::Size:
        return SizeByte(b);
    case State::Data:
        return DataByte(b);
    }
    return false;
}

bool CRasterRecogniser::StartByte(std::uint8_t b)
{
    static constexpr std::uint8_t kStart[] = {0x1D, 0x76, 0x30, 0x00};
    if (b != kStart[m_nMatch]) {
        m_nMatch = 0;
        return false;
    }
    // Once all four start bytes match, the size and count fields are cleared for the size header.
    if (++m_nMatch == 4) {
        m_nState = State::Size;
        m_nMatch = 0;
        m_nXL = m_nYL = m_nCount = 0;
    }
    return false;
}

bool CRasterRecogniser::SizeByte(std::uint8_t b)
{
    // Only xL (the first byte) and yL (the third) are kept, xH and yH are read and ignored, and
    // the fourth byte ends the header.
    ++m_nCount;
    if (m_nCount == 1) {
        m_nXL = b;
    } else if (m_nCount == 3) {
        m_nYL = b;
    } else if (m_nCount == 4) {
        m_nCount = 0;
        // A picture of no columns or rows, or one larger than the grid, is dropped.
        const bool fits = m_nXL >= 1 && m_nXL <= kGrid && m_nYL >= 1 && m_nYL <= kGrid;
        m_nState = fits ? State::Data : State::Start;
    }
    return true;
}

bool CRasterRecogniser::DataByte(std::uint8_t b)
{
    // Byte n goes to row n / xL, column n % xL of the 100-wide grid; with xL 10, byte 23 lands at
    // 2 * 100 + 3 = 203. Cells outside the picture keep the values of earlier pictures.
    m_abGrid[std::size_t((m_nCount / m_nXL) * kGrid + m_nCount % m_nXL)] = b;
    if (++m_nCount == m_nXL * m_nYL) {
        m_nState = State::Start;
        m_nCount = 0;
        // After xL x yL bytes the state returns to Start, and the callback, if set, gets the grid
        // with a row stride of kGrid.
        if (m_picture)
            m_picture(m_abGrid.data(), m_nXL, m_nYL);
    }
    return true;
}

// ---------------------------------------------------------------- serial printer

void CPrinterCommands::ShowByte(std::uint8_t b)
{
    // A zero passes through, and CR and LF each become '*' then a line feed. Other bytes below
    // 0x20 become '~', and bytes from 0x20 up are shown as they are.
    if (b == 0x00) {
        m_show(0x00);
    } else if (b == 0x0A || b == 0x0D) {
        m_show('*');
        m_show(0x0A);
    } else if (b <= 0x1F) {
        m_show('~');
    } else {
        m_show(b);
    }
}

void CPrinterCommands::Completed(int command)
{
    static const char* const kNames[] = {"\n<Serial Printer Command> SET FONT SELECT ",
                                         "\n<Serial Printer Command> PAPER CUT ",
                                         "\n<Serial Printer Command> INITIAL "};
    // Clears every command's match and drops the held bytes, so a command's own bytes are never
    // shown.
    m_anMatch = {};
    m_held.clear();
    // Each completed command gives three notices: a banner, its name and a closing banner.
    m_notice(kBanner);
    m_notice(kNames[command]);
    m_notice(kBannerEnd);
}

void CPrinterCommands::MatchPrinterCommand(std::uint8_t b)
{
    static const QByteArray kCommands[3] = {Bytes({0x1B, 0x21}), Bytes({0x1D, 0x56, 0x31}),
                                            Bytes({0x1B, 0x40})};
    // SET FONT SELECT completes on the byte after 1B 21, whatever it is (not shown).
    if (m_anMatch[0] == 2) {
        Completed(0);
        return;
    }
    // Each command keeps its own position, and one byte may advance several at once: 1B starts
    // both SET FONT SELECT and INITIAL.
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        int& pos = m_anMatch[std::size_t(i)];
        if (b == std::uint8_t(kCommands[i][pos])) {
            ++pos;
            // Index 0 is left out here because an argument byte follows its two matched bytes; the
            // check at the top of the next call completes it.
            if (i != 0 && pos == kCommands[i].size()) {
                Completed(i);
                return;
            }
        } else {
            pos = 0;
        }
        any = any || pos > 0;
    }
    // While any command is partly matched, the byte is held instead of shown.
    if (any) {
        m_held.append(char(b));
        return;
    }
    // A partial match that failed: its held bytes are shown before this one.
    const QByteArray held = m_held;
    m_held.clear();
    for (char c : held)
        ShowByte(std::uint8_t(c));
    ShowByte(b);
}

// ---------------------------------------------------------------- handshake

const QByteArray CDeviceHandshake::kQuery =
    Bytes({0xA5, 0xA9, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x90, 0x00, 0x04, 0xA0, 0x80, 0x03, 0xB2, 0xB8});
const QByteArray CDeviceHandshake::kShortReply =
    Bytes({0xA5, 0xA9, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x90, 0x00, 0x15, 0x60, 0x00, 0x01, 0xB2, 0xB8});
const QByteArray CDeviceHandshake::kReadyMarker("*kOrVeLo@Ready*");
const QByteArray CDeviceHandshake::kStartMarker("A1B2STARTC3D4");
const QByteArray CDeviceHandshake::kEndMarker("1A2B3ENDC4D5E");

void CDeviceHandshake::SetHandshakeAnswer(const QByteArray& answer)
{
    // Cuts the answer to 14 bytes or pads it with zeros: "ABC" becomes ABC followed by eleven
    // zeros, so the long reply keeps its fixed length.
    m_answer = answer.left(14).leftJustified(14, '\0');
}

void CDeviceHandshake::SetGreeting(const QByteArray& greeting)
{
    m_greetingSetting = greeting;
    // Rebuilding the frames applies the new greeting at once and drops any partial matches.
    InitDeviceFrames();
}

void CDeviceHandshake::InitDeviceFrames()
{
    // Only the greeting's first 53 bytes are matched.
    m_greeting = m_greetingSetting.left(53);
    m_nQueryPos = 0;
    m_anMarkerPos = {};
    m_bReadyPending = false;
    m_bQueryMatched = false;
    m_bMarkerSkip = 0;
}

QByteArray CDeviceHandshake::LongReply() const
{
    // Twelve fixed bytes, the 14-byte answer and three fixed bytes, 29 bytes in all.
    return Bytes({0xA5, 0xA9, 0x0C, 0x00, 0x00, 0x0E, 0x00, 0xD0, 0x00, 0x28, 0x10, 0x00}) + m_answer +
           Bytes({0x00, 0xB2, 0xB8});
}

void CDeviceHandshake::MatchHandshakeQuery(std::uint8_t b)
{
    if (b != std::uint8_t(kQuery[m_nQueryPos])) {
        m_nQueryPos = 0;
        return;
    }
    // The reply is written as soon as the query's last byte arrives.
    if (++m_nQueryPos == kQuery.size()) {
        m_nQueryPos = 0;
        m_bQueryMatched = true;
        SendHandshakeReply();
    }
}

void CDeviceHandshake::SendHandshakeReply()
{
    // The matched flag is cleared before writing. The long reply is sent while m_bLongReply is
    // set, which it is from construction.
    m_bQueryMatched = false;
    if (m_write)
        m_write(m_bLongReply ? LongReply() : kShortReply);
}

void CDeviceHandshake::MatchDeviceMarkers(std::uint8_t b)
{
    // The greeting, start and end markers are matched independently on the same byte, each with
    // its own position.
    const QByteArray* patterns[3] = {&m_greeting, &kStartMarker, &kEndMarker};
    for (int i = 0; i < 3; ++i) {
        const QByteArray& p = *patterns[i];
        int& pos = m_anMarkerPos[std::size_t(i)];
        // An empty pattern never matches and is never indexed.
        if (p.isEmpty() || b != std::uint8_t(p[pos])) {
            pos = 0;
            continue;
        }
        if (++pos < p.size())
            continue;
        pos = 0;
        // A whole greeting only marks the ready marker as owed; SendReadyMarker writes it. The
        // start marker sets the skip flag and the end marker clears it.
        if (i == 0)
            m_bReadyPending = true;
        else
            m_bMarkerSkip = i == 1 ? 1 : 0;
    }
}

void CDeviceHandshake::SendReadyMarker()
{
    if (!m_bReadyPending)
        return;
    // The flag is cleared even when there is no write callback, so one greeting owes at most one
    // ready marker.
    m_bReadyPending = false;
    if (m_write)
        m_write(kReadyMarker);
}

} // namespace lumicap
