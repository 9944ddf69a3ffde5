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

    // Where the decoder stands: waiting for the start marker, or collecting the values of a
    // channel until the marker that follows it.
    enum class Stage
    {
        WaitStart,
        Channel0, // until "MARVOLT FR"
        Channel1, // until "MARVOLT TM"
        Channel2, // until "MARVOLT ED"
    };
    Stage CurrentStage() const { return m_stage; }
    // Values are collected in every stage but WaitStart.
    bool Collecting() const { return m_stage != Stage::WaitStart; }
    int CollectedCount() const { return m_nCollect; }

private:
    // Incremental search of one marker (KMP).
    class Matcher
    {
    public:
        Matcher(const char* marker, int length);
        // Advances by `b`; true when the whole marker just matched (the position restarts).
        // Most bytes are values that neither continue a match nor start one: they are
        // answered here, inline, and only the rest take the search's fallback steps.
        bool Step(std::uint8_t b)
        {
            if (m_nPos == 0 && b != m_marker[0])
                return false;
            return StepSlow(b);
        }
        void Restart() { m_nPos = 0; }
        int Position() const { return m_nPos; }

    private:
        bool StepSlow(std::uint8_t b);

        std::array<std::uint8_t, 13> m_marker{};
        std::array<int, 13> m_fail{};
        int m_nLength;
        int m_nPos = 0;
    };

    void Collect(std::uint8_t b);
    // Looks for the marker that ends the current channel; true when it just completed.
    bool StepChannel(std::uint8_t b, Result& result);
    void CopyChannel(int channel);
    void StartPicture();

    Matcher m_start;
    Matcher m_ends[3]; // FR, TM, ED: the markers that end channels 0, 1 and 2
    std::array<int, kCollectSize> m_collect{};
    int m_nCollect = 0;
    Stage m_stage = Stage::WaitStart;
    IrPicture m_picture;
};

} // namespace sensipad
