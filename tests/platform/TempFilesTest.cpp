// Temporary files: a name appears only with its whole file, never over another file, and a
// program removes only its own leftovers whose writer has ended.
#include "platform/TempFiles.h"
#include "FileFixture.h"
#include "ReaderProcess.h"

#include <QCoreApplication>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(TemporaryFileTest, ANewNameAppearsOnlyWithItsWholeFileAndNeverOverAnother)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("report.xls");
    platform::TemporaryFile file;
    ASSERT_TRUE(file.Open(dir.path()));
    ASSERT_EQ(::write(file.Fd(), "whole", 5), 5);
    // Until it is published only the temporary name is there, hidden and with the prefix.
    const QString temporary = QFileInfo(file.Path()).fileName();
    EXPECT_EQ(Entries(dir.path()), QStringList({temporary}));
    EXPECT_TRUE(temporary.startsWith(QStringLiteral(".%1-%2-").arg(platform::TemporaryPrefix()).arg(::getpid())))
        << temporary.toStdString();

    // A file that took the name meanwhile is kept: the exact name fails, the numbered one
    // takes the next free name.
    Write(target, "other");
    errno = 0;
    EXPECT_FALSE(file.PublishNew(target, platform::NewName::Exact));
    EXPECT_EQ(errno, EEXIST);
    Write(dir.filePath("report_1.xls"), "other 1");
    QString published;
    ASSERT_TRUE(file.PublishNew(target, platform::NewName::Numbered, &published));
    EXPECT_EQ(published, dir.filePath("report_2.xls"));
    EXPECT_EQ(Read(target), "other");
    EXPECT_EQ(Read(published), "whole");
    EXPECT_EQ(Entries(dir.path()), QStringList({"report.xls", "report_1.xls", "report_2.xls"}));

    // One given up leaves nothing.
    {
        platform::TemporaryFile dropped;
        ASSERT_TRUE(dropped.Open(dir.path()));
    }
    EXPECT_EQ(Entries(dir.path()).size(), 3);
}

TEST(TemporaryFileTest, AReplacedFileKeepsItsModeUnlessTheNewOneBringsItsOwn)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("TLData.conf");
    Write(target, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    struct stat st{};
    for (const auto& [kept, expected] : {std::pair{platform::ReplacedMode::Kept, 0644u},
                                         std::pair{platform::ReplacedMode::Own, 0600u}}) {
        platform::TemporaryFile file;
        ASSERT_TRUE(file.Open(dir.path(), 0600));
        ASSERT_EQ(::write(file.Fd(), "new", 3), 3);
        ASSERT_TRUE(file.Replace(target, kept));
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, expected);
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    }
    EXPECT_EQ(Read(target), "new");
    EXPECT_EQ(Entries(dir.path()), QStringList({"TLData.conf"}));
}

// The sweep removes a regular file under the program's temporary name whose writer's lock
// can be had, and nothing else: not a file whose writer still holds it (whatever process id
// its name carries), not a folder or a link named like a leftover, not a user's file.
TEST(TemporaryFileTest, TheSweepRemovesOnlyTheProgramsOwnFilesThatNoWriterHolds)
{
    QTemporaryDir dir;
    // A writer at work, in this process: it holds its file's lock.
    platform::TemporaryFile writing;
    ASSERT_TRUE(writing.Open(dir.path()));
    const QString prefix = platform::TemporaryPrefix();
    const QString hex = QStringLiteral("0123456789abcdef");
    const auto name = [&](qint64 pid) { return QStringLiteral(".%1-%2-%3.tmp").arg(prefix).arg(pid).arg(hex); };
    // Unheld, whatever the process id says: an ended writer's, and one whose number a
    // running process (this one) now has.
    const QStringList removed = {name(testsupport::EndedProcessId()), name(::getpid())};
    const QString folderLike = QStringLiteral(".%1-%2-fedcba9876543210.tmp").arg(prefix).arg(testsupport::EndedProcessId());
    const QString packageLike = QStringLiteral("%1-%2-%3").arg(prefix).arg(testsupport::EndedProcessId()).arg(hex);
    const QString linkLike = QStringLiteral(".%1-%2-0000000000000001.tmp").arg(prefix).arg(testsupport::EndedProcessId());
    const QString fifoLike = QStringLiteral(".%1-%2-0000000000000002.tmp").arg(prefix).arg(testsupport::EndedProcessId());
    const QStringList userFiles = {
        QStringLiteral(".other-%1-%2.tmp").arg(testsupport::EndedProcessId()).arg(hex), // another program's
        QStringLiteral("%1-%2-notatempname").arg(prefix).arg(testsupport::EndedProcessId()),
        QStringLiteral(".%1-%2-%3.xls").arg(prefix).arg(testsupport::EndedProcessId()).arg(hex),
        QStringLiteral("Lumicap.conf.backup"), QStringLiteral("Lumicap.conf.bak001"),
        QStringLiteral("Lumicap.conf.2026v1"), QStringLiteral("SUMORA-Excel-20170102-kim.xls"),
        QStringLiteral("kept.txt"),
    };
    for (const QString& n : removed + userFiles)
        Write(dir.filePath(n), "x");
    for (const QString& folder : {folderLike, packageLike}) {
        ASSERT_TRUE(QDir(dir.path()).mkpath(folder + "/inner"));
        Write(dir.filePath(folder + "/inner/part.bin"), "x");
    }
    ASSERT_TRUE(QFile::link(dir.filePath("kept.txt"), dir.filePath(linkLike)));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(fifoLike)).constData(), 0600), 0);

    EXPECT_EQ(platform::RemoveStaleTemporaries(dir.path()), removed.size());
    QStringList expected = userFiles + QStringList{folderLike, packageLike, linkLike, fifoLike,
                                                   QFileInfo(writing.Path()).fileName()};
    expected.sort();
    EXPECT_EQ(Entries(dir.path()), expected);
    EXPECT_EQ(Read(dir.filePath(folderLike + "/inner/part.bin")), "x");
    EXPECT_EQ(Read(dir.filePath("kept.txt")), "x");
    // The writer goes on and publishes, its file whole.
    ASSERT_EQ(::write(writing.Fd(), "whole", 5), 5);
    ASSERT_TRUE(writing.PublishNew(dir.filePath("new.txt"), platform::NewName::Exact));
    EXPECT_EQ(Read(dir.filePath("new.txt")), "whole");
}

// Run by the test below in a pid namespace of its own, where this process's id means nothing:
// sweeps the folder SWEEP_FOLDER names and says how many files went.
TEST(TemporaryFileTest, SweepChildInAnotherPidNamespace)
{
    const QByteArray folder = qgetenv("SWEEP_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "run by WriterInAnotherPidNamespaceKeepsItsFile";
    platform::SetTemporaryPrefix(QString::fromLocal8Bit(qgetenv("SWEEP_PREFIX")));
    std::printf("swept %d\n", platform::RemoveStaleTemporaries(QFile::decodeName(folder)));
}

// A sweep in another pid namespace (or on another machine sharing the folder) cannot see the
// writer's process: the writer's lock keeps its file all the same, and once the writer is
// gone its leftover goes at the next sweep there.
TEST(TemporaryFileTest, WriterInAnotherPidNamespaceKeepsItsFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a pid namespace needs root";
    QTemporaryDir dir;
    const auto sweep = [&] {
        return testsupport::RunReader(
            QStringLiteral("/usr/bin/unshare"),
            {"-p", "-f", "--mount-proc", "/usr/bin/env", "SWEEP_FOLDER=" + dir.path(),
             "SWEEP_PREFIX=" + platform::TemporaryPrefix(), QCoreApplication::applicationFilePath(),
             "--gtest_filter=TemporaryFileTest.SweepChildInAnotherPidNamespace"},
            std::chrono::minutes(5));
    };
    auto writing = std::make_unique<platform::TemporaryFile>();
    ASSERT_TRUE(writing->Open(dir.path()));
    const QString temporary = writing->Path();
    ASSERT_EQ(::write(writing->Fd(), "part", 4), 4);

    const testsupport::ReaderRun held = sweep();
    ASSERT_TRUE(held.exited && held.exitCode == 0) << held.err.toStdString();
    EXPECT_TRUE(held.out.contains("swept 0")) << held.out.toStdString();
    EXPECT_TRUE(QFile::exists(temporary));
    ASSERT_EQ(::write(writing->Fd(), " whole", 6), 6);
    ASSERT_TRUE(writing->PublishNew(dir.filePath("report.xls"), platform::NewName::Exact));
    EXPECT_EQ(Read(dir.filePath("report.xls")), "part whole");

    // What a writer that ended left (a kill closes its descriptor and so its lock) goes.
    const QString left = QStringLiteral(".%1-%2-0123456789abcdef.tmp").arg(platform::TemporaryPrefix()).arg(::getpid());
    Write(dir.filePath(left), "part");
    const testsupport::ReaderRun ended = sweep();
    ASSERT_TRUE(ended.exited && ended.exitCode == 0) << ended.err.toStdString();
    EXPECT_TRUE(ended.out.contains("swept 1")) << ended.out.toStdString();
    EXPECT_EQ(Entries(dir.path()), QStringList({"report.xls"}));
}

// What stands at the name a replace writes to, and what must hold after it.
enum class AtName
{
    LinkToFile,      // the link stays, the file it leads to gets the bytes and keeps its mode
    ChainOfTwoLinks, // the same through two links
    HardLink,        // the name gets a new file; the other name keeps the old bytes
    LinkToDevice,    // refused, nothing replaced
    LinkToFifo,
    LinkToFolder,
    DanglingLink,
};

struct LinkCase
{
    AtName at;
    const char* what;
    int refusal; // the errno of a refused replace, else 0
};

// A replace of a name that is a symbolic link writes the regular file at the end of its
// links, beside that file; a link to anything else, or to nothing, is refused and nothing
// is replaced. Both ways of replacing (the whole-file call and the temporary file the
// teller file and the workbooks use) go the same way.
TEST(TemporaryFileTest, AReplaceWritesThroughALinkToARegularFileAndRefusesAnyOtherLink)
{
    const LinkCase cases[] = {
        {AtName::LinkToFile, "a link to a file in another folder", 0},
        {AtName::ChainOfTwoLinks, "a chain of two links", 0},
        {AtName::HardLink, "a second hard link", 0},
        {AtName::LinkToDevice, "a link to a device", EPERM},
        {AtName::LinkToFifo, "a link to a FIFO", EPERM},
        {AtName::LinkToFolder, "a link to a folder", EISDIR},
        {AtName::DanglingLink, "a link that leads nowhere", ENOENT},
    };
    for (const LinkCase& c : cases) {
        for (const bool whole : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (whole ? ", whole-file replace" : ", temporary file"));
            QTemporaryDir dir;
            const QDir root(dir.path());
            ASSERT_TRUE(root.mkpath("shown") && root.mkpath("shared") && root.mkpath("between"));
            const QString name = root.filePath("shown/Setting.ini");
            QString shared = root.filePath("shared/Setting.ini");
            QString end = shared;
            switch (c.at) {
            case AtName::LinkToFile:
                Write(shared, "old");
                ASSERT_TRUE(QFile::link(shared, name));
                break;
            case AtName::ChainOfTwoLinks:
                Write(shared, "old");
                ASSERT_TRUE(QFile::link(shared, root.filePath("between/link")));
                ASSERT_TRUE(QFile::link("../between/link", name));
                break;
            case AtName::HardLink:
                Write(shared, "old");
                ASSERT_EQ(::link(QFile::encodeName(shared).constData(), QFile::encodeName(name).constData()), 0);
                end = name;
                break;
            case AtName::LinkToDevice:
                // A device node of its own where root may make one: a refusal that failed
                // would then never touch the machine's own devices.
                if (::mknod(QFile::encodeName(shared).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                    shared = QStringLiteral("/dev/null");
                ASSERT_TRUE(QFile::link(shared, name));
                break;
            case AtName::LinkToFifo:
                ASSERT_EQ(::mkfifo(QFile::encodeName(shared).constData(), 0600), 0);
                ASSERT_TRUE(QFile::link(shared, name));
                break;
            case AtName::LinkToFolder:
                ASSERT_TRUE(root.mkpath("shared/Setting.ini"));
                ASSERT_TRUE(QFile::link(shared, name));
                break;
            case AtName::DanglingLink:
                ASSERT_TRUE(QFile::link(shared, name));
                break;
            }
            if (c.refusal == 0) {
                ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0640), 0);
            }
            struct stat before{};
            ::lstat(QFile::encodeName(shared).constData(), &before);
            const QString linkBefore = QFileInfo(name).symLinkTarget();

            errno = 0;
            bool replaced = false;
            if (whole) {
                replaced = platform::ReplaceFileAtomic(name, "new");
            } else {
                platform::TemporaryFile file;
                replaced = file.OpenToReplace(name) && ::write(file.Fd(), "new", 3) == 3 && file.Replace(name);
            }
            const int why = errno;

            EXPECT_EQ(QFileInfo(name).symLinkTarget(), linkBefore);
            if (c.refusal == 0) {
                EXPECT_TRUE(replaced);
                EXPECT_EQ(Read(name), "new");
                EXPECT_EQ(Read(end), "new");
                EXPECT_EQ(Read(shared), c.at == AtName::HardLink ? "old" : "new");
                struct stat st{};
                ASSERT_EQ(::stat(QFile::encodeName(end).constData(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0640u);
            } else {
                EXPECT_FALSE(replaced);
                EXPECT_EQ(why, c.refusal) << std::strerror(why);
                struct stat after{};
                ::lstat(QFile::encodeName(shared).constData(), &after);
                EXPECT_EQ(after.st_ino, before.st_ino);
                EXPECT_EQ(after.st_mode, before.st_mode);
                EXPECT_EQ(QFileInfo::exists(shared), c.at != AtName::DanglingLink);
            }
            // No temporary file is left anywhere.
            for (const char* folder : {"shown", "shared", "between"})
                for (const QString& entry : Entries(root.filePath(folder)))
                    EXPECT_FALSE(entry.startsWith('.')) << entry.toStdString();
        }
    }
}

// Run by the test below with a library preloaded that makes the file system one without
// files without a name, no-replace renames and hard links (a network share, a FUSE mount).
TEST(TemporaryFileTest, NoLinkChildWritesNewFiles)
{
    if (qgetenv("NOLINK_CHILD").isEmpty())
        GTEST_SKIP() << "run by ANewFileIsWrittenWhereTheFileSystemHasNoHardLinks";
    QTemporaryDir dir;
    // The library is there.
    errno = 0;
    ASSERT_LT(::open(QFile::encodeName(dir.path()).constData(), O_TMPFILE | O_RDWR, 0600), 0);
    ASSERT_EQ(errno, EOPNOTSUPP);

    const QString day = dir.filePath("SUMORA-CntData-20261215.csv");
    ASSERT_TRUE(platform::WriteNewFile(day, "first", platform::NewName::Exact));
    EXPECT_EQ(Read(day), "first");
    // Never over another file.
    errno = 0;
    EXPECT_FALSE(platform::WriteNewFile(day, "second", platform::NewName::Exact));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Read(day), "first");
    QString numbered;
    ASSERT_TRUE(platform::WriteNewFile(day, "third", platform::NewName::Numbered, &numbered));
    EXPECT_EQ(numbered, dir.filePath("SUMORA-CntData-20261215_1.csv"));
    EXPECT_EQ(Read(numbered), "third");
    platform::TemporaryFile file;
    ASSERT_TRUE(file.Open(dir.path()));
    ASSERT_EQ(::write(file.Fd(), "fourth", 6), 6);
    QString published;
    ASSERT_TRUE(file.PublishNew(day, platform::NewName::Numbered, &published));
    EXPECT_EQ(published, dir.filePath("SUMORA-CntData-20261215_2.csv"));
    EXPECT_EQ(Read(published), "fourth");
    // A rename that fails takes the name it made away again.
    errno = 0;
    EXPECT_FALSE(platform::WriteNewFile(dir.filePath("dropped-share.xls"), "x", platform::NewName::Exact));
    EXPECT_EQ(errno, EIO);
    // A replace needs none of what is missing.
    ASSERT_TRUE(platform::ReplaceFileAtomic(day, "replaced"));
    EXPECT_EQ(Read(day), "replaced");
    EXPECT_EQ(Entries(dir.path()), QStringList({"SUMORA-CntData-20261215.csv", "SUMORA-CntData-20261215_1.csv",
                                                "SUMORA-CntData-20261215_2.csv"}));
    std::printf("no-link writes done\n");
}

// On a file system without files without a name, no-replace renames and hard links, a new
// file is still made, never over another one.
TEST(TemporaryFileTest, ANewFileIsWrittenWhereTheFileSystemHasNoHardLinks)
{
    const testsupport::ReaderRun run = testsupport::RunReader(
        QStringLiteral("/usr/bin/env"),
        {QStringLiteral("LD_PRELOAD=") + NOLINK_SHIM,
         "ASAN_OPTIONS=" + QString::fromLocal8Bit(qgetenv("ASAN_OPTIONS")) + " verify_asan_link_order=0",
         "NOLINK_CHILD=1", "NOLINK_FAIL_RENAME=dropped-share", QCoreApplication::applicationFilePath(),
         "--gtest_filter=TemporaryFileTest.NoLinkChildWritesNewFiles"},
        std::chrono::minutes(5));
    EXPECT_TRUE(run.exited && run.exitCode == 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("no-link writes done")) << run.out.toStdString();
}

// A folder of the program's own is locked for as long as the program runs: the sweep of a
// later run cleans it (as the program says) only once that lock is gone, and no other folder.
TEST(TemporaryFileTest, AProgramsFolderIsCleanedOnlyOnceItsMakerIsGone)
{
    QTemporaryDir dir;
    const QString folder = platform::MakeTemporaryFolder(dir.path());
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(
        QStringLiteral("%1-%2-").arg(platform::TemporaryPrefix()).arg(::getpid())));
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    const QString other = dir.filePath(QStringLiteral("%1-%2-0123456789abcdef").arg(platform::TemporaryPrefix()).arg(testsupport::EndedProcessId()));
    const QString hidden = dir.filePath(QStringLiteral(".%1-%2-0123456789abcdef.tmp").arg(platform::TemporaryPrefix()).arg(testsupport::EndedProcessId()));
    ASSERT_TRUE(QDir().mkpath(other) && QDir().mkpath(hidden));
    QStringList cleaned;
    const auto clean = [&](const QString& f) { cleaned << QFileInfo(f).fileName(); };
    // Its maker runs: only the unheld one of the program's name is handed over.
    EXPECT_EQ(platform::RemoveStaleTemporaries(dir.path()), 0);
    EXPECT_EQ(platform::RemoveStaleTemporaryFolders(dir.path(), clean), 1);
    EXPECT_EQ(cleaned, QStringList({QFileInfo(other).fileName()}));
    EXPECT_TRUE(QFileInfo(folder).isDir() && QFileInfo(other).isDir() && QFileInfo(hidden).isDir());
    // Given up, it is handed over too.
    platform::ReleaseTemporaryFolder(folder);
    cleaned.clear();
    EXPECT_EQ(platform::RemoveStaleTemporaryFolders(dir.path(), clean), 2);
    cleaned.sort();
    QStringList both = {QFileInfo(folder).fileName(), QFileInfo(other).fileName()};
    both.sort();
    EXPECT_EQ(cleaned, both);
}

} // namespace
