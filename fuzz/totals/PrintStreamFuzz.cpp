// Feeds arbitrary bytes to the printer-stream machine's receiver from its first answer on:
// echoes, identity, currencies, description and print-out lines, with the print-out parsed
// whenever the receiver asks for its timer. The caps on lines, rows and currencies must hold.
#include "totals/core/MachineSession.h"
#include "totals/core/PrintStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace totals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    bool parseDue = false;
    CPrintStream stream(CPrintStream::Events{[](const QByteArray& b) { return std::uint32_t(b.size()); },
                                             [&](int id) {
                                                 if (id == SumoraTimer::PrintOut)
                                                     parseDue = true;
                                             },
                                             {},
                                             {},
                                             [](int) { return QStringLiteral("N/A"); }});
    stream.Start();
    // The first byte picks the block size, so answers and lines are also cut across blocks.
    const std::size_t piece = size > 0 ? std::size_t(data[0] % 31) + 1 : 1;
    for (std::size_t i = 1; i < size; i += piece) {
        const std::size_t n = std::min(piece, size - i);
        stream.ReceivePrinterStream(QByteArray(reinterpret_cast<const char*>(data + i), qsizetype(n)));
        if (stream.PrintLine() > CPrintStream::kLines || stream.PrintColumn() > CPrintStream::kLineBytes ||
            stream.Currencies().size() > std::size_t(CPrintStream::kMaxCurrencies))
            std::abort();
        for (int l = 0; l < CPrintStream::kLines; ++l)
            if (stream.Line(l).size() > CPrintStream::kLineBytes + 1)
                std::abort();
        if (parseDue) {
            parseDue = false;
            const ResultDisplay d = stream.ParsePrintout();
            if (d.nRows < 0 || d.nRows > 10)
                std::abort();
        }
    }
    // The same bytes as print-out lines of their own.
    std::vector<QByteArray> lines;
    for (const QByteArray& l : QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n'))
        lines.push_back(l.left(CPrintStream::kLineBytes));
    const ResultDisplay d = ParsePrintLines(lines);
    if (d.nRows < 0 || d.nRows > 10)
        std::abort();
    return 0;
}
