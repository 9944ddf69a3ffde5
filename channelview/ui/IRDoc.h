#pragma once
// The IR document: one picture of three channels, saved and loaded as an IR_DATA file.
#include "channelview/ui/ChannelDoc.h"
#include "channelview/core/IrPicture.h"

namespace sensipad {

class CIRDoc : public CChannelDoc
{
    Q_OBJECT
public:
    explicit CIRDoc(QObject* parent = nullptr) : CChannelDoc(parent) {}

    // Reads an IR_DATA file; a file of another kind shows "Is Not IR_DATA", a damaged one
    // its own message, and the picture stays as it was.
    bool ReadIrFile(const QString& path);
    // Channels copied from the stream (bit k of `channels`); `pictureEnded` when the end
    // marker came, which ends browsing.
    void SetFromStream(const IrPicture& picture, unsigned channels, bool pictureEnded);

    IrPicture m_picture;

protected:
    QString SaveFolder() const override { return QStringLiteral("IR_SaveFile"); }
    QString NamePrefix() const override { return QStringLiteral("IR"); }
    bool ReadFile(const QString& path) override { return ReadIrFile(path); }
    QByteArray WriteFile() const override;
};

} // namespace sensipad
