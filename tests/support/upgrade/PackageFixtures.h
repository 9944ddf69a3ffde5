#pragma once
// Upgrade packages for tests, benchmarks and seeds: ZIP archives written with libzip, with
// entry names taken as they stand (so hostile names can be made too).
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

} // namespace upgradetest
