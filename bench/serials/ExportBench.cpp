// Exports through the main window, end to end: the button pressed, the worker reading its
// own handle, the progress dialog stepped on the GUI thread, the file written. Besides the
// rate it reports how far the progress bar moved and the longest pause of the GUI thread
// (a 5 ms timer's largest gap), which shows the window answering meanwhile.
//
// BM_ExcelExportLarge runs the same export of a large file in a fresh child process of this
// program (`--excel-child FILE`), so that the child's peak resident memory is the export's,
// and measures two peers in the same run: a plain sequential read of the SNI file (its
// pages dropped from the cache first) and a sequential write of as many bytes as the
// workbook holds, synced (dd with fdatasync).
#include "BenchWindow.h"
#include "platform/Files.h"
#include "serials/core/SerimarkTexts.h"
#include "serials/ui/SerimarkDlg.h"
#include "widgets/DlgProgress.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace serials;

namespace {

// A version-2 file of `count` records, each with a serial text and a 160 x 20 image.
bool WriteV2(const QString& path, int count)
{
    QByteArray image(4320, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 7) & 0xFF);
    return benchserials::WriteV2File(path, count, [&](qint64 i) {
        QByteArray record = benchserials::SerialRecord(i);
        record.replace(112, image.size(), image);
        return record;
    });
}

// A version-2 file of `count` records whose images all differ (a grey ramp moved by the
// record number, with a little noise), as a day of real notes does: identical pictures would
// let a writer keep one copy.
bool WriteDistinctV2(const QString& path, qint64 count)
{
    std::uint32_t noise = 12345;
    return benchserials::WriteV2File(path, count, [&](qint64 i) {
        QByteArray record = benchserials::SerialRecord(i);
        for (int p = 0; p < 3200; ++p) {
            noise = noise * 1664525u + 1013904223u;
            const int x = p % 160, y = p / 160;
            record[112 + p] = char((x + y * 3 + int(i % 97)) ^ int((noise >> 28) & 3));
        }
        return record;
    });
}

void RunExport(benchmark::State& state, int button, serials::CSniExport& (CSerimarkDlg::*worker)())
{
    const int count = int(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.SNI"));
    if (!WriteV2(path, count)) {
        state.SkipWithError("file");
        return;
    }
    benchserials::BenchWindow window(dir.path());
    CSerimarkDlg& dlg = window.dlg;
    if (!dlg.OpenSniFile(path)) {
        state.SkipWithError("open");
        return;
    }
    auto* progress = qobject_cast<widgets::CDlgProgress*>(dlg.ProgressDlg());
    double maxGapMs = 0;
    int maxPos = 0;
    for (auto _ : state) {
        QElapsedTimer gap;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            maxGapMs = std::max(maxGapMs, double(gap.nsecsElapsed()) / 1e6);
            gap.restart();
            if (progress)
                maxPos = std::max(maxPos, progress->Bar()->Pos());
        });
        QEventLoop loop;
        const auto done = QObject::connect(&(dlg.*worker)(), &serials::CSniExport::Finished, &loop,
                                           &QEventLoop::quit, Qt::QueuedConnection);
        QTest::mouseClick(static_cast<QPushButton*>(dlg.Control(button)), Qt::LeftButton);
        gap.start();
        ticker.start();
        loop.exec();
        QObject::disconnect(done);
    }
    state.counters["records/s"] =
        benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["progress steps"] = maxPos;
    state.counters["max GUI gap ms"] = maxGapMs;
}

void BM_ExcelExport(benchmark::State& state)
{
    RunExport(state, CSerimarkDlg::IDC_MAKE_EXCEL, &CSerimarkDlg::ExcelExport);
}
// The child: opens the file in the main window, presses Make Excel and waits for the end.
// Prints the records per second, its peak resident memory and the longest GUI-thread pause.
int ExcelChild(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    benchserials::BenchWindow window(folder);
    CSerimarkDlg& dlg = window.dlg;
    if (!dlg.OpenSniFile(path))
        return 2;
    QElapsedTimer gap;
    double maxGapMs = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        maxGapMs = std::max(maxGapMs, double(gap.nsecsElapsed()) / 1e6);
        gap.restart();
    });
    QEventLoop loop;
    bool ok = false;
    int written = 0;
    QObject::connect(
        &dlg.ExcelExport(), &serials::CSniExport::Finished, &loop,
        [&](const serials::ExportResult& r) {
            ok = r.ok && !r.stopped;
            written = r.written;
            loop.quit();
        },
        Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(static_cast<QPushButton*>(dlg.Control(CSerimarkDlg::IDC_MAKE_EXCEL)), Qt::LeftButton);
    gap.start();
    ticker.start();
    loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("written=%d seconds=%.3f peak_kb=%ld gap_ms=%.1f\n", written, seconds, usage.ru_maxrss,
                maxGapMs);
    std::fflush(stdout);
    return ok ? 0 : 1;
}

// Seconds to read the file from the disk in 1 MiB pieces (its cached pages dropped first).
double ReadSeconds(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    std::vector<char> buffer(1 << 20);
    QElapsedTimer clock;
    clock.start();
    while (platform::ReadFull(fd, buffer.data(), qsizetype(buffer.size())) > 0) {
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    ::close(fd);
    return seconds;
}

// Seconds for dd to write `bytes` (whole MiB) beside it and sync them.
double DiskWriteSeconds(const QString& folder, qint64 bytes)
{
    const QString target = folder + QStringLiteral("/dd.out");
    QElapsedTimer clock;
    clock.start();
    QProcess dd;
    dd.start(QStringLiteral("dd"),
             {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + target, QStringLiteral("bs=1M"),
              QStringLiteral("count=%1").arg(std::max<qint64>(1, bytes >> 20)),
              QStringLiteral("conv=fdatasync")});
    dd.waitForFinished(-1);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    QFile::remove(target);
    return seconds;
}

void BM_ExcelExportLarge(benchmark::State& state)
{
    const qint64 count = state.range(0);
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/excel-bench-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("large.SNI"));
    if (!WriteDistinctV2(path, count)) {
        state.SkipWithError("file");
        return;
    }
    const QString workbook = dir.filePath(QStringLiteral("LARGE.xlsx"));
    double exportSeconds = 0, readSeconds = 0, writeSeconds = 0, peakMb = 0, gapMs = 0;
    qint64 workbookBytes = 0;
    for (auto _ : state) {
        QFile::remove(workbook);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--excel-child"), path});
        child.waitForFinished(-1);
        const QString out = QString::fromLatin1(child.readAllStandardOutput());
        const QRegularExpressionMatch m =
            QRegularExpression(
                QStringLiteral("written=(\\d+) seconds=([\\d.]+) peak_kb=(\\d+) gap_ms=([\\d.]+)"))
                .match(out);
        if (child.exitCode() != 0 || !m.hasMatch() || m.captured(1).toLongLong() != count) {
            state.SkipWithError("export failed");
            return;
        }
        exportSeconds = m.captured(2).toDouble();
        peakMb = m.captured(3).toDouble() / 1024;
        gapMs = std::max(gapMs, m.captured(4).toDouble());
        workbookBytes = QFileInfo(workbook).size();
        state.SetIterationTime(exportSeconds);
        readSeconds = ReadSeconds(path);
        writeSeconds = DiskWriteSeconds(dir.path(), workbookBytes);
    }
    const double sniMb = double(QFileInfo(path).size()) / (1 << 20);
    const double workbookMb = double(workbookBytes) / (1 << 20);
    state.counters["records/s"] = double(count) / exportSeconds;
    state.counters["peak RSS MB"] = peakMb;
    state.counters["max GUI gap ms"] = gapMs;
    state.counters["SNI MB"] = sniMb;
    state.counters["xlsx MB"] = workbookMb;
    state.counters["SNI read MB/s"] = sniMb / readSeconds;
    state.counters["disk write MB/s"] = workbookMb / writeSeconds;
    // How many times as long as reading the file, and as writing the workbook's bytes.
    state.counters["x read"] = exportSeconds / readSeconds;
    state.counters["x write"] = exportSeconds / writeSeconds;
    std::printf("load average %s", qPrintable(QString::fromLatin1([] {
                    QFile f(QStringLiteral("/proc/loadavg"));
                    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("?\n");
                }())));
}
BENCHMARK(BM_ExcelExportLarge)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

BENCHMARK(BM_ExcelExport)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_JpegExport(benchmark::State& state)
{
    RunExport(state, CSerimarkDlg::IDC_MAKE_JPG, &CSerimarkDlg::JpegExport);
}
BENCHMARK(BM_JpegExport)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int RunExcelChild(const QString& path)
{
    return ExcelChild(path);
}
