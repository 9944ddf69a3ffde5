// Feeds arbitrary bytes to the language look-up as a language file: texts, the column-name
// table and the language list of a Locale folder holding that file.
#include "totals/core/Language.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    const QString path = dir.filePath(QStringLiteral("Fuzz.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    if (GetLanguageText(path, QStringLiteral("SUMORA_Main_S/W_Ver"), QString()).size() > 259)
        std::abort();
    GetLanguageText(path, QStringLiteral("MESSAGE_FAIL_CONNECT"), QStringLiteral("Fail Connect!"));
    ColumnNameTable table;
    FillColumnNames(path, table);
    const auto entries = LoadLanguageEntries(dir.path());
    SelectLanguageEntry(entries, QStringLiteral("Fuzz"));
    return 0;
}
