// Lumicap end to end on the offscreen platform: the four stream kinds of StreamRig.h (text,
// FULL image data, second-protocol images, random bytes; bench_capture_x11 runs the same on a
// real X server), with the window shown (offscreen) and painting.
//
// Beside them: the raw throughput of the same pseudo-terminal (a plain reader thread), and
// a flood of random bytes for a minute (BM_FloodRandom, --benchmark_filter=Flood) that
// reports the largest hand-over backlog and the process's memory.
//
// BM_LumicapViewerAutoSave: FULL images of 2000 x 1000 (two characters per pixel) and
// second-protocol images of 2000 x 1000 bytes, end to end into the open FULL viewer, which
// redraws at zoom 20 and auto-saves every image into the Full bar's folder.
//
// BM_LumicapPart4Graph: type-6 ("N") PART4 images of `channels` channels of 500 samples (the
// widest channel a graph window takes; 2000 channels is the most a size allows) and y rows,
// end to end into the open "PART4 MULTI GRAPH MODE(Type 6)" window, which redraws and
// auto-saves every image into type_6 of the Part4 bar's folder. The run ends when every image
// is in its file. 2000 channels of 1 and 16 rows are many frames and few, 32 channels of 1000
// rows a window that draws every channel, and 2000 x 200 one frame of 200 MB (near the
// receive buffer's 256 MB cap).
//
// Counters: worst_gap_ms is the longest the event loop went without running a 5 ms timer,
// longest_block_ms and longest_paint_ms the longest single received block and paint (the
// stream benchmarks' own are described in StreamRig.h). BM_FloodRandom also opens the View
// menu every two seconds of the flood and reports how long it took to show
// (menu_show_max_ms, menu_show_avg_ms) and how often it closed again within half a second by
// itself (menu_closed_early).
#include "link/Comm_Port.h"
#include "viewers/ui/DrawGraphPart3.h"
#include "viewers/ui/ImageDialogBox.h"

#include "bench/BenchMain.h"
#include "bench/capture/StreamRig.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <atomic>

using namespace viewers;
using namespace lumicap;
using namespace lumicapbench;

namespace {

// 2000 x 1000 pixels as hexadecimal text, and 2000 x 1000 raw bytes closed by 8D 90.
QByteArray LargeImagePair()
{
    QByteArray full = QByteArray::fromHex("1507d0"
                                          "1803e8"
                                          "0f");
    const QByteArray row = QByteArray("5A").repeated(2000);
    for (int r = 0; r < 1000; ++r)
        full += row;
    full += char(0x12);
    QByteArray second = QByteArray::fromHex("878a5a07d003e8");
    for (int i = 0; i < 2000 * 1000; ++i) {
        const char b = char((i * 7) & 0xFF);
        second += b == char(0x87) ? char(0x86) : b;
    }
    second += QByteArray::fromHex("8d90");
    return full + second;
}

void BM_LumicapViewerAutoSave(benchmark::State& state)
{
    QTemporaryDir folder;
    Program program;
    if (!program.Connected() || !folder.isValid()) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    program.frame->Bars().Control<QLineEdit>(CLumicapBars::FullBar, 1029)->setText(folder.path());
    program.frame->Bars().AutoSaveBox(CLumicapBars::FullBar)->setChecked(true);
    // A first image opens the viewer; it is then zoomed to the largest magnification.
    const QByteArray small = QByteArray::fromHex("150002180002") + QByteArray::fromHex("0f") + "00112233" +
                             QByteArray::fromHex("12");
    program.pty.Write(small.constData(), small.size());
    QElapsedTimer wait;
    wait.start();
    while (!program.View().ImageViewer(CLumicapView::kFullViewer) && wait.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    CImageDialogBox* viewer = program.View().ImageViewer(CLumicapView::kFullViewer);
    if (!viewer) {
        state.SkipWithError("no viewer");
        return;
    }
    for (int i = 0; i < 19; ++i) {
        const QPointF at(40, 140);
        QWheelEvent e(at, viewer->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewer, &e);
    }
    // No RESET frame at the end: it would close the viewer. The run ends when every image
    // is in its file.
    const int pairs = 3;
    const QByteArray stream = LargeImagePair().repeated(pairs);
    auto saved = [&] { return QDir(folder.path()).entryList({"*.raw"}, QDir::Files).size(); };
    qint64 worstGap = 0;
    qsizetype expected = saved();
    for (auto _ : state) {
        GapMeter gaps;
        std::thread writer([&] { program.pty.Write(stream.constData(), stream.size()); });
        expected += 2 * pairs;
        wait.restart();
        while (saved() < expected && wait.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        writer.join();
        worstGap = std::max(worstGap, gaps.worst);
        if (saved() != expected) {
            state.SkipWithError("not every image was saved");
            break;
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * stream.size());
    CImageDialogBox* last = program.View().ImageViewer(CLumicapView::kFullViewer);
    state.counters["zoom"] = last ? double(last->Zoom()) : 0.0;
    state.counters["saved_files"] = double(saved());
    state.counters["worst_gap_ms"] = double(worstGap);
    state.counters["longest_block_ms"] = double(program.View().LongestBlockMs());
    state.counters["longest_paint_ms"] = double(program.View().LongestPaintMs());
}

// One PART4 image of type letter "N": `amount` channels of 500 samples and y rows, raw bytes.
QByteArray Part4TypeSixImage(int amount, int y)
{
    const int x = 500;
    QByteArray image = QByteArray::fromHex("878a4e");
    for (int v : {amount, x, y}) {
        image += char(v >> 8);
        image += char(v & 0xFF);
    }
    const qint64 n = qint64(amount) * x * y;
    image.reserve(image.size() + n + 2);
    for (qint64 i = 0; i < n; ++i)
        image += char((i * 7 + i / x) & 0x7F);
    image += QByteArray::fromHex("8d90");
    return image;
}

void BM_LumicapPart4Graph(benchmark::State& state)
{
    const int channels = int(state.range(0));
    const int y = int(state.range(1));
    QTemporaryDir folder;
    Program program;
    if (!program.Connected() || !folder.isValid()) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    program.frame->Bars().Control<QLineEdit>(CLumicapBars::Part4Bar, 1115)->setText(folder.path());
    program.frame->Bars().AutoSaveBox(CLumicapBars::Part4Bar)->setChecked(true);
    // About 16 MB a run; no RESET frame, which would close the window.
    const QByteArray image = Part4TypeSixImage(channels, y);
    const int images = std::max(1, int(kStreamBytes / image.size()));
    const QByteArray stream = image.repeated(images);
    const QString saved = folder.path() + QStringLiteral("/type_6");
    auto files = [&] { return QDir(saved).entryList({"*.raw"}, QDir::Files).size(); };
    qint64 worstGap = 0;
    qsizetype expected = 0;
    QElapsedTimer wait;
    for (auto _ : state) {
        GapMeter gaps;
        std::thread writer([&] { program.pty.Write(stream.constData(), stream.size()); });
        expected += images;
        wait.restart();
        while (files() < expected && wait.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        writer.join();
        worstGap = std::max(worstGap, gaps.worst);
        if (files() != expected) {
            state.SkipWithError("not every image was saved");
            break;
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * stream.size());
    const viewers::CDrawGraphPart3* w = program.View().Graphs().TypeWindow(5);
    const QFileInfo last(saved + QStringLiteral("/Type6-%1.raw").arg(expected));
    state.counters["window_shown"] = w && w->isVisible() ? 1 : 0;
    state.counters["file_bytes"] = double(last.size());
    state.counters["saved_files"] = double(files());
    state.counters["worst_gap_ms"] = double(worstGap);
    state.counters["longest_block_ms"] = double(program.View().LongestBlockMs());
    state.counters["longest_paint_ms"] = double(program.View().LongestPaintMs());
}

// The limit beside them: the same pseudo-terminal read by a plain thread in blocks of the
// port's size.
void BM_RawPty(benchmark::State& state)
{
    const QByteArray stream = RandomStream(kStreamBytes, 99);
    Pty pty;
    for (auto _ : state) {
        std::thread writer([&] { pty.Write(stream.constData(), stream.size()); });
        pty.ReadSlave(stream.size(), 8193);
        writer.join();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * stream.size());
}

// The View menu opened as a click on the menu bar opens it: the time until it has painted,
// and whether it closed again by itself within half a second (a window raised over it).
struct MenuTiming
{
    qint64 showMs = 0;
    bool closedEarly = false;
};

MenuTiming OpenViewMenu(CMainFrame& frame)
{
    QMenu* view = nullptr;
    for (QAction* a : frame.menuBar()->actions())
        if (a->text() == QLatin1String("&View"))
            view = a->menu();
    MenuTiming t;
    if (!view)
        return t;
    struct PaintWatch : QObject
    {
        bool painted = false;
        bool eventFilter(QObject*, QEvent* e) override
        {
            painted = painted || e->type() == QEvent::Paint;
            return false;
        }
    } watch;
    view->installEventFilter(&watch);
    QElapsedTimer clock;
    clock.start();
    view->popup(frame.mapToGlobal(QPoint(40, 30)));
    while (!watch.painted && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    t.showMs = clock.elapsed();
    QElapsedTimer open;
    open.start();
    while (open.elapsed() < 500 && view->isVisible())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    t.closedEarly = !view->isVisible();
    view->hide();
    view->removeEventFilter(&watch);
    return t;
}

// The View menu's timings over a run: opened every two seconds while the event loop turns.
struct MenuTimings
{
    qint64 showMax = 0;
    qint64 showSum = 0;
    int opened = 0;
    int closedEarly = 0;

    void RunFor(CMainFrame& frame, qint64 ms)
    {
        QElapsedTimer clock;
        clock.start();
        qint64 nextMenu = 1000;
        while (clock.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            if (clock.elapsed() < nextMenu)
                continue;
            const MenuTiming t = OpenViewMenu(frame);
            showMax = std::max(showMax, t.showMs);
            showSum += t.showMs;
            ++opened;
            closedEarly += t.closedEarly ? 1 : 0;
            nextMenu = clock.elapsed() + 2000;
        }
    }
    void Report(benchmark::State& state) const
    {
        state.counters["menu_show_max_ms"] = double(showMax);
        state.counters["menu_show_avg_ms"] = opened ? double(showSum) / opened : 0.0;
        state.counters["menu_closed_early"] = double(closedEarly);
    }
};

// A minute (the argument, in seconds) of random bytes at full speed: the hand-over stays
// bounded and memory flat; then everything still reaches the screen.
void BM_FloodRandom(benchmark::State& state)
{
    Program program;
    if (!program.Connected()) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    const QByteArray chunk = RandomStream(1 << 20, 7);
    std::atomic<bool> stop{false};
    std::atomic<qint64> written{0};
    std::atomic<qint64> mostWaiting{0};
    std::atomic<qint64> mostRss{0};
    qint64 rssStart = 0;
    qint64 worstGap = 0;
    MenuTimings menu;
    for (auto _ : state) {
        // Warm-up: the first images and buffers are part of the baseline.
        program.pty.Write(chunk.constData(), chunk.size());
        program.pty.Write(kTail.constData(), kTail.size());
        while (!program.Done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        program.View().Screen().ClearScreen();
        rssStart = RssBytes();
        GapMeter gaps;
        std::thread writer([&] {
            while (!stop) {
                program.pty.Write(chunk.constData(), chunk.size());
                written += chunk.size();
            }
            program.pty.Write(kTail.constData(), kTail.size());
        });
        std::thread sampler([&] {
            while (!stop) {
                mostWaiting = std::max<qint64>(mostWaiting, program.View().Port().WaitingBytes());
                mostRss = std::max(mostRss.load(), RssBytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        menu.RunFor(*program.frame, state.range(0) * 1000);
        stop = true;
        while (!program.Done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        writer.join();
        sampler.join();
        worstGap = gaps.worst;
    }
    state.SetBytesProcessed(written.load());
    state.counters["waiting_max_MiB"] = double(mostWaiting.load()) / (1 << 20);
    state.counters["rss_start_MiB"] = double(rssStart) / (1 << 20);
    state.counters["rss_max_MiB"] = double(mostRss.load()) / (1 << 20);
    state.counters["rss_end_MiB"] = double(RssBytes()) / (1 << 20);
    state.counters["worst_gap_ms"] = double(worstGap);
    state.counters["peak_MiB"] = benchcommon::PeakRssMiB();
    menu.Report(state);
}

BENCHMARK(BM_RawPty)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LumicapText)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LumicapFullImage)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LumicapSecondProtocol)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LumicapViewerAutoSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LumicapPart4Graph)
    ->Args({2000, 1})
    ->Args({2000, 16})
    ->Args({32, 1000})
    ->Args({2000, 200})
    ->ArgNames({"channels", "y"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LumicapRandom)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloodRandom)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return benchcommon::RunWidgetBenchmarks(argc, argv);
}
