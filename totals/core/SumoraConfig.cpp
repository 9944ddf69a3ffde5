/*
 * Reads and writes Sumora's profile settings and parses the machine-description file. ConfigInfo
 * holds only a path and opens a new Profile on it for every get or set, so each value comes from
 * the file at call time; most getters cut their result to a ConfigLimits size. MachineInfo::Load
 * fills three lists. ProductText and SeriesText then index the first two (1-based), and
 * LookupStyle searches the third by the number before '='.
 */
#include "totals/core/SumoraConfig.h"

#include "platform/Files.h"
#include "platform/Profile.h"
#include "platform/TempFiles.h"

#include <QDir>
#include <QFile>

namespace totals {

namespace {
const QString kConfig = QStringLiteral("Config");
// Size limit handed to ReadRegularFile when Load reads the whole file for its style lines.
constexpr qsizetype kMaxMachineInfoSize = 4 * 1024 * 1024;
} // namespace

ConfigInfo::ConfigInfo(QString path) : m_path(std::move(path)) {}

QString ConfigInfo::CsvSavePath() const
{
    return Profile(m_path)
        .GetProfileString(kConfig, QStringLiteral("csvSavePath"))
        .left(ConfigLimits::CsvSavePath);
}

bool ConfigInfo::SetCsvSavePath(const QString& folder)
{
    return Profile(m_path).WriteProfileString(kConfig, QStringLiteral("csvSavePath"), folder);
}

QString ConfigInfo::Language() const
{
    return Profile(m_path).GetProfileString(kConfig, QStringLiteral("Language")).left(ConfigLimits::Language);
}

bool ConfigInfo::SetLanguage(const QString& name)
{
    return Profile(m_path).WriteProfileString(kConfig, QStringLiteral("Language"), name);
}

QString ConfigInfo::CodePageName() const
{
    return Profile(m_path).GetProfileString(kConfig, QStringLiteral("CodePage"));
}

QString ConfigInfo::TellerPassPhrase() const
{
    const QString value = Profile(m_path).GetProfileString(kConfig, QStringLiteral("TellerPassPhrase"));
    // An empty stored value counts as absent, so a blank key still gives the default phrase.
    return value.isEmpty() ? QString::fromLatin1(kDefaultTellerPassPhrase) : value;
}

int RemoveStartLeftovers(const QString& programDir)
{
    // The CSV folder is read from Config/ConfigInfo.conf before any removal, so it is among the
    // folders searched; the count returned is RemoveStaleTemporariesIn's.
    const QString config = programDir + QStringLiteral("/Config");
    return platform::RemoveStaleTemporariesIn(
        {config, programDir + QStringLiteral("/Data"),
         ConfigInfo(config + QStringLiteral("/ConfigInfo.conf")).CsvSavePath(), QDir::tempPath()});
}

QString CurrencyCodeFor(const QString& currencyCodePath, int number)
{
    // Passed as the profile default; it is three characters, so the cut to
    // ConfigLimits::CurrencyCode keeps it whole. The key is the number in decimal: 36 looks up
    // "36".
    const QString na = QStringLiteral("N/A");
    return Profile(currencyCodePath)
        .GetProfileString(QStringLiteral("Currency"), QString::number(number), na)
        .left(ConfigLimits::CurrencyCode);
}

bool MachineInfo::Load(const QString& path, const CodePage& codePage)
{
    // All three lists are emptied first, so a failed or repeated Load never mixes in entries from
    // an earlier file.
    m_products.clear();
    m_series.clear();
    m_styles.clear();
    const Profile profile(path);
    const auto readList = [&profile](const QString& section, QStringList& list) {
        for (int n = 1;; ++n) {
            const QString value =
                profile.GetProfileString(section, QString::number(n)).left(ConfigLimits::MachineInfoValue);
            // Numbering stops at the first gap: with keys 1, 2 and 4 present, only two entries are
            // read.
            if (value.isEmpty())
                break;
            list.append(value);
        }
    };
    readList(QStringLiteral("Product"), m_products);
    readList(QStringLiteral("Series"), m_series);

    QByteArray bytes;
    if (!platform::ReadRegularFile(path, kMaxMachineInfoSize, &bytes).Whole())
        return false;
    // The raw bytes are decoded with the given code page before they are split into lines.
    const QString text = codePage.Decode(bytes);
    // Lines as a text-mode read gives them: split at LF, a trailing CR dropped.
    bool inStyles = false;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!inStyles) {
            // Every line up to and including the first one that contains "Style" anywhere, such as
            // "[Style]", is skipped.
            inStyles = line.contains(QLatin1String("Style"));
            continue;
        }
        if (line.isEmpty())
            break;
        m_styles.append(line);
    }
    // A file that ends in a line break gives one last empty piece, which ends the list
    // just as the end of the file does.
    return true;
}

QString MachineInfo::ProductText(int productNumber) const
{
    if (productNumber < 1 || productNumber > m_products.size())
        return QString();
    return m_products.at(productNumber - 1);
}

QString MachineInfo::SeriesText(int productNumber) const
{
    if (productNumber < 1 || productNumber > m_series.size())
        return QString();
    return m_series.at(productNumber - 1);
}

QString MachineInfo::LookupStyle(int styleNumber) const
{
    for (const QString& line : m_styles) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // The part before '=' read as a decimal number: leading blanks, an optional sign and
        // the digits up to the first other character; no digits at all matches nothing.
        const QString head = line.left(eq).trimmed();
        // Hand parsing stops at the first non-digit, so "7a=Blue" matches style 7 and " -3 =Red"
        // matches -3.
        qsizetype i = 0;
        bool negative = false;
        if (i < head.size() && (head[i] == QLatin1Char('-') || head[i] == QLatin1Char('+')))
            negative = head[i++] == QLatin1Char('-');
        qint64 value = 0;
        qsizetype digits = 0;
        // The loop stops once value reaches 2^40. The value then stays below 2^44 and cannot
        // overflow, and any such value is larger than every int, so that line cannot match.
        while (i < head.size() && head[i].isDigit() && head[i].unicode() < 128 && value < (qint64(1) << 40)) {
            value = value * 10 + (head[i].unicode() - '0');
            ++i;
            ++digits;
        }
        if (digits == 0)
            continue;
        if ((negative ? -value : value) != styleNumber)
            continue;
        const QString rest = line.mid(eq + 1);
        const qsizetype eq2 = rest.indexOf(QLatin1Char('='));
        // Text between the first and second '=': "3=Gold=x" and "3=Gold" both give "Gold".
        return eq2 < 0 ? rest : rest.left(eq2);
    }
    return QString();
}

} // namespace totals
