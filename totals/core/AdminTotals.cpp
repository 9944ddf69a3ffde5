#include "totals/core/AdminTotals.h"

#include "platform/Files.h"
#include "platform/Logging.h"
#include "platform/TextRowsSheet.h"
#include "platform/Workbook.h"
#include "totals/core/ManualAdd.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace totals {

QString FormatThousands(std::int64_t value)
{
    const bool negative = value < 0;
    // The magnitude as unsigned, so the most negative value keeps its digits.
    const std::uint64_t magnitude = negative ? 0 - std::uint64_t(value) : std::uint64_t(value);
    const QString digits = QString::number(magnitude);
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += QLatin1Char(',');
        out += digits[i];
    }
    return negative ? QLatin1Char('-') + out : out;
}

std::int64_t ThousandsValue(const QString& text)
{
    QString plain = text;
    plain.remove(QLatin1Char(','));
    return LeadingInteger(plain);
}

QStringList AdminWorkbookFiles(const QString& folder)
{
    QStringList names;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& e : entries) {
        const QString name = e.fileName();
        if (!e.isFile() || !name.contains(QLatin1String("xls")) || name.contains(QLatin1String("Total")))
            continue;
        // Only a write cut short by an earlier run leaves an empty workbook; it holds no rows.
        if (e.size() == 0) {
            qCInfo(platform::Log(), "%s is empty and holds no rows; skipped", qUtf8Printable(e.filePath()));
            continue;
        }
        names << name;
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.toUpper() < b.toUpper(); });
    return names;
}

namespace {

// What the load takes from a teller workbook: the teller, its sums per currency, and columns
// 1 to 43 of every row (from row 2) whose first cell is not empty, as the UTF-8 texts of the
// totals sheet: `ends` holds where each text ends in `texts`, 43 to a row.
struct WorkbookSums
{
    QString teller;
    std::vector<AdminRow> sums;
    std::string texts;
    std::vector<std::uint32_t> ends;
};

constexpr int kTotalsColumns = 43;

// Takes one row of a teller workbook into `file`, as the rows come (ascending, each once).
// Every row up to the last used one is summed: rows left empty for other tellers are skipped.
void TakeRow(int row, const platform::Workbook::RowTexts& cells, WorkbookSums* file)
{
    if (row < 2)
        return;
    const auto text = [&](int column) {
        for (const platform::Workbook::RowText& cell : cells) {
            if (cell.column >= column)
                return cell.column == column ? cell.text : std::string_view();
        }
        return std::string_view();
    };
    const auto qtext = [&](int column) {
        const std::string_view t = text(column);
        return QString::fromUtf8(t.data(), qsizetype(t.size()));
    };
    const QString code = qtext(10);
    if (!code.isEmpty()) {
        auto it = std::find_if(file->sums.begin(), file->sums.end(),
                               [&](const AdminRow& s) { return s.currency == code; });
        if (it == file->sums.end()) {
            file->sums.push_back({QString(), code, 0, 0, 0});
            it = file->sums.end() - 1;
        }
        it->noteCount += LeadingInteger(qtext(42));
        it->noteValue += LeadingInteger(qtext(43));
    }
    if (row == 2)
        file->teller = qtext(8);
    // The row is copied when its first cell holds a text.
    if (cells.front().column != 1)
        return;
    auto cell = cells.begin();
    for (int column = 1; column <= kTotalsColumns; ++column) {
        if (cell != cells.end() && cell->column == column) {
            file->texts.append(cell->text);
            ++cell;
        }
        file->ends.push_back(std::uint32_t(file->texts.size()));
    }
}

// Reads a teller workbook row by row; nothing when it cannot be read.
std::optional<WorkbookSums> ReadWorkbook(const QString& folder, const QString& name)
{
    WorkbookSums file;
    QString why;
    const bool read = platform::Workbook::ReadRowTexts(
        QDir(folder).filePath(name),
        [&](int row, const platform::Workbook::RowTexts& cells) { TakeRow(row, cells, &file); },
        [&] { file = WorkbookSums(); }, &why);
    if (read)
        return file;
    qCWarning(platform::Log(), "%s: %s", qUtf8Printable(name), qUtf8Printable(why));
    return std::nullopt;
}

// Reads the workbooks `files` of `folder` on several threads and hands what each gave to
// `take` on the calling thread, in the order of `files`. A workbook that cannot be read is
// handed over as nothing; when `take` returns false no further workbook is handed over and
// the threads stop reading. Only a few workbooks are read ahead of the one being taken, so
// memory stays bounded by the threads, not by the folder.
void ReadInOrder(const QString& folder, const QStringList& files,
                 const std::function<bool(const QString&, std::optional<WorkbookSums>&&)>& take)
{
    const int count = int(files.size());
    const int threads =
        std::clamp(int(std::thread::hardware_concurrency()), 1, std::min(8, std::max(count, 1)));
    const int ahead = 2 * threads;
    std::mutex mutex;
    std::condition_variable changed;
    // Slot i belongs to the thread that reads file i until ready[i] is set, to the calling
    // thread until it is handed over, and then to the reading thread that empties it.
    std::vector<std::optional<WorkbookSums>> done(std::size_t(count), std::nullopt);
    const std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[std::size_t(count)]());
    int next = 0;  // next file to read
    int taken = 0; // files handed over
    int freed = 0; // files whose slots are emptied
    bool stop = false;

    const auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || next >= count || next < taken + ahead; });
            if (stop || next >= count)
                return;
            const int i = next++;
            // The slots handed over are emptied here, not on the calling thread: their memory
            // comes from the reading threads' heaps, whose freeing made the calling thread
            // consolidate them, and every row of the totals waits for that thread.
            std::vector<WorkbookSums> spent;
            for (; freed < taken; ++freed) {
                if (std::optional<WorkbookSums>& slot = done[std::size_t(freed)])
                    spent.push_back(std::move(*slot));
                done[std::size_t(freed)].reset();
            }
            lock.unlock();
            spent.clear();
            done[std::size_t(i)] = ReadWorkbook(folder, files[i]);
            ready[std::size_t(i)].store(true, std::memory_order_release);
            lock.lock();
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (int i = 0; i < count; ++i) {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return ready[std::size_t(i)].load(std::memory_order_acquire); });
        }
        const bool more = take(files[i], std::move(done[std::size_t(i)]));
        {
            std::lock_guard lock(mutex);
            taken = i + 1;
            stop = !more;
        }
        changed.notify_all();
        if (!more)
            break;
    }
    for (std::thread& t : pool)
        t.join();
}

// The copied rows of one workbook to the totals sheet, numbered from `*next`.
void AddTellerRows(const WorkbookSums& file, platform::TextRowsSheet* sheet, int* next)
{
    std::string_view texts[kTotalsColumns];
    char number[16];
    std::uint32_t from = 0;
    for (std::size_t r = 0; r < file.ends.size(); r += kTotalsColumns) {
        for (int c = 0; c < kTotalsColumns; ++c) {
            const std::uint32_t end = file.ends[r + std::size_t(c)];
            texts[c] = std::string_view(file.texts).substr(from, end - from);
            from = end;
        }
        // Column 1 holds the running number of the totals sheet.
        const auto made = std::to_chars(number, number + sizeof number, *next - 1);
        texts[0] = std::string_view(number, std::size_t(made.ptr - number));
        sheet->AddRow((*next)++, texts, kTotalsColumns);
    }
}

} // namespace

AdminLoad LoadAdminTotals(const QString& folder)
{
    AdminLoad load;
    const QStringList files = AdminWorkbookFiles(folder);
    auto tellerRows = std::make_shared<platform::TextRowsSheet>();
    int next = 2; // the totals workbook's row of the next teller row
    bool readable = true;
    ReadInOrder(folder, files, [&](const QString& name, std::optional<WorkbookSums>&& file) {
        if (!file) {
            // The rows of the workbooks before it stay listed.
            readable = false;
            load.file = name;
            return false;
        }
        for (AdminRow& s : file->sums) {
            s.teller = file->teller;
            load.rows.push_back(std::move(s));
        }
        // The rows go to the totals sheet as they come; a failure there shows when the totals
        // workbook is made.
        AddTellerRows(*file, tellerRows.get(), &next);
        return true;
    });
    load.result = !readable         ? AdminLoad::Unreadable
                  : files.isEmpty() ? AdminLoad::NoWorkbook
                                    : AdminLoad::Loaded;
    if (load.result == AdminLoad::Loaded)
        load.tellerRows = std::move(tellerRows);
    return load;
}

AdminSums SumAdminRows(const std::vector<AdminRow>& rows)
{
    AdminSums sums;
    for (const AdminRow& r : rows) {
        sums.noteValue += r.noteValue;
        sums.coinValue += r.coinValue;
    }
    return sums;
}

QString TotalsWorkbookPath(const QString& folder, const QString& date)
{
    return QDir(folder).filePath(QStringLiteral("SUMORA-Excel-%1-Total.xls").arg(date));
}

TotalsResult MakeTotalsWorkbook(const QString& folder, const QString& date, platform::TextRowsSheet* tellerRows,
                                const std::vector<AdminRow>& rows, const QStringList& headings,
                                const QStringList& summaryHeadings)
{
    TotalsResult result;
    if (!tellerRows) {
        result.result = TotalsResult::Unreadable;
        return result;
    }
    platform::TextRowsSheet::Rows before{{1, headings.mid(0, kTotalsColumns)}};
    // After the teller rows: an empty row, the summary headings and one row per currency.
    int row = std::max(tellerRows->LastRow(), 1) + 2;
    platform::TextRowsSheet::Rows after{{row++, summaryHeadings.mid(0, 5)}};
    std::vector<AdminRow> currencies;
    for (const AdminRow& r : rows) {
        auto it = std::find_if(currencies.begin(), currencies.end(),
                               [&](const AdminRow& s) { return s.currency == r.currency; });
        if (it == currencies.end()) {
            currencies.push_back({QString(), r.currency, 0, 0, 0});
            it = currencies.end() - 1;
        }
        it->noteCount += r.noteCount;
        it->noteValue += r.noteValue;
        it->coinValue += r.coinValue;
    }
    for (size_t k = 0; k < currencies.size(); ++k) {
        const AdminRow& s = currencies[k];
        after.push_back({row++,
                         {QString::number(k + 1), s.currency, QString::number(s.noteValue),
                          QString::number(s.coinValue), QString::number(s.noteValue + s.coinValue)}});
    }
    // The file is named from the day: a new one, never one that exists.
    QString why;
    if (!tellerRows->WriteWorkbook(TotalsWorkbookPath(folder, date), before, after, &why, &result.file)) {
        qCWarning(platform::Log(), "%s", qUtf8Printable(why));
        result.result = TotalsResult::SaveFailed;
    }
    return result;
}

} // namespace totals
