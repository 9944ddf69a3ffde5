// Feeds arbitrary bytes to the workbook reader as the contents of a workbook file, from
// memory. Whatever it reads must stay inside the sheet's bounds and the cell cap, and every
// cell must give its text. An OOXML file is also read row by row from a file, which must take
// it or refuse it as the whole read does and give the same texts.
#include "platform/Workbook.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace {

using Texts = std::vector<std::tuple<int, int, QString>>;

// The texts of the active sheet read row by row from a file of `bytes`; nothing when refused.
std::optional<Texts> RowTexts(const QByteArray& bytes)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input.xlsx"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
    file.close();
    Texts texts;
    int last = 0;
    const bool read = platform::Workbook::ReadRowTexts(
        path,
        [&](int row, const platform::Workbook::RowTexts& cells) {
            if (row <= last || cells.empty())
                std::abort(); // rows come once, in order, and with texts
            last = row;
            for (const platform::Workbook::RowText& cell : cells)
                texts.emplace_back(row, cell.column, QString::fromUtf8(cell.text.data(), qsizetype(cell.text.size())));
        },
        [&] {
            texts.clear();
            last = 0;
        });
    return read ? std::optional<Texts>(texts) : std::nullopt;
}

// The held active sheet's texts that are not empty.
Texts HeldTexts(const platform::Workbook& book)
{
    Texts texts;
    for (const auto& [at, cell] : book.Active().cells) {
        const QString text = platform::Workbook::CellText(&cell);
        if (!text.isEmpty())
            texts.emplace_back(at.first, at.second, text);
    }
    return texts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const std::optional<platform::Workbook> book = platform::Workbook::ReadBytes(bytes, &error);
    if (bytes.startsWith("PK\x03\x04")) {
        const std::optional<Texts> streamed = RowTexts(bytes);
        if (streamed.has_value() != book.has_value() || (book && *streamed != HeldTexts(*book)))
            std::abort();
    }
    if (!book) {
        if (error.isEmpty())
            std::abort(); // an unreadable file always says why
        return 0;
    }
    if (book->Sheets().empty() || book->ActiveSheet() < 0 ||
        std::size_t(book->ActiveSheet()) >= book->Sheets().size())
        std::abort();
    qint64 cells = 0;
    for (const platform::WorkbookSheet& sheet : book->Sheets()) {
        for (const auto& [at, cell] : sheet.cells) {
            if (at.first < 1 || at.first > platform::Workbook::MaxRows || at.second < 1 ||
                at.second > platform::Workbook::MaxColumns)
                std::abort();
            platform::Workbook::CellText(&cell);
            ++cells;
        }
        sheet.LastRow();
    }
    if (cells > platform::Workbook::MaxCells)
        std::abort();
    return 0;
}
