// Sumora's volume paths: a day's CSV file of 100,000 results read into the passed-row model,
// appending one result to a large day's file, and the binary frame parser's byte rate.
#include "totals/core/CountProtocol.h"
#include "totals/core/CountRequests.h"
#include "totals/core/CountingCsv.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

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
    QByteArray bytes = BuildCsvHeader(ColumnNameTable(), CodePage());
    for (int i = 0; i < rows; ++i)
        bytes += BuildCsvLine(SampleRow(i), CodePage());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    return path;
}

void BM_LoadDayOf100000Results(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = WriteDay(dir, 100000);
    const qint64 size = QFile(path).size();
    for (auto _ : state) {
        CsvContents contents;
        LoadCountingCsv(path, CodePage(), QString(), &contents);
        if (contents.rows.size() != 100000)
            state.SkipWithError("row count");
        benchmark::DoNotOptimize(contents);
    }
    state.SetItemsProcessed(state.iterations() * 100000);
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_LoadDayOf100000Results)->Unit(benchmark::kMillisecond);

void BM_AppendToLargeDay(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = WriteDay(dir, 10000);
    std::vector<PassedRow> rows = {SampleRow(1)};
    const QByteArray header = BuildCsvHeader(ColumnNameTable(), CodePage());
    bool layout = true;
    for (auto _ : state)
        SaveCountingCsv(path, rows, header, CodePage(), &layout);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendToLargeDay);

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
