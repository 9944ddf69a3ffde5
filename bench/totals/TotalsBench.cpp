// Sumora's volume paths: a day's CSV file of 100,000 results read into the passed rows (with
// the peak memory it takes beside the file size), the store step of one count on a day of
// 1,000,000 results (rows kept in memory between counts, as the main dialog runs it), the
// grand total over such a day, and the binary frame parser's byte rate.
#include "totals/core/CountProtocol.h"
#include "totals/core/CountRequests.h"
#include "totals/core/CountingCsv.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

PassedRow SampleRow(int i)
{
    ResultDisplay d;
    d.nRows = 10;
    d.szCurrency = QStringLiteral("EUR");
    for (int j = 0; j < 10; ++j) {
        d.szDenom[j] = QString::number((j + 1) * 10);
        d.szCount[j] = QString::number(i % 97 + j);
        d.szValue[j] = QString::number((i % 97 + j) * (j + 1) * 10);
    }
    d.szTotalCount = QStringLiteral("1000");
    d.szTotalValue = QStringLiteral("123456");
    return BuildPassedRow(i, d,
                          {QStringLiteral("ACC-1"), QStringLiteral("C-7"), QStringLiteral("Jane Doe"),
                           QStringLiteral("T1"), QStringLiteral("alice")},
                          QStringLiteral("AB12345678"), QDateTime(QDate(2017, 1, 2), QTime(10, 11, 12)));
}

QString WriteDay(const QTemporaryDir& dir, int rows)
{
    const QString path = dir.filePath(QStringLiteral("SUMORA-CntData-20170102.csv"));
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(BuildCsvHeader(ColumnNameTable(), CodePage()));
    for (int i = 0; i < rows; ++i)
        f.write(BuildCsvLine(SampleRow(i), CodePage()));
    return path;
}

// Resident set size and its peak, in bytes (the peak is reset by ResetPeak).
qint64 StatusBytes(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(std::string(key).size())) * 1024;
    return 0;
}
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_LoadDayOf100000Results(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = WriteDay(dir, 100000);
    const qint64 size = QFile(path).size();
    double peakOverFile = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ResetPeak();
        const qint64 before = StatusBytes("VmRSS:");
        state.ResumeTiming();
        PassedTable table;
        LoadCountingTable(path, CodePage(), &table);
        if (table.size() != 100000)
            state.SkipWithError("row count");
        // The rows as the list shows them: every cell can be cut out.
        benchmark::DoNotOptimize(table.Cell(99999, 42));
        state.PauseTiming();
        peakOverFile = std::max(peakOverFile, double(StatusBytes("VmHWM:") - before) / double(size));
        state.ResumeTiming();
    }
    state.counters["peak_over_file_size"] = peakOverFile;
    state.SetItemsProcessed(state.iterations() * 100000);
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_LoadDayOf100000Results)->Unit(benchmark::kMillisecond);

// One count's store step on a day of 1,000,000 results: today's rows are looked up (kept,
// the file did not change), the row added, and appended to the file.
void BM_CountOnMillionRowDay(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = WriteDay(dir, 1000000);
    const QByteArray header = BuildCsvHeader(ColumnNameTable(), CodePage());
    CountingStore store;
    store.Open(path, CodePage());
    const PassedRow row = SampleRow(1000001);
    for (auto _ : state) {
        bool reloaded = false;
        store.Open(path, CodePage(), &reloaded);
        if (reloaded)
            state.SkipWithError("the rows were read again");
        store.AddRow(row);
        if (store.SaveLastRow(path, header) != CsvResult::Ok)
            state.SkipWithError("store failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CountOnMillionRowDay)->Unit(benchmark::kMicrosecond);

// The grand total that follows a count, over the same day.
void BM_GrandTotalOfMillionRowDay(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = WriteDay(dir, 1000000);
    PassedTable table;
    LoadCountingTable(path, CodePage(), &table);
    for (auto _ : state)
        benchmark::DoNotOptimize(ComputeGrandTotal(table, QStringLiteral("EUR")));
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_GrandTotalOfMillionRowDay)->Unit(benchmark::kMillisecond);

// The grand total as the main dialog shows it after each count: the sums of the day are
// kept and extended by the new row.
void BM_GrandTotalAfterACountOnMillionRowDay(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = WriteDay(dir, 1000000);
    const QByteArray header = BuildCsvHeader(ColumnNameTable(), CodePage());
    CountingStore store;
    store.Open(path, CodePage());
    GrandTotalCache cache;
    cache.Compute(store.Rows(), QStringLiteral("EUR"));
    const PassedRow row = SampleRow(1000001);
    for (auto _ : state) {
        state.PauseTiming();
        store.AddRow(row);
        state.ResumeTiming();
        benchmark::DoNotOptimize(cache.Compute(store.Rows(), QStringLiteral("EUR")));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GrandTotalAfterACountOnMillionRowDay)->Unit(benchmark::kMicrosecond);

void BM_ParseCountFrames(benchmark::State& state)
{
    QByteArray d2;
    d2.append('\x01').append('\x0A');
    for (int i = 0; i < 40; ++i)
        d2.append(char(i));
    const QByteArray frame = MakeCountFrame(0x02, 0x42, QByteArray("\x0C\x0D", 2), d2);
    QByteArray block;
    while (block.size() < 4096)
        block += frame;
    CCountProtocol::Events events;
    events.writeComm = [](const QByteArray& f) { return std::uint32_t(f.size()); };
    CCountProtocol proto(events);
    for (auto _ : state)
        proto.ParseCountFrames(block);
    state.SetBytesProcessed(state.iterations() * block.size());
}
BENCHMARK(BM_ParseCountFrames);

} // namespace

BENCHMARK_MAIN();
