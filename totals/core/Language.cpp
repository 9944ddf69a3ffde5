/*
 * Reads the language INI files of a Locale folder. LoadLanguageEntries lists the folder's files
 * sorted by name, SelectLanguageEntry picks one by the configured name with English as the
 * fallback, and LanguageFilePath turns that entry into the path that GetLanguageText and
 * FillColumnNames read. FillColumnNames fills entries 0-16 of the column-name table from seventeen
 * keys, giving the built-in English name to each entry left empty.
 */
#include "totals/core/Language.h"

#include "platform/Profile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace totals {

namespace {
constexpr int kMaxLanguageText = 259;
}

QString GetLanguageText(const QString& langFile, const QString& key, const QString& defaultText)
{
    // An empty path gives the default without opening any file.
    if (langFile.isEmpty())
        return defaultText;
    // The file is opened again on each call, so one FillColumnNames pass opens it seventeen times.
    return Profile(langFile)
        .GetProfileString(QStringLiteral("Language"), key, defaultText)
        .left(kMaxLanguageText);
}

std::vector<LanguageEntry> LoadLanguageEntries(const QString& localeDir)
{
    std::vector<LanguageEntry> entries;
    const QDir dir(localeDir);
    if (!dir.exists()) {
        entries.push_back({QStringLiteral("English"), QStringLiteral("English.ini")});
        return entries;
    }
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Readable, QDir::NoSort);
    for (const QFileInfo& info : files) {
        const QString fileName = info.fileName();
        // A bare ".ini" would give an empty name and is skipped; "French.ini" gives the name
        // "French".
        if (fileName.size() <= 4 || !fileName.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive))
            continue;
        entries.push_back({fileName.left(fileName.size() - 4), fileName});
    }
    // Names are ordered ignoring case, then by code unit when they differ only in case. The stable
    // sort keeps directory order for exact duplicates, such as "French.ini" and "French.INI" on a
    // case-sensitive file system.
    std::stable_sort(entries.begin(), entries.end(), [](const LanguageEntry& a, const LanguageEntry& b) {
        const int c = a.name.compare(b.name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    return entries;
}

int SelectLanguageEntry(const std::vector<LanguageEntry>& entries, const QString& configured)
{
    // The match is exact and case-sensitive, and the first one in sorted order wins.
    const QString wanted = configured.size() < 2 ? QStringLiteral("English") : configured;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == wanted)
            return int(i);
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == QLatin1String("English"))
            return int(i);
    // This happens when the list holds neither name. A missing folder never gets here, because it
    // yields an "English" entry.
    return -1;
}

QString LanguageFilePath(const QString& localeDir, const LanguageEntry& entry)
{
    return localeDir + QLatin1Char('/') + entry.fileName;
}

const std::array<const char*, kColumnNameCount>& ColumnNameKeys()
{
    // Entry i of the table is read from key i. Entries 11-13 are the per-row names that the report
    // repeats with " 0" to " 9".
    static const std::array<const char*, kColumnNameCount> keys = {
        "SUMORA_No",          "SUMORA_Date",          "SUMORA_Time",        "SUMORA_Account_Number",
        "SUMORA_Customer_ID", "SUMORA_Customer_Name", "SUMORA_Teller_ID",   "SUMORA_Teller_Name",
        "SUMORA_Mahcine_SN",  "SUMORA_Currency",      "SUMORA_Max_Denom",   "POPUP_Denom",
        "SUMORA_Count",       "SUMORA_Value",         "SUMORA_Total_Count", "SUMORA_Total_Value",
        "SUMORA_Total_Reject"};
    return keys;
}

const std::array<const char*, kColumnNameCount>& BuiltInColumnNames()
{
    static const std::array<const char*, kColumnNameCount> names = {
        "No",          "Date",          "Time",        "Account Number", "Customer ID", "Customer Name",
        "Teller ID",   "Teller Name",   "Machine SN",  "Currency",       "MAX Denom",   "Denom",
        "Count",       "Value",         "Total Count", "Total Value",    "Reject Total"};
    return names;
}

ColumnNameTable BuiltInColumnNameTable()
{
    ColumnNameTable table;
    for (int i = 0; i < kColumnNameCount; ++i)
        table[size_t(i)] = QString::fromLatin1(BuiltInColumnNames()[size_t(i)]);
    return table;
}

void FillColumnNames(const QString& langFile, ColumnNameTable& table)
{
    // A missing file keeps the names already in the table, whether built-in or from an earlier
    // language. Entries 17-99 are never touched here.
    if (langFile.isEmpty() || !QFileInfo(langFile).isFile())
        return;
    const auto& keys = ColumnNameKeys();
    for (int i = 0; i < kColumnNameCount; ++i) {
        QString text = GetLanguageText(langFile, QString::fromLatin1(keys[size_t(i)]), QString());
        // For entries 3-7, a caption such as "Teller ID :" becomes "Teller ID" once its ':' and
        // trailing space are removed.
        if (i >= 3 && i <= 7) {
            text.remove(QLatin1Char(':'));
            while (!text.isEmpty() && text.back().isSpace())
                text.chop(1);
        }
        // A text that trimming emptied, such as ":", also falls back to the built-in name.
        table[size_t(i)] = text.isEmpty() ? QString::fromLatin1(BuiltInColumnNames()[size_t(i)]) : text;
    }
}

} // namespace totals
