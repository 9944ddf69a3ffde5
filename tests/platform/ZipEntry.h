#pragma once
// One entry of a zip file, unpacked, for tests that look into the parts of a workbook.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <zip.h>

namespace workbooktest {

// The entry's bytes; empty when the file or the entry is missing.
inline QByteArray ZipEntry(const QString& zipPath, const QString& name)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &error);
    if (!zip)
        return {};
    QByteArray data;
    zip_stat_t st;
    if (zip_stat(zip, name.toUtf8().constData(), 0, &st) == 0) {
        data.resize(qsizetype(st.size));
        zip_file_t* file = zip_fopen(zip, name.toUtf8().constData(), 0);
        zip_fread(file, data.data(), st.size);
        zip_fclose(file);
    }
    zip_discard(zip);
    return data;
}

} // namespace workbooktest
