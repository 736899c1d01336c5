// The timed loop shared by the benchmark programs.
#pragma once

#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <cstdint>

namespace bench {

// The timed loop of state around body(), with the TSC ticks per iteration as the
// counter "cycles" (rdtsc: a fixed-rate clock, not the core's). Returns the same
// ticks per iteration.
template <class Body> double timed(benchmark::State &state, Body &&body)
{
    uint64_t const start = __rdtsc();
    for (auto _ : state)
        body();
    uint64_t const stop = __rdtsc();
    double const ticks = static_cast<double>(stop - start);
    state.counters["cycles"] = benchmark::Counter(ticks, benchmark::Counter::kAvgIterations);
    return state.iterations() > 0 ? ticks / static_cast<double>(state.iterations()) : 0;
}

} // namespace bench
