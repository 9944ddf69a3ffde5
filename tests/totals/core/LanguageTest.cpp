// Language files: look-up with defaults, the list of languages and the column-name table.
#include "totals/core/Language.h"

#include "SumoraCoreKit.h"
#include "TempFolder.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <gtest/gtest.h>

using namespace sumoratest;
using namespace totals;

// A UTF-16 file with a byte-order mark and an 8-bit file are both read; a key the file lacks, or a
// file that does not exist, gives back the default passed in.
TEST(Language, LookUpUtf16AndEightBitFilesWithDefaults)
{
    testsupport::TempWorkFolder folder;
    const QString utf16 = folder.File("Deutsch.ini");
    WriteFile(utf16,
              Utf16WithBom(QStringLiteral("[Language]\r\nSUMORA_Main_S/W_Ver=Haupt-S/W : "
                                          "\r\nMESSAGE_FAIL_CONNECT=Verbindung fehlgeschlagen – ö\r\n")));
    // The value keeps its colon but loses the space after it.
    EXPECT_EQ(GetLanguageText(utf16, "SUMORA_Main_S/W_Ver", "x"), "Haupt-S/W :");
    EXPECT_EQ(GetLanguageText(utf16, "MESSAGE_FAIL_CONNECT", "Fail Connect!"),
              QStringLiteral("Verbindung fehlgeschlagen – ö"));
    EXPECT_EQ(GetLanguageText(utf16, "MESSAGE_SAVE_FAIL", "Save failed!"), "Save failed!");
    EXPECT_EQ(GetLanguageText(folder.File("none.ini"), "MESSAGE_SAVE_FAIL", "Save failed!"), "Save failed!");

    // 8-bit file; the next look-up sees an edit on disk.
    const QString latin = folder.File("Latin.ini");
    // The literal is split after \xFC because the hex escape would otherwise take in the following
    // f and e as digits.
    WriteFile(latin, "[Language]\nPOPUP_Check=Pr\xFC"
                     "fen\nLong=" +
                         QByteArray(400, 'x') + "\n");
    // The byte \xFC is read as ü through the 8-bit code page.
    EXPECT_EQ(GetLanguageText(latin, "POPUP_Check", "Check"), QStringLiteral("Prüfen"));
    // The 400-character value is expected back cut to 259 characters.
    EXPECT_EQ(GetLanguageText(latin, "Long", "").size(), 259);
    WriteFile(latin, "[Language]\nPOPUP_Check=Neu\n");
    // The file is rewritten between look-ups and the second look-up returns the new text, so
    // nothing read earlier is reused.
    EXPECT_EQ(GetLanguageText(latin, "POPUP_Check", "Check"), "Neu");
}

TEST(Language, ListAndSelection)
{
    testsupport::TempWorkFolder folder;
    const QString locale = folder.File("Locale");
    // No Locale folder: "English" only.
    auto entries = LoadLanguageEntries(locale);
    // Without a Locale folder the list still holds English, which an empty setting selects.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "English");
    EXPECT_EQ(SelectLanguageEntry(entries, ""), 0);

    QDir().mkpath(locale);
    // Only names ending in .ini, in any letter case, are listed, without the extension; notes.txt
    // and Spanish.ini.bak are left out.
    for (const char* name : {"korean.ini", "English.ini", "Deutsch.INI", "notes.txt", "Spanish.ini.bak"})
        WriteFile(locale + "/" + name, "[Language]\n");
    entries = LoadLanguageEntries(locale);
    QStringList names;
    for (const auto& e : entries)
        names << e.name;
    EXPECT_EQ(names, QStringList({"Deutsch", "English", "korean"}));
    // The path keeps the file's own upper-case extension.
    EXPECT_EQ(LanguageFilePath(locale, entries[0]), locale + "/Deutsch.INI");

    struct Case
    {
        const char* configured;
        int index;
    };
    // An empty, unknown or path-like setting falls back to English at index 1; only an exact name
    // such as korean selects its own entry.
    for (const Case c :
         {Case{"", 1}, Case{"X", 1}, Case{"korean", 2}, Case{"French", 1}, Case{"../English", 1}})
        EXPECT_EQ(SelectLanguageEntry(entries, c.configured), c.index) << c.configured;

    // Without English.ini an unknown language selects nothing.
    QFile::remove(locale + "/English.ini");
    entries = LoadLanguageEntries(locale);
    // With English gone, an unknown setting gives -1 while a listed one still selects its index.
    EXPECT_EQ(SelectLanguageEntry(entries, "French"), -1);
    EXPECT_EQ(SelectLanguageEntry(entries, "Deutsch"), 0);
}

TEST(Language, ColumnNamesLoseColonsInEntriesThreeToSevenAndFallBackToEnglish)
{
    testsupport::TempWorkFolder folder;
    ColumnNameTable table = BuiltInColumnNameTable();
    EXPECT_EQ(table[3], "Account Number");
    EXPECT_EQ(table[16], "Reject Total");
    table[0] = "kept";
    // A missing file leaves every entry as it was, even one changed by hand.
    FillColumnNames(folder.File("none.ini"), table);
    EXPECT_EQ(table[0], "kept");

    const QString file = folder.File("Deutsch.ini");
    WriteFile(file, "[Language]\nSUMORA_No=Nr :\nSUMORA_Account_Number=Konto Nummer :\n"
                    "SUMORA_Teller_Name=Kassierer: Name\t:\nSUMORA_Mahcine_SN=Seriennummer:\n"
                    "SUMORA_Currency=\nSUMORA_Teller_ID= :\n");
    FillColumnNames(file, table);
    // Entry 0 lies outside three to seven, so its colon stays.
    EXPECT_EQ(table[0], "Nr :");
    EXPECT_EQ(table[3], "Konto Nummer");
    // Both colons go and the tab left at the end is trimmed.
    EXPECT_EQ(table[7], "Kassierer Name");
    EXPECT_EQ(table[8], "Seriennummer:");
    // A key the file lacks, or one without a text, keeps its column titled in English.
    EXPECT_EQ(table[1], "Date");
    // A text of only a space and a colon is empty once the colon goes, so English stays.
    EXPECT_EQ(table[6], "Teller ID");
    EXPECT_EQ(table[9], "Currency");
    EXPECT_EQ(table[11], "Denom");
}
