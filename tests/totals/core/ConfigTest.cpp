// Configuration files: MachineInfo.ini lists and styles, CurrencyCode.conf look-ups and the
// ConfigInfo.conf keys; what the start sweeps from the folders the program writes into.
#include "totals/core/SumoraConfig.h"

#include "ReaderProcess.h"
#include "SumoraCoreKit.h"
#include "TempFolder.h"

#include "platform/TempFiles.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace sumoratest;
using namespace totals;

namespace {

struct MachineInfoCase
{
    const char* what;
    const char* text; // LF line ends; each case also runs with CR LF
    QStringList products;
    QStringList series;
    QStringList styles;
};

} // namespace

// Each case is loaded twice, once as written and once with every LF turned into CR LF, and both
// runs must give the same lists. The cases show the parse rules. The product and series lists stop
// at the first missing key number or the first empty value, so P4 and P3 are never read. Styles
// are kept as whole "key=value" lines, duplicates and extra '=' included, up to a blank line or
// the end of the file.
TEST(MachineInfo, ListsAndStylesWithEitherLineEnd)
{
    const MachineInfoCase cases[] = {
        {"gap in keys", "[Product]\n1=P1\n2=P2\n4=P4\n[Series]\n1=S1\n", {"P1", "P2"}, {"S1"}, {}},
        {"empty value ends", "[Product]\n1=P1\n2=\n3=P3\n", {"P1"}, {}, {}},
        {"styles",
         "[Product]\n1=A\n[Style]\n07=Foo\n7=Foo=Bar\n\n9=After\n",
         {"A"},
         {},
         {"07=Foo", "7=Foo=Bar"}},
        {"styles to end", "[Style]\n1=One\n2=Two", {}, {}, {"1=One", "2=Two"}},
    };
    // One file path is reused, and each round overwrites the file before loading it.
    testsupport::TempWorkFolder folder;
    const QString path = folder.File("MachineInfo.ini");
    for (const auto& c : cases) {
        for (bool crlf : {false, true}) {
            QByteArray bytes(c.text);
            // The line ends are swapped in the raw bytes, before Load sees them.
            if (crlf)
                bytes.replace("\n", "\r\n");
            WriteFile(path, bytes);
            // A fresh MachineInfo for every round, so no list can carry over from the case before.
            MachineInfo info;
            ASSERT_TRUE(info.Load(path, CodePage()));
            // The bool streams as 0 or 1 and tells which line-end run failed.
            EXPECT_EQ(info.Products(), c.products) << c.what << crlf;
            EXPECT_EQ(info.Series(), c.series) << c.what << crlf;
            EXPECT_EQ(info.Styles(), c.styles) << c.what << crlf;
        }
    }
}

TEST(MachineInfo, LookupsStayInsideTheLists)
{
    testsupport::TempWorkFolder folder;
    const QString path = folder.File("MachineInfo.ini");
    // The style section mixes a key with a leading zero, a duplicate key, a key that is not a
    // number, an empty key and a value holding a second '='.
    WriteFile(path,
              "[Product]\n1=P1\n2=P2\n[Series]\n1=S1\n[Style]\n07=Foo\n7=Other\nx=Bad\n=NoNumber\n8=A=B\n");
    MachineInfo info;
    ASSERT_TRUE(info.Load(path, CodePage()));
    EXPECT_EQ(info.ProductText(1), "P1");
    EXPECT_EQ(info.ProductText(2), "P2");
    // Product numbers are 1-based positions in the list. Zero, a number past the end (3 for two
    // entries) and negatives all give an empty string, not a failure.
    EXPECT_EQ(info.ProductText(0), "");
    EXPECT_EQ(info.ProductText(3), "");
    EXPECT_EQ(info.ProductText(-5), "");
    EXPECT_EQ(info.SeriesText(1), "S1");
    EXPECT_EQ(info.SeriesText(2), "");     // series list shorter than the product list
    // LookupStyle(8) below gives "A" from "8=A=B", so a style value ends at its second '='.
    EXPECT_EQ(info.LookupStyle(7), "Foo"); // leading zero, first line wins
    EXPECT_EQ(info.LookupStyle(8), "A");
    EXPECT_EQ(info.LookupStyle(0), "");
    EXPECT_EQ(info.LookupStyle(99), "");

    // A failed Load leaves every list empty, and lookups on it still answer with empty strings.
    MachineInfo missing;
    EXPECT_FALSE(missing.Load(folder.File("none.ini"), CodePage()));
    EXPECT_TRUE(missing.Products().isEmpty());
    EXPECT_EQ(missing.ProductText(1), "");
}

TEST(CurrencyCode, CutToThreeOrNotAvailable)
{
    testsupport::TempWorkFolder folder;
    const QString path = folder.File("CurrencyCode.conf");
    // Both a missing file and a missing key give "N/A". A value longer than three characters keeps
    // its first three ("USDX" becomes "USD"), and a shorter one is kept whole ("EU").
    EXPECT_EQ(CurrencyCodeFor(path, 1), "N/A");
    WriteFile(path, "[Currency]\n1=USDX\n2=EU\n");
    EXPECT_EQ(CurrencyCodeFor(path, 1), "USD");
    EXPECT_EQ(CurrencyCodeFor(path, 2), "EU");
    EXPECT_EQ(CurrencyCodeFor(path, 3), "N/A");
}

TEST(ConfigInfo, KeysDefaultsAndReadOnlySettings)
{
    testsupport::TempWorkFolder folder;
    // The const object is built before the file exists, yet it reports the values written later.
    // The getters therefore go by the file as it is at call time, not by a copy made at
    // construction.
    const ConfigInfo config(folder.File("ConfigInfo.conf"));
    EXPECT_EQ(config.CsvSavePath(), "");
    // With no file, the passphrase has a built-in default and the code page is UTF-8.
    EXPECT_EQ(config.TellerPassPhrase(), "KEPRAVIN");
    EXPECT_TRUE(CodePage(config.CodePageName()).IsUtf8());
    // The csvSavePath key is spelled with a lowercase c, and its 300-character value comes back
    // cut to 259 characters.
    WriteFile(config.Path(), "[Config]\nTellerPassPhrase=Other\nCodePage=windows-1252\ncsvSavePath=" +
                                 QByteArray(300, 'a') + "\n");
    EXPECT_EQ(config.TellerPassPhrase(), "Other");
    EXPECT_FALSE(CodePage(config.CodePageName()).IsUtf8());
    EXPECT_EQ(config.CsvSavePath().size(), 259);
}

// The start sweeps Config, Data and the system's temporary folder of Sumora's own temporary
// files whose run has ended, and takes nothing else: a folder under such a name, a folder
// named as a private unpack folder of the program, and Serimark's leftover stay whole.
TEST(StartLeftovers, OnlyTheProgramsOwnFilesOfEndedRunsGo)
{
    testsupport::TempWorkFolder work;
    // The program's prefix, and a temporary folder of the test's own, for this test only.
    struct Restore
    {
        // Restore records TMPDIR and the prefix when it is built, and its destructor puts them
        // back even when an ASSERT leaves the test early.
        bool tmpSet = qEnvironmentVariableIsSet("TMPDIR");
        QByteArray tmp = qgetenv("TMPDIR");
        QString prefix = platform::TemporaryPrefix();
        ~Restore()
        {
            if (tmpSet)
                qputenv("TMPDIR", tmp);
            else
                qunsetenv("TMPDIR");
            platform::SetTemporaryPrefix(prefix);
        }
    } restore;
    // Pointing TMPDIR inside the work folder makes the system temporary folder that the sweep
    // visits one that this test built.
    qputenv("TMPDIR", QFile::encodeName(work.File("tmp")));
    platform::SetTemporaryPrefix("sumora");
    // A process id with no running process behind it, so names built from it count as left by an
    // ended run.
    const qint64 ended = testsupport::EndedProcessId();
    const QString staleFile = QStringLiteral(".sumora-%1-0123456789abcdef.tmp").arg(ended);
    // Three folders that must survive: the stale-file pattern used as a folder name, the pattern
    // without the dot and ".tmp", and the pattern under another prefix.
    const QStringList folders = {QStringLiteral(".sumora-%1-fedcba9876543210.tmp").arg(ended),
                                 QStringLiteral("sumora-%1-0123456789abcdef").arg(ended),
                                 QStringLiteral(".serimark-%1-0123456789abcdef.tmp").arg(ended)};
    const QStringList places = {work.File("Config"), work.File("Data"), work.File("tmp")};
    for (const QString& place : places) {
        ASSERT_TRUE(QDir().mkpath(place));
        WriteFile(place + "/" + staleFile, "stale");
        for (const QString& folder : folders) {
            ASSERT_TRUE(QDir().mkpath(place + "/" + folder + "/inner"));
            WriteFile(place + "/" + folder + "/data.csv", "kept");
            // A stale-looking file inside each folder checks that the sweep does not go down into
            // folders.
            WriteFile(place + "/" + folder + "/inner/" + staleFile, "kept too");
        }
    }

    // Three is one stale file in each of the three places. Files inside the kept folders are
    // neither removed nor counted.
    EXPECT_EQ(RemoveStartLeftovers(work.Path()), 3);
    // Sorted to match entryList's QDir::Name order, so that after the sweep only the three folders
    // are left in each place.
    QStringList left = folders;
    left.sort();
    for (const QString& place : places) {
        SCOPED_TRACE(place.toStdString());
        // Hidden is needed because most of the names start with a dot.
        const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
        EXPECT_EQ(QDir(place).entryList(all, QDir::Name).join(' ').toStdString(),
                  left.join(' ').toStdString());
        for (const QString& folder : folders) {
            EXPECT_EQ(ReadFile(place + "/" + folder + "/data.csv").toStdString(), "kept")
                << folder.toStdString();
            EXPECT_EQ(ReadFile(place + "/" + folder + "/inner/" + staleFile).toStdString(), "kept too")
                << folder.toStdString();
        }
    }
}
