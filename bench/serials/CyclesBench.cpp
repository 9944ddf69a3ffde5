// Short connections: 100 machines connect to the TCP server, are asked for their information,
// send it and close, and reconnect at once, for two minutes. Reports the cycles per second,
// the refused connections and what is left afterwards against the start: open descriptors,
// threads and resident memory.
#include "serials/core/FrameBuffer.h"
#include "serials/core/ListenSocket.h"
#include "serials/core/RecordQueue.h"

#include "BenchServer.h"
#include "tests/support/serials/LoopbackPeer.h"
#include "tests/support/serials/ProcessFigures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

int OpenFds()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

int Threads()
{
    return int(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// One machine's short connection: it sends its information and closes at once.
bool Cycle(quint16 port)
{
    static const QByteArray info =
        serials::BuildFrame(serials::kKindRequest, 'B', 2, std::array<std::uint8_t, 2>{12, 10}.data(), 9,
                            reinterpret_cast<const std::uint8_t*>("KV-77 1.0"));
    return testsupport::AnswerInfoAndLeave(port, info);
}

constexpr int kMachines = 100;

// kMachines machines cycle at once for `ms` milliseconds while this thread runs the server;
// then every connection is released and its parse thread joined (back to `threadsIdle`
// threads). Returns the cycles made; the failed ones are counted in `failed`.
long long CycleFor(qint64 ms, quint16 port, const serials::CListenSocket& server, int threadsIdle,
                   std::atomic<int>& failed)
{
    std::atomic<bool> stop{false};
    std::atomic<long long> made{0};
    std::atomic<int> running{kMachines};
    std::vector<std::thread> machines;
    for (int m = 0; m < kMachines; ++m)
        machines.emplace_back([&] {
            while (!stop.load()) {
                if (!Cycle(port))
                    ++failed;
                ++made;
            }
            --running;
        });
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    stop = true;
    while (running.load() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (auto& th : machines)
        th.join();
    for (int i = 0; i < 2000 && (server.ClientCount() != 0 || Threads() > threadsIdle); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return made.load();
}

void BM_TcpConnectCycles(benchmark::State& state)
{
    const qint64 seconds = state.range(0);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    QTemporaryDir dir;
    for (auto _ : state) {
        serials::CRecordQueue queue;
        const int threadsIdle = Threads();
        BenchOwner owner;
        serials::CListenSocket server(owner, queue);
        server.SetDataPath(dir.path());
        const quint16 port = ListenInRange(server, 40200, 40300);
        std::atomic<int> failed{0};
        // A warm-up round, so the start figures include what the first connections set up.
        CycleFor(2000, port, server, threadsIdle, failed);
        failed = 0;
        owner.refusals = 0;
        const int fds0 = OpenFds(), threads0 = Threads();
        const double rss0 = testsupport::ResidentMiB();
        QElapsedTimer clock;
        clock.start();
        const long long cycles = CycleFor(seconds * 1000, port, server, threadsIdle, failed);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state.counters["fds+"] = OpenFds() - fds0;
        state.counters["threads+"] = Threads() - threads0;
        state.counters["rssMiB0"] = rss0;
        state.counters["rssMiB+"] = testsupport::ResidentMiB() - rss0;
        state.counters["failed"] = failed.load();
        state.counters["refused"] = owner.refusals.load();
        state.counters["cycles/s"] = double(cycles) * 1e9 / double(std::max<qint64>(1, clock.nsecsElapsed()));
        server.CloseAll();
    }
}

} // namespace

BENCHMARK(BM_TcpConnectCycles)->Arg(120)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
