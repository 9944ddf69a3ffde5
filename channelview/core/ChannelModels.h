#pragma once
// What the two document kinds hold: the IR picture and the six CF channels, set from a file
// or decoded from the machine's stream. Each model owns its stream's decoder, so the bytes
// the main frame receives become the data here; the views only draw what a model holds.
#include "channelview/core/CfStream.h"
#include "channelview/core/IrPicture.h"
#include "channelview/core/IrStream.h"

#include <QByteArray>

#include <functional>

namespace sensipad {

class CIrModel
{
public:
    // Feeds a block of the IR stream: each channel whose closing marker came in it is copied
    // into the picture. True when a picture ended in it (its end marker came).
    bool Feed(const QByteArray& block);
    const IrPicture& Picture() const { return m_picture; }
    // The picture of a file.
    void SetPicture(const IrPicture& picture) { m_picture = picture; }

private:
    CIrStreamDecoder m_decoder;
    IrPicture m_picture;
};

class CCfModel
{
public:
    // Feeds a block of the CF stream: each frame completed in it is split into the channels
    // (over what they held), and `onFrame` called after each. Returns the frames completed.
    int Feed(const QByteArray& block, const std::function<void()>& onFrame);
    const CfChannels& Channels() const { return m_channels; }
    // The channels of a file.
    void SetChannels(const CfChannels& channels) { m_channels = channels; }

private:
    CCfStreamDecoder m_decoder;
    CfChannels m_channels;
};

} // namespace sensipad
