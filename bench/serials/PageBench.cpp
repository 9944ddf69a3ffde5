// Record list paging: time to show one page of a 100,000-record version-2 file in the main
// window's list (records read from the file, rows and images built).
#include "serials/core/SerimarkTexts.h"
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
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) {
            state.SkipWithError("file");
            return;
        }
        QByteArray header(84, '\0');
        header[0] = 2;
        const std::uint32_t count = 100000;
        for (int i = 0; i < 4; ++i)
            header[80 + i] = char((count >> (8 * i)) & 0xFF);
        f.write(header);
        QByteArray record(4432, '\0');
        for (int i = 0; i < record.size(); ++i)
            record[i] = char((i * 7) & 0x7F);
        for (int i = 0; i < 100000; ++i)
            f.write(record);
    }
    serials::SetSettingSource(
        [](const QString& key) { return key == "SERVER_PORT" ? QString("1") : QString(); });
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
    qint64 top = 0;
    for (auto _ : state) {
        top = (top + 7919) % 99970;
        dlg.DataBindListCtrlPerPage(top);
        QApplication::processEvents(); // painted
    }
    state.counters["rows/page"] = dlg.RecordList()->rowCount();
    state.counters["pages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_ListPage100k)->Unit(benchmark::kMillisecond)->UseRealTime();
