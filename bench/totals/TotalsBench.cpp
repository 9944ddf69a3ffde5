// Sumora's volume paths: a day's CSV file of 100,000 results read into the passed rows (with
// the peak memory it takes beside the file size), the store step of one count on a day of
// 1,000,000 results (rows kept in memory between counts, as the main dialog runs it), the
// grand total over such a day, the binary frame parser's byte rate, the printer-stream
// machine's print-out from bytes to a display block, and the report workbook: one result
// added by the report worker to a teller's workbook that already holds 10,000 rows; and the
// admin totals (load and totals workbook) over 100 report workbooks of 1,000 rows each, and a
// 3 GB file in the day file's place refused from its first line. Where a peer exists it is
// measured in the same run: a plain read of the day file, the workbook reader alone.
#include "platform/Workbook.h"
#include "totals/core/AdminTotals.h"
#include "totals/core/CountProtocol.h"
#include "totals/core/CountRequests.h"
#include "totals/core/CountingCsv.h"
#include "totals/core/ExcelReport.h"
#include "totals/core/PrintStream.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace totals;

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

// A day of results in its file, with the store open on it as the main dialog keeps it between
// counts, and the header a store writes.
struct StoredDay
{
    explicit StoredDay(int rows) : path(WriteDay(dir, rows)) { store.Open(path, CodePage()); }

    QTemporaryDir dir;
    QString path;
    QByteArray header = BuildCsvHeader(ColumnNameTable(), CodePage());
    CountingStore store;
};

std::vector<PassedRow> SampleRows(int count)
{
    std::vector<PassedRow> rows;
    rows.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        rows.push_back(SampleRow(i));
    return rows;
}

// The rows of a report workbook under its heading row, column 3 as text, as the report
// worker writes them.
void SetReportRows(platform::Workbook& book, const std::vector<PassedRow>& rows)
{
    book.SetColumnFormat(3, QStringLiteral("@"));
    for (size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < kPassedColumns; ++c)
            book.SetCell(int(r) + 2, c + 1, rows[r][size_t(c)]);
}

// The file's bytes read into one buffer of its size: the plain read a loader is measured
// against.
QByteArray PlainRead(const QString& path)
{
    QFile f(path);
    QByteArray bytes;
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return bytes;
    bytes.resize(f.size());
    qint64 got = 0;
    while (got < bytes.size()) {
        const qint64 n = f.read(bytes.data() + got, bytes.size() - got);
        if (n <= 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

QByteArray PlainReadHead(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(4096) : QByteArray();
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
    double ours = 0, peer = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The peer in the same run: the file's bytes read plainly into a fresh buffer of its
        // size (the same first touches of new memory), nothing else.
        {
            QElapsedTimer timer;
            timer.start();
            benchmark::DoNotOptimize(PlainRead(path).size());
            peer += double(timer.nsecsElapsed()) / 1e6;
        }
        ResetPeak();
        const qint64 before = StatusBytes("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        state.ResumeTiming();
        PassedTable table;
        LoadCountingTable(path, CodePage(), &table);
        if (table.size() != 100000)
            state.SkipWithError("row count");
        // The rows as the list shows them: every cell can be cut out.
        benchmark::DoNotOptimize(table.Cell(99999, 42));
        state.PauseTiming();
        ours += double(timer.nsecsElapsed()) / 1e6;
        peakOverFile = std::max(peakOverFile, double(StatusBytes("VmHWM:") - before) / double(size));
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["ms"] = ours / n;
    state.counters["plain_read_ms"] = peer / n;
    state.counters["over_plain_read"] = peer > 0 ? ours / peer : 0;
    state.counters["peak_over_file_size"] = peakOverFile;
    state.SetItemsProcessed(state.iterations() * 100000);
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_LoadDayOf100000Results)->Unit(benchmark::kMillisecond);

// One count's store step on a day of 1,000,000 results: today's rows are looked up (kept,
// the file did not change), the row added, and appended to the file.
void BM_CountOnMillionRowDay(benchmark::State& state)
{
    StoredDay day(1000000);
    const PassedRow row = SampleRow(1000001);
    for (auto _ : state) {
        bool reloaded = false;
        day.store.Open(day.path, CodePage(), &reloaded);
        if (reloaded)
            state.SkipWithError("the rows were read again");
        day.store.AddRow(row);
        if (day.store.SaveLastRow(day.path, day.header) != CsvResult::Ok)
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
    StoredDay day(1000000);
    GrandTotalCache cache;
    cache.Compute(day.store.Rows(), QStringLiteral("EUR"));
    const PassedRow row = SampleRow(1000001);
    for (auto _ : state) {
        state.PauseTiming();
        day.store.AddRow(row);
        state.ResumeTiming();
        benchmark::DoNotOptimize(cache.Compute(day.store.Rows(), QStringLiteral("EUR")));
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

// Writes a whole report workbook of 10,000 result rows (headings, column 3 as text).
void BM_WriteReportWorkbookOf10000Rows(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("SUMORA-Excel-20170102-alice.xls"));
    const std::vector<PassedRow> rows = SampleRows(10000);
    const QStringList headings = ReportHeadings(ColumnNameTable());
    for (auto _ : state) {
        platform::Workbook book;
        for (int c = 0; c < kPassedColumns; ++c)
            book.SetCell(1, c + 1, headings[c]);
        SetReportRows(book, rows);
        if (!book.SaveAs(path))
            state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_WriteReportWorkbookOf10000Rows)->Unit(benchmark::kMillisecond);

// One result through the report worker into a workbook of 10,000 rows: read, append after the
// last used row, save atomically, as each count runs it.
void BM_ReportRowInto10000RowWorkbook(benchmark::State& state)
{
    QTemporaryDir dir;
    const QDate day(2017, 1, 2);
    const QStringList headings = ReportHeadings(ColumnNameTable());
    {
        platform::Workbook book;
        SetReportRows(book, SampleRows(10000));
        book.SaveAs(ReportFileName(dir.path(), day, QStringLiteral("alice")));
    }
    ExcelReportWorker worker;
    // Failures come back through the worker's hand-over, taken here after the run (there is
    // no event loop).
    int failures = 0;
    QObject::connect(&worker, &ExcelReportWorker::ReportFailed, [&] { ++failures; });
    int i = 10000;
    for (auto _ : state) {
        worker.Queue({dir.path(), day, QStringLiteral("alice"), SampleRow(i++), headings});
        worker.WaitIdle();
    }
    QCoreApplication::sendPostedEvents();
    if (failures > 0)
        state.SkipWithError("report failed");
}
BENCHMARK(BM_ReportRowInto10000RowWorkbook)->Unit(benchmark::kMillisecond);

// A folder of `tellers` report workbooks of `rows` rows each, one day's: the first written,
// the others copies of it. Returns the workbooks as the admin load finds them.
QStringList WriteTellerWorkbooks(const QTemporaryDir& dir, int tellers, int rows)
{
    platform::Workbook book;
    SetReportRows(book, SampleRows(rows));
    const QString first = ReportFileName(dir.path(), QDate(2017, 1, 2), QStringLiteral("teller0"));
    book.SaveAs(first);
    for (int t = 1; t < tellers; ++t)
        QFile::copy(first, ReportFileName(dir.path(), QDate(2017, 1, 2), QStringLiteral("teller%1").arg(t)));
    return AdminWorkbookFiles(dir.path());
}

// The peer of the admin load: every workbook read by the workbook reader on as many threads
// as the load uses, and nothing done with it. Returns the milliseconds it took.
double ReadWorkbooksAlone(const QTemporaryDir& dir, const QStringList& files)
{
    QElapsedTimer timer;
    timer.start();
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = next++; i < files.size(); i = next++)
                benchmark::DoNotOptimize(platform::Workbook::Read(dir.filePath(files[i])).has_value());
        });
    for (std::thread& t : pool)
        t.join();
    return double(timer.nsecsElapsed()) / 1e6;
}

// The admin totals of a folder of 100 teller workbooks of 1,000 rows: summed, then the
// totals workbook of all 100,000 rows written.
void BM_AdminTotalsOver100Workbooks(benchmark::State& state)
{
    QTemporaryDir dir;
    const QStringList files = WriteTellerWorkbooks(dir, 100, 1000);
    const QStringList headings = ReportHeadings(ColumnNameTable()).mid(0, 43);
    double load = 0, write = 0, peer = 0, peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        peer += ReadWorkbooksAlone(dir, files);
        ResetPeak();
        const qint64 before = StatusBytes("VmRSS:");
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        const AdminLoad loaded = LoadAdminTotals(dir.path());
        load += double(timer.nsecsElapsed()) / 1e6;
        if (loaded.result != AdminLoad::Loaded || loaded.rows.size() != 100)
            state.SkipWithError("load failed");
        timer.restart();
        const TotalsResult made =
            MakeTotalsWorkbook(dir.path(), QStringLiteral("20170102"), loaded.tellerRows.get(), loaded.rows,
                               headings, {"No", "Currency", "Note", "Coin", "Value"});
        write += double(timer.nsecsElapsed()) / 1e6;
        if (made.result != TotalsResult::Saved)
            state.SkipWithError("totals failed");
        state.PauseTiming();
        peak = std::max(peak, double(StatusBytes("VmHWM:") - before) / (1024.0 * 1024.0));
        QFile::remove(made.file);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["load_ms"] = load / n;
    state.counters["write_ms"] = write / n;
    state.counters["reader_alone_ms"] = peer / n;
    state.counters["load_over_reader"] = peer > 0 ? load / peer : 0;
    state.counters["peak_MiB_over_start"] = peak;
    state.counters["peak_MiB"] = double(StatusBytes("VmHWM:")) / (1024.0 * 1024.0);
}
BENCHMARK(BM_AdminTotalsOver100Workbooks)->Unit(benchmark::kMillisecond);

// A day file of 3 GB (sparse, zeros) refused from its first line, as the day load meets it;
// the file stays byte-identical (size, time and first bytes checked after each refusal).
void BM_RefuseThreeGigabyteDayFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("SUMORA-CntData-20170102.csv"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
    }
    QFile::resize(path, 3ll * 1024 * 1024 * 1024);
    const QFileInfo before(path);
    const QDateTime modified = before.lastModified();
    for (auto _ : state) {
        PassedTable table;
        if (LoadCountingTable(path, CodePage(), &table) != CsvResult::UnknownHeader)
            state.SkipWithError("not refused");
        state.PauseTiming();
        const QFileInfo after(path);
        if (after.size() != 3ll * 1024 * 1024 * 1024 || after.lastModified() != modified ||
            PlainReadHead(path) != QByteArray(4096, '\0'))
            state.SkipWithError("the file changed");
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = double(StatusBytes("VmHWM:")) / (1024.0 * 1024.0);
}
BENCHMARK(BM_RefuseThreeGigabyteDayFile)->Unit(benchmark::kMicrosecond);

// A print-out of 12 rows from bytes through the line store to its display block.
void BM_PrintOutToDisplay(benchmark::State& state)
{
    QByteArray printout = "COUNT REPORT\r\nEUR       1/1\r\n";
    for (int i = 0; i < 10; ++i)
        printout += "10 .....    2 .....     20\r\n";
    printout += "NORMAL COUNT :      20      200\r\n";
    CPrintStream stream(
        CPrintStream::Events{[](const QByteArray& b) { return std::uint32_t(b.size()); }, {}, {}, {}, {}});
    for (auto _ : state) {
        // Into the print-out state without a machine: the description's last byte ends it.
        stream.Start();
        stream.ReceivePrinterStream(QByteArray(1, '\x01'));
        stream.ReceivePrinterStream(
            QByteArray::fromHex("01029ECA03042050089800003132333435363738390000000000313233"));
        stream.ReceivePrinterStream(QByteArray::fromHex("01029ECA030420500FA000"));
        stream.ReceivePrinterStream(QByteArray::fromHex("01029ECA030420500FAA") + QByteArray(35, 'A'));
        stream.ReceivePrinterStream(printout);
        benchmark::DoNotOptimize(stream.ParsePrintout());
    }
    state.SetBytesProcessed(state.iterations() * printout.size());
}
BENCHMARK(BM_PrintOutToDisplay)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
