// Throughput of the machine link: bytes from the machine side of a pseudo-terminal through
// the serial port's watch thread to a receiver on the GUI thread, and the byte queue. Each
// serial path also moves the same bytes through a bare pseudo-terminal (one thread writing
// the master, one reading the slave) in the same iterations, and reports that rate and the
// ratio beside its own, with the process's peak memory.
#include "capture/core/LumicapLink.h"
#include "channelview/core/SensipadLink.h"
#include "link/ByteQueue.h"
#include "link/Comm_Port.h"
#include "platform/Files.h"
#include "serials/core/SerimarkLink.h"
#include "totals/core/SumoraLink.h"
#include "upgrade/core/FlashmondLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Pty
{
    Pty()
    {
        char name[128] = {};
        openpty(&master, &slave, name, nullptr, nullptr);
        termios tio{};
        tcgetattr(master, &tio);
        cfmakeraw(&tio);
        tcsetattr(master, TCSANOW, &tio);
        path = QString::fromLocal8Bit(name);
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
    int master = -1, slave = -1;
    QString path;
};

using Clock = std::chrono::steady_clock;

// The limit the link runs against: `total` bytes written to the master of a raw pty pair by
// a writer thread and read from its slave on this thread, 64 KiB at a time. Returns the
// seconds it took.
double RawPtySeconds(qint64 total, const QByteArray& chunk)
{
    Pty pty;
    termios tio{};
    tcgetattr(pty.slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(pty.slave, TCSANOW, &tio);
    std::vector<char> buffer(64 * 1024);
    const Clock::time_point start = Clock::now();
    std::thread writer([&] {
        for (qint64 sent = 0; sent < total; sent += chunk.size())
            platform::WriteAll(pty.master, chunk);
    });
    for (qint64 received = 0; received < total;) {
        pollfd p{pty.slave, POLLIN, 0};
        ::poll(&p, 1, 100);
        const ssize_t n = ::read(pty.slave, buffer.data(), buffer.size());
        if (n > 0)
            received += n;
    }
    writer.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double PeakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The serial path of one program: bytes written to the master arrive as PortData blocks
// (and, for the queue programs, are drained from the receive queue) on this thread.
void SerialPath(benchmark::State& state, machinelink::CommPortConfig config, int queueSlots)
{
    Pty pty;
    std::unique_ptr<machinelink::CByteQueue> queue(queueSlots ? new machinelink::CByteQueue(queueSlots)
                                                              : nullptr);
    machinelink::CComm_Port port(config, queue.get());
    qint64 received = 0;
    QObject::connect(&port, &machinelink::CComm_Port::PortData, [&](const QByteArray& block) {
        if (queue) {
            std::uint8_t b = 0;
            while (queue->GetByte(&b))
                ++received;
        } else {
            received += block.size();
        }
    });
    if (!port.OpenPort(pty.path, {.baud = 921600})) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    const QByteArray chunk(64 * 1024, 'x');
    constexpr qint64 perIteration = 16 << 20;
    double oursSeconds = 0;
    double rawSeconds = 0;
    for (auto _ : state) {
        received = 0;
        const Clock::time_point start = Clock::now();
        std::thread writer([&] {
            for (qint64 sent = 0; sent < perIteration; sent += chunk.size())
                platform::WriteAll(pty.master, chunk);
        });
        while (received < perIteration)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        writer.join();
        oursSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        // The peer, in turn with ours so that both see the same load.
        state.PauseTiming();
        rawSeconds += RawPtySeconds(perIteration, chunk);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * perIteration);
    const double bytes = double(state.iterations()) * double(perIteration);
    const double oursRate = bytes / oursSeconds;
    const double rawRate = bytes / rawSeconds;
    state.counters["ours_MB/s"] = oursRate / 1e6;
    state.counters["raw_pty_MB/s"] = rawRate / 1e6;
    state.counters["ours/raw"] = oursRate / rawRate;
    state.counters["peak_MiB"] = PeakMiB();
}

void BM_SerialPath_Lumicap(benchmark::State& s) { SerialPath(s, lumicap::PortConfig(), 0); }
void BM_SerialPath_Serimark(benchmark::State& s) { SerialPath(s, serials::PortConfig(), serials::kQueueSlots); }
void BM_SerialPath_Sumora(benchmark::State& s) { SerialPath(s, totals::PortConfig(), totals::kQueueSlots); }
void BM_SerialPath_Flashmond(benchmark::State& s) { SerialPath(s, flashmond::PortConfig(), flashmond::kQueueSlots); }
void BM_SerialPath_Sensipad(benchmark::State& s) { SerialPath(s, sensipad::PortConfig(), 0); }
BENCHMARK(BM_SerialPath_Lumicap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SerialPath_Serimark)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SerialPath_Sumora)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SerialPath_Flashmond)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SerialPath_Sensipad)->Unit(benchmark::kMillisecond)->UseRealTime();

// One thread putting and taking in turn, a block at a time.
void BM_ByteQueue_PutGet(benchmark::State& state)
{
    machinelink::CByteQueue q(totals::kQueueSlots);
    std::uint8_t b = 0;
    for (auto _ : state) {
        for (int i = 0; i < 8192; ++i)
            q.PutByte(std::uint8_t(i));
        for (int i = 0; i < 8192; ++i)
            q.GetByte(&b);
        benchmark::DoNotOptimize(b);
    }
    state.SetBytesProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_ByteQueue_PutGet);

// A producer and a consumer thread, as in the serial receiver.
void BM_ByteQueue_TwoThreads(benchmark::State& state)
{
    machinelink::CByteQueue q(serials::kQueueSlots);
    constexpr std::uint64_t perIteration = 8 << 20;
    for (auto _ : state) {
        std::thread producer([&] {
            for (std::uint64_t i = 0; i < perIteration;)
                i += q.PutByte(std::uint8_t(i));
        });
        std::uint8_t b = 0;
        for (std::uint64_t got = 0; got < perIteration;)
            got += q.GetByte(&b);
        producer.join();
    }
    state.SetBytesProcessed(state.iterations() * perIteration);
}
BENCHMARK(BM_ByteQueue_TwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
