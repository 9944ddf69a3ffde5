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
    m_bInFrame = false;
    m_bEnd = false;
}

int CCfStreamDecoder::Feed(const std::uint8_t* data, int count, const FrameHandler& onFrame)
{
    int frames = 0;
    for (int i = 0; i < count; ++i) {
        const int b = data[i];
        if (m_bInFrame) {
            if (m_nIndex >= kCollectSize) {
                // No end run within the collection: drop the frame and scan on from this byte.
                Reset();
            } else {
                m_collect[std::size_t(m_nIndex++)] = b;
                m_nRunEB = (b == kEnd) ? m_nRunEB + 1 : 0;
                if (m_nRunEB >= kRun) {
                    m_bEnd = true;
                    m_nFrameLength = m_nIndex;
                    Reset();
                    ++frames;
                    if (onFrame)
                        onFrame(m_collect.data(), m_nFrameLength);
                }
                continue;
            }
        }
        // Outside a frame: five consecutive 0xE9 start one; the byte after them is its first.
        m_nRunE9 = (b == kStart) ? m_nRunE9 + 1 : 0;
        if (m_nRunE9 >= kRun) {
            m_bInFrame = true;
            m_nRunE9 = 0;
            m_nRunEB = 0;
            m_nIndex = 0;
        }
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
        if (run == kRun) {
            run = 0;
            ++channel;
            pos = 0;
        }
    }
}

} // namespace sensipad
