// Paging of the record list without widgets: the pager's arithmetic, and the records of a
// page read from real SNI files.
#include "SniFixtures.h"
#include "TempFolder.h"
#include "serials/core/ListPager.h"
#include "serials/core/SniFormat.h"

#include <gtest/gtest.h>

using serials::CListPager;
using serials::ListRow;
using serials::ReadListPage;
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

TEST(ListPager, ScrollCodesAndWheel)
{
    CListPager small;
    small.Open(10, 20);
    EXPECT_FALSE(small.NeedsScrollBar());
    EXPECT_EQ(small.RowsShown(), 10);
    EXPECT_EQ(small.Wheel(-120), -1);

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

    // Wheel: a notch up at the top does nothing; down moves 5; three steps of -40 make one notch.
    EXPECT_EQ(p.Wheel(120), -1);
    EXPECT_EQ(p.Wheel(-120), 5);
    EXPECT_EQ(p.Wheel(-40), -1);
    EXPECT_EQ(p.Wheel(-40), -1);
    EXPECT_EQ(p.Wheel(-40), 10);
    p.SetTop(78);
    EXPECT_EQ(p.Wheel(-120), 80);
    EXPECT_EQ(p.Wheel(-120), -1);

    // A small file after a large one: its own max top.
    p.Open(10, 20);
    EXPECT_EQ(p.MaxTop(), 0);
    EXPECT_EQ(p.Wheel(-120), -1);
}

TEST(ListPage, ReadsTheRecordsOfThePageFromTheFile)
{
    testsupport::TempWorkFolder t;
    const std::vector<RecordSpec> records = Numbered(10);
    const QString path = t.File("list.SNI");
    ASSERT_TRUE(snitest::WriteFile(path, MakeSni(2, records)));
    serials::CSniReader reader;
    ASSERT_TRUE(reader.Open(path));
    CListPager pager;
    const std::vector<ListRow> page = ReadListPage(pager, &reader, 10, 4, 3);
    EXPECT_EQ(Numbers(page), (std::vector<int>{4, 5, 6, 7}));
    for (const ListRow& row : page)
        EXPECT_EQ(row.record, snitest::MakeRecord(2, records[std::size_t(row.number - 1)])) << row.number;
    EXPECT_EQ(pager.Top(), 3);
}

TEST(ListPage, TopIsHeldWithinTheFile)
{
    testsupport::TempWorkFolder t;
    const QString path = t.File("list.SNI");
    ASSERT_TRUE(snitest::WriteFile(path, MakeSni(2, Numbered(10))));
    serials::CSniReader reader;
    ASSERT_TRUE(reader.Open(path));
    CListPager pager;
    struct Case
    {
        qint64 top;
        int rows;
        std::vector<int> numbers;
    } cases[] = {
        {8, 4, {7, 8, 9, 10}}, // past the last full page: the last page
        {-5, 3, {1, 2, 3}},    // before the first record: the first page
        {0, 20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {serials::LastPageTop(10, 4), 4, {7, 8, 9, 10}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Numbers(ReadListPage(pager, &reader, 10, c.rows, c.top)), c.numbers) << c.top << " " << c.rows;
}

TEST(ListPage, StopsAtTheFirstRecordThatCannotBeRead)
{
    testsupport::TempWorkFolder t;
    const QString path = t.File("cut.SNI");
    // The header counts 6 records; the file holds 4 and a part of the fifth.
    QByteArray cut = MakeSni(2, Numbered(4), "KV", 6);
    cut.append(QByteArray(100, 'x'));
    ASSERT_TRUE(snitest::WriteFile(path, cut));
    serials::CSniReader reader;
    ASSERT_TRUE(reader.Open(path));
    CListPager pager;
    EXPECT_EQ(Numbers(ReadListPage(pager, &reader, 6, 6, 0)), (std::vector<int>{1, 2, 3, 4}));
}

TEST(ListPage, NoFileGivesAnEmptyPageButStillMovesThePager)
{
    CListPager pager;
    EXPECT_TRUE(ReadListPage(pager, nullptr, 100, 20, 50).empty());
    EXPECT_EQ(pager.Top(), 50);
    EXPECT_EQ(pager.MaxTop(), 80);
}
