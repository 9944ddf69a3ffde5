// The end of a recording: from the end item entering the record queue to the window's
// "recording ended" signal, after recordings of 10 and of 1,000,000 records. The record count
// is written in place, so the end costs the same for both.
#include "serials/core/RealTimeItem.h"
#include "serials/core/RealTimeRecorder.h"

#include "RecordingRig.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::unique_ptr<serials::RealTimeItem> Item(int version, const QByteArray& data)
{
    serials::FrameBuffer f;
    f.dataLength = int(data.size());
    std::memcpy(f.data, data.constData(), std::size_t(data.size()));
    return serials::RealTimeItem::FromFrame(version, f);
}

void BM_RecordingEnd(benchmark::State& state)
{
    const int records = int(state.range(0));
    // Version 250: the smallest records (1396 bytes), so a million fit in 1.4 GB.
    const QByteArray header = QByteArray::fromHex("FA00000000000000");
    const QByteArray record = QByteArray::fromHex("070000010201") + QByteArray(1344, '\x5A');
    QTemporaryDir dir;
    int seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RecordingRig rig(dir.path(), seconds++);
        int lastRow = 0;
        QObject::connect(&rig.recorder, &serials::CRealTimeRecorder::RowsReady, &rig.recorder,
                         [&](int recording) {
                             const auto rows = rig.recorder.TakeRows(recording);
                             if (!rows.empty())
                                 lastRow = rows.back().number;
                         });
        rig.recorder.Start();
        rig.queue.Push(Item(serials::RealTimeItem::kStart, header));
        for (int i = 0; i < records; ++i) {
            rig.queue.Push(Item(250, record));
            while (rig.queue.Size() > 4096) // the writer keeps up; memory stays small
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        // Every record written and flushed (the writer flushes when the queue runs dry).
        while (lastRow < records)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // In a recording the writeback the writer starts as it goes has long finished when
        // the end comes (records arrive at the machines' pace); here the records came at
        // disk speed, so the wait for it is left out of the end's time unless "unsynced".
        if (state.range(1) == 0) {
            const QString file = QDir(dir.path()).entryList(QDir::Files).value(0);
            const int fd = ::open(QFile::encodeName(dir.filePath(file)).constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ::fdatasync(fd);
                ::close(fd);
            }
        }
        state.ResumeTiming();
        rig.queue.Push(serials::RealTimeItem::End());
        while (rig.count < 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.PauseTiming();
        rig.recorder.Stop();
        if (rig.count != records) {
            state.SkipWithError("records lost");
            break;
        }
        QFile::remove(rig.path);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_RecordingEnd)
    ->ArgNames({"records", "unsynced"})
    ->Args({10, 0})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
