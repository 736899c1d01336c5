// The timing-leak test of the constant-time benchmarks: Welch's t on the TSC cycle
// counts of two classes of calls, taken interleaved in an order drawn at random, so
// that a drift of the machine's speed falls on both classes alike.
#pragma once

#include <x86intrin.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rng.h"
#include "rounds.h"

namespace bench {

// The TSC ticks of one call of f (a fixed-rate clock, not the core's).
template <class F> double tsc_cycles(F &&f)
{
    uint64_t const c0 = __rdtsc();
    f();
    uint64_t const c1 = __rdtsc();
    return static_cast<double>(c1 - c0);
}

// A fair coin from the library's random device; stops the program if it fails.
inline bool coin()
{
    uint8_t c;
    if (!csidh::randombytes(&c, 1))
        std::abort();
    return (c & 1) != 0;
}

// Welch's t of classes a and b, each class's median, and the samples of both in the
// order they were taken.
struct leak_result {
    double t, a_median, b_median;
    std::vector<double> a, b;
};

// n calls of each class, each call's class drawn by a coin until one class is full:
// call(true) makes one call of class a and returns its cycles, call(false) one of
// class b. n ≥ 2.
template <class Call> leak_result leak_test(unsigned n, Call &&call)
{
    leak_result r{};
    while (r.a.size() < n || r.b.size() < n) {
        bool const use_a = coin() ? r.a.size() < n : r.b.size() >= n;
        double const c = call(use_a);
        (use_a ? r.a : r.b).push_back(c);
    }
    auto const variance = [](std::vector<double> const &x, double m) {
        double q = 0;
        for (double const v : x)
            q += (v - m) * (v - m);
        return q / static_cast<double>(x.size() - 1);
    };
    double const ma = mean(r.a), mb = mean(r.b);
    r.t = (ma - mb) / std::sqrt(variance(r.a, ma) / static_cast<double>(r.a.size()) +
                                variance(r.b, mb) / static_cast<double>(r.b.size()));
    r.a_median = quantile(r.a, 0.5);
    r.b_median = quantile(r.b, 0.5);
    return r;
}

} // namespace bench
