#include "KillPaths.h"

#include "PackageFixtures.h"

#include "upgrade/core/UpgradePackage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace upgradetest {

namespace {

using testsupport::KillPath;

QString PackagePath(const QString& folder)
{
    return folder + QStringLiteral("/package.kvu");
}

// The package's bytes: the path only reads it.
QByteArray PackageDigest(const QString& folder)
{
    QFile file(PackagePath(folder));
    return file.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
               : QByteArray();
}

// A type-1 package of a few parts of 1 MiB, stored so that unpacking writes them byte for byte.
void PreparePackage(const QString& folder)
{
    std::vector<PackageEntry> entries{
        {"UpgradeInfo.txt", InfoText("Korvelo U1", {"xMain Source File Path : SM"})}};
    for (int i = 0; i < 4; ++i)
        entries.push_back({"SM_" + QByteArray::number(i) + ".bin", QByteArray(1 << 20, char('0' + i)), true});
    WritePackage(PackagePath(folder), entries);
    QFile digest(folder + QStringLiteral("/package.sha256"));
    if (digest.open(QIODevice::WriteOnly))
        digest.write(PackageDigest(folder));
}

// Unpacks the package as loading it does, reads its UpgradeInfo.txt and drops it again.
bool WriteUnpack(const QString& folder, int)
{
    QString unpacked;
    if (flashmond::OpenPackage(PackagePath(folder), unpacked) != flashmond::PackageError::None)
        return false;
    flashmond::UpgradeInfo info;
    const bool read = flashmond::ReadUpgradeInfo(unpacked, info);
    flashmond::RemovePackageFolder(unpacked);
    return read && info.fileType == flashmond::UpgradeFileType::Parts && !QFileInfo::exists(unpacked);
}

// Nothing the program shows comes from the unpack; the package it reads stays as it was.
QStringList TornPackage(const QString& folder)
{
    QFile digest(folder + QStringLiteral("/package.sha256"));
    const bool same = digest.open(QIODevice::ReadOnly) && digest.readAll() == PackageDigest(folder);
    return same ? QStringList() : QStringList{"package.kvu"};
}

} // namespace

const std::vector<KillPath>& FlashmondKillPaths()
{
    using namespace std::chrono_literals;
    static const std::vector<KillPath> paths = {
        {"unpack", {"package.kvu", "package.sha256", "tmp"}, PreparePackage, WriteUnpack, TornPackage, 100ms},
    };
    return paths;
}

} // namespace upgradetest
