// Feeds arbitrary bytes to the graph-file reader of LOAD: the header, then the samples into
// a buffer of exactly the size the header gives (ASan catches any read past it), and checks
// that the writer's header of an accepted one reads back the same.
#include "viewers/core/GraphFiles.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    qsizetype end = 0;
    const std::optional<viewers::GraphRawHeader> h = viewers::ReadGraphRawHeader(file, &end);
    if (!h)
        return 0;
    if (h->channels > 9999 || h->x > 9999 || h->y > 9999 || end > qsizetype(size))
        std::abort();
    const auto again = viewers::ParseGraphRawHeader(viewers::MakeGraphRawHeader(h->channels, h->x, h->y));
    if (!again || again->channels != h->channels || again->x != h->x || again->y != h->y)
        std::abort(); // the writer's header reads back as written
    // The window holds channels x x x y bytes with x at most 500; keep the fuzzer's memory small.
    const qint64 want = qint64(h->channels) * std::min(h->x, viewers::kMaxGraphSamples) * h->y;
    if (want <= 0 || want > (qint64(1) << 24))
        return 0;
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(want));
    const qint64 got = viewers::ReadGraphSamples(file, end, samples.data(), want);
    if (got < 0 || got > want || got > qint64(size) - end)
        std::abort();
    return 0;
}
