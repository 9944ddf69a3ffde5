// Reads arbitrary bytes as an SNI file (from memory): the header, the count, every record's fields and
// images (list size and full size), which must stay inside the record.
#include "serials/core/SniFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The reader takes the bytes from memory, as it would from the file.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    serials::CSniReader reader;
    if (!reader.OpenBytes(bytes))
        return 0;
    if (reader.RecordCount() < 0 ||
        reader.Layout()->headerSize + reader.RecordCount() * reader.Layout()->recordSize > qint64(size))
        std::abort();
    QByteArray record;
    for (qint64 i = 0; i < reader.RecordCount() && i < 8; ++i) {
        if (!reader.ReadRecord(i, record))
            std::abort();
        serials::ReadRecordFields(reader.Version(), reader.Header(), record);
        if (reader.Version() == 250) {
            serials::RenderBitImage(record);
        } else {
            const QImage list = serials::RenderRecordImage(reader.Version(), record);
            if (list.width() > serials::kListImageWidth || list.height() > serials::kListImageHeight)
                std::abort();
            serials::RenderRecordImage(reader.Version(), record, 2048, 256, false);
        }
    }
    // The same bytes as a loose record of each version (short records included).
    const QByteArray loose(reinterpret_cast<const char*>(data), int(size));
    for (int version : {1, 2, 3, 5, 6, 7})
        serials::RenderRecordImage(version, loose, 400, 300, false);
    return 0;
}
