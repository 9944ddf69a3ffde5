// Bytes per second through the IR and CF stream decoders, fed in the serial port's 4096-byte
// blocks. The fastest baud Sensipad offers is 115200 (11,520 bytes/s); each decoder must keep
// up with at least 100 times that.
#include "channelview/core/CfStream.h"
#include "channelview/core/IrStream.h"

#include <QByteArray>
#include <benchmark/benchmark.h>

#include <algorithm>

using namespace sensipad;

namespace {

// Blocks the size the serial port hands over; only a stream's final block can be shorter.
constexpr int kBlock = 4096;

// Repeats one picture (three headed sections of 544, 544 and 1088 bytes, then "MARVOLT ED") until
// the stream holds at least 1 MiB, so it ends on a whole picture.
QByteArray IrStreamSample()
{
    QByteArray picture("MARVOLT FF \x11\n");
    for (int i = 0; i < 544; ++i)
        picture.append(char(i * 7));
    picture.append("MARVOLT FR \x11\n");
    for (int i = 0; i < 544; ++i)
        picture.append(char(i * 5));
    picture.append("MARVOLT TM \x22\n");
    for (int i = 0; i < 1088; ++i)
        picture.append(char(i * 3));
    picture.append("MARVOLT ED");
    QByteArray stream;
    while (stream.size() < (1 << 20))
        stream += picture;
    return stream;
}

// One frame is six channels of 365 values, opened by five 0xE9, separated by five 0xEA and closed
// by five 0xEB; the modulo keeps every value below 0xE0, so no value equals a marker byte.
QByteArray CfStreamSample()
{
    QByteArray frame(5, char(0xE9));
    for (int c = 0; c < 6; ++c) {
        if (c > 0)
            frame.append(QByteArray(5, char(0xEA)));
        for (int i = 0; i < 365; ++i)
            frame.append(char((c * 50 + i) % 0xE0));
    }
    frame.append(QByteArray(5, char(0xEB)));
    QByteArray stream;
    while (stream.size() < (1 << 20))
        stream += frame;
    return stream;
}

// A 10,000-byte stream goes to `feed` as 4096, 4096 and 1808 bytes.
template <typename Feed>
void FeedBlocks(const QByteArray& stream, Feed feed)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(stream.constData());
    for (qsizetype at = 0; at < stream.size(); at += kBlock)
        feed(data + at, int(std::min<qsizetype>(kBlock, stream.size() - at)));
}

void BM_IrStreamDecoder(benchmark::State& state)
{
    const QByteArray stream = IrStreamSample();
    // The same decoder takes the stream on every iteration, so its state carries from one pass
    // into the next.
    CIrStreamDecoder decoder;
    int pictures = 0;
    for (auto _ : state)
        FeedBlocks(stream, [&](const std::uint8_t* d, int n) { pictures += decoder.Feed(d, n).pictures; });
    benchmark::DoNotOptimize(pictures);
    state.SetBytesProcessed(state.iterations() * stream.size());
    // Counts line-seconds per second: a 1 MiB stream is about 91 s at 11,520 bytes/s, so decoding
    // it in 1 ms reads about 91,000.
    state.counters["x115200baud"] =
        benchmark::Counter(double(stream.size()) / 11520.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IrStreamDecoder);

void BM_CfStreamDecoder(benchmark::State& state)
{
    const QByteArray stream = CfStreamSample();
    CCfStreamDecoder decoder;
    CfChannels channels;
    int frames = 0;
    for (auto _ : state)
        FeedBlocks(stream, [&](const std::uint8_t* d, int n) {
            // Each finished frame is also split into channels, so that work is timed too.
            frames += decoder.Feed(d, n, [&](const int* f, int len) { CCfStreamDecoder::SplitFrame(f, len, channels); });
        });
    benchmark::DoNotOptimize(frames);
    benchmark::DoNotOptimize(channels);
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["x115200baud"] =
        benchmark::Counter(double(stream.size()) / 11520.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CfStreamDecoder);

} // namespace

BENCHMARK_MAIN();
