// The rename jobs over real files in temporary folders.
#include "viewers/core/RenameJobs.h"
#include "FileSizeLimit.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace viewers;

namespace {

using Files = std::map<QString, QByteArray>; // name -> contents ("<dir>" for a folder)

// Creates the folder with any missing parents, then each entry: a "<dir>" value makes a subfolder,
// any other value a file with those bytes. A failed open ends Make itself through ASSERT_TRUE, not
// the calling test.
void Make(const QString& folder, const Files& files)
{
    QDir().mkpath(folder);
    for (const auto& [name, bytes] : files) {
        if (bytes == "<dir>") {
            QDir(folder).mkdir(name);
            continue;
        }
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
}

// Lists every entry but . and .., hidden ones too, so a left-over scratch or temporary file shows;
// subfolders read as "<dir>" and are not entered. The map keeps names sorted, so comparisons do
// not depend on listing order.
Files Read(const QString& folder)
{
    Files files;
    const QDir dir(folder);
    for (const QFileInfo& info : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (info.isDir()) {
            files[info.fileName()] = "<dir>";
            continue;
        }
        QFile f(info.filePath());
        f.open(QIODevice::ReadOnly);
        files[info.fileName()] = f.readAll();
    }
    return files;
}

} // namespace

TEST(RenameOrder, DigitsFirstByValueThenNamesIgnoringCaseThenBytes)
{
    std::vector<QByteArray> names = {
        "b.raw", "10.raw", "a.raw", "9.raw", "A.raw", "009.raw", "99999999999999999999999.raw", "_x.raw"};
    // Names with a leading number come first by its value, even one past 64 bits; 009 and 9 tie on
    // value and go by bytes. The rest follow ignoring case, "_x" before "A", with "A" and "a" then
    // ordered by bytes.
    std::sort(names.begin(), names.end(), RawNameLess);
    const std::vector<QByteArray> expected = {"009.raw", "9.raw", "10.raw", "99999999999999999999999.raw",
                                              "_x.raw",  "A.raw", "a.raw",  "b.raw"};
    EXPECT_EQ(names, expected);
    // LeadingNumber reads the leading digits, gives 0 when there are none and no value when they
    // pass INT64_MAX.
    EXPECT_EQ(LeadingNumber("0042abc"), 42);
    EXPECT_EQ(LeadingNumber("x1"), 0);
    EXPECT_EQ(LeadingNumber("9223372036854775807"), INT64_MAX);
    EXPECT_FALSE(LeadingNumber("9223372036854775808").has_value());
    // A .raw name is matched in any case and needs the dot.
    EXPECT_TRUE(IsRawName("3.RAW"));
    EXPECT_FALSE(IsRawName("raw"));
}

// One row of the job table; start is read only by Self Numbering, and result is the text the job
// must report.
struct JobCase
{
    const char* label;
    bool selfNumbering;
    Files source; // File Copy: the source; Self Numbering: the folder
    Files dest;   // File Copy: the destination before the run
    const char* start;
    Files expected; // File Copy: the destination after; Self Numbering: the folder after
    const char* result;
};

// Empty fixture that lets the table below run as one test per case.
class RenameJobs : public ::testing::TestWithParam<JobCase>
{
};

TEST_P(RenameJobs, ListsContentsAndResult)
{
    const JobCase& c = GetParam();
    QTemporaryDir tmp;
    const QString src = tmp.filePath("src"), dst = tmp.filePath("dst");
    Make(src, c.source);
    // Make on an empty map still creates the destination folder, so every case has one.
    Make(dst, c.dest);
    const RenameOutcome out =
        c.selfNumbering ? RunSelfNumbering(src, QString::fromLatin1(c.start)) : RunFileCopy(src, dst);
    EXPECT_EQ(out.result, QString::fromLatin1(c.result)) << out.message.toStdString();
    if (c.selfNumbering) {
        EXPECT_EQ(Read(src), c.expected);
    } else {
        EXPECT_EQ(Read(dst), c.expected);
        EXPECT_EQ(Read(src), c.source); // the source files stay
        // Copies are new files with a plain create's mode, not the temporary file's 0600.
        for (const QFileInfo& copy : QDir(dst).entryInfoList(QDir::Files)) {
            struct stat st = {};
            ASSERT_EQ(::stat(QFile::encodeName(copy.filePath()).constData(), &st), 0);
            // Entries that were in the destination before the run are skipped, so only new copies
            // must have the plain create mode.
            if (!c.dest.count(copy.fileName())) {
                EXPECT_EQ(unsigned(st.st_mode & 07777), platform::NormalCreateMode()) << copy.fileName().toStdString();
            }
        }
    }
}

// AfterHighest numbers copies after the highest destination number, in source name order;
// NamesWithoutNumberAreZero and SameNumberTakesTheLastListed show that of files with the same
// number only the last listed is kept; a folder is not copied, yet its number counts;
// NumberBeyond64Bits and NoNumberLeftInDestination fail and copy nothing; Self Numbering renames
// in name order from the start number, reads text that is no number as 0, and fails without
// renaming anything when the numbers would pass INT64_MAX.
INSTANTIATE_TEST_SUITE_P(
    Table, RenameJobs,
    ::testing::Values(JobCase{"AfterHighest",
                              false,
                              {{"3.raw", "s3"}, {"5.raw", "s5"}, {"9.raw", "s9"}},
                              {{"12.raw", "d12"}},
                              "",
                              {{"12.raw", "d12"}, {"13.raw", "s3"}, {"14.raw", "s5"}, {"15.raw", "s9"}},
                              "PASS 3 Files."},
                      JobCase{"FromOne",
                              false,
                              {{"9.raw", "s9"}, {"2.raw", "s2"}},
                              {},
                              "",
                              {{"1.raw", "s2"}, {"2.raw", "s9"}},
                              "PASS 2 Files."},
                      JobCase{"NamesWithoutNumberAreZero",
                              false,
                              {{"a.raw", "A"}, {"b.raw", "B"}, {"4.raw", "F"}},
                              {},
                              "",
                              {{"1.raw", "B"}, {"2.raw", "F"}},
                              "PASS 2 Files."},
                      JobCase{"EmptySource",
                              false,
                              {{"notes.txt", "t"}},
                              {{"1.raw", "d"}},
                              "",
                              {{"1.raw", "d"}},
                              "PASS 0 Files."},
                      JobCase{"SameNumberTakesTheLastListed",
                              false,
                              {{"5.raw", "five"}, {"05.raw", "zero-five"}},
                              {},
                              "",
                              {{"1.raw", "five"}},
                              "PASS 1 Files."},
                      JobCase{"UpperCaseExtension",
                              false,
                              {{"3.RAW", "up"}},
                              {{"x.txt", "t"}},
                              "",
                              {{"1.raw", "up"}, {"x.txt", "t"}},
                              "PASS 1 Files."},
                      JobCase{"FoldersAreNotCopiedButCounted",
                              false,
                              {{"7.raw", "<dir>"}, {"8.raw", "e"}},
                              {{"4.raw", "<dir>"}},
                              "",
                              {{"4.raw", "<dir>"}, {"5.raw", "e"}},
                              "PASS 1 Files."},
                      JobCase{"HugeNumbersUseLittleMemory",
                              false,
                              {{"2000000000.raw", "big"}},
                              {{"2000000000.raw", "d"}},
                              "",
                              {{"2000000000.raw", "d"}, {"2000000001.raw", "big"}},
                              "PASS 1 Files."},
                      JobCase{"NumberBeyond64Bits",
                              false,
                              {{"99999999999999999999.raw", "x"}, {"1.raw", "y"}},
                              {},
                              "",
                              {},
                              "FAIL"},
                      JobCase{"NoNumberLeftInDestination",
                              false,
                              {{"1.raw", "y"}},
                              {{"9223372036854775807.raw", "d"}},
                              "",
                              {{"9223372036854775807.raw", "d"}},
                              "FAIL"},
                      JobCase{"SelfNumbering",
                              true,
                              {{"b.raw", "B"}, {"a.raw", "A"}, {"7.raw", "S"}, {"x.txt", "t"}},
                              {},
                              "1",
                              {{"1.raw", "S"}, {"2.raw", "A"}, {"3.raw", "B"}, {"x.txt", "t"}},
                              "PASS 3 Files."},
                      JobCase{"SelfNumberingFromText",
                              true,
                              {{"4.raw", "4"}, {"2.RAW", "2"}},
                              {},
                              "x",
                              {{"0.raw", "2"}, {"1.raw", "4"}},
                              "PASS 2 Files."},
                      JobCase{"SelfNumberingLastNumber",
                              true,
                              {{"4.raw", "4"}, {"2.raw", "2"}},
                              {},
                              "9223372036854775806",
                              {{"9223372036854775806.raw", "2"}, {"9223372036854775807.raw", "4"}},
                              "PASS 2 Files."},
                      JobCase{"SelfNumberingPastTheLastNumber",
                              true,
                              {{"4.raw", "4"}, {"2.raw", "2"}},
                              {},
                              "9223372036854775807",
                              {{"4.raw", "4"}, {"2.raw", "2"}},
                              "FAIL"}),
    [](const auto& info) { return std::string(info.param.label); });

// Failures lose nothing: every original is still there with its bytes.
TEST(RenameJobsFailure, SelfNumberingUndoesItsMoves)
{
    // Each case arranges Elko_Temp, the folder the job uses as scratch, or the folder so that the
    // run must fail: a plain file in its place, a scratch file already named like one being moved,
    // or a folder where a target name should go.
    struct Case
    {
        const char* label;
        Files folder;
        Files scratch; // what Elko_Temp holds before ("<file>" makes it a plain file)
    };
    const Case cases[] = {
        {"ScratchIsAFile", {{"a.raw", "A"}, {"7.raw", "S"}}, {{"<file>", "f"}}},
        {"CollisionInScratch", {{"a.raw", "A"}, {"b.raw", "B"}}, {{"a.raw", "old"}}},
        {"FolderNamedLikeATarget", {{"b.raw", "B"}, {"7.raw", "S"}, {"1.raw", "<dir>"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir tmp;
        const QString dir = tmp.filePath("d");
        Make(dir, c.folder);
        // The folder afterwards must be the starting one, Elko_Temp included.
        Files before = c.folder;
        if (c.scratch.count("<file>")) {
            Make(dir, {{"Elko_Temp", "f"}});
            before["Elko_Temp"] = "f";
        } else if (!c.scratch.empty()) {
            Make(dir + "/Elko_Temp", c.scratch);
            before["Elko_Temp"] = "<dir>";
        }
        const RenameOutcome out = RunSelfNumbering(dir, "1");
        // Every case must report FAIL with a message and put each moved file back.
        EXPECT_EQ(out.result, "FAIL");
        EXPECT_FALSE(out.message.isEmpty());
        EXPECT_EQ(Read(dir), before);
        // A scratch folder that held files must still hold exactly those.
        if (!c.scratch.empty() && !c.scratch.count("<file>")) {
            EXPECT_EQ(Read(dir + "/Elko_Temp"), c.scratch);
        }
    }
}

// A copy the full disk cuts short stops the run and leaves nothing of itself: no partial copy
// under its number and no temporary file beside it; the copies before it stay.
TEST(RenameJobsFailure, FullDestinationLeavesNoPartialFile)
{
    QTemporaryDir tmp;
    const QString src = tmp.filePath("src"), dst = tmp.filePath("dst");
    const QByteArray big(64 * 1024, 'b');
    Make(src, {{"1.raw", "one"}, {"2.raw", big}});
    Make(dst, {{"3.raw", "d"}});
    RenameOutcome out;
    {
        // The block holds the limit only around the run, so the reads below are not under it; the
        // ASSERT on Active stops the test where the limit could not be set.
        const testsupport::FileSizeLimit full(4096);
        ASSERT_TRUE(full.Active());
        out = RunFileCopy(src, dst);
    }
    EXPECT_EQ(out.result, "FAIL");
    // 1.raw was copied as 4.raw before 2.raw failed, so the count is 1.
    EXPECT_EQ(out.count, 1);
    EXPECT_TRUE(out.message.contains("2.raw")) << out.message.toStdString();
    EXPECT_EQ(Read(dst), (Files{{"3.raw", "d"}, {"4.raw", "one"}}));
    EXPECT_EQ(Read(src), (Files{{"1.raw", "one"}, {"2.raw", big}}));
}

TEST(RenameJobsFailure, UnreadableSourceStopsTheCopyAndKeepsEarlierCopies)
{
    // Reading the process's memory file at offset 0 fails, for any user.
    QTemporaryDir tmp;
    const QString src = tmp.filePath("src"), dst = tmp.filePath("dst");
    Make(src, {{"1.raw", "one"}, {"3.raw", "three"}});
    Make(dst, {{"3.raw", "d"}});
    // 2.raw sorts between 1.raw and 3.raw, so the copy stops there and 3.raw is never copied.
    ASSERT_EQ(::symlink("/proc/self/mem", QFile::encodeName(src + "/2.raw").constData()), 0);
    const RenameOutcome out = RunFileCopy(src, dst);
    EXPECT_EQ(out.result, "FAIL");
    EXPECT_EQ(out.count, 1);
    EXPECT_TRUE(out.message.contains("2.raw")) << out.message.toStdString();
    EXPECT_EQ(Read(dst), (Files{{"3.raw", "d"}, {"4.raw", "one"}}));
}

namespace {
// A source folder with one file, an empty destination, a name that is no folder and a link
// to the source. Whatever a refused job was given, both folders stay as they were.
class RenameJobsGuards : public ::testing::Test
{
protected:
    // A job's two entries, either two folders or a folder and a start number, and the message it
    // must fail with.
    struct Case
    {
        QString a, b;
        const char* message;
    };
    void SetUp() override
    {
        Make(src, {{"1.raw", "x"}});
        Make(dst, {});
        // link is a symbolic link to src, so that the same folder reached by another path can be
        // refused.
        ASSERT_EQ(::symlink(QFile::encodeName(src).constData(), QFile::encodeName(link).constData()), 0);
    }
    void TearDown() override
    {
        // Runs after each test, once all its refused jobs have run, so none of them may have
        // changed either folder.
        EXPECT_EQ(Read(dst), Files{});
        EXPECT_EQ(Read(src), (Files{{"1.raw", "x"}}));
    }
    // tmp is declared first because members are built in declaration order and the paths below
    // call tmp.filePath.
    QTemporaryDir tmp;
    // missing names a path that is never created.
    const QString src = tmp.filePath("src"), dst = tmp.filePath("dst"), missing = tmp.filePath("none");
    const QString link = tmp.filePath("link");
};
} // namespace

TEST_F(RenameJobsGuards, FileCopyFailsWithTheMessageOfTheWrongEntry)
{
    // A source that is empty or not a folder asks for the source, and a destination likewise asks
    // for the destination; the same folder written with a trailing slash or reached through the
    // link is refused as the same.
    const Case copies[] = {
        {"", dst, kMsgSelectSource},
        {src, "", kMsgSelectDestination},
        {missing, dst, kMsgSelectSource},
        {src, missing, kMsgSelectDestination},
        {src, src + "/", kMsgSameFolder},
        {src, link, kMsgSameFolder},
        // An empty entry is asked for before a folder that is not one.
        {missing, "", kMsgSelectDestination},
    };
    for (const Case& c : copies) {
        const RenameOutcome out = RunFileCopy(c.a, c.b);
        EXPECT_EQ(out.result, "FAIL");
        EXPECT_EQ(out.message, QString::fromLatin1(c.message))
            << c.a.toStdString() << " " << c.b.toStdString();
    }
}

TEST_F(RenameJobsGuards, SelfNumberingFailsWithTheMessageOfTheWrongEntry)
{
    // A directory entry that is empty or not a folder gives kMsgSelectDirectory when a start
    // number is given, but with an empty start number that message comes first, even for a missing
    // folder.
    const Case selves[] = {{"", "1", kMsgSelectDirectory},
                           {src, "", kMsgInputStartNumber},
                           {missing, "1", kMsgSelectDirectory},
                           {missing, "", kMsgInputStartNumber}};
    for (const Case& c : selves) {
        const RenameOutcome out = RunSelfNumbering(c.a, c.b);
        EXPECT_EQ(out.result, "FAIL");
        EXPECT_EQ(out.message, QString::fromLatin1(c.message));
    }
}
