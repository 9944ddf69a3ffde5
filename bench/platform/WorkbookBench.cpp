// Workbooks: the three kinds the programs write (the Sumora report, the admin totals and the
// Serimark export with a picture per record) at realistic sizes, each written by our workbook
// writer in the shape the program uses (the report held, then saved; the totals spooled, then
// written; the export streamed) and, as the peer in the same run, by libxlsxwriter in its
// constant-memory mode writing each row as it comes (built in when its development package
// is installed: `WITH_BENCH_PEERS=1 scripts/install-deps`). Every case runs in a fresh child
// process, so its time and its peak resident memory are its own; the benchmark's time is the
// child's wall time. Then reading a report back, and reading 100 small reports as the admin
// totals do.
//
//   build/bin/bench_workbook --benchmark_filter=Write --benchmark_repetitions=3
#include "platform/TextRowsSheet.h"
#include "platform/Workbook.h"
#include "platform/WorkbookWriter.h"

#include "bench/BenchCommon.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "bench/BenchChild.h"
#include "bench/XlsxPeer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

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

// A report as the program holds it before saving: headings, then `rows` results.
platform::Workbook HeldReport(int rows)
{
    platform::Workbook book;
    book.SetColumnFormat(3, "@");
    for (int c = 1; c <= kColumns; ++c)
        book.SetCell(1, c, QStringLiteral("Heading %1").arg(c));
    for (int r = 1; r <= rows; ++r) {
        const QStringList row = ReportRow(r);
        for (int c = 0; c < kColumns; ++c)
            book.SetCell(r + 1, c + 1, row[c]);
    }
    return book;
}

void WriteReport(const QString& path, int rows)
{
    platform::Workbook book = HeldReport(rows);
    if (!book.SaveAs(path))
        qFatal("save failed: %s", qPrintable(book.ErrorString()));
}

// What the admin totals take from a report: currency, total count and value of every row.
qint64 SumReport(const QString& path)
{
    const std::optional<platform::Workbook> book = platform::Workbook::Read(path);
    if (!book)
        qFatal("read failed");
    const platform::WorkbookSheet& sheet = book->Active();
    qint64 sum = 0;
    for (int r = 2; r <= sheet.LastRow(); ++r) {
        if (platform::Workbook::CellText(sheet.Cell(r, 10)).isEmpty())
            continue;
        sum += platform::Workbook::CellText(sheet.Cell(r, 42)).toLongLong();
        sum += platform::Workbook::CellText(sheet.Cell(r, 43)).toLongLong();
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


// ---- the three kinds, written by both writers --------------------------------------------

enum Kind
{
    Report, // 10,000 rows of 44 texts, the report's shape: held, then saved at once
    Totals, // 100,000 rows of 43 texts, the admin totals' shape: spooled, then written
    Export  // records of 10 texts and a 160 x 20 picture, the export's shape: streamed
};
enum Writer
{
    Ours,
    LibXlsxWriter
};

constexpr int kTotalsColumns = 43;

// The export's texts of record i, in columns 1 to 9 (column 10 holds the picture).
QStringList ExportRow(int i)
{
    return {QString::number(i + 1), "2017/01/02", "10:11:12", "USD", "2", "100", "1", "OK",
            QString::asprintf("AB%08d", i)};
}

// A few note pictures, as the export renders them: 160 x 20 grey levels.
const std::vector<QByteArray>& NotePictures()
{
    static const std::vector<QByteArray> pictures = [] {
        std::vector<QByteArray> out;
        for (int k = 0; k < 16; ++k) {
            QImage image(160, 20, QImage::Format_Grayscale8);
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 160; ++x)
                    image.scanLine(y)[x] = uchar((x * 7 + y * 13 + k * 31) & 0xFF);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            out.push_back(png);
        }
        return out;
    }();
    return pictures;
}

quint32 Crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Record i's picture: one of the note pictures with the record's number in a text chunk after
// its header, so that every record's picture differs as the notes' do (a writer that keeps
// one copy of equal pictures gains nothing).
QByteArray NotePicture(int i)
{
    const QByteArray& base = NotePictures()[std::size_t(i) % NotePictures().size()];
    const QByteArray chunk = "tEXt" + QByteArray("Record") + '\0' + QByteArray::number(i);
    QByteArray out = base.left(33); // the signature and the header chunk
    const quint32 length = quint32(chunk.size() - 4);
    const quint32 crc = Crc32(chunk);
    const auto put32 = [&](quint32 v) {
        for (int k = 3; k >= 0; --k)
            out += char(v >> (8 * k));
    };
    put32(length);
    out += chunk;
    put32(crc);
    out += base.mid(33);
    return out;
}

bool WriteOurs(Kind kind, int count, const QString& path)
{
    switch (kind) {
    case Report: {
        WriteReport(path, count);
        return true;
    }
    case Totals: {
        platform::TextRowsSheet rows;
        for (int r = 0; r < count; ++r) {
            const QStringList row = ReportRow(r).mid(0, kTotalsColumns);
            rows.AddRow(r + 2, row);
        }
        QStringList headings;
        for (int c = 1; c <= kTotalsColumns; ++c)
            headings << QStringLiteral("Heading %1").arg(c);
        QString error;
        return rows.WriteWorkbook(path, {{1, headings}}, {{count + 3, {"No", "Currency", "Note", "Coin", "Total"}}},
                                  &error);
    }
    case Export: {
        platform::WorkbookWriter book(path);
        book.SetColumnWidth(2, 11);
        book.SetColumnWidth(9, 16);
        book.SetColumnWidth(10, 30);
        book.SetColumnFormat(9, "@");
        book.SetCell(2, 1, "Machine Serial Number : KV-77");
        const QStringList headings{"Index", "Date", "Time", "Currency", "Version", "Value", "Pocket", "State",
                                   "Serial", "Image"};
        for (int c = 0; c < headings.size(); ++c)
            book.SetCell(4, c + 1, headings[c]);
        for (int i = 0; i < count; ++i) {
            const int row = 5 + i;
            const QStringList texts = ExportRow(i);
            for (int c = 0; c < texts.size(); ++c)
                book.SetCell(row, c + 1, texts[c]);
            book.InsertPicture(row, 10, NotePicture(i));
        }
        return book.Finish();
    }
    }
    return false;
}

#ifdef BENCH_WITH_XLSXWRITER
// The peer writes every kind the simple way: each row as it comes, nothing held.
bool WriteLibXlsxWriter(Kind kind, int count, const QString& path, const QString& folder)
{
    benchcommon::XlsxPeer peer(path, folder);
    if (!peer.Ok())
        return false;
    switch (kind) {
    case Report: {
        QStringList headings;
        for (int c = 1; c <= kColumns; ++c)
            headings << QStringLiteral("Heading %1").arg(c);
        worksheet_set_column(peer.Sheet(), 2, 2, LXW_DEF_COL_WIDTH, peer.TextFormat());
        peer.Row(1, headings, 3);
        for (int r = 1; r <= count; ++r)
            peer.Row(r + 1, ReportRow(r), 3);
        break;
    }
    case Totals: {
        QStringList headings;
        for (int c = 1; c <= kTotalsColumns; ++c)
            headings << QStringLiteral("Heading %1").arg(c);
        peer.Row(1, headings);
        for (int r = 0; r < count; ++r)
            peer.Row(r + 2, ReportRow(r).mid(0, kTotalsColumns));
        peer.Row(count + 3, {"No", "Currency", "Note", "Coin", "Total"});
        break;
    }
    case Export: {
        worksheet_set_column(peer.Sheet(), 1, 1, 11, nullptr);
        worksheet_set_column(peer.Sheet(), 8, 8, 16, peer.TextFormat());
        worksheet_set_column(peer.Sheet(), 9, 9, 30, nullptr);
        peer.Row(2, {"Machine Serial Number : KV-77"});
        peer.Row(4, {"Index", "Date", "Time", "Currency", "Version", "Value", "Pocket", "State", "Serial", "Image"});
        for (int i = 0; i < count; ++i) {
            peer.Row(5 + i, ExportRow(i));
            const QByteArray png = NotePicture(i);
            if (worksheet_insert_image_buffer(peer.Sheet(), lxw_row_t(4 + i), 9,
                                              reinterpret_cast<const unsigned char*>(png.constData()),
                                              std::size_t(png.size())) != LXW_NO_ERROR)
                return false;
        }
        break;
    }
    }
    return peer.Close();
}
#endif

// The child's part: one write; its wall time in seconds (negative when the write failed) and
// its peak resident memory in MiB go to the pipe `out`.
int RunWriteChild(Kind kind, Writer writer, int count, const QString& path, int out)
{
    if (kind == Export)
        NotePictures(); // made before the clock starts, as the program has them from the records
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    if (writer == Ours)
        ok = WriteOurs(kind, count, path);
#ifdef BENCH_WITH_XLSXWRITER
    else
        ok = WriteLibXlsxWriter(kind, count, path, QFileInfo(path).absolutePath());
#endif
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return benchcommon::SendToParent(out, {ok ? seconds : -1, benchcommon::PeakOfThisImageMiB()});
}

// Runs one write in a fresh process of this program (`--write-child`), so that its time and
// its peak resident memory (VmHWM) are its own: the benchmark's time is the child's wall time.
void BM_Write(benchmark::State& state)
{
    const auto kind = Kind(state.range(0));
    const auto writer = Writer(state.range(1));
    const int count = int(state.range(2));
#ifndef BENCH_WITH_XLSXWRITER
    if (writer == LibXlsxWriter) {
        state.SkipWithError("built without libxlsxwriter (WITH_BENCH_PEERS=1 scripts/install-deps)");
        return;
    }
#endif
    QTemporaryDir dir(QFileInfo(QStringLiteral("bench-workbook-XXXXXX")).absoluteFilePath());
    const QString path = dir.filePath(QStringLiteral("book.xlsx"));
    for (auto _ : state) {
        const std::optional<std::vector<double>> result = benchcommon::RunChild(
            {"--write-child", QByteArray::number(kind), QByteArray::number(writer), QByteArray::number(count),
             QFile::encodeName(path)},
            2);
        if (!result || (*result)[0] < 0) {
            state.SkipWithError("the writer failed or did not finish");
            return;
        }
        state.SetIterationTime((*result)[0]);
        state.counters["peak_MiB"] = (*result)[1];
        state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
        QFile::remove(path);
    }
    state.counters["loadavg"] = benchcommon::LoadAverage();
    state.SetItemsProcessed(state.iterations() * count);
    static const char* const kinds[] = {"report rows", "totals rows", "export records"};
    state.SetLabel(std::string(kinds[kind]) + (writer == Ours ? ", ours" : ", libxlsxwriter constant memory"));
}
BENCHMARK(BM_Write)
    ->ArgNames({"kind", "writer", "count"})
    ->Args({Report, Ours, 10000})
    ->Args({Report, LibXlsxWriter, 10000})
    ->Args({Totals, Ours, 100000})
    ->Args({Totals, LibXlsxWriter, 100000})
    ->Args({Export, Ours, 10000})
    ->Args({Export, LibXlsxWriter, 10000})
    // libxlsxwriter's time grows faster than the pictures (100,000 took it about 7 minutes),
    // so the large exports are ours alone.
    ->Args({Export, Ours, 100000})
    ->Args({Export, Ours, 1000000})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], "--write-child") == 0)
        return RunWriteChild(Kind(std::atoi(argv[2])), Writer(std::atoi(argv[3])), std::atoi(argv[4]),
                             QFile::decodeName(argv[5]), std::atoi(argv[6]));
    return benchcommon::RunBenchmarks(argc, argv);
}
