/*
 * Implements reading, stream input and writing for the IR and CF documents. Both readers go
 * through ReadKind, which parses into a copy so that a failed read leaves the document as it was.
 * Both documents emit Changed only after their model has taken new data.
 */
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
    // Parsing works on a copy; the caller's data is replaced only on Ok, so a wrong kind or a
    // damaged file leaves it untouched.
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
    // Reached only for a result value outside the three cases.
    return false;
}
} // namespace

bool CIRDoc::ReadIrFile(const QString& path)
{
    IrPicture picture = Picture();
    if (!ReadKind(path, picture, channelfiles::ReadIrData, QStringLiteral("Is Not IR_DATA")))
        return false;
    SetPicture(picture);
    return true;
}

void CIRDoc::SetPicture(const IrPicture& picture)
{
    m_model.SetPicture(picture);
    emit Changed();
}

void CIRDoc::OnStreamData(const QByteArray& block)
{
    // Only a completed picture, with Feed returning true, ends browsing and asks for a repaint;
    // earlier blocks are absorbed by the model without a signal.
    if (m_model.Feed(block)) {
        FromStream();
        emit Changed();
    }
}

QByteArray CIRDoc::WriteFile() const
{
    return channelfiles::WriteIrData(Picture());
}

bool CSENSIPADDoc::ReadCfFile(const QString& path)
{
    CfChannels channels = Channels();
    if (!ReadKind(path, channels, channelfiles::ReadCfData, QStringLiteral("Is Not CF_DATA")))
        return false;
    SetChannels(channels);
    return true;
}

void CSENSIPADDoc::SetChannels(const CfChannels& channels)
{
    m_model.SetChannels(channels);
    emit Changed();
}

void CSENSIPADDoc::OnStreamData(const QByteArray& block)
{
    // Here the model decides when the data is shown: FromStream and Changed run from its callback,
    // not after every block.
    m_model.Feed(block, [this] {
        FromStream();
        emit Changed();
    });
}

QByteArray CSENSIPADDoc::WriteFile() const
{
    return channelfiles::WriteCfData(Channels());
}

} // namespace sensipad
