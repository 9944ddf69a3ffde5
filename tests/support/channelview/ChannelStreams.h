#pragma once
// Builders of the machine's IR and CF streams, and sample data, for the Sensipad tests.
#include "channelview/core/IrPicture.h"

#include <QByteArray>

namespace testsupport::channelview {

using sensipad::CfChannels;
using sensipad::IrPicture;

// A picture with v = (r * 32 + c + seed) % 256 in every channel (rows counted per channel).
IrPicture SampleIrPicture(int seed = 0);
// A complete picture as the machine sends it, markers included.
QByteArray IrStream(const IrPicture& picture);
QByteArray IrMarker(const char letters[2], char count);
QByteArray IrEndMarker();

// Six channels with values (c * 50 + i + seed) % 0xE0, so none is a marker byte.
CfChannels SampleCfChannels(int seed = 0);
// A complete frame: five 0xE9, the channels separated by five 0xEA, five 0xEB.
QByteArray CfStream(const CfChannels& channels);
QByteArray ByteRun(int byte, int count);

} // namespace testsupport::channelview
