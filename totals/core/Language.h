#pragma once
// Language files: INI files in the Locale folder, one per language, all texts in section
// [Language]. Every text the program shows is GetLanguageText(key, English default); the
// file is read on every call, so a switched language or an edited file shows at once.
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace totals {

// The value of [Language] `key` in `langFile`, cut to 259 characters, or `defaultText`
// when the file or the key is missing. Touches no widget; any thread may call it.
QString GetLanguageText(const QString& langFile, const QString& key, const QString& defaultText);

struct LanguageEntry
{
    QString name;     // shown in the combo: the file name without its last four characters
    QString fileName; // the real file name in the Locale folder
};

// The "*.ini" files of `localeDir` (matched without regard to case), in case-insensitive
// order of their names; a missing folder gives the single entry "English".
std::vector<LanguageEntry> LoadLanguageEntries(const QString& localeDir);

// The entry the configured language selects: the first entry of that name, else "English",
// else none (-1). A configured name shorter than 2 characters means "English".
int SelectLanguageEntry(const std::vector<LanguageEntry>& entries, const QString& configured);

// The language file path of an entry. The path is built from the listed file name only,
// never from the configured text.
QString LanguageFilePath(const QString& localeDir, const LanguageEntry& entry);

// The column-name table: entries 0 to 16 name the columns of the daily CSV file and of the
// Excel report. The main dialog keeps one, filled by its caption pass; GUI thread only
// (workers take a copy).
constexpr int kColumnNameCount = 17;
using ColumnNameTable = std::array<QString, 100>;

// Fills entries 0-16 from `langFile`; entries 3-7 lose every ':' and their trailing white
// space. A key the file lacks, or whose text is empty, gives the built-in English name, so
// no column of the day file or the report goes without a title. Leaves the table as it is
// when the file does not exist.
void FillColumnNames(const QString& langFile, ColumnNameTable& table);

// The keys of entries 0-16, in order.
const std::array<const char*, kColumnNameCount>& ColumnNameKeys();

// The built-in English names of entries 0-16: the captions the main dialog shows without a
// language file (its labels without their " :").
const std::array<const char*, kColumnNameCount>& BuiltInColumnNames();
// A table with the built-in names in entries 0-16: the names before any language file.
ColumnNameTable BuiltInColumnNameTable();

} // namespace totals
