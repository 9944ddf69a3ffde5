// The record search and the edit rewrite on real files: hits in file order, the page of a
// hit, and a rewrite that changes exactly the 40 bytes of one serial field or nothing.
#include "SniFixtures.h"
#include "TempFolder.h"
#include "serials/core/SniEdit.h"
#include "serials/core/SniFormat.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using snitest::MakeSni;
using snitest::RecordSpec;
using testsupport::TempWorkFolder;

namespace {

std::vector<RecordSpec> SearchRecords()
{
    std::vector<RecordSpec> r(8, RecordSpec{"xy"});
    r[2].serial = "ab12";
    r[6].serial = "AB12";
    return r;
}

// The serial field of record `number` (1-based) as the SNI layout of `version` places it.
int SerialFieldAt(int version, int number)
{
    const snitest::FixtureLayout l = snitest::FixtureLayoutFor(version);
    return l.header + (number - 1) * l.record + l.serial;
}

// An edit writes 19 characters and their terminating zero as UTF-16.
constexpr int kEditedFieldBytes = 40;

// The bytes this process has read so far (the "rchar" of /proc/self/io), or -1.
qint64 BytesReadSoFar()
{
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

} // namespace

TEST(SerimarkSearch, CaseBlindHitsInFileOrder)
{
    TempWorkFolder t;
    const QString path = t.File("s.SNI");
    ASSERT_TRUE(snitest::WriteFile(path, MakeSni(2, SearchRecords())));
    std::vector<int> hits;
    ASSERT_TRUE(serials::SearchSerials(path, 2, "aB1", hits));
    EXPECT_EQ(hits, (std::vector<int>{3, 7}));
    ASSERT_TRUE(serials::SearchSerials(path, 2, "zz", hits));
    EXPECT_TRUE(hits.empty());
    // Not searched, so no hits: version 250 and a file of another version; a file that cannot
    // be opened is no search at all.
    const QString bits = t.File("b.SNI");
    ASSERT_TRUE(snitest::WriteFile(bits, snitest::MakeV250(
                                             2, [](int, int) { return false; }, 1)));
    EXPECT_TRUE(serials::SearchSerials(bits, 250, "1", hits));
    EXPECT_TRUE(hits.empty());
    EXPECT_TRUE(serials::SearchSerials(path, 1, "ab", hits));
    EXPECT_TRUE(hits.empty());
    EXPECT_FALSE(serials::SearchSerials(t.File("none.SNI"), 2, "ab", hits));

    // A header count above the records present: only whole records are searched.
    QByteArray cut = MakeSni(2, {{"xy"}, {"xy"}, {"ab12"}}, "KV", 50);
    cut.append(QByteArray(100, 'a'));
    ASSERT_TRUE(snitest::WriteFile(path, cut));
    ASSERT_TRUE(serials::SearchSerials(path, 2, "AB", hits));
    EXPECT_EQ(hits, std::vector<int>{3});
}

TEST(SerimarkSearch, PageOfAHit)
{
    struct Case
    {
        qint64 hit, count;
        int rows;
        qint64 top;
    };
    const Case cases[] = {
        {90, 100, 20, 81}, {5, 100, 20, 5}, {1, 100, 20, 1}, {7, 10, 20, 1}, {81, 100, 20, 81}};
    for (const Case& c : cases)
        EXPECT_EQ(serials::TopForHit(c.hit, c.count, c.rows), c.top) << c.hit << " of " << c.count;
}

TEST(SerimarkEdit, ChangesOnlyTheSerialFieldOfTheRecord)
{
    TempWorkFolder t;
    const QString path = t.File("e.SNI");
    ASSERT_TRUE(snitest::WriteFile(path, MakeSni(2, SearchRecords())));
    ASSERT_TRUE(serials::RewriteRecordSerial(path, 2, 3, "ab12c"));
    // The file is the one that record 3 would have with the edited serial, in capitals.
    std::vector<RecordSpec> expected = SearchRecords();
    expected[2].serial = "AB12C";
    EXPECT_EQ(snitest::ReadFile(path), MakeSni(2, expected));
    EXPECT_FALSE(QFile::exists(path + "_"));
}

TEST(SerimarkEdit, VersionOneSerialIsCutToTheTypedCharacters)
{
    // Version 1 with image bytes of 0: unchanged; a 23-unit serial cut to the 19 typed.
    TempWorkFolder t;
    const QString path = t.File("e.SNI");
    std::vector<RecordSpec> v1(4, RecordSpec{"ABCDEFGHIJKLMNOPQRSTUVW", 10, 12, 20, 1, 0});
    QByteArray one = MakeSni(1, v1, "", 2); // count field below the records present
    one.append("tail!");
    ASSERT_TRUE(snitest::WriteFile(path, one));
    ASSERT_TRUE(serials::RewriteRecordSerial(path, 1, 3, "0123456789abcdefghi"));
    const QByteArray edited = snitest::ReadFile(path);
    const int at = SerialFieldAt(1, 3);
    ASSERT_EQ(edited.size(), one.size());
    EXPECT_EQ(edited.left(at), one.left(at));
    EXPECT_EQ(edited.mid(at + kEditedFieldBytes), one.mid(at + kEditedFieldBytes));
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(edited.constData() + at)),
              "0123456789ABCDEFGHI");
}

TEST(SerimarkEdit, RefusedRewritesLeaveTheFileAsItWas)
{
    TempWorkFolder t;
    const QString path = t.File("e.SNI");
    const QByteArray before = MakeSni(2, SearchRecords());
    ASSERT_TRUE(snitest::WriteFile(path, before));
    QString why;
    EXPECT_FALSE(serials::RewriteRecordSerial(path, 250, 1, "X", &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(serials::RewriteRecordSerial(path, 1, 3, "X")); // not that version any more
    EXPECT_FALSE(serials::RewriteRecordSerial(path, 2, 9, "X")); // no such record
    EXPECT_EQ(snitest::ReadFile(path), before);
    EXPECT_FALSE(QFile::exists(path + "_"));
}

TEST(SerimarkEdit, FilesBesideTheEditedOneAreNeverTouched)
{
    // Names an edit might use for its temporary file belong to the user: an edit replaces
    // only the file it edits.
    TempWorkFolder t;
    const QString path = t.File("e.SNI");
    ASSERT_TRUE(snitest::WriteFile(path, MakeSni(2, SearchRecords())));
    for (const char* other : {"e.SNI_", "e.SNI.tmp", "e.SNI~"})
        ASSERT_TRUE(snitest::WriteFile(t.File(other), QByteArray("keep ") + other));
    ASSERT_TRUE(serials::RewriteRecordSerial(path, 2, 3, "Z9"));
    EXPECT_EQ(QString::fromUtf16(
                  reinterpret_cast<const char16_t*>(snitest::ReadFile(path).constData() + SerialFieldAt(2, 3))),
              "Z9");
    for (const char* other : {"e.SNI_", "e.SNI.tmp", "e.SNI~"})
        EXPECT_EQ(snitest::ReadFile(t.File(other)), QByteArray("keep ") + other) << other;
    EXPECT_EQ(QDir(t.Path()).entryList(QDir::Files).size(), 4) << "no temporary file left";
}

TEST(SerimarkEdit, AFileOverTheLimitIsRefusedUnreadAndLeftAsItWas)
{
    // Records, then a hole up to one byte past the limit: a sparse file that takes no disk.
    TempWorkFolder t;
    const QString path = t.File("big.SNI");
    const QByteArray records = MakeSni(2, SearchRecords());
    ASSERT_TRUE(snitest::WriteFile(path, records));
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), serials::kMaxSniFileInMemory + 1), 0);
    struct stat before = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);

    const qint64 readBefore = BytesReadSoFar();
    ASSERT_GE(readBefore, 0);
    QString why;
    EXPECT_FALSE(serials::RewriteRecordSerial(path, 2, 3, "X", &why));
    // Refused by its size: not read (so never held in memory), whatever the file holds.
    EXPECT_LT(BytesReadSoFar() - readBefore, 1 << 20);
    EXPECT_TRUE(why.contains(path) && why.contains("larger than")) << why.toStdString();

    struct stat after = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "not replaced";
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(records.size()), records);
    EXPECT_EQ(QDir(t.Path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.SNI"}) << "no temporary file";
}
