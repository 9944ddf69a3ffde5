/*
 * Builds the single "save" kill path used by the sensipad kill test. PrepareFolders creates the CF
 * and IR save folders under the start folder. WriteSave saves one document per round. TornSaves
 * lists every saved file that no longer reads back. The path also carries the folder and file-name
 * patterns and a 100 ms value for the test runner. The table is a function-local static returned
 * by reference, so the test's parameter range and its case names index the same vector.
 */
#include "KillPaths.h"

#include "channelview/core/ChannelFiles.h"

#include <QDir>

namespace channelviewtest {

namespace {

using namespace sensipad;
using testsupport::KillPath;

QString CfFolder(const QString& folder)
{
    return QDir(folder).filePath(QLatin1String(channelfiles::kCfSaveFolder));
}

QString IrFolder(const QString& folder)
{
    return QDir(folder).filePath(QLatin1String(channelfiles::kIrSaveFolder));
}

void PrepareFolders(const QString& folder)
{
    QDir().mkpath(CfFolder(folder));
    QDir().mkpath(IrFolder(folder));
}

// In turn a CF document over the same file and an IR document under one of a few names.
bool WriteSave(const QString& folder, int round)
{
    // Even rounds overwrite the one CF file, and odd rounds rotate over IR_0 to IR_4. For example,
    // round 1003 writes IR_3.txt with every value 235, and round 1000 writes CF_saved.txt full of
    // zeros.
    if (round % 2 == 0) {
        CfChannels channels;
        for (auto& channel : channels.ch)
            for (int& v : channel)
                v = round % 1000;
        return channelfiles::SaveFile(CfFolder(folder) + QStringLiteral("/CF_saved.txt"),
                                      channelfiles::WriteCfData(channels));
    }
    IrPicture picture;
    for (auto& row : picture.ch2)
        row.fill(round % 256);
    return channelfiles::SaveFile(IrFolder(folder) + QStringLiteral("/IR_%1.txt").arg(round % 5),
                                  channelfiles::WriteIrData(picture));
}

// Every saved document reads back whole.
QStringList TornSaves(const QString& folder)
{
    QStringList torn;
    for (const bool cf : {true, false}) {
        const QDir dir(cf ? CfFolder(folder) : IrFolder(folder));
        for (const QString& name : dir.entryList({QStringLiteral("*.txt")}, QDir::Files)) {
            QByteArray text;
            CfChannels channels;
            IrPicture picture;
            // A file counts as torn when it cannot be loaded or its reader returns anything but
            // Ok. Both targets are declared so that one expression serves either folder.
            const bool read = channelfiles::LoadFile(dir.filePath(name), text) &&
                              (cf ? channelfiles::ReadCfData(text, channels)
                                  : channelfiles::ReadIrData(text, picture)) == channelfiles::ReadResult::Ok;
            if (!read)
                torn << dir.filePath(name);
        }
    }
    return torn;
}

} // namespace

const std::vector<KillPath>& SensipadKillPaths()
{
    using namespace std::chrono_literals;
    static const std::vector<KillPath> paths = {
        {"save",
         {channelfiles::kCfSaveFolder, channelfiles::kIrSaveFolder, "tmp", "CF_saved.txt", "IR_?.txt"},
         PrepareFolders,
         WriteSave,
         TornSaves,
         100ms},
    };
    return paths;
}

} // namespace channelviewtest
