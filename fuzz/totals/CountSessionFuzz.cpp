// Drives a counting session from the machine's bytes: the binary protocol parses them, and
// every finished count becomes a passed row that the day's CSV store appends to the file.
// The first byte picks the day file the session starts with (none, current layout, older
// layout, unknown header, empty, no final line end) and the block size; the rest are the
// machine's bytes. Checks that a file of unknown layout is never touched and that every
// other file reads back with every earlier row and every stored count.
#include "totals/core/CountProtocol.h"
#include "totals/core/CountingCsv.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <unistd.h>

using namespace totals;

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The day folder lies in memory (tmpfs), so each input costs no disk writes.
    static const QString folder = [] {
        const QString d = QStringLiteral("/dev/shm/sumora-count-session-%1").arg(::getpid());
        QDir().mkpath(d);
        return d;
    }();
    static const CodePage utf8;
    static const QByteArray header = BuildCsvHeader(ColumnNameTable(), utf8);
    static const QByteArray olderHeader = header.mid(3); // one "[]," fewer
    static const QByteArray row =
        "1,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,N/"
        "A,AB12345678,EUR,3,10,2,20,20,1,20,50,4,200,,,,,,,,,,,,,,,,,,,,,,7,240,,\r\n";
    static const QByteArray olderRow = "1,01/02/2017,10:11:12,N/A,N/A,M\xFCller,N/A,N/"
                                       "A,EUR,3,10,2,20,20,1,20,50,4,200,,,,,,,,,,,,,,,,,,,,,,7,240,,\r\n";
    const QString path = folder + QStringLiteral("/SUMORA-CntData-20170102.csv");
    QFile::remove(path);
    QFile::remove(path + QLatin1Char('_'));

    const int variant = data[0] % 6;
    QByteArray initial;
    switch (variant) {
    case 1:
        initial = header + row;
        break;
    case 2:
        initial = olderHeader + olderRow + "2,x\r\n";
        break;
    case 3:
        initial = QByteArray(header).replace(',', ';') + row;
        break;
    case 4:
        break;
    case 5:
        initial = header + row.chopped(2);
        break;
    default:
        break;
    }
    if (variant != 0)
        WriteAll(path, initial);
    const size_t initialRows = variant == 0 || variant == 3 ? 0 : ParseCountingCsv(initial, utf8).rows.size();

    CountingStore store;
    store.Open(path, utf8);
    size_t stored = 0;
    PassedRow last;
    const QDateTime now(QDate(2017, 1, 2), QTime(10, 11, 12));
    CCountProtocol* session = nullptr;
    CCountProtocol proto(
        CCountProtocol::Events{[](const QByteArray& f) { return std::uint32_t(f.size()); },
                               {},
                               {},
                               {},
                               {},
                               [&] {
                                   // The count's pipeline: today's rows (kept unless the file changed), the
                                   // new row, the store.
                                   store.Open(path, utf8);
                                   if (session->Display().nRows <= 0)
                                       return;
                                   last = BuildPassedRow(int(store.Rows().size()), session->Display(), {},
                                                         session->MachineSerial(), now);
                                   store.AddRow(last);
                                   const CsvResult r = store.SaveLastRow(path, header);
                                   if (r != (variant == 3 ? CsvResult::UnknownHeader : CsvResult::Ok))
                                       std::abort();
                                   if (r == CsvResult::Ok)
                                       ++stored;
                               },
                               {},
                               [now] { return now; }});
    session = &proto;
    static MachineInfo info;
    proto.SetMachineInfo(&info);
    const std::size_t piece = std::size_t(data[0] / 6) % 17 + 1;
    for (std::size_t i = 1; i < size; i += piece)
        proto.ParseCountFrames(
            QByteArray(reinterpret_cast<const char*>(data + i), qsizetype(std::min(piece, size - i))));

    const QByteArray after = ReadAll(path);
    if (variant == 3) {
        if (after != initial)
            std::abort();
        return 0;
    }
    if (stored == 0)
        return 0;
    const CsvContents back = ParseCountingCsv(after, utf8);
    if (back.layout != CsvLayout::Current || back.rows.size() != initialRows + stored ||
        back.rows.back() != last)
        std::abort();
    return 0;
}
