// Feeds arbitrary bytes to the workbook reader as the contents of a workbook file, from
// memory. Whatever it reads must stay inside the sheet's bounds and the cell cap, and every
// cell must give its text.
#include "platform/Workbook.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const std::optional<platform::Workbook> book = platform::Workbook::ReadBytes(bytes, &error);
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
