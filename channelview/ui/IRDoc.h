#pragma once
// The IR document: one picture of three channels, saved and loaded as an IR_DATA file.
#include "channelview/core/ChannelFiles.h"
#include "channelview/core/ChannelModels.h"
#include "channelview/ui/ChannelDoc.h"

namespace sensipad {

class CIRDoc : public CChannelDoc
{
    Q_OBJECT
public:
    explicit CIRDoc(QObject* parent = nullptr) : CChannelDoc(parent) {}

    // Reads an IR_DATA file; a file of another kind shows "Is Not IR_DATA", a damaged one
    // its own message, and the picture stays as it was.
    bool ReadIrFile(const QString& path);
    // A block of the IR stream: the channels it completed are taken; a picture's end marker
    // ends browsing and shows the picture.
    void OnStreamData(const QByteArray& block);
    const IrPicture& Picture() const { return m_model.Picture(); }
    void SetPicture(const IrPicture& picture);

protected:
    QString SaveFolder() const override { return QLatin1String(channelfiles::kIrSaveFolder); }
    QString NamePrefix() const override { return QStringLiteral("IR"); }
    bool ReadFile(const QString& path) override { return ReadIrFile(path); }
    QByteArray WriteFile() const override;

private:
    CIrModel m_model;
};

} // namespace sensipad
