// Lumicap end to end on a real X server: the stream benchmarks of StreamRig.h with every
// window (the main window, the image viewers, the graph windows) on a private Xvfb through
// Qt's xcb platform, so painting, the hand-over of every repaint to the X server and window
// raising cost what they cost on a desktop. Peer and counters as in bench_capture, with the X
// server's processor time per run beside them (xserver_cpu_ms).
#include "bench/BenchMain.h"
#include "bench/BenchXServer.h"
#include "bench/capture/StreamRig.h"

#include <cstdio>

using namespace lumicapbench;

BENCHMARK(BM_LumicapText)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LumicapFullImage)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LumicapSecondProtocol)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LumicapRandom)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    BenchXServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "bench_capture_x11: Xvfb is not installed or did not start "
                             "(scripts/install-deps installs it)\n");
        return 1;
    }
    SchedTimes::ServerPid() = server.pid;
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", QByteArray::fromStdString(server.display));
    return benchcommon::RunWidgetBenchmarks(argc, argv);
}
