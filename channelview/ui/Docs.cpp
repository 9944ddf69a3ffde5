#include "channelview/core/ChannelFiles.h"
#include "channelview/ui/IRDoc.h"
#include "channelview/ui/SENSIPADDoc.h"
#include "platform/ShowMessage.h"

namespace sensipad {

namespace {

// Reads `path` with `read`; shows the kind's message for another kind and a message of its
// own for a file that cannot be read whole.
template <typename Data, typename Read>
bool ReadKind(const QString& path, Data& data, Read read, const QString& wrongKind)
{
    QByteArray text;
    if (!channelfiles::LoadFile(path, text)) {
        platform::ShowMessage(QStringLiteral("Cannot open %1").arg(path), QString(), platform::MessageButtons::Ok,
                              platform::MessageIcon::Error);
        return false;
    }
    Data read_into = data;
    switch (read(text, read_into)) {
    case channelfiles::ReadResult::Ok:
        data = read_into;
        return true;
    case channelfiles::ReadResult::WrongKind:
        platform::ShowMessage(wrongKind);
        return false;
    case channelfiles::ReadResult::Damaged:
        platform::ShowMessage(QStringLiteral("%1 is damaged or incomplete").arg(path), QString(),
                              platform::MessageButtons::Ok, platform::MessageIcon::Error);
        return false;
    }
    return false;
}
} // namespace

bool CIRDoc::ReadIrFile(const QString& path)
{
    if (!ReadKind(path, m_picture, channelfiles::ReadIrData, QStringLiteral("Is Not IR_DATA")))
        return false;
    emit Changed();
    return true;
}

void CIRDoc::SetFromStream(const IrPicture& picture, unsigned channels, bool pictureEnded)
{
    if (channels & 1u)
        m_picture.ch0 = picture.ch0;
    if (channels & 2u)
        m_picture.ch1 = picture.ch1;
    if (channels & 4u)
        m_picture.ch2 = picture.ch2;
    if (pictureEnded) {
        FromStream();
        emit Changed();
    }
}

QByteArray CIRDoc::WriteFile() const
{
    return channelfiles::WriteIrData(m_picture);
}

bool CSENSIPADDoc::ReadCfFile(const QString& path)
{
    if (!ReadKind(path, m_channels, channelfiles::ReadCfData, QStringLiteral("Is Not CF_DATA")))
        return false;
    emit Changed();
    return true;
}

void CSENSIPADDoc::SetChannels(const CfChannels& channels)
{
    m_channels = channels;
    FromStream();
    emit Changed();
}

QByteArray CSENSIPADDoc::WriteFile() const
{
    return channelfiles::WriteCfData(m_channels);
}

} // namespace sensipad
