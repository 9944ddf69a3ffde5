// Feeds arbitrary bytes to the binary counting protocol's parser as blocks from the port,
// with every request answered by nothing: frames, lengths and payloads are the machine's.
#include "totals/core/CountProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace totals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static MachineInfo info;
    CCountProtocol proto(
        CCountProtocol::Events{[](const QByteArray& f) { return std::uint32_t(f.size()); },
                               {},
                               {},
                               {},
                               {},
                               [&proto] {
                                   if (proto.Display().nRows > 10)
                                       std::abort();
                               },
                               {},
                               [] { return QDateTime(QDate(2017, 1, 2), QTime(10, 11, 12)); }});
    proto.SetMachineInfo(&info);
    // The first byte picks the block size, so frames are also cut across blocks.
    const std::size_t piece = size > 0 ? std::size_t(data[0] % 17) + 1 : 1;
    for (std::size_t i = 1; i < size; i += piece) {
        const std::size_t n = std::min(piece, size - i);
        proto.ParseCountFrames(QByteArray(reinterpret_cast<const char*>(data + i), qsizetype(n)));
    }
    return 0;
}
