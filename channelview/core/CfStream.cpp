/*
 * Implements the CF frame decoder. Feed routes each byte either to OnScanning, which counts
 * consecutive start bytes, or to OnFrameByte, which stores the byte and counts consecutive end
 * bytes. When the fifth end byte arrives, the frame length is taken, the state is reset and the
 * handler is called with the collection. SplitFrame is a separate pass with no state that spreads
 * a finished frame over the channels.
 */
#include "channelview/core/CfStream.h"

namespace sensipad {

namespace {
constexpr int kStart = 0xE9;
constexpr int kSeparator = 0xEA;
constexpr int kEnd = 0xEB;
} // namespace

void CCfStreamDecoder::Reset()
{
    m_nIndex = 0;
    m_nRunE9 = 0;
    m_nRunEB = 0;
    m_stage = Stage::Scanning;
}

void CCfStreamDecoder::OnScanning(int b)
{
    // Five consecutive 0xE9 start a frame; the byte after them is its first.
    m_nRunE9 = (b == kStart) ? m_nRunE9 + 1 : 0;
    if (m_nRunE9 >= kRun) {
        m_stage = Stage::InFrame;
        m_nRunE9 = 0;
        m_nRunEB = 0;
        m_nIndex = 0;
    }
}

bool CCfStreamDecoder::OnFrameByte(int b, const FrameHandler& onFrame)
{
    m_collect[std::size_t(m_nIndex++)] = b;
    m_nRunEB = (b == kEnd) ? m_nRunEB + 1 : 0;
    if (m_nRunEB < kRun)
        return false;
    // The length is read before Reset clears m_nIndex. Reset leaves m_collect as it is, so the
    // handler still gets the frame's bytes.
    const int length = m_nIndex;
    Reset();
    if (onFrame)
        onFrame(m_collect.data(), length);
    return true;
}

int CCfStreamDecoder::Feed(const std::uint8_t* data, int count, const FrameHandler& onFrame)
{
    int frames = 0;
    for (int i = 0; i < count; ++i) {
        const int b = data[i];
        if (m_stage == Stage::InFrame) {
            if (m_nIndex < kCollectSize) {
                frames += OnFrameByte(b, onFrame) ? 1 : 0;
                continue;
            }
            // No end run within the collection: drop the frame and scan on from this byte.
            Reset();
        }
        OnScanning(b);
    }
    return frames;
}

void CCfStreamDecoder::SplitFrame(const int* frame, int length, CfChannels& channels)
{
    int channel = 0;
    int pos = 0;
    int run = 0;
    for (int i = 0; i < length; ++i) {
        const int v = frame[i];
        if (channel < CfChannels::kChannels && pos < CfChannels::kValues)
            channels.ch[std::size_t(channel)][std::size_t(pos)] = v;
        ++pos;
        run = (v == kSeparator) ? run + 1 : 0;
        // For example, five 0xEA in a row move to the next channel at position 0, after those five
        // separators were stored at the old channel's last positions.
        if (run == kRun) {
            run = 0;
            ++channel;
            pos = 0;
        }
    }
}

} // namespace sensipad
