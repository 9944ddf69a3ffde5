// Record list paging: time to show one page of a 100,000-record version-2 file in the main
// window's list (records read from the file, rows and images built).
#include "BenchWindow.h"
#include "serials/ui/ESSNListCtrl.h"
#include "serials/ui/SerimarkDlg.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace serials;

namespace {

void BM_ListPage100k(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.SNI"));
    QByteArray record(benchserials::kV2RecordSize, '\0');
    for (int i = 0; i < record.size(); ++i)
        record[i] = char((i * 7) & 0x7F);
    if (!benchserials::WriteV2File(path, 100000, [&](qint64) { return record; })) {
        state.SkipWithError("file");
        return;
    }
    benchserials::BenchWindow window(dir.path(), QStringLiteral("1"));
    CSerimarkDlg& dlg = window.dlg;
    if (!dlg.OpenSniFile(path)) {
        state.SkipWithError("open");
        return;
    }
    qint64 top = 0;
    for (auto _ : state) {
        top = (top + 7919) % 99970;
        dlg.DataBindListCtrlPerPage(top);
        QApplication::processEvents(); // painted
    }
    state.counters["rows/page"] = dlg.RecordListCtrl()->rowCount();
    state.counters["pages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_ListPage100k)->Unit(benchmark::kMillisecond)->UseRealTime();
