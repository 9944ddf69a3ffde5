#pragma once
// What the libftdi backend does with SetUSBParameters, shown on a context without a device:
// the in size is rounded up to a multiple of 64 bytes (libftdi splits what it reads into
// 64-byte USB packets), and an out size of 0 keeps the current write chunk, since libftdi's
// write loop advances by the chunk size and would never end with 0.
#include "platform/D2xx.h"

#include <cstdint>

namespace platform {

struct FtdiChunkSizes
{
    D2xxStatus status = d2xx::kFailed; // of the SetUSBParameters rule
    std::uint32_t readChunk = 0;
    std::uint32_t writeChunk = 0;
};

// Creates a fresh libftdi context, applies SetUSBParameters(inSize, outSize) to it exactly as
// the backend does for an open device, and reads the chunk sizes back.
FtdiChunkSizes FtdiChunkSizesAfter(std::uint32_t inSize, std::uint32_t outSize);

} // namespace platform
