// The graph document without a window: frames and their history, rows from a page, base
// lines and over-counts, readouts, and LOAD and SAVE of graph files.
#include "viewers/core/GraphDocument.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

using namespace viewers;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A channel-graph document of `channels` x x x y, as a PART4 type window sets it up.
void OpenChannels(GraphDocument& d, int channels, int x, int y)
{
    // The geometry goes in before Reset, as the window sets it up; after this a document of 2
    // channels reports 3 base lines and one of 4 channels reports 5, one more than the channel
    // count.
    d.SetChannelGeometry('Q', channels, x, y);
    d.Reset();
}

// One frame handed over as the owner hands it: sized, filled, new data, into the history.
int Hand(GraphDocument& d, int channels, int x, int y, const Bytes& samples, bool autoSave = false)
{
    // The geometry is set again for every frame because a frame may be larger or smaller than the
    // one the window opened with, which the growing and shrinking tests rely on.
    d.SetChannelGeometry('Q', channels, x, y);
    // SetDataSize takes channels, then y, then x, not the x, y order the other calls use; -2 is
    // returned only here, so it cannot be mistaken for a slot index of 0 or more.
    if (!d.SetDataSize(channels, y, x))
        return -2;
    // The byte count may be below channels x x x y; the short-frame test hands over 3 of 6 bytes.
    d.TakeSamples(samples.data(), qint64(samples.size()));
    d.MarkNewData(kGraphModelPart4, GraphDataMode::Raw, autoSave);
    // The returned value is the ring slot the frame went into, so each test can check which slot
    // was taken.
    return d.SaveFrameToHistory(channels, x, y);
}

// An empty slot gives an empty vector rather than a null read, so comparing it with kStream fails
// without a crash.
Bytes FrameBytes(const GraphDocument& d, int slot, int n)
{
    const std::uint8_t* f = d.Frame(slot);
    return f ? Bytes(f, f + n) : Bytes();
}

// Rows lie 4100 bytes apart in the page, and written is how many of them were filled.
PageRows Rows(const std::uint8_t* data, int written)
{
    PageRows rows;
    rows.data = data;
    rows.stride = 4100;
    rows.written = written;
    return rows;
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // An ASSERT inside a void helper only leaves the helper, so the test goes on even when the
    // file was not opened.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Two channels of three samples each: channel 0 holds 0x0A to 0x0C and channel 1 holds 0x14 to
// 0x16, as ChannelSamples(0, 1, 3) below shows.
const Bytes kStream = {0x0A, 0x0B, 0x0C, 0x14, 0x15, 0x16};

} // namespace

// ---------------------------------------------------------------- frames and history

TEST(GraphDocument, SizesAWindowCannotHoldAreRefused)
{
    struct Case
    {
        int channels, y, x;
        bool taken;
    };
    // x is taken up to 500 and refused from 501; negative channels or y are refused; x of 0 is
    // taken and gives a size of 0 + 1.
    const Case cases[] = {{2, 1, 3, true}, {1, 1, 500, true}, {1, 1, 501, false},
                          {1, 1, 600, false}, {-1, 1, 3, false}, {1, -1, 3, false}, {2, 1, 0, true}};
    for (const Case& k : cases) {
        GraphDocument d;
        SCOPED_TRACE(k.x);
        EXPECT_EQ(d.SetDataSize(k.channels, k.y, k.x), k.taken);
        // The sample size is channels x y x x plus one spare byte, e.g. 2 x 1 x 3 + 1 = 7, and it
        // stays 0 when the size was refused.
        EXPECT_EQ(d.SampleBytes(), k.taken ? qint64(k.channels) * k.y * k.x + 1 : 0);
    }
}

TEST(GraphDocument, FramesFillTheRingInTurn)
{
    GraphDocument d;
    OpenChannels(d, 2, 3, 1);
    // No frame has been saved yet, so the history index is -1.
    EXPECT_EQ(d.HistoryIndex(), -1);
    EXPECT_EQ(Hand(d, 2, 3, 1, kStream), 0);
    EXPECT_EQ(FrameBytes(d, 0, 6), kStream);
    EXPECT_EQ(Hand(d, 2, 3, 1, {1, 2, 3, 4, 5, 6}), 1);
    EXPECT_EQ(FrameBytes(d, 1, 6), (Bytes{1, 2, 3, 4, 5, 6}));
    // Only slots 0 and 1 were filled, so slot 2 has no buffer.
    EXPECT_EQ(d.Frame(2), nullptr);
}

TEST(GraphDocument, FrameRingWrapsAfterTenSlots)
{
    GraphDocument d;
    OpenChannels(d, 2, 3, 1);
    int slot = -1;
    // Ten frames fill slots 0 to 9, and the eleventh wraps round to slot 0.
    for (int i = 0; i < 11; ++i)
        slot = Hand(d, 2, 3, 1, kStream);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(d.HistoryIndex(), 0);
}

// A frame that ended after three of its samples takes a slot that held a whole one: the slot
// holds the three and zeros, nothing of the frame before.
TEST(GraphDocument, ShortFrameLeavesNothingOfTheSlotsLastFrame)
{
    GraphDocument d;
    OpenChannels(d, 2, 3, 1);
    // All ten slots are filled first, so slot 0 already holds a whole frame when the short one
    // comes round to it.
    for (int i = 0; i < 10; ++i)
        Hand(d, 2, 3, 1, kStream);
    EXPECT_EQ(Hand(d, 2, 3, 1, {1, 2, 3}), 0);
    EXPECT_EQ(FrameBytes(d, 0, 6), (Bytes{1, 2, 3, 0, 0, 0}));
}

TEST(GraphDocument, LargerFrameGrowsAndClearsTheHistory)
{
    GraphDocument d;
    OpenChannels(d, 2, 3, 1);
    Hand(d, 2, 3, 1, kStream);
    Hand(d, 2, 3, 1, kStream);
    // The epoch is read before the larger frame so the test can see that the frame changes it.
    const std::uint64_t epoch = d.HistoryEpoch();
    // 4 x 100 x 2 = 800 bytes is larger than the 6 the history was sized for, so the ring is
    // rebuilt: the frame lands in slot 0 and slot 1 no longer exists.
    EXPECT_EQ(Hand(d, 4, 100, 2, Bytes(4 * 100 * 2, 77)), 0);
    EXPECT_EQ(d.Frame(1), nullptr);
    // Byte 799 is the last of the 800.
    EXPECT_EQ(d.Frame(0)[799], 77);
    EXPECT_EQ(d.BaseLineCount(), 5);
    EXPECT_EQ(d.HistoryChannels(), 4);
    EXPECT_NE(d.HistoryEpoch(), epoch);
}

TEST(GraphDocument, SmallerFrameKeepsTheHistory)
{
    GraphDocument d;
    OpenChannels(d, 4, 100, 2);
    Hand(d, 4, 100, 2, Bytes(4 * 100 * 2, 77));
    const std::uint64_t epoch = d.HistoryEpoch();
    // The 6-byte frame fits the 800-byte slots, so it simply takes slot 1; FrameChannels follows
    // the frame while HistoryChannels and the epoch stay those of the larger history.
    EXPECT_EQ(Hand(d, 2, 3, 1, kStream), 1);
    EXPECT_EQ(d.Frame(0)[799], 77);
    EXPECT_EQ(FrameBytes(d, 1, 6), kStream);
    EXPECT_EQ(d.FrameChannels(), 2);
    EXPECT_EQ(d.HistoryChannels(), 4);
    EXPECT_EQ(d.HistoryEpoch(), epoch);
}

TEST(GraphDocument, ChannelSamplesAreThoseTheFrameHolds)
{
    GraphDocument d;
    OpenChannels(d, 2, 3, 1);
    Hand(d, 2, 3, 1, kStream);
    // The arguments are slot, channel and samples per channel; channel 1 begins 1 x 3 bytes into
    // the frame, at 0x14.
    ASSERT_NE(d.ChannelSamples(0, 1, 3), nullptr);
    EXPECT_EQ(d.ChannelSamples(0, 1, 3)[0], 0x14);
    EXPECT_EQ(d.ChannelSamples(0, 2, 3), nullptr); // past the frame
    EXPECT_EQ(d.ChannelSamples(1, 0, 3), nullptr); // an empty slot
}

TEST(GraphDocument, ReleaseFreesEverything)
{
    GraphDocument d;
    OpenChannels(d, 2, 3, 1);
    Hand(d, 2, 3, 1, kStream);
    // A channel is selected first, so the test also shows that Release clears the selection.
    d.SelectChannel(1);
    d.Release();
    EXPECT_EQ(d.Frame(0), nullptr);
    EXPECT_EQ(d.SampleBytes(), 0);
    EXPECT_EQ(d.FrameBytes(), 0);
    EXPECT_EQ(d.HistoryIndex(), -1);
    EXPECT_EQ(d.SelectedChannel(), -1);
    EXPECT_EQ(d.FrameChannels(), -1);
}

// ---------------------------------------------------------------- rows

// A 2000-sample row: the slot keeps its first 500 values of the last row.
TEST(GraphDocument, RowSlotKeepsTheLastRowsFirst500Values)
{
    // Row 0 holds j and row 1 holds j x 3, each cut to a byte; the rows lie 4100 bytes apart.
    std::vector<std::uint8_t> rows(4100 * 2);
    for (int j = 0; j < 2000; ++j) {
        rows[std::size_t(j)] = std::uint8_t(j);
        rows[4100 + std::size_t(j)] = std::uint8_t(j * 3);
    }
    GraphDocument d;
    d.SetSizes(2000, 2);
    // Two rows of 2000 bytes are copied in; the history slot then keeps only the first 500 values
    // of the last row.
    d.CopyPageRows(Rows(rows.data(), 2), 2, 2000);
    d.SaveRowsToHistory(2000);
    ASSERT_NE(d.RowValues(0), nullptr);
    // Value 499 of row 1 is 499 x 3 = 1497, which wraps to 217 as a byte.
    EXPECT_EQ(d.RowValues(0)[499], std::uint8_t(499 * 3));
    // The file data keeps both whole rows, 2 x 2000 bytes, and is not cut to 500 like the slot.
    EXPECT_EQ(d.FileData().size(), 4000);
}

TEST(GraphDocument, HexadecimalRowsGiveTheirDecodedValues)
{
    // Only the four characters "0A1F" are set; the rest of the 4100-byte row is zero.
    const std::uint8_t hex[4100] = {'0', 'A', '1', 'F'};
    GraphDocument d;
    d.SetSizes(2, 1);
    d.CopyPageRows(Rows(hex, 1), 1, 4);
    // The row is saved after Hex mode is marked, and the slot then holds decoded values: each pair
    // of characters gives one byte.
    d.MarkNewData(kGraphModelPart3, GraphDataMode::Hex, false);
    d.SaveRowsToHistory(2);
    EXPECT_EQ(d.RowValues(0)[0], 0x0A);
    EXPECT_EQ(d.RowValues(0)[1], 0x1F);
}

TEST(GraphDocument, RowRingWrapsAfterThirtySlots)
{
    GraphDocument d;
    d.SetSizes(10, 1);
    // Thirty saves fill slots 0 to 29, and the thirty-first wraps to slot 0; no rows need to be
    // copied for a save.
    for (int i = 0; i < 31; ++i)
        d.SaveRowsToHistory(10);
    EXPECT_EQ(d.HistoryIndex(), 0);
}

// ---------------------------------------------------------------- base lines, readouts

TEST(GraphDocument, BaseLinesStartOpenAndApplyToTheSelectedChannelOnly)
{
    GraphDocument d;
    OpenChannels(d, 2, 10, 1);
    // Each channel starts with base lines at 0 and 256, at which over-counting is off.
    EXPECT_EQ(d.BaseLineCount(), 3);
    EXPECT_EQ(d.BaseLow(1), 0);
    EXPECT_EQ(d.BaseHigh(1), 256);
    EXPECT_FALSE(d.ApplyBaseLines(10, 20)); // nothing selected
    d.SelectChannel(1);
    EXPECT_TRUE(d.ApplyBaseLines(10, 20));
    EXPECT_EQ(d.BaseLow(1), 10);
    EXPECT_EQ(d.BaseHigh(1), 20);
    // Only the selected channel 1 took the new lines; channel 0 keeps its 0.
    EXPECT_EQ(d.BaseLow(0), 0);
}

TEST(GraphDocument, WheelMovesTheChosenBaseLinesWithinTheRange)
{
    struct Case
    {
        const char* name;
        int steps;
        BaseLineWheel which;
        int low, high; // from 10 and 200
    };
    // Positive steps draw the lines together and negative steps spread them: both up by 2 turns 10
    // and 200 into 12 and 198, and a move past 0 or 256 stops at that end.
    const Case cases[] = {
        {"both up", 2, BaseLineWheel::Both, 12, 198},
        {"both down", -3, BaseLineWheel::Both, 7, 203},
        {"high only", 5, BaseLineWheel::HighOnly, 10, 195},
        {"low only", -4, BaseLineWheel::LowOnly, 6, 200},
        {"low below 0", -20, BaseLineWheel::LowOnly, 0, 200},
        {"high above 256", -100, BaseLineWheel::HighOnly, 10, 256},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        GraphDocument d;
        OpenChannels(d, 1, 10, 1);
        d.SelectChannel(0);
        d.ApplyBaseLines(10, 200);
        // The wheel reports true even when a line was stopped at 0 or 256.
        EXPECT_TRUE(d.WheelBaseLines(k.steps, k.which));
        EXPECT_EQ(d.BaseLow(0), k.low);
        EXPECT_EQ(d.BaseHigh(0), k.high);
    }
}

TEST(GraphDocument, WheelWithoutAChosenChannelMovesNothing)
{
    GraphDocument none;
    OpenChannels(none, 1, 10, 1);
    EXPECT_FALSE(none.WheelBaseLines(1, BaseLineWheel::Both));
}

TEST(GraphDocument, OverCountIsOfTheNewestFrameAgainstTheChannelsBaseLines)
{
    GraphDocument d;
    OpenChannels(d, 1, 6, 1);
    // The samples swing between 10 and 200 across the whole frame.
    Hand(d, 1, 6, 1, {10, 200, 10, 200, 10, 200});
    EXPECT_EQ(d.CountOver(0, 6), 0); // counting is off at 0 / 256
    // SetBaseLines sets channel 0 directly, with no channel selected.
    d.SetBaseLines(0, 100, 150);
    std::vector<int> told;
    // The callback gets the running count at each crossing, up or down, so the five swings of 10
    // and 200 give 1 to 5.
    EXPECT_EQ(d.CountOver(0, 6, [&](int, int count) { told.push_back(count); }), 5);
    // The last count is kept per channel and read back through OverCount.
    EXPECT_EQ(d.OverCount(0), 5);
    EXPECT_EQ(told, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(d.CountOver(0, 8), 0); // more samples than the frame (6 and its spare byte) holds
}

TEST(GraphDocument, ChannelReadoutShowsTheSampleAndKeepsTheAverage)
{
    GraphDocument d;
    OpenChannels(d, 2, 10, 2);
    // Two channels of 10 x 2 = 20 bytes each, all 50 except the two set below.
    Bytes frame(2 * 10 * 2, 50);
    frame[0] = 10;
    frame[20] = 77; // channel 1 starts at 1 x 10 x 2
    Hand(d, 2, 10, 2, frame);
    // x is counted from 1, so x = 1 shows frame[0]; the average builds up over the calls, so after
    // 10 and then 50 it is (10 + 50) / 2 = 30.
    EXPECT_EQ(d.ChannelReadout(0, 1, 10, true), "Ch 0 :   10 ( x=    1, avg=10.000)  ");
    EXPECT_EQ(d.ChannelReadout(0, 2, 10, true), "Ch 0 :   50 ( x=    2, avg=30.000)  ");
    EXPECT_DOUBLE_EQ(d.Average(0), 30.0);
    // Channel 1 keeps its own average, which starts from its first readout.
    EXPECT_EQ(d.ChannelReadout(1, 1, 10, true), "Ch 1 :   77 ( x=    1, avg=77.000)  ");
    EXPECT_EQ(d.ChannelReadout(1, 1, 10, false), "");
    // Only x from 1 to the given count gives a readout; 0 and 11 give an empty string, as does a
    // false flag.
    EXPECT_EQ(d.ChannelReadout(1, 11, 10, true), "");
    EXPECT_EQ(d.ChannelReadout(1, 0, 10, true), "");
}

TEST(GraphDocument, PointReadoutShowsTheNewestRowsValue)
{
    std::vector<std::uint8_t> rows(4100, 0);
    rows[1] = 10;
    GraphDocument d;
    // Before any row is saved there is no value to show.
    EXPECT_EQ(d.PointReadout(1, 10, true), ""); // no row yet
    d.SetSizes(10, 1);
    d.CopyPageRows(Rows(rows.data(), 1), 1, 10);
    d.SaveRowsToHistory(10);
    // Unlike the channel readout, x here counts from 0: x = 1 is rows[1] = 10, x = 0 is the first
    // byte, and x = 10 is past the 10 values.
    EXPECT_EQ(d.PointReadout(1, 10, true), "Point Value :   10  ( x =     1 )  ");
    EXPECT_EQ(d.PointReadout(0, 10, true), "Point Value :    0  ( x =     0 )  ");
    EXPECT_EQ(d.PointReadout(10, 10, true), "");
    EXPECT_EQ(d.PointReadout(1, 10, false), "");
}

// ---------------------------------------------------------------- files

class GraphDocumentFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Sample i is i x 7 cut to a byte, so no two neighbouring samples are equal.
        for (int i = 0; i < 400; ++i)
            m_frame[std::size_t(i)] = std::uint8_t(i * 7);
        OpenChannels(m_doc, 4, 100, 1);
        Hand(m_doc, 4, 100, 1, m_frame);
    }
    QString Path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QByteArray FrameFile() const
    {
        // The file the document is expected to write: the raw header for 4 x 100 x 1, then the 400
        // samples.
        return MakeGraphRawHeader(4, 100, 1) + QByteArray(reinterpret_cast<const char*>(m_frame.data()), 400);
    }
    // The newest frame is the one at the current history index.
    const std::uint8_t* Newest() const { return m_doc.Frame(m_doc.HistoryIndex()); }

    // m_dir comes first among the members and is removed with everything in it when the fixture
    // ends.
    QTemporaryDir m_dir;
    Bytes m_frame = Bytes(400);
    GraphDocument m_doc;
};

TEST_F(GraphDocumentFiles, SaveWritesTheFrameFileUnderTheWriteName)
{
    QString written, error;
    ASSERT_TRUE(m_doc.Save(Path("a"), false, &written, &error));
    // Save adds ".raw" to a name given without it and reports the name it wrote.
    EXPECT_EQ(written, Path("a.raw"));
    QFile f(written);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), FrameFile());
}

TEST_F(GraphDocumentFiles, LoadRestoresASavedFrameAsTheNewestSlot)
{
    WriteFile(Path("f.raw"), FrameFile());
    // A second frame of ones is saved first, so the loaded frame must replace it as the newest and
    // not merely match the one from SetUp.
    Hand(m_doc, 4, 100, 1, Bytes(400, 1));
    const int slot = m_doc.HistoryIndex();
    EXPECT_EQ(m_doc.Load(Path("f.raw")), GraphLoadResult::ChannelGraph);
    // The file's frame takes the next ring slot, wrapping after 10.
    EXPECT_EQ(m_doc.HistoryIndex(), (slot + 1) % 10);
    EXPECT_EQ(Bytes(Newest(), Newest() + 400), m_frame);
    EXPECT_TRUE(m_doc.HasData());
}

TEST_F(GraphDocumentFiles, LoadOfAMissingFileChangesNothing)
{
    const int slot = m_doc.HistoryIndex();
    // A file that cannot be opened leaves the history index and the data flag as they were.
    EXPECT_EQ(m_doc.Load(Path("missing.RAW")), GraphLoadResult::NotOpened);
    EXPECT_EQ(m_doc.HistoryIndex(), slot);
    EXPECT_TRUE(m_doc.HasData());
}

TEST_F(GraphDocumentFiles, LoadReadsWhatTheFrameHoldsAndZeroesTheRest)
{
    // The 1400 bytes after the header are more than the 400 the frame holds, so only the first 400
    // are read, and byte 399 is 5.
    WriteFile(Path("long.raw"), MakeGraphRawHeader(4, 100, 1) + QByteArray(1400, '\x05'));
    EXPECT_EQ(m_doc.Load(Path("long.raw")), GraphLoadResult::ChannelGraph);
    EXPECT_EQ(Newest()[399], 5);
    WriteFile(Path("head.raw"), MakeGraphRawHeader(4, 100, 1));
    // A header with no samples still loads, and the frame is zeroed rather than left with the 5s
    // of the file before.
    EXPECT_EQ(m_doc.Load(Path("head.raw")), GraphLoadResult::ChannelGraph);
    EXPECT_EQ(Newest()[0], 0);
}

TEST_F(GraphDocumentFiles, LoadOfAnotherGeometryOrABrokenHeaderIsBad)
{
    // A 3-channel document whose only frame, in slot 0, is all 9s.
    GraphDocument three;
    OpenChannels(three, 3, 100, 1);
    Hand(three, 3, 100, 1, Bytes(300, 9));
    for (const QByteArray& bad :
         {FrameFile(), QByteArray("P4=12345=100=1="), QByteArray("P4=3=1x0=1="), QByteArray("P4=3=100=")}) {
        SCOPED_TRACE(bad.left(16).toStdString());
        WriteFile(Path("bad.raw"), bad);
        EXPECT_EQ(three.Load(Path("bad.raw")), GraphLoadResult::Bad);
        EXPECT_EQ(three.HistoryIndex(), 0);
        EXPECT_EQ(three.Frame(0)[0], 9);
        // A Bad load keeps the slot and its bytes, yet HasData reads false afterwards; the
        // missing-file load above left it true.
        EXPECT_FALSE(three.HasData());
    }
}

TEST(GraphDocument, LoadOfPlainRowsFillsTheRowsAndTheNewestRowSlot)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("rows.raw");
    // A file with no graph header is read as plain rows: 3 values each, 2 rows.
    WriteFile(path, QByteArray("\x01\x02\x03\x04\x05\x06", 6));
    GraphDocument d;
    d.SetSizes(3, 2);
    EXPECT_EQ(d.Load(path), GraphLoadResult::Rows);
    ASSERT_NE(d.RowValues(0), nullptr);
    // The row slot holds the last row, 4 5 6, and its value 2 is 6.
    EXPECT_EQ(d.RowValues(0)[2], 6);
    EXPECT_EQ(d.FileData(), QByteArray("\x01\x02\x03\x04\x05\x06", 6));
}

TEST(GraphDocument, AutoSaveIsDueOncePerRequestWithData)
{
    GraphDocument d;
    // Until new data asks for it, no auto-save is due.
    EXPECT_FALSE(d.TakeAutoSave());
    d.MarkNewData(kGraphModelPart3, GraphDataMode::Raw, true);
    EXPECT_TRUE(d.TakeAutoSave());
    // TakeAutoSave clears the request, so the second call is false.
    EXPECT_FALSE(d.TakeAutoSave());
}

TEST(GraphDocument, AutoSaveFolderFollowsTheModelAndType)
{
    // The callback maps a model to its base folder.
    auto folders = [](int model) { return model == kGraphModelPart3 ? QString("p3") : QString("p4"); };
    GraphDocument d;
    // No model has been marked yet, so there is no folder.
    EXPECT_EQ(d.AutoSaveFolder(folders), std::nullopt); // no model yet
    d.MarkNewData(kGraphModelPart3, GraphDataMode::Raw, true);
    EXPECT_EQ(d.AutoSaveFolder(folders), QString("p3"));
    d.SetChannelGeometry('Q', 2, 3, 1);
    // Once a channel geometry of type 'Q' is set, the folder is the PART4 one with "type_3" under
    // it, even though PART3 was the marked model.
    EXPECT_EQ(d.AutoSaveFolder(folders), QString("p4/type_3"));
}
