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

bool CIrStreamDecoder::Matcher::Step(std::uint8_t b)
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
    : m_start(kStartMarker, kMarkerSize),
      m_stage{Matcher(kFrMarker, kMarkerSize), Matcher(kTmMarker, kMarkerSize), Matcher(kEdMarker, kEndMarkerSize)}
{
}

void CIrStreamDecoder::Reset()
{
    m_start.Restart();
    for (Matcher& m : m_stage)
        m.Restart();
    m_nCollect = 0;
    m_bWaitStart = true;
    m_bInCh0 = m_bInCh1 = m_bInCh2 = false;
    m_bCollecting = false;
}

void CIrStreamDecoder::StartPicture()
{
    m_bWaitStart = false;
    m_bInCh0 = true;
    m_bInCh1 = m_bInCh2 = false;
    m_bCollecting = true;
    m_nCollect = 0;
    for (Matcher& m : m_stage)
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

CIrStreamDecoder::Result CIrStreamDecoder::Feed(const std::uint8_t* data, int count)
{
    Result result;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t b = data[i];
        if (m_bCollecting) {
            if (m_nCollect < kCollectSize) {
                m_collect[std::size_t(m_nCollect++)] = b;
            } else {
                // No end marker within the collection: give the picture up and wait for the
                // next start, still matching this byte (a start marker under way stays).
                m_nCollect = 0;
                m_bCollecting = false;
                m_bWaitStart = true;
                m_bInCh0 = m_bInCh1 = m_bInCh2 = false;
            }
        }

        // The start marker is looked for in every stage.
        if (m_start.Step(b)) {
            StartPicture();
            continue;
        }
        if (m_bInCh0) {
            if (m_stage[0].Step(b)) {
                CopyChannel(0);
                result.channels |= 1u;
                m_bInCh0 = false;
                m_bInCh1 = true;
            }
        } else if (m_bInCh1) {
            if (m_stage[1].Step(b)) {
                CopyChannel(1);
                result.channels |= 2u;
                m_bInCh1 = false;
                m_bInCh2 = true;
            }
        } else if (m_bInCh2) {
            if (m_stage[2].Step(b)) {
                CopyChannel(2);
                result.channels |= 4u;
                m_bInCh2 = false;
                m_bWaitStart = true;
                m_bCollecting = false;
                ++result.pictures;
            }
        }
    }
    return result;
}

} // namespace sensipad
