#pragma once
// What the benchmark programs share: the peak memory figure set beside the time, and the
// figures of a run measured beside its peer (a plain read of the same pseudo-terminal).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace benchcommon {

// The process's peak resident memory in MiB.
inline double PeakRssMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Our rate and the peer's over the same bytes, and ours as a share of the peer's (1 means as
// fast as the peer). `bytes` is what all iterations moved; the seconds are their sums.
inline void SetPeerFigures(benchmark::State& state, double bytes, double ownSeconds, double rawSeconds)
{
    state.counters["raw_MBps"] = rawSeconds > 0 ? bytes / rawSeconds / 1e6 : 0.0;
    state.counters["own_MBps"] = ownSeconds > 0 ? bytes / ownSeconds / 1e6 : 0.0;
    state.counters["ratio"] = ownSeconds > 0 ? rawSeconds / ownSeconds : 0.0;
}

} // namespace benchcommon
