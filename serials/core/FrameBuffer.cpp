/*
 * Parses frames one byte at a time. Feed switches on `m_nState` and either stores the byte inline
 * or hands it to that state's handler, which sets the next state. The frame being read lives in
 * `m_frame` and the state persists between calls, so a frame may be split across any number of
 * Feed calls. After the check byte, Complete rewinds the state and either dispatches the frame or
 * drops it. BuildFrame writes the same fields in the same order for sending and appends the XOR of
 * every byte before it.
 */
#include "serials/core/FrameBuffer.h"

#include "platform/Logging.h"

namespace serials {

namespace {

bool IsStartByte(std::uint8_t b)
{
    return b == kFrameStart || b == kFrameStartAlt;
}

} // namespace

void FrameParser::Reset()
{
    // Only the state and the counter are rewound. The fields of `m_frame` stay and are overwritten
    // as the next frame fills them, with data only up to its dataLength.
    m_nState = FrameState::Start;
    m_nCount = 0;
}

void FrameParser::OnStart(std::uint8_t b)
{
    if (IsStartByte(b)) {
        m_frame.start = b;
        m_nState = FrameState::Complement;
    }
}

void FrameParser::OnComplement(std::uint8_t b)
{
    // A start of 0x50 expects 0xAF, and a start of 0xFE expects 0x01.
    if (b == std::uint8_t(0xFF - m_frame.start)) {
        m_frame.complement = b;
        m_nState = FrameState::LengthHigh;
    } else if (IsStartByte(b)) {
        // For example, 0x50 0x50 0xAF: the second 0x50 becomes the start, and 0xAF is then taken
        // as its complement.
        m_frame.start = b; // a repeated start byte: the complement may still follow
    } else {
        m_nState = FrameState::Start;
    }
}

void FrameParser::OnLengthHigh(std::uint8_t b)
{
    // A start byte here restarts the frame, so a total length whose high byte is 0x50 or
    // 0xFE is never accepted (machines never send such long frames).
    if (IsStartByte(b)) {
        m_frame.start = b;
        m_nState = FrameState::Complement;
    } else {
        // The low byte is OR'd in during LengthLow. For example, 0x01 0x2C gives 300.
        m_frame.totalLength = int(b) << 8;
        m_nState = FrameState::LengthLow;
    }
}

void FrameParser::OnCommandSize(std::uint8_t b)
{
    m_frame.count = b;
    m_nCount = 0;
    m_nState = FrameState::Commands;
}

void FrameParser::OnCommand(std::uint8_t b)
{
    // With n = 0 the first byte already exceeds the count and the frame is dropped.
    if (m_nCount < int(sizeof m_frame.commands))
        m_frame.commands[m_nCount] = b;
    ++m_nCount;
    // With n = 2 the second command byte makes the counter equal to the count, and the data size
    // comes next.
    if (m_nCount == m_frame.count)
        m_nState = FrameState::DataSizeHigh;
    else if (m_nCount > m_frame.count)
        m_nState = FrameState::Start;
}

void FrameParser::OnDataSizeLow(std::uint8_t b)
{
    // The high byte was set in DataSizeHigh. For example, 0x1C 0x0C gives 7180, exactly the data
    // area, so the frame is kept.
    m_frame.dataLength |= b;
    m_nCount = 0;
    // No data: the end byte comes next.
    m_nState = m_frame.dataLength == 0 ? FrameState::End : FrameState::Data;
}

void FrameParser::OnData(std::uint8_t b)
{
    // Data beyond the data area are counted through but not stored; the frame is dropped at
    // its end, so the stream stays in step for the frames after it.
    if (m_nCount < kFrameDataSize)
        m_frame.data[m_nCount] = b;
    ++m_nCount;
    // The counter starts at 0 for each frame, so with dataLength above zero this is reached
    // exactly on the last data byte.
    if (m_nCount >= m_frame.dataLength)
        m_nState = FrameState::End;
}

void FrameParser::Complete(const Dispatch& dispatch, const Dispatch& dropped)
{
    // Reset runs before the callbacks but leaves `m_frame` intact, so they still see the whole
    // frame.
    Reset();
    const FrameBuffer& f = m_frame;
    // For example, m = 8000: the first 7180 bytes were stored, the other 820 were counted through,
    // and the frame goes to `dropped`.
    if (f.dataLength > kFrameDataSize) {
        ++m_nDropped;
        qCWarning(platform::Log(), "Frame {%d,%d} dropped: %d data bytes exceed the %d-byte data area",
                  int(f.Group()), int(f.Code()), f.dataLength, kFrameDataSize);
        if (dropped)
            dropped(f);
    } else if (dispatch) {
        dispatch(f);
    }
}

void FrameParser::Feed(const std::uint8_t* bytes, std::size_t size, const Dispatch& dispatch,
                       const Dispatch& dropped)
{
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = bytes[i];
        switch (m_nState) {
        case FrameState::Start:
            OnStart(b);
            break;
        case FrameState::Complement:
            OnComplement(b);
            break;
        case FrameState::LengthHigh:
            OnLengthHigh(b);
            break;
        case FrameState::LengthLow:
            m_frame.totalLength |= b;
            m_nState = FrameState::Kind;
            break;
        case FrameState::Kind:
            m_frame.kind = b;
            m_nState = FrameState::Origin;
            break;
        case FrameState::Origin:
            m_frame.origin = b;
            m_nState = FrameState::CommandSize;
            break;
        case FrameState::CommandSize:
            OnCommandSize(b);
            break;
        case FrameState::Commands:
            OnCommand(b);
            break;
        case FrameState::DataSizeHigh:
            m_frame.dataLength = int(b) << 8;
            m_nState = FrameState::DataSizeLow;
            break;
        case FrameState::DataSizeLow:
            OnDataSizeLow(b);
            break;
        case FrameState::Data:
            OnData(b);
            break;
        case FrameState::End:
            // Any byte is taken as the end byte.
            m_nState = FrameState::Check;
            break;
        case FrameState::Check:
            // The XOR byte is consumed without comparison, and the frame completes.
            Complete(dispatch, dropped);
            break;
        }
    }
}

QByteArray BuildFrame(int kind, int origin, int n, const std::uint8_t* commands, int m,
                      const std::uint8_t* data)
{
    // `n` must fit its one count byte, and the whole size must fit the 16-bit total length. A
    // negative `m` is refused before the sum is used.
    if (n < 0 || n > 255 || m < 0 || n + m + 11 > 0xFFFF)
        return QByteArray();
    // For example, n = 2 and m = 1 give 14 bytes: 7 bytes before the commands, 2 command bytes, 2
    // size bytes, 1 data byte, the end byte and the XOR.
    const int size = n + m + 11;
    QByteArray frame(size, '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(frame.data());
    int at = 0;
    p[at++] = kFrameStart;
    p[at++] = std::uint8_t(0xFF - kFrameStart);
    // The total length counts the whole frame, including its own two bytes and the XOR byte.
    p[at++] = std::uint8_t(size >> 8);
    p[at++] = std::uint8_t(size);
    p[at++] = std::uint8_t(kind);
    p[at++] = std::uint8_t(origin);
    p[at++] = std::uint8_t(n);
    for (int i = 0; i < n; ++i)
        p[at++] = commands[i];
    p[at++] = std::uint8_t(m >> 8);
    p[at++] = std::uint8_t(m);
    for (int i = 0; i < m; ++i)
        p[at++] = data[i];
    p[at++] = kFrameEnd;
    std::uint8_t x = 0;
    // The XOR covers every byte written so far, including the end byte. At this point `at` equals
    // size - 1, so the XOR fills the last byte.
    for (int i = 0; i < at; ++i)
        x ^= p[i];
    p[at] = x;
    return frame;
}

} // namespace serials
