// Graph files, names and numbering, the over-count, the geometry, the PART4 window table and
// LOAD's edits, and the scrolling chart's lists.
#include "viewers/core/GraphFiles.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>
#include <set>

using namespace viewers;

namespace {

// Each int is cut to a char, so values such as 0xEE can be written.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

} // namespace

TEST(GraphFiles, ChannelFileIsHeaderThenSamples)
{
    std::vector<std::uint8_t> s400(400);
    for (int i = 0; i < 400; ++i)
        s400[std::size_t(i)] = std::uint8_t(i);
    // The arguments are channels, x, y, the samples, how many of them the window holds, and the
    // data mode; 411 is the 11-byte header plus 400 samples.
    const QByteArray f = BuildGraphRawFile(4, 100, 1, s400.data(), 400, GraphDataMode::Raw);
    ASSERT_EQ(f.size(), 411);
    EXPECT_EQ(f.left(11), QByteArray("P4=4=100=1="));
    EXPECT_EQ(f.mid(11), QByteArray(reinterpret_cast<const char*>(s400.data()), 400));

    const std::uint8_t six[] = {10, 11, 12, 20, 21, 22};
    // The header byte for byte, then the six samples unchanged.
    EXPECT_EQ(BuildGraphRawFile(2, 3, 1, six, 6, GraphDataMode::Raw),
              Bytes({0x50, 0x34, 0x3D, 0x32, 0x3D, 0x33, 0x3D, 0x31, 0x3D, 10, 11, 12, 20, 21, 22}));
    // Samples the window does not hold are written as zeros.
    EXPECT_EQ(BuildGraphRawFile(2, 3, 1, six, 4, GraphDataMode::Raw),
              QByteArray("P4=2=3=1=") + Bytes({10, 11, 12, 20, 0, 0}));
}

TEST(GraphFiles, HexadecimalDataModeWritesTheHeaderOnly)
{
    const std::uint8_t six[] = {10, 11, 12, 20, 21, 22};
    // In Hex mode the samples are dropped and only the header is written.
    EXPECT_EQ(BuildGraphRawFile(2, 3, 1, six, 6, GraphDataMode::Hex), QByteArray("P4=2=3=1="));
}

TEST(GraphFiles, RowFileHoldsOneByteASample)
{
    // Plain rows: bytes as they are, or two hexadecimal characters per byte.
    const std::uint8_t rows[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The rows lie 4 bytes apart and 3 values are taken from each of 2 rows, so the fourth byte of
    // each row is skipped.
    EXPECT_EQ(BuildRowFile(rows, 4, 3, 2, GraphDataMode::Raw), Bytes({1, 2, 3, 5, 6, 7}));
    const std::uint8_t hex[] = {'0', 'A', '1', 'F'};
    // In Hex mode each value comes from two characters of the row.
    EXPECT_EQ(BuildRowFile(hex, 4, 2, 1, GraphDataMode::Hex), Bytes({0x0A, 0x1F}));
}

TEST(GraphFiles, RowFileUnpacksIntoRows)
{
    struct Case
    {
        const char* what;
        GraphDataMode dataMode;
        int sizeX;
        QByteArray file;
        QByteArray row1Before;
        QByteArray row0, row1; // what the rows hold afterwards (rows of 4 bytes, "." untouched)
    } cases[] = {
        {"raw", GraphDataMode::Raw, 3, Bytes({1, 2, 3, 4, 5}), Bytes({'.', '.', 3, '.'}),
         Bytes({1, 2, 3, '.'}), Bytes({4, 5, 3, '.'})},
        {"hex", GraphDataMode::Hex, 2, Bytes({0x0A, 0x1F, 0xC3}), "....", "0A1F", "C3.."},
    };
    for (const Case& c : cases) {
        // Two 4-byte rows; row 1 starts as the case gives it, so untouched bytes show.
        std::array<QByteArray, 2> rows = {QByteArray(4, '.'), c.row1Before};
        // Rows are fetched by index through the callback, which has none past row 1; a last row
        // the file fills only in part keeps its other bytes, as the raw case's 3 shows, and bytes
        // past sizeX are never written.
        UnpackRowFile(c.file, c.sizeX, c.dataMode, [&](int r) {
            return r < 2 ? reinterpret_cast<std::uint8_t*>(rows[std::size_t(r)].data()) : nullptr;
        });
        EXPECT_EQ(rows[0], c.row0) << c.what;
        EXPECT_EQ(rows[1], c.row1) << c.what;
    }
}

// LOAD's reading of files from a folder: the kind, and for a channel graph the samples that
// a window of 2 channels x 3 x 1 reads (into a buffer of 6, primed with 0xEE).
TEST(GraphFiles, LoadReadsEachKindOfFile)
{
    // The header a window of 2 channels x 3 x 1 expects.
    const QByteArray header = MakeGraphRawHeader(2, 3, 1);
    struct Case
    {
        const char* what;
        QByteArray bytes;
        GraphFileKind kind;
        QByteArray samples;
    } cases[] = {
        {"valid", header + Bytes({1, 2, 3, 4, 5, 6}), GraphFileKind::ChannelGraph, Bytes({1, 2, 3, 4, 5, 6})},
        {"longer", header + Bytes({1, 2, 3, 4, 5, 6, 7, 8}), GraphFileKind::ChannelGraph,
         Bytes({1, 2, 3, 4, 5, 6})},
        {"short", header + Bytes({1, 2}), GraphFileKind::ChannelGraph, Bytes({1, 2, 0xEE, 0xEE, 0xEE, 0xEE})},
        {"header only", header, GraphFileKind::ChannelGraph, QByteArray(6, char(0xEE))},
        {"other sizes", MakeGraphRawHeader(4, 100, 1) + QByteArray(400, 1), GraphFileKind::Bad, {}},
        {"number too long", "P4=12345=3=1=", GraphFileKind::Bad, {}},
        {"not a number", "P4=2=3x=1=", GraphFileKind::Bad, {}},
        {"header cut off", "P4=2=3=", GraphFileKind::Bad, {}},
        {"plain rows", "abcdef", GraphFileKind::Rows, {}},
        {"empty", "", GraphFileKind::Rows, {}},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        // Each case gets its own file, named after it.
        const QString path = dir.filePath(QString::fromLatin1(c.what) + ".raw");
        {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(c.bytes);
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The head is checked against the window's geometry: a graph header with other sizes or a
        // broken header is Bad, and anything with no graph header, even an empty file, is Rows.
        const GraphFileHead head = ReadGraphFileHead(file, GraphRawHeader{2, 3, 1});
        EXPECT_EQ(head.kind, c.kind) << c.what;
        if (c.kind != GraphFileKind::ChannelGraph)
            continue;
        // The samples start right after the header.
        EXPECT_EQ(head.dataStart, header.size()) << c.what;
        QByteArray samples(6, char(0xEE));
        // At most 6 bytes are read; a short file leaves the rest of the buffer at 0xEE, and a
        // longer file's extra bytes are not read.
        ReadGraphSamples(file, head.dataStart, reinterpret_cast<std::uint8_t*>(samples.data()), 6);
        EXPECT_EQ(samples, c.samples) << c.what;
    }
    // A header of nothing but zeros is no graph, even for a window of that size.
    QByteArray zeros = "P4=0=0=0=";
    QBuffer buffer(&zeros);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(ReadGraphFileHead(buffer, GraphRawHeader{0, 0, 0}).kind, GraphFileKind::Bad);
}

namespace {
// A file that cannot be opened reads back as "<missing>", which no case writes, so the comparison
// fails plainly.
QByteArray ReadBack(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A folder with one new graph file "Type3-1.raw" holding "first".
class GraphFileWrites : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // true asks for a new file, which never replaces one already there.
        ASSERT_TRUE(WriteGraphFileData(m_path, "first", true, &m_written, &m_error)) << m_error.toStdString();
    }
    QTemporaryDir m_dir;
    // m_path is built from m_dir, which only works because m_dir is declared before it.
    const QString m_path = m_dir.filePath("Type3-1.raw");
    QString m_written, m_error;
};
} // namespace

TEST_F(GraphFileWrites, NewFileTakesItsName)
{
    EXPECT_EQ(m_written, m_path);
    EXPECT_EQ(ReadBack(m_path), "first");
}

// The name is taken: a new file gets the next free name, the old one stays.
TEST_F(GraphFileWrites, NewFileNeverReplacesOne)
{
    ASSERT_TRUE(WriteGraphFileData(m_path, "second", true, &m_written, &m_error));
    // The second new file gets another name, and the first file keeps "first".
    EXPECT_NE(m_written, m_path);
    EXPECT_EQ(ReadBack(m_path), "first");
    EXPECT_EQ(ReadBack(m_written), "second");
}

TEST_F(GraphFileWrites, ChosenFileIsReplaced)
{
    // false writes to the given path even though the file exists.
    ASSERT_TRUE(WriteGraphFileData(m_path, "third", false, &m_written, &m_error));
    EXPECT_EQ(ReadBack(m_path), "third");
}

// A folder that is a file: false, a reason, nothing written.
TEST_F(GraphFileWrites, FolderThatIsAFileIsRefusedWithAReason)
{
    // The error is cleared first, so a non-empty one afterwards proves this call set it.
    m_error.clear();
    // m_path is a file, so nothing can be written under it.
    EXPECT_FALSE(WriteGraphFileData(m_path + "/x.raw", "x", true, &m_written, &m_error));
    EXPECT_FALSE(m_error.isEmpty());
}

TEST(GraphFiles, HeaderGivesItsSizesAndEndOrIsRefused)
{
    struct Case
    {
        QByteArray bytes;
        bool ok;
        int ch, x, y;
        qsizetype end;
    } cases[] = {
        {"P4=4=100=1=", true, 4, 100, 1, 11},   {QByteArray("P4=2=3=1=") + Bytes({10, 11}), true, 2, 3, 1, 9},
        {"P4=9999=0=0=", true, 9999, 0, 0, 12}, {"P4=12345=100=1=", false, 0, 0, 0, 0},
        {"P4=4=1x0=1=", false, 0, 0, 0, 0},     {"P4=4=100=", false, 0, 0, 0, 0},
        {"P4=4==1=", false, 0, 0, 0, 0},        {"P4=", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // end starts at -1 so the test can see that the parse set it.
        qsizetype end = -1;
        const auto h = ParseGraphRawHeader(c.bytes, &end);
        ASSERT_EQ(h.has_value(), c.ok) << c.bytes.constData();
        if (c.ok) {
            EXPECT_EQ(h->channels, c.ch);
            EXPECT_EQ(h->x, c.x);
            EXPECT_EQ(h->y, c.y);
            EXPECT_EQ(end, c.end);
        }
    }
}

TEST(GraphFiles, UnitBlockIsWrittenAndReadBack)
{
    EXPECT_EQ(MakeUnitBlock(3),
              Bytes({0x3C, 0x44, 0x41, 0x54, 0x41, 0x20, 0x55, 0x4E, 0x49, 0x54, 0x3A, 0x33, 0x3E, 0x0A}));
    // Two stray bytes sit before the block, so the read only finds it from position 2.
    QByteArray data = "xx" + MakeUnitBlock(12);
    QBuffer buf(&data);
    buf.open(QIODevice::ReadOnly);
    buf.seek(2);
    EXPECT_EQ(ReadUnitBlock(buf, 0), 1);
    buf.seek(0);
    // Read from position 0 the result is -1, and the device is left at position 1.
    EXPECT_EQ(ReadUnitBlock(buf, 1), -1);
    EXPECT_EQ(buf.pos(), 1);
}

TEST(GraphFiles, WindowNameNumberAndTitleComeFromTheCaption)
{
    // The name and number come from the "(Type n)" part of the title; without it the name is empty
    // and the number is the title with its spaces removed. The new title keeps the caption up to "
    // - ", then adds the file's name without its folders.
    struct Case
    {
        const char* title;
        const char* name;
        const char* number;
        const char* titleAfter;
    } cases[] = {
        {"PART4 MULTI GRAPH MODE(Type 3)", "Type3", "3", "PART4 MULTI GRAPH MODE(Type 3) - Type3-1.raw"},
        {"PART3 GRAPH MODE", "", "PART3GRAPHMODE", "PART3 GRAPH MODE - Type3-1.raw"},
        {"PART4 MULTI GRAPH MODE - LOAD Only", "", "PART4MULTIGRAPHMODE-LOADOnly",
         "PART4 MULTI GRAPH MODE - Type3-1.raw"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GraphWindowName(c.title), c.name);
        EXPECT_EQ(GraphWindowNumber(c.title), c.number);
        EXPECT_EQ(GraphTitleFromPath(c.title, "/some/type_3/Type3-1.raw"), c.titleAfter);
    }
}

TEST(GraphFiles, JoinedPathsHaveSingleSlashes)
{
    // Doubled slashes are reduced to one, and a trailing slash is not kept.
    EXPECT_EQ(JoinGraphPath("/p4/", "type_3"), "/p4/type_3");
    EXPECT_EQ(JoinGraphPath("/p4//type_3/", "Type3-1.raw"), "/p4/type_3/Type3-1.raw");
}

TEST(GraphFiles, EachPart4TypeHasItsSubfolder)
{
    // 'S' to 'N' give type_1 to type_6 in reverse letter order; a number or another letter gives
    // no subfolder.
    const std::pair<int, const char*> folders[] = {{'S', "type_1"}, {'R', "type_2"}, {'Q', "type_3"},
                                                   {'P', "type_4"}, {'O', "type_5"}, {'N', "type_6"},
                                                   {3, ""},         {'X', ""}};
    for (const auto& [type, folder] : folders)
        EXPECT_EQ(Part4TypeSubfolder(type), folder) << type;
}

TEST(GraphFiles, FirstFreeNumberIsTheLowestUnusedUpTo20000)
{
    // The predicate tells whether a number is taken; the lowest free one from 1 is returned, e.g.
    // 4 when 1 to 3 are taken, and 20000 itself can still be chosen.
    EXPECT_EQ(FirstFreeGraphNumber([](int n) { return n < 4; }), 4);
    EXPECT_EQ(FirstFreeGraphNumber([](int n) { return n < 20000; }), 20000);
    std::set<int> asked;
    // With every number taken the result is 0, after all 20000 numbers from 1 to 20000 have been
    // asked about.
    EXPECT_EQ(FirstFreeGraphNumber([&](int n) {
                  asked.insert(n);
                  return true;
              }),
              0);
    EXPECT_EQ(asked.size(), 20000u);
    EXPECT_EQ(*asked.rbegin(), 20000);
}

TEST(GraphFiles, NumberedPathTakesTheFirstFreeNumber)
{
    QTemporaryDir dir;
    // tooMany starts true, so the test shows the call sets it to false.
    bool tooMany = true;
    EXPECT_EQ(FreeNumberedGraphPath(dir.path(), "Type3", &tooMany), dir.filePath("Type3-1.raw"));
    EXPECT_FALSE(tooMany);
    QFile(dir.filePath("Type3-1.raw")).open(QIODevice::WriteOnly);
    QFile(dir.filePath("Type3-3.raw")).open(QIODevice::WriteOnly);
    // With files 1 and 3 present, the gap at 2 is taken rather than the number after the highest.
    EXPECT_EQ(FreeNumberedGraphPath(dir.path(), "Type3", &tooMany), dir.filePath("Type3-2.raw"));
}

TEST(GraphFiles, SavePathCarriesTheWindowName)
{
    // A file name without the window name gets "Type3-" in front of it; one that already contains
    // it is kept as it is.
    EXPECT_EQ(GraphSavePath("/d/abc", "Type3"), "/d/Type3-abc");
    EXPECT_EQ(GraphSavePath("/d/my-Type3-x", "Type3"), "/d/my-Type3-x");
}

TEST(GraphDrawing, OverCount)
{
    struct Case
    {
        int low, high;
        std::vector<std::uint8_t> s;
        int count;
    } cases[] = {
        {0, 256, {50, 120, 200, 120, 50}, 0},   {0, 150, {50, 120, 200, 120, 50}, 0},
        {100, 256, {50, 120, 200, 120, 50}, 0}, {100, 150, {50, 120, 200, 120, 50}, 2},
        {150, 100, {50, 120, 200, 120, 50}, 2}, {100, 150, {50, 200, 50}, 2},
        {100, 150, {120, 200, 120}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountOverCrossings(c.s.data(), int(c.s.size()), c.low, c.high), c.count)
            << c.low << " " << c.high;

    std::vector<std::uint8_t> late(95, 50);
    late.insert(late.end(), {0, 120, 50, 120, 50});
    // Tails of 0, 120, 50, 120, 50 ending a 100-sample run count 2, while 0, 120, 50, 120 set one
    // sample later counts 0.
    EXPECT_EQ(CountOverCrossings(late.data(), 100, 100, 150), 2);
    std::vector<std::uint8_t> stop(96, 50);
    stop.insert(stop.end(), {0, 120, 50, 120});
    EXPECT_EQ(CountOverCrossings(stop.data(), 100, 100, 150), 0);

    std::vector<std::pair<int, int>> seen;
    const std::uint8_t s[] = {50, 200, 50};
    // The callback gets the sample position and the running count, one call per crossing.
    CountOverCrossings(s, 3, 100, 150, [&](int p, int n) { seen.emplace_back(p, n); });
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}}));
}

TEST(GraphDrawing, ScaleFitsTheSamplesInWholePixelSteps)
{
    GraphArea a;
    a.originX = 50;
    a.nWidth = 705;
    a.nHeight = 256;
    a.nRangeX = 100;
    // The scale is the whole number of pixels per sample, 705 / 100 giving 7; the width shrinks to
    // 7 x 100 = 700; pixel 57 is (57 - 50) / 7 = sample 1.
    ScaleGraphArea(a);
    EXPECT_EQ(a.fScaleX, 7.0f);
    EXPECT_EQ(a.nWidth, 700);
    EXPECT_EQ(a.nStepX, 10);
    EXPECT_EQ(a.X(10), 120);
    EXPECT_EQ(a.SampleAt(57), 1);
}

TEST(GraphDrawing, MoreSamplesThanPixelsOrNoneFindNoSample)
{
    GraphArea a;
    a.originX = 50;
    a.nWidth = 705;
    a.nHeight = 256;
    a.nRangeX = 1000; // more samples than pixels: the scale is 0 and no sample is found
    ScaleGraphArea(a);
    EXPECT_EQ(a.fScaleX, 0.0f);
    EXPECT_FALSE(a.SampleAt(100).has_value());
    // With no samples the step is 0, and no sample is found.
    a.nRangeX = 0;
    ScaleGraphArea(a);
    EXPECT_EQ(a.nStepX, 0);
    EXPECT_FALSE(a.SampleAt(100).has_value());
}

TEST(GraphDrawing, ExpansionPixelsPerSample)
{
    // x of 100 and of 105 give the same value, while 9 gives 0.
    EXPECT_NEAR(ExpansionPixelsPerSample(100, 1000), 9.72, 1e-9);
    EXPECT_NEAR(ExpansionPixelsPerSample(105, 1000), 9.72, 1e-9);
    EXPECT_EQ(ExpansionPixelsPerSample(9, 1000), 0.0);
}

TEST(GraphDrawing, CloseCodesByModelAndType)
{
    // Under model 800, types 1 to 6 and the letters 'N' to 'S' have codes and anything else gives
    // 0; the letter codes match Part4TypeFor, and those of 1 to 6 match the LOAD windows.
    const std::pair<int, int> codes[] = {{1, 121},   {2, 122},   {3, 123},   {4, 124},   {5, 125},
                                         {6, 132},   {'N', 119}, {'O', 118}, {'P', 117}, {'Q', 116},
                                         {'R', 109}, {'S', 108}, {'T', 0},   {0, 0}};
    for (const auto& [type, code] : codes)
        EXPECT_EQ(GraphCloseCode(800, type), code) << type;
    // Model 700 gives its own code for 'Q', and model 500 gives none.
    EXPECT_EQ(GraphCloseCode(700, 'Q'), 107);
    EXPECT_EQ(GraphCloseCode(500, 'Q'), 0);
}

TEST(GraphDrawing, ColoursByType)
{
    // An unknown type falls back to red, the colour of 'S'.
    const std::pair<int, const char*> pens[] = {{'N', "pink"}, {'O', "brown"},  {'P', "green"},
                                                {'Q', "blue"}, {'R', "yellow"}, {'S', "red"},
                                                {0, "red"}};
    for (const auto& [type, name] : pens)
        EXPECT_EQ(GraphColourForType(type), name);
    EXPECT_EQ(GraphColour("brown"), (GraphRgb{153, 51, 255}));
    EXPECT_EQ(GraphColour("green"), (GraphRgb{102, 204, 0}));
}

TEST(Part4Windows, EachTypeHasItsSlotCloseCodeAndTitle)
{
    const struct
    {
        int letter, slot, code;
        const char* title;
    } types[] = {
        {'S', 0, 108, "PART4 MULTI GRAPH MODE(Type 1)"}, {'R', 1, 109, "PART4 MULTI GRAPH MODE(Type 2)"},
        {'Q', 2, 116, "PART4 MULTI GRAPH MODE(Type 3)"}, {'P', 3, 117, "PART4 MULTI GRAPH MODE(Type 4)"},
        {'O', 4, 118, "PART4 MULTI GRAPH MODE(Type 5)"}, {'N', 5, 119, "PART4 MULTI GRAPH MODE(Type 6)"},
        {'A', 0, 108, "PART4 MULTI GRAPH MODE(Type 1)"}};
    for (const auto& t : types) {
        const Part4Type p = Part4TypeFor(t.letter);
        EXPECT_EQ(p.slot, t.slot);
        EXPECT_EQ(p.closeCode, t.code);
        EXPECT_EQ(p.title, t.title);
    }
}

TEST(Part4Windows, LoadWindowsHaveTheirCloseCodes)
{
    // LOAD windows 1 to 6 have the same codes GraphCloseCode gives types 1 to 6 under model 800.
    const int loadCodes[] = {121, 122, 123, 124, 125, 132};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Part4LoadCloseCode(i + 1), loadCodes[i]);
}

TEST(Part4Windows, LeadingDecimalReadsTheLeadingNumber)
{
    // Leading spaces and a sign are taken, the number stops at the first non-digit, text with no
    // digits gives 0, and a number too large for an int gives INT_MAX.
    const std::pair<const char*, int> numbers[] = {{"12abc", 12}, {"  -7", -7}, {"+5x", 5},
                                                   {"abc", 0},    {"", 0},      {"99999999999", INT_MAX}};
    for (const auto& [text, n] : numbers)
        EXPECT_EQ(LeadingDecimal(text), n) << text;
}

TEST(Part4Windows, LoadEditsNeedAllThreeWithinRange)
{
    // Every refusal gives this same message.
    const QString msg = "Please write number value on channel, x size and y size.";
    const struct
    {
        const char *x, *y, *ch;
        bool ok;
    } loads[] = {{"200", "5", "3", true},    {"", "5", "3", false},      {"200", "", "3", false},
                 {"200", "5", "", false},    {"200", "5", "abc", false}, {"200", "5", "0", false},
                 {"0", "5", "3", false},     {"600", "5", "3", false},   {"500", "1", "2000", true},
                 {"500", "1", "2001", false}};
    for (const auto& l : loads) {
        QString message;
        const auto r = ParsePart4Load(l.x, l.y, l.ch, &message);
        EXPECT_EQ(r.has_value(), l.ok) << l.x << "/" << l.y << "/" << l.ch;
        if (!l.ok) {
            EXPECT_EQ(message, msg);
        }
    }
    // The message pointer may be null.
    const auto r = ParsePart4Load("200", "5", "3", nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->x, 200);
    // y comes back as 1 even though "5" was given.
    EXPECT_EQ(r->y, 1);
    EXPECT_EQ(r->channels, 3);
}

TEST(ScrollingChart, KeepsTheLatest500ValuesAndTheListBefore)
{
    ChartValues v;
    v.AddValue(7);
    EXPECT_EQ(v.Values(), std::vector<int>{7});
    EXPECT_TRUE(v.PrevValues().empty());
    // Values 1 to 499 follow the 7, filling the list to exactly 500.
    for (int i = 1; i < 500; ++i)
        v.AddValue(i % 256);
    EXPECT_EQ(v.Values().size(), 500u);
    EXPECT_EQ(v.Values().front(), 7);
    v.AddValue(200);
    EXPECT_EQ(v.Values().size(), 500u);
    // The 501st value drops the oldest, 7, so the front is now 1.
    EXPECT_EQ(v.Values().front(), 1); // the oldest dropped
    EXPECT_EQ(v.Values().back(), 200);
    // The list from before the drop is kept, so its front is still 7.
    EXPECT_EQ(v.PrevValues().front(), 7);
}

TEST(ScrollingChart, DotsFillFromTheRightAndRiseWithTheValue)
{
    // Dots sit 2 pixels apart from the right: 1001 - 2 x 1 = 999 and 1001 - 2 x 500 = 1. Heights
    // fall 2 per step: 511 - 2 x 255 = 1.
    EXPECT_EQ(ChartValues::DotX(1, 0), 999);
    EXPECT_EQ(ChartValues::DotX(500, 0), 1);
    EXPECT_EQ(ChartValues::DotY(0), 511);
    EXPECT_EQ(ChartValues::DotY(255), 1);
}

TEST(ScrollingChart, RestartEmptiesBothLists)
{
    ChartValues v;
    // 501 values are added so the earlier list is filled.
    for (int i = 0; i < 501; ++i)
        v.AddValue(i % 256);
    ASSERT_FALSE(v.PrevValues().empty());
    v.Restart();
    EXPECT_TRUE(v.Values().empty());
    EXPECT_TRUE(v.PrevValues().empty());
    // After Restart, a new value starts a fresh list, and there is still no earlier list.
    v.AddValue(3);
    EXPECT_EQ(v.Values(), std::vector<int>{3});
    EXPECT_TRUE(v.PrevValues().empty());
}
