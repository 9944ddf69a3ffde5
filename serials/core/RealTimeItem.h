#pragma once
// Items of the real-time record queue (RecordQueue.h): a recording's start, its records and
// its end, and a record the parser had to drop.
#include "serials/core/FrameBuffer.h"

#include <cstdint>
#include <memory>

namespace serials {

struct RealTimeItem
{
    // Versions 1, 2, 3, 5, 6, 7 and 250 are records; these mark the start and the end, and
    // a record frame the parser had to drop (its data overflowed the data area), queued in
    // its place so the writer counts the loss in the recording it belongs to.
    static constexpr int kEnd = 255;
    static constexpr int kStart = 256;
    static constexpr int kLostRecord = 257;

    int version = 0;
    int dataLength = 0;                     // bytes received (a start: its header bytes)
    std::uint8_t data[kFrameDataSize] = {}; // zero-filled, then the frame's data

    static std::unique_ptr<RealTimeItem> FromFrame(int version, const FrameBuffer& frame);
    static std::unique_ptr<RealTimeItem> End();
    static std::unique_ptr<RealTimeItem> LostRecord(int dataLength);
};

} // namespace serials
