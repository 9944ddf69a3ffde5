// Temporary files: a name appears only with its whole file, never over another file, and a
// program removes only its own leftovers whose writer has ended.
#include "platform/TempFiles.h"
#include "FileFixture.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The id of a process that has ended (and been reaped).
qint64 EndedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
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

TEST(TemporaryFileTest, OnlyTheProgramsOwnLeftoversOfEndedWritersAreRemoved)
{
    QTemporaryDir dir;
    const QString prefix = platform::TemporaryPrefix();
    const qint64 ended = EndedProcess();
    const QString hex = QStringLiteral("0123456789abcdef");
    const QString deadFile = QStringLiteral(".%1-%2-%3.tmp").arg(prefix).arg(ended).arg(hex);
    const QString deadFolder = QStringLiteral("%1-%2-%3").arg(prefix).arg(ended).arg(hex);
    const QStringList kept = {
        QStringLiteral(".%1-%2-%3.tmp").arg(prefix).arg(::getpid()).arg(hex), // this run's own
        QStringLiteral(".%1-%2-%3.tmp").arg(prefix).arg(::getppid()).arg(hex), // a running writer
        QStringLiteral(".other-%1-%2.tmp").arg(ended).arg(hex),                 // another program's
        QStringLiteral("%1-%2-notatempname").arg(prefix).arg(ended),            // no temporary name
        QStringLiteral(".%1-%2-%3.xls").arg(prefix).arg(ended).arg(hex),
        QStringLiteral("SUMORA-Excel-20170102-kim.xls"),
    };
    for (const QString& name : kept + QStringList{deadFile})
        Write(dir.filePath(name), "x");
    ASSERT_TRUE(QDir(dir.path()).mkpath(deadFolder + "/inner"));
    Write(dir.filePath(deadFolder + "/inner/part.bin"), "x");

    EXPECT_EQ(platform::RemoveStaleTemporaries(dir.path()), 2);
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(Entries(dir.path()), expected);
}

// What a killed settings save leaves beside the settings file goes, and only while no save
// runs: a save in progress holds the settings lock.
TEST(TemporaryFileTest, AKilledSettingsSaveLeavesNothingTheNextStartKeeps)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Lumicap.conf"));
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Recent File List"), QStringList{"/a/b.raw"});
    }
    const QStringList kept = {"Lumicap.conf", "Lumicap.conf.bak", "Lumicap.conf.AbC1234", "Other.conf.AbC123"};
    for (const QString& name : kept.mid(1))
        Write(dir.filePath(name), "x");
    Write(dir.filePath("Lumicap.conf.AbC123"), "half");
    {
        QLockFile running(path + QStringLiteral(".lock"));
        ASSERT_TRUE(running.tryLock());
        EXPECT_EQ(platform::RemoveSettingsSaveLeftovers(path), 0);
        EXPECT_TRUE(QFile::exists(dir.filePath("Lumicap.conf.AbC123")));
    }
    EXPECT_EQ(platform::RemoveSettingsSaveLeftovers(path), 1);
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(Entries(dir.path()), expected);
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("Recent File List").toStringList(),
              QStringList{"/a/b.raw"});
}

TEST(TemporaryFileTest, AProgramsFolderCarriesItsPrefixAndProcessId)
{
    QTemporaryDir dir;
    const QString folder = platform::MakeTemporaryFolder(dir.path());
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(
        QStringLiteral("%1-%2-").arg(platform::TemporaryPrefix()).arg(::getpid())));
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // Its writer runs: the folder stays.
    EXPECT_EQ(platform::RemoveStaleTemporaries(dir.path()), 0);
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

} // namespace
