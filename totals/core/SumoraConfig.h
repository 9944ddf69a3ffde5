#pragma once
// Sumora's configuration files in the Config folder under the start folder:
// ConfigInfo.conf (CSV folder, language, code page, teller pass phrase), CurrencyCode.conf
// (currency numbers of the printer-stream machine to three-letter codes) and
// MachineInfo.ini (product, series and style names of the binary-protocol machine).
// All profile access goes through Profile, which keeps each file's encoding and lines.
#include "totals/core/CodePage.h"

#include <QString>
#include <QStringList>

namespace totals {

// Buffer sizes of the stored texts, in characters.
namespace ConfigLimits {
constexpr int CsvSavePath = 259;
constexpr int Language = 63;
constexpr int MachineInfoValue = 259;
constexpr int CurrencyCode = 3;
} // namespace ConfigLimits

// The default pass phrase of the teller file: every teller file is keyed with it unless
// [Config] "TellerPassPhrase" names another.
inline constexpr const char* kDefaultTellerPassPhrase = "KEPRAVIN";

class ConfigInfo
{
public:
    explicit ConfigInfo(QString path);
    const QString& Path() const { return m_path; }

    QString CsvSavePath() const; // [Config] csvSavePath, cut to 259
    bool SetCsvSavePath(const QString& folder);
    QString Language() const; // [Config] Language as stored, cut to 63
    bool SetLanguage(const QString& name);
    // Read only: the code page of the 8-bit files (UTF-8 when absent).
    QString CodePageName() const;
    // Read only: the teller file's pass phrase (the default when absent or empty).
    QString TellerPassPhrase() const;

private:
    QString m_path;
};

// Removes what runs of Sumora that have ended left of their temporary files in the folders it
// writes into: Config and Data under `programDir`, the CSV folder ConfigInfo.conf names and
// the system's temporary folder (where the totals workbook's rows are spooled). The start
// does this before anything is written; returns how many it removed.
int RemoveStartLeftovers(const QString& programDir);

// The code of currency `number` (0-255) in CurrencyCode.conf [Currency], cut to three
// characters; "N/A" when the file or the key is missing.
QString CurrencyCodeFor(const QString& currencyCodePath, int number);

class MachineInfo
{
public:
    // Reads [Product] "1", "2", ... and [Series] the same way up to the first missing or
    // empty value, then the style lines: every line after the first one that contains
    // "Style", up to the first empty line. Returns false when the file cannot be read (the
    // product and series lists read before stay, the style list is empty).
    bool Load(const QString& path, const CodePage& codePage);

    const QStringList& Products() const { return m_products; }
    const QStringList& Series() const { return m_series; }
    const QStringList& Styles() const { return m_styles; }

    // The product and series texts of the product number the machine reports (1-based);
    // empty for 0 or a number past either list.
    QString ProductText(int productNumber) const;
    QString SeriesText(int productNumber) const;
    // The text of the first style line with this number; empty when none has it.
    QString LookupStyle(int styleNumber) const;

private:
    QStringList m_products;
    QStringList m_series;
    QStringList m_styles;
};

} // namespace totals
