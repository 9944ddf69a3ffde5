// The file, log and text helpers.
#include "capture/core/Helpers.h"

#include "MessageRecorder.h"
#include "TempFolder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cstring>

using namespace lumicap;

namespace {

// The expectations fix the NumberToText contract: mode 0 writes the number unpadded, mode 1
// right-aligns it in `digits` columns with spaces, and both keep only the lowest `digits` digits,
// so 12345 with 3 digits gives "345".
TEST(TextHelpers, ConversionTable)
{
    char buf[16];
    CTextHelper::NumberToTextPadded(7, buf, 4);
    EXPECT_STREQ(buf, "   7");
    CTextHelper::NumberToText(1020, buf, 6, 0);
    EXPECT_STREQ(buf, "1020");
    struct Case
    {
        std::uint32_t value;
        int digits;
        int mode;
        const char* text;
    };
    // {10005, 3, 1} shows that leading zeros inside the kept digits also become spaces: the low
    // three digits "005" print as "  5".
    const Case cases[] = {
        {0, 1, 0, "0"},       {0, 4, 0, "0"},
        {0, 10, 0, "0"},      {0, 1, 1, "0"},
        {0, 4, 1, "   0"},    {0, 10, 1, "         0"},
        {12345, 3, 0, "345"}, {12345, 3, 1, "345"},
        {10005, 3, 1, "  5"}, {4294967295u, 10, 1, "4294967295"},
    };
    for (const Case& c : cases) {
        // Filling with 'x' first means a missing terminator would show up as trailing x's in the
        // compared string.
        std::memset(buf, 'x', sizeof buf);
        CTextHelper::NumberToText(c.value, buf, c.digits, c.mode);
        EXPECT_STREQ(buf, c.text) << c.value << " " << c.digits << " " << c.mode;
    }
    // Counts and modes out of range write nothing.
    std::strcpy(buf, "keep");
    CTextHelper::NumberToText(5, buf, 11, 0);
    CTextHelper::NumberToText(5, buf, 3, 2);
    CTextHelper::NumberToTextPadded(5, buf, 6);
    EXPECT_STREQ(buf, "keep");

    // Spaces are skipped even between digits, so "  12 3" reads as 1203, while any other non-digit
    // makes the whole result 0.
    EXPECT_EQ(CTextHelper::TextToNumber("  12 3"), 1203);
    EXPECT_EQ(CTextHelper::TextToNumber("12a"), 0);
    EXPECT_EQ(CTextHelper::TextToNumber("abc"), 0);
    // HexToInt stops at the first non-hex character, so "1fZ" reads as 0x1f = 31.
    EXPECT_EQ(CTextHelper::HexToInt("1fZ"), 31u);
    int v = 0;
    EXPECT_TRUE(CTextHelper::HexTextToInt("-1f", &v));
    EXPECT_EQ(v, -31);
    // Only a leading '-' negates: "1x-f" still yields a positive 31.
    CTextHelper::HexTextToInt("1x-f", &v);
    EXPECT_EQ(v, 31);
    EXPECT_EQ(CFileHelper::StringToInt(" 270"), 270);
    EXPECT_EQ(CFileHelper::StringToInt("abc"), 0);
    // StringToInt stops at the first non-digit, so "-12x" gives -12, and sixty nines clamp to
    // INT_MAX or INT_MIN instead of wrapping.
    EXPECT_EQ(CFileHelper::StringToInt("-12x"), -12);
    const QByteArray sixty(60, '9');
    EXPECT_EQ(CFileHelper::StringToInt(sixty), INT_MAX);
    EXPECT_EQ(CFileHelper::StringToInt("-" + sixty), INT_MIN);
    EXPECT_EQ(CTextHelper::TextToNumber(sixty.constData()), INT_MAX);
}

TEST(TextHelpers, CopiesStopAtTheBuffer)
{
    // Heap buffers of the exact size, so the address sanitizer sees any byte past them.
    auto buffer = std::make_unique<char[]>(5);
    // A size of 5 copies at most 4 characters plus the terminator, even when the source is exactly
    // 5 characters long.
    CFileHelper::CopyToBuffer("abcdefgh", buffer.get(), 5);
    EXPECT_STREQ(buffer.get(), "abcd");
    CFileHelper::CopyToBuffer("abcde", buffer.get(), 5);
    EXPECT_STREQ(buffer.get(), "abcd");
    // CopyText takes the destination first, unlike CopyToBuffer and CopyStringTo.
    CTextHelper::CopyText(buffer.get(), 5, "0123456789");
    EXPECT_STREQ(buffer.get(), "0123");
    CTextHelper::CopyStringTo("xy", buffer.get(), 5);
    EXPECT_STREQ(buffer.get(), "xy");
    EXPECT_EQ(CFileHelper::TextFromChars(nullptr), QByteArray());
}

TEST(FileHelpers, CreateFileIfNotExist)
{
    testsupport::TempWorkFolder work;
    testsupport::MessageRecorder messages;
    const QString path = work.File("a.txt");
    // The results are 1 for created, 0 for already there and -1 for failure, and only the failure
    // records a message.
    EXPECT_EQ(CFileHelper::CreateFileIfNotExist(path), 1);
    EXPECT_EQ(CFileHelper::CreateFileIfNotExist(path), 0);
    EXPECT_EQ(CFileHelper::CreateFileIfNotExist(work.File("missing/b.txt")), -1);
    EXPECT_EQ(messages.Texts().size(), 1);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("one;two");
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text;
    // ReadUntil returns the offset where it stopped: the delimiter's index (3 in "one;two"), or
    // the file's length (7) when no delimiter follows.
    EXPECT_EQ(CFileHelper::ReadUntil(file, 0, ';', text), 3);
    EXPECT_EQ(text, "one");
    text.clear();
    EXPECT_EQ(CFileHelper::ReadUntil(file, 4, ';', text), 7);
    EXPECT_EQ(text, "two");
}

TEST(DailyLog, EntriesOfOneDayGoIntoOneFileAndTheFolderStays)
{
    testsupport::TempWorkFolder work;
    const QDateTime when(QDate(2024, 3, 5), QTime(9, 8, 7));
    // The injected clock fixes both the file name (yyyyMMdd) and each entry's hhmmss prefix.
    DailyLog log([&] { return when; });
    QDir::setCurrent(QDir::tempPath());
    log.WriteLog("a");
    log.WriteLog("b");
    log.WriteLogLine("c");
    log.WriteLogLine("d\n");
    log.WriteLogText("e", false);
    log.WriteLogChar('f');
    // Writing the log must leave the current directory as it was, and the file still lands in the
    // work folder's Log subfolder.
    EXPECT_EQ(QDir::currentPath(), QDir::tempPath());
    QFile file(work.File("Log/20240305.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // WriteLog adds no newline, WriteLogLine adds one only when the text does not already end in
    // one, WriteLogText with false omits the time prefix, and WriteLogChar keeps the prefix.
    EXPECT_EQ(file.readAll(), QByteArray("090807:: a090807:: b090807:: c\n090807:: d\ne090807:: f"));
}

TEST(TextHelpers, FramedBitmap)
{
    // The second colour is the one-pixel frame and the first is the interior, as the corner and
    // inner pixels show.
    const QImage image = CTextHelper::MakeFramedBitmap(4, 3, qRgb(0, 255, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(3, 2), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(1, 1), qRgb(0, 255, 0));
    EXPECT_EQ(image.pixel(2, 1), qRgb(0, 255, 0));
}

} // namespace
