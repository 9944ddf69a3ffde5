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

// The day file a session starts with, by the variant the first byte picks.
enum Variant
{
    NoFile,
    CurrentLayout,
    OlderLayout,
    UnknownHeader,
    EmptyFile,
    NoFinalLineEnd,
    kVariants
};

const CodePage& Utf8()
{
    static const CodePage utf8;
    return utf8;
}

const QByteArray& Header()
{
    static const QByteArray header = BuildCsvHeader(ColumnNameTable(), Utf8());
    return header;
}

QByteArray InitialDay(int variant)
{
    static const QByteArray row =
        "1,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,N/"
        "A,AB12345678,EUR,3,10,2,20,20,1,20,50,4,200,,,,,,,,,,,,,,,,,,,,,,7,240,,\r\n";
    static const QByteArray olderRow = "1,01/02/2017,10:11:12,N/A,N/A,M\xFCller,N/A,N/"
                                       "A,EUR,3,10,2,20,20,1,20,50,4,200,,,,,,,,,,,,,,,,,,,,,,7,240,,\r\n";
    switch (variant) {
    case CurrentLayout:
        return Header() + row;
    case OlderLayout:
        return Header().mid(3) + olderRow + "2,x\r\n"; // one "[]," fewer
    case UnknownHeader:
        return QByteArray(Header()).replace(',', ';') + row;
    case NoFinalLineEnd:
        return Header() + row.chopped(2);
    default:
        return QByteArray();
    }
}

// The day folder lies in memory (tmpfs), so each input costs no disk writes.
QString DayPath()
{
    static const QString folder = [] {
        const QString d = QStringLiteral("/dev/shm/sumora-count-session-%1").arg(::getpid());
        QDir().mkpath(d);
        return d;
    }();
    return folder + QStringLiteral("/SUMORA-CntData-20170102.csv");
}

// The protocol fed with the machine's bytes, and each finished count run through the count's
// pipeline: today's rows (kept unless the file changed), the new row, the store.
class CountSession
{
public:
    CountSession(QString path, int variant)
        : m_path(std::move(path)), m_variant(variant),
          m_proto(CCountProtocol::Events{[](const QByteArray& f) { return std::uint32_t(f.size()); },
                                         {},
                                         {},
                                         {},
                                         {},
                                         [this] { OnCountFinished(); },
                                         {},
                                         [this] { return m_now; }})
    {
        static MachineInfo info;
        m_proto.SetMachineInfo(&info);
        m_store.Open(m_path, Utf8());
    }

    void Feed(const std::uint8_t* data, std::size_t size, std::size_t piece)
    {
        for (std::size_t i = 0; i < size; i += piece)
            m_proto.ParseCountFrames(
                QByteArray(reinterpret_cast<const char*>(data + i), qsizetype(std::min(piece, size - i))));
    }

    size_t Stored() const { return m_stored; }
    const PassedRow& Last() const { return m_last; }

private:
    void OnCountFinished()
    {
        m_store.Open(m_path, Utf8());
        if (m_proto.Display().nRows <= 0)
            return;
        m_last = BuildPassedRow(int(m_store.Rows().size()), m_proto.Display(), {}, m_proto.MachineSerial(), m_now);
        m_store.AddRow(m_last);
        const CsvResult r = m_store.SaveLastRow(m_path, Header());
        if (r != (m_variant == UnknownHeader ? CsvResult::UnknownHeader : CsvResult::Ok))
            std::abort();
        if (r == CsvResult::Ok)
            ++m_stored;
    }

    const QString m_path;
    const int m_variant;
    const QDateTime m_now{QDate(2017, 1, 2), QTime(10, 11, 12)};
    CountingStore m_store;
    size_t m_stored = 0;
    PassedRow m_last;
    CCountProtocol m_proto;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QString path = DayPath();
    QFile::remove(path);
    QFile::remove(path + QLatin1Char('_'));

    const int variant = data[0] % kVariants;
    const QByteArray initial = InitialDay(variant);
    if (variant != NoFile)
        WriteAll(path, initial);
    const size_t initialRows =
        variant == NoFile || variant == UnknownHeader ? 0 : ParseCountingCsv(initial, Utf8()).rows.size();

    CountSession session(path, variant);
    session.Feed(data + 1, size - 1, std::size_t(data[0] / kVariants) % 17 + 1);

    // A file of unknown layout is never touched; every other one reads back with every earlier
    // row and the last stored count.
    const QByteArray after = ReadAll(path);
    if (variant == UnknownHeader) {
        if (after != initial)
            std::abort();
        return 0;
    }
    if (session.Stored() == 0)
        return 0;
    const CsvContents back = ParseCountingCsv(after, Utf8());
    if (back.layout != CsvLayout::Current || back.rows.size() != initialRows + session.Stored() ||
        back.rows.back() != session.Last())
        std::abort();
    return 0;
}
