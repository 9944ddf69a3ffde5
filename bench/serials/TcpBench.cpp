// The TCP server under 100 machines that stream version-2 records at the same time: records
// per second from the machines' sockets through the connections' parse threads, the shared
// record queue and the writer thread into one SNI file.
#include "serials/core/FrameBuffer.h"
#include "serials/core/ListenSocket.h"
#include "serials/core/RealTimeItem.h"
#include "serials/core/RealTimeRecorder.h"

#include "Peers.h"
#include "RecordingRig.h"
#include "serials/core/SerimarkGlobals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class BenchOwner : public serials::ITcpServerOwner
{
public:
    BenchOwner(QString path, serials::CRecordQueue& queue, std::atomic<bool>& realTime)
        : m_path(std::move(path)), m_queue(queue), m_realTime(realTime)
    {
    }
    QString ReceivedFilePath() const override { return m_path; }
    void RealTimeSNISendStart(const serials::FrameBuffer& frame) override
    {
        ++starts;
        bool idle = false;
        if (m_realTime.compare_exchange_strong(idle, true))
            m_queue.Push(serials::RealTimeItem::FromFrame(serials::RealTimeItem::kStart, frame));
    }
    void PostMessageBox(const QString&, const QString&) override {}
    void AddMachineRow(int, const QString&) override { ++rows; }
    void RemoveMachineRow(int) override { --rows; }
    void SetMachineInfo(const QString&) override {}
    void OnFileTransferStarted(const QString&) override {}
    void OnFileTransferEnded(const QString&, bool) override {}
    int rows = 0;
    std::atomic<int> starts{0};

private:
    QString m_path;
    serials::CRecordQueue& m_queue;
    std::atomic<bool>& m_realTime;
};

QByteArray Frame(std::uint8_t code, const QByteArray& data)
{
    const std::uint8_t commands[2] = {10, code};
    return serials::BuildFrame(2, 'R', 2, commands, int(data.size()),
                               reinterpret_cast<const std::uint8_t*>(data.constData()));
}

int ConnectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

bool SendAll(int fd, const QByteArray& bytes)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + at, std::size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

void BM_TcpHundredMachines(benchmark::State& state)
{
    const int machines = 100;
    const int records = int(state.range(0));
    QByteArray header(84, '\0');
    header[0] = 2;
    const QByteArray start = Frame(20, header);
    QByteArray stream;
    for (int i = 0; i < records; ++i)
        stream += Frame(21, QByteArray(4432, char(i & 0x7F)));
    stream += Frame(22, QByteArray());
    const qint64 expected = 84 + qint64(machines) * records * 4432;

    QTemporaryDir dir;
    int seconds = 0;
    qint64 longest = 0;
    double oursSeconds = 0;
    for (auto _ : state) {
        RecordingRig rig(dir.path(), seconds++);
        serials::CRecordQueue& queue = rig.queue;
        serials::CRealTimeRecorder& recorder = rig.recorder;
        const QString& path = rig.path;
        const int& count = rig.count;
        recorder.Start();
        BenchOwner owner(dir.path(), queue, rig.realTime);
        serials::CListenSocket server(owner, queue);
        quint16 port = 0;
        for (quint16 p = 40000; p < 40100 && !port; ++p)
            if (server.Listen(p))
                port = p;
        // The machines connect and start at once (not timed); then all stream together.
        state.PauseTiming();
        std::atomic<bool> go{false};
        std::atomic<int> failed{0};
        std::vector<std::thread> senders;
        for (int i = 0; i < machines; ++i)
            senders.emplace_back([&] {
                const int fd = ConnectLoopback(port);
                if (fd < 0 || !SendAll(fd, start)) {
                    ++failed;
                    return;
                }
                while (!go.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (!SendAll(fd, stream))
                    ++failed;
                // The server's information request is read before closing: closing with
                // unread bytes would reset the connection and discard what is still queued.
                ::shutdown(fd, SHUT_WR);
                char sink[256];
                while (::recv(fd, sink, sizeof sink, 0) > 0) {
                }
                ::close(fd);
            });
        while (owner.starts.load() + failed.load() < machines)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.ResumeTiming();
        QElapsedTimer streaming;
        streaming.start();
        go = true;
        // The GUI thread keeps turning: the longest gap between two 5 ms ticks.
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        tick.start(5);
        while (count < 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        tick.stop();
        oursSeconds += double(streaming.nsecsElapsed()) / 1e9;
        for (auto& t : senders)
            t.join();
        server.CloseAll();
        recorder.Stop();
        if (failed.load() != 0 || count != machines * records || QFileInfo(path).size() != expected) {
            state.SkipWithError(QStringLiteral("records lost: %1 of %2, %3 bytes")
                                    .arg(count)
                                    .arg(machines * records)
                                    .arg(QFileInfo(path).size())
                                    .toStdString()
                                    .c_str());
            break;
        }
        QFile::remove(path);
    }
    state.counters["records/s"] =
        benchmark::Counter(double(state.iterations() * machines * records), benchmark::Counter::kIsRate);
    state.counters["guiGapMs"] = double(longest); // the limit: under 500 ms
    // The peer, in the same run: the same streams over plain loopback sockets into one file.
    const double oursMBs = double(state.iterations()) * double(expected) / std::max(1e-9, oursSeconds) / 1e6;
    const double copy = benchpeer::LoopbackCopySeconds(dir.path(), stream, machines);
    const double copyMBs = copy > 0 ? double(qint64(machines) * stream.size()) / copy / 1e6 : 0;
    state.counters["MB/s"] = oursMBs;
    state.counters["copy MB/s"] = copyMBs;
    state.counters["vs copy"] = copyMBs > 0 ? oursMBs / copyMBs : 0;
    state.counters["peakRssMiB"] = benchpeer::PeakRssMiB();
}

} // namespace

BENCHMARK(BM_TcpHundredMachines)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
