#pragma once
// The CF document: six channels of 365 values, saved and loaded as a CF_DATA file.
#include "channelview/core/ChannelFiles.h"
#include "channelview/core/ChannelModels.h"
#include "channelview/ui/ChannelDoc.h"

namespace sensipad {

class CSENSIPADDoc : public CChannelDoc
{
    Q_OBJECT
public:
    explicit CSENSIPADDoc(QObject* parent = nullptr) : CChannelDoc(parent) {}

    // Reads a CF_DATA file; a file of another kind shows "Is Not CF_DATA", a damaged one its
    // own message, and the channels stay as they were.
    bool ReadCfFile(const QString& path);
    // A block of the CF stream: each frame completed in it ends browsing and is shown.
    void OnStreamData(const QByteArray& block);
    const CfChannels& Channels() const { return m_model.Channels(); }
    void SetChannels(const CfChannels& channels);

protected:
    QString SaveFolder() const override { return QLatin1String(channelfiles::kCfSaveFolder); }
    QString NamePrefix() const override { return QStringLiteral("CF"); }
    bool ReadFile(const QString& path) override { return ReadCfFile(path); }
    QByteArray WriteFile() const override;

private:
    CCfModel m_model;
};

} // namespace sensipad
