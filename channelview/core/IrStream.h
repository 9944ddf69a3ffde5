#pragma once
// Decoder of the IR sensor stream.
//
// One picture in the stream: the start marker "MARVOLT FF \x11\n", 544 values of channel 0,
// "MARVOLT FR \x11\n", 544 values of channel 1, "MARVOLT TM \x22\n", 1088 values of channel 2
// and "MARVOLT ED". Each byte is one value. The values are collected from the start marker
// on; each later marker copies the first values of the collection into its channel (the
// marker bytes themselves are collected too, behind the values, and not copied).
//
// Markers are searched as a string search does, so a marker preceded by any byte (even one
// that equals the marker's first byte) is still found. The start marker is watched in every
// stage: after a lost marker the next picture starts afresh. A collection that fills up is
// abandoned and the decoder waits for the next start marker, still matching every byte.
// State spans blocks, so any split of a stream gives the same result.
#include "channelview/core/IrPicture.h"

#include <array>
#include <cstdint>

namespace sensipad {

class CIrStreamDecoder
{
public:
    static constexpr int kCollectSize = 10000;
    static constexpr int kMarkerSize = 13;
    static constexpr int kEndMarkerSize = 10;

    // What a call of Feed changed.
    struct Result
    {
        unsigned channels = 0; // bit k: channel k was copied from the stream
        int pictures = 0;      // pictures completed (end marker seen)
    };

    CIrStreamDecoder();

    Result Feed(const std::uint8_t* data, int count);
    // The channels as the stream last set them.
    const IrPicture& Picture() const { return m_picture; }
    void Reset();

    // Stage flags, for inspection.
    bool WaitingForStart() const { return m_bWaitStart; }
    bool Collecting() const { return m_bCollecting; }
    int CollectedCount() const { return m_nCollect; }

private:
    // Incremental search of one marker (KMP).
    class Matcher
    {
    public:
        Matcher(const char* marker, int length);
        // Advances by `b`; true when the whole marker just matched (the position restarts).
        bool Step(std::uint8_t b);
        void Restart() { m_nPos = 0; }
        int Position() const { return m_nPos; }

    private:
        std::array<std::uint8_t, 13> m_marker{};
        std::array<int, 13> m_fail{};
        int m_nLength;
        int m_nPos = 0;
    };

    void CopyChannel(int channel);
    void StartPicture();

    Matcher m_start;
    Matcher m_stage[3]; // FR, TM, ED
    std::array<int, kCollectSize> m_collect{};
    int m_nCollect = 0;
    bool m_bWaitStart = true;
    bool m_bInCh0 = false;
    bool m_bInCh1 = false;
    bool m_bInCh2 = false;
    bool m_bCollecting = false;
    IrPicture m_picture;
};

} // namespace sensipad
