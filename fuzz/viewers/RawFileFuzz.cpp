// REPORT LOAD and LOAD over any bytes: the text block's markers, the size tag and the pixel
// count come from the file, so nothing may be read or written outside the image's bounds.
#include "viewers/core/RawImageFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray file = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    viewers::rawfile::RawImage image;
    image.width = 7;
    image.height = 3;
    image.rows.assign(3, QByteArray(14, '0'));
    if (viewers::rawfile::LoadReport(file, image) == viewers::rawfile::ReportResult::Loaded)
        viewers::rawfile::EncodeRawFile(image, true); // what was loaded can be saved again
    viewers::rawfile::LoadPlain(file, image);
    viewers::rawfile::ReadDataUnitBlock(file);
    return 0;
}
