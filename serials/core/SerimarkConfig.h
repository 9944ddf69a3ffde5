#pragma once
// The language file Config/Serimark_String.ini and the settings file Config/Setting.ini.
//
// The language file's section "LANGUAGE" holds keys 00001 to 00095; each value is written
// as "=" and the text ("00001==Machine Serial Number"), and the text of a key is the part of
// its value after the first "=" and before the next one. Setting.ini's section "Setting"
// holds SERVER_PORT, BANK_NAME, BRANCH_NAME and SNI_FILE_DELETE.
#include <QString>
#include <QStringList>

namespace serials {

constexpr int kLangKeys = 95;
constexpr int kLangMaxValue = 259; // characters of a value that are read

// Path of each file under the start folder.
QString LanguageFilePath(const QString& curDir);
QString SettingFilePath(const QString& curDir);

// The text of a language value as the file writes it: after the first "=" up to the next;
// empty when the value holds no "=".
QString LangValueText(const QString& value);

// Reads the 95 texts of the language file (defaults for missing keys; all defaults when the
// file is missing, then `found` is false).
QStringList ReadLanguageFile(const QString& path, bool* found = nullptr);

// Reads the language file and installs its texts for LangText. False when the file is
// missing (the built-in texts stay).
bool LoadLanguage(const QString& path);

// Setting.ini, read and written through the profile rules; values are trimmed.
struct SerimarkSettings
{
    QString serverPort;
    QString bankName;
    QString branchName;
    bool sniFileDelete = false; // SNI_FILE_DELETE starting with "Y"

    // False when the file does not exist (the fields stay empty).
    bool Read(const QString& path);
    // Writes the four keys (SNI_FILE_DELETE as "Y" or "N"), creating the file and its folder
    // when missing; false unless every write succeeded.
    bool Write(const QString& path) const;
};

// Installs Setting.ini's values (as read now) for SettingValue.
void InstallSettings(const SerimarkSettings& settings);

// Removes what runs of Serimark that have ended left of their temporary files in the folders
// it writes into: Config under the start folder `curDir`; Data and its day folders; in the
// newest seven day folders, the JPEG and RAW exports' folders (a JPEG folder per SNI file,
// RAW and its character folders); and the folder of `winIniPath`. A folder not looked at
// here (an older day's export folder, the folder of an SNI file opened from elsewhere) is
// cleared at the next write into it. The start does this before anything is written;
// returns how many it removed.
int RemoveStartLeftovers(const QString& curDir, const QString& winIniPath);

} // namespace serials
