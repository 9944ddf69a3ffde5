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
    m_nState = 0;
    m_nCount = 0;
}

void FrameParser::Feed(const std::uint8_t* bytes, std::size_t size, const Dispatch& dispatch)
{
    FrameBuffer& f = m_frame;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = bytes[i];
        switch (m_nState) {
        case 0:
            if (IsStartByte(b)) {
                f.start = b;
                m_nState = 1;
            }
            break;
        case 1:
            if (b == std::uint8_t(0xFF - f.start)) {
                f.complement = b;
                m_nState = 2;
            } else if (IsStartByte(b)) {
                f.start = b;
            } else {
                m_nState = 0;
            }
            break;
        case 2:
            // A start byte here restarts the frame, so a total length whose high byte is
            // 0x50 or 0xFE is never accepted (machines never send such long frames).
            if (IsStartByte(b)) {
                f.start = b;
                m_nState = 1;
            } else {
                f.totalLength = int(b) << 8;
                m_nState = 3;
            }
            break;
        case 3:
            f.totalLength |= b;
            m_nState = 4;
            break;
        case 4:
            f.kind = b;
            m_nState = 5;
            break;
        case 5:
            f.origin = b;
            m_nState = 6;
            break;
        case 6:
            f.count = b;
            m_nCount = 0;
            m_nState = 7;
            break;
        case 7:
            // With n = 0 the first byte already exceeds the count and the frame is dropped.
            if (m_nCount < int(sizeof f.commands))
                f.commands[m_nCount] = b;
            ++m_nCount;
            if (m_nCount == f.count)
                m_nState = 8;
            else if (m_nCount > f.count)
                m_nState = 0;
            break;
        case 8:
            f.dataLength = int(b) << 8;
            m_nState = 9;
            break;
        case 9:
            f.dataLength |= b;
            m_nCount = 0;
            // No data: the end byte comes next.
            m_nState = f.dataLength == 0 ? 11 : 10;
            break;
        case 10:
            // Data beyond the data area are counted through but not stored; the frame is
            // dropped at its end, so the stream stays in step for the frames after it.
            if (m_nCount < kFrameDataSize)
                f.data[m_nCount] = b;
            ++m_nCount;
            if (m_nCount >= f.dataLength)
                m_nState = 11;
            break;
        case 11:
            m_nState = 12;
            break;
        case 12:
        default:
            m_nState = 0;
            m_nCount = 0;
            if (f.dataLength > kFrameDataSize) {
                ++m_nDropped;
                qCWarning(platform::Log(),
                          "Frame {%d,%d} dropped: %d data bytes exceed the %d-byte data area", int(f.Group()),
                          int(f.Code()), f.dataLength, kFrameDataSize);
            } else if (dispatch) {
                dispatch(f);
            }
            break;
        }
    }
}

QByteArray BuildFrame(int kind, int origin, int n, const std::uint8_t* commands, int m,
                      const std::uint8_t* data)
{
    if (n < 0 || n > 255 || m < 0 || n + m + 11 > 0xFFFF)
        return QByteArray();
    const int size = n + m + 11;
    QByteArray frame(size, '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(frame.data());
    int at = 0;
    p[at++] = kFrameStart;
    p[at++] = std::uint8_t(0xFF - kFrameStart);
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
    for (int i = 0; i < at; ++i)
        x ^= p[i];
    p[at] = x;
    return frame;
}

} // namespace serials
