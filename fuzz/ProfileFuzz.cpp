// Feeds arbitrary bytes to the profile reader as the contents of an INI file, then writes a
// key and deletes it again, so both the reading and the splicing of lines get exercised.
#include "platform/Profile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void WriteInput(const QString& path, const std::uint8_t* data, std::size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    if (file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A folder in memory when the system has one: every input is a file the reader opens,
    // and the writes replace it atomically, so the disk would set the pace.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/fuzz_profile-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/fuzz_profile-XXXXXX"));
    if (!dir.isValid())
        std::abort();
    const QString path = dir.filePath(QStringLiteral("fuzz.ini"));
    WriteInput(path, data, size);

    Profile profile(path);
    const QStringList sections = profile.GetSectionNames();
    for (const QString& section : sections) {
        for (const QString& key : profile.GetSectionKeys(section)) {
            profile.GetProfileString(section, key, QStringLiteral("default"));
            profile.GetProfileInt(section, key, -1);
        }
    }
    profile.GetProfileString(QStringLiteral("Language"), QStringLiteral("SUMORA_Main_S/W_Ver"));
    profile.GetProfileInt(QStringLiteral("Setting"), QStringLiteral("SERVER_PORT"), 0);

    // A write must leave every other section readable as before, and reading back the key
    // must give what was written.
    const QString section = sections.isEmpty() ? QStringLiteral("Fuzz") : sections.first();
    if (profile.WriteProfileString(section, QStringLiteral("FuzzKey"), QStringLiteral("value"))) {
        if (profile.GetProfileString(section, QStringLiteral("FuzzKey")) != QStringLiteral("value"))
            std::abort();
        const QStringList after = profile.GetSectionNames();
        for (const QString& name : sections) {
            if (!after.contains(name))
                std::abort();
        }
        profile.DeleteKey(section, QStringLiteral("FuzzKey"));
        profile.DeleteSection(section);
    }
    return 0;
}
