// The total search over real day folders: the calendar of the range, the file listing, the
// filters and the worker's delivery.
#include "serials/core/TotalSearch.h"
#include "Pty.h"
#include "SniFixtures.h"
#include "TempFolder.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using snitest::MakeSni;
using snitest::RecordSpec;
using testsupport::TempWorkFolder;

namespace {

// A version-3 file: the version-2 layout under a 168-byte header.
QByteArray MakeV3(const QString& machine, const std::vector<RecordSpec>& records, int countField = -1)
{
    QByteArray file(168, '\0');
    file[0] = 3;
    snitest::PutText(file, 2, machine);
    // A negative countField writes the real number of records. zero.SNI passes 0, so its records
    // must be counted from the file size.
    snitest::PutLe(file, 80, std::uint32_t(countField < 0 ? int(records.size()) : countField), 4);
    for (const RecordSpec& r : records)
        file += snitest::MakeRecord(2, r);
    return file;
}

} // namespace

TEST(SerimarkTotalSearch, DaysOfTheProgramsCalendar)
{
    // Every month in this calendar has 31 days, so February 30 and 31 appear below. After the
    // 31st, the next month, or the next year after December, begins.
    EXPECT_EQ(serials::TotalSearchDays("20240130", "20240202"),
              (QStringList{"20240130", "20240131", "20240201", "20240202"}));
    EXPECT_EQ(serials::TotalSearchDays("20231230", "20240102"),
              (QStringList{"20231230", "20231231", "20240101", "20240102"}));
    EXPECT_EQ(serials::TotalSearchDays("20240228", "20240301"),
              (QStringList{"20240228", "20240229", "20240230", "20240231", "20240301"}));
    // An end day before the start day gives no days.
    EXPECT_TRUE(serials::TotalSearchDays("20240302", "20240301").isEmpty());
    // Filters are upper-cased and their spaces removed.
    EXPECT_EQ(serials::TotalSearchFilter("aB 1 2"), "AB12");
}

// A folder d of SNI files of several versions and name cases, a hidden one, one of another
// extension case and a folder named like a file.
class SerimarkTotalSearchFolder : public testing::Test
{
protected:
    SerimarkTotalSearchFolder()
    {
        // Making the path d/x.SNI creates both d and a folder named like an SNI file, which the
        // listing must skip.
        QDir().mkpath(t.File("d/x.SNI"));
        const struct
        {
            const char* name;
            QByteArray bytes;
        } files[] = {
            {"b.SNI", MakeV3("xab12y", {{"zz"}})},
            {"A.sni", MakeSni(6, {{"AB12"}}, "M6")},
            {".h.SNI", MakeV3("xab12y", {{"AB12"}})},
            {"y.Sni", MakeV3("xab12y", {{"AB12"}})},
            {"v2.SNI", MakeSni(2, {{"AB12"}}, "AB12")},
            {"v250.SNI", snitest::MakeV250(1, [](int, int) { return false; })},
            {"low.SNI", MakeV3("M", {{"ab12"}})},
            {"zero.SNI", MakeV3("M", {{"x"}, {"AB12"}}, 0)},
        };
        for (const auto& f : files)
            EXPECT_TRUE(snitest::WriteFile(t.File(QString("d/") + f.name), f.bytes));
    }

    TempWorkFolder t;
};

TEST_F(SerimarkTotalSearchFolder, ListsTheSniFilesSortedWithoutHiddenFilesOrFolders)
{
    QStringList listed;
    ASSERT_TRUE(serials::ListSniFiles(t.File("d"), listed));
    QStringList names;
    for (const QString& p : listed)
        names << QFileInfo(p).fileName();
    // .h.SNI is hidden, y.Sni has a mixed-case extension and x.SNI is a folder, so all three are
    // left out. A.sni, with a lower-case extension, is listed.
    EXPECT_EQ(names, (QStringList{"A.sni", "b.SNI", "low.SNI", "v2.SNI", "v250.SNI", "zero.SNI"}));
}

TEST_F(SerimarkTotalSearchFolder, FolderThatIsNotThereCannotBeListed)
{
    QStringList listed;
    EXPECT_FALSE(serials::ListSniFiles(t.File("none"), listed));
}

TEST_F(SerimarkTotalSearchFolder, FiltersMatchTheMachineOrANoteSerial)
{
    const struct
    {
        const char* file;
        const char* machine;
        const char* note;
        bool match;
    } cases[] = {
        {"b.SNI", "", "", true},         {"v2.SNI", "", "", true},        {"b.SNI", "AB 12", "", true},
        {"b.SNI", "QQ", "", false},      {"v2.SNI", "AB12", "", false},   {"v2.SNI", "", "AB12", false},
        {"v250.SNI", "1", "", false},    {"A.sni", "", "ab12", true},     {"low.SNI", "", "ab12", false},
        {"b.SNI", "AB12", "NOPE", true}, {"A.sni", "NOPE", "AB12", true}, {"zero.SNI", "", "AB12", true},
    };
    // The header machine "xab12y" matches the filter "AB12", while the record serial "ab12" does
    // not, so only the machine side ignores case. Either filter matching is enough. A version-2
    // file matches neither filter, although its machine and serial are both AB12. zero.SNI is
    // found through its second record despite a header count of 0.
    for (const auto& c : cases)
        EXPECT_EQ(serials::TotalSearchMatches(t.File(QString("d/") + c.file), serials::TotalSearchFilter(c.machine),
                                              serials::TotalSearchFilter(c.note)),
                  c.match)
            << c.file << " " << c.machine << " " << c.note;
}

TEST(SerimarkTotalSearch, RowsBeforeTheEndAndNothingAfterStop)
{
    TempWorkFolder t;
    QStringList folders;
    for (const char* day : {"20240101", "20240102"}) {
        QDir().mkpath(t.File(day));
        folders << t.File(day);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(
                snitest::WriteFile(t.File(QString("%1/f%2.SNI").arg(day).arg(i)), MakeV3("M", {{"x"}})));
    }
    serials::CTotalSearch search;
    QStringList events;
    QObject::connect(&search, &serials::CTotalSearch::FileFound, [&](const QString& p) { events << p; });
    QObject::connect(&search, &serials::CTotalSearch::Finished, [&] { events << "Finish!"; });
    // A second Start while the search runs is refused.
    ASSERT_TRUE(search.Start(folders, "", ""));
    EXPECT_FALSE(search.Start(folders, "", ""));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return events.contains("Finish!"); }, 30s));
    // Two folders of three files give six FileFound signals, followed by Finished.
    ASSERT_EQ(events.size(), 7);
    EXPECT_EQ(events.last(), "Finish!");
    EXPECT_FALSE(search.IsRunning());

    events.clear();
    ASSERT_TRUE(search.Start(folders, "", "NOPE"));
    // After Stop and two runs of the event queue, neither a found file nor Finished arrives.
    search.Stop();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(events.isEmpty());
}
