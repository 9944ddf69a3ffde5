// Feeds arbitrary bytes to the IR stream decoder, whole and again in blocks whose sizes come
// from the input, and checks that both give the same picture.
#include "channelview/core/IrStream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace sensipad;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 200000)
        return 0;
    CIrStreamDecoder whole;
    const auto r = whole.Feed(data, int(size));
    CIrStreamDecoder split;
    int pictures = 0;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t n = std::min<std::size_t>(size - at, 1 + data[at] % 97);
        pictures += split.Feed(data + at, int(n)).pictures;
        at += n;
    }
    if (pictures != r.pictures || !(whole.Picture() == split.Picture()))
        std::abort();
    return 0;
}
