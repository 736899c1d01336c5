// Field operations per call of csidh_ct, of the reference csidh and of
// csidh_ct_batched (a fresh batched key, of the current record and of the first key
// space's, csidh_ct_batched_v1) from the base curve, per parameter set, from the copy of
// the library built with counters.
//
// Usage: ct_count [runs512 runs1024 runs1792 [runs2048 runs4096]]   (fresh random keys;
// default 21 5 2 0 0, a set of 0 runs left out)
//
// Prints one line per set and function: the calls measured, then the mean number of
// mul, sq, add (additions and subtractions), inv and issquare per call. Lines
// starting with '#' are comments. bench_ct reads this output. After each set's lines,
// comment lines break csidh_ct_batched's work down by part (from the action's accounting
// in the counted build): mul + sq per call of each part, and the rounds, steps, failed
// steps and points pushed per call.
#include <cstdio>
#include <cstdlib>

#include "check.h"
#include "csidh.h"
#include "csidh_ct.h"
#include "csidh_ct_batched.h"
#include "csidh_ct_batched_plan.h"
#include "fp.h"

using namespace csidh;

namespace {

// The breakdown of csidh_ct_batched's calls since batched_counts was last reset.
void breakdown(char const *set, char const *name)
{
    batched_breakdown const &bd = batched_counts;
    double const calls = static_cast<double>(bd.calls);
    char const *const names[] = {"round start (point, cofactors)", "reduction at the round's start",
                                 "copies by chosen primes",        "waiting pairs after failed steps",
                                 "isogenies and pushes",           "other"};
    std::printf("# %s %s by part, mul + sq per call (mul, sq):\n", set, name);
    double total = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(batched_part::count); ++k)
        total += static_cast<double>(bd.part[k].mul + bd.part[k].sq);
    for (std::size_t k = 0; k < static_cast<std::size_t>(batched_part::count); ++k) {
        fp_op_counts const &c = bd.part[k];
        double const v = static_cast<double>(c.mul + c.sq);
        std::printf("#   %-32s %10.0f  %5.1f %%  (%.0f, %.0f)\n", names[k], v / calls, 100 * v / total,
                    static_cast<double>(c.mul) / calls, static_cast<double>(c.sq) / calls);
    }
    std::printf("#   the action alone %.0f; per call %.1f rounds, %.1f steps of which %.1f failed, %.1f points "
                "pushed, %.1f steps by the masked sqrt-Velu\n",
                total / calls, static_cast<double>(bd.rounds) / calls, static_cast<double>(bd.steps) / calls,
                static_cast<double>(bd.failed) / calls, static_cast<double>(bd.pushed) / calls,
                static_cast<double>(bd.sqrt_steps) / calls);
}

// The functions measured, in the order of their lines.
constexpr char const *function_names[] = {"csidh_ct", "csidh", "csidh_ct_batched", "csidh_ct_batched_v1"};
constexpr int functions = 4;

template <class S> bool count(char const *set, unsigned runs)
{
    double sums[functions][5] = {};
    bool ok = true;
    batched_breakdown parts[2] = {};
    for (unsigned r = 0; r < runs; ++r) {
        private_key_t<S> priv;
        CHECK(csidh_private(&priv));
        batched_private_key_t<S> bpriv;
        CHECK(csidh_private_batched(&bpriv));
        batched_private_key_v1_t<S> vpriv;
        CHECK(csidh_private_batched(&vpriv));
        public_key_t<S> out;
        for (int which = 0; which < functions; ++which) {
            if (which >= 2)
                batched_counts = parts[which - 2];
            fp_counts = {};
            status const s = which == 0   ? csidh_ct(&out, &base_curve<S>, &priv)
                             : which == 1 ? csidh::csidh(&out, &base_curve<S>, &priv)
                             : which == 2 ? csidh_ct_batched(&out, &base_curve<S>, &bpriv)
                                          : csidh_ct_batched(&out, &base_curve<S>, &vpriv);
            ok &= s == status::ok;
            fp_op_counts const c = fp_counts;
            if (which >= 2)
                parts[which - 2] = batched_counts;
            double *sum = sums[which];
            sum[0] += static_cast<double>(c.mul);
            sum[1] += static_cast<double>(c.sq);
            sum[2] += static_cast<double>(c.add);
            sum[3] += static_cast<double>(c.inv);
            sum[4] += static_cast<double>(c.issquare);
        }
    }
    double const n = runs;
    for (int which = 0; which < functions; ++which) {
        double const *sum = sums[which];
        std::printf("%-5s %-19s %5u %12.1f %12.1f %12.1f %8.2f %8.2f\n", set, function_names[which], runs, sum[0] / n,
                    sum[1] / n, sum[2] / n, sum[3] / n, sum[4] / n);
    }
    for (int k = 0; k < 2; ++k) {
        batched_counts = parts[k];
        breakdown(set, function_names[2 + k]);
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    unsigned runs[5] = {21, 5, 2, 0, 0};
    if (argc == 4 || argc == 6) {
        for (int i = 0; i < argc - 1; ++i) {
            long const r = std::strtol(argv[i + 1], nullptr, 10);
            if (r < 0 || r > 10000) {
                std::fprintf(stderr, "usage: %s [runs512 runs1024 runs1792 [runs2048 runs4096]]\n", argv[0]);
                return 2;
            }
            runs[i] = static_cast<unsigned>(r);
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [runs512 runs1024 runs1792 [runs2048 runs4096]]\n", argv[0]);
        return 2;
    }
    std::printf("# %-3s %-19s %5s %12s %12s %12s %8s %8s\n", "set", "function", "calls", "mul", "sq", "add", "inv",
                "issquare");
    // The post-quantum sets only when asked for (their reference exchanges take seconds).
    bool ok = runs[0] == 0 || count<params512>("512", runs[0]);
    ok &= runs[1] == 0 || count<params1024>("1024", runs[1]);
    ok &= runs[2] == 0 || count<params1792>("1792", runs[2]);
    ok &= runs[3] == 0 || count<params2048>("2048", runs[3]);
    ok &= runs[4] == 0 || count<params4096>("4096", runs[4]);
    if (!ok) {
        std::fprintf(stderr, "ct_count: an exchange from the base curve failed\n");
        return 1;
    }
    return 0;
}
