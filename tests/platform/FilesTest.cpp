// Safe file names, atomic replacement and the reading of regular files, on real files in a
// temporary folder.
#include "platform/Files.h"
#include "platform/TempFiles.h"
#include "FileFixture.h"
#include "FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(SafeFileNameTest, ReducesOutsideNamesToOneSafeName)
{
    struct Case
    {
        QString in;
        QString out;
    };
    // Each string literal is split after a hex escape because C++ hex escapes run on through every
    // hex digit that follows, so "\x01b" would be read as the one character \x1b and "\x7fd" as a
    // single escape too.
    const Case cases[] = {
        {"a/b/../c.txt", "c.txt"},
        {"..\\..\\x", "x"},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"dir/", ""},
        {"/etc/passwd", "passwd"},
        {QStringLiteral("a\x01" "b\tc\x7f" "d.txt"), "abcd.txt"},
        {"..hidden", "hidden"},
        {"  name.txt. ", "name.txt"},
        {QStringLiteral("Z\u00e4hler.csv"), QStringLiteral("Z\u00e4hler.csv")},
    };
    // The cases show that both slash kinds separate folders, only the last part is kept, "." and
    // ".." and a trailing separator leave nothing, control characters are dropped, leading dots
    // and outer spaces and trailing dots are trimmed, and non-ASCII letters stay.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(platform::SafeFileName(c.in), c.out);
    }
}

// The fixed name lets each test compare the folder's entries with exactly this one file, so any
// temporary file left beside it shows up.
class ReplaceFileAtomicTest : public platformtest::FileInTempFolder
{
protected:
    ReplaceFileAtomicTest() : FileInTempFolder(QStringLiteral("target.txt")) {}
};

TEST_F(ReplaceFileAtomicTest, ReplacesTheWholeFileAndLeavesNoTemporaryFile)
{
    // The first contents are longer than the second on purpose; reading back exactly "second"
    // shows the whole file was replaced and no tail of the first remained.
    ASSERT_TRUE(platform::ReplaceFileAtomic(FilePath(), "first, and longer than the second"));
    ASSERT_TRUE(platform::ReplaceFileAtomic(FilePath(), "second"));
    EXPECT_EQ(ReadFile(), "second");
    EXPECT_EQ(FolderEntries(), QStringList({"target.txt"}));
}

TEST_F(ReplaceFileAtomicTest, FailsWithoutTouchingAnythingWhenTheFolderCannotTakeTheFile)
{
    QString error;
    // The parent folder does not exist, so the call must fail and still fill the error text.
    EXPECT_FALSE(platform::ReplaceFileAtomic(m_dir.filePath("missing/target.txt"), "x", &error));
    EXPECT_FALSE(error.isEmpty());

    // A file where the folder should be: refused even for root.
    ASSERT_TRUE(platform::ReplaceFileAtomic(FilePath(), "old"));
    // Creating anything under a path whose parent is a regular file fails whatever the
    // permissions; the old contents and the single entry show nothing was touched.
    EXPECT_FALSE(platform::ReplaceFileAtomic(FilePath() + "/inner.txt", "x"));
    EXPECT_EQ(ReadFile(), "old");
    EXPECT_EQ(FolderEntries(), QStringList({"target.txt"}));
}

TEST_F(ReplaceFileAtomicTest, KeepsTheOldFileWhenTheWriteFails)
{
    ASSERT_TRUE(platform::ReplaceFileAtomic(FilePath(), "old contents"));

    // A file-size limit makes the write fail part way, as a full disk would.
    QString error;
    bool written = true;
    {
        // The limit lives in its own scope so it is lifted before the file is read back; Active()
        // is asserted so the test cannot pass when the limit could not be set.
        const testsupport::FileSizeLimit full(4096);
        ASSERT_TRUE(full.Active());
        // One MiB against a 4096-byte limit makes the write stop part way.
        written = platform::ReplaceFileAtomic(FilePath(), QByteArray(1024 * 1024, 'n'), &error);
    }

    EXPECT_FALSE(written);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadFile(), "old contents");
    EXPECT_EQ(FolderEntries(), QStringList({"target.txt"}));
}

TEST_F(ReplaceFileAtomicTest, NewFilesGetTheModeOfAPlainCreateAndReplacedFilesKeepTheirs)
{
    // With umask 022 a plain create gives 0666 & ~022 = 0644, the mode checked below.
    const mode_t saved = ::umask(022);
    ASSERT_TRUE(platform::ReplaceFileAtomic(FilePath(), "new"));
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(FilePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Every mode is kept, none at all included.
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0)}) {
        // Mode 0 is included so that a kept mode cannot be mistaken for one put back by default.
        ASSERT_EQ(::chmod(QFile::encodeName(FilePath()).constData(), mode), 0);
        ASSERT_TRUE(platform::ReplaceFileAtomic(FilePath(), "replaced"));
        ASSERT_EQ(::stat(QFile::encodeName(FilePath()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
    }
    ::umask(saved);
}

TEST(CreateNewFileTest, NeverTruncatesAndTakesTheFirstFreeNumberedName)
{
    QTemporaryDir dir;
    const QString first = dir.filePath("SNData_20261213_230000.SNI");
    struct Step
    {
        int hintIn;
        QString expected;
    };
    // Each create finds the earlier ones and keeps them; a hint skips names known taken.
    const Step steps[] = {
        {0, first},
        {0, dir.filePath("SNData_20261213_230000_1.SNI")},
        {0, dir.filePath("SNData_20261213_230000_2.SNI")},
        {5, dir.filePath("SNData_20261213_230000_6.SNI")},
    };
    // Each file gets a distinct body; the first one still reading "1" at the end shows that later
    // creates never truncated it.
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.expected.toStdString());
        QString created;
        int hint = step.hintIn;
        // The hint is the last number known to be taken, so a hint of 5 makes the search begin at
        // _6.
        const int fd = platform::CreateNewFile(first, &created, nullptr, &hint);
        ASSERT_GE(fd, 0);
        const QByteArray body = QByteArray::number(++n);
        ASSERT_EQ(::write(fd, body.constData(), size_t(body.size())), body.size());
        ::close(fd);
        EXPECT_EQ(created, step.expected);
    }
    QFile kept(first);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "1");
    // A dot in a folder name or a leading dot is not taken as an extension, so the number goes at
    // the very end of the name.
    EXPECT_EQ(platform::NumberedFileName("/a.b/name", 3), "/a.b/name_3");
    EXPECT_EQ(platform::NumberedFileName("/d/.profile", 1), "/d/.profile_1");

    QString created;
    int error = 0;
    // Creating in a folder that does not exist returns -1 and reports ENOENT through the error
    // pointer.
    EXPECT_EQ(platform::CreateNewFile(dir.filePath("missing/x.txt"), &created, &error), -1);
    EXPECT_EQ(error, ENOENT);
}

} // namespace

// A reader takes a regular file (also through a link) and refuses whatever else stands under
// the name without waiting on it: a FIFO with no writer, a folder, a device, a link to nothing.
TEST(ReadRegularFileTest, ReadsRegularFilesAndRefusesTheRestWithoutWaiting)
{
    QTemporaryDir dir;
    const auto path = [&dir](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    const auto name = [&path](const char* n) { return QFile::encodeName(path(n)); };
    {
        QFile file(path("plain"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("abc") == 3);
    }
    // The link target is relative, so it resolves to "plain" in the same folder.
    ASSERT_EQ(::symlink("plain", name("to-plain").constData()), 0);
    // A FIFO with no writer would block a plain open for reading; reaching the next case shows the
    // reader did not wait.
    ASSERT_EQ(::mkfifo(name("fifo").constData(), 0644), 0);
    ASSERT_TRUE(QDir().mkdir(path("folder")));
    // A link to a device that never ends its data must be refused before anything is read.
    ASSERT_EQ(::symlink("/dev/zero", name("zero").constData()), 0);
    ASSERT_EQ(::symlink("nowhere", name("dangling").constData()), 0);

    using platform::OpenResult;
    using platform::ReadAllResult;
    struct Case
    {
        const char* name;
        OpenResult open;
        ReadAllResult read;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"plain", OpenResult::Opened, ReadAllResult::Whole, "abc"},
        {"to-plain", OpenResult::Opened, ReadAllResult::Whole, "abc"},
        {"missing", OpenResult::Missing, ReadAllResult::Failed, ""},
        {"fifo", OpenResult::NotRegular, ReadAllResult::Failed, ""},
        {"folder", OpenResult::NotRegular, ReadAllResult::Failed, ""},
        {"zero", OpenResult::NotRegular, ReadAllResult::Failed, ""},
        {"dangling", OpenResult::NotRegular, ReadAllResult::Failed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output starts as "old" so each case shows it is replaced, and emptied on failure.
        QByteArray out("old");
        const platform::FileRead read = platform::ReadRegularFile(path(c.name), 1 << 20, &out);
        EXPECT_EQ(read.open, c.open);
        EXPECT_EQ(read.read, c.read);
        EXPECT_EQ(out, c.bytes);
        QFile file(path(c.name));
        // OpenRegularFile must agree with ReadRegularFile on which names open.
        EXPECT_EQ(platform::OpenRegularFile(file), c.open == OpenResult::Opened);
        EXPECT_EQ(file.isOpen() ? file.readAll() : QByteArray(), c.bytes);
    }
}

// The buffer is as large as what the file holds, however high the limit; a file over the limit
// is read one byte past it and no further.
TEST(ReadRegularFileTest, AllocatesByTheFilesSizeWithinItsLimit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("file");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(QByteArray(3000, 'x')) == 3000);
    }
    QByteArray out;
    // A 512 MiB limit with a 3000-byte file: a capacity of at most 3001 shows the buffer was sized
    // by the file, not by the limit.
    EXPECT_TRUE(platform::ReadRegularFile(path, qsizetype(512) * 1024 * 1024, &out).Whole());
    EXPECT_EQ(out.size(), 3000);
    EXPECT_LE(out.capacity(), 3001);
    EXPECT_TRUE(platform::ReadRegularFile(path, &out).Whole());
    EXPECT_EQ(out.size(), 3000);
    // With a limit of 1000 the reader takes 1001 bytes, one past the limit, which is how it knows
    // the file is too large.
    EXPECT_EQ(platform::ReadRegularFile(path, 1000, &out).read, platform::ReadAllResult::TooLarge);
    EXPECT_EQ(out.size(), 1001);
}
