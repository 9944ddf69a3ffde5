// Sensipad end to end: IR pictures and CF frames written to a pseudo-terminal's master go
// through the program's real serial port (watch thread, bounded hand-over), the main frame's
// link and the current document to its view, with the frame shown (offscreen) and painting.
// The run ends when the last picture or frame of the stream is the document's. Beside them,
// in the same run, the raw throughput of the same kind of pseudo-terminal read by a plain
// thread in 4096-byte blocks; each end-to-end benchmark prints its ratio to it
// (ratio_to_raw_pty) and the process's peak memory.
#include "ChannelStreams.h"

#include "bench/BenchCommon.h"
#include "bench/BenchMain.h"
#include "bench/BenchPty.h"

#include "channelview/ui/ComPortSettingDlg.h"
#include "channelview/ui/IRDoc.h"
#include "channelview/ui/IRView.h"
#include "channelview/ui/MainFrm.h"
#include "channelview/ui/SENSIPADDoc.h"
#include "channelview/ui/SENSIPADView.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cerrno>
#include <functional>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace sensipad;
using namespace testsupport::channelview;

constexpr qsizetype kStreamBytes = 8 << 20;
double g_rawBytesPerSecond = 0;

using Pty = BenchPty;

// Pictures (or frames) until the stream holds kStreamBytes.
template <typename Make> QByteArray Stream(Make make)
{
    QByteArray s;
    for (int seed = 0; s.size() < kStreamBytes; ++seed)
        s += make(seed);
    return s;
}

// The stream's last picture and frame: one value throughout, which no sample has, so the
// run ends on it and not on an earlier sample of the same seed.
IrPicture LastPicture()
{
    IrPicture p;
    for (auto& row : p.ch0)
        row.fill(0x55);
    for (auto& row : p.ch1)
        row.fill(0x55);
    for (auto& row : p.ch2)
        row.fill(0x55);
    return p;
}

CfChannels LastFrame()
{
    CfChannels ch;
    for (auto& channel : ch.ch)
        channel.fill(7);
    return ch;
}

void BM_RawPty(benchmark::State& state)
{
    const QByteArray stream = Stream([](int seed) { return IrStream(SampleIrPicture(seed)); });
    Pty pty;
    QElapsedTimer clock;
    qint64 nanoseconds = 0;
    for (auto _ : state) {
        clock.start();
        std::thread writer([&] { pty.Write(stream); });
        pty.ReadSlave(stream.size(), 4096);
        writer.join();
        nanoseconds += clock.nsecsElapsed();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * stream.size());
    g_rawBytesPerSecond = double(state.iterations()) * double(stream.size()) / (double(nanoseconds) / 1e9);
}

// The frame, shown, with one document of the kind and its serial link open on a pty.
template <typename View> void EndToEnd(benchmark::State& state, CMainFrame::DocKind kind, const QByteArray& stream,
                                       std::function<bool(View*)> done, std::function<void(View*)> reset)
{
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    Pty pty;
    CMainFrame frame;
    frame.show();
    QMdiSubWindow* sub = frame.NewDocument(kind);
    auto* view = qobject_cast<View*>(sub->widget());
    frame.SetPortDialogRunner([&](CComPortSettingDlg& dlg) {
        dlg.findChild<QComboBox*>(QLatin1String(CComPortSettingDlg::kPortCombo))->setEditText(pty.path);
        return true;
    });
    frame.OnOpenPort();
    if (frame.LinkKind() != CMainFrame::LinkSerial) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    QElapsedTimer clock;
    qint64 nanoseconds = 0;
    for (auto _ : state) {
        clock.start();
        std::thread writer([&] { pty.Write(stream); });
        while (!done(view))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        writer.join();
        nanoseconds += clock.nsecsElapsed();
        state.PauseTiming();
        reset(view); // the next round starts from an empty document
        state.ResumeTiming();
    }
    frame.OnClosePort();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * stream.size());
    const double rate = double(state.iterations()) * double(stream.size()) / (double(nanoseconds) / 1e9);
    if (g_rawBytesPerSecond > 0)
        state.counters["ratio_to_raw_pty"] = rate / g_rawBytesPerSecond;
    state.counters["peak_rss_MiB"] = benchcommon::PeakRssMiB();
}

void BM_SensipadIrEndToEnd(benchmark::State& state)
{
    const IrPicture last = LastPicture();
    const QByteArray stream = Stream([](int seed) { return IrStream(SampleIrPicture(seed)); }) + IrStream(last);
    EndToEnd<CIRView>(state, CMainFrame::DocKind::IR, stream,
                      [&](CIRView* view) { return view->GetDocument()->Picture() == last; },
                      [](CIRView* view) { view->GetDocument()->SetPicture(IrPicture{}); });
}

void BM_SensipadCfEndToEnd(benchmark::State& state)
{
    const CfChannels last = LastFrame();
    const QByteArray stream = Stream([](int seed) { return CfStream(SampleCfChannels(seed)); }) + CfStream(last);
    EndToEnd<CSENSIPADView>(state, CMainFrame::DocKind::CF, stream,
                            [&](CSENSIPADView* view) { return view->GetDocument()->Channels() == last; },
                            [](CSENSIPADView* view) { view->GetDocument()->SetChannels(CfChannels{}); });
}

BENCHMARK(BM_RawPty)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SensipadIrEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SensipadCfEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return benchcommon::RunWidgetBenchmarks(argc, argv);
}
