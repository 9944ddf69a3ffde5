// Feeds arbitrary bytes to the reader of the recognition weights file, and checks that a
// table it accepts is one the engine takes and runs on.
#include "viewers/core/Algorizm.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<double> weights = viewers::ParseAlgorizmWeights(bytes);
    if (weights.empty())
        return 0;
    if (!viewers::ValidateAlgorizmWeights(weights))
        std::abort();
    static viewers::CAlgorizm engine;
    if (!engine.SetWeights(std::move(weights)))
        std::abort();
    engine.ClassifyDollar();
    engine.ClassifyEuro();
    return 0;
}
