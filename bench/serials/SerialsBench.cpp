// Real-time recording throughput: records per second from machine frames through the frame
// parser, the dispatcher, the record queue and the writer thread into an SNI file, for
// version-2 (4432-byte) and version-7 (5400-byte) records.
#include "serials/core/FrameBuffer.h"
#include "serials/core/FrameDispatcher.h"
#include "serials/core/RecordQueue.h"
#include "serials/core/RealTimeRecorder.h"

#include "Peers.h"
#include "RecordingRig.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <atomic>

namespace {

// Stands in for the frame host: only the two recording hooks do work, and the other calls are
// dropped. RecordingStart pushes a start item onto the rig's queue, and RecordingEnd hands the end
// to the dispatcher.
class BenchHost : public serials::IFrameHost
{
public:
    BenchHost(QString path, serials::CFrameDispatcher*& dispatcher, serials::CRecordQueue& queue)
        : m_path(std::move(path)), m_dispatcher(dispatcher), m_queue(queue)
    {
    }
    void SendFrame(int, int, const std::uint8_t*, int, const std::uint8_t*) override {}
    QString DataPath() const override { return m_path; }
    void FileTransferStarted(const QString&) override {}
    void FileTransferEnded(const QString&, bool) override {}
    void FileOpenFailed(const QString&) override {}
    void RecordingStart(const serials::FrameBuffer& frame) override
    {
        m_queue.Push(serials::RealTimeItem::FromFrame(serials::RealTimeItem::kStart, frame));
    }
    void RecordingEnd() override { m_dispatcher->QueueRecordingEnd(); }
    void MachineInfo(const QString&) override {}

private:
    QString m_path;
    // This is a reference to the caller's pointer, not a copy. The dispatcher takes the host and
    // so is built after it; the pointer is filled in afterwards and read only when RecordingEnd
    // runs.
    serials::CFrameDispatcher*& m_dispatcher;
    serials::CRecordQueue& m_queue;
};

// Wraps `data` in a machine frame whose two command bytes are 10 and `code`. The stream below uses
// 20 for the start (header), 21 for each record and 22 for the end.
QByteArray Frame(std::uint8_t code, const QByteArray& data)
{
    const std::uint8_t commands[2] = {10, code};
    return serials::BuildFrame(2, 'B', 2, commands, int(data.size()),
                               reinterpret_cast<const std::uint8_t*>(data.constData()));
}

// The whole machine stream is built once, outside the timed loop; each iteration records it into a
// new file and checks it. Example: version 2 with 20,000 records of 4432 bytes expects 84 + 20,000
// × 4432 = 88,640,084 bytes.
void RecordsToFile(benchmark::State& state, int version, int headerSize, int recordSize)
{
    const int records = int(state.range(0));
    QByteArray header(headerSize, '\0');
    // The header's first byte carries the version.
    header[0] = char(version);
    QByteArray stream = Frame(20, header);
    for (int i = 0; i < records; ++i) {
        // Each record is filled with its index masked to 7 bits, so neighbouring records differ.
        QByteArray record(recordSize, char(i & 0x7F));
        stream += Frame(21, record);
    }
    stream += Frame(22, QByteArray());

    QTemporaryDir dir;
    // Each iteration takes the next second on the rig's clock, so each recording gets a file name
    // of its own.
    int seconds = 0;
    qint64 expectedSize = headerSize + qint64(records) * recordSize;
    double oursSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        RecordingRig rig(dir.path(), seconds++);
        rig.recorder.Start();

        // Stays null until the dispatcher exists below; the host reads it only when the end frame
        // is dispatched inside the feed loop.
        serials::CFrameDispatcher* dispatcherRef = nullptr;
        BenchHost host(dir.path(), dispatcherRef, rig.queue);
        serials::CFrameDispatcher dispatcher(host, rig.queue);
        dispatcherRef = &dispatcher;
        serials::FrameParser parser;
        // The machine's bytes arrive in blocks of up to 5000 bytes, as the serial port reads them.
        for (int at = 0; at < stream.size(); at += 5000)
            parser.Feed(reinterpret_cast<const std::uint8_t*>(stream.constData()) + at,
                        std::size_t(std::min<qsizetype>(5000, stream.size() - at)),
                        [&](const serials::FrameBuffer& f) { dispatcher.DispatchFrame(f); });
        // The recorder reports on this thread, as it does to the window.
        while (rig.count < 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        rig.recorder.Stop();
        oursSeconds += double(clock.nsecsElapsed()) / 1e9;
        // A lost record shows either in the count the recorder reported or in a file size other
        // than header plus records; the first mismatch ends the run.
        if (rig.count != records || QFileInfo(rig.path).size() != expectedSize) {
            state.SkipWithError("records lost");
            break;
        }
        // Removing each recording keeps the temporary folder from growing by one file per
        // iteration.
        QFile::remove(rig.path);
    }
    state.SetItemsProcessed(state.iterations() * records);
    state.counters["records/s"] =
        benchmark::Counter(double(state.iterations() * records), benchmark::Counter::kIsRate);
    // The peer, in the same run: dd writes the same bytes and syncs them.
    const double oursMBs =
        double(state.iterations()) * double(expectedSize) / std::max(1e-9, oursSeconds) / 1e6;
    // dd writes the bytes once, after the loop, while ours is averaged over all iterations:
    // iterations × size / total seconds.
    const double dd = benchpeer::DdSeconds(dir.path(), expectedSize);
    state.counters["MB/s"] = oursMBs;
    state.counters["dd MB/s"] = dd > 0 ? double(expectedSize) / dd / 1e6 : 0;
    // Above 1 the recorder outran dd; it is 0 when dd failed.
    state.counters["vs dd"] = dd > 0 ? oursMBs / (double(expectedSize) / dd / 1e6) : 0;
    state.counters["peakRssMiB"] = benchpeer::PeakRssMiB();
}

void BM_RecordsVersion2(benchmark::State& state)
{
    // 84-byte header and 4432-byte records; version 7 below uses 136 and 5400.
    RecordsToFile(state, 2, 84, 4432);
}
void BM_RecordsVersion7(benchmark::State& state)
{
    RecordsToFile(state, 7, 136, 5400);
}

} // namespace

BENCHMARK(BM_RecordsVersion2)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordsVersion7)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The large Excel export's child process (ExportBench.cpp).
int RunExcelChild(const QString& path);

int main(int argc, char** argv)
{
    // The paging benchmark builds the list's widgets, without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application object is made before either path runs; with the offscreen platform set
    // above, widgets can be built without a display.
    QApplication app(argc, argv);
    // With `--excel-child <path>` the process runs only the export child and returns its exit
    // code, running no benchmark.
    if (argc == 3 && QByteArray(argv[1]) == "--excel-child")
        return RunExcelChild(QString::fromLocal8Bit(argv[2]));
    // Initialize takes the benchmark flags out of argc and argv before the run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
