#pragma once
// What the main frame asks of the view that receives the serial data.
#include <QByteArray>

namespace sensipad {

class CChannelDoc;

class IChannelView
{
public:
    virtual ~IChannelView() = default;
    // The port's data notification: a block of received bytes.
    virtual void OnPortData(const QByteArray& block) = 0;
    virtual CChannelDoc* Document() const = 0;
};

} // namespace sensipad
