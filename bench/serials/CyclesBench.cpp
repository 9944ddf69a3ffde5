// Short connections: 100 machines connect to the TCP server, are asked for their information,
// send it and close, and reconnect at once, for two minutes. Reports the cycles per second,
// the refused connections and what is left afterwards against the start: open descriptors,
// threads and resident memory.
#include "serials/core/FrameBuffer.h"
#include "serials/core/ListenSocket.h"
#include "serials/core/RealTimeItem.h"
#include "serials/core/SerimarkGlobals.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

class CycleOwner : public serials::ITcpServerOwner
{
public:
    explicit CycleOwner(QString path) : m_path(std::move(path)) {}
    QString ReceivedFilePath() const override { return m_path; }
    void RealTimeSNISendStart(const serials::FrameBuffer&) override {}
    void PostMessageBox(const QString&, const QString&) override { ++refusals; }
    void AddMachineRow(int, const QString&) override {}
    void RemoveMachineRow(int) override {}
    void SetMachineInfo(const QString&) override {}
    void OnFileTransferStarted(const QString&) override {}
    void OnFileTransferEnded(const QString&, bool) override {}
    std::atomic<int> refusals{0};

private:
    QString m_path;
};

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

double RssMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// One machine: connects, takes the server's information request, sends its information and
// closes at once (the server usually sees the close before it has read the frame).
bool Cycle(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    char request[14];
    int got = 0;
    while (ok && got < int(sizeof request)) {
        const ssize_t n = ::recv(fd, request + got, sizeof request - std::size_t(got), 0);
        ok = n > 0;
        got += int(std::max<ssize_t>(n, 0));
    }
    static const QByteArray info = serials::BuildFrame(serials::kKindRequest, 'B', 2,
                                                        std::array<std::uint8_t, 2>{12, 10}.data(), 9,
                                                        reinterpret_cast<const std::uint8_t*>("KV-77 1.0"));
    ok = ok && ::send(fd, info.constData(), std::size_t(info.size()), MSG_NOSIGNAL) == info.size();
    ::close(fd);
    return ok;
}

void BM_TcpConnectCycles(benchmark::State& state)
{
    const qint64 seconds = state.range(0);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    constexpr int kMachines = 100;
    QTemporaryDir dir;
    for (auto _ : state) {
        serials::CRecordQueue queue;
        const int threadsIdle = Threads();
        CycleOwner owner(dir.path());
        serials::CListenSocket server(owner, queue);
        quint16 port = 0;
        for (quint16 p = 40200; p < 40300 && !port; ++p)
            if (server.Listen(p))
                port = p;
        std::atomic<int> failed{0};
        // kMachines machines cycle at once for `ms` milliseconds; returns the cycles made.
        auto run = [&](qint64 ms) {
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
            // Every connection released and its parse thread joined.
            for (int i = 0; i < 2000 && (server.ClientCount() != 0 || Threads() > threadsIdle); ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return made.load();
        };
        // A warm-up round, so the start figures include what the first connections set up.
        run(2000);
        failed = 0;
        owner.refusals = 0;
        const int fds0 = OpenFds(), threads0 = Threads();
        const double rss0 = RssMiB();
        QElapsedTimer clock;
        clock.start();
        const long long cycles = run(seconds * 1000);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state.counters["fds+"] = OpenFds() - fds0;
        state.counters["threads+"] = Threads() - threads0;
        state.counters["rssMiB0"] = rss0;
        state.counters["rssMiB+"] = RssMiB() - rss0;
        state.counters["failed"] = failed.load();
        state.counters["refused"] = owner.refusals.load();
        state.counters["cycles/s"] = double(cycles) * 1e9 / double(std::max<qint64>(1, clock.nsecsElapsed()));
        server.CloseAll();
    }
}

} // namespace

BENCHMARK(BM_TcpConnectCycles)->Arg(120)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
