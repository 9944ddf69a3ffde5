// The view's graph windows over a pseudo-terminal: a PART3 row block opens "PART3 GRAPH MODE"
// and auto-saves its rows; a PART4 image opens its type window, auto-saves under type_<n> and
// refills the same window (a larger image included); a refused wide image still leaves a
// window that closes with its code and does not spoil the next image; LOAD from the Part4 bar
// during a reception drops the rest of its samples; RESET closes every graph window.
#include "CaptureTestUtil.h"
#include "Clicks.h"
#include "MessageRecorder.h"
#include "Pty.h"
#include "TempFolder.h"
#include "capture/core/LumicapConnection.h"
#include "capture/ui/LumicapDoc.h"
#include "capture/ui/LumicapView.h"
#include "capture/ui/MainFrm.h"
#include "viewers/ui/DrawGraphPart3.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace lumicap;

using namespace std::chrono_literals;
using capturetest::Hex;
using testsupport::WaitUntil;
using viewers::CDrawGraphPart3;

namespace {

struct GraphRig
{
    testsupport::TempWorkFolder work;
    CLumicapDoc doc;
    std::unique_ptr<CMainFrame> frame;
    testsupport::PtyPair pty;
    GraphRig()
    {
        QDir dir(work.Path());
        for (const char* sub : {"sys", "p3", "p4"})
            dir.mkpath(QLatin1String(sub));
        CMainFrame::PortSources sources;
        sources.sysfsRoot = work.File(QStringLiteral("sys"));
        sources.ftdiCount = [] { return 0u; };
        frame = std::make_unique<CMainFrame>(&doc, sources);
        const CLumicapBars& bars = frame->Bars();
        bars.Control<QLineEdit>(CLumicapBars::Part3Bar, 1103)->setText(work.File(QStringLiteral("p3")));
        bars.Control<QLineEdit>(CLumicapBars::Part4Bar, 1115)->setText(work.File(QStringLiteral("p4")));
        bars.AutoSaveBox(CLumicapBars::Part3Bar)->setChecked(true);
        bars.AutoSaveBox(CLumicapBars::Part4Bar)->setChecked(true);
        bars.ConnectControls().m_pPort->setEditText(pty.SlavePath());
        testsupport::Click(bars.ConnectControls().m_pConnect);
    }
    CLumicapView& View() { return *frame->View(); }
    viewers::CGraphWindows& Graphs() { return View().Graphs(); }
    QByteArray File(const QString& name)
    {
        QFile f(work.File(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool Send(const QByteArray& bytes) { return pty.Write(bytes); }
    int OpenTypeWindows()
    {
        int n = 0;
        for (int s = 0; s < viewers::kPart4TypeSlots; ++s)
            n += Graphs().TypeWindow(s) != nullptr;
        return n;
    }
};

// A PART4 image in the second protocol: type letter, amount, x, y (16-bit), the samples and
// the end marks.
QByteArray Part4Image(char type, int amount, int x, int y, const QByteArray& samples)
{
    auto size = [](int v) {
        QByteArray b(2, '\0');
        b[0] = char(v >> 8);
        b[1] = char(v & 0xFF);
        return b;
    };
    return Hex("878a") + QByteArray(1, type) + size(amount) + size(x) + size(y) + samples + Hex("8d90");
}

QByteArray Pattern(int n, int seed)
{
    // Sample bytes that are none of the second protocol's end marks.
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 7 + seed) % 0x80);
    return b;
}

const char kType3[] = "PART4 MULTI GRAPH MODE(Type 3)";

} // namespace

TEST(GraphWiring, Part3RowsOpenTheGraphWindowAndAutoSaveTheRows)
{
    GraphRig rig;
    ASSERT_EQ(rig.View().Link().LinkKind(), CLumicapConnection::LinkSerial);
    // The second protocol's PART3 letter: 4 samples a row, 2 rows, bytes as they are.
    const QByteArray rows = Hex("0102037f4041427e");
    ASSERT_TRUE(rig.Send(Hex("878a54") + Hex("00040002") + rows + Hex("8d90")));
    const QString saved = QStringLiteral("p3/TypePART3GRAPHMODE-1.raw");
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(rig.work.File(saved)); }, 30s));
    CDrawGraphPart3* w = rig.Graphs().Part3Window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(rig.View().IsViewerOpen(CLumicapView::kPart3Viewer));
    EXPECT_EQ(w->windowTitle(), "PART3 GRAPH MODE - TypePART3GRAPHMODE-1.raw");
    EXPECT_EQ(rig.File(saved), rows);
}

namespace {

const QByteArray kSmallPart4 = Hex("878a51000200030001"
                                   "0a0b0c141516"
                                   "8d90");

// Sends the small PART4 image of type 3 and waits for its auto-saved file, the `n`th; returns
// its window (null when the file did not come).
QPointer<CDrawGraphPart3> SendSmallPart4Image(GraphRig& rig, int n)
{
    const QString file = QStringLiteral("p4/type_3/Type3-%1.raw").arg(n);
    if (!rig.Send(kSmallPart4) || !WaitUntil([&] { return QFile::exists(rig.work.File(file)); }, 30s))
        return nullptr;
    return rig.Graphs().TypeWindow(viewers::Part4TypeFor('Q').slot);
}

} // namespace

TEST(GraphWiring, Part4ImageOpensItsTypeWindowAndAutoSaves)
{
    GraphRig rig;
    QPointer<CDrawGraphPart3> w = SendSmallPart4Image(rig, 1);
    ASSERT_FALSE(w.isNull());
    EXPECT_TRUE(w->windowTitle().startsWith(QLatin1String(kType3)));
    EXPECT_EQ(w->pos(), QPoint(1, 1));
    EXPECT_EQ(rig.File("p4/type_3/Type3-1.raw"), QByteArray("P4=2=3=1=") + Hex("0a0b0c141516"));
    EXPECT_EQ(rig.View().Engine().Part4Samples(), nullptr); // handed over and released
    EXPECT_TRUE(rig.View().IsViewerOpen(116));
}

// The same image again: the same window, the next file.
TEST(GraphWiring, Part4ImageAgainKeepsItsWindowAndTakesTheNextFile)
{
    GraphRig rig;
    QPointer<CDrawGraphPart3> w = SendSmallPart4Image(rig, 1);
    ASSERT_FALSE(w.isNull());
    w->move(30, 40);
    ASSERT_EQ(SendSmallPart4Image(rig, 2).data(), w.data());
    EXPECT_EQ(rig.OpenTypeWindows(), 1);
    EXPECT_EQ(w->pos(), QPoint(30, 40));
    EXPECT_EQ(rig.File("p4/type_3/Type3-2.raw"), QByteArray("P4=2=3=1=") + Hex("0a0b0c141516"));
}

// A larger image refills the window: the history grows and holds the new frame whole.
TEST(GraphWiring, LargerPart4ImageRefillsTheWindow)
{
    GraphRig rig;
    QPointer<CDrawGraphPart3> w = SendSmallPart4Image(rig, 1);
    ASSERT_FALSE(w.isNull());
    const QByteArray big = Pattern(4 * 100 * 2, 3);
    ASSERT_TRUE(rig.Send(Part4Image('Q', 4, 100, 2, big)));
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(rig.work.File("p4/type_3/Type3-2.raw")); }, 30s));
    EXPECT_EQ(rig.OpenTypeWindows(), 1);
    EXPECT_EQ(w->Document().Channels(), 4);
    EXPECT_EQ(rig.File("p4/type_3/Type3-2.raw"), QByteArray("P4=4=100=2=") + big);
    ASSERT_EQ(w->Document().HistoryIndex(), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(w->Document().Frame(0)), big.size()), big);
    (void)w->grab();
}

TEST(GraphWiring, Part4MagnificationReachesTheCurrentWindow)
{
    GraphRig rig;
    QPointer<CDrawGraphPart3> w = SendSmallPart4Image(rig, 1);
    ASSERT_FALSE(w.isNull());
    rig.frame->Bars().MagnificationCombo(5)->setCurrentIndex(2);
    EXPECT_EQ(w->Magnification(), 3);
}

TEST(GraphWiring, ResetClosesEveryGraphWindow)
{
    GraphRig rig;
    QPointer<CDrawGraphPart3> w = SendSmallPart4Image(rig, 1);
    ASSERT_FALSE(w.isNull());
    ASSERT_TRUE(rig.Send(Hex("878a2f270f270f72657365748d90")));
    ASSERT_TRUE(WaitUntil([&] { return w.isNull(); }, 30s));
    EXPECT_EQ(rig.OpenTypeWindows(), 0);
    EXPECT_FALSE(rig.View().IsViewerOpen(116));
}

TEST(GraphWiring, RefusedOrAbandonedImagesDoNotSpoilTheNext)
{
    GraphRig rig;
    // x 600: received without a buffer; its window is titled and refuses the frame.
    ASSERT_TRUE(rig.Send(Part4Image('S', 1, 600, 1, Pattern(600, 1))));
    ASSERT_TRUE(WaitUntil([&] { return rig.Graphs().TypeWindow(0) != nullptr; }, 30s));
    QPointer<CDrawGraphPart3> wide = rig.Graphs().TypeWindow(0);
    EXPECT_EQ(wide->windowTitle(), "PART4 MULTI GRAPH MODE(Type 1)");
    EXPECT_FALSE(wide->Document().HasData());
    // Abandoned: 0x90 before the first end mark ends the protocol mid-image.
    ASSERT_TRUE(rig.Send(Hex("878a51000200030001") + Hex("0102") + QByteArray(5, '\x10') + Hex("90")));
    // Then a whole image of the same type gets every sample.
    ASSERT_TRUE(rig.Send(Hex("878a51000200030001"
                             "0a0b0c141516"
                             "8d90")));
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(rig.work.File("p4/type_3/Type3-1.raw")); }, 30s));
    EXPECT_EQ(rig.File("p4/type_3/Type3-1.raw"), QByteArray("P4=2=3=1=") + Hex("0a0b0c141516"));

    // The refused window closes with its code like any other.
    wide->close();
    EXPECT_EQ(rig.View().CloseCode(), 108 - 100); // written by the window, acted on by the view
    EXPECT_EQ(rig.Graphs().TypeWindow(0), nullptr);
    EXPECT_FALSE(rig.View().IsViewerOpen(108));
    ASSERT_TRUE(WaitUntil([&] { return wide.isNull(); }, 30s));
}

TEST(GraphWiring, LoadFromThePart4BarDuringAReception)
{
    GraphRig rig;
    testsupport::MessageRecorder messages;
    const CLumicapBars::Part4BarControls& bar = rig.frame->Bars().Part4Controls();
    testsupport::Click(bar.m_pCreate);
    EXPECT_EQ(messages.Texts().value(0), "Please write number value on channel, x size and y size.");
    EXPECT_EQ(rig.Graphs().LoadWindow(0), nullptr);

    // A reception under way: half its samples in, then LOAD releases the buffer.
    const QByteArray samples = Pattern(3 * 200, 5);
    const QByteArray image = Part4Image('P', 3, 200, 1, samples);
    const int head = 9 + 300;
    ASSERT_TRUE(rig.Send(image.left(head)));
    CReceiveEngine& e = rig.View().Engine();
    ASSERT_TRUE(WaitUntil([&] { return e.Part4SampleCount() == 300; }, 30s));
    bar.m_pX->setText(QStringLiteral("200"));
    bar.m_pY->setText(QStringLiteral("5"));
    bar.m_pChannel->setText(QStringLiteral("3"));
    testsupport::Click(bar.m_pCreate);
    CDrawGraphPart3* load = rig.Graphs().LoadWindow(0);
    ASSERT_NE(load, nullptr);
    // Auto-saved at once, as the frame handed over: its title names the file.
    EXPECT_EQ(load->windowTitle(), "PART4 MULTI GRAPH MODE - TypePART4MULTIGRAPHMODE-LOADOnly-1.raw");
    EXPECT_TRUE(QFile::exists(rig.work.File("p4/TypePART4MULTIGRAPHMODE-LOADOnly-1.raw")));
    EXPECT_EQ(load->Document().X(), 200);
    EXPECT_EQ(load->Document().Y(), 1);
    EXPECT_EQ(load->Document().Channels(), 3);
    EXPECT_EQ(e.Part4Samples(), nullptr);

    // The rest of the image is dropped; its window opens with what was kept (nothing).
    ASSERT_TRUE(rig.Send(image.mid(head)));
    ASSERT_TRUE(
        WaitUntil([&] { return rig.Graphs().TypeWindow(viewers::Part4TypeFor('P').slot) != nullptr; }, 30s));
    CDrawGraphPart3* w = rig.Graphs().TypeWindow(viewers::Part4TypeFor('P').slot);
    ASSERT_EQ(w->Document().HistoryIndex(), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(w->Document().Frame(0)), 600),
              QByteArray(600, 0));
    EXPECT_TRUE(QFile::exists(rig.work.File("p4/type_4/Type4-1.raw")));
}
