// Profile files: Windows matching rules, the three encodings, byte-exact writes, and files
// that are damaged or hostile. Every case works on real files in a temporary folder.
#include "platform/Profile.h"
#include "FileFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>

namespace {

// Builds UTF-16LE bytes without a BOM by writing each UTF-16 code unit as its low byte and then
// its high byte. For example, 'A' (0x0041) becomes 41 00 and U+00E4 becomes E4 00. Each QChar is
// one code unit, so a lone surrogate is written unchanged, which the surrogate test relies on.
QByteArray Utf16Le(const QString& text)
{
    QByteArray bytes;
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// The two-byte little-endian UTF-16 mark. Test encoders put it in front of the text, and files
// that Profile creates in UTF-16 are expected to start with it.
const QByteArray kUtf16Bom("\xFF\xFE", 2);

// Every test works on test.ini in the temporary folder the base class sets up. WriteFile,
// ReadFile, FilePath, FolderEntries and m_dir, used below, all come from that base.
class ProfileTest : public platformtest::FileInTempFolder
{
protected:
    ProfileTest() : FileInTempFolder(QStringLiteral("test.ini")) {}
};

// ---- Encodings: read, write, and every untouched byte kept ----------------------------

struct EncodingCase
{
    // Used both as the suffix of the test instance's name and by PrintTo.
    const char* name;
    // Turns the logical text into file bytes. The same function builds the input and the expected
    // output, so any change of encoding or BOM shows up as a byte mismatch.
    QByteArray (*encode)(const QString&);
    // The line end used to join the lines, both when building the file and when building the
    // expectation.
    const char* eol;
};

// Makes gtest print a case by its name instead of dumping its raw fields.
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

QByteArray EncodeUtf16Bom(const QString& text) { return kUtf16Bom + Utf16Le(text); }
QByteArray EncodeUtf8(const QString& text) { return text.toUtf8(); }
QByteArray EncodeUtf8Bom(const QString& text) { return QByteArray("\xEF\xBB\xBF") + text.toUtf8(); }
// Every character the encoding test uses fits in Latin-1, so this encoder loses nothing there.
QByteArray EncodeLatin1(const QString& text) { return text.toLatin1(); }

class ProfileEncodingTest : public ProfileTest, public ::testing::WithParamInterface<EncodingCase>
{
};

TEST_P(ProfileEncodingTest, ReadsAndWritesInTheFilesOwnEncoding)
{
    const EncodingCase& c = GetParam();
    const QString eol = QString::fromLatin1(c.eol);
    // The lines carry stray blanks, quotes, a non-ASCII comment and an empty line, so any rewrite
    // of a line the writes should not touch would change the bytes.
    const QStringList before = {
        QStringLiteral("; Sprachdatei \u00e4 "), QStringLiteral("[Language]"),
        QStringLiteral("SUMORA_Date = \"Datum\"  "), QStringLiteral("  SUMORA_Time=Zeit \u00e4"),
        QString(), QStringLiteral("[Other]"), QStringLiteral("x = 1"),
    };
    // The file ends with a line end after its last line, so an appended key needs no extra line
    // end in front of it.
    WriteFile(c.encode(before.join(eol) + eol));

    Profile profile(FilePath());
    // The quotes and the two trailing blanks are removed, leaving Datum.
    EXPECT_EQ(profile.GetProfileString("Language", "SUMORA_Date"), "Datum");
    // The blanks in front of the key are dropped, while the space inside the value is kept.
    EXPECT_EQ(profile.GetProfileString("Language", "SUMORA_Time"), QStringLiteral("Zeit \u00e4"));

    // The new key goes after the last key line of [Language], which is index 3, and before the
    // empty line. The replacement after it rewrites only its own line, as key=value with no
    // blanks.
    ASSERT_TRUE(profile.WriteProfileString("Language", "SUMORA_Count", QStringLiteral("Z\u00e4hlung")));
    ASSERT_TRUE(profile.WriteProfileString("Language", "SUMORA_Date", "Tag"));

    QStringList after = before;
    after[2] = QStringLiteral("SUMORA_Date=Tag");
    // Inserting at index 4 puts the new line after SUMORA_Time and ahead of the empty line. The
    // expected bytes use the same encoder and line end, so the BOM, encoding and line ends must
    // all survive the writes.
    after.insert(4, QStringLiteral("SUMORA_Count=Z\u00e4hlung"));
    EXPECT_EQ(ReadFile(), c.encode(after.join(eol) + eol));
    // Section and key names match whatever their case.
    EXPECT_EQ(profile.GetProfileString("language", "sumora_count"), QStringLiteral("Z\u00e4hlung"));
}

// Two cases use CRLF, two use LF, and both BOM forms are covered. The lambda names each instance
// after its case.
INSTANTIATE_TEST_SUITE_P(Encodings, ProfileEncodingTest,
                         ::testing::Values(EncodingCase{"Utf16LeBom", EncodeUtf16Bom, "\r\n"},
                                           EncodingCase{"Utf8", EncodeUtf8, "\n"},
                                           EncodingCase{"Utf8Bom", EncodeUtf8Bom, "\r\n"},
                                           EncodingCase{"Latin1", EncodeLatin1, "\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileTest, Latin1FileKeepsUndecodableBytesAndGetsQuestionMarksForWhatItCannotHold)
{
    // 0xFF and 0x80 are no UTF-8; the file is Latin-1 and those bytes must come back as they were.
    const QByteArray comment("; \xFF\x80 raw\r\n");
    // The 0xE9 bytes are not valid UTF-8, so the whole file is read as Latin-1.
    WriteFile(comment + "[A]\r\nk=\xE9t\xE9\r\n");
    Profile profile(FilePath());
    EXPECT_EQ(profile.GetProfileString("A", "k"), QStringLiteral("\u00e9t\u00e9"));

    // The euro sign has no Latin-1 form and comes out as '?'. The new line takes the CRLF used by
    // the file.
    ASSERT_TRUE(profile.WriteProfileString("A", "price", QStringLiteral("5 \u20ac")));
    EXPECT_EQ(ReadFile(), comment + "[A]\r\nk=\xE9t\xE9\r\nprice=5 ?\r\n");
}

// A file is UTF-8 only when every sequence is well-formed by the Unicode table: the first
// and last sequences of each lead-byte range, and the overlong forms, surrogates and code
// points past U+10FFFF just outside them, which make the file Latin-1.
TEST_F(ProfileTest, AFileIsUtf8OnlyWhenEverySequenceIsWellFormed)
{
    struct Case
    {
        const char* what;
        QByteArray value;
        bool utf8;
    };
    // A few valid and a few invalid sequences are placed at each range boundary, so an off-by-one
    // in any check flips one case.
    const Case cases[] = {
        {"U+0080", "\xC2\x80", true},
        {"U+07FF", "\xDF\xBF", true},
        {"U+0800", "\xE0\xA0\x80", true},
        {"U+D7FF", "\xED\x9F\xBF", true},
        {"U+E000", "\xEE\x80\x80", true},
        {"U+10000", "\xF0\x90\x80\x80", true},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"overlong two bytes", "\xC1\xBF", false},
        {"overlong three bytes", "\xE0\x9F\xBF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead byte F5", "\xF5\x80\x80\x80", false},
        {"cut short", "\xE2\x82", false},
        {"second byte out of range", "\xE2\x28\xA1", false},
    };
    // Each case rewrites the file and builds a fresh Profile, so nothing from an earlier case
    // carries over.
    for (const Case& c : cases) {
        WriteFile("[A]\nk=" + c.value + "\n");
        // A rejected file maps each byte to one character. For example, C1 BF reads back as the
        // two characters U+00C1 U+00BF.
        const QString expected = c.utf8 ? QString::fromUtf8(c.value) : QString::fromLatin1(c.value);
        EXPECT_EQ(Profile(FilePath()).GetProfileString("A", "k"), expected) << c.what;
    }
}

TEST_F(ProfileTest, Utf16FileKeepsLoneSurrogatesAndAStrayOddByte)
{
    // Inside the comment, a high surrogate stands with no low surrogate after it.
    const QByteArray head = kUtf16Bom + Utf16Le(QStringLiteral("; ") + QChar(0xD800) + QStringLiteral("\r\n[A]\r\nk=1\r\n"));
    // One extra byte makes the file length odd, so the last byte does not form a full UTF-16 unit.
    WriteFile(head + "\x41");
    Profile profile(FilePath());
    EXPECT_EQ(profile.GetProfileString("A", "k"), "1");

    ASSERT_TRUE(profile.WriteProfileString("A", "k2", "2"));
    // The new line goes after k=1 and before the stray byte. The surrogate and the odd byte are
    // written back exactly as they were.
    EXPECT_EQ(ReadFile(), head + Utf16Le(QStringLiteral("k2=2\r\n")) + "\x41");
}

// ---- Matching rules -------------------------------------------------------------------

// A file of the shapes Windows profile lookups meet: quotes, comments, repeated keys and
// sections, blanks around names and values.
const char kWindowsRulesFile[] = "top=before any section\n"
                                 "[Serimark]\n"
                                 "ComPort = /dev/ttyUSB0\n"
                                 "[LANGUAGE]\n"
                                 "00010==Find\n"
                                 "00011=Find\n"
                                 "00012 = 'single'  \n"
                                 "00013 = \"double\"\n"
                                 "00014 = \"mismatched'\n"
                                 "00015 = \"\"twice\"\"\n"
                                 "00016 = \"\n"
                                 "SUMORA_Main_S/W_Ver = 1.2/3\n"
                                 "; 00017=commented\n"
                                 "  ;00018=indented comment\n"
                                 "00019 = first\n"
                                 "00019 = second\n"
                                 "bare line\n"
                                 "00020 = a = b\n"
                                 "[language]\n"
                                 "00021=in a second section of the same name\n"
                                 "[ Spaced ]\n"
                                 "\tk\t=\tv\t\n";

struct Lookup
{
    const char* section;
    const char* key;
    std::optional<QString> expected; // nullopt: the default comes back
};

// "00010==Find" splits at the first '=' only. Quotes are removed only as one matching outer pair,
// so the mismatched, doubled and lone quotes stay. A repeated key gives its first value, and a
// line with no '=' is a key with an empty value. Only the first [language] section is searched.
// Blanks around the names in a lookup are ignored. A line before any section cannot be reached,
// and an empty key gives the default.
const Lookup kWindowsRulesLookups[] = {
    {"serimark", "COMPORT", "/dev/ttyUSB0"},
    {"LANGUAGE", "00010", "=Find"},
    {"Language", "00011", "Find"},
    {"language", "00012", "single"},
    {"language", "00013", "double"},
    {"language", "00014", "\"mismatched'"},
    {"language", "00015", "\"twice\""},
    {"language", "00016", "\""},
    {"language", "SUMORA_Main_S/W_Ver", "1.2/3"},
    {"language", "sumora_main_s/w_ver", "1.2/3"},
    {"language", "00017", std::nullopt},
    {"language", "00018", std::nullopt},
    {"language", "00019", "first"},
    {"language", "bare line", ""},
    {"language", "00020", "a = b"},
    {"language", "00021", std::nullopt},
    {"Spaced", "k", "v"},
    {" Spaced ", " k ", "v"},
    {"", "top", std::nullopt},
    {"Missing", "ComPort", std::nullopt},
    {"Serimark", "", std::nullopt},
};

TEST_F(ProfileTest, LooksUpValuesByWindowsRules)
{
    WriteFile(kWindowsRulesFile);
    const Profile profile(FilePath());
    for (const Lookup& c : kWindowsRulesLookups) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        // A lookup expecting nullopt must return the "DEF" default unchanged.
        EXPECT_EQ(profile.GetProfileString(c.section, c.key, "DEF"), c.expected.value_or("DEF"));
    }
    // The default is trimmed of trailing blanks and tabs as well.
    EXPECT_EQ(profile.GetProfileString("Missing", "k", "trailing  \t"), "trailing");
}

TEST_F(ProfileTest, ListsSectionsAndKeysByWindowsRules)
{
    WriteFile(kWindowsRulesFile);
    const Profile profile(FilePath());
    // Names keep their first spelling and have their blanks trimmed. The second [language] is
    // merged into LANGUAGE, and lines before any section add no name.
    EXPECT_EQ(profile.GetSectionNames(), QStringList({"Serimark", "LANGUAGE", "Spaced"}));
    // Only keys from the first matching section are listed. Commented lines are skipped, the
    // repeated 00019 appears once, and the bare line counts as a key.
    EXPECT_EQ(profile.GetSectionKeys("Language"),
              QStringList({"00010", "00011", "00012", "00013", "00014", "00015", "00016", "SUMORA_Main_S/W_Ver",
                           "00019", "bare line", "00020"}));
    EXPECT_TRUE(profile.GetSectionKeys("Missing").isEmpty());
}

TEST_F(ProfileTest, ReadsIntegersLikeGetPrivateProfileInt)
{
    struct Case
    {
        const char* value; // nullptr: no such key
        int expected;
    };
    // Numbers are read as decimal with an optional sign, up to the first non-digit. So "12abc"
    // gives 12 and "0x1A" gives 0. Quotes and blanks are removed first. Overflow clamps to INT_MAX
    // or INT_MIN, while an empty value and a missing key both give the default -1.
    const Case cases[] = {
        {"42", 42},       {"-17", -17},           {"+5", 5},
        {"12abc", 12},    {"abc", 0},             {"0x1A", 0},
        {" 7 ", 7},       {"\"33\"", 33},         {"-", 0},
        {"", -1},         {nullptr, -1},          {"2147483647", INT_MAX},
        {"99999999999", INT_MAX}, {"-2147483648", INT_MIN}, {"-99999999999999999999", INT_MIN},
    };
    QByteArray file("[N]\r\n");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Each key is k plus its index in the table, so lookup i pairs with case i. A null value
        // writes no line at all, which makes that key missing.
        if (cases[i].value)
            file += "k" + QByteArray::number(qulonglong(i)) + "=" + cases[i].value + "\r\n";
    }
    WriteFile(file);
    const Profile profile(FilePath());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].value ? cases[i].value : "(missing)");
        // The lookup uses "n" and "K…" against "[N]" and "k…" in the file, which also checks
        // case-insensitive matching for numbers.
        EXPECT_EQ(profile.GetProfileInt("n", "K" + QString::number(i), -1), cases[i].expected);
    }
}

TEST_F(ProfileTest, EveryReadSeesTheFileAsItIsNow)
{
    // The Profile is built before the file exists. Each later call must read the current bytes
    // rather than anything kept from before.
    const Profile profile(FilePath());
    EXPECT_EQ(profile.GetProfileString("A", "k", "none"), "none");
    WriteFile("[A]\nk=1\n");
    EXPECT_EQ(profile.GetProfileString("A", "k", "none"), "1");
    WriteFile("[A]\nk=2\n[B]\n");
    EXPECT_EQ(profile.GetProfileInt("A", "k", 0), 2);
    EXPECT_EQ(profile.GetSectionNames(), QStringList({"A", "B"}));
}

// ---- Writing --------------------------------------------------------------------------

TEST_F(ProfileTest, CreatesAMissingFileWithCrlf)
{
    Profile profile(FilePath());
    ASSERT_TRUE(profile.WriteProfileString("Serimark", "ComPort", "/dev/ttyUSB0"));
    // A new file is written without a BOM and with CRLF line ends.
    EXPECT_EQ(ReadFile(), "[Serimark]\r\nComPort=/dev/ttyUSB0\r\n");
    ASSERT_TRUE(profile.WriteProfileString("Config", "Language", "English"));
    // "serimark" matches the existing [Serimark]. The key goes after ComPort in that section, and
    // no second header is written.
    ASSERT_TRUE(profile.WriteProfileString("serimark", "Baud", "115200"));
    EXPECT_EQ(ReadFile(), "[Serimark]\r\nComPort=/dev/ttyUSB0\r\nBaud=115200\r\n[Config]\r\nLanguage=English\r\n");
    EXPECT_EQ(FolderEntries(), QStringList({"test.ini"})); // no temporary file left behind
}

TEST_F(ProfileTest, CreatesUtf16FileWhenAskedAndAnExistingFileKeepsItsEncoding)
{
    ASSERT_TRUE(Profile(FilePath(), Profile::Encoding::Utf16Le).WriteProfileString("A", "k", "v"));
    EXPECT_EQ(ReadFile(), kUtf16Bom + Utf16Le("[A]\r\nk=v\r\n"));

    // The existing file's UTF-16 wins over the Utf8 that was asked for.
    ASSERT_TRUE(Profile(FilePath(), Profile::Encoding::Utf8).WriteProfileString("A", "j", "w"));
    EXPECT_EQ(ReadFile(), kUtf16Bom + Utf16Le("[A]\r\nk=v\r\nj=w\r\n"));

    // A file that holds only the BOM is UTF-16 with nothing in it yet.
    WriteFile(kUtf16Bom);
    EXPECT_TRUE(Profile(FilePath()).GetSectionNames().isEmpty());
    ASSERT_TRUE(Profile(FilePath()).WriteProfileString("B", "x", "1"));
    EXPECT_EQ(ReadFile(), kUtf16Bom + Utf16Le("[B]\r\nx=1\r\n"));

    // An empty file has no encoding yet and takes the one asked for.
    WriteFile("");
    ASSERT_TRUE(Profile(FilePath(), Profile::Encoding::Utf16Le).WriteProfileString("C", "y", "2"));
    EXPECT_EQ(ReadFile(), kUtf16Bom + Utf16Le("[C]\r\ny=2\r\n"));
}

TEST_F(ProfileTest, WritesChangeOnlyTheLinesTheyMust)
{
    struct Case
    {
        const char* name;
        QByteArray before;
        const char* section;
        const char* key;
        QString value;
        QByteArray after;
    };
    // Each case starts from its own before bytes and checks the exact after bytes, so line ends,
    // blanks, comments and other sections stay unchanged. A missing final line end is added only
    // when a line has to follow it.
    const Case cases[] = {
        {"new key goes after the last key line", "[A]\r\nk1=1\r\n\r\n; note\r\n[B]\r\nb=2\r\n", "A", "k2", "2",
         "[A]\r\nk1=1\r\nk2=2\r\n\r\n; note\r\n[B]\r\nb=2\r\n"},
        {"section without keys gets it after the header", "[A]\n; only a comment\n[B]\n", "a", "k", "1",
         "[A]\nk=1\n; only a comment\n[B]\n"},
        {"last line without line end", "[A]\nk=1", "A", "k2", "2", "[A]\nk=1\nk2=2\n"},
        {"new section after a last line without line end", "[A]\nk=1", "B", "x", "y", "[A]\nk=1\n[B]\nx=y\n"},
        {"replace keeps the key's spelling and the line end", "[A]\r\n  Key1 = old \r\nz=9\r\n", "a", "KEY1", "new",
         "[A]\r\nKey1=new\r\nz=9\r\n"},
        {"only the first section and key", "[A]\nk=1\nk=2\n[a]\nk=3\n", "A", "k", "9", "[A]\nk=9\nk=2\n[a]\nk=3\n"},
        {"keys before any section stay", "k=0\n[A]\nk=1\n", "A", "k", "2", "k=0\n[A]\nk=2\n"},
        {"null value writes an empty one", "[A]\nk=1\n", "A", "k", QString(), "[A]\nk=\n"},
        {"key with a slash", "[A]\n", "A", "SUMORA_Main_S/W_Ver", "2", "[A]\nSUMORA_Main_S/W_Ver=2\n"},
        {"same value writes the same bytes", "[A]\r\nk=1\r\n", "A", "k", "1", "[A]\r\nk=1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(c.before);
        // A fresh Profile is used for each case, so nothing read in an earlier case is reused.
        EXPECT_TRUE(Profile(FilePath()).WriteProfileString(c.section, c.key, c.value));
        EXPECT_EQ(ReadFile(), c.after);
    }
}

TEST_F(ProfileTest, DeletesKeysAndSections)
{
    Profile profile(FilePath());
    WriteFile("[A]\r\nk=1\r\nj=2\r\nK=3\r\n[B]\r\nk=4\r\n");
    // Both k and K in [A] go, because every key of that name in the section is removed, whatever
    // its case. The k in [B] stays.
    ASSERT_TRUE(profile.DeleteKey("a", "k"));
    EXPECT_EQ(ReadFile(), "[A]\r\nj=2\r\n[B]\r\nk=4\r\n");
    EXPECT_EQ(profile.GetProfileString("A", "k", "gone"), "gone");

    WriteFile("[A]\nj=1\nk=2");
    ASSERT_TRUE(profile.DeleteKey("A", "k"));
    // The removed line was the last one and had no line end, so the line before it keeps its own.
    EXPECT_EQ(ReadFile(), "[A]\nj=1\n");

    WriteFile("; head\n[A]\nk=1\n; c\n\n[B]\nx=1\n[a]\ny=2\n");
    // Both [A] and [a] are removed, along with every line up to the next header, including
    // comments and empty lines. The comment before any section stays.
    ASSERT_TRUE(profile.DeleteSection("A"));
    EXPECT_EQ(ReadFile(), "; head\n[B]\nx=1\n");

    // Nothing to remove: true, and the file is left alone.
    ASSERT_TRUE(profile.DeleteKey("B", "nope"));
    ASSERT_TRUE(profile.DeleteSection("Nope"));
    EXPECT_EQ(ReadFile(), "; head\n[B]\nx=1\n");
    // An empty key or a blank section name is refused, unlike a name that simply is not there.
    EXPECT_FALSE(profile.DeleteKey("B", ""));
    EXPECT_FALSE(profile.DeleteSection(" "));

    QFile::remove(FilePath());
    // With no file at all, the deletes succeed and do not create the file.
    EXPECT_TRUE(profile.DeleteKey("B", "x"));
    EXPECT_TRUE(profile.DeleteSection("B"));
    EXPECT_FALSE(QFile::exists(FilePath()));
}

TEST_F(ProfileTest, RefusesNamesAndValuesThatWouldNotReadBack)
{
    struct Case
    {
        const char* section;
        const char* key;
        const char* value;
    };
    // Each value would read back as something else or break the file. That covers an empty or
    // bracketed section, line breaks, an '=' in a key, a key starting with ';' or '[', and CR or
    // LF in a value.
    const Case cases[] = {
        {"", "k", "v"},  {"A]", "k", "v"}, {"A\nB", "k", "v"}, {"A", "", "v"},     {"A", "a=b", "v"},
        {"A", ";k", "v"}, {"A", "[k", "v"}, {"A", "k\rj", "v"}, {"A", "k", "a\nb"}, {"A", "k", "a\rb"},
    };
    const QByteArray before("[A]\nk=1\n");
    WriteFile(before);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + "/" + c.value);
        EXPECT_FALSE(Profile(FilePath()).WriteProfileString(c.section, c.key, c.value));
        // A refused write leaves the file's bytes unchanged.
        EXPECT_EQ(ReadFile(), before);
    }
}

TEST_F(ProfileTest, WriteFailsWhenTheFolderIsMissingOrTheFileUnreadable)
{
    const QString missing = m_dir.filePath("Config/ConfigInfo.conf");
    EXPECT_FALSE(Profile(missing).WriteProfileString("Config", "Language", "English"));
    // A failed write does not create the missing folder.
    EXPECT_FALSE(QDir(m_dir.filePath("Config")).exists());

    // A folder where the file should be: reads give defaults, writes fail.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder.ini"));
    // A folder that is in the file's place reads as an empty profile.
    const Profile folder(m_dir.filePath("folder.ini"));
    EXPECT_EQ(folder.GetProfileString("A", "k", "def"), "def");
    EXPECT_FALSE(Profile(m_dir.filePath("folder.ini")).WriteProfileString("A", "k", "v"));
}

// ---- Damaged and hostile files --------------------------------------------------------

TEST_F(ProfileTest, OversizedFileReadsAsEmptyAndIsNeverWritten)
{
    QByteArray big("[A]\nk=1\n");
    // ';' pads the file to exactly kMaxFileSize + 1 bytes as one long comment line. For example,
    // with a limit of 100, the 8 header bytes would be followed by 93 semicolons.
    big.append(Profile::kMaxFileSize + 1 - big.size(), ';');
    WriteFile(big);
    Profile profile(FilePath());
    EXPECT_EQ(profile.GetProfileString("A", "k", "def"), "def");
    EXPECT_TRUE(profile.GetSectionNames().isEmpty());
    EXPECT_FALSE(profile.WriteProfileString("A", "k", "2"));
    EXPECT_FALSE(profile.DeleteSection("A"));
    // The refused write and the refused delete leave the file's size unchanged.
    EXPECT_EQ(QFileInfo(FilePath()).size(), big.size());

    // At exactly kMaxFileSize bytes the file is read normally.
    big.chop(1); // at the limit it is read
    WriteFile(big);
    EXPECT_EQ(profile.GetProfileString("A", "k", "def"), "1");
}

TEST_F(ProfileTest, OddFilesReadWithoutHarm)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QString expected; // value of [A] k, "def" when absent
    };
    // NULs stay inside the value. Without line ends, everything is one line, so "[A]k=1" has no
    // header of its own. Lone CRs do not end lines either. An unclosed "[A" still names section A.
    // Invalid or cut-short UTF-8 falls back to Latin-1 even after a UTF-8 BOM, so C3 reads as
    // U+00C3.
    const Case cases[] = {
        {"empty", "", "def"},
        {"UTF-16 BOM and one odd byte", "\xFF\xFE\x5B", "def"},
        {"UTF-8 BOM only", "\xEF\xBB\xBF", "def"},
        {"NULs", QByteArray("[A]\nk=a\0b\n\0\0", 12), QString("a") + QChar(0) + "b"},
        {"UTF-16 without line ends", kUtf16Bom + Utf16Le("[A]k=1"), "def"},
        {"bracket only", "[", "def"},
        {"unclosed header", "[A\nk=1", "1"},
        {"equals only", "[A]\n=\n=x\n", "def"},
        {"lone CRs", "[A]\rk=1\r\r", "def"},
        {"truncated UTF-8", "[A]\nk=\xC3", QStringLiteral("\u00c3")},
        {"UTF-8 BOM with Latin-1 body", "\xEF\xBB\xBF[A]\nk=\xE9\n", QStringLiteral("\u00e9")},
        {"huge line", QByteArray(2 * 1024 * 1024, 'x') + "\n[A]\nk=1\n", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(c.bytes);
        const Profile profile(FilePath());
        EXPECT_EQ(profile.GetProfileString("A", "k", "def"), c.expected);
        // These results are not checked. The calls only have to finish on every damaged file.
        profile.GetSectionNames();
        profile.GetSectionKeys("A");
        profile.GetProfileInt("A", "k", 0);
    }
}

TEST_F(ProfileTest, ManySectionsAndKeysStayLinear)
{
    // A listing that compared each name with all before it would take minutes here.
    constexpr int kCount = 100000;
    QByteArray bytes;
    // This builds 100000 headers, s0 to s99999, followed by one [keys] section with as many keys.
    for (int i = 0; i < kCount; ++i)
        bytes += "[s" + QByteArray::number(i) + "]\n";
    bytes += "[keys]\n";
    for (int i = 0; i < kCount; ++i)
        bytes += "k" + QByteArray::number(i) + "=\n";
    WriteFile(bytes);
    const Profile profile(FilePath());
    // The extra one is the [keys] section.
    EXPECT_EQ(profile.GetSectionNames().size(), kCount + 1);
    // "KEYS" finds [keys] whatever the case.
    EXPECT_EQ(profile.GetSectionKeys("KEYS").size(), kCount);
}

TEST_F(ProfileTest, WinIniLiesInTheUsersConfigurationFolder)
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // Checking whether the variable is set, and not only its value, separates unset from set but
    // empty, so the restore puts back exactly what was there.
    const bool had = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QString config = m_dir.filePath("config");
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    // The path is read while the variable points into the temporary folder. The variable is then
    // restored before any check, so no later test sees the changed environment.
    const QString path = Profile::WinIniPath();
    if (had)
        qputenv("XDG_CONFIG_HOME", saved);
    else
        qunsetenv("XDG_CONFIG_HOME");

    EXPECT_EQ(path, config + "/win.ini");
    // Nothing in this test creates the config folder, and a write into a missing folder fails, so
    // this write passing needs that folder to exist once WinIniPath has returned.
    EXPECT_TRUE(Profile(path).WriteProfileString("Serimark", "ComPort", "/dev/ttyS0"));
}

} // namespace
