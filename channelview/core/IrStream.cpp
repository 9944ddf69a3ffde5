#include "channelview/core/IrStream.h"

#include <algorithm>
#include <cstring>

namespace sensipad {

namespace {
const char kStartMarker[] = "MARVOLT FF \x11\n";
const char kFrMarker[] = "MARVOLT FR \x11\n";
const char kTmMarker[] = "MARVOLT TM \x22\n";
const char kEdMarker[] = "MARVOLT ED";
} // namespace

CIrStreamDecoder::Matcher::Matcher(const char* marker, int length) : m_nLength(length)
{
    for (int i = 0; i < length; ++i)
        m_marker[std::size_t(i)] = std::uint8_t(marker[i]);
    // Failure function: length of the longest proper prefix that is also a suffix of
    // marker[0..i].
    m_fail[0] = 0;
    int k = 0;
    for (int i = 1; i < length; ++i) {
        while (k > 0 && m_marker[std::size_t(i)] != m_marker[std::size_t(k)])
            k = m_fail[std::size_t(k - 1)];
        if (m_marker[std::size_t(i)] == m_marker[std::size_t(k)])
            ++k;
        m_fail[std::size_t(i)] = k;
    }
}

bool CIrStreamDecoder::Matcher::StepSlow(std::uint8_t b)
{
    while (m_nPos > 0 && b != m_marker[std::size_t(m_nPos)])
        m_nPos = m_fail[std::size_t(m_nPos - 1)];
    if (b == m_marker[std::size_t(m_nPos)])
        ++m_nPos;
    if (m_nPos == m_nLength) {
        m_nPos = 0;
        return true;
    }
    return false;
}

CIrStreamDecoder::CIrStreamDecoder()
    : m_start(kStartMarker, kMarkerSize), m_ends{Matcher(kFrMarker, kMarkerSize),
                                                 Matcher(kTmMarker, kMarkerSize),
                                                 Matcher(kEdMarker, kEndMarkerSize)}
{
}

void CIrStreamDecoder::Reset()
{
    m_start.Restart();
    for (Matcher& m : m_ends)
        m.Restart();
    m_nCollect = 0;
    m_stage = Stage::WaitStart;
}

void CIrStreamDecoder::StartPicture()
{
    m_stage = Stage::Channel0;
    m_nCollect = 0;
    for (Matcher& m : m_ends)
        m.Restart();
}

void CIrStreamDecoder::CopyChannel(int channel)
{
    // The first values of the collection, whatever the count: a channel whose marker came
    // early keeps what the collection held in the places behind the received values.
    const int* src = m_collect.data();
    auto copyRows = [&src](auto& rows) {
        for (auto& row : rows) {
            std::copy(src, src + IrPicture::kCols, row.begin());
            src += IrPicture::kCols;
        }
    };
    if (channel == 0)
        copyRows(m_picture.ch0);
    else if (channel == 1)
        copyRows(m_picture.ch1);
    else
        copyRows(m_picture.ch2);
    m_nCollect = 0;
}

inline void CIrStreamDecoder::Collect(std::uint8_t b)
{
    if (m_nCollect < kCollectSize) {
        m_collect[std::size_t(m_nCollect++)] = b;
        return;
    }
    // No end marker within the collection: give the picture up and wait for the next start,
    // still matching this byte (a start marker under way stays).
    m_nCollect = 0;
    m_stage = Stage::WaitStart;
}

inline bool CIrStreamDecoder::StepChannel(std::uint8_t b, Result& result)
{
    const int channel = int(m_stage) - int(Stage::Channel0);
    if (!m_ends[channel].Step(b))
        return false;
    CopyChannel(channel);
    result.channels |= 1u << channel;
    // Each channel's marker opens the next channel; the last one ends the picture.
    m_stage = m_stage == Stage::Channel2 ? Stage::WaitStart : Stage(int(m_stage) + 1);
    return true;
}

CIrStreamDecoder::Result CIrStreamDecoder::Feed(const std::uint8_t* data, int count)
{
    Result result;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t b = data[i];
        if (m_stage != Stage::WaitStart)
            Collect(b);
        // The start marker is looked for in every stage.
        if (m_start.Step(b)) {
            StartPicture();
            continue;
        }
        if (m_stage != Stage::WaitStart && StepChannel(b, result) && m_stage == Stage::WaitStart)
            ++result.pictures;
    }
    return result;
}

} // namespace sensipad
