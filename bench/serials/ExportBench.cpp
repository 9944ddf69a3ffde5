// Exports through the main window, end to end: the button pressed, the worker reading its
// own handle, the progress dialog stepped on the GUI thread, the file written. Besides the
// rate it reports how far the progress bar moved and the longest pause of the GUI thread
// (a 5 ms timer's largest gap), which shows the window answering meanwhile.
#include "serials/core/SerimarkTexts.h"
#include "serials/ui/SerimarkDlg.h"
#include "widgets/DlgProgress.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace {

// A version-2 file of `count` records, each with a serial text and a 160 x 20 image.
bool WriteV2(const QString& path, int count)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray header(84, '\0');
    header[0] = 2;
    for (int i = 0; i < 4; ++i)
        header[80 + i] = char((std::uint32_t(count) >> (8 * i)) & 0xFF);
    f.write(header);
    QByteArray record(4432, '\0');
    record[4] = 1;   // mode
    record[12] = 10; // cells
    record[14] = 16; // cell width (big-endian word at 13)
    record[15] = 20; // height
    for (int i = 0; i < 4320; ++i)
        record[112 + i] = char((i * 7) & 0xFF);
    for (int i = 0; i < count; ++i) {
        const QByteArray serial = QString::asprintf("AB%08d", i).toLatin1();
        for (int c = 0; c < serial.size(); ++c)
            record[44 + 2 * c] = serial[c];
        f.write(record);
    }
    return true;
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
    serials::SetSettingSource([](const QString&) { return QString(); });
    SerimarkDlgOptions options;
    options.startFolder = dir.path();
    CSerimarkDlg dlg(options);
    dlg.OnInitDialog();
    dlg.resize(1400, 900);
    dlg.show();
    QApplication::processEvents();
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
    serials::SetSettingSource({});
}

void BM_ExcelExport(benchmark::State& state)
{
    RunExport(state, CSerimarkDlg::IDC_MAKE_EXCEL, &CSerimarkDlg::ExcelExport);
}
BENCHMARK(BM_ExcelExport)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_JpegExport(benchmark::State& state)
{
    RunExport(state, CSerimarkDlg::IDC_MAKE_JPG, &CSerimarkDlg::JpegExport);
}
BENCHMARK(BM_JpegExport)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
