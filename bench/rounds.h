// Interleaved rounds: the measurements behind the benchmark summary's targets.
//
// A target compares two figures, an operation and its unit (fp_mul3, a count of
// field operations at this moment's costs, another operation). Figures taken by two
// benchmarks seconds apart see different clocks on a machine whose frequency swings;
// so each round times every probe a group of targets needs, one after the other
// within a few milliseconds, and each target is a statistic of the rounds' own
// ratios. The order of the probes is reversed every other round, so that a drift
// within a round falls on both sides of a ratio alike. Probes are timed by the
// thread's CPU clock: a process that shares the core takes wall time, not CPU time,
// so it does not enter a ratio of a long operation to a short one.
#pragma once

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// One timed operation: run(n) performs n calls (any per-call setup untimed) and
// returns the nanoseconds of CPU time per call.
struct probe {
    std::string name;
    std::function<double(unsigned)> run;
    unsigned calls = 1; // calls per round, set by calibrate()
};

// The CPU time of the calling thread, in nanoseconds.
inline double cpu_ns()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// CPU nanoseconds per call of n calls of body(), timed as one stretch.
template <class Body> double ns_per_call(unsigned n, Body &&body)
{
    double const start = cpu_ns();
    for (unsigned i = 0; i < n; ++i)
        body();
    return (cpu_ns() - start) / n;
}

// How long one probe should last in a round: long against reading the clock (a
// fraction of a microsecond), short against the clock's swings.
inline constexpr double probe_ns = 2e5;

// Warms the probe up and sets its calls so that one round of it lasts about
// probe_ns (one call for operations longer than that).
inline void calibrate(probe *p)
{
    double const once = p->run(1);
    double const few = p->run(8);
    double const each = std::min(once, few);
    p->calls = each >= probe_ns ? 1 : static_cast<unsigned>(std::ceil(probe_ns / std::max(each, 1.0)));
}

// The nanoseconds per call of every probe in each of `rounds` rounds, by probe name.
using round_ns = std::map<std::string, double>;

inline std::vector<round_ns> run_rounds(std::vector<probe> *probes, unsigned rounds)
{
    for (probe &p : *probes)
        calibrate(&p);
    std::vector<round_ns> out(rounds);
    for (unsigned r = 0; r < rounds; ++r) {
        std::size_t const n = probes->size();
        for (std::size_t i = 0; i < n; ++i) {
            probe &p = (*probes)[r % 2 ? n - 1 - i : i];
            out[r][p.name] = p.run(p.calls);
        }
    }
    return out;
}

// The q-quantile of v by linear interpolation between order statistics; NaN when
// v is empty.
inline double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    double const pos = q * static_cast<double>(v.size() - 1);
    std::size_t const lo = static_cast<std::size_t>(pos);
    std::size_t const hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (pos - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

inline double mean(std::vector<double> const &v)
{
    if (v.empty())
        return NAN;
    double s = 0;
    for (double const x : v)
        s += x;
    return s / static_cast<double>(v.size());
}

} // namespace bench
