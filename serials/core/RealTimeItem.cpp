#include "serials/core/RealTimeItem.h"

#include <algorithm>
#include <cstring>

namespace serials {

std::unique_ptr<RealTimeItem> RealTimeItem::FromFrame(int version, const FrameBuffer& frame)
{
    auto item = std::make_unique<RealTimeItem>();
    item->version = version;
    item->dataLength = std::clamp(frame.dataLength, 0, kFrameDataSize);
    std::memcpy(item->data, frame.data, std::size_t(item->dataLength));
    return item;
}

std::unique_ptr<RealTimeItem> RealTimeItem::End()
{
    auto item = std::make_unique<RealTimeItem>();
    item->version = kEnd;
    return item;
}

std::unique_ptr<RealTimeItem> RealTimeItem::LostRecord(int dataLength)
{
    // Only the size the machine stated is kept (for the log); the data never fitted.
    auto item = std::make_unique<RealTimeItem>();
    item->version = kLostRecord;
    item->dataLength = dataLength;
    return item;
}

} // namespace serials
