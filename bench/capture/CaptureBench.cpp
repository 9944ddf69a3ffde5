// Bytes per second through Lumicap's receive engine: plain text, FULL image data (two
// characters per pixel, ended by 0x12) and second-protocol image blocks (raw bytes between
// 0x87 0x8A "Z" sizes and 0x8D 0x90).
#include "capture/core/ReceiveEngine.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

QByteArray TextStream()
{
    QByteArray s;
    while (s.size() < (1 << 20))
        s += "N:0123 D:271 The quick brown fox jumps over the lazy dog 0123456789\r\n";
    return s;
}

QByteArray FullImageStream()
{
    // 1000 x 500 pixels, each as two hexadecimal characters.
    QByteArray s = QByteArray::fromHex("1503e8"
                                       "1801f4"
                                       "0f");
    QByteArray row;
    for (int i = 0; i < 1000; ++i)
        row += "A5";
    for (int r = 0; r < 500; ++r)
        s += row;
    s += char(0x12);
    return s;
}

QByteArray SecondProtocolStream()
{
    // 1000 x 1000 raw bytes of any value, closed by 8D 90.
    QByteArray s = QByteArray::fromHex("878a5a"
                                       "03e8"
                                       "03e8");
    for (int i = 0; i < 1000 * 1000; ++i)
        s += char((i * 7) & 0xFF) == char(0x87) ? char(0x86) : char((i * 7) & 0xFF);
    s += QByteArray::fromHex("8d90");
    return s;
}

void Run(benchmark::State& state, const QByteArray& stream)
{
    ReceiveHost host;
    CReceiveEngine engine(&host);
    for (auto _ : state) {
        // Blocks of the serial port's size, as the watch thread hands them over.
        for (int i = 0; i < stream.size(); i += 8193)
            engine.OnReceiveData(reinterpret_cast<const std::uint8_t*>(stream.constData()) + i,
                                 std::size_t(std::min(8193, int(stream.size()) - i)));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * stream.size());
}

void BM_EngineText(benchmark::State& state)
{
    Run(state, TextStream());
}
void BM_EngineFullImage(benchmark::State& state)
{
    Run(state, FullImageStream());
}
void BM_EngineSecondProtocol(benchmark::State& state)
{
    Run(state, SecondProtocolStream());
}

BENCHMARK(BM_EngineText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineFullImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineSecondProtocol)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
