// Feeds arbitrary bytes to the CF stream decoder, whole and in blocks whose sizes come from
// the input, splits every frame into the channels, and checks that both give the same result.
#include "channelview/core/CfStream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace sensipad;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 200000)
        return 0;
    CfChannels a;
    CfChannels b;
    CCfStreamDecoder whole;
    const int framesA = whole.Feed(data, int(size), [&a](const int* f, int n) { CCfStreamDecoder::SplitFrame(f, n, a); });
    CCfStreamDecoder split;
    int framesB = 0;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t n = std::min<std::size_t>(size - at, 1 + data[at] % 89);
        framesB += split.Feed(data + at, int(n), [&b](const int* f, int len) { CCfStreamDecoder::SplitFrame(f, len, b); });
        at += n;
    }
    if (framesA != framesB || !(a == b))
        std::abort();
    return 0;
}
