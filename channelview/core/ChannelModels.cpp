/*
 * Connects received blocks to the two decoders. The IR model copies only the channels flagged in
 * the decoder's result into its picture. The CF model splits each completed frame into its
 * channels, then calls the caller's callback.
 */
#include "channelview/core/ChannelModels.h"

namespace sensipad {

namespace {
const std::uint8_t* Bytes(const QByteArray& block)
{
    return reinterpret_cast<const std::uint8_t*>(block.constData());
}
} // namespace

bool CIrModel::Feed(const QByteArray& block)
{
    const CIrStreamDecoder::Result r = m_decoder.Feed(Bytes(block), int(block.size()));
    const IrPicture& decoded = m_decoder.Picture();
    if (r.channels & 1u)
        m_picture.ch0 = decoded.ch0;
    if (r.channels & 2u)
        m_picture.ch1 = decoded.ch1;
    if (r.channels & 4u)
        m_picture.ch2 = decoded.ch2;
    return r.pictures > 0;
}

int CCfModel::Feed(const QByteArray& block, const std::function<void()>& onFrame)
{
    return m_decoder.Feed(Bytes(block), int(block.size()), [&](const int* frame, int length) {
        CCfStreamDecoder::SplitFrame(frame, length, m_channels);
        onFrame();
    });
}

} // namespace sensipad
