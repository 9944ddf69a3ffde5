// The graph window's redraw with every channel full: a PART4 window handed its frames the
// way the terminal view hands them (CGraphWindows), all ten history slots filled, every
// channel at the largest width the window takes (500 samples), older frames drawn (Append
// Graph), base lines on with an over-count band, and a cursor readout shown. Each iteration
// is one synchronous repaint of the shown window (1000 wide, tall enough for a 40-pixel band
// per channel, 800 to 1600) on the offscreen platform; 2000 channels leave no plot height, so
// only their axes are drawn.
// noise:0 is a sensor-like curve, noise:1 full-range random samples (every segment spans the
// band, and nearly every sample crosses the base lines and writes an over-count label).
#include "viewers/ui/GraphWindows.h"

#include "bench/BenchMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QTest>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace {

void BM_GraphRedrawFull(benchmark::State& state)
{
    const int channels = int(state.range(0));
    const int x = viewers::kMaxGraphSamples;
    viewers::CGraphWindows windows;
    const bool noise = state.range(1) != 0;
    std::mt19937 rng(7);
    std::vector<std::uint8_t> frame(std::size_t(channels) * x);
    for (int f = 0; f < viewers::GraphDocument::kFrameSlots; ++f) {
        // A sensor's channel: a note passing (a raised plateau with soft edges) plus a few
        // counts of noise; or, as the worst case, full-range noise.
        for (std::size_t i = 0; i < frame.size(); ++i) {
            const int p = int(i % std::size_t(x));
            const int body = p < 100 || p > 400 ? 40 : (p < 130 || p > 370 ? 120 : 180);
            frame[i] = noise ? std::uint8_t(rng()) : std::uint8_t(body + int(rng() % 17) - 8 + f);
        }
        windows.OpenPart4MultiGraphMode(800, 'N', channels, x, 1, frame.data(), qint64(frame.size()),
                                        viewers::GraphDataMode::Raw, false);
    }
    viewers::CDrawGraphPart3* w = windows.TypeWindow(5);
    // Tall enough for every channel to have a plot (40 pixels a band), up to 1600 pixels.
    w->resize(1000, std::clamp(140 + channels * 40, 800, 1600));
    w->BaseLineBox()->setChecked(true);
    for (int c = 0; c < channels; ++c) {
        w->Document().SetBaseLines(c, 100, 150);
    }
    QApplication::processEvents();
    w->ComputeLayout();
    const viewers::GraphArea& a = w->ChannelArea(0);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(a.X(250), a.originY - 2));
    for (auto _ : state)
        w->repaint();
    state.counters["channels"] = channels;
    state.counters["overcount_ch0"] = w->Document().OverCount(0);
    state.SetItemsProcessed(state.iterations() * channels * x * viewers::GraphDocument::kFrameSlots);
}
BENCHMARK(BM_GraphRedrawFull)
    ->ArgsProduct({{1, 8, 16, 32, 2000}, {0, 1}})
    ->ArgNames({"channels", "noise"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return benchcommon::RunWidgetBenchmarks(argc, argv);
}
