#include "totals/core/AdminTotals.h"

#include "platform/Logging.h"
#include "platform/Workbook.h"
#include "totals/core/ManualAdd.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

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

} // namespace

AdminLoad LoadAdminTotals(const QString& folder)
{
    AdminLoad load;
    const QStringList files = AdminWorkbookFiles(folder);
    for (const QString& name : files) {
        QString why;
        const std::optional<platform::Workbook> book =
            platform::Workbook::read(QDir(folder).filePath(name), &why);
        if (!book) {
            qCWarning(platform::Log(), "%s: %s", qUtf8Printable(name), qUtf8Printable(why));
            load.result = AdminLoad::Unreadable;
            load.file = name;
            return load;
        }
        const platform::WorkbookSheet& sheet = book->active();
        std::vector<AdminRow> sums;
        // Every row up to the last used one: rows left empty for other tellers are skipped.
        for (int r = 2; r <= sheet.lastRow(); ++r) {
            const QString code = CellText(sheet, r, 10);
            if (code.isEmpty())
                continue;
            auto it =
                std::find_if(sums.begin(), sums.end(), [&](const AdminRow& s) { return s.currency == code; });
            if (it == sums.end()) {
                sums.push_back({QString(), code, 0, 0, 0});
                it = sums.end() - 1;
            }
            it->noteCount += LeadingInteger(CellText(sheet, r, 42));
            it->noteValue += LeadingInteger(CellText(sheet, r, 43));
        }
        const QString teller = CellText(sheet, 2, 8);
        for (AdminRow& s : sums) {
            s.teller = teller;
            load.rows.push_back(s);
        }
    }
    load.result = files.isEmpty() ? AdminLoad::NoWorkbook : AdminLoad::Loaded;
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
    TotalsResult result;
    platform::Workbook out;
    for (int c = 0; c < headings.size() && c < 43; ++c)
        out.setCell(1, c + 1, headings[c]);
    int d = 2;
    for (const QString& name : AdminWorkbookFiles(folder)) {
        const std::optional<platform::Workbook> book = platform::Workbook::read(QDir(folder).filePath(name));
        if (!book) {
            result.result = TotalsResult::Unreadable;
            result.file = name;
            return result;
        }
        const platform::WorkbookSheet& sheet = book->active();
        for (int r = 2; r <= sheet.lastRow(); ++r) {
            if (CellText(sheet, r, 1).isEmpty())
                continue;
            out.setCell(d, 1, QString::number(d - 1));
            for (int c = 2; c <= 43; ++c) {
                const QString text = CellText(sheet, r, c);
                if (!text.isEmpty())
                    out.setCell(d, c, text);
            }
            ++d;
        }
    }
    ++d;
    for (int c = 0; c < summaryHeadings.size() && c < 5; ++c)
        out.setCell(d, c + 1, summaryHeadings[c]);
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
        ++d;
        const AdminRow& s = currencies[k];
        out.setCell(d, 1, QString::number(k + 1));
        out.setCell(d, 2, s.currency);
        out.setCell(d, 3, QString::number(s.noteValue));
        out.setCell(d, 4, QString::number(s.coinValue));
        out.setCell(d, 5, QString::number(s.noteValue + s.coinValue));
    }
    const QString path = TotalsWorkbookPath(folder, date);
    if (!out.saveAs(path)) {
        qCWarning(platform::Log(), "%s: %s", qUtf8Printable(path), qUtf8Printable(out.errorString()));
        result.result = TotalsResult::SaveFailed;
    }
    return result;
}
