#pragma once
// What the benchmark programs share: the peak memory figure set beside the time, a limit's
// report, the figures of a run measured beside its peer (a plain read of the same pseudo-terminal), and
// the main of the programs without windows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/resource.h>

namespace benchcommon {

// The process's peak resident memory in MiB.
inline double PeakRssMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The load average of the last minute, printed beside the figures it was measured under.
inline double LoadAverage()
{
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    return load;
}

// A limit the run is held to: its figures are reported however far it went, and a run at or
// past the limit says so in its label and with `over_limit` = 1 (0 within it). A loaded
// machine can pass a limit; the figure still says by how much.
inline void ReportLimit(benchmark::State& state, double value, double limit, const char* what)
{
    const bool over = value >= limit;
    state.counters["over_limit"] = over ? 1.0 : 0.0;
    if (over)
        state.SetLabel(std::string("over the limit: ") + what);
}

// Our rate and the peer's over the same bytes, and ours as a share of the peer's (1 means as
// fast as the peer). `bytes` is what all iterations moved; the seconds are their sums.
inline void SetPeerFigures(benchmark::State& state, double bytes, double ownSeconds, double rawSeconds)
{
    state.counters["raw_MBps"] = rawSeconds > 0 ? bytes / rawSeconds / 1e6 : 0.0;
    state.counters["own_MBps"] = ownSeconds > 0 ? bytes / ownSeconds / 1e6 : 0.0;
    state.counters["ratio"] = ownSeconds > 0 ? rawSeconds / ownSeconds : 0.0;
}

// What a run measured beside its peer adds up over its iterations: our seconds, the peer's
// over the same bytes, and the longest the event loop went without a turn.
struct PeerRun
{
    double ownSeconds = 0;
    double rawSeconds = 0;
    std::int64_t worstGapMs = 0;

    // Sets the peer figures over `bytes` (all iterations), the worst gap and peak memory.
    void Report(benchmark::State& state, double bytes) const
    {
        SetPeerFigures(state, bytes, ownSeconds, rawSeconds);
        state.counters["worst_gap_ms"] = double(worstGapMs);
        state.counters["peak_MiB"] = PeakRssMiB();
    }
};

// The main of the benchmark programs: runs what the command line names; 1 when it holds an
// argument the library does not know.
inline int RunBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace benchcommon
