// The batched key space against the box key space: the constant-time public key of a
// fresh key of each, side by side, for every set; two timing-leak tests of the batched
// action; and the counted field operations (from ct_count, the counted copy of the
// library).
//
// Usage: bench_ct_batched [--rounds=R512,R1024,R1792[,R2048,R4096]] [--leak=N] [--count=0|1]
//   interleaved rounds per set (default 41,15,5,3,2; 0 leaves a set out), samples per class of each leak test
//   (default 200; 0: off), counting on or off.
//
// A round times one box-key public key (csidh_ct from the base curve), one batched
// public key (csidh_ct_batched) and one of the first batched key space's record
// (batched_private_key_v1_t: the figure before the current key spaces), in an order
// drawn at random, each with a fresh key, by the TSC; the summary gives the median of
// the per-round ratios batched / box with its quartiles, the same for v1 / box, and
// for 512 whether batched / box is at most 0.60.
//
// Leak tests, 512, Welch's t on the cycle counts of two classes of calls interleaved in
// a random order (|t| < 4.5 expected):
//   fixed/random    the zero key (every step a dummy) against fresh random keys;
//   small/large     every batch's budget on its smallest prime against every batch's
//                   budget on its largest.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "csidh.h"
#include "csidh_ct.h"
#include "csidh_ct_batched.h"
#include "csidh_ct_batches.h"
#include "leak.h"
#include "rng.h"
#include "rounds.h"

using namespace csidh;

namespace {

unsigned rounds_of[5] = {41, 15, 5, 3, 2};
unsigned leak_samples = 200;
bool run_count = true;

using bench::coin;
using bench::quantile;
using bench::tsc_cycles;

struct ratio_result {
    double q1, median, q3, box, batched, v1_q1, v1_median, v1_q3;
};

template <class S> ratio_result ratios(unsigned rounds)
{
    std::vector<double> r, r1, box_c, batched_c;
    for (unsigned k = 0; k < rounds; ++k) {
        private_key_t<S> box;
        batched_private_key_t<S> batched;
        batched_private_key_v1_t<S> v1;
        bool ok = csidh_private(&box) == status::ok && csidh_private_batched(&batched) == status::ok &&
                  csidh_private_batched(&v1) == status::ok;
        public_key_t<S> out;
        double c[3] = {};
        auto const run = [&](int which) {
            c[which] = tsc_cycles([&] {
                ok &= (which == 0   ? csidh_ct(&out, &base_curve<S>, &box)
                       : which == 1 ? csidh_ct_batched(&out, &base_curve<S>, &batched)
                                    : csidh_ct_batched(&out, &base_curve<S>, &v1)) == status::ok;
            });
        };
        // One of the six orders, uniformly (three coins, redrawn on 6 and 7).
        static constexpr int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        int pick = 6;
        while (pick >= 6)
            pick = (coin() ? 4 : 0) + (coin() ? 2 : 0) + (coin() ? 1 : 0);
        int const(&order)[3] = orders[pick];
        for (int which : order)
            run(which);
        if (!ok)
            std::abort();
        r.push_back(c[1] / c[0]);
        r1.push_back(c[2] / c[0]);
        box_c.push_back(c[0]);
        batched_c.push_back(c[1]);
    }
    return {quantile(r, 0.25),        quantile(r, 0.5),   quantile(r, 0.75), quantile(box_c, 0.5),
            quantile(batched_c, 0.5), quantile(r1, 0.25), quantile(r1, 0.5), quantile(r1, 0.75)};
}

using S512 = params512;

// Every batch's budget on its smallest (or largest) prime (a byte holds every bound).
batched_private_key_t<S512> budget_key(bool largest)
{
    batched_private_key_t<S512> k{};
    std::size_t first = 0;
    for (std::size_t b = 0; b < std::size(ct_batches<S512>::size); ++b) {
        std::size_t const s = ct_batches<S512>::size[b];
        k.e[largest ? first + s - 1 : first] = ct_batches<S512>::bound[b];
        first += s;
    }
    return k;
}

// Welch's t between the calls with keys from make_a and those with keys from make_b.
template <class A, class B> bench::leak_result leak_test(unsigned n, A &&make_a, B &&make_b)
{
    return bench::leak_test(n, [&](bool use_a) {
        batched_private_key_t<S512> const k = use_a ? make_a() : make_b();
        public_key_t<S512> out;
        bool ok = false;
        double const c = tsc_cycles([&] { ok = csidh_ct_batched(&out, &base_curve<S512>, &k) == status::ok; });
        if (!ok)
            std::abort();
        return c;
    });
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            int const got = std::sscanf(argv[i] + 9, "%u,%u,%u,%u,%u", &rounds_of[0], &rounds_of[1], &rounds_of[2],
                                        &rounds_of[3], &rounds_of[4]);
            if (got != 3 && got != 5) {
                std::fprintf(stderr, "bench_ct_batched: --rounds=R512,R1024,R1792[,R2048,R4096]\n");
                return 2;
            }
        } else if (std::strncmp(argv[i], "--leak=", 7) == 0) {
            leak_samples = static_cast<unsigned>(std::strtoul(argv[i] + 7, nullptr, 10));
        } else if (std::strncmp(argv[i], "--count=", 8) == 0) {
            run_count = argv[i][8] == '1';
        } else {
            std::fprintf(
                stderr, "usage: bench_ct_batched [--rounds=R512,R1024,R1792[,R2048,R4096]] [--leak=N] [--count=0|1]\n");
            return 2;
        }
    }

    std::printf("# batched / box public key from the base curve, constant-time both, fresh keys,\n"
                "# interleaved rounds: median of the per-round ratios (quartiles), median cycles of each;\n"
                "# v1: the first batched key space's record in the same rounds\n");
    std::printf("# %-4s %6s %8s %8s %8s %14s %14s %9s %8s %8s %8s\n", "set", "rounds", "q1", "median", "q3",
                "box cycles", "batched cycles", "key bits", "v1 q1", "v1 med", "v1 q3");
    ratio_result r512{};
    auto const row = [](char const *set, unsigned n, ratio_result const &r, double bits) {
        std::printf("  %-4s %6u %8.3f %8.3f %8.3f %14.0f %14.0f %9.2f %8.3f %8.3f %8.3f\n", set, n, r.q1, r.median,
                    r.q3, r.box, r.batched, bits, r.v1_q1, r.v1_median, r.v1_q3);
    };
    if (rounds_of[0] > 0) {
        r512 = ratios<params512>(rounds_of[0]);
        row("512", rounds_of[0], r512, batched_key_bits<params512>());
        std::printf("  512 batched / box at most 0.60: %s\n", r512.median <= 0.60 ? "met" : "MISSED");
    }
    if (rounds_of[1] > 0)
        row("1024", rounds_of[1], ratios<params1024>(rounds_of[1]), batched_key_bits<params1024>());
    if (rounds_of[2] > 0)
        row("1792", rounds_of[2], ratios<params1792>(rounds_of[2]), batched_key_bits<params1792>());
    if (rounds_of[3] > 0)
        row("2048", rounds_of[3], ratios<params2048>(rounds_of[3]), batched_key_bits<params2048>());
    if (rounds_of[4] > 0)
        row("4096", rounds_of[4], ratios<params4096>(rounds_of[4]), batched_key_bits<params4096>());

    if (leak_samples > 1) {
        batched_private_key_t<S512> const zero{}, small = budget_key(false), large = budget_key(true);
        bench::leak_result const fr = leak_test(
            leak_samples, [&] { return zero; },
            [] {
                batched_private_key_t<S512> k;
                if (!csidh_private_batched(&k))
                    std::abort();
                return k;
            });
        bench::leak_result const sl = leak_test(
            leak_samples, [&] { return small; }, [&] { return large; });
        std::printf("\n# leak tests of csidh_ct_batched, 512, %u calls per class: Welch's t, medians in cycles\n",
                    leak_samples);
        std::printf("  fixed zero key / random keys      t = %7.2f   (%.0f, %.0f)\n", fr.t, fr.a_median, fr.b_median);
        std::printf("  smallest / largest prime budgets  t = %7.2f   (%.0f, %.0f)\n", sl.t, sl.a_median, sl.b_median);
        std::printf("  |t| < 4.5 for both: %s\n", std::fabs(fr.t) < 4.5 && std::fabs(sl.t) < 4.5 ? "met" : "MISSED");
    }

#ifdef CSIDH_CT_COUNT_PROGRAM
    if (run_count) {
        std::printf("\n# counted field operations per call (ct_count); 512: csidh_ct_batched's mul + sq at most "
                    "4.3e5 is the target (4.0e5 the aim)\n");
        std::fflush(stdout);
        if (std::system(CSIDH_CT_COUNT_PROGRAM) != 0)
            std::printf("# ct_count failed\n");
    }
#endif
    return 0;
}
