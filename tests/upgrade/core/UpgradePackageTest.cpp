// Upgrade packages: unpacking into the private folder with reduced entry names (hostile
// archives included), UpgradeInfo.txt, the scan with its versions and presence, corrupt
// archives, the boot file of a .DAT upgrade and the clean-up, through the session that the
// dialog owns.
#include "PackageFixtures.h"
#include "SilentViews.h"
#include "TempFolder.h"
#include "UpgradeFixtures.h"

#include "upgrade/core/UpgradePackage.h"
#include "upgrade/core/UpgradeSession.h"

#include "FakeD2xx.h"
#include "Pty.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <tuple>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace flashmond;
using namespace upgradetest;

namespace {

// Points the system's temporary location at a folder of the test, so the private folders a
// load makes can be counted.
class PackageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_oldTmp = qgetenv("TMPDIR");
        QDir(work.Path()).mkpath(QStringLiteral("tmp"));
        qputenv("TMPDIR", QFile::encodeName(Tmp()));
    }
    void TearDown() override { qputenv("TMPDIR", m_oldTmp); }

    QString Tmp() const { return work.File(QStringLiteral("tmp")); }
    QStringList PrivateFolders() const { return QDir(Tmp()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
    // A worker removes the folders a session drops: waits until it has.
    static bool FoldersRemoved(const CUpgradeSession& session)
    {
        return testsupport::WaitUntil([&] { return !session.RemovingFolders(); }, std::chrono::seconds(60));
    }
    // Every file under the test's folder, relative to it.
    QStringList AllFiles() const
    {
        QStringList files;
        QDirIterator it(work.Path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(work.Path()).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    testsupport::TempWorkFolder work;

private:
    QByteArray m_oldTmp;
};

class NullView : public SilentSessionView
{
public:
    void Notice(const QString& text) override { notices << text; }
    QStringList notices;
};

TEST_F(PackageTest, HostileEntryNamesStayInsideThePrivateFolder)
{
    QDir(work.Path()).mkpath(QStringLiteral("pkg"));
    WriteFile(work.File(QStringLiteral("pkg/keep.txt")), "mine");
    const QString package = work.File(QStringLiteral("pkg.KVU"));
    ASSERT_TRUE(WritePackage(package,
                             {{"../../evil.bin", "e"},
                              {"..\\..\\x.bin", "x"},
                              {"a/b/SM_203.bin", "main"},
                              {"/abs/z.bin", "z"},
                              {"d/", ""},
                              {"UpgradeInfo.txt", InfoText("Korvelo U1", {" Main Source File Path : SM"})}}));

    testsupport::FakeD2xx usb;
    NullView view;
    {
        CUpgradeSession session(usb, view, view);
        ASSERT_EQ(session.LoadFile(package), QString());
        const QString folder = session.PackageDir();
        ASSERT_FALSE(folder.isEmpty());
        EXPECT_EQ(QFileInfo(folder).absolutePath(), QFileInfo(Tmp()).absoluteFilePath());
        // Owner only (mode 0700).
        EXPECT_EQ(int(QFile::permissions(folder)) & 0x7077, 0x7000);
        QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        names.sort();
        EXPECT_EQ(names, QStringList({"SM_203.bin", "UpgradeInfo.txt", "evil.bin", "x.bin", "z.bin"}));
        EXPECT_EQ(session.Files().m_strMainFile, folder + QStringLiteral("/SM_203.bin"));
        EXPECT_TRUE(session.PartPresent()[0]);
        session.Reset();
        ASSERT_TRUE(FoldersRemoved(session));
        EXPECT_FALSE(QFileInfo::exists(folder));
        ASSERT_EQ(session.LoadFile(package), QString());
    }
    // Nothing outside the private folders, and the user's folder "pkg" untouched.
    EXPECT_EQ(AllFiles(), QStringList({"pkg.KVU", "pkg/keep.txt"}));
    EXPECT_TRUE(PrivateFolders().isEmpty());
}

TEST_F(PackageTest, CorruptPackagesLoadNothingAndLeaveNoFolder)
{
    // A stored entry with one data byte flipped fails its CRC.
    const QString flipped = work.File(QStringLiteral("flip.KVU"));
    const QByteArray payload(4000, 'Q');
    ASSERT_TRUE(
        WritePackage(flipped, {{"UpgradeInfo.txt", InfoText("Korvelo U1")}, {"SM_1.bin", payload, true}}));
    QFile f(flipped);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    const qsizetype at = bytes.indexOf(payload);
    ASSERT_GE(at, 0);
    bytes[at + 100] = 'R';
    f.seek(0);
    f.write(bytes);
    f.close();

    const QString text = work.File(QStringLiteral("x.KVU"));
    WriteFile(text, "just some text\n");
    const QString noInfo = work.File(QStringLiteral("noinfo.KVU"));
    ASSERT_TRUE(WritePackage(noInfo, {{"SM_1.bin", "main"}}));

    const struct
    {
        QString path;
        QString message;
        bool errorIcon;
    } cases[] = {{flipped, QStringLiteral("Close failed"), true},
                 {text, QStringLiteral("Upgrade File Open Fail."), false},
                 {noInfo, QStringLiteral("Upgrade formats of file is not!"), false},
                 {QString(), QStringLiteral("Upgrade formats of file is not!"), false}};
    testsupport::FakeD2xx usb;
    NullView view;
    CUpgradeSession session(usb, view, view);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        bool icon = !c.errorIcon;
        EXPECT_EQ(session.LoadFile(c.path, &icon), c.message);
        EXPECT_EQ(icon, c.errorIcon);
        EXPECT_EQ(session.Files().m_nFileType, UpgradeFileType::None);
        EXPECT_TRUE(session.Dat().rows[1].name.isEmpty());
        EXPECT_TRUE(session.PackageDir().isEmpty());
        ASSERT_TRUE(FoldersRemoved(session));
        EXPECT_TRUE(PrivateFolders().isEmpty());
    }
    QString none;
    EXPECT_EQ(OpenPackage(QString(), none), PackageError::NoFile);
}

// Sets the uncompressed size of entry `name` to `size` in both its local header and its
// directory record, as a lying archive would state it.
bool PatchStatedSize(const QString& path, const QByteArray& name, quint32 size)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = f.readAll();
    const auto put32 = [&](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    int patched = 0;
    // Local header: signature, then the name at 30; size at 22. Directory record: name at 46,
    // size at 24.
    for (const auto& [signature, nameAt, sizeAt] :
         {std::tuple<QByteArray, int, int>{QByteArray("PK\x03\x04", 4), 30, 22},
          std::tuple<QByteArray, int, int>{QByteArray("PK\x01\x02", 4), 46, 24}}) {
        for (qsizetype at = bytes.indexOf(signature); at >= 0; at = bytes.indexOf(signature, at + 1)) {
            if (bytes.mid(at + nameAt, name.size()) == name) {
                put32(at + sizeAt, size);
                ++patched;
            }
        }
    }
    f.seek(0);
    return patched == 2 && f.write(bytes) == bytes.size();
}

// A package refused from its directory: why, and the message that says so.
struct RefusedCase
{
    const char* name;
    std::vector<PackageEntry> entries;
    PackageError error;
    QString message;
};

// Over each size limit, over the number of entries, and names that cannot be a file here
// (`nameMax`: the bytes a file name may have in the temporary location).
std::vector<RefusedCase> RefusedCases(qint64 nameMax)
{
    const QByteArray part(int(kMaxPackageEntrySize), '\0');
    const QByteArray info = InfoText("Korvelo U1");
    std::vector<PackageEntry> many{{"UpgradeInfo.txt", info}};
    for (int i = 0; i < 8; ++i)
        many.push_back({"SM_" + QByteArray::number(i) + ".bin", part});
    std::vector<PackageEntry> crowded{{"UpgradeInfo.txt", info}};
    for (int i = 1; i <= kMaxPackageEntries; ++i)
        crowded.push_back({"x" + QByteArray::number(i), "1"});
    const QByteArray longName = "dir/SM_" + QByteArray(297, 'n');
    return {
        {"one entry over the part limit",
         {{"UpgradeInfo.txt", info}, {"SM_1.bin", part + 'x'}},
         PackageError::TooLarge,
         PackageTooLargeText("SM_1.bin", kMaxPackageEntrySize + 1, kMaxPackageEntrySize)},
        {"an info file of one long line",
         {{"dir/upgradeinfo.TXT", " Result Type : Korvelo U1" + QByteArray(int(kMaxUpgradeInfoSize), ' ')}},
         PackageError::TooLarge,
         PackageTooLargeText("dir/upgradeinfo.TXT", kMaxUpgradeInfoSize + 25, kMaxUpgradeInfoSize)},
        {"entries at the part limit over the total", many, PackageError::TooLarge,
         PackageTooLargeText("the package", 8 * kMaxPackageEntrySize + info.size(), kMaxPackageTotalSize)},
        {"one entry more than a package may hold", crowded, PackageError::TooMany,
         PackageTooManyText(kMaxPackageEntries + 1, kMaxPackageEntries)},
        {"a name longer than a file name may be",
         {{"UpgradeInfo.txt", info}, {"SM_1.bin", "main"}, {longName, "x"}},
         PackageError::BadName,
         PackageBadNameText(QString::fromLatin1(longName), 300, nameMax)},
        {"a name that leaves nothing",
         {{"UpgradeInfo.txt", info}, {"..", "dots"}},
         PackageError::BadName,
         PackageBadNameText("..", 0, nameMax)},
        {"a name of blanks and dots",
         {{"UpgradeInfo.txt", info}, {"a/ . ", "blank"}},
         PackageError::BadName,
         PackageBadNameText("a/ . ", 0, nameMax)},
    };
}

// Packages over the limits, or with an entry that cannot be a file here, are refused from
// their directory, before a byte is written: no private folder is made, and the message names
// the entry (its size and the limit, or its name) or the number of entries and the limit.
TEST_F(PackageTest, RefusedPackagesWriteNothing)
{
    const qint64 nameMax = ::pathconf(QFile::encodeName(Tmp()).constData(), _PC_NAME_MAX);
    ASSERT_LT(nameMax, 300);
    testsupport::FakeD2xx usb;
    NullView view;
    CUpgradeSession session(usb, view, view);
    for (const RefusedCase& c : RefusedCases(nameMax)) {
        SCOPED_TRACE(c.name);
        const QString package = work.File(QStringLiteral("refused.KVU"));
        ASSERT_TRUE(WritePackage(package, c.entries));
        bool icon = false;
        EXPECT_EQ(session.LoadFile(package, &icon), c.message);
        EXPECT_TRUE(icon);
        EXPECT_EQ(session.Files().m_nFileType, UpgradeFileType::None);
        EXPECT_TRUE(PrivateFolders().isEmpty());
        QString folder;
        QString refusal;
        EXPECT_EQ(OpenPackage(package, folder, &refusal), c.error);
        EXPECT_EQ(refusal, c.message);
        EXPECT_TRUE(PrivateFolders().isEmpty());
    }
}

// An entry that inflates to more than its directory states fails the package; one at its
// stated size unpacks.
TEST_F(PackageTest, AnEntryLargerThanItsDirectorySaysFailsThePackage)
{
    QByteArray main(200000, '\0');
    for (int i = 0; i < main.size(); ++i)
        main[i] = char(i * 7 % 251);
    const QString package = work.File(QStringLiteral("lie.KVU"));
    ASSERT_TRUE(WritePackage(package, {{"UpgradeInfo.txt", InfoText("Korvelo U1")}, {"SM_1.bin", main}}));
    QString folder;
    ASSERT_EQ(OpenPackage(package, folder), PackageError::None);
    EXPECT_EQ(QFileInfo(folder + "/SM_1.bin").size(), main.size());
    RemovePackageFolder(folder);

    ASSERT_TRUE(PatchStatedSize(package, "SM_1.bin", 1000));
    EXPECT_EQ(OpenPackage(package, folder), PackageError::CloseFail);
    EXPECT_TRUE(folder.isEmpty());
    EXPECT_TRUE(PrivateFolders().isEmpty());
}

// Names flagged as UTF-8 are read as UTF-8; unflagged names as code page 437.
TEST_F(PackageTest, EntryNamesByTheirEncodingFlag)
{
    const QString package = work.File(QStringLiteral("names.KVU"));
    ASSERT_TRUE(WritePackage(package, {{"UpgradeInfo.txt", InfoText("Korvelo U1")},
                                       {"\xc3\xa9t\xc3\xa9.bin", "utf"}, // flagged by the writer
                                       {"SM_\x82t\x82.bin", "oem"}}));   // 0x82 is é in code page 437
    {
        QFile f(package);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        const qsizetype utf = bytes.indexOf("\xc3\xa9t\xc3\xa9.bin");
        const qsizetype oem = bytes.indexOf("SM_\x82t\x82.bin");
        ASSERT_GE(utf, 30);
        ASSERT_GE(oem, 30);
        EXPECT_TRUE(bytes[utf - 30 + 7] & 0x08) << "bit 11 set for the UTF-8 name";
        EXPECT_FALSE(bytes[oem - 30 + 7] & 0x08) << "no flag on the 8-bit name";
    }
    QString folder;
    ASSERT_EQ(OpenPackage(package, folder), PackageError::None);
    QStringList names = QDir(folder).entryList(QDir::Files);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("SM_\u00e9t\u00e9.bin"), QStringLiteral("UpgradeInfo.txt"),
                                  QStringLiteral("\u00e9t\u00e9.bin")}));
    RemovePackageFolder(folder);
}

TEST(UpgradeInfo, KeysTypesAndValues)
{
    const struct
    {
        QByteArray text;
        UpgradeFileType type;
        std::array<bool, 5> present;
    } cases[] = {
        {"x Result Type :   Upgrade Board  \r\n", UpgradeFileType::Board, {}},
        {"Result Type : Upgrade Board\r\n", UpgradeFileType::None, {}}, // key at position 0
        {" Result Type : Korvelo U1\n", UpgradeFileType::Parts, {}},
        {"Result Type : Korvelo U1\n", UpgradeFileType::None, {}},
        {" Result Type : Korvelo U2", UpgradeFileType::MainCdm, {}}, // no final line end
        {" Result Type : korvelo u1\n", UpgradeFileType::None, {}},
        {" Result Type : Something Else\n", UpgradeFileType::None, {}},
        {"\xef\xbb\xbfResult Type : Korvelo U1\r\n",
         UpgradeFileType::Parts,
         {}}, // a BOM counts as characters
        {"xMain Source File Path : C:\\fw\\SM_203.bin\r\n",
         UpgradeFileType::None,
         {true, false, false, false, false}},
        {"xCF Source File Path :\r\nxIR Source File Path :   \r\n", UpgradeFileType::None, {}},
        {"xCIS Master Source File Path : a\nxCIS Slave Source File Path : b\n"
         "xCF Source File Path : c\nxIR Source File Path : d\n",
         UpgradeFileType::None,
         {false, true, true, true, true}},
        {" Upgrade Board Body Source File Path : b.UPB\n",
         UpgradeFileType::None,
         {true, false, false, false, false}},
        {"Main Source File Path : SM\n", UpgradeFileType::None, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const UpgradeInfo info = ParseUpgradeInfo(c.text);
        EXPECT_EQ(info.fileType, c.type);
        EXPECT_EQ(info.present, c.present);
    }
    EXPECT_EQ(ParseUpgradeInfo(" Result Type : Upgrade Board : more\n").resultType,
              QByteArray("Upgrade Board"));
    EXPECT_EQ(ParseUpgradeInfo(" Notice : a, b\n").notice, QByteArray("a\r\nb"));
}

TEST(UpgradePackageNames, VersionsAndEntryNames)
{
    EXPECT_EQ(PackageFileVersion(QStringLiteral("SM_203.bin")), QStringLiteral("203"));
    EXPECT_EQ(PackageFileVersion(QStringLiteral("SC_1_2.bin")), QStringLiteral("1"));
    EXPECT_EQ(PackageFileVersion(QStringLiteral("CDM_0105.NVB")), QStringLiteral("0105"));
    EXPECT_EQ(PackageFileVersion(QStringLiteral("SMBH.bin")), QString());
    EXPECT_EQ(PackageEntryName("../../evil.bin"), QStringLiteral("evil.bin"));
    EXPECT_EQ(PackageEntryName("..\\x.bin"), QStringLiteral("x.bin"));
    EXPECT_EQ(PackageEntryName("a/.."), QString());
    EXPECT_EQ(PackageEntryName("a/"), QString());
    EXPECT_EQ(PackageEntryName("BH_100.bin"), QStringLiteral("BH_100.bin"));
}

TEST_F(PackageTest, ScanFindsPartFilesByPattern)
{
    const QString dir = work.File(QStringLiteral("scan"));
    QDir(work.Path()).mkpath(QStringLiteral("scan"));
    for (const char* name : {"BH_100.bin", "SM_203.bin", "sc_9.bin", "SS_1_2.bin", "SF_7.bin"})
        WriteFile(dir + "/" + name, "data");
    WriteFile(dir + "/SR_5.bin", QByteArray()); // empty: ignored
    UpgradeFiles files;
    PackageScan scan = ScanPackage(dir, UpgradeFileType::Parts, files);
    EXPECT_EQ(files.m_strBootFile, dir + "/BH_100.bin");
    EXPECT_EQ(files.m_strMainFile, dir + "/SM_203.bin");
    EXPECT_TRUE(files.m_strCisMFile.isEmpty()); // pattern tests are case-sensitive
    EXPECT_TRUE(files.m_strIrFile.isEmpty());
    EXPECT_EQ(scan.rows[1].versionText, QStringLiteral("203"));
    EXPECT_EQ(scan.rows[1].sizeText, QStringLiteral("4 byte(s)"));
    EXPECT_EQ(scan.rows[3].versionText, QStringLiteral("1"));
    EXPECT_EQ(scan.rows[5].name, QStringLiteral("IR"));
    EXPECT_EQ(scan.found, (std::array<bool, 5>{true, false, true, true, false}));

    // "BH" is tried first; of two files for one role the later in name order wins.
    QDir(dir).removeRecursively();
    QDir(work.Path()).mkpath(QStringLiteral("scan"));
    WriteFile(dir + "/SMBH.bin", "b");
    WriteFile(dir + "/CDM_0105.NVB", "c");
    WriteFile(dir + "/a.UPH", "h");
    WriteFile(dir + "/b.UPH", "h");
    files = UpgradeFiles{};
    ScanPackage(dir, UpgradeFileType::Parts, files);
    EXPECT_EQ(files.m_strBootFile, dir + "/SMBH.bin");
    EXPECT_TRUE(files.m_strMainFile.isEmpty());
    files = UpgradeFiles{};
    scan = ScanPackage(dir, UpgradeFileType::MainCdm, files);
    EXPECT_EQ(scan.rows[2].name, QStringLiteral("CDM"));
    EXPECT_EQ(scan.rows[2].versionText, QStringLiteral("0105"));
    EXPECT_TRUE(scan.rows[1].name.isEmpty());
    files = UpgradeFiles{};
    ScanPackage(dir, UpgradeFileType::Board, files);
    EXPECT_EQ(files.m_strBootFile, dir + "/b.UPH");
}

TEST_F(PackageTest, PresenceNeedsTheInfoAndTheFile)
{
    const QString package = work.File(QStringLiteral("p.KVU"));
    ASSERT_TRUE(WritePackage(
        package, {{"UpgradeInfo.txt",
                   InfoText("Korvelo U1", {"xMain Source File Path : SM", "xCF Source File Path : SF",
                                           "xIR Source File Path : SR"})},
                  {"SM_1.bin", ""},
                  {"SR_1.bin", "ir"},
                  {"SS_1.bin", "cis s"}}));
    testsupport::FakeD2xx usb;
    NullView view;
    CUpgradeSession session(usb, view, view);
    ASSERT_EQ(session.LoadFile(package), QString());
    EXPECT_EQ(session.Files().m_nFileType, UpgradeFileType::Parts);
    // MAIN's file is empty, CF has no file, CIS S is not in the info.
    EXPECT_EQ(session.PartPresent(), (std::array<bool, 5>{false, false, false, false, true}));
}

TEST_F(PackageTest, CleanUpKeepsOnlyVuFilesAndRunsAtEveryDrop)
{
    const QString package = work.File(QStringLiteral("p.KVU"));
    ASSERT_TRUE(WritePackage(package, {{"UpgradeInfo.txt", InfoText("Upgrade Board")},
                                       {"a.UPH", "h"},
                                       {"b.UPB", "b##tail"},
                                       {"keep.VU1", "k"}}));
    testsupport::FakeD2xx usb;
    NullView view;
    auto session = std::make_unique<CUpgradeSession>(usb, view, view);
    ASSERT_EQ(session->LoadFile(package), QString());
    const QString first = session->PackageDir();
    ASSERT_EQ(session->LoadFile(package), QString()); // the dialog resets before each load
    EXPECT_NE(session->PackageDir(), first);
    session->Reset();
    EXPECT_TRUE(session->PackageDir().isEmpty());
    ASSERT_TRUE(FoldersRemoved(*session));
    ASSERT_EQ(PrivateFolders().size(), 2);
    for (const QString& folder : PrivateFolders())
        EXPECT_EQ(QDir(Tmp() + "/" + folder).entryList(QDir::Files), QStringList({"keep.VU1"}));
    session.reset();

    // A symbolic link in the folder is removed, never followed.
    QDir(work.Path()).mkpath(QStringLiteral("outside"));
    WriteFile(work.File(QStringLiteral("outside/precious")), "p");
    QDir(work.Path()).mkpath(QStringLiteral("victim"));
    QFile::link(work.File(QStringLiteral("outside")), work.File(QStringLiteral("victim/link")));
    RemovePackageFolder(work.File(QStringLiteral("victim")));
    EXPECT_FALSE(QFileInfo::exists(work.File(QStringLiteral("victim"))));
    EXPECT_TRUE(QFileInfo::exists(work.File(QStringLiteral("outside/precious"))));
}

// The next start cleans the package folder of a run that has ended as that run's close cleans
// it: the .VU1 and .VU2 files stay, and so does the folder that holds them; the rest goes.
// The run unpacks in a child process, which closes the package or ends as a kill ends it.
TEST_F(PackageTest, NextStartKeepsWhatTheCloseKeepsOfAnEndedRunsFolder)
{
    const QString package = work.File(QStringLiteral("p.KVU"));
    ASSERT_TRUE(WritePackage(package, {{"UpgradeInfo.txt", InfoText("Upgrade Board")},
                                       {"a.UPH", "h"},
                                       {"b.UPB", "b##tail"},
                                       {"KEEP.VU1", "k"},
                                       {"DATA.VU2", "d"}}));
    const std::string kept = "DATA.VU2 KEEP.VU1";
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "the run closed the package" : "the run ended without closing it");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            QString folder;
            const bool unpacked = OpenPackage(package, folder) == PackageError::None;
            if (unpacked && closed)
                RemovePackageFolder(folder);
            ::_exit(unpacked ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const QStringList folders = PrivateFolders();
        ASSERT_EQ(folders.size(), 1);
        const QString folder = Tmp() + QLatin1Char('/') + folders.first();
        const auto entries = [&folder] {
            return QDir(folder)
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)
                .join(' ')
                .toStdString();
        };
        ASSERT_EQ(entries(), closed ? kept : "DATA.VU2 KEEP.VU1 UpgradeInfo.txt a.UPH b.UPB");

        EXPECT_EQ(RemoveStartLeftovers(), 1);
        EXPECT_EQ(PrivateFolders().join(' ').toStdString(), folders.first().toStdString());
        EXPECT_EQ(entries(), kept);
        for (const auto& [name, bytes] : {std::pair{"KEEP.VU1", "k"}, std::pair{"DATA.VU2", "d"}}) {
            QFile file(folder + QLatin1Char('/') + QLatin1String(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.readAll() == bytes) << name;
        }
        ASSERT_TRUE(QDir(folder).removeRecursively());
    }
}

// An unpack whose result waits in the hand-over and is never taken still removes its private
// folder: when the session closes, and when a newer load replaces it (whose result alone
// is then loaded).
TEST_F(PackageTest, ADroppedUnpackLeavesNoFolder)
{
    const QString first = work.File(QStringLiteral("first.KVU"));
    const QString second = work.File(QStringLiteral("second.KVU"));
    for (const QString& package : {first, second})
        ASSERT_TRUE(WritePackage(package, {{"UpgradeInfo.txt", InfoText("Upgrade Board")}, {"a.UPH", "h"}}));
    testsupport::FakeD2xx usb;
    NullView view;
    for (const bool closeSession : {true, false}) {
        SCOPED_TRACE(closeSession ? "session closed" : "newer load");
        auto session = std::make_unique<CUpgradeSession>(usb, view, view);
        QStringList loaded; // the error of each load that ended
        QObject::connect(session.get(), &CUpgradeSession::PackageLoaded,
                         [&](const QString& text, bool) { loaded << text; });
        QString error;
        bool errorIcon = false;
        ASSERT_TRUE(session->StartLoad(first, error, errorIcon));
        // No event is handled meanwhile, so the result stays in the hand-over.
        ASSERT_TRUE(testsupport::WaitUntilNoEvents([&] { return session->UnpackResultsWaiting() == 1; },
                                                   std::chrono::seconds(60)));
        ASSERT_EQ(PrivateFolders().size(), 1);
        if (closeSession) {
            session.reset();
            EXPECT_TRUE(PrivateFolders().isEmpty());
            continue;
        }
        ASSERT_TRUE(session->StartLoad(second, error, errorIcon));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !session->Loading(); }, std::chrono::seconds(60)));
        ASSERT_TRUE(FoldersRemoved(*session));
        EXPECT_EQ(loaded, QStringList{QString()});
        EXPECT_EQ(session->FilePath(), second);
        EXPECT_EQ(PrivateFolders(), QStringList{QFileInfo(session->PackageDir()).fileName()});
        session.reset();
        EXPECT_TRUE(PrivateFolders().isEmpty());
    }
}

TEST_F(PackageTest, BootFileOfADatUpgrade)
{
    bool found = true;
    EXPECT_EQ(ChooseBootFile(work.Path(), &found), QString());
    EXPECT_FALSE(found);
    QDir(work.Path()).mkpath(QStringLiteral("Boot"));
    EXPECT_EQ(ChooseBootFile(work.Path(), &found), QString());
    EXPECT_FALSE(found);
    WriteFile(work.File(QStringLiteral("Boot/A.OVV")), "a");
    WriteFile(work.File(QStringLiteral("Boot/B.OVV")), "b");
    EXPECT_EQ(ChooseBootFile(work.Path(), &found), work.Path() + QStringLiteral("/Boot/B.OVV"));
    EXPECT_TRUE(found);
    WriteFile(work.File(QStringLiteral("Boot/b.ovv")), "b");
    EXPECT_EQ(ChooseBootFile(work.Path(), &found), QString()); // b.ovv is greatest, without ".OVV"
    EXPECT_TRUE(found);
}

} // namespace
