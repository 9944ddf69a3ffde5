// Report workbooks: writing one of 10,000 rows of 44 text columns (as the Sumora report and
// the admin totals make them) to disk through the atomic save, reading it back, and reading
// 100 small report workbooks as the admin totals do.
#include "platform/Workbook.h"

#include <QStringList>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int kColumns = 44;

// Row r of a report: the texts of one counting result.
QStringList ReportRow(int r)
{
    QStringList row{QString::number(r), "2017/01/02", "10:11:12", "N/A", "N/A", "N/A", "N/A", "kim",
                    "SN12345678",       "USD",        "3"};
    for (int d = 0; d < 10; ++d) {
        if (d < 3)
            row << QStringLiteral("U%1").arg(100 >> d) << QString::number(r % 50 + d)
                << QString::number((r % 50 + d) * 100);
        else
            row << ""
                << ""
                << "";
    }
    row << QString::number(r % 150) << QString::number(r * 100) << "0";
    return row;
}

void WriteReport(const QString& path, int rows)
{
    platform::Workbook book;
    book.setColumnFormat(3, "@");
    for (int c = 1; c <= kColumns; ++c)
        book.setCell(1, c, QStringLiteral("Heading %1").arg(c));
    for (int r = 1; r <= rows; ++r) {
        const QStringList row = ReportRow(r);
        for (int c = 0; c < kColumns; ++c)
            book.setCell(r + 1, c + 1, row[c]);
    }
    if (!book.saveAs(path))
        qFatal("save failed: %s", qPrintable(book.errorString()));
}

// What the admin totals take from a report: currency, total count and value of every row.
qint64 SumReport(const QString& path)
{
    const std::optional<platform::Workbook> book = platform::Workbook::read(path);
    if (!book)
        qFatal("read failed");
    const platform::WorkbookSheet& sheet = book->active();
    qint64 sum = 0;
    for (int r = 2; r <= sheet.lastRow(); ++r) {
        if (platform::Workbook::cellText(sheet.cell(r, 10)).isEmpty())
            continue;
        sum += platform::Workbook::cellText(sheet.cell(r, 42)).toLongLong();
        sum += platform::Workbook::cellText(sheet.cell(r, 43)).toLongLong();
    }
    return sum;
}

void BM_WriteReport10000Rows(benchmark::State& state)
{
    QTemporaryDir dir;
    for (auto _ : state)
        WriteReport(dir.filePath("SUMORA-Excel-20170102-kim.xls"), 10000);
    state.SetItemsProcessed(state.iterations() * 10000);
    state.SetLabel("rows/s");
}
BENCHMARK(BM_WriteReport10000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadReport10000Rows(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("SUMORA-Excel-20170102-kim.xls");
    WriteReport(path, 10000);
    for (auto _ : state)
        benchmark::DoNotOptimize(SumReport(path));
    state.SetItemsProcessed(state.iterations() * 10000);
    state.SetLabel("rows/s");
}
BENCHMARK(BM_ReadReport10000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Read100Reports20Rows(benchmark::State& state)
{
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 100; ++i) {
        paths << dir.filePath(QStringLiteral("SUMORA-Excel-20170102-teller%1.xls").arg(i));
        WriteReport(paths.back(), 20);
    }
    for (auto _ : state) {
        for (const QString& path : paths)
            benchmark::DoNotOptimize(SumReport(path));
    }
    state.SetItemsProcessed(state.iterations() * 100);
    state.SetLabel("workbooks/s");
}
BENCHMARK(BM_Read100Reports20Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
