/*
 * Reads the language file and Setting.ini through Profile, turns what it reads into lookup sources
 * installed in SerimarkTexts, writes the settings back, and clears leftover temporaries at start.
 * ReadLanguageFile produces the 95 texts, and LoadLanguage installs a closure over that list, so
 * later LangText calls never read the file again. SerimarkSettings::Read fills the struct, and
 * InstallSettings copies it into the setting source. RemoveStartLeftovers builds the folder list
 * from Config, the ini file's folder, Data and its day folders, then passes it to the platform's
 * removal of stale temporaries.
 */
#include "serials/core/SerimarkConfig.h"

#include "serials/core/SerimarkTexts.h"
#include "serials/core/SniExport.h"

#include "platform/Profile.h"
#include "platform/TempFiles.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <functional>

namespace serials {

namespace {
// Section names used for every lookup and write in this file.
const QString kLangSection = QStringLiteral("LANGUAGE");
const QString kSettingSection = QStringLiteral("Setting");
// The newest day folders whose export folders the start looks through.
constexpr qsizetype kSweptExportDays = 7;

// The folders directly in `folder`; links to folders are left out.
QStringList SubFolders(const QString& folder)
{
    // Entries come back unsorted, so any order a caller needs is up to the caller.
    QStringList out;
    const QDir dir(folder);
    for (const QString& name :
         dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted))
        out << dir.filePath(name);
    return out;
}
} // namespace

QString LanguageFilePath(const QString& curDir)
{
    return curDir + QStringLiteral("/Config/Serimark_String.ini");
}

QString SettingFilePath(const QString& curDir)
{
    return curDir + QStringLiteral("/Config/Setting.ini");
}

QString LangValueText(const QString& value)
{
    // For example "=Com Port" gives first 0 and next -1, so the text is "Com Port"; "=A=B" gives
    // first 0 and next 2, so the text is "A".
    const qsizetype first = value.indexOf(QLatin1Char('='));
    if (first < 0)
        return QString();
    const qsizetype next = value.indexOf(QLatin1Char('='), first + 1);
    return next < 0 ? value.mid(first + 1) : value.mid(first + 1, next - first - 1);
}

QStringList ReadLanguageFile(const QString& path, bool* found)
{
    // Whether the file exists is checked once; when it is missing, no key is looked up in it and
    // every entry takes its default.
    const bool exists = QFileInfo(path).isFile();
    if (found)
        *found = exists;
    QStringList texts;
    texts.reserve(kLangKeys);
    const Profile file(path);
    for (int n = 1; n <= kLangKeys; ++n) {
        // The default gets a leading "=" so that it passes through LangValueText the same way a
        // file value does: key 3 becomes "=Com Port", which comes back as "Com Port".
        const QString def = QLatin1Char('=') + DefaultLangText(n);
        // Keys are five zero-padded digits, so n = 7 asks for "00007".
        QString value = exists ? file.GetProfileString(kLangSection, QString::asprintf("%05d", n), def) : def;
        // Only the first kLangMaxValue characters are kept before the text is cut out, so text
        // past that length never reaches the result.
        texts << LangValueText(value.left(kLangMaxValue));
    }
    return texts;
}

bool LoadLanguage(const QString& path)
{
    bool found = false;
    const QStringList texts = ReadLanguageFile(path, &found);
    // Clearing the source makes LangText fall back to DefaultLangText.
    if (!found) {
        SetLangTextSource({});
        return false;
    }
    SetLangTextSource(
        [texts](int key) { return key >= 1 && key <= texts.size() ? texts[key - 1] : QString(); });
    return true;
}

bool SerimarkSettings::Read(const QString& path)
{
    *this = SerimarkSettings();
    // The fields were reset just above, so a missing file leaves three empty strings and
    // sniFileDelete false.
    if (!QFileInfo(path).isFile())
        return false;
    const Profile file(path);
    serverPort = file.GetProfileString(kSettingSection, QStringLiteral("SERVER_PORT")).trimmed();
    bankName = file.GetProfileString(kSettingSection, QStringLiteral("BANK_NAME")).trimmed();
    branchName = file.GetProfileString(kSettingSection, QStringLiteral("BRANCH_NAME")).trimmed();
    // The test is case-sensitive and runs after trimming: " Yes" counts, "y" does not.
    sniFileDelete = file.GetProfileString(kSettingSection, QStringLiteral("SNI_FILE_DELETE"))
                        .trimmed()
                        .startsWith(QLatin1Char('Y'));
    return true;
}

bool SerimarkSettings::Write(const QString& path) const
{
    // The result of mkpath is not checked; if the folder cannot be made, the writes below fail
    // instead.
    QDir().mkpath(QFileInfo(path).absolutePath());
    Profile file(path);
    // Each later write is placed before "&& ok", so it still runs after an earlier one has failed,
    // and the result is true only when all four succeed.
    bool ok = file.WriteProfileString(kSettingSection, QStringLiteral("SERVER_PORT"), serverPort);
    ok = file.WriteProfileString(kSettingSection, QStringLiteral("BANK_NAME"), bankName) && ok;
    ok = file.WriteProfileString(kSettingSection, QStringLiteral("BRANCH_NAME"), branchName) && ok;
    ok = file.WriteProfileString(kSettingSection, QStringLiteral("SNI_FILE_DELETE"),
                                 sniFileDelete ? QStringLiteral("Y") : QStringLiteral("N")) &&
         ok;
    return ok;
}

void InstallSettings(const SerimarkSettings& settings)
{
    // The settings are captured by value, so the installed source keeps the values as they were at
    // this call; keys match without regard to case, and any other key gets an empty string.
    SetSettingSource([settings](const QString& key) {
        if (key.compare(QLatin1String("SERVER_PORT"), Qt::CaseInsensitive) == 0)
            return settings.serverPort;
        if (key.compare(QLatin1String("BANK_NAME"), Qt::CaseInsensitive) == 0)
            return settings.bankName;
        if (key.compare(QLatin1String("BRANCH_NAME"), Qt::CaseInsensitive) == 0)
            return settings.branchName;
        if (key.compare(QLatin1String("SNI_FILE_DELETE"), Qt::CaseInsensitive) == 0)
            return settings.sniFileDelete ? QStringLiteral("Y") : QStringLiteral("N");
        return QString();
    });
}

int RemoveStartLeftovers(const QString& curDir, const QString& winIniPath)
{
    const QString data = curDir + QStringLiteral("/Data");
    // The Config folder, the folder holding winIniPath, and Data itself are always swept.
    QStringList folders{curDir + QStringLiteral("/Config"), QFileInfo(winIniPath).absolutePath(), data};
    // Every day folder (recordings, received files and the Excel exports, whose temporary
    // workbook is as large as the export); the JPEG and RAW exports' folders, which hold a
    // file per record or cell and whose leftover is one small file, of the newest days only.
    QStringList days = SubFolders(data);
    // Day folders are sorted in descending order of full path, and the loop goes further down only
    // in the first kSweptExportDays of that order.
    std::sort(days.begin(), days.end(), std::greater<>());
    for (qsizetype d = 0; d < days.size(); ++d) {
        folders << days[d];
        // With 10 day folders, indexes 0 to 6 also add their subfolders, while 7 to 9 add only the
        // day folder.
        if (d >= kSweptExportDays)
            continue;
        for (const QString& exported : SubFolders(days[d])) {
            folders << exported;
            // A folder named kRawFolder adds one more level, its own subfolders.
            if (QFileInfo(exported).fileName() == QLatin1String(kRawFolder))
                folders += SubFolders(exported);
        }
    }
    // The count returned is whatever the platform removal reports for the whole list.
    return platform::RemoveStaleTemporariesIn(folders);
}

} // namespace serials
