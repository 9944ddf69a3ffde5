// Paging of the record list without widgets: the pager's arithmetic, and the record list's
// pages read from real SNI files and from a recording's rows.
#include "SniFixtures.h"
#include "TempFolder.h"
#include "serials/core/ListPager.h"
#include "serials/core/RecordList.h"
#include "serials/core/SniFormat.h"

#include <QFile>

#include <gtest/gtest.h>

using serials::CListPager;
using serials::ListRow;
using serials::RecordList;
using snitest::MakeSni;
using snitest::RecordSpec;

namespace {

// Version-2 records whose serials say their number.
std::vector<RecordSpec> Numbered(int count)
{
    std::vector<RecordSpec> r;
    for (int i = 1; i <= count; ++i)
        r.push_back(RecordSpec{QStringLiteral("N%1").arg(i)});
    return r;
}

std::vector<int> Numbers(const std::vector<ListRow>& page)
{
    std::vector<int> n;
    for (const ListRow& row : page)
        n.push_back(row.number);
    return n;
}

} // namespace

TEST(ListPager, AFileShorterThanThePageDoesNotScroll)
{
    CListPager small;
    small.Open(10, 20);
    EXPECT_FALSE(small.NeedsScrollBar());
    EXPECT_EQ(small.RowsShown(), 10);
    EXPECT_EQ(small.Wheel(-120), -1);
}

TEST(ListPager, ScrollCodesMoveTheTopWithinTheFile)
{
    CListPager p;
    p.Open(100, 20);
    EXPECT_EQ(p.MaxTop(), 80);
    struct Case
    {
        int code;
        qint64 pos, track, expected;
    };
    const Case cases[] = {
        {CListPager::SB_BOTTOM, 0, 0, 80},      {CListPager::SB_TOP, 50, 0, 0},
        {CListPager::SB_LINEUP, 0, 0, -1},      {CListPager::SB_LINEUP, 5, 0, 4},
        {CListPager::SB_LINEDOWN, 80, 0, -1},   {CListPager::SB_LINEDOWN, 79, 0, 80},
        {CListPager::SB_PAGEDOWN, 70, 0, 80},   {CListPager::SB_PAGEDOWN, 10, 0, 30},
        {CListPager::SB_PAGEUP, 0, 0, -1},      {CListPager::SB_PAGEUP, 15, 0, 0},
        {CListPager::SB_THUMBTRACK, 3, 42, 42}, {CListPager::SB_THUMBPOSITION, 3, 81, -1},
        {CListPager::SB_ENDSCROLL, 3, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(p.Scroll(c.code, c.pos, c.track), c.expected) << "code " << c.code << " at " << c.pos;
}

TEST(ListPager, EveryWholeWheelNotchMovesFiveRowsWithinTheFile)
{
    CListPager p;
    p.Open(100, 20);
    // A notch up at the top does nothing; down moves 5; three steps of -40 make one notch.
    EXPECT_EQ(p.Wheel(120), -1);
    EXPECT_EQ(p.Wheel(-120), 5);
    EXPECT_EQ(p.Wheel(-40), -1);
    EXPECT_EQ(p.Wheel(-40), -1);
    EXPECT_EQ(p.Wheel(-40), 10);
    p.SetTop(78);
    EXPECT_EQ(p.Wheel(-120), 80);
    EXPECT_EQ(p.Wheel(-120), -1);
}

TEST(ListPager, ASmallFileAfterALargeOneHasItsOwnLastTop)
{
    CListPager p;
    p.Open(100, 20);
    p.SetTop(80);
    p.Open(10, 20);
    EXPECT_EQ(p.MaxTop(), 0);
    EXPECT_EQ(p.Wheel(-120), -1);
}

// A version-2 file of `count` numbered records in a temporary folder, listed.
struct ListedFile
{
    explicit ListedFile(int count, int rows = 4) : records(Numbered(count)), path(folder.File("list.SNI"))
    {
        EXPECT_TRUE(snitest::WriteFile(path, MakeSni(2, records)));
        EXPECT_TRUE(list.Open(path));
        list.SetPageRows(rows);
    }
    testsupport::TempWorkFolder folder;
    std::vector<RecordSpec> records;
    QString path;
    RecordList list;
};

TEST(RecordList, APageHoldsTheRecordsOfTheFileFromTheTop)
{
    ListedFile f(10);
    EXPECT_EQ(f.list.Count(), 10);
    EXPECT_EQ(f.list.Version(), 2);
    const std::vector<ListRow> page = f.list.Page(3);
    EXPECT_EQ(Numbers(page), (std::vector<int>{4, 5, 6, 7}));
    for (const ListRow& row : page) {
        EXPECT_EQ(row.record, snitest::MakeRecord(2, f.records[std::size_t(row.number - 1)])) << row.number;
        EXPECT_EQ(row.version, 2);
        EXPECT_EQ(row.header, snitest::ReadFile(f.path).left(84));
    }
    EXPECT_EQ(f.list.Top(), 3);
}

TEST(RecordList, TheTopIsHeldWithinTheFile)
{
    ListedFile f(10);
    struct Case
    {
        qint64 top;
        int rows;
        std::vector<int> numbers;
    } cases[] = {
        {8, 4, {7, 8, 9, 10}}, // past the last full page: the last page
        {-5, 3, {1, 2, 3}},    // before the first record: the first page
        {0, 20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {6, 4, {7, 8, 9, 10}}, // the last page's top
    };
    for (const Case& c : cases) {
        f.list.SetPageRows(c.rows);
        EXPECT_EQ(Numbers(f.list.Page(c.top)), c.numbers) << c.top << " " << c.rows;
    }
    EXPECT_EQ(f.list.LastPageTop(), 6);
}

TEST(RecordList, APageStopsAtTheFirstRecordThatCannotBeRead)
{
    ListedFile f(6, 6);
    // The file loses its last two records and a part of the fourth after it was listed.
    ASSERT_TRUE(QFile::resize(f.path, 84 + 3 * 4432 + 100));
    EXPECT_EQ(Numbers(f.list.Page(0)), (std::vector<int>{1, 2, 3}));
}

TEST(RecordList, AFileThatCannotBeReadListsNothing)
{
    ListedFile f(100, 20);
    f.list.Search("N1");
    ASSERT_FALSE(f.list.SearchHits().empty());
    EXPECT_FALSE(f.list.Open(f.folder.File("missing.SNI")));
    EXPECT_FALSE(f.list.IsOpen());
    EXPECT_EQ(f.list.Count(), 0);
    EXPECT_EQ(f.list.Path(), f.folder.File("missing.SNI"));
    EXPECT_TRUE(f.list.Page(50).empty());
    EXPECT_EQ(f.list.Top(), 0);
    EXPECT_FALSE(f.list.SearchHits().empty()) << "the hits go with the next file listed";
}

TEST(RecordList, ANewFileDropsTheHitsOfTheLastSearch)
{
    ListedFile f(12);
    ASSERT_TRUE(f.list.Search("N1"));
    EXPECT_EQ(f.list.SearchHits(), (std::vector<int>{1, 10, 11, 12}));
    ASSERT_TRUE(f.list.Open(f.path));
    EXPECT_TRUE(f.list.SearchHits().empty());
}

TEST(RecordList, TheListedFileIsReadAgainWithoutItsReader)
{
    ListedFile f(10);
    f.list.Page(5);
    f.list.ReleaseFile();
    EXPECT_FALSE(f.list.IsOpen());
    EXPECT_TRUE(f.list.Page(5).empty());
    QByteArray record;
    int version = 0;
    ASSERT_TRUE(f.list.ReadRecordOnDemand(7, record, &version)) << "read through a handle of its own";
    EXPECT_EQ(record, snitest::MakeRecord(2, f.records[7]));
    EXPECT_EQ(version, 2);
    ASSERT_TRUE(f.list.RetakeFile());
    EXPECT_EQ(Numbers(f.list.Page(f.list.Top())), (std::vector<int>{6, 7, 8, 9}));
}

namespace {

// Rows of a version-2 recording numbered `from` to `to`, each record saying its number.
std::vector<ListRow> RecordedRows(int from, int to)
{
    std::vector<ListRow> rows;
    for (int n = from; n <= to; ++n)
        rows.push_back({n, 2, snitest::V2Header(), snitest::MakeRecord(2, {QStringLiteral("N%1").arg(n)})});
    return rows;
}

} // namespace

TEST(RecordList, ARecordingKeepsItsLastPageAndEmptiesTheList)
{
    ListedFile f(10);
    ASSERT_TRUE(f.list.Search("N1"));
    f.list.StartRecording(2, 4);
    EXPECT_TRUE(f.list.IsRecording());
    EXPECT_FALSE(f.list.IsOpen());
    EXPECT_EQ(f.list.Count(), 0);
    EXPECT_TRUE(f.list.SearchHits().empty());
    EXPECT_FALSE(f.list.AddRecordedRows(RecordedRows(1, 6)).redraw);
    EXPECT_EQ(Numbers({f.list.LastRows().begin(), f.list.LastRows().end()}), (std::vector<int>{3, 4, 5, 6}));
    EXPECT_EQ(f.list.Count(), 6);
    EXPECT_EQ(f.list.Top(), 2);
}

TEST(RecordList, AStartOfAnUnknownVersionLeavesTheListAsItWas)
{
    ListedFile f(10);
    f.list.StartRecording(4, 7);
    EXPECT_TRUE(f.list.IsRecording());
    EXPECT_TRUE(f.list.IsOpen());
    EXPECT_EQ(f.list.Count(), 10);
    EXPECT_EQ(f.list.PageRows(), 4);
}

// A recording of 6 records, 4 a page, whose file holds them all (as the writer has flushed
// it): the last 4 are kept as rows.
struct RecordingOfSix : ListedFile
{
    RecordingOfSix() : ListedFile(0), recording(folder.File("rec.SNI"))
    {
        EXPECT_TRUE(snitest::WriteFile(recording, MakeSni(2, Numbered(6))));
        list.StartRecording(2, 4);
        list.SetRecordingFile(recording);
        list.AddRecordedRows(RecordedRows(1, 6));
    }
    QString recording;
};

TEST(RecordList, APausePagesTheRecordingFromItsFileAndTheRowsKept)
{
    RecordingOfSix r;
    EXPECT_EQ(r.list.Path(), r.recording);
    const std::vector<ListRow> page = r.list.Page(0);
    EXPECT_EQ(Numbers(page), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(page[0].record, snitest::MakeRecord(2, {"N1"})) << "from the file";
    EXPECT_EQ(page[3].header, snitest::V2Header()) << "a row kept";
}

TEST(RecordList, TheNextRowBringsAPagedAwayListBackToTheEnd)
{
    RecordingOfSix r;
    r.list.Page(0);
    EXPECT_TRUE(r.list.AddRecordedRows(RecordedRows(7, 7)).redraw) << "drawn whole";
    EXPECT_EQ(Numbers(r.list.Page(r.list.LastPageTop())), (std::vector<int>{4, 5, 6, 7}));
    EXPECT_FALSE(r.list.AddRecordedRows(RecordedRows(8, 8)).redraw) << "at the end: rows are appended";
}

// The drawn list, showing `shown` rows of a recording at 4 a page, follows a batch of `added`
// rows by dropping rows off its top and appending at its end: never more than a page.
TEST(RecordList, ARecordingsRowsKeepTheDrawnListToOnePage)
{
    struct Case
    {
        int shown;
        int added;
        int drop;
        std::vector<int> append;
    };
    const Case cases[] = {
        {0, 3, 0, {1, 2, 3}},     // room for all
        {2, 3, 1, {3, 4, 5}},     // one shown row leaves
        {4, 1, 1, {5}},           // a full page slides by one
        {4, 6, 4, {7, 8, 9, 10}}, // more than a page: only the last page is drawn
        {6, 1, 3, {7}},           // a list longer than the page comes back to one page
    };
    for (const Case& c : cases) {
        serials::RecordList list;
        list.StartRecording(2, 4);
        if (c.shown > 0)
            list.AddRecordedRows(RecordedRows(1, c.shown), 0);
        const serials::RecordedRowsChange change =
            list.AddRecordedRows(RecordedRows(c.shown + 1, c.shown + c.added), c.shown);
        EXPECT_FALSE(change.redraw);
        EXPECT_EQ(change.drop, c.drop) << c.shown << " shown, " << c.added << " added";
        EXPECT_EQ(Numbers(change.append), c.append) << c.shown << " shown, " << c.added << " added";
    }
}

TEST(RecordList, TheEndListsTheRecordingsFile)
{
    RecordingOfSix r;
    r.list.EndRecording(r.recording, 6);
    EXPECT_FALSE(r.list.IsRecording());
    EXPECT_TRUE(r.list.RecordingPath().isEmpty());
    ASSERT_TRUE(r.list.Reopen());
    EXPECT_EQ(Numbers(r.list.Page(r.list.LastPageTop())), (std::vector<int>{3, 4, 5, 6}));
}
