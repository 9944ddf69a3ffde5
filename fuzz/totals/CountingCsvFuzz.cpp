// Feeds arbitrary bytes to the daily CSV reader as a day's file, and checks that every row
// it reads has 44 columns and writes back as one line.
#include "totals/core/CountingCsv.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const CodePage utf8;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const CsvContents contents = ParseCountingCsv(bytes, utf8, QStringLiteral("Machine SN"));
    for (const PassedRow& row : contents.rows) {
        if (row.size() != std::size_t(kPassedColumns))
            std::abort();
        const QByteArray line = BuildCsvLine(row, utf8);
        if (!line.endsWith("\r\n"))
            std::abort();
    }
    return 0;
}
