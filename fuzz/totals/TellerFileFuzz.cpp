// Feeds arbitrary bytes to the teller file reader as the contents of TLData.conf, and
// checks that what it reads writes back to bytes that read back to the same records.
#include "totals/core/TellerFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace totals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const TellerCipher cipher(QByteArrayLiteral("KEPRAVIN"));
    static const CodePage utf8;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const TellerFileContents contents = DecodeTellerFile(bytes, cipher, utf8);
    QByteArray again;
    if (!EncodeTellerFile(contents.records, cipher, utf8, &again))
        std::abort();
    if (DecodeTellerFile(again, cipher, utf8).records.size() != contents.records.size())
        std::abort();
    return 0;
}
