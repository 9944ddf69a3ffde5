// Sumora's volume paths: a day's CSV file of 100,000 results read into the passed rows (with
// the peak memory it takes beside the file size), the store step of one count on a day of
// 1,000,000 results (rows kept in memory between counts, as the main dialog runs it), the
// grand total over such a day, the binary frame parser's byte rate, the printer-stream
// machine's print-out from bytes to a display block, and the report workbook: one result
// added by the report worker to a teller's workbook that already holds 10,000 rows; and the
// admin totals (load and totals workbook) over 100 report workbooks of 1,000 rows each, and a
// 3 GB file in the day file's place refused from its first line. Where a peer exists it is
// measured in the same run: the day file read into a reused buffer; for the admin totals the
// workbooks' sheets unpacked plainly and libxlsxwriter writing the totals rows as they come.
//
//   build/bin/bench_totals --benchmark_filter='Admin|LoadDay' --benchmark_repetitions=3
#include "bench/BenchChild.h"
#include "bench/BenchCommon.h"
#include "bench/XlsxPeer.h"
#include "platform/Files.h"
#include "platform/Workbook.h"
#include "totals/core/AdminTotals.h"
#include "totals/core/CountProtocol.h"
#include "totals/core/CountRequests.h"
#include "totals/core/CountingCsv.h"
#include "totals/core/ExcelReport.h"
#include "totals/core/PrintStream.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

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

// The file's bytes read plainly through one reused buffer: the read a loader cannot beat (the
// buffer's pages are touched once, before any run). Returns the bytes read.
qint64 PlainRead(const QString& path, std::vector<char>& buffer)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    qint64 total = 0;
    for (qsizetype n; (n = platform::ReadFull(fd, buffer.data(), qsizetype(buffer.size()))) > 0;)
        total += n;
    ::close(fd);
    return total;
}

QByteArray PlainReadHead(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(4096) : QByteArray();
}

// The child: the day file at `path` loaded as the program loads it at start, in a fresh
// process (its buffer's memory new, as the program's is), with the peer just before it: the
// same bytes read into a reused 1 MiB buffer, touched before the clock. Sends our
// milliseconds (negative when the load failed), the peer's, and our peak over the file size.
int RunDayLoad(const QString& path, int out)
{
    const qint64 size = QFile(path).size();
    std::vector<char> buffer(1 << 20, '\1');
    QElapsedTimer timer;
    timer.start();
    const bool read = PlainRead(path, buffer) == size;
    const double peer = double(timer.nsecsElapsed()) / 1e6;
    benchcommon::ResetPeak();
    const double before = benchcommon::StatusMiB("VmRSS:");
    timer.restart();
    PassedTable table;
    LoadCountingTable(path, CodePage(), &table);
    // The rows as the list shows them: every cell can be cut out.
    benchmark::DoNotOptimize(table.Cell(99999, 42));
    const double ours = double(timer.nsecsElapsed()) / 1e6;
    const bool ok = read && table.size() == 100000;
    const double peak = (benchcommon::PeakOfThisImageMiB() - before) * 1024 * 1024 / double(size);
    return benchcommon::SendToParent(out, {ok ? ours : -1, peer, peak});
}

void BM_LoadDayOf100000Results(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = WriteDay(dir, 100000);
    const qint64 size = QFile(path).size();
    double ours = 0, peer = 0, peakOverFile = 0;
    for (auto _ : state) {
        const auto run = benchcommon::RunChild({"--day-child", QFile::encodeName(path)}, 3);
        if (!run || (*run)[0] < 0) {
            state.SkipWithError("the load failed");
            return;
        }
        state.SetIterationTime((*run)[0] / 1e3);
        ours += (*run)[0];
        peer += (*run)[1];
        peakOverFile = std::max(peakOverFile, (*run)[2]);
    }
    const double n = double(state.iterations());
    state.counters["ms"] = ours / n;
    state.counters["plain_read_ms"] = peer / n;
    state.counters["over_plain_read"] = peer > 0 ? ours / peer : 0;
    state.counters["peak_over_file_size"] = peakOverFile;
    state.counters["loadavg"] = benchcommon::LoadAverage();
    state.SetItemsProcessed(state.iterations() * 100000);
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_LoadDayOf100000Results)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// One count's store step: today's rows are looked up (kept, the file did not change), the
// row added, and appended to the file.
void StoreCount(StoredDay& day, const PassedRow& row, benchmark::State& state)
{
    bool reloaded = false;
    day.store.Open(day.path, CodePage(), &reloaded);
    if (reloaded)
        state.SkipWithError("the rows were read again");
    day.store.AddRow(row);
    if (day.store.SaveLastRow(day.path, day.header) != CsvResult::Ok)
        state.SkipWithError("store failed");
}

// A count's store step on a day of 1,000,000 results, as every count after the first runs
// it. The first count after the day was read is measured on its own below.
void BM_CountOnMillionRowDay(benchmark::State& state)
{
    StoredDay day(1000000);
    const PassedRow row = SampleRow(1000001);
    StoreCount(day, row, state);
    for (auto _ : state)
        StoreCount(day, row, state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CountOnMillionRowDay)->Unit(benchmark::kMicrosecond);

double ThreadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The first count after a day of 1,000,000 results was read (at start-up, or after the file
// changed underneath): the day is read again, untimed, before each one. It runs on the GUI
// thread like any other count, so it must cost like one: the limit is 100 ms of CPU (the
// wall time on a loaded machine also holds the disk's append).
void BM_FirstCountAfterReadingMillionRowDay(benchmark::State& state)
{
    StoredDay day(1000000);
    const PassedRow row = SampleRow(1000001);
    double worstCpuMs = 0, worstMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        day.store = CountingStore();
        day.store.Open(day.path, CodePage());
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = ThreadCpuMs();
        StoreCount(day, row, state);
        worstCpuMs = std::max(worstCpuMs, ThreadCpuMs() - cpuBefore);
        worstMs = std::max(worstMs, double(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["worst_cpu_ms"] = worstCpuMs;
    state.counters["worst_ms"] = worstMs;
    state.counters["peak_MiB"] = benchcommon::PeakRssMiB();
    state.counters["loadavg"] = benchcommon::LoadAverage();
    state.SetItemsProcessed(state.iterations());
    benchcommon::ReportLimit(state, worstCpuMs, 100, "the first count took 100 ms of CPU or more");
}
BENCHMARK(BM_FirstCountAfterReadingMillionRowDay)->Unit(benchmark::kMillisecond)->Iterations(3);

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

// ---- admin totals: ours and the peer, each in a fresh process ----

constexpr int kTellers = 100;
constexpr int kTellerRows = 1000;
constexpr int kTotalsColumns = 43;
const char kDay[] = "20170102";

// A folder of `tellers` report workbooks of `rows` rows each, one day's: the first written,
// the others copies of it.
void WriteTellerWorkbooks(const QTemporaryDir& dir, int tellers, int rows)
{
    platform::Workbook book;
    SetReportRows(book, SampleRows(rows));
    const QString first = ReportFileName(dir.path(), QDate(2017, 1, 2), QStringLiteral("teller0"));
    book.SaveAs(first);
    for (int t = 1; t < tellers; ++t)
        QFile::copy(first, ReportFileName(dir.path(), QDate(2017, 1, 2), QStringLiteral("teller%1").arg(t)));
}

QStringList SummaryHeadings()
{
    return {"No", "Currency", "Note", "Coin", "Value"};
}

// The child: the admin totals of `folder` as the admin-mode dialog runs them, the load and
// then the totals workbook. Sends the seconds of each (negative when one failed) and the
// peak memory.
int RunAdminOurs(const QString& folder, int out)
{
    const QStringList headings = ReportHeadings(ColumnNameTable()).mid(0, kTotalsColumns);
    QElapsedTimer timer;
    timer.start();
    const AdminLoad loaded = LoadAdminTotals(folder);
    const double load = double(timer.nsecsElapsed()) / 1e9;
    timer.restart();
    const TotalsResult made = MakeTotalsWorkbook(folder, kDay, loaded.tellerRows.get(), loaded.rows, headings,
                                                 SummaryHeadings());
    const double write = double(timer.nsecsElapsed()) / 1e9;
    const bool ok = loaded.result == AdminLoad::Loaded && loaded.rows.size() == kTellers &&
                    made.result == TotalsResult::Saved;
    const double peak = benchcommon::PeakOfThisImageMiB();
    QFile::remove(made.file);
    return benchcommon::SendToParent(out, {ok ? load : -1, ok ? write : -1, peak});
}

// The floor of the load: every workbook's sheet unpacked (libzip) into a reused 1 MiB buffer,
// on as many threads as the load uses, and nothing parsed. Returns the bytes unpacked, or -1.
qint64 UnpackSheetsPlainly(const QString& folder, const QStringList& files)
{
    std::atomic<int> next{0};
    std::atomic<qint64> total{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        std::vector<char> buffer(1 << 20);
        for (int i = next++; i < files.size(); i = next++) {
            int error = 0;
            zip_t* zip = zip_open(QFile::encodeName(QDir(folder).filePath(files[i])).constData(), ZIP_RDONLY, &error);
            zip_file_t* sheet = zip ? zip_fopen(zip, "xl/worksheets/sheet1.xml", 0) : nullptr;
            zip_int64_t n = sheet ? 0 : -1;
            while (sheet && (n = zip_fread(sheet, buffer.data(), buffer.size())) > 0)
                total += n;
            failed = failed || n < 0;
            if (sheet)
                zip_fclose(sheet);
            if (zip)
                zip_discard(zip);
        }
    };
    std::vector<std::thread> pool;
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (std::thread& t : pool)
        t.join();
    return failed ? -1 : total.load();
}

// The child: the same work the simple way. The workbooks' sheets unpacked plainly, then
// libxlsxwriter in its constant-memory mode writing the same totals workbook row by row as
// the rows come (the rows it writes are made before the clock; ours reads them). Sends the
// seconds of each (the write's negative when libxlsxwriter is not built in) and the peak.
int RunAdminPeer(const QString& folder, int out)
{
    const QStringList files = AdminWorkbookFiles(folder);
    std::vector<QStringList> rows;
    for (const PassedRow& row : SampleRows(kTellerRows))
        rows.push_back(QStringList(row.begin(), row.begin() + kTotalsColumns));
    QElapsedTimer timer;
    timer.start();
    const bool read = UnpackSheetsPlainly(folder, files) > 0;
    const double load = double(timer.nsecsElapsed()) / 1e9;
    double write = -1;
#ifdef BENCH_WITH_XLSXWRITER
    timer.restart();
    const QString path = TotalsWorkbookPath(folder, kDay) + QStringLiteral(".peer.xlsx");
    benchcommon::XlsxPeer peer(path, folder);
    peer.Row(1, ReportHeadings(ColumnNameTable()).mid(0, kTotalsColumns));
    int d = 2;
    for (int t = 0; t < files.size(); ++t) {
        for (QStringList& row : rows) {
            row[0] = QString::number(d - 1);
            peer.Row(d++, row);
        }
    }
    peer.Row(d + 1, SummaryHeadings());
    peer.Row(d + 2, {"1", "EUR", "12345600", "0", "12345600"});
    if (peer.Close())
        write = double(timer.nsecsElapsed()) / 1e9;
    QFile::remove(path);
#endif
    return benchcommon::SendToParent(out, {read ? load : -1, write, benchcommon::PeakOfThisImageMiB()});
}

// The admin totals of a folder of 100 teller workbooks of 1,000 rows: summed, then the
// totals workbook of all 100,000 rows written. Ours and the peer run in fresh processes, one
// after the other, so that each peak is its own. Ours makes the totals rows ready while it
// loads, so its load and write are compared with the peer's as a whole: `ratio` is our time
// over the peer's (unpack and write).
void BM_AdminTotalsOver100Workbooks(benchmark::State& state)
{
    QTemporaryDir dir;
    WriteTellerWorkbooks(dir, kTellers, kTellerRows);
    const std::vector<QByteArray> args{"--admin-child", QFile::encodeName(dir.path())};
    for (auto _ : state) {
        const auto ours = benchcommon::RunChild({args[0], "ours", args[1]}, 3);
        const auto peer = benchcommon::RunChild({args[0], "peer", args[1]}, 3);
        if (!ours || (*ours)[0] < 0 || (*ours)[1] < 0 || !peer || (*peer)[0] < 0) {
            state.SkipWithError("a run failed");
            return;
        }
        const double seconds = (*ours)[0] + (*ours)[1];
        state.SetIterationTime(seconds);
        state.counters["s"] = seconds;
        state.counters["load_s"] = (*ours)[0];
        state.counters["write_s"] = (*ours)[1];
        state.counters["peak_MiB"] = (*ours)[2];
        state.counters["peer_unpack_s"] = (*peer)[0];
        state.counters["load_over_unpack"] = (*ours)[0] / (*peer)[0];
        if ((*peer)[1] > 0) {
            state.counters["peer_write_s"] = (*peer)[1];
            state.counters["peer_s"] = (*peer)[0] + (*peer)[1];
            state.counters["ratio"] = seconds / ((*peer)[0] + (*peer)[1]);
        }
        state.counters["peer_peak_MiB"] = (*peer)[2];
    }
    state.counters["loadavg"] = benchcommon::LoadAverage();
#ifndef BENCH_WITH_XLSXWRITER
    state.SetLabel("peer write not built in (WITH_BENCH_PEERS=1 scripts/install-deps)");
#endif
}
BENCHMARK(BM_AdminTotalsOver100Workbooks)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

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
    state.counters["peak_MiB"] = benchcommon::PeakOfThisImageMiB();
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

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--day-child") == 0)
        return RunDayLoad(QFile::decodeName(argv[2]), std::atoi(argv[3]));
    if (argc == 5 && std::strcmp(argv[1], "--admin-child") == 0) {
        const QString folder = QFile::decodeName(argv[3]);
        const int out = std::atoi(argv[4]);
        return std::strcmp(argv[2], "ours") == 0 ? RunAdminOurs(folder, out) : RunAdminPeer(folder, out);
    }
    return benchcommon::RunBenchmarks(argc, argv);
}
