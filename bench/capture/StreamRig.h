#pragma once
// What the Lumicap end-to-end benchmarks share: the program's window connected to a fresh
// pseudo-terminal, the event-loop gap meter, and the stream benchmarks, which the offscreen
// program (bench_capture) and the one on a private X server (bench_capture_x11) both run.
//
// Bytes written to a pseudo-terminal's master go through the program's real serial port
// (watch thread, bounded hand-over), the real terminal view with its timers and its receive
// engine to the screen model and the page buffers, and on to the image viewers and graph
// windows, every window shown and painting. One benchmark per stream kind: text, FULL image
// data (two characters per pixel, ended by 0x12), second-protocol images (raw bytes between
// 0x87 0x8A "Z" sizes and 0x8D 0x90) and random bytes. Each stream but the random one ends
// with the machine's RESET frame and "DONE", so the run ends when "~DONE" is on the screen.
//
// Counters: each stream runs three times after one uncounted pass that opens the windows
// (its time is first_run_ms: what a program that has just started takes for the stream),
// and passes through a plain reader of the same kind of pseudo-terminal just before and just
// after each run; the mean of the two is the limit (raw_MBps) and the end-to-end rate's share
// of it is `ratio`, so both come from the same moment of the machine's load. worst_gap_ms is
// the longest the event loop went without running a 5 ms timer, longest_block_ms and
// longest_paint_ms the longest single received block and paint, peak_MiB the process's peak
// resident memory so far. Per run: gui_cpu_ms is the GUI thread's time on a processor,
// gui_queued_ms its time ready but waiting for one (what the machine's load takes), and on
// an X server xserver_cpu_ms the server's time on a processor (painting what the windows
// hand over), so a run's wall time shows how much the GUI thread was busy.
#include "capture/ui/LumicapDoc.h"
#include "capture/ui/LumicapView.h"
#include "capture/ui/MainFrm.h"

#include "bench/BenchCommon.h"
#include "bench/BenchPty.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <thread>
#include <unistd.h>

namespace lumicapbench {

using namespace lumicap;

inline constexpr int kStreamBytes = 16 << 20;
inline const QByteArray kTail = "x" + QByteArray::fromHex("878a2f270f270f72657365748d90") + "DONE";

using Pty = BenchPty;

inline QByteArray TextStream()
{
    QByteArray s;
    while (s.size() < kStreamBytes)
        s += "N:0123 D:271 The quick brown fox jumps over the lazy dog 0123456789\r\n";
    return s;
}

// 1000 x 500 pixels per image, each as two hexadecimal characters.
inline QByteArray FullImageStream(int* images)
{
    QByteArray image = QByteArray::fromHex("1503e8"
                                           "1801f4"
                                           "0f");
    QByteArray row;
    for (int i = 0; i < 1000; ++i)
        row += "A5";
    for (int r = 0; r < 500; ++r)
        image += row;
    image += char(0x12);
    QByteArray s;
    *images = 0;
    while (s.size() < kStreamBytes) {
        s += image;
        ++*images;
    }
    return s;
}

// 1000 x 1000 raw bytes of any value per image, closed by 8D 90.
inline QByteArray SecondProtocolStream(int* images)
{
    QByteArray image = QByteArray::fromHex("878a5a"
                                           "03e8"
                                           "03e8");
    for (int i = 0; i < 1000 * 1000; ++i) {
        const char b = char((i * 7) & 0xFF);
        image += b == char(0x87) ? char(0x86) : b; // no RESET frame inside
    }
    image += QByteArray::fromHex("8d90");
    QByteArray s;
    *images = 0;
    while (s.size() < kStreamBytes) {
        s += image;
        ++*images;
    }
    return s;
}

inline QByteArray RandomStream(qsizetype size, std::uint32_t seed)
{
    std::mt19937 random(seed);
    QByteArray s(size, Qt::Uninitialized);
    for (auto& b : s)
        b = char(random() & 0xFF);
    return s;
}

// Bytes per second of `stream` through a fresh pseudo-terminal read by a plain thread in
// blocks of the port's size: the limit the end-to-end rate is compared with.
inline double RawPtyRate(const QByteArray& stream)
{
    Pty pty;
    QElapsedTimer clock;
    clock.start();
    std::thread writer([&] { pty.Write(stream.constData(), stream.size()); });
    pty.ReadSlave(stream.size(), 8193);
    writer.join();
    return double(stream.size()) / std::max(1e-9, double(clock.nsecsElapsed()) / 1e9);
}

inline qint64 RssBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// The program's window, connected to a fresh pseudo-terminal.
struct Program
{
    Pty pty;
    CLumicapDoc doc;
    std::unique_ptr<CMainFrame> frame;
    Program()
    {
        frame = std::make_unique<CMainFrame>(&doc);
        frame->show();
        auto* port = frame->Bars().Control<QComboBox>(CLumicapBars::ConnectBar, 1000);
        port->setEditText(pty.path);
        frame->Bars().Control<QPushButton>(CLumicapBars::ConnectBar, 1008)->click();
    }
    CLumicapView& View() { return *frame->View(); }
    bool Connected() { return View().Link().LinkKind() == CLumicapView::LinkSerial; }
    bool Done()
    {
        return View().Engine().State() == CReceiveEngine::RecvState::Idle &&
               View().Screen().RowText(0) == "~DONE";
    }
};

// Event-loop gaps: the longest time between two runs of a 5 ms timer.
struct GapMeter
{
    QTimer tick;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    GapMeter()
    {
        QObject::connect(&tick, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
        clock.start();
        tick.setTimerType(Qt::PreciseTimer);
        tick.start(5);
    }
};

// Where a run's time went besides its rate: the GUI thread's time on a processor and its
// time waiting for one (the machine's load), and the X server's time on a processor when the
// windows are on one (its process id set by the program that started it), all from the
// kernel's scheduler figures (/proc/.../schedstat), in nanoseconds.
struct SchedTimes
{
    qint64 guiRunNs = 0;
    qint64 guiQueueNs = 0;
    qint64 serverRunNs = 0;

    // The X server whose time a run counts (0: none).
    static pid_t& ServerPid()
    {
        static pid_t pid = 0;
        return pid;
    }
    static SchedTimes Now(pid_t guiThread)
    {
        SchedTimes t;
        Read(QStringLiteral("/proc/self/task/%1/schedstat").arg(guiThread), &t.guiRunNs, &t.guiQueueNs);
        if (ServerPid() > 0) {
            qint64 unused = 0;
            Read(QStringLiteral("/proc/%1/schedstat").arg(ServerPid()), &t.serverRunNs, &unused);
        }
        return t;
    }
    SchedTimes operator-(const SchedTimes& o) const
    {
        return {guiRunNs - o.guiRunNs, guiQueueNs - o.guiQueueNs, serverRunNs - o.serverRunNs};
    }
    SchedTimes& operator+=(const SchedTimes& o)
    {
        guiRunNs += o.guiRunNs;
        guiQueueNs += o.guiQueueNs;
        serverRunNs += o.serverRunNs;
        return *this;
    }
    // Per run, in milliseconds.
    void Report(benchmark::State& state, double runs) const
    {
        state.counters["gui_cpu_ms"] = double(guiRunNs) / 1e6 / runs;
        state.counters["gui_queued_ms"] = double(guiQueueNs) / 1e6 / runs;
        if (ServerPid() > 0)
            state.counters["xserver_cpu_ms"] = double(serverRunNs) / 1e6 / runs;
    }

private:
    static void Read(const QString& path, qint64* run, qint64* queued)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QList<QByteArray> fields = file.readAll().split(' ');
        *run = fields.value(0).toLongLong();
        *queued = fields.value(1).toLongLong();
    }
};

// How a run knows the program took the whole stream: by the RESET frame and "~DONE" on the
// screen at its end (which also closes every viewer), or, for a stream that leaves the
// program wherever it happens to end (random bytes, as from a noisy line that never stops),
// by the count of bytes the view handed to its engine.
enum class RunEnd
{
    ResetTail,
    ByteCount
};

// Runs `stream` end to end once per iteration; `images` is the number of viewer requests
// it makes (a RESET frame adds one, "destroy all"), -1 when not checked.
inline void EndToEnd(benchmark::State& state, const QByteArray& body, int images, RunEnd end = RunEnd::ResetTail)
{
    const QByteArray stream = end == RunEnd::ResetTail ? body + kTail : body;
    Program program;
    if (!program.Connected()) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    benchcommon::PeerRun run;
    SchedTimes sched;
    const pid_t guiThread = pid_t(::gettid());
    // One pass of the stream end to end: the program's time for it.
    auto pass = [&] {
        // The screen is cleared so "~DONE" shows only once this run's tail arrived.
        program.View().Screen().ClearScreen();
        QElapsedTimer clock;
        clock.start();
        const qint64 received = program.View().ReceivedBytes() + stream.size();
        auto done = [&] {
            return end == RunEnd::ResetTail ? program.Done() : program.View().ReceivedBytes() >= received;
        };
        GapMeter gaps;
        std::thread writer([&] { program.pty.Write(stream.constData(), stream.size()); });
        while (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        writer.join();
        run.worstGapMs = std::max<std::int64_t>(run.worstGapMs, gaps.worst);
        return double(clock.nsecsElapsed()) / 1e9;
    };
    // A warm-up pass, not counted: the figure is the rate of a running program whose windows
    // are open, not the one-time cost of opening them (their first paint loads fonts and
    // styles), which a stream of 16 MB would otherwise carry as a large share.
    const double firstSeconds = pass();
    run.worstGapMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double rawBefore = double(stream.size()) / RawPtyRate(stream);
        state.ResumeTiming();
        const qint64 before = program.View().ViewerRequestCount();
        const SchedTimes start = SchedTimes::Now(guiThread);
        run.ownSeconds += pass();
        sched += SchedTimes::Now(guiThread) - start;
        // The machine's load moves: the limit is the mean of a read just before and just after.
        state.PauseTiming();
        run.rawSeconds += (rawBefore + double(stream.size()) / RawPtyRate(stream)) / 2;
        state.ResumeTiming();
        if (images >= 0 && program.View().ViewerRequestCount() - before != images + 1) {
            state.SkipWithError("not every image arrived");
            break;
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * stream.size());
    run.Report(state, double(state.iterations()) * double(stream.size()));
    sched.Report(state, double(std::max<benchmark::IterationCount>(1, state.iterations())));
    state.counters["first_run_ms"] = firstSeconds * 1e3;
    state.counters["longest_block_ms"] = double(program.View().LongestBlockMs());
    state.counters["longest_paint_ms"] = double(program.View().LongestPaintMs());
}

inline void BM_LumicapText(benchmark::State& state)
{
    EndToEnd(state, TextStream(), 0);
}
inline void BM_LumicapFullImage(benchmark::State& state)
{
    int images = 0;
    const QByteArray s = FullImageStream(&images);
    EndToEnd(state, s, images);
}
inline void BM_LumicapSecondProtocol(benchmark::State& state)
{
    int images = 0;
    const QByteArray s = SecondProtocolStream(&images);
    EndToEnd(state, s, images);
}
inline void BM_LumicapRandom(benchmark::State& state)
{
    EndToEnd(state, RandomStream(kStreamBytes, 1234), -1, RunEnd::ByteCount);
}

} // namespace lumicapbench
