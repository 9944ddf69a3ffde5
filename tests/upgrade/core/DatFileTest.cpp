// .DAT images made with OpenSSL under the test key: rows, versions and sizes of both record
// layouts, part bodies with their plain tails, and refusal of damaged files without reading
// out of bounds; the hex text rules and the key settings.
#include "TempFolder.h"
#include "UpgradeFixtures.h"

#include "upgrade/core/DatFile.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace flashmond;
using namespace upgradetest;

namespace {

// Each case maps hex text to the bytes HexToImage must give. Upper and lower case digits mix
// freely; a trailing odd digit is dropped ("0a1" gives only 0x0A); empty text gives an empty
// image. Non-hex pairs still give one byte each, as listed. Bytes are compared as hex so a failure
// prints readable values.
TEST(DatFile, HexTextRules)
{
    struct Case
    {
        QByteArray text;
        QByteArray image;
    } cases[] = {
        {"zz", QByteArray(1, char(0xEF))},   {"G0", QByteArray(1, char(0xF0))},
        {"0G", QByteArray(1, char(0xFF))},   {"aF", QByteArray(1, char(0xAF))},
        {"Af", QByteArray(1, char(0xAF))},   {"0a1", QByteArray(1, char(0x0A))},
        {"\r\n", QByteArray(1, char(0xEF))}, {"", QByteArray()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HexToImage(c.text).toHex(), c.image.toHex()) << c.text.constData();
}

// LoadUpgradeKey accepts the file only when the [Upgrade] section holds both Key and IV as 32 hex
// digits. A missing IV, a 31-digit key, a non-hex digit or another section name each give no
// value. Upper-case IV digits are accepted.
TEST(DatFile, KeySettingsMustHoldBothValues)
{
    testsupport::TempWorkFolder folder;
    const QString ini = UpgradeSettingsPath(folder.Path());
    EXPECT_FALSE(LoadUpgradeKey(ini).has_value()); // no file
    struct Case
    {
        const char* text;
        bool ok;
    } cases[] = {
        {"[Upgrade]\nKey=2b7e151628aed2a6abf7158809cf4f3c\nIV=000102030405060708090A0B0C0D0E0F\n", true},
        {"[Upgrade]\nKey=2b7e151628aed2a6abf7158809cf4f3c\n", false},
        {"[Upgrade]\nKey=2b7e151628aed2a6abf7158809cf4f3\nIV=000102030405060708090a0b0c0d0e0f\n", false},
        {"[Upgrade]\nKey=2b7e151628aed2a6abf7158809cf4f3g\nIV=000102030405060708090a0b0c0d0e0f\n", false},
        {"[Other]\nKey=2b7e151628aed2a6abf7158809cf4f3c\nIV=000102030405060708090a0b0c0d0e0f\n", false},
    };
    for (const Case& c : cases) {
        WriteFile(ini, c.text);
        const auto key = LoadUpgradeKey(ini);
        EXPECT_EQ(key.has_value(), c.ok) << c.text;
        // Only an accepted file is compared, field by field, against TestKey.
        if (key) {
            EXPECT_EQ(key->key, TestKey().key);
            EXPECT_EQ(key->iv, TestKey().iv);
        }
    }
}

// Writes the image as hex text, in upper or lower case, to a file named Machine.DAT, then reads it
// under the test key. That name is what the rows report as the file name of each present part.
DatError Read(const QByteArray& image, DatImage& out, bool upper = true)
{
    testsupport::TempWorkFolder folder;
    const QString path = folder.File("Machine.DAT");
    WriteFile(path, ToHexText(image, upper));
    return ReadDatFile(path, TestKey(), out);
}

TEST(DatFile, LayoutOneRowsAndBodies)
{
    // Sizes per part 0 to 5. 8195 is 512 blocks plus a 3-byte tail (8195 mod 16 = 3). IR's 7 bytes
    // are shorter than one block. CF's 0 makes CF absent.
    const auto parts = Parts(1, {32, 8195, 100, 0, 16, 7});
    // The same image is read from upper-case and lower-case hex text.
    for (bool upper : {true, false}) {
        DatImage dat;
        ASSERT_EQ(Read(BuildImage("I_KORVEL", 1, parts), dat, upper), DatError::None);
        EXPECT_EQ(dat.layout, 1);
        // Index 0 is empty: part 0 has no row name, and the loop covers rows 1 to 5.
        const char* const names[] = {"", "MAIN", "CIS M", "CIS S", "CF", "IR"};
        for (int k = 1; k < 6; ++k) {
            SCOPED_TRACE(names[k]);
            const DatRow& row = dat.rows[std::size_t(k)];
            const bool has = parts[std::size_t(k)].body.size() > 0;
            EXPECT_EQ(row.name, QString::fromLatin1(names[k]));
            EXPECT_EQ(row.fileName, has ? QStringLiteral("Machine.DAT") : QStringLiteral("None"));
            // The fixture gives part k version 100 + k, so CIS M reads "102". An absent part shows
            // "0".
            EXPECT_EQ(row.versionText, has ? QString::number(100 + k) : QStringLiteral("0"));
            // The size text is reported even for absent parts, e.g. "0 byte(s)" for CF.
            EXPECT_EQ(row.sizeText, QStringLiteral("%1 byte(s)").arg(parts[std::size_t(k)].body.size()));
            EXPECT_EQ(dat.present[std::size_t(k)], has);
            // Every part decrypts on its own chain; the size mod 16 tail is taken as it stands.
            EXPECT_EQ(dat.buffers[std::size_t(k)], parts[std::size_t(k)].body);
        }
        EXPECT_TRUE(dat.buffers[0].isEmpty()); // part 0 is never kept
    }
}

TEST(DatFile, LayoutTwoVersionsAndAbsentParts)
{
    auto parts = Parts(2, {16, 64, 0, 48, 0, 20});
    parts[3].version = QByteArray("000"); // three zero digits count as present
    // Both magics are read as layout 2 with the same rows.
    for (const char* magic : {"S_KORVEL", "P_KORVEL"}) {
        DatImage dat;
        ASSERT_EQ(Read(BuildImage(magic, 2, parts), dat), DatError::None) << magic;
        EXPECT_EQ(dat.layout, 2);
        // Row 1 shows the text "115" while its parsed version is 100. Text and number are checked
        // apart.
        EXPECT_EQ(dat.rows[1].versionText, QStringLiteral("115"));
        EXPECT_EQ(dat.rows[1].fileName, QStringLiteral("Machine.DAT"));
        EXPECT_EQ(dat.parts[1].version, 100);
        EXPECT_EQ(dat.rows[2].fileName, QStringLiteral("None")); // "0" with NULs
        EXPECT_EQ(dat.parts[2].version, 0);
        EXPECT_EQ(dat.rows[3].versionText, QStringLiteral("000"));
        EXPECT_EQ(dat.rows[3].fileName, QStringLiteral("Machine.DAT"));
        EXPECT_EQ(dat.rows[4].sizeText, QStringLiteral("0 byte(s)"));
        EXPECT_FALSE(dat.present[4]); // CF size 0: no buffer, and IR follows part 3 directly
        EXPECT_EQ(dat.buffers[5], parts[5].body);
        EXPECT_EQ(dat.buffers[3], parts[3].body);
    }
}

TEST(DatFile, LayoutOneVersionZeroWithBodyShowsNoneButIsPresent)
{
    // Only MAIN has a body, 40 bytes.
    auto parts = Parts(1, {0, 40, 0, 0, 0, 0});
    // A version field of zero on a part with a body: the row shows "None" yet the part still
    // counts as present.
    parts[1].version = Be(0, 2);
    DatImage dat;
    ASSERT_EQ(Read(BuildImage("I_KORVEL", 1, parts), dat), DatError::None);
    EXPECT_EQ(dat.rows[1].fileName, QStringLiteral("None"));
    EXPECT_TRUE(dat.present[1]);
    EXPECT_EQ(dat.buffers[1], parts[1].body);
}

TEST(DatFile, DamagedFilesAreRefusedAndKeepNothing)
{
    const auto good = Parts(1, {16, 64, 0, 32, 0, 16});
    auto badTag = good;
    badTag[3].tag = "SX";
    auto pastEnd = good;
    pastEnd[5].sizeField = 17; // one byte more than the image holds
    auto huge = good;
    // The largest 32-bit size on MAIN alone.
    huge[1].sizeField = 0xFFFFFFFF;
    auto allHuge = good;
    for (auto& p : allHuge)
        p.sizeField = 0xFFFFFFFF; // the sum must not wrap around

    struct Case
    {
        const char* name;
        QByteArray image;
        DatError error;
    } cases[] = {
        {"79 bytes", BuildImage("I_KORVEL", 1, good).left(79), DatError::Header},
        {"wrong magic", BuildImage("X_KORVEL", 1, good), DatError::Header},
        {"wrong key",
         BuildImage("I_KORVEL", 1, good,
                    [] {
                        // A key that differs from the test key in a single bit gives the same
                        // Header error as a wrong magic.
                        UpgradeKey k = TestKey();
                        k.key[0] ^= 1;
                        return k;
                    }()),
         DatError::Header},
        {"bad tag at part 3", BuildImage("I_KORVEL", 1, badTag), DatError::BadMaking},
        {"sizes past the end", BuildImage("I_KORVEL", 1, pastEnd), DatError::BadMaking},
        {"size 0xFFFFFFFF", BuildImage("I_KORVEL", 1, huge), DatError::BadMaking},
        {"every size 0xFFFFFFFF", BuildImage("I_KORVEL", 1, allHuge), DatError::BadMaking},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DatImage dat;
        // Stale state from an earlier load: every failing read must clear it, along with the
        // layout and all six buffers.
        dat.present[1] = true; // something of an earlier load
        EXPECT_EQ(Read(c.image, dat), c.error);
        EXPECT_EQ(dat.layout, 0);
        for (int k = 0; k < 6; ++k) {
            EXPECT_FALSE(dat.present[std::size_t(k)]);
            EXPECT_TRUE(dat.buffers[std::size_t(k)].isEmpty());
        }
    }
    DatImage dat;
    // A path that does not exist gives Open.
    EXPECT_EQ(ReadDatFile("/nonexistent/x.dat", TestKey(), dat), DatError::Open);
    // The message texts are compared exactly, letter for letter, as shown.
    EXPECT_EQ(DatErrorText(DatError::Open), QStringLiteral("Open Upfrade File Error!!"));
    EXPECT_EQ(DatErrorText(DatError::Header), QStringLiteral("Upgrade file header error!"));
    EXPECT_EQ(DatErrorText(DatError::BadMaking), QStringLiteral("Bad Making File!"));
}

} // namespace

namespace {

// A file whose header is refused is never read past its header: the rest of a sparse file of a
// terabyte, more than any buffer could take, is not read. A FIFO under the name is refused as
// a file that does not open, at once, though a writer holds it open with a header waiting.
TEST(DatFile, RefusedFromTheHeaderBeforeTheRestIsRead)
{
    testsupport::TempWorkFolder folder;
    // The first 160 hex characters of the text are the image's first 80 bytes. Only that header
    // part is written, and its magic is unknown.
    const QByteArray garbageHeader =
        ToHexText(BuildImage("X_KORVEL", 1, Parts(1, {16, 64, 0, 0, 0, 0}))).left(160);
    auto pastEnd = Parts(1, {16, 64, 0, 0, 0, 0});
    // MAIN states 1 MiB (1 << 20 bytes) while the file holds only the header, so the parts run
    // past the end.
    pastEnd[1].sizeField = 1 << 20;
    const QByteArray tooLongHeader = ToHexText(BuildImage("I_KORVEL", 1, pastEnd)).left(160);
    const struct
    {
        const char* name;
        QByteArray header;
        qint64 size; // sparse past the header: no disk is used
        DatError error;
    } cases[] = {{"unknown magic, a terabyte", garbageHeader, qint64(1) << 40, DatError::Header},
                 {"unknown magic, 150 MB", garbageHeader, 150LL * 1000 * 1000, DatError::Header},
                 {"parts past the end", tooLongHeader, tooLongHeader.size(), DatError::BadMaking}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites the same file, truncating what the previous case left.
        const QString path = folder.File(QStringLiteral("Big.DAT"));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(c.header), c.header.size());
            // Resizing past the written header leaves a hole, so a terabyte costs no disk. A read
            // that went on past the header would have to take it all.
            ASSERT_TRUE(file.resize(c.size));
        }
        DatImage dat;
        EXPECT_EQ(ReadDatFile(path, TestKey(), dat), c.error);
    }

    const QString pipe = folder.File(QStringLiteral("pipe.DAT"));
    // A FIFO takes the place of a regular .DAT file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Opening read-write and non-blocking returns at once without a reader. The open descriptor
    // keeps the pipe alive with its header waiting.
    const int writer = ::open(QFile::encodeName(pipe).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // The 160 characters sit in the pipe, yet the read must refuse the FIFO as Open without
    // blocking on it.
    ASSERT_EQ(::write(writer, garbageHeader.constData(), std::size_t(garbageHeader.size())), garbageHeader.size());
    DatImage dat;
    EXPECT_EQ(ReadDatFile(pipe, TestKey(), dat), DatError::Open);
    ::close(writer);
}

} // namespace
