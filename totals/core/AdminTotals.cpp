#include "totals/core/AdminTotals.h"

#include "platform/Logging.h"
#include "platform/Workbook.h"
#include "totals/core/ManualAdd.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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
        if (e.isFile() && name.contains(QLatin1String("xls")) && !name.contains(QLatin1String("Total")))
            names << name;
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.toUpper() < b.toUpper(); });
    return names;
}

namespace {

QString CellText(const platform::WorkbookSheet& sheet, int row, int column)
{
    return platform::Workbook::cellText(sheet.cell(row, column));
}

// Reads the workbooks `files` of `folder` on several threads and hands what `extract` took
// from each to `take` on the calling thread, in the order of `files`. A workbook that cannot
// be read is handed over as nothing; when `take` returns false no further workbook is
// handed over and the threads stop reading. Only a few workbooks are read ahead of the one
// being taken, so memory stays bounded by the threads, not by the folder.
template <class R>
void ReadInOrder(const QString& folder, const QStringList& files,
                 const std::function<R(const platform::WorkbookSheet&)>& extract,
                 const std::function<bool(const QString&, std::optional<R>&&)>& take)
{
    const int count = int(files.size());
    const int threads =
        std::clamp(int(std::thread::hardware_concurrency()), 1, std::min(8, std::max(count, 1)));
    const int ahead = 2 * threads;
    std::mutex mutex;
    std::condition_variable changed;
    // Slot i belongs to the thread that reads file i until ready[i] is set, and to the
    // calling thread after it.
    std::vector<std::optional<R>> done(std::size_t(count), std::nullopt);
    const std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[std::size_t(count)]());
    int next = 0;  // next file to read
    int taken = 0; // files handed over
    bool stop = false;

    const auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || next >= count || next < taken + ahead; });
            if (stop || next >= count)
                return;
            const int i = next++;
            lock.unlock();
            QString why;
            const QString path = QDir(folder).filePath(files[i]);
            if (std::optional<platform::Workbook> book = platform::Workbook::read(path, &why))
                done[std::size_t(i)] = extract(book->active());
            else
                qCWarning(platform::Log(), "%s: %s", qUtf8Printable(files[i]), qUtf8Printable(why));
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
        std::optional<R> result = std::move(done[std::size_t(i)]);
        done[std::size_t(i)].reset();
        const bool more = take(files[i], std::move(result));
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

// What the load takes from a teller workbook: the teller and its sums per currency.
struct WorkbookSums
{
    QString teller;
    std::vector<AdminRow> sums;
};

} // namespace

AdminLoad LoadAdminTotals(const QString& folder)
{
    AdminLoad load;
    const QStringList files = AdminWorkbookFiles(folder);
    const auto extract = [](const platform::WorkbookSheet& sheet) {
        WorkbookSums file;
        // Every row up to the last used one: rows left empty for other tellers are skipped.
        for (int r = 2; r <= sheet.lastRow(); ++r) {
            const QString code = CellText(sheet, r, 10);
            if (code.isEmpty())
                continue;
            auto it = std::find_if(file.sums.begin(), file.sums.end(),
                                   [&](const AdminRow& s) { return s.currency == code; });
            if (it == file.sums.end()) {
                file.sums.push_back({QString(), code, 0, 0, 0});
                it = file.sums.end() - 1;
            }
            it->noteCount += LeadingInteger(CellText(sheet, r, 42));
            it->noteValue += LeadingInteger(CellText(sheet, r, 43));
        }
        file.teller = CellText(sheet, 2, 8);
        return file;
    };
    bool readable = true;
    ReadInOrder<WorkbookSums>(folder, files, extract,
                              [&](const QString& name, std::optional<WorkbookSums>&& file) {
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
                                  return true;
                              });
    load.result = !readable         ? AdminLoad::Unreadable
                  : files.isEmpty() ? AdminLoad::NoWorkbook
                                    : AdminLoad::Loaded;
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

TotalsResult MakeTotalsWorkbook(const QString& folder, const QString& date, const std::vector<AdminRow>& rows,
                                const QStringList& headings, const QStringList& summaryHeadings)
{
    constexpr int kColumns = 43;
    TotalsResult result;
    // The sheet as rows of 43 texts one after another: 100,000 rows cost one allocation, not
    // one per cell.
    std::vector<QString> texts;
    const auto newRow = [&texts] {
        texts.resize(texts.size() + kColumns);
        return texts.end() - kColumns;
    };
    auto row = newRow();
    for (int c = 0; c < headings.size() && c < kColumns; ++c)
        row[c] = headings[c];

    // Columns 1 to 43 of every row whose first cell is not empty, in row order.
    const auto extract = [](const platform::WorkbookSheet& sheet) {
        std::vector<QString> copied;
        std::size_t at = 0; // the row being copied, when not past the end
        int current = 0;
        for (const auto& [place, cell] : sheet.cells) {
            if (place.first != current) {
                if (at < copied.size() && copied[at].isEmpty())
                    copied.resize(at);
                current = place.first;
                at = copied.size();
                if (current >= 2)
                    copied.resize(at + kColumns);
            }
            if (current >= 2 && place.second <= kColumns)
                copied[at + std::size_t(place.second - 1)] = platform::Workbook::cellText(&cell);
        }
        if (at < copied.size() && copied[at].isEmpty())
            copied.resize(at);
        return copied;
    };
    int d = 2;
    ReadInOrder<std::vector<QString>>(folder, AdminWorkbookFiles(folder), extract,
                                      [&](const QString& name, std::optional<std::vector<QString>>&& copied) {
                                          if (!copied) {
                                              result.result = TotalsResult::Unreadable;
                                              result.file = name;
                                              return false;
                                          }
                                          for (std::size_t r = 0; r < copied->size(); r += kColumns) {
                                              (*copied)[r] = QString::number(d - 1);
                                              ++d;
                                          }
                                          texts.insert(texts.end(), std::make_move_iterator(copied->begin()),
                                                       std::make_move_iterator(copied->end()));
                                          return true;
                                      });
    if (result.result == TotalsResult::Unreadable)
        return result;
    newRow(); // an empty row
    row = newRow();
    for (int c = 0; c < summaryHeadings.size() && c < 5; ++c)
        row[c] = summaryHeadings[c];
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
        row = newRow();
        row[0] = QString::number(k + 1);
        row[1] = s.currency;
        row[2] = QString::number(s.noteValue);
        row[3] = QString::number(s.coinValue);
        row[4] = QString::number(s.noteValue + s.coinValue);
    }
    const QString path = TotalsWorkbookPath(folder, date);
    QString why;
    if (!platform::Workbook::saveTextRows(path, texts, kColumns, &why)) {
        qCWarning(platform::Log(), "%s", qUtf8Printable(why));
        result.result = TotalsResult::SaveFailed;
    }
    return result;
}
