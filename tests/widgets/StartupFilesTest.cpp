// Each program of the suite started with one of the files it reads at start replaced by what is
// not a regular file: a FIFO, a folder, a link to /dev/zero, a link that leads nowhere, and the
// file itself with mode 000. Whatever it finds, the program comes up (no open or read waits on
// the file, none runs on without end), shows that file's own failure message where it has one,
// ends normally when the system ends it, and leaves the file as it found it.
#include "ChildProgram.h"
#include "TempFolder.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

enum class Kind
{
    Fifo,
    Folder,
    DeviceLink,
    DanglingLink,
    Mode000
};

const char* Name(Kind kind)
{
    switch (kind) {
    case Kind::Fifo: return "a FIFO";
    case Kind::Folder: return "a folder";
    case Kind::DeviceLink: return "a link to /dev/zero";
    case Kind::DanglingLink: return "a link that leads nowhere";
    case Kind::Mode000: return "a file of mode 000";
    }
    return "";
}

// A file a program reads at start, relative to its working folder ("xdg/" is the user's
// configuration folder), what a readable one may hold, and the box the program shows when it
// cannot read it (none when empty).
struct StartupFile
{
    const char* program;
    const char* binary;
    QString file;
    QByteArray contents;
    QString message;
};

QString TodaysDayFile()
{
    return QStringLiteral("Data/SUMORA-CntData-%1.csv").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
}

std::vector<StartupFile> StartupFiles()
{
    return {
        {"sumora", SUMORA_BINARY, "Config/ConfigInfo.conf", "[Config]\r\nLanguage=\r\n", ""},
        {"sumora", SUMORA_BINARY, "Config/MachineInfo.ini", "[Product]\r\n1=QL-20\r\n",
         "MachineInfo.ini File open failed!"},
        {"sumora", SUMORA_BINARY, "Config/TLData.conf", "", "Load UserInfo failed!"},
        {"sumora", SUMORA_BINARY, "Locale/English.ini", "[Language]\r\n", ""},
        {"sumora", SUMORA_BINARY, TodaysDayFile(), "", "File Open Failed!"},
        {"serimark", SERIMARK_BINARY, "Config/Serimark_String.ini", "[LANGUAGE]\r\n",
         "can not fine the language file"},
        {"serimark", SERIMARK_BINARY, "Config/Setting.ini", "[Setting]\r\nSERVER_PORT=5000\r\n",
         "Setting.ini file not found!"},
        {"serimark", SERIMARK_BINARY, "Config/logo.jpg", "", ""},
        {"lumicap", LUMICAP_BINARY, "xdg/BanknoteSuite/Lumicap.conf", "[General]\n", ""},
        {"lumicap", LUMICAP_BINARY, "xdg/BanknoteSuite.conf", "[General]\n", ""},
    };
}

// What a test can see of the file without reading it: its kind, node, mode, size, time of
// change and link target, and whether a link leads anywhere.
struct Look
{
    mode_t mode = 0;
    ino_t node = 0;
    off_t size = 0;
    std::int64_t changed = 0;
    QString target;
    bool leads = false;
    QStringList entries;

    bool operator==(const Look&) const = default;
};

Look LookAt(const QString& path)
{
    Look look;
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return look;
    look.mode = st.st_mode;
    look.node = st.st_ino;
    look.size = st.st_size;
    look.changed = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    look.target = QFileInfo(path).symLinkTarget();
    look.leads = QFileInfo::exists(path);
    if (S_ISDIR(st.st_mode))
        look.entries = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return look;
}

std::ostream& operator<<(std::ostream& out, const Look& look)
{
    return out << "mode " << std::oct << look.mode << std::dec << ", node " << look.node << ", size " << look.size
               << ", target \"" << look.target.toStdString() << "\", leads " << look.leads << ", entries \""
               << look.entries.join(' ').toStdString() << '"';
}

// Puts what is not a regular file under `path`.
void Make(Kind kind, const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case Kind::Fifo:
        ASSERT_EQ(::mkfifo(name.constData(), 0644), 0);
        break;
    case Kind::Folder:
        ASSERT_TRUE(QDir().mkdir(path));
        break;
    case Kind::DeviceLink:
        ASSERT_EQ(::symlink("/dev/zero", name.constData()), 0);
        break;
    case Kind::DanglingLink:
        // Beside it, in a folder that exists: a write through the link would make the file.
        ASSERT_EQ(::symlink((QFileInfo(path).fileName().toUtf8() + ".gone").constData(), name.constData()), 0);
        break;
    case Kind::Mode000:
        break;
    }
}

// Lowers the soft limit of `resource` to `value` (in a child before it starts the program).
void LowerLimit(int resource, rlim_t value)
{
    rlimit limit{};
    ::getrlimit(resource, &limit);
    limit.rlim_cur = std::min(limit.rlim_max, value);
    ::setrlimit(resource, &limit);
}

// The program in `folder`, with the start-up driver, running until it is up; then ended with
// SIGTERM as the system ends it. Returns the driver's lines. With `fileSizeLimit`, no file of
// the program may grow past it, and SIGXFSZ is at its default, as from a shell after
// `ulimit -f`: only the program's own start-up keeps the signal from ending it.
QStringList RunUntilUp(const StartupFile& f, const testsupport::TempWorkFolder& folder, const std::string& what,
                       rlim_t fileSizeLimit = RLIM_INFINITY)
{
    testsupport::ChildProgram program;
    program.process.setChildProcessModifier([fileSizeLimit] {
#if !defined(SUITE_SANITIZED)
        // A program that reads a device without end fails here on its own, not by taking the
        // machine's memory while the test waits (the sanitizers' shadow memory would not fit).
        LowerLimit(RLIMIT_DATA, rlim_t(4) << 30);
#endif
        if (fileSizeLimit != RLIM_INFINITY) {
            std::signal(SIGXFSZ, SIG_DFL);
            LowerLimit(RLIMIT_FSIZE, fileSizeLimit);
        }
    });
    QProcessEnvironment env;
    env.insert(QStringLiteral("STARTUP_DRIVER"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.File(QStringLiteral("xdg")));
    program.Start(QString::fromLatin1(f.binary), folder.Path(), QStringLiteral(STARTUP_DRIVER), env);
    EXPECT_TRUE(program.process.waitForStarted(30000)) << what;
    const QString up = program.WaitFor(QStringLiteral("up:"), 120s);
    EXPECT_FALSE(up.isEmpty()) << what << ": the program did not come up\n" << program.Said();
    if (up.isEmpty())
        return program.lines;
    ::kill(pid_t(program.process.processId()), SIGTERM);
    EXPECT_TRUE(program.process.waitForFinished(60000)) << what << ": the program did not end\n" << program.Said();
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit) << what;
    program.ReadLines();
    return program.lines;
}

void StartWith(const StartupFile& f, Kind kind)
{
    const std::string what = std::string(f.program) + " with " + f.file.toStdString() + " as " + Name(kind);
    testsupport::TempWorkFolder folder;
    const QString path = folder.File(f.file);
    ASSERT_TRUE(QDir().mkpath(folder.File(QStringLiteral("xdg"))));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    if (kind == Kind::Mode000) {
        // The file as a first start leaves it, then made unreadable (to all but the super-user,
        // who reads it as it is: nothing in it is for the program to change).
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(f.contents) == f.contents.size());
        file.close();
        RunUntilUp(f, folder, what + " (first start)");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    }
    ASSERT_NO_FATAL_FAILURE(Make(kind, path));
    const Look before = LookAt(path);

    const QStringList lines = RunUntilUp(f, folder, what);
    if (kind != Kind::Mode000 && !f.message.isEmpty()) {
        EXPECT_TRUE(lines.contains(QStringLiteral("box: ") + f.message))
            << what << ":\n" << lines.join('\n').toStdString();
    }
    EXPECT_EQ(LookAt(path), before) << what << ": the file was replaced";
}

// Sumora's first start writes its settings file; under a file-size limit of 16 bytes that
// write fails with EFBIG, as on a full disk, and the program comes up and ends normally.
TEST(StartupUnderAFileSizeLimit, AFailedWriteDoesNotEndTheProgram)
{
    testsupport::TempWorkFolder folder;
    ASSERT_TRUE(QDir().mkpath(folder.File(QStringLiteral("xdg"))));
    const StartupFile sumora{"sumora", SUMORA_BINARY, "Config/ConfigInfo.conf", "", ""};
    RunUntilUp(sumora, folder, "sumora under a file-size limit", 16);
    EXPECT_FALSE(QFileInfo::exists(folder.File(sumora.file))) << "a settings file cut short";
}

// The user's copies of Lumicap's settings file, beside it under names a save of the file
// might use for its new file, are the user's: the start leaves them as they are.
TEST(StartupKeepsTheUsersFiles, CopiesOfLumicapsSettingsFile)
{
    testsupport::TempWorkFolder folder;
    const QString settings = folder.File(QStringLiteral("xdg/BanknoteSuite"));
    ASSERT_TRUE(QDir().mkpath(settings));
    const QStringList copies = {"Lumicap.conf.backup", "Lumicap.conf.bak001", "Lumicap.conf.2026v1"};
    const auto contents = [](const QString& name) { return "[General]\nmine=" + name.toUtf8() + "\n"; };
    for (const QString& name : copies) {
        QFile copy(settings + QLatin1Char('/') + name);
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly) && copy.write(contents(name)) > 0);
    }
    const StartupFile lumicap{"lumicap", LUMICAP_BINARY, "xdg/BanknoteSuite/Lumicap.conf", "", ""};
    RunUntilUp(lumicap, folder, "lumicap with copies of its settings file");
    for (const QString& name : copies) {
        QFile copy(settings + QLatin1Char('/') + name);
        EXPECT_TRUE(copy.open(QIODevice::ReadOnly) && copy.readAll() == contents(name)) << name.toStdString();
    }
}

class StartupFilesTest : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(StartupFilesTest, AreRefusedWithoutWaitingAndLeftAsTheyWere)
{
    const StartupFile f = StartupFiles().at(GetParam());
    for (Kind kind : {Kind::Fifo, Kind::Folder, Kind::DeviceLink, Kind::DanglingLink, Kind::Mode000})
        StartWith(f, kind);
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, StartupFilesTest, ::testing::Range(std::size_t(0), StartupFiles().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             const StartupFile f = StartupFiles().at(info.param);
                             // Today's day file by its kind: a test's name does not change with the day.
                             const QString file = f.file == TodaysDayFile() ? QStringLiteral("day_file")
                                                                            : QFileInfo(f.file).fileName();
                             QString name = QString::fromLatin1(f.program) + QLatin1Char('_') + file;
                             name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
                             return name.toStdString();
                         });

} // namespace
