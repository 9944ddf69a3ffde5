// Lumicap's viewers: notes per second through the recognition engine (synthetic dollar and
// euro notes at the fine resolution, with a full weight table, from the image to the class),
// and the rename tool's two jobs over a folder of 10,000 raw files on the disk.
#include "viewers/core/Algorizm.h"
#include "viewers/core/RenameJobs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

using namespace viewers;

namespace {

std::vector<double> RandomWeights()
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> w(kAlgorizmWeightCount);
    for (double& x : w)
        x = value(random);
    return w;
}

// Rows of 2010 bytes: a dollar note on a bright belt between dark side margins, with a
// printed border inside its sides and some print in the middle.
std::vector<std::uint8_t> DollarNote()
{
    std::vector<std::uint8_t> img(280 * 2010, 0);
    for (int r = 0; r < 280; ++r) {
        for (int c = 0; c < 800; ++c) {
            int v = 200;
            if (r >= 50 && r <= 230) {
                v = (c >= 100 && c <= 700) ? 150 + (r * 7 + c * 3) % 40 : 20;
                if ((c >= 101 && c <= 105) || (c >= 695 && c <= 699))
                    v = 100;
            }
            img[std::size_t(r) * 2010 + std::size_t(c)] = std::uint8_t(v);
        }
    }
    return img;
}

// A euro note on a dark background.
std::vector<std::uint8_t> EuroNote()
{
    std::vector<std::uint8_t> img(320 * 2010, 0);
    for (int r = 0; r < 320; ++r)
        for (int c = 0; c < 800; ++c)
            img[std::size_t(r) * 2010 + std::size_t(c)] =
                std::uint8_t((r >= 40 && r <= 280 && c >= 100 && c <= 700) ? 150 + (r * 5 + c) % 50 : 20);
    return img;
}

// Recognises the note `img` (fine resolution) once per iteration; a rejected note is an error,
// since its run would skip most of the engine.
void RecognizeNotes(benchmark::State& state, const std::vector<std::uint8_t>& img, unsigned width,
                    unsigned height, int currency)
{
    CAlgorizm engine;
    engine.SetWeights(RandomWeights());
    for (auto _ : state) {
        engine.Recognize(img.data(), img.size(), width, height, currency, 1);
        benchmark::DoNotOptimize(engine.Results().m_dProbability);
    }
    if (engine.Results().m_bSizeError || engine.Results().m_nSkewClass == 1)
        state.SkipWithError("the synthetic note was rejected");
    state.SetItemsProcessed(state.iterations());
    state.counters["notes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RecognizeDollarNote(benchmark::State& state)
{
    RecognizeNotes(state, DollarNote(), 800, 280, 0);
}
BENCHMARK(BM_RecognizeDollarNote);

void BM_RecognizeEuroNote(benchmark::State& state)
{
    RecognizeNotes(state, EuroNote(), 800, 320, 1);
}
BENCHMARK(BM_RecognizeEuroNote);

constexpr int kFiles = 10000;
constexpr int kFileBytes = 4096;

void MakeRawFiles(const QString& folder)
{
    QDir().mkpath(folder);
    const QByteArray bytes(kFileBytes, 'r');
    for (int i = 0; i < kFiles; ++i) {
        QFile f(folder + QStringLiteral("/%1.raw").arg(i * 3 + 1));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
}

// File Copy of 10,000 files into an empty destination: each copy is written to a temporary
// file beside its target and renamed.
void BM_RenameFileCopy(benchmark::State& state)
{
    QTemporaryDir tmp(QDir::currentPath() + QStringLiteral("/bench-XXXXXX"));
    const QString src = tmp.filePath(QStringLiteral("src"));
    MakeRawFiles(src);
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString dst = tmp.filePath(QStringLiteral("dst%1").arg(run++));
        QDir().mkpath(dst);
        state.ResumeTiming();
        const RenameOutcome out = RunFileCopy(src, dst);
        if (!out.passed || out.count != kFiles)
            state.SkipWithError("File Copy failed");
        state.PauseTiming();
        QDir(dst).removeRecursively();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.counters["files/s"] =
        benchmark::Counter(double(state.iterations() * kFiles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenameFileCopy)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Self Numbering of 10,000 files: every file moves into Elko_Temp and back under its number.
void BM_RenameSelfNumbering(benchmark::State& state)
{
    QTemporaryDir tmp(QDir::currentPath() + QStringLiteral("/bench-XXXXXX"));
    const QString dir = tmp.filePath(QStringLiteral("raw"));
    MakeRawFiles(dir);
    for (auto _ : state) {
        const RenameOutcome out = RunSelfNumbering(dir, QStringLiteral("1"));
        if (!out.passed || out.count != kFiles)
            state.SkipWithError("Self Numbering failed");
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.counters["files/s"] =
        benchmark::Counter(double(state.iterations() * kFiles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenameSelfNumbering)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
