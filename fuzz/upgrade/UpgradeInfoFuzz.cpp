// Feeds arbitrary bytes as UpgradeInfo.txt. The type is always one of the known ones or 0,
// and it is never other than the trimmed "Result Type" value says.
#include "upgrade/core/UpgradePackage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace flashmond;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const flashmond::UpgradeInfo info =
        flashmond::ParseUpgradeInfo(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const bool known = info.resultType == "Korvelo U1" || info.resultType == "Korvelo U2" ||
                       info.resultType == "Upgrade Board";
    if (known != (info.fileType != flashmond::UpgradeFileType::None))
        std::abort();
    if (info.resultType != info.resultType.trimmed())
        std::abort();
    return 0;
}
