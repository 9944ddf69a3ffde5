// Feeds arbitrary bytes to the daily CSV reader as a day's file, and checks that every row
// it reads has 44 columns and writes back as one line, that the table's grand total agrees
// with the rows', and that an older-layout file converts to one read back with the same rows.
#include "totals/core/CountingCsv.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace totals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const CodePage utf8;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const CsvContents contents = ParseCountingCsv(bytes, utf8);
    for (const PassedRow& row : contents.rows) {
        if (row.size() != std::size_t(kPassedColumns))
            std::abort();
        const QByteArray line = BuildCsvLine(row, utf8);
        if (!line.endsWith("\r\n"))
            std::abort();
    }
    const PassedTable table(bytes, utf8);
    if (!contents.rows.empty()) {
        const QString currency = contents.rows.front()[PassedCol::Currency];
        if (ComputeGrandTotal(table, currency).totalCount !=
            ComputeGrandTotal(contents.rows, currency).totalCount)
            std::abort();
    }
    if (contents.layout == CsvLayout::Older) {
        static const QByteArray header = BuildCsvHeader(ColumnNameTable(), utf8);
        const CsvContents converted = ParseCountingCsv(ConvertOlderCsv(bytes, header), utf8);
        if (converted.layout != CsvLayout::Current || converted.rows.size() != contents.rows.size())
            std::abort();
        for (std::size_t r = 0; r < contents.rows.size(); ++r)
            for (int c = 0; c < kPassedColumns; ++c)
                if (converted.rows[r][size_t(c)] != contents.rows[r][size_t(c)])
                    std::abort();
    }
    return 0;
}
