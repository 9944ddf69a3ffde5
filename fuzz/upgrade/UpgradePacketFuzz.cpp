// Feeds arbitrary device bytes to the upgrade packet parser, split where the input says, and
// every framed packet to the dispatcher. A framed packet never carries more than 8192 bytes
// and its data always matches its length.
#include "upgrade/core/UpgradePacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace flashmond;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    flashmond::PacketState state;
    flashmond::CPacketParser parser([&state](const flashmond::PacketRecord& packet) {
        if (packet.length > flashmond::kMaxPacketData || packet.data.size() != packet.length)
            std::abort();
        const flashmond::DispatchResult result = flashmond::DispatchPacket(packet, state);
        if (result.event != 0 && !result.message.isEmpty())
            std::abort();
    });
    // The first byte chooses the chunk size, so the same stream is also cut differently.
    const std::size_t chunk = size > 0 ? std::size_t(data[0] % 64) + 1 : 1;
    for (std::size_t at = 0; at < size; at += chunk)
        parser.ParsePacket(data + at, at + chunk <= size ? chunk : size - at);
    return 0;
}
