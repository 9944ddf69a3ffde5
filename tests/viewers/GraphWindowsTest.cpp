// The graph windows on Qt's offscreen platform: PART3 and PART4 hand-overs, auto-saves and
// LOAD windows, drawing, cursors and readouts, SAVE and LOAD of graph files, the expansion
// window, the scrolling chart and the colour button.
#include "viewers/ui/GraphWindows.h"
#include "viewers/ui/DrawGraph.h"
#include "viewers/ui/DrawGraphExpansion.h"
#include "viewers/ui/DrawGraphPart3.h"

#include "Clicks.h"
#include "MessageRecorder.h"
#include "platform/Files.h"
#include "platform/Profile.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <sys/stat.h>

using namespace viewers;

namespace {

// Rows of a page buffer of 4100-byte rows; with stamps, the rows changed since a copy.
PageRows Rows(const std::uint8_t* data, int written, const std::uint64_t* stamps = nullptr,
              std::uint64_t nextSince = 0)
{
    PageRows rows;
    rows.data = data;
    rows.stride = 4100;
    rows.written = written;
    rows.source = stamps;
    rows.stamps = stamps;
    rows.nextSince = nextSince;
    return rows;
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void Wheel(QWidget* w, int delta, Qt::KeyboardModifiers mods)
{
    QWheelEvent e(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// True when a pixel within one pixel of (x, y) has the colour.
bool ColourNear(const QImage& img, int x, int y, const QColor& c)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (img.rect().contains(x + dx, y + dy) && img.pixelColor(x + dx, y + dy).rgb() == c.rgb())
                return true;
    return false;
}

class GraphWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
        QDir().mkpath(m_dir.filePath("config"));
        m_windows.SetCloseCodeTarget(&m_code);
        m_windows.SetImageFolders([this](int model) { return Folder(model == 700 ? "p3" : "p4"); });
        m_windows.SetFileChooser([this](QWidget*, bool, const QString& path, const QString&) {
            m_proposed.append(path);
            return m_answers.isEmpty() ? QString() : m_answers.takeFirst();
        });
    }

    QString Folder(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    CDrawGraphPart3* Part4(int type, int amount, int x, int y, const std::vector<std::uint8_t>& samples,
                           bool autoSave = false)
    {
        m_windows.OpenPart4MultiGraphMode(800, type, amount, x, y, samples.data(), qint64(samples.size()),
                                          GraphDataMode::Raw, autoSave);
        return m_windows.TypeWindow(Part4TypeFor(type).slot);
    }

    // The type-3 window with a frame of two channels of 10 x 2 samples, laid out: channel 0
    // starts with 10, channel 1 (at 1 x 10 x 2) with 77, every other sample is 50.
    CDrawGraphPart3* TwoChannels()
    {
        std::vector<std::uint8_t> frame(2 * 10 * 2, 50);
        frame[0] = 10;
        frame[20] = 77;
        CDrawGraphPart3* w = Part4('Q', 2, 10, 2, frame);
        w->ComputeLayout();
        return w;
    }

    // A left click on sample 1 of a channel's plot.
    static void ClickChannel(CDrawGraphPart3* w, int c, Qt::MouseButton button = Qt::LeftButton)
    {
        const GraphArea& a = w->ChannelArea(c);
        QTest::mouseClick(w, button, {}, QPoint(a.X(1), a.originY - 5));
    }

    QTemporaryDir m_dir;
    testsupport::MessageRecorder m_messages;
    CGraphWindows m_windows;
    int m_code = 0;
    QStringList m_answers;
    QStringList m_proposed;
};

const std::vector<std::uint8_t> kStream = {0x0A, 0x0B, 0x0C, 0x14, 0x15, 0x16};

} // namespace

TEST_F(GraphWindows, Part4FrameOpensItsTypeWindowAndAutoSaves)
{
    CDrawGraphPart3* w = Part4('Q', 2, 3, 1, kStream, true);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), QRect(1, 1, 600, 600));
    EXPECT_EQ(w->windowTitle(), "PART4 MULTI GRAPH MODE(Type 3) - Type3-1.raw");
    EXPECT_EQ(ReadFile(Folder("p4/type_3/Type3-1.raw")),
              QByteArray("P4=2=3=1=") + QByteArray("\x0A\x0B\x0C\x14\x15\x16"));
    EXPECT_EQ(w->Document().HistoryIndex(), 0);
}

TEST_F(GraphWindows, SameTypeAgainRefillsTheWindowWithTheNextFile)
{
    CDrawGraphPart3* w = Part4('Q', 2, 3, 1, kStream, true);
    EXPECT_EQ(Part4('Q', 2, 3, 1, {1, 2, 3, 4, 5, 6}, true), w);
    EXPECT_EQ(ReadFile(Folder("p4/type_3/Type3-2.raw")), QByteArray("P4=2=3=1=\x01\x02\x03\x04\x05\x06"));
    EXPECT_EQ(w->Document().HistoryIndex(), 1);
}

// A larger frame grows the buffers and clears the history, and is drawn.
TEST_F(GraphWindows, LargerFrameRefillsTheWindowAndClearsTheHistory)
{
    CDrawGraphPart3* w = Part4('Q', 2, 3, 1, kStream);
    Part4('Q', 2, 3, 1, kStream);
    EXPECT_EQ(Part4('Q', 4, 100, 2, std::vector<std::uint8_t>(4 * 100 * 2, 77)), w);
    const GraphDocument& d = w->Document();
    EXPECT_EQ(d.HistoryIndex(), 0);
    EXPECT_EQ(d.Frame(1), nullptr);
    EXPECT_EQ(d.Frame(0)[799], 77);
    EXPECT_EQ(d.BaseLineCount(), 5);
    (void)w->grab();
}

// A smaller frame after a larger one keeps the buffers and the history, and is drawn.
TEST_F(GraphWindows, SmallerFrameKeepsTheHistory)
{
    CDrawGraphPart3* w = Part4('Q', 4, 100, 2, std::vector<std::uint8_t>(4 * 100 * 2, 77));
    (void)w->grab();
    EXPECT_EQ(Part4('Q', 2, 3, 1, kStream), w);
    const GraphDocument& d = w->Document();
    EXPECT_EQ(d.HistoryIndex(), 1);
    EXPECT_EQ(d.Frame(1)[5], 0x16);
    (void)w->grab();
}

TEST_F(GraphWindows, TypeWindowClosesWithItsCode)
{
    CDrawGraphPart3* w = Part4('Q', 2, 3, 1, kStream);
    w->close();
    EXPECT_EQ(m_code, 116);
    EXPECT_EQ(m_windows.TypeWindow(2), nullptr);
}

TEST_F(GraphWindows, TypesOpenTheirOwnWindows)
{
    CDrawGraphPart3* s = Part4('S', 2, 3, 1, kStream);
    CDrawGraphPart3* r = Part4('R', 2, 3, 1, kStream);
    ASSERT_NE(s, r);
    EXPECT_EQ(r->windowTitle(), "PART4 MULTI GRAPH MODE(Type 2)");
    EXPECT_EQ(Part4('S', 1, 3, 1, kStream), s);
    EXPECT_EQ(s->Document().Channels(), 1);
    s->close();
    EXPECT_EQ(m_code, 108);
}

// x = 600: the window stays, titled and sized, without samples, and closes with its code.
TEST_F(GraphWindows, WideFrameLeavesItsWindowTitledWithoutSamples)
{
    CDrawGraphPart3* wide = Part4('N', 1, 600, 1, std::vector<std::uint8_t>(600, 9));
    EXPECT_FALSE(
        m_windows.OpenPart4MultiGraphMode(800, 'N', 1, 600, 1, nullptr, 0, GraphDataMode::Raw, false));
    EXPECT_EQ(wide->windowTitle(), "PART4 MULTI GRAPH MODE(Type 6)");
    EXPECT_EQ(wide->Document().HistoryIndex(), -1);
    (void)wide->grab();
    QTest::mouseClick(wide, Qt::LeftButton, {}, QPoint(100, 200));
    wide->close();
    EXPECT_EQ(m_code, 119);
}

TEST_F(GraphWindows, Part3WindowOpensOnceAndItsRowRingWraps)
{
    std::vector<std::uint8_t> rows(4100 * 2, 5);
    CDrawGraphPart3* p3 = nullptr;
    for (int i = 0; i < 31; ++i)
        p3 = m_windows.OpenPart3GraphMode(700, Rows(rows.data(), 2), 10, 2, GraphDataMode::Raw, false);
    EXPECT_EQ(p3->Document().HistoryIndex(), 0);
    EXPECT_EQ(p3->geometry(), QRect(1, 1, 500, 300));
    p3->close();
    EXPECT_EQ(m_code, 107);
}

// A 2000-sample row: the slot keeps 500 values, the file keeps the whole rows.
TEST_F(GraphWindows, Part3RowsAutoSaveWholeRows)
{
    std::vector<std::uint8_t> rows(4100 * 2);
    for (int j = 0; j < 2000; ++j) {
        rows[std::size_t(j)] = std::uint8_t(j);
        rows[4100 + std::size_t(j)] = std::uint8_t(j * 3);
    }
    CDrawGraphPart3* w =
        m_windows.OpenPart3GraphMode(700, Rows(rows.data(), 2), 2000, 2, GraphDataMode::Raw, true);
    EXPECT_EQ(w->windowTitle(), "PART3 GRAPH MODE - TypePART3GRAPHMODE-1.raw");
    const QByteArray file = ReadFile(Folder("p3/TypePART3GRAPHMODE-1.raw"));
    ASSERT_EQ(file.size(), 4000);
    EXPECT_EQ(file.mid(2000), QByteArray(reinterpret_cast<const char*>(rows.data()) + 4100, 2000));
    EXPECT_EQ(w->Document().RowValues(0)[499], std::uint8_t(499 * 3));
    (void)w->grab();
}

TEST_F(GraphWindows, Part3HexRowsPlotTheDecodedValues)
{
    const std::uint8_t hex[4100] = {'0', 'A', '1', 'F'};
    CDrawGraphPart3* w = m_windows.OpenPart3GraphMode(700, Rows(hex, 1), 2, 1, GraphDataMode::Hex, false);
    EXPECT_EQ(w->Document().RowValues(0)[0], 0x0A);
    EXPECT_EQ(w->Document().RowValues(0)[1], 0x1F);
}
// The PART3 window over a page of 4 x 2 sevens, all rows stamped 1 and copied.
class Part3RowCopies : public GraphWindows
{
protected:
    void SetUp() override
    {
        GraphWindows::SetUp();
        m_windows.OpenPart3GraphMode(700, Rows(m_rows.data(), 2, m_stamps, 2), 4, 2, GraphDataMode::Raw,
                                     false);
    }
    std::vector<std::uint8_t> m_rows = std::vector<std::uint8_t>(4100 * 2, 7);
    std::uint64_t m_stamps[2] = {1, 1};
};

// Only row 1 changed since that copy: row 0 is not copied again.
TEST_F(Part3RowCopies, OnlyRowsChangedSinceTheLastCopyAreCopied)
{
    std::fill(m_rows.begin(), m_rows.end(), 9);
    m_stamps[1] = 2;
    m_windows.OpenPart3GraphMode(700, Rows(m_rows.data(), 2, m_stamps, 3), 4, 2, GraphDataMode::Raw, true);
    EXPECT_EQ(ReadFile(Folder("p3/TypePART3GRAPHMODE-1.raw")), QByteArray(4, 7) + QByteArray(4, 9));
}

// A frame that wrote one row of two: the window's second row is zero, as in the page.
TEST_F(Part3RowCopies, RowsTheFrameDidNotWriteAreZero)
{
    std::fill(m_rows.begin(), m_rows.end(), 9);
    m_stamps[1] = 2;
    m_windows.OpenPart3GraphMode(700, Rows(m_rows.data(), 2, m_stamps, 3), 4, 2, GraphDataMode::Raw, false);
    m_windows.OpenPart3GraphMode(700, Rows(m_rows.data(), 1), 4, 2, GraphDataMode::Raw, true);
    EXPECT_EQ(ReadFile(Folder("p3/TypePART3GRAPHMODE-1.raw")), QByteArray(4, 9) + QByteArray(4, 0));
}

// Frames of other sizes from the same page. The page is refilled without new stamps, so
// what the window copies again shows. It starts with a 2 x 1 frame of sevens; the page is then
// all nines and a 4 x 3 frame is auto-saved.
class Part3FrameSizes : public GraphWindows
{
protected:
    void SetUp() override
    {
        GraphWindows::SetUp();
        m_windows.OpenPart3GraphMode(700, Rows(m_rows.data(), 3, m_stamps, 2), 2, 1, GraphDataMode::Raw,
                                     false);
        std::fill(m_rows.begin(), m_rows.end(), 9);
        m_windows.OpenPart3GraphMode(700, Rows(m_rows.data(), 3, m_stamps, 3), 4, 3, GraphDataMode::Raw,
                                     true);
    }
    std::vector<std::uint8_t> m_rows = std::vector<std::uint8_t>(4100 * 3, 7);
    std::uint64_t m_stamps[3] = {1, 1, 1};
};

// A row the window holds that did not change keeps its bytes and takes only those it lacks;
// rows it does not hold are copied.
TEST_F(Part3FrameSizes, AWiderFrameTakesOnlyTheBytesTheWindowLacks)
{
    EXPECT_EQ(ReadFile(Folder("p3/TypePART3GRAPHMODE-1.raw")),
              QByteArray(2, 7) + QByteArray(2, 9) + QByteArray(8, 9));
}

// The same width: a frame of one row, then of three again. The rows the page still holds
// below the first show, as in the page, not the zeros the short frame left in the window.
TEST_F(Part3FrameSizes, AfterAShortFrameTheRowsBelowShowAsInThePage)
{
    m_windows.OpenPart3GraphMode(700, Rows(m_rows.data(), 3, m_stamps, 4), 4, 1, GraphDataMode::Raw, false);
    std::fill(m_rows.begin(), m_rows.end(), 5);
    m_windows.OpenPart3GraphMode(700, Rows(m_rows.data(), 3, m_stamps, 5), 4, 3, GraphDataMode::Raw, true);
    EXPECT_EQ(ReadFile(Folder("p3/TypePART3GRAPHMODE-2.raw")),
              QByteArray(2, 7) + QByteArray(2, 9) + QByteArray(8, 5));
}

TEST_F(GraphWindows, LoadWindowRefusesMissingOrOutOfRangeEdits)
{
    EXPECT_EQ(m_windows.OnCreatePart4Graph("", "1", "3", false), nullptr);
    for (const char* ch : {"abc", "0"})
        EXPECT_EQ(m_windows.OnCreatePart4Graph("200", "5", ch, false), nullptr);
    for (const char* x : {"0", "600"})
        EXPECT_EQ(m_windows.OnCreatePart4Graph(x, "5", "3", false), nullptr);
    EXPECT_EQ(m_messages.Texts(), QStringList(5, "Please write number value on channel, x size and y size."));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(m_windows.LoadWindow(i), nullptr);
}

TEST_F(GraphWindows, LoadWindowOpensAnAllZeroFrameAndAutoSavesIt)
{
    CDrawGraphPart3* first = m_windows.OnCreatePart4Graph("200", "5", "3", true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Document().X(), 200);
    EXPECT_EQ(first->Document().Y(), 1);
    EXPECT_EQ(first->Document().Channels(), 3);
    EXPECT_EQ(first->geometry(), QRect(1, 1, 500, 600));
    EXPECT_EQ(m_windows.Current(), nullptr);
    // Its all-zero frame is auto-saved in the PART4 folder itself.
    EXPECT_EQ(ReadFile(Folder("p4/TypePART4MULTIGRAPHMODE-LOADOnly-1.raw")),
              QByteArray("P4=3=200=1=") + QByteArray(600, '\0'));
    EXPECT_EQ(first->windowTitle(), "PART4 MULTI GRAPH MODE - TypePART4MULTIGRAPHMODE-LOADOnly-1.raw");
}

TEST_F(GraphWindows, AtMostSixLoadWindows)
{
    for (int i = 0; i < 6; ++i)
        ASSERT_NE(m_windows.OnCreatePart4Graph("10", "1", "1", false), nullptr);
    EXPECT_EQ(m_windows.OnCreatePart4Graph("10", "1", "1", false), nullptr);
    EXPECT_EQ(m_messages.Texts().last(), "Number of dialog is full!");
}

TEST_F(GraphWindows, EachLoadWindowClosesWithItsCode)
{
    for (int i = 0; i < 6; ++i)
        ASSERT_NE(m_windows.OnCreatePart4Graph("10", "1", "1", false), nullptr);
    m_windows.LoadWindow(0)->close();
    EXPECT_EQ(m_code, 121);
    EXPECT_EQ(m_windows.LoadWindow(0), nullptr);
    m_windows.LoadWindow(5)->close();
    EXPECT_EQ(m_code, 132);
}

TEST_F(GraphWindows, NewWindowAppendsWithoutBaseLines)
{
    CDrawGraphPart3 fresh;
    EXPECT_TRUE(fresh.AppendBox()->isChecked());
    EXPECT_FALSE(fresh.BaseLineBox()->isChecked());
}

// The type-3 window with a frame of 60s and then one of 100s, laid out.
class GraphColourWindows : public GraphWindows
{
protected:
    void SetUp() override
    {
        GraphWindows::SetUp();
        m_w = Part4('Q', 1, 100, 1, std::vector<std::uint8_t>(100, 60));
        Part4('Q', 1, 100, 1, std::vector<std::uint8_t>(100, 100));
        m_w->ComputeLayout();
        m_a = m_w->ChannelArea(0);
        m_x = m_a.X(50) + 2;
    }
    QImage Shot() const { return m_w->grab().toImage(); }

    CDrawGraphPart3* m_w = nullptr;
    GraphArea m_a;
    int m_x = 0;
};

TEST_F(GraphColourWindows, NewestFrameIsInTheTypeColourOverTheEarlierInBlack)
{
    const QImage img = Shot();
    EXPECT_TRUE(ColourNear(img, m_x, m_a.Y(100), QColor(0, 0, 255)));
    EXPECT_TRUE(ColourNear(img, m_x, m_a.Y(60), Qt::black));
}

TEST_F(GraphColourWindows, ColourButtonRecoloursTheNewestFrame)
{
    testsupport::Click(m_w->ColourButton("green"));
    const QImage img = Shot();
    EXPECT_TRUE(ColourNear(img, m_x, m_a.Y(100), QColor(102, 204, 0)));
    EXPECT_FALSE(ColourNear(img, m_x, m_a.Y(100), QColor(0, 0, 255)));
}

TEST_F(GraphColourWindows, AppendOffHidesTheEarlierFrames)
{
    testsupport::Click(m_w->AppendBox());
    EXPECT_FALSE(ColourNear(Shot(), m_x, m_a.Y(60), Qt::black));
}

namespace {

// `channels` channels of 10 samples, alternately 10 and 200 (both outside the base lines),
// with Base Line on and every channel's lines at 100 and 150.
std::vector<std::uint8_t> CrossingFrame(int channels)
{
    std::vector<std::uint8_t> samples(std::size_t(channels) * 10, 200);
    for (std::size_t i = 0; i < samples.size(); i += 2)
        samples[i] = 10;
    return samples;
}

void SetBaseLines(CDrawGraphPart3* w, int channels)
{
    w->BaseLineBox()->setChecked(true);
    for (int c = 0; c < channels; ++c)
        w->Document().SetBaseLines(c, 100, 150);
}

} // namespace

// A band of 20 pixels or less is all plot: the 20-pixel margin a wider band keeps would leave
// it no height, or a negative one drawn over its neighbours.
TEST_F(GraphWindows, NarrowBandsAreAllPlot)
{
    CDrawGraphPart3* w = Part4('N', 40, 10, 1, CrossingFrame(40));
    SetBaseLines(w, 40);
    w->resize(600, 600); // bands of 11 pixels
    (void)w->grab();
    const GraphArea& a = w->ChannelArea(0);
    EXPECT_EQ(a.nHeight, 11);
    EXPECT_EQ(a.endYy, a.originY - 11);
    EXPECT_GE(a.Y(255), a.endYy); // inside its own band
    EXPECT_GT(w->Document().OverCount(0), 0);
}

// A band of 0 pixels (more channels than the window has rows) shows the axes only.
TEST_F(GraphWindows, EmptyBandsShowAxesOnly)
{
    CDrawGraphPart3* w = Part4('N', 500, 10, 1, CrossingFrame(500));
    SetBaseLines(w, 500);
    (void)w->grab(); // 600 high: bands of 0 pixels
    EXPECT_EQ(w->ChannelArea(0).nHeight, 0);
    EXPECT_EQ(w->Document().OverCount(0), 0);
}

// With GRAPH_SHOT_FOLDER set, the windows drawn are kept there as pictures to look at.
void SaveShot(const QImage& shot, const char* name)
{
    if (const QByteArray folder = qgetenv("GRAPH_SHOT_FOLDER"); !folder.isEmpty())
        shot.save(QString::fromLocal8Bit(folder) +
                  QStringLiteral("/lumicap-graph-%1.png").arg(QString::fromLatin1(name).replace(' ', '-')));
}

namespace {

// Every grid label lies inside its channel's band, clear of the other labels and of every
// other channel's plot.
void ExpectLabelsInTheirBandsAndApart(CDrawGraphPart3* w, int channels)
{
    const std::vector<GraphLabel>& labels = w->GridLabels();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const GraphLabel& l = labels[i];
        EXPECT_TRUE(w->LabelBand(l.channel).contains(l.rect)) << l.text.toStdString();
        EXPECT_TRUE(w->rect().contains(l.rect)) << l.text.toStdString();
        for (std::size_t j = i + 1; j < labels.size(); ++j)
            EXPECT_FALSE(l.rect.intersects(labels[j].rect))
                << l.text.toStdString() << " / " << labels[j].text.toStdString();
        for (int c = 0; c < channels; ++c) {
            const GraphArea& a = w->ChannelArea(c);
            const QRect plot(QPoint(a.originX - 1, a.endYy), QPoint(a.endXx + 1, a.originY + 1));
            if (c != l.channel) {
                EXPECT_FALSE(l.rect.intersects(plot)) << l.text.toStdString() << " over channel " << c;
            }
        }
    }
}

} // namespace

// What does not fit is left out, what fits is kept.
TEST_F(GraphWindows, LabelsStayInTheirBandsAndApart)
{
    struct Case
    {
        const char* name;
        int channels;
        int x;
        bool load;
        int fewestKept; // at least this many labels are kept
    };
    const Case cases[] = {
        {"one channel", 1, 500, false, 15},    // 800 wide: a label every 50 pixels, all kept
        {"8 channels", 8, 100, false, 8},      // bands of 57 pixels
        {"32 channels", 32, 500, false, 0},    // bands of 14 pixels: no room for a label
        {"LOAD 200 samples", 3, 200, true, 6}, // 500 wide: grid lines 20 pixels apart
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CDrawGraphPart3* w = nullptr;
        if (k.load) {
            w = m_windows.OnCreatePart4Graph(QString::number(k.x), "1", QString::number(k.channels), false);
        } else {
            w = Part4('N', k.channels, k.x, 1, std::vector<std::uint8_t>(std::size_t(k.channels * k.x), 128));
        }
        ASSERT_NE(w, nullptr);
        const QImage shot = w->grab().toImage();
        EXPECT_GE(int(w->GridLabels().size()), k.fewestKept);
        ExpectLabelsInTheirBandsAndApart(w, k.channels);
        SaveShot(shot, k.name);
        w->close();
    }
}

// The single graph: at its default size every label shows; made narrower, its x labels 10
// pixels apart keep every other one.
TEST_F(GraphWindows, SingleGraphLabelsThinOutWhenNarrow)
{
    std::uint8_t row[500] = {};
    for (int i = 0; i < 100; ++i)
        row[i] = std::uint8_t(120 + (i % 10) * 8);
    CDrawGraphPart3* single =
        m_windows.OpenPart3GraphMode(700, Rows(row, 1), 100, 1, GraphDataMode::Raw, false);
    ASSERT_NE(single, nullptr);
    SaveShot(single->grab().toImage(), "PART3");
    EXPECT_EQ(single->GridLabels().size(), 15u);
    single->resize(300, 300);
    (void)single->grab();
    const std::vector<GraphLabel>& labels = single->GridLabels();
    ASSERT_FALSE(labels.empty());
    for (std::size_t i = 1; i < labels.size(); ++i)
        EXPECT_FALSE(labels[i - 1].rect.adjusted(-1, 0, 1, 0).intersects(labels[i].rect));
    EXPECT_LT(labels.size(), 15u);
}
namespace {

// The x of the rightmost pixel of colour `c` in the image; -1 when there is none.
int RightmostOfColour(const QImage& img, const QColor& c)
{
    for (int x = img.width() - 1; x >= 0; --x)
        for (int y = 0; y < img.height(); ++y)
            if (img.pixelColor(x, y).rgb() == c.rgb())
                return x;
    return -1;
}

} // namespace

// At the default sizes a plot is the client width less 100 (400 pixels) and its samples take
// whole pixels of it: 1, 2 or 4 a sample. The single graph draws samples 1 to n - 1 (its last
// point at 50 + (n - 1) x scale); a channel draws sample p at p + 1 (its last point at the
// plot's end, 450).
TEST_F(GraphWindows, CurvesFillThePlotWidthAtTheDefaultSizes)
{
    struct Case
    {
        const char* name;
        int samples;
        bool load; // a LOAD window of 3 channels of `samples`, else a PART3 row
        int scale;
        int lastX;
    };
    const Case cases[] = {
        {"PART3 100 samples", 100, false, 4, 446},
        {"PART3 200 samples", 200, false, 2, 448},
        {"PART3 400 samples", 400, false, 1, 449},
        {"LOAD 3 x 200", 200, true, 2, 450},
    };
    std::vector<std::uint8_t> row(4100, 0);
    for (int i = 0; i < 500; ++i)
        row[std::size_t(i)] = std::uint8_t(60 + i % 100);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CDrawGraphPart3* w =
            k.load ? m_windows.OnCreatePart4Graph(QString::number(k.samples), "1", "3", false)
                   : m_windows.OpenPart3GraphMode(700, Rows(row.data(), 1), k.samples, 1, GraphDataMode::Raw, false);
        ASSERT_NE(w, nullptr);
        const QImage shot = w->grab().toImage();
        SaveShot(shot, k.name);
        const GraphArea& a = k.load ? w->ChannelArea(0) : w->SingleArea();
        EXPECT_EQ(a.nWidth, 400);
        EXPECT_EQ(a.endXx, 450);
        EXPECT_EQ(a.fScaleX, float(k.scale));
        // The curve is drawn 2 pixels wide in the window's first colour, red.
        EXPECT_NEAR(RightmostOfColour(shot, QColor(255, 0, 0)), k.lastX, 1);
        w->close();
    }
}

// At their default sizes the graph windows show every control whole: each as wide as its
// text needs, inside the window, none over another.
TEST_F(GraphWindows, ControlsShowTheirWholeText)
{
    const std::uint8_t row[500] = {};
    std::vector<CDrawGraphPart3*> windows = {
        m_windows.OpenPart3GraphMode(700, Rows(row, 1), 500, 1, GraphDataMode::Raw, false),
        Part4('N', 1, 100, 1, std::vector<std::uint8_t>(100, 1)),
        Part4('Q', 1, 500, 1, std::vector<std::uint8_t>(500, 1)),
        m_windows.OnCreatePart4Graph("200", "1", "3", false),
    };
    for (CDrawGraphPart3* w : windows) {
        ASSERT_NE(w, nullptr);
        SCOPED_TRACE(w->size().width());
        std::vector<QWidget*> controls;
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
            controls.push_back(b);
        controls.push_back(w->LowEdit());
        controls.push_back(w->HighEdit());
        for (QWidget* c : controls) {
            EXPECT_TRUE(w->rect().contains(c->geometry()));
            if (auto* box = qobject_cast<QCheckBox*>(c)) {
                EXPECT_GE(box->width(), box->sizeHint().width()) << box->text().toStdString();
            } else if (auto* b = qobject_cast<QPushButton*>(c)) {
                EXPECT_GT(b->width(), b->fontMetrics().horizontalAdvance(b->text()))
                    << b->text().toStdString();
            }
            for (QWidget* other : controls) {
                if (other != c) {
                    EXPECT_FALSE(c->geometry().intersects(other->geometry()));
                }
            }
            EXPECT_LT(c->geometry().bottom(), 70); // above the plots
        }
        testsupport::ExpectEveryControlReachable(w);
    }
}

TEST_F(GraphWindows, ClickOnAChannelSelectsItAndShowsItsReadout)
{
    CDrawGraphPart3* w = TwoChannels();
    ClickChannel(w, 0);
    EXPECT_EQ(w->Document().SelectedChannel(), 0);
    EXPECT_EQ(w->ChannelReadout(0), "Ch 0 :   10 ( x=    1, avg=10.000)  ");
    EXPECT_EQ(w->Document().OverCount(0), 0);
    ClickChannel(w, 1);
    EXPECT_EQ(w->Document().SelectedChannel(), 1);
    EXPECT_EQ(w->ChannelReadout(1), "Ch 1 :   77 ( x=    1, avg=77.000)  ");
    (void)w->grab();
}

TEST_F(GraphWindows, ArrowKeyMovesTheChannelCursorOneSample)
{
    CDrawGraphPart3* w = TwoChannels();
    ClickChannel(w, 0);
    QTest::keyClick(w, Qt::Key_Right);
    EXPECT_EQ(w->ChannelCursorSample(0), 2);
}

// The wheel moves the selected channel's lines a step a notch: Shift the high one, Ctrl the
// low one (Shift first), neither both towards each other; half a notch waits for the rest.
TEST_F(GraphWindows, WheelMovesTheSelectedChannelsBaseLines)
{
    CDrawGraphPart3* w = TwoChannels();
    ClickChannel(w, 1);
    const GraphDocument& d = w->Document();
    Wheel(w, 120, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(d.BaseLow(1), 0);
    EXPECT_EQ(d.BaseHigh(1), 255);
    Wheel(w, 60, Qt::ControlModifier);
    EXPECT_EQ(d.BaseLow(1), 0);
    Wheel(w, 60, Qt::ControlModifier);
    EXPECT_EQ(d.BaseLow(1), 1);
    for (int i = 0; i < 5; ++i)
        Wheel(w, -120, {});
    EXPECT_EQ(d.BaseLow(1), 0);
    EXPECT_EQ(d.BaseHigh(1), 256);
    EXPECT_EQ(w->HighEdit()->text(), "256");
    EXPECT_EQ(d.BaseHigh(0), 256);
}

TEST_F(GraphWindows, ApplySetsTheSelectedChannelsBaseLinesFromTheEdits)
{
    CDrawGraphPart3* w = TwoChannels();
    ClickChannel(w, 1);
    w->LowEdit()->setText("40abc");
    w->HighEdit()->setText(" 90");
    testsupport::Click(w->ApplyButton());
    EXPECT_EQ(w->Document().BaseLow(1), 40);
    EXPECT_EQ(w->Document().BaseHigh(1), 90);
    EXPECT_EQ(w->Document().BaseLow(0), 0);
}

TEST_F(GraphWindows, WithoutASelectedChannelWheelAndApplyDoNothing)
{
    CDrawGraphPart3* other = Part4('R', 1, 10, 1, std::vector<std::uint8_t>(10, 5));
    Wheel(other, 120, {});
    other->LowEdit()->setText("40");
    other->OnApply();
    EXPECT_EQ(other->Document().BaseLow(0), 0);
    EXPECT_EQ(other->Document().BaseHigh(0), 256);
}

TEST_F(GraphWindows, EscClosesTheWindowWithItsCode)
{
    CDrawGraphPart3* w = TwoChannels();
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_EQ(m_code, 116);
    EXPECT_EQ(m_windows.TypeWindow(2), nullptr);
}

// The PART3 window of one row of 10 samples, sample 1 being 10, laid out.
class SingleGraphWindow : public GraphWindows
{
protected:
    void SetUp() override
    {
        GraphWindows::SetUp();
        m_rows[1] = 10;
        m_w = m_windows.OpenPart3GraphMode(700, Rows(m_rows.data(), 1), 10, 1, GraphDataMode::Raw, false);
        m_w->ComputeLayout();
    }
    std::vector<std::uint8_t> m_rows = std::vector<std::uint8_t>(4100, 0);
    CDrawGraphPart3* m_w = nullptr;
};

TEST_F(SingleGraphWindow, ClickShowsThePointReadoutAndArrowsMoveTheCursor)
{
    QTest::mouseClick(m_w, Qt::LeftButton, {}, QPoint(m_w->SingleArea().X(1), 150));
    EXPECT_EQ(m_w->PointReadout(), "Point Value :   10  ( x =     1 )  ");
    QTest::keyClick(m_w, Qt::Key_Left);
    EXPECT_EQ(m_w->CursorSample(), 0);
}

TEST_F(SingleGraphWindow, ClickRightOfTheDataShowsNoReadout)
{
    QTest::mouseClick(m_w, Qt::LeftButton, {}, QPoint(m_w->SingleArea().endXx + 3, 150));
    EXPECT_EQ(m_w->CursorSample(), 10);
    EXPECT_EQ(m_w->PointReadout(), "");
}

// More samples than pixels, or none: axes only, no cursor.
TEST_F(GraphWindows, SingleGraphWithoutRoomOrSamplesHasNoCursor)
{
    CDrawGraphPart3 narrow;
    narrow.resize(300, 300);
    narrow.Document().SetSizes(400, 0);
    narrow.Document().SaveRowsToHistory(400);
    (void)narrow.grab();
    QTest::mouseClick(&narrow, Qt::LeftButton, {}, QPoint(150, 150));
    EXPECT_EQ(narrow.CursorSample(), -1);
    narrow.Document().SetSizes(0, 0);
    (void)narrow.grab();
    QTest::mouseClick(&narrow, Qt::LeftButton, {}, QPoint(150, 150));
    EXPECT_EQ(narrow.CursorSample(), -1);
}

// No channels, then channels of no samples: axes only, no readout.
TEST_F(GraphWindows, ChannelGraphWithoutSamplesHasNoReadout)
{
    CDrawGraphPart3 empty;
    empty.Document().SetChannelGeometry(0, 0, 0, 0);
    (void)empty.grab();
    QTest::mouseClick(&empty, Qt::RightButton, {}, QPoint(150, 150));
    ASSERT_TRUE(empty.Document().SetDataSize(2, 1, 0));
    empty.Document().SetChannelGeometry(0, 2, 0, 0);
    empty.Document().SaveFrameToHistory(2, 0, 1);
    (void)empty.grab();
    QTest::mouseClick(&empty, Qt::LeftButton, {}, QPoint(150, 300));
    EXPECT_EQ(empty.ChannelReadout(0), "");
}
// A PART4 frame of 4 channels x 100 in the type-3 window, and a folder to save to.
class GraphFileWindows : public GraphWindows
{
protected:
    void SetUp() override
    {
        GraphWindows::SetUp();
        for (int i = 0; i < 400; ++i)
            m_frame[std::size_t(i)] = std::uint8_t(i * 7);
        m_w = Part4('Q', 4, 100, 1, m_frame);
        QDir().mkpath(m_saves);
    }
    QByteArray FrameFile() const
    {
        return MakeGraphRawHeader(4, 100, 1) + QByteArray(reinterpret_cast<const char*>(m_frame.data()), 400);
    }
    const std::uint8_t* NewestFrame() const
    {
        return m_w->Document().Frame(m_w->Document().HistoryIndex());
    }

    std::vector<std::uint8_t> m_frame = std::vector<std::uint8_t>(400);
    CDrawGraphPart3* m_w = nullptr;
    const QString m_saves = Folder("saves");
};

TEST_F(GraphFileWindows, SaveUnderTheProposedNameNumbersTheFile)
{
    m_answers << m_saves + "/Save File Name";
    m_w->OnSave();
    EXPECT_EQ(ReadFile(m_saves + "/Type3-1.raw"), FrameFile());
    EXPECT_EQ(m_w->windowTitle(), "PART4 MULTI GRAPH MODE(Type 3) - Type3-1.raw");
    EXPECT_EQ(Profile(Profile::WinIniPath()).GetProfileString("CDrawGraphPart3", "Recent_Type3"),
              m_saves + "/");
    // The next SAVE starts in the folder it remembered.
    m_w->OnSave();
    EXPECT_EQ(m_proposed.last(), m_saves + "/Save File Name");
}

TEST_F(GraphFileWindows, SaveUnderAChosenNameAddsTheWindowName)
{
    m_answers << m_saves + "/abc" << m_saves + "/x.RAW";
    m_w->OnSave();
    m_w->OnSave();
    EXPECT_EQ(ReadFile(m_saves + "/Type3-abc.raw"), FrameFile());
    EXPECT_TRUE(QFile::exists(m_saves + "/Type3-x.RAW.raw"));
}

TEST_F(GraphFileWindows, SaveReplacesAnExistingFileOnlyOnYes)
{
    WriteFile(m_saves + "/Type3-keep.raw", "old");
    m_messages.Answer(platform::MessageAnswer::No);
    m_answers << m_saves + "/keep";
    m_w->OnSave();
    EXPECT_EQ(ReadFile(m_saves + "/Type3-keep.raw"), "old");
    m_messages.Answer(platform::MessageAnswer::Yes);
    m_answers << m_saves + "/keep";
    m_w->OnSave();
    EXPECT_EQ(ReadFile(m_saves + "/Type3-keep.raw"), FrameFile());
}

TEST_F(GraphFileWindows, SaveThatCannotCreateTheFileTellsAndKeepsTheTitle)
{
    WriteFile(m_saves + "/plain", "x");
    const QString title = m_w->windowTitle();
    m_answers << m_saves + "/plain/Type3-z";
    m_w->OnSave();
    EXPECT_EQ(m_messages.Texts().size(), 1);
    EXPECT_EQ(m_w->windowTitle(), title);
    EXPECT_EQ(QDir(m_saves).entryList(QDir::Files), QStringList{"plain"});
}

TEST_F(GraphFileWindows, LoadRestoresASavedFrameAsTheNewestSlot)
{
    WriteFile(m_saves + "/Type3-1.raw", FrameFile());
    Part4('Q', 4, 100, 1, std::vector<std::uint8_t>(400, 1));
    const int slot = m_w->Document().HistoryIndex();
    m_answers << m_saves + "/Type3-1.raw";
    m_w->OnLoad();
    EXPECT_EQ(m_proposed.last(), Folder("p4") + "/*.RAW");
    EXPECT_EQ(m_w->Document().HistoryIndex(), (slot + 1) % 10);
    EXPECT_EQ(std::memcmp(NewestFrame(), m_frame.data(), 400), 0);
    EXPECT_EQ(m_w->windowTitle(), "PART4 MULTI GRAPH MODE(Type 3) - Type3-1.raw");
}

TEST_F(GraphFileWindows, LoadAddsRawToANameWithoutIt)
{
    // On a case-sensitive file system "Type3-1.RAW" is missing: only the title changes.
    WriteFile(m_saves + "/Type3-1.raw", FrameFile());
    const int slot = m_w->Document().HistoryIndex();
    m_answers << m_saves + "/Type3-1";
    m_w->OnLoad();
    EXPECT_EQ(m_w->Document().HistoryIndex(), slot);
    EXPECT_EQ(m_w->windowTitle(), "PART4 MULTI GRAPH MODE(Type 3) - Type3-1.RAW");
}

TEST_F(GraphFileWindows, LoadOfAnotherGeometryOrABrokenHeaderChangesNothing)
{
    CDrawGraphPart3* three = Part4('R', 3, 100, 1, std::vector<std::uint8_t>(300, 9));
    const QString threeTitle = three->windowTitle();
    for (const QByteArray& bad :
         {FrameFile(), QByteArray("P4=12345=100=1="), QByteArray("P4=3=1x0=1="), QByteArray("P4=3=100=")}) {
        WriteFile(m_saves + "/bad.raw", bad);
        m_answers << m_saves + "/bad.raw";
        three->OnLoad();
        EXPECT_EQ(m_messages.Texts().last(), "bad file");
        EXPECT_EQ(three->Document().HistoryIndex(), 0);
        EXPECT_EQ(three->Document().Frame(0)[0], 9);
        EXPECT_EQ(three->windowTitle(), threeTitle);
    }
}

TEST_F(GraphWindows, SavedFilesGetAPlainCreatesModeAndReplacedOnesKeepTheirs)
{
    auto mode = [](const QString& path) {
        struct stat st = {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
    };
    const unsigned plain = platform::NormalCreateMode();
    ASSERT_NE(plain, 0600u) << "the umask must leave a plain create more than owner-only";
    CDrawGraphPart3* w = Part4('Q', 2, 3, 1, kStream, true);
    EXPECT_EQ(mode(Folder("p4/type_3/Type3-1.raw")), plain) << "auto-save";
    const QString dir = Folder("saves");
    QDir().mkpath(dir);
    m_answers << dir + "/new";
    w->OnSave();
    EXPECT_EQ(mode(dir + "/Type3-new.raw"), plain) << "SAVE of a new file";
    WriteFile(dir + "/Type3-keep.raw", "old");
    ASSERT_EQ(::chmod(QFile::encodeName(dir + "/Type3-keep.raw").constData(), 0640), 0);
    m_messages.Answer(platform::MessageAnswer::Yes);
    m_answers << dir + "/keep";
    w->OnSave();
    EXPECT_EQ(ReadFile(dir + "/Type3-keep.raw"),
              MakeGraphRawHeader(2, 3, 1) + QByteArray("\x0A\x0B\x0C\x14\x15\x16"));
    EXPECT_EQ(mode(dir + "/Type3-keep.raw"), 0640u) << "SAVE over a file keeps its mode";
}

// The type-3 window with one channel of 100 samples (the first 10, the rest 80) and its
// expansion window.
class ExpansionWindows : public GraphWindows
{
protected:
    void SetUp() override
    {
        GraphWindows::SetUp();
        std::vector<std::uint8_t> frame(100, 80);
        frame[0] = 10;
        m_w = Part4('Q', 1, 100, 1, frame);
        m_x = m_w->Expansion();
        m_w->ComputeLayout();
    }
    // A right click on channel 0 selects it and shows the expansion.
    void Expand() { ClickChannel(m_w, 0, Qt::RightButton); }
    // The cursor on the first sample.
    void PlaceCursor()
    {
        Expand();
        QTest::mouseClick(m_x, Qt::LeftButton, {}, QPoint(28, 100));
    }

    CDrawGraphPart3* m_w = nullptr;
    CDrawGraphExpansion* m_x = nullptr;
};

TEST_F(ExpansionWindows, PlotEndsFortyPixelsLeftOfTheEdgeAndSixtyAboveTheBottom)
{
    EXPECT_EQ(m_x->PlotRight(), m_x->rect().width() - 40);
    EXPECT_EQ(m_x->PlotBottom(), 220);
}

TEST_F(ExpansionWindows, WithoutASelectedChannelAClickPlacesNoCursor)
{
    m_x->show();
    (void)m_x->grab();
    QTest::mouseClick(m_x, Qt::LeftButton, {}, QPoint(28, 100));
    EXPECT_FALSE(m_x->CursorOn());
}

TEST_F(ExpansionWindows, RightClickOnAChannelShowsIt)
{
    Expand();
    EXPECT_TRUE(m_x->isVisible());
}

TEST_F(ExpansionWindows, ClickPlacesTheCursorWithItsReadout)
{
    PlaceCursor();
    EXPECT_TRUE(m_x->CursorOn());
    EXPECT_EQ(m_x->Readout(), "Channel 0 :   10 ( x =   1 )");
}

// Past the first or the last sample the cursor stays, and nothing is repainted.
TEST_F(ExpansionWindows, CursorStopsAtTheEnds)
{
    PlaceCursor();
    const int placed = m_x->RepaintRequests();
    QTest::keyClick(m_x, Qt::Key_Left);
    EXPECT_EQ(m_x->Cursor(), 1);
    m_x->MoveCursorTo(100);
    const int atEnd = m_x->RepaintRequests();
    EXPECT_GT(atEnd, placed);
    QTest::keyClick(m_x, Qt::Key_Right);
    EXPECT_EQ(m_x->Cursor(), 100);
    EXPECT_EQ(m_x->RepaintRequests(), atEnd);
}

TEST_F(ExpansionWindows, ClicksOutsideThePlotLeaveTheCursor)
{
    PlaceCursor();
    m_x->MoveCursorTo(100);
    QTest::mouseClick(m_x, Qt::LeftButton, {}, QPoint(10, 100));
    QTest::mouseClick(m_x, Qt::LeftButton, {}, QPoint(100, m_x->PlotBottom() + 30));
    EXPECT_EQ(m_x->Cursor(), 100);
}

// Escape (a key event to the expansion's window, as the window system delivers it), the right
// button and Cancel each hide the expansion and turn its cursor off, and nothing else: the
// graph window stays open with its frame, and the next right click shows the expansion again.
TEST_F(ExpansionWindows, EscRightButtonAndCancelOnlyHideIt)
{
    QPushButton* cancel = nullptr;
    for (QPushButton* b : m_x->findChildren<QPushButton*>())
        if (b->text() == "Cancel")
            cancel = b;
    ASSERT_NE(cancel, nullptr);
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"Escape", [&] { QTest::keyClick(m_x->windowHandle(), Qt::Key_Escape); }},
        {"right button", [&] { QTest::mouseClick(m_x, Qt::RightButton, {}, QPoint(100, 100)); }},
        {"Cancel", [&] { testsupport::Click(cancel); }},
    };
    for (const auto& [name, hide] : ways) {
        SCOPED_TRACE(name);
        PlaceCursor();
        ASSERT_TRUE(m_x->isVisible());
        ASSERT_NE(m_x->windowHandle(), nullptr);
        hide();
        EXPECT_FALSE(m_x->isVisible());
        EXPECT_FALSE(m_x->CursorOn());
        EXPECT_EQ(m_windows.TypeWindow(Part4TypeFor('Q').slot), m_w);
        EXPECT_TRUE(m_w->isVisible());
        EXPECT_EQ(m_code, 0);
        EXPECT_NE(m_w->Document().ChannelSamples(m_w->Document().HistoryIndex(), 0, 100), nullptr);
        Expand();
        EXPECT_TRUE(m_x->isVisible());
    }
}

// Two channels of 20 x 2: channel 0 all 50, channel 1 all 200, channel 1 selected. The plot's
// bottom is at y 220 and a value v at 220 - v x 200 / 256 (the window is 280 high): 200 at
// y 64, 50 at y 181, 120 at y 127. The flat curves cross x 100 (the plot starts at x 28 and
// 20 samples span far more than 72 pixels on any screen).
class ExpansionCurves : public GraphWindows
{
protected:
    void SetUp() override
    {
        GraphWindows::SetUp();
        std::fill(m_frame.begin() + 40, m_frame.end(), 200); // channel 1 starts at 1 x 20 x 2
        m_w = Part4('Q', 2, 20, 2, m_frame);
        Part4('Q', 2, 20, 2, m_frame);
        m_w->ComputeLayout();
        ClickChannel(m_w, 1, Qt::RightButton);
        ASSERT_EQ(m_w->Document().SelectedChannel(), 1);
        m_x = m_w->Expansion();
    }
    // White pixels inside the plot.
    int Whites() const
    {
        const QImage im = m_x->grab().toImage();
        int n = 0;
        for (int yy = 20; yy < 218; ++yy)
            for (int xx = 31; xx < m_x->PlotRight(); ++xx)
                n += im.pixelColor(xx, yy).rgb() == QColor(Qt::white).rgb();
        return n;
    }

    std::vector<std::uint8_t> m_frame = std::vector<std::uint8_t>(2 * 20 * 2, 50);
    CDrawGraphPart3* m_w = nullptr;
    CDrawGraphExpansion* m_x = nullptr;
};

TEST_F(ExpansionCurves, NewestFrameOfTheSelectedChannelIsGreen)
{
    const QImage img = m_x->grab().toImage();
    EXPECT_TRUE(ColourNear(img, 100, 64, QColor(0, 255, 0)));
    EXPECT_FALSE(ColourNear(img, 100, 181, QColor(0, 255, 0)));
}

// The older frame lies under the newest; a newest frame of 120s lets its white line show.
TEST_F(ExpansionCurves, OlderFramesAreWhiteWhileAppending)
{
    std::vector<std::uint8_t> other = m_frame;
    std::fill(other.begin() + 40, other.end(), 120);
    Part4('Q', 2, 20, 2, other);
    EXPECT_TRUE(ColourNear(m_x->grab().toImage(), 100, 64, Qt::white));
    EXPECT_GT(Whites(), 0);
    testsupport::Click(m_x->AppendBox());
    EXPECT_EQ(Whites(), 0);
}
namespace {

const QColor kChartDot(250, 10, 10);
const QColor kChartBack(30, 30, 30);

// A chart that took 501 values, i % 200 each.
void Scroll(CDrawGraph& chart)
{
    for (int i = 0; i < 501; ++i)
        chart.AddValue(i % 200);
}

} // namespace

TEST(ScrollingChartWindow, NewestValueIsTheRightmostDot)
{
    CDrawGraph chart;
    const QImage& s = chart.Chart()->Surface();
    chart.AddValue(0);
    EXPECT_EQ(s.pixelColor(999, 511), kChartDot);
    chart.AddValue(255);
    EXPECT_EQ(s.pixelColor(999, 1), kChartDot);
    EXPECT_EQ(s.pixelColor(997, 511), kChartDot);
    EXPECT_EQ(s.pixelColor(999, 511), kChartBack);
}

// Value 1 was list entry 1 at x = 3; after the 501st value it is entry 0 at x = 1.
TEST(ScrollingChartWindow, The501stValueScrollsTheDotsLeft)
{
    CDrawGraph chart;
    Scroll(chart);
    const QImage& s = chart.Chart()->Surface();
    EXPECT_EQ(s.pixelColor(1, 509), kChartDot);
    EXPECT_EQ(s.pixelColor(3, 509), kChartBack);
    EXPECT_EQ(chart.Values().Values().back(), 500 % 200);
}

TEST(ScrollingChartWindow, RestartStartsANewListAndLeavesTheOldDots)
{
    CDrawGraph chart;
    Scroll(chart);
    testsupport::Click(chart.RestartButton());
    chart.AddValue(7);
    EXPECT_EQ(chart.Values().Values(), std::vector<int>{7});
    const QImage& s = chart.Chart()->Surface();
    EXPECT_EQ(s.pixelColor(999, 511 - 14), kChartDot);
    EXPECT_EQ(s.pixelColor(1, 509), kChartDot);
}

TEST(ScrollingChartWindow, OwnerIsToldOnExitAndOnDestruction)
{
    int told = 0;
    {
        CDrawGraph chart;
        chart.SetClosedHandler([&] { ++told; });
        chart.AddValue(1);
        EXPECT_EQ(told, 0);
        testsupport::Click(chart.ExitButton());
        EXPECT_EQ(told, 1);
    }
    EXPECT_EQ(told, 2);
}

TEST(DrawButton, ColoursAndPressedState)
{
    CDrawBtn b("ReFlash");
    b.SetTextColour(Qt::white);
    b.SetBackColour(Qt::black);
    b.resize(90, 30);
    const QImage up = b.grab().toImage();
    EXPECT_EQ(up.pixelColor(5, 5), QColor(Qt::black));
    int white = 0;
    for (int y = 8; y < 22; ++y)
        for (int x = 20; x < 70; ++x)
            white += up.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_GT(white, 0);
    b.setDown(true);
    EXPECT_NE(b.grab().toImage(), up);
}

// The PART3 folder with every auto-save number but the last taken, and a frame of threes
// auto-saved into it.
class Part3NumbersRunOut : public GraphWindows
{
protected:
    void SetUp() override
    {
        GraphWindows::SetUp();
        QDir().mkpath(Folder("p3"));
        for (int n = 1; n < 20000; ++n)
            QFile(Folder("p3") + QStringLiteral("/TypePART3GRAPHMODE-%1.raw").arg(n))
                .open(QIODevice::WriteOnly);
        m_w = m_windows.OpenPart3GraphMode(700, Rows(m_rows.data(), 1), 4, 1, GraphDataMode::Raw, true);
    }
    std::vector<std::uint8_t> m_rows = std::vector<std::uint8_t>(4100, 3);
    CDrawGraphPart3* m_w = nullptr;
};

TEST_F(Part3NumbersRunOut, TheLastNumberIsTakenWithAWarning)
{
    EXPECT_EQ(m_messages.Texts(), QStringList{"Number of Files is too much (20,000), please delete some."});
    EXPECT_EQ(ReadFile(Folder("p3/TypePART3GRAPHMODE-20000.raw")), QByteArray(4, '\x03'));
    EXPECT_EQ(m_w->windowTitle(), "PART3 GRAPH MODE - TypePART3GRAPHMODE-20000.raw");
}

// Every number taken: the message again, nothing written or renamed.
TEST_F(Part3NumbersRunOut, WithEveryNumberTakenNothingIsWritten)
{
    m_rows[0] = 9;
    m_windows.OpenPart3GraphMode(700, Rows(m_rows.data(), 1), 4, 1, GraphDataMode::Raw, true);
    EXPECT_EQ(m_messages.Texts().size(), 2);
    EXPECT_EQ(ReadFile(Folder("p3/TypePART3GRAPHMODE-20000.raw")), QByteArray(4, '\x03'));
    EXPECT_EQ(m_w->windowTitle(), "PART3 GRAPH MODE");
    EXPECT_EQ(m_w->Document().RowValues(1)[0], 9);
}

// The earlier frames' curves are plotted as coverage: a steep segment leaves no gap (one
// pixel in every row it crosses), both ends are marked, and what lies outside is clipped.
TEST(GraphDrawing, PlotPolylineIsGapFreeAndClipped)
{
    QImage layer(12, 12, QImage::Format_Alpha8);
    layer.fill(0);
    const QPoint points[] = {{0, 0}, {3, 9}, {-20, 11}, {40, -3}};
    PlotPolyline(layer, points, 4);
    for (int y = 0; y <= 9; ++y) {
        int marked = 0;
        for (int x = 0; x <= 3; ++x)
            marked += layer.constScanLine(y)[x] == 255 ? 1 : 0;
        EXPECT_GE(marked, 1) << "row " << y;
    }
    EXPECT_EQ(layer.constScanLine(0)[0], 255);
    EXPECT_EQ(layer.constScanLine(9)[3], 255);
}
