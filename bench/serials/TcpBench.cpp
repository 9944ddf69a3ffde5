// The TCP server under 100 machines that stream version-2 records at the same time: records
// per second from the machines' sockets through the connections' parse threads, the shared
// record queue and the writer thread into one SNI file.
#include "serials/core/FrameBuffer.h"
#include "serials/core/ListenSocket.h"
#include "serials/core/RealTimeItem.h"
#include "serials/core/RealTimeRecorder.h"

#include "BenchServer.h"
#include "Peers.h"
#include "RecordingRig.h"
#include "tests/support/serials/LoopbackPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

QByteArray Frame(std::uint8_t code, const QByteArray& data)
{
    const std::uint8_t commands[2] = {10, code};
    return serials::BuildFrame(2, 'R', 2, commands, int(data.size()),
                               reinterpret_cast<const std::uint8_t*>(data.constData()));
}

// What every machine sends: its start, then (the stream) its records and its end.
struct MachineBytes
{
    QByteArray start;
    QByteArray stream;
};

MachineBytes Version2Recording(int records)
{
    QByteArray header(84, '\0');
    header[0] = 2;
    MachineBytes bytes{Frame(20, header), QByteArray()};
    for (int i = 0; i < records; ++i)
        bytes.stream += Frame(21, QByteArray(4432, char(i & 0x7F)));
    bytes.stream += Frame(22, QByteArray());
    return bytes;
}

// One machine's thread: connects and starts, waits for `go`, then streams.
void StreamingMachine(quint16 port, const MachineBytes& bytes, const std::atomic<bool>& go,
                      std::atomic<int>& failed)
{
    const int fd = testsupport::ConnectLoopback(port);
    if (fd < 0 || !testsupport::SendAll(fd, bytes.start)) {
        ++failed;
        if (fd >= 0)
            ::close(fd);
        return;
    }
    while (!go.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!testsupport::SendAll(fd, bytes.stream))
        ++failed;
    // The server's information request is read before closing: closing with unread bytes
    // would reset the connection and discard what is still queued.
    ::shutdown(fd, SHUT_WR);
    char sink[256];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
}

// Runs the event loop until the recording has ended (`count` set); returns the longest gap
// between two 5 ms ticks, which shows whether the GUI thread kept turning.
qint64 RunUntilRecordingEnded(const int& count)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    tick.start(5);
    while (count < 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return longest;
}

// The peer, in the same run: the same streams over plain loopback sockets into one file.
void SetCopyFigures(benchmark::State& state, const QString& folder, const QByteArray& stream, int machines,
                    qint64 expected, double oursSeconds)
{
    const double oursMBs = double(state.iterations()) * double(expected) / std::max(1e-9, oursSeconds) / 1e6;
    const double copy = benchpeer::LoopbackCopySeconds(folder, stream, machines);
    const double copyMBs = copy > 0 ? double(qint64(machines) * stream.size()) / copy / 1e6 : 0;
    state.counters["MB/s"] = oursMBs;
    state.counters["copy MB/s"] = copyMBs;
    state.counters["vs copy"] = copyMBs > 0 ? oursMBs / copyMBs : 0;
    state.counters["peakRssMiB"] = benchpeer::PeakRssMiB();
}

void BM_TcpHundredMachines(benchmark::State& state)
{
    const int machines = 100;
    const int records = int(state.range(0));
    const MachineBytes bytes = Version2Recording(records);
    const qint64 expected = 84 + qint64(machines) * records * 4432;

    QTemporaryDir dir;
    int seconds = 0;
    qint64 longest = 0;
    double oursSeconds = 0;
    for (auto _ : state) {
        RecordingRig rig(dir.path(), seconds++);
        rig.recorder.Start();
        BenchOwner owner;
        serials::CListenSocket server(owner, rig.queue);
        server.SetDataPath(dir.path());
        const quint16 port = ListenInRange(server, 40000, 40100);
        // The machines connect and start at once (not timed); then all stream together.
        state.PauseTiming();
        std::atomic<bool> go{false};
        std::atomic<int> failed{0};
        std::vector<std::thread> senders;
        for (int i = 0; i < machines; ++i)
            senders.emplace_back([&] { StreamingMachine(port, bytes, go, failed); });
        while (server.RealTimeStreams().OpenStreams() + failed.load() < machines)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.ResumeTiming();
        QElapsedTimer streaming;
        streaming.start();
        go = true;
        longest = std::max(longest, RunUntilRecordingEnded(rig.count));
        oursSeconds += double(streaming.nsecsElapsed()) / 1e9;
        for (auto& t : senders)
            t.join();
        server.CloseAll();
        rig.recorder.Stop();
        if (failed.load() != 0 || rig.count != machines * records || QFileInfo(rig.path).size() != expected) {
            state.SkipWithError(QStringLiteral("records lost: %1 of %2, %3 bytes")
                                    .arg(rig.count)
                                    .arg(machines * records)
                                    .arg(QFileInfo(rig.path).size())
                                    .toStdString()
                                    .c_str());
            break;
        }
        QFile::remove(rig.path);
    }
    state.counters["records/s"] =
        benchmark::Counter(double(state.iterations() * machines * records), benchmark::Counter::kIsRate);
    state.counters["guiGapMs"] = double(longest); // the limit: under 500 ms
    SetCopyFigures(state, dir.path(), bytes.stream, machines, expected, oursSeconds);
}

} // namespace

BENCHMARK(BM_TcpHundredMachines)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
