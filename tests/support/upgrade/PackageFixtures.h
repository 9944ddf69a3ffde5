#pragma once
// Upgrade packages for tests, benchmarks and seeds: ZIP archives written with libzip, with
// entry names taken as they stand (so hostile names can be made too).
#include "upgrade/core/UpgradePackage.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <utility>
#include <vector>

#include <zip.h>

namespace upgradetest {

struct PackageEntry
{
    QByteArray name;
    QByteArray data;
    bool stored = false; // no compression
};

// Writes the archive; false on any libzip error.
inline bool WritePackage(const QString& path, const std::vector<PackageEntry>& entries)
{
    QFile::remove(path);
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        return false;
    for (const PackageEntry& e : entries) {
        zip_source_t* source = zip_source_buffer(archive, e.data.constData(), zip_uint64_t(e.data.size()), 0);
        if (source == nullptr) {
            zip_discard(archive);
            return false;
        }
        zip_int64_t index = -1;
        if (e.name.endsWith('/')) {
            zip_source_free(source);
            index = zip_dir_add(archive, e.name.constData(), ZIP_FL_ENC_RAW);
        } else {
            index = zip_file_add(archive, e.name.constData(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
            if (index < 0)
                zip_source_free(source);
        }
        if (index < 0) {
            zip_discard(archive);
            return false;
        }
        if (e.stored)
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    return zip_close(archive) == 0;
}

// An UpgradeInfo.txt with the type and the given part lines.
inline QByteArray InfoText(const QByteArray& type, const std::vector<QByteArray>& lines = {})
{
    QByteArray text = " Result Type : " + type + "\r\n";
    for (const QByteArray& line : lines)
        text += line + "\r\n";
    return text;
}

// The largest package allowed: as many entries as a package may hold and as many bytes, a
// type 1 package whose MAIN and boot files are found (SM_0.bin, BH_1.bin). The entries share
// one buffer of the largest part.
inline std::vector<PackageEntry> LargestPackage()
{
    const QByteArray info = InfoText("Korvelo U1", {"xMain Source File Path : SM"});
    const int extra = int(flashmond::kMaxPackageEntries) - 9; // beside the info file and eight files
    const QByteArray part(int(flashmond::kMaxPackageEntrySize), '\0');
    std::vector<PackageEntry> entries{{"UpgradeInfo.txt", info}};
    for (int i = 0; i < 7; ++i)
        entries.push_back({"SM_" + QByteArray::number(i) + ".bin", part});
    entries.push_back({"BH_1.bin", part.left(part.size() - info.size() - extra)});
    for (int i = 0; i < extra; ++i)
        entries.push_back({"n" + QByteArray::number(i), "1"});
    return entries;
}

} // namespace upgradetest
