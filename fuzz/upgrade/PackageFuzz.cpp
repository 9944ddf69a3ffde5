// Feeds arbitrary bytes as an upgrade package (.KVU): unpacked into a private folder, its
// UpgradeInfo.txt read and its files scanned. Whatever the archive says, the private folder
// holds only regular files directly inside it, nothing appears beside it, and the clean-up
// leaves nothing behind.
#include "upgrade/core/UpgradePackage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace flashmond;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir root;
    static const QString tmp = [] {
        QDir(root.path()).mkpath(QStringLiteral("tmp"));
        qputenv("TMPDIR", QFile::encodeName(root.filePath(QStringLiteral("tmp"))));
        return root.filePath(QStringLiteral("tmp"));
    }();
    const QString path = root.filePath(QStringLiteral("in.KVU"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QString folder;
    const flashmond::PackageError error = flashmond::OpenPackage(path, folder);
    if ((error == flashmond::PackageError::None) == folder.isEmpty())
        std::abort();
    if (!folder.isEmpty()) {
        if (QFileInfo(folder).absolutePath() != QFileInfo(tmp).absoluteFilePath())
            std::abort();
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            if (!entry.isFile() || entry.isSymLink())
                std::abort();
        }
        flashmond::UpgradeInfo info;
        if (flashmond::ReadUpgradeInfo(folder, info)) {
            flashmond::UpgradeFiles files;
            flashmond::ScanPackage(folder, info.fileType, files);
        }
        flashmond::RemovePackageFolder(folder);
        QDir(folder).removeRecursively(); // kept .VU1/.VU2 files
    }
    if (!QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        std::abort();
    return 0;
}
