// Feeds arbitrary bytes to the IR and CF file readers as a file's contents; whatever reads
// as a file must write and read back to the same data.
#include "channelview/core/ChannelFiles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace sensipad;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    IrPicture ir;
    if (channelfiles::ReadIrData(text, ir) == channelfiles::ReadResult::Ok) {
        IrPicture back;
        if (channelfiles::ReadIrData(channelfiles::WriteIrData(ir), back) != channelfiles::ReadResult::Ok ||
            !(back == ir))
            std::abort();
    }
    CfChannels cf;
    if (channelfiles::ReadCfData(text, cf) == channelfiles::ReadResult::Ok) {
        CfChannels back;
        if (channelfiles::ReadCfData(channelfiles::WriteCfData(cf), back) != channelfiles::ReadResult::Ok ||
            !(back == cf))
            std::abort();
    }
    return 0;
}
