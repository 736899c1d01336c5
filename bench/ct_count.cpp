// Field operations per call of csidh_ct, of the reference csidh and of
// csidh_ct_batched (a fresh batched key) from the base curve, per parameter set, from
// the copy of the library built with counters.
//
// Usage: ct_count [runs512 runs1024 runs1792]   (fresh random keys; default 21 5 2)
//
// Prints one line per set and function: the calls measured, then the mean number of
// mul, sq, add (additions and subtractions), inv and issquare per call. Lines
// starting with '#' are comments. bench_ct reads this output.
#include <cstdio>
#include <cstdlib>

#include "check.h"
#include "csidh.h"
#include "csidh_ct.h"
#include "csidh_ct_batched.h"
#include "fp.h"

using namespace csidh;

namespace {

template <class S> bool count(char const *set, unsigned runs)
{
    double ct[5] = {}, ref[5] = {}, batched[5] = {};
    bool ok = true;
    for (unsigned r = 0; r < runs; ++r) {
        private_key_t<S> priv;
        CHECK(csidh_private(&priv));
        batched_private_key_t<S> bpriv;
        CHECK(csidh_private_batched(&bpriv));
        public_key_t<S> out;
        for (int which = 0; which < 3; ++which) {
            fp_counts = {};
            status const s = which == 0   ? csidh_ct(&out, &base_curve<S>, &priv)
                             : which == 1 ? csidh::csidh(&out, &base_curve<S>, &priv)
                                          : csidh_ct_batched(&out, &base_curve<S>, &bpriv);
            ok &= s == status::ok;
            fp_op_counts const c = fp_counts;
            double *sum = which == 0 ? ct : which == 1 ? ref : batched;
            sum[0] += static_cast<double>(c.mul);
            sum[1] += static_cast<double>(c.sq);
            sum[2] += static_cast<double>(c.add);
            sum[3] += static_cast<double>(c.inv);
            sum[4] += static_cast<double>(c.issquare);
        }
    }
    double const n = runs;
    for (int which = 0; which < 3; ++which) {
        double const *sum = which == 0 ? ct : which == 1 ? ref : batched;
        std::printf("%-5s %-16s %5u %12.1f %12.1f %12.1f %8.2f %8.2f\n", set,
                    which == 0   ? "csidh_ct"
                    : which == 1 ? "csidh"
                                 : "csidh_ct_batched",
                    runs, sum[0] / n, sum[1] / n, sum[2] / n, sum[3] / n, sum[4] / n);
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    unsigned runs[3] = {21, 5, 2};
    if (argc == 4) {
        for (int i = 0; i < 3; ++i) {
            long const r = std::strtol(argv[i + 1], nullptr, 10);
            if (r < 1 || r > 10000) {
                std::fprintf(stderr, "usage: %s [runs512 runs1024 runs1792]\n", argv[0]);
                return 2;
            }
            runs[i] = static_cast<unsigned>(r);
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [runs512 runs1024 runs1792]\n", argv[0]);
        return 2;
    }
    std::printf("# %-3s %-16s %5s %12s %12s %12s %8s %8s\n", "set", "function", "calls", "mul", "sq", "add", "inv",
                "issquare");
    bool ok = count<params512>("512", runs[0]);
    ok &= count<params1024>("1024", runs[1]);
    ok &= count<params1792>("1792", runs[2]);
    if (!ok) {
        std::fprintf(stderr, "ct_count: an exchange from the base curve failed\n");
        return 1;
    }
    return 0;
}
