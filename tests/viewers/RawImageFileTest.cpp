// The ".raw" files: byte-exact layouts, REPORT LOAD reading its own output and refusing what
// it cannot read whole, numbered names that never replace a file, and safe save tags.
#include "viewers/core/RawImageFile.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace viewers::rawfile;

namespace {

QByteArray Hex(const char* hex)
{
    // QByteArray::fromHex skips characters that are not hexadecimal digits, so the blanks in the
    // tables below only group the bytes.
    return QByteArray::fromHex(QByteArray(hex));
}

// Builds one 3 x 2 image with one text line in either row form: data mode 1 keeps raw pixel bytes,
// the other mode used here keeps each byte as two uppercase hexadecimal characters, and the writer
// gives the same file for both.
RawImage Mode500Image(int dataMode)
{
    RawImage image;
    image.width = 3;
    image.height = 2;
    image.dataMode = dataMode;
    if (dataMode == 1)
        image.rows = {Hex("102030"), Hex("405060")};
    else
        image.rows = {"102030", "405060"};
    image.textLines = {"AB\n"};
    return image;
}

// Gives an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

namespace {
// The 60-byte file of the 3 x 2 image with its one text line.
const QByteArray kFile60 = Hex("3C54455854205749 4E444F5720535441 52543E0A4142200A 3C20202033 2C20202032 3E"
                               "203C544558542057494E444F5720454E443E0A 102030405060");

// The same image with no text lines, for the layouts without text.
RawImage WithoutLines()
{
    RawImage image = Mode500Image(1);
    image.textLines.clear();
    return image;
}
} // namespace

// Raw and hexadecimal rows write the same bytes.
TEST(RawFile, WriterLayoutWithText)
{
    // Checks that the table is whole before comparing, since one dropped digit would shift every
    // later byte.
    ASSERT_EQ(kFile60.size(), 60);
    EXPECT_EQ(EncodeRawFile(Mode500Image(1), true), kFile60);
    EXPECT_EQ(EncodeRawFile(Mode500Image(2), true), kFile60);
}

TEST(RawFile, WriterLayoutWithoutTextOrBlock)
{
    QByteArray file56 = kFile60;
    // Without its text line the file is the 60-byte one less the 4 bytes at offset 20.
    file56.remove(20, 4);
    EXPECT_EQ(EncodeRawFile(WithoutLines(), true), file56);
    // Without the block the file is only the six pixel bytes, row after row.
    EXPECT_EQ(EncodeRawFile(WithoutLines(), false), Hex("102030405060"));
}

// A line feed inside a line becomes a blank; the line ends in one line feed.
TEST(RawFile, LineFeedInsideATextLineBecomesABlank)
{
    RawImage inner = WithoutLines();
    // Eight bytes: the expected piece shows the text taken only up to the NUL, the inner line feed
    // as a blank, and the size tag right after the line's own line feed.
    inner.textLines = {QByteArray("A\nB\0junk", 8)};
    EXPECT_TRUE(EncodeRawFile(inner, true).contains("\nA B\n<   3,   2>"));
}

TEST(RawFile, SizeTagPadsEachNumberToFour)
{
    // Each number is right-aligned in four places.
    EXPECT_EQ(SizeTag(640, 480), "< 640, 480>");
    EXPECT_EQ(SizeTag(5, 7), "<   5,   7>");
}

// Hexadecimal text: only uppercase decodes as such; an unknown data mode gives no pixels.
TEST(RawFile, PixelBytesOfHexadecimalText)
{
    RawImage hex;
    hex.width = 3;
    hex.height = 1;
    hex.rows = {"0aa0FF"};
    // Pair by pair the test expects "0a" to give 0x2A, "a0" 0xA0 and "FF" 0xFF.
    EXPECT_EQ(PixelBytes(hex), Hex("2AA0FF"));
    hex.dataMode = 3;
    EXPECT_TRUE(PixelBytes(hex).isEmpty());
}

TEST(RawFile, ReportLoadReadsItsOwnOutput)
{
    const QByteArray file = EncodeRawFile(Mode500Image(1), true);
    RawImage loaded;
    // The report written from raw rows loads in data mode 2, its rows as uppercase hexadecimal
    // text.
    ASSERT_EQ(LoadReport(file, loaded), ReportResult::Loaded);
    EXPECT_EQ(loaded.width, 3);
    EXPECT_EQ(loaded.height, 2);
    EXPECT_EQ(loaded.dataMode, 2);
    ASSERT_EQ(loaded.textLines.size(), 1u);
    // The line's own line feed was written as a blank plus a line feed, so it loads back as "AB
    // \n".
    EXPECT_EQ(loaded.textLines[0], "AB \n");
    EXPECT_EQ(loaded.rows[0], "102030");
    EXPECT_EQ(loaded.rows[1], "405060");
    // Saved again in mode 500 the line gains one blank, as the writer turns its LF into one.
    const QByteArray again = EncodeRawFile(loaded, true);
    EXPECT_TRUE(again.contains("\nAB  \n<"));
    EXPECT_TRUE(again.endsWith(Hex("102030405060")));

    RawImage none = Mode500Image(1);
    none.textLines.clear();
    // With no text lines the report loads with an empty text list, not one empty line.
    ASSERT_EQ(LoadReport(EncodeRawFile(none, true), loaded), ReportResult::Loaded);
    EXPECT_TRUE(loaded.textLines.empty());
}

TEST(RawFile, ReportLoadRefusesWhatItCannotReadWhole)
{
    const QByteArray good = EncodeRawFile(Mode500Image(1), true);
    // Builds a file from the good one's first 24 bytes, the given size tag, the end marker and the
    // given count of pixel bytes, so only the tag decides.
    auto tagged = [&](const QByteArray& tag, int pixels) {
        QByteArray f = good.left(24) + tag + " <TEXT WINDOW END>\n";
        return f + QByteArray(pixels, 'x');
    };
    const struct
    {
        const char* name;
        QByteArray file;
        ReportResult result;
    } cases[] = {
        {"no start marker", QByteArray(good).replace("START", "STRAT"), ReportResult::DifferentType},
        {"no end marker", QByteArray(good).replace("END", "FIN"), ReportResult::DifferentType},
        {"one pixel short", good.chopped(1), ReportResult::WrongSize},
        {"one pixel over", good + "x", ReportResult::WrongSize},
        {"4001 rows", tagged("<   1,4001>", 4001), ReportResult::WrongSize},
        {"2051 wide", tagged("<2051,   1>", 2051), ReportResult::WrongSize},
        {"letters", tagged("<  3a,   2>", 6), ReportResult::WrongSize},
        {"zero rows", tagged("<   3,   0>", 0), ReportResult::WrongSize},
        {"tag inside the text", "<TEXT WINDOW START>\n<TEXT WINDOW END>\n", ReportResult::WrongSize},
    };
    // A refused load must leave every field of the image as it was, not half filled.
    for (const auto& c : cases) {
        RawImage image = Mode500Image(1);
        EXPECT_EQ(LoadReport(c.file, image), c.result) << c.name;
        EXPECT_EQ(image.width, 3) << c.name;
        EXPECT_EQ(image.height, 2) << c.name;
        EXPECT_EQ(image.dataMode, 1) << c.name;
        EXPECT_EQ(image.textLines, Mode500Image(1).textLines) << c.name;
        EXPECT_EQ(image.rows, Mode500Image(1).rows) << c.name;
    }
    // The largest sizes still load; a long text is bounded.
    QByteArray text;
    for (int i = 0; i < 600; ++i)
        text += QByteArray(i == 3 ? 300 : 5, 'L') + "\n";
    // 2050 x 2 with 4100 pixel bytes still loads, next to the refused 2051 wide; the last pixel
    // 0x7f reads back as "7F".
    const QByteArray big =
        QByteArray(kStartMarker) + "\n" + text + "<2050,   2> <TEXT WINDOW END>\n" + QByteArray(4100, '\x7f');
    RawImage image;
    ASSERT_EQ(LoadReport(big, image), ReportResult::Loaded);
    EXPECT_EQ(image.textLines.size(), std::size_t(kMaxTextLines));
    EXPECT_EQ(image.textLines[3].size(), kMaxTextLineLength);
    EXPECT_EQ(image.rows[1].right(2), "7F");
}

TEST(RawFile, LoadFillsOnlyWhatTheFileHolds)
{
    RawImage image;
    image.width = 2;
    image.height = 2;
    image.dataMode = 1;
    image.rows = {"abcd", "efgh"};
    // Three bytes into a 2 x 2 image: row 0 becomes "0AFF", row 1 gets only "01" over its first
    // two characters and keeps "gh", and the mode becomes hexadecimal.
    LoadPlain(Hex("0aff01"), image);
    EXPECT_EQ(image.dataMode, 2);
    EXPECT_EQ(image.rows[0], "0AFF");
    EXPECT_EQ(image.rows[1], "01gh");
}

// Rows shorter than their text (one byte per pixel before) go on in zero bytes, and a row
// not held is zero bytes: pixels past the file decode what is there, zero bytes as 0xD0,
// a lone "1" before the row's end as 0xE0.
TEST(RawFile, LoadIntoNarrowRowsGoesOnInZeroBytes)
{
    RawImage narrow;
    narrow.width = 2;
    narrow.height = 3;
    narrow.dataMode = 1;
    narrow.rows = {Hex("1122"), "9F1"};
    // One byte into rows of two pixels: row 0, two bytes long, is widened to four with zero bytes
    // after "0A"; rows 1 and 2 are not touched.
    LoadPlain(Hex("0a"), narrow);
    EXPECT_EQ(narrow.rows[0], QByteArray("0A\0\0", 4));
    EXPECT_EQ(narrow.rows[1], "9F1");
    // Row 0 gives 0x0A then 0xD0 for its zero bytes, row 1 gives 0x9F then 0xE0 for the lone "1",
    // and the missing row 2 gives 0xD0 twice.
    EXPECT_EQ(PixelBytes(narrow), Hex("0AD09FE0D0D0"));
}

// REPORT LOAD of a smaller image leaves the bytes past it as they were.
TEST(RawFile, ReportLoadOfASmallerImageLeavesTheRest)
{
    RawImage one;
    one.width = 1;
    one.height = 1;
    one.dataMode = 1;
    one.rows = {Hex("7f")};
    RawImage held = Mode500Image(1);
    // The 1 x 1 file rewrites only the first two characters of row 0; its third byte 0x30 and all
    // of row 1 keep the raw bytes they held.
    ASSERT_EQ(LoadReport(EncodeRawFile(one, true), held), ReportResult::Loaded);
    EXPECT_EQ(held.rows[0], "7F" + Hex("30"));
    EXPECT_EQ(held.rows[1], Hex("405060"));
}

TEST(RawFile, SaveAndLoadSuffixes)
{
    // The save suffix is added unless the name already ends in lowercase ".raw"; the load suffix
    // is added only when no ".raw" in any case ends the name.
    EXPECT_EQ(WithSaveSuffix("x"), "x.raw");
    EXPECT_EQ(WithSaveSuffix("x.RAW"), "x.RAW.raw");
    EXPECT_EQ(WithSaveSuffix("x.raw"), "x.raw");
    EXPECT_EQ(WithLoadSuffix("x.RaW"), "x.RaW");
    EXPECT_EQ(WithLoadSuffix("x"), "x.RAW");
}

TEST(RawFile, SaveTagsAreReducedToSafeNames)
{
    // Each dot, slash, backslash and NUL becomes one underscore, so the length stays; letters and
    // digits pass as they are.
    EXPECT_EQ(SafeSaveTag("../../x/y"), "______x_y");
    EXPECT_EQ(SafeSaveTag(QByteArray("2P\0sss\\ss", 9)), "2P_sss_ss");
    EXPECT_EQ(SafeSaveTag("2P0000000"), "2P0000000");
    EXPECT_EQ(SafeSaveTag("2Psssssss"), "2Psssssss");
}

TEST(RawFile, DataUnitBlocks)
{
    EXPECT_EQ(DataUnitBlock(7), Hex("3C4441544120554E49543A373E0A"));
    // A block written for 12 is expected to read back as 1, one for 7 as 7, and a block with a
    // wrong closing character as -1.
    EXPECT_EQ(ReadDataUnitBlock(DataUnitBlock(12)), 1);
    EXPECT_EQ(ReadDataUnitBlock(DataUnitBlock(7)), 7);
    EXPECT_EQ(ReadDataUnitBlock("<DATA UNIT:7]\n"), -1);
}

TEST(RawFile, Numbering)
{
    const struct
    {
        std::vector<int> taken;
        int first;
    } cases[] = {{{1, 2, 3}, 4}, {{1, 3}, 2}, {{}, 1}};
    // FirstFreeNumber asks the callback whether a number is taken and returns the lowest free one
    // from 1, so gaps are filled first.
    for (const auto& c : cases)
        EXPECT_EQ(FirstFreeNumber([&](int n) { return std::count(c.taken.begin(), c.taken.end(), n) != 0; }),
                  c.first);
    // When every number below kMaxFileNumber is taken the answer is kMaxFileNumber itself, and
    // when all are taken it is 0.
    EXPECT_EQ(FirstFreeNumber([](int n) { return n < kMaxFileNumber; }), kMaxFileNumber);
    EXPECT_EQ(FirstFreeNumber([](int) { return true; }), 0);
}

TEST(RawFile, NumberedWritesNeverReplace)
{
    QTemporaryDir dir;
    const QString prefix = dir.path() + QStringLiteral("/");
    QFile old(prefix + "2.raw");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // The first free number from the start is taken and its path returned.
    EXPECT_EQ(WriteFileNumbered(prefix, 1, "one"), prefix + "1.raw");
    // 2 appeared meanwhile: the image goes to 3 and 2 keeps its bytes.
    EXPECT_EQ(WriteFileNumbered(prefix, 2, "three"), prefix + "3.raw");
    EXPECT_EQ(ReadAll(prefix + "2.raw"), "old");
    EXPECT_EQ(ReadAll(prefix + "3.raw"), "three");
    // A start past kMaxFileNumber writes nothing and gives an empty path.
    EXPECT_EQ(WriteFileNumbered(prefix, kMaxFileNumber + 1, "none"), QString());
    // Only 1.raw, 2.raw and 3.raw are in the folder: no temporary file is left, hidden or not.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

// An unwritable folder leaves nothing behind.
TEST(RawFile, WritesIntoAMissingFolderLeaveNothing)
{
    QTemporaryDir dir;
    // Both writers report the failure, one with an empty path and one with false.
    EXPECT_EQ(WriteFileNumbered(dir.path() + "/missing/", 1, "x"), QString());
    EXPECT_FALSE(WriteFileReplacing(dir.path() + "/missing/x.raw", "x"));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(RawFile, WrittenFilesGetAPlainCreatesModeAndReplacedOnesKeepTheirs)
{
    QTemporaryDir dir;
    const QString prefix = dir.path() + QStringLiteral("/");
    // Gives the permission bits, or 0 when stat fails.
    auto mode = [](const QString& path) {
        struct stat st = {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
    };
    const unsigned plain = platform::NormalCreateMode();
    // If a plain create gave 0600, these checks could not tell it from an owner-only file.
    ASSERT_NE(plain, 0600u) << "the umask must leave a plain create more than owner-only";
    const QString numbered = WriteFileNumbered(prefix, 1, "one");
    EXPECT_EQ(mode(numbered), plain);
    ASSERT_TRUE(WriteFileReplacing(prefix + "new.raw", "new"));
    EXPECT_EQ(mode(prefix + "new.raw"), plain);
    // After a chmod to 0640, replacing the file keeps 0640 rather than the plain create's mode.
    ASSERT_EQ(::chmod(QFile::encodeName(prefix + "new.raw").constData(), 0640), 0);
    ASSERT_TRUE(WriteFileReplacing(prefix + "new.raw", "again"));
    EXPECT_EQ(mode(prefix + "new.raw"), 0640u);
    EXPECT_EQ(ReadAll(prefix + "new.raw"), "again");
}
