// SNI files over every version: layouts, the record count rule, coded words, packed dates
// and the record images.
#include "serials/core/SniFormat.h"
#include "SniTestSupport.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

using namespace snitest;

namespace {

// Literal field offsets of each version (header: serial, date, time, local, count; record:
// mode, cells, pocket, denom, state, note version, serial, size).
struct LayoutCase
{
    // Header offsets, where -1 marks a field the version does not carry: version 1 has no header
    // serial, and version 7 has no header date, time or local.
    int version, headerSize, hSerial, hDate, hTime, hLocal, hCount;
    int recordSize, mode, cells, pocket, denom, state, noteVersion, serial;
};

// Versions 2 and 3 differ only in header size, and versions 5 and 6 only in record size. Version 4
// has no row because the reader refuses it.
const LayoutCase kLayoutCases[] = {
    {1, 80, -1, 22, 46, 66, 76, 4404, -1, 8, 11, 12, 33, 36, 38},
    {2, 84, 2, 26, 50, 70, 80, 4432, 4, 12, 16, 18, 39, 42, 44},
    {3, 168, 2, 26, 50, 70, 80, 4432, 4, 12, 16, 18, 39, 42, 44},
    {5, 360, 86, 110, 134, 154, 164, 4108, 1, 8, 12, 14, 35, 38, 40},
    {6, 360, 86, 110, 134, 154, 164, 5388, 1, 8, 12, 14, 35, 38, 40},
    {7, 136, 106, -1, -1, -1, 132, 5400, 1, 8, 12, 14, 35, 38, 52},
};

} // namespace

TEST(SniFormat, EveryVersionReadsItsOwnFields)
{
    testsupport::TempWorkFolder folder;
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(c.version);
        QByteArray header(c.headerSize, '\0');
        // The version sits in the first two bytes, little-endian, in every layout.
        PutLe(header, 0, std::uint32_t(c.version), 2);
        // Only versions with a header date get date, time and local here. Version 7 carries them
        // in each record instead.
        if (c.hDate >= 0) {
            PutText(header, c.hDate, "2024/01/02");
            PutText(header, c.hTime, "03:04:05");
            PutText(header, c.hLocal, "KRW");
        }
        // A header count of 2 equals the two whole records written, so the count rule gives 2
        // whether it takes the header count or the size.
        PutLe(header, c.hCount, 2, 4);
        QByteArray file = header;
        for (int i = 0; i < 2; ++i) {
            QByteArray r(c.recordSize, '\0');
            PutText(r, c.serial, QStringLiteral("SN%1-%2").arg(c.version).arg(i));
            PutText(r, c.denom, "10000");
            // Pocket 4 reads as "Reject" and state 2 as "FIT". The note-version byte is the record
            // index, so record 1 holds 1, which reads as "New".
            r[c.pocket] = char(4);
            r[c.state] = char(2);
            r[c.noteVersion] = char(i);
            // Version 7 records hold a FAT-packed date at 40, a FAT-packed time at 42 and the
            // local text at 44. The expected values below are these unpacked.
            if (c.version == 7) {
                PutLe(r, 40, 0x4B29, 2);
                PutLe(r, 42, 0x5234, 2);
                PutText(r, 44, "EUR");
            }
            file += r;
        }
        file += QByteArray(c.recordSize / 2, 'z'); // a partial record is never counted
        const QString path = folder.File(QStringLiteral("v%1.SNI").arg(c.version));
        ASSERT_TRUE(WriteFile(path, file));

        serials::CSniReader reader;
        ASSERT_TRUE(reader.Open(path));
        EXPECT_EQ(reader.Version(), c.version);
        EXPECT_EQ(reader.Layout()->headerSize, c.headerSize);
        EXPECT_EQ(reader.Layout()->recordSize, c.recordSize);
        EXPECT_EQ(reader.RecordCount(), 2);
        QByteArray record;
        // Index 2 is past the last record and fails. Reading index 1 again afterwards shows that a
        // failed read leaves the reader usable.
        ASSERT_TRUE(reader.ReadRecord(1, record));
        EXPECT_FALSE(reader.ReadRecord(2, record));
        ASSERT_TRUE(reader.ReadRecord(1, record));
        // The header is passed along because the date, time and local of versions before 7 come
        // from it.
        const serials::SniRecordFields f = serials::ReadRecordFields(c.version, reader.Header(), record);
        EXPECT_EQ(f.serial, QStringLiteral("SN%1-1").arg(c.version));
        EXPECT_EQ(f.denomination, "10000");
        EXPECT_EQ(f.pocket, "Reject");
        EXPECT_EQ(f.state, "FIT");
        EXPECT_EQ(f.noteVersion, "New");
        EXPECT_EQ(f.date, c.version == 7 ? "2017/09/09" : "2024/01/02");
        EXPECT_EQ(f.time, c.version == 7 ? "10:17:40" : "03:04:05");
        EXPECT_EQ(f.local, c.version == 7 ? "EUR" : "KRW");
    }
}

// The count is the number of whole records after the header. The header count is used only when it
// is positive and smaller; a file shorter than its header gives 0.
TEST(SniFormat, RecordCountRule)
{
    const serials::SniLayout& v1 = *serials::SniLayoutFor(1);
    const serials::SniLayout& v2 = *serials::SniLayoutFor(2);
    const struct
    {
        const serials::SniLayout* layout;
        int headerCount;
        qint64 size;
        qint64 count;
    } cases[] = {
        {&v1, 0, 80 + 3 * 4404, 3},       // count from the size
        {&v1, -5, 80 + 3 * 4404, 3},      // negative: from the size
        {&v2, 2, 84 + 3 * 4432, 2},       // header count wins when it is below what is present
        {&v2, 1000, 84 + 3 * 4432, 3},    // but never beyond the records present
        {&v2, 0, 84 + 3 * 4432 + 100, 3}, // a partial last record is not counted
        {&v2, 7, 50, 0},                  // shorter than the header
    };
    // Worked case: (84 + 3*4432 + 100 - 84) / 4432 is 3 with 100 bytes left over, so the count is
    // 3.
    for (const auto& c : cases)
        EXPECT_EQ(serials::SniRecordCount(*c.layout, c.headerCount, c.size), c.count)
            << c.layout->version << " " << c.headerCount << " " << c.size;
}

TEST(SniFormat, CodedWordsTextsAndPackedDates)
{
    EXPECT_EQ(serials::PocketWord(5), "Manual");
    EXPECT_EQ(serials::PocketWord(6), "Unknown");
    EXPECT_EQ(serials::StateWord(0), "Common");
    EXPECT_EQ(serials::StateWord(-1), "Unknown");
    EXPECT_EQ(serials::NoteVersionWord(2), "Very New");
    EXPECT_EQ(serials::NoteVersionWord(3), "Unknown");
    // A FAT date holds year-1980, month and day in 7, 4 and 5 bits. 0x4B29 splits into 37, 9 and
    // 9, which gives 2017/09/09.
    EXPECT_EQ(serials::FatDateText(0x4B29), "2017/09/09");
    // A FAT time holds hours, minutes and seconds/2 in 5, 6 and 5 bits. 0x5234 gives 10, 17 and
    // 20, which gives 10:17:40.
    EXPECT_EQ(serials::FatTimeText(0x5234), "10:17:40");

    // A full field has no terminator; the 21-byte denomination gives at most 10 units.
    QByteArray r(4108, '\0');
    // Offset 14 is the version-5 denomination field, and twelve letters run past the ten that are
    // kept.
    PutText(r, 14, "ABCDEFGHIJKL");
    // Offset 40 is the version-5 serial field.
    PutText(r, 40, "@123");
    const auto f = serials::ReadRecordFields(5, QByteArray(360, '\0'), r);
    EXPECT_EQ(f.denomination, "ABCDEFGHIJ");
    EXPECT_EQ(f.serial, "") << "a version-5 '@' serial has no serial number";
    // A size far past the buffer still returns just the twelve letters written.
    EXPECT_EQ(serials::SniText(r, 14, 4000000), "ABCDEFGHIJKL")
        << "a field beyond the buffer stops at its end";
}

namespace {

// A version-2 record of `mode` with 10 cells of 16 pixels, 12 high; image byte i is i.
QByteArray V2ImageRecord(int mode)
{
    // Version-2 offsets: mode at 4, cell count at 12, big-endian cell width at 13, height at 15,
    // and image bytes from 112.
    QByteArray v2(4432, '\0');
    v2[4] = char(mode);
    v2[12] = 10;
    PutBe16(v2, 13, 0x0010);
    v2[15] = 12;
    // Only 200 image bytes are set, each to its own index, so every pixel value names the byte it
    // came from.
    for (int i = 0; i < 200; ++i)
        v2[112 + i] = char(i);
    return v2;
}

} // namespace

TEST(SniFormat, VersionTwoModeTwoDrawsCellsSideBySide)
{
    // 10 cells of 16 pixels, height 12 -> 80 wide, 30 high; pixel (r,c) = byte 2c.
    const QByteArray v2 = V2ImageRecord(2);
    EXPECT_EQ(serials::RecordImageSize(2, v2), QSize(80, 30));
    const QImage image = serials::RenderRecordImage(2, v2, 400, 400);
    ASSERT_EQ(image.size(), QSize(80, 30));
    EXPECT_EQ(image.constScanLine(20)[5], 10);
    EXPECT_EQ(image.constScanLine(0)[79], 158);
}

TEST(SniFormat, VersionTwoModeOneDrawsRowMajorBytesCutToTheList)
{
    // Mode 1 draws the bytes row by row, cells x width = 160 pixels across and 12 rows high, which
    // fits inside 400 x 32.
    const QImage image = serials::RenderRecordImage(2, V2ImageRecord(1), 400, 32);
    EXPECT_EQ(image.size(), QSize(160, 12));
    // Row 1 starts at byte 1 x 160 + 0 = 160.
    EXPECT_EQ(image.constScanLine(1)[0], 160 % 256);
}

TEST(SniFormat, VersionTwoOtherModeIsBlackAtTheModeRuleSize)
{
    // Mode 3 has no drawing rule, so the image is all zero at the mode-2 size.
    const QImage image = serials::RenderRecordImage(2, V2ImageRecord(3), 400, 400);
    ASSERT_EQ(image.size(), QSize(80, 30));
    EXPECT_EQ(image.constScanLine(0)[1], 0);
}

// Version 5 with 33 cells is drawn 400 x 32 in the list; pixels beyond the 4002-byte image
// area are 0 and nothing outside the record is read.
TEST(SniFormat, VersionFiveReadsNothingBeyondItsImageArea)
{
    // The 0x77 fill makes every pixel taken from record bytes non-zero.
    QByteArray v5(4108, char(0x77));
    v5[1] = 1;
    // 33 cells of width 200 (big-endian at 9) and height 200 (at 11) far exceed the 4002-byte
    // area.
    v5[8] = 33;
    PutBe16(v5, 9, 200);
    v5[11] = 200;
    const QImage image = serials::RenderRecordImage(5, v5);
    ASSERT_EQ(image.size(), QSize(400, 32));
    // Pixel (10, 1) is byte 10 x 400 + 1 = 4001, the last byte of the area.
    EXPECT_EQ(image.constScanLine(10)[1], 0x77); // byte 4001
    EXPECT_EQ(image.constScanLine(10)[2], 0);    // byte 4002: outside the area
    // With false the size is the record's own geometry, 33 x 200 = 6600 by 200, not the list size.
    EXPECT_EQ(serials::RecordImageSize(5, v5, false), QSize(6600, 200));
}

TEST(SniFormat, GeometryBeyondTheAreaIsCutAndAZeroSizeDrawsNothing)
{
    QByteArray v6(5388, char(0x11));
    v6[1] = 1;
    v6[8] = char(255);
    PutBe16(v6, 9, 0xFFFF);
    v6[11] = char(255);
    // Even the largest geometry is cut to the 400 x 32 passed in.
    EXPECT_EQ(serials::RenderRecordImage(6, v6, 400, 32, false).size(), QSize(400, 32));
    v6[8] = 0;
    // With zero cells the result is a null image, not an empty one.
    EXPECT_TRUE(serials::RenderRecordImage(6, v6).isNull());
}

TEST(SniFormat, VersionOneDrawsZeroAs160AndKeepsTheRecord)
{
    // Version 1 has no mode byte. Cells at 8, width at 9 and height at 10 give 2 x 4 = 8 by 2,
    // with the image from byte 84.
    QByteArray v1(4404, '\0');
    v1[8] = 2;
    v1[9] = 4;
    v1[10] = 2;
    v1[84 + 1] = 9;
    const QByteArray before = v1;
    const QImage image = serials::RenderRecordImage(1, v1);
    ASSERT_EQ(image.size(), QSize(8, 2));
    EXPECT_EQ(image.constScanLine(0)[0], 160);
    EXPECT_EQ(image.constScanLine(0)[1], 9);
    // The zero-to-160 change happens only in the drawn pixels; the record buffer is left
    // unchanged.
    EXPECT_EQ(v1, before);
}

TEST(SniFormat, VersionTwoFiftyDrawsSetBitsBlackMostSignificantFirst)
{
    // Version 250 records are bit images of 42 bytes a row from offset 49, eight pixels a byte,
    // which gives 336 x 32.
    QByteArray v250(1396, '\0');
    v250[49] = char(0x80);
    // This is the last byte of row 31, and its lowest bit is pixel 335.
    v250[49 + 42 * 31 + 41] = 0x01;
    const QImage image = serials::RenderBitImage(v250);
    ASSERT_EQ(image.size(), QSize(336, 32));
    EXPECT_EQ(image.constScanLine(0)[0], 0);
    for (int c = 1; c < 8; ++c)
        EXPECT_EQ(image.constScanLine(0)[c], 255);
    EXPECT_EQ(image.constScanLine(31)[335], 0);
}

TEST(SniFormat, ReaderRefusesUnknownAndShortFiles)
{
    testsupport::TempWorkFolder folder;
    serials::CSniReader reader;
    // Version 4 has no layout, so the file is refused whatever its size.
    QByteArray v4(200, '\0');
    v4[0] = 4;
    ASSERT_TRUE(WriteFile(folder.File("v4.SNI"), v4));
    EXPECT_FALSE(reader.Open(folder.File("v4.SNI")));
    // 40 bytes is less than the 84-byte version-2 header.
    QByteArray shortHeader(40, '\0');
    shortHeader[0] = 2;
    ASSERT_TRUE(WriteFile(folder.File("short.SNI"), shortHeader));
    EXPECT_FALSE(reader.Open(folder.File("short.SNI")));
    EXPECT_FALSE(reader.Open(folder.File("missing.SNI")));
    // A version-250 file with a header count of 0.
    QByteArray v250(8 + 2 * 1396, '\0');
    // The 8-byte header keeps a count of 0, so the two records are counted from the file size.
    v250[0] = char(250);
    ASSERT_TRUE(WriteFile(folder.File("b.SNI"), v250));
    ASSERT_TRUE(reader.Open(folder.File("b.SNI")));
    EXPECT_EQ(reader.RecordCount(), 2);

    // The same bytes from memory read the same; the refusals hold there too.
    serials::CSniReader memory;
    // A marker in record 1 shows that ReadRecord returns exactly that record's bytes.
    v250[8 + 1396 + 40] = 7;
    ASSERT_TRUE(memory.OpenBytes(v250));
    EXPECT_EQ(memory.RecordCount(), 2);
    QByteArray record;
    ASSERT_TRUE(memory.ReadRecord(1, record));
    EXPECT_EQ(record, v250.mid(8 + 1396));
    EXPECT_FALSE(memory.ReadRecord(2, record));
    EXPECT_FALSE(memory.OpenBytes(v4));
    EXPECT_FALSE(memory.OpenBytes(shortHeader));
}
