#pragma once
// Decoder of the CF sensor stream.
//
// A frame: at least five 0xE9 (the frame begins after the fifth consecutive one), channel 0,
// five 0xEA, channels 1 to 5 each followed by five 0xEA (the last needs none), and five 0xEB.
// One byte per value. The frame ends with the fifth consecutive 0xEB; the bytes after it are
// scanned for the next frame. A frame that grows to the size of the collection without an
// end run is abandoned and scanning goes on. State spans blocks, so any split of a stream
// gives the same frames.
#include "channelview/core/IrPicture.h"

#include <array>
#include <cstdint>
#include <functional>

namespace sensipad {

class CCfStreamDecoder
{
public:
    static constexpr int kCollectSize = 10000;
    static constexpr int kRun = 5;

    // Receives each complete frame: its bytes, separators and end run included.
    using FrameHandler = std::function<void(const int* frame, int length)>;

    // Feeds a block; returns the number of frames completed in it.
    int Feed(const std::uint8_t* data, int count, const FrameHandler& onFrame);
    void Reset();

    // Scanning for the start run, or collecting a frame until its end run.
    enum class Stage
    {
        Scanning,
        InFrame,
    };
    Stage CurrentStage() const { return m_stage; }
    int Index() const { return m_nIndex; }

    // Splits a frame into the channels: values go to the current channel at the next
    // position; after each fifth consecutive 0xEA the next channel starts at position 0.
    // Separator and end bytes are stored with the values before them. Only positions below
    // 365 of channels 0 to 5 are stored; the rest of `channels` keeps its values.
    static void SplitFrame(const int* frame, int length, CfChannels& channels);

private:
    void OnScanning(int b);
    // Takes a byte of the frame; true when it completed the frame.
    bool OnFrameByte(int b, const FrameHandler& onFrame);

    std::array<int, kCollectSize> m_collect{};
    int m_nIndex = 0;
    int m_nRunE9 = 0;
    int m_nRunEB = 0;
    Stage m_stage = Stage::Scanning;
};

} // namespace sensipad
