// Field operations per call of the curve and key-exchange operations, from the copy
// of the library built with counters.
//
// Usage: csidh_count [runs]   (runs of each key-exchange operation, default 101)
//
// Prints one line per operation: its name, the number of calls measured, then the mean
// number of mul, sq, add (additions and subtractions), inv and issquare per call.
// Lines starting with '#' are comments. csidh_bench reads this output.
#include <cstdio>
#include <cstdlib>

#include "csidh.h"
#include "fixtures.h"
#include "fp.h"
#include "mont.h"

using namespace csidh;

namespace {

// Calls prepare() then call() runs times, counting only what call() does.
template <class Prepare, class Call> void count(char const *name, unsigned runs, Prepare &&prepare, Call &&call)
{
    double sum[5] = {};
    for (unsigned i = 0; i < runs; ++i) {
        prepare();
        fp_counts = {};
        call();
        fp_op_counts const c = fp_counts;
        sum[0] += static_cast<double>(c.mul);
        sum[1] += static_cast<double>(c.sq);
        sum[2] += static_cast<double>(c.add);
        sum[3] += static_cast<double>(c.inv);
        sum[4] += static_cast<double>(c.issquare);
    }
    double const n = runs;
    std::printf("%-14s %5u %12.2f %12.2f %12.2f %8.2f %8.2f\n", name, runs, sum[0] / n, sum[1] / n, sum[2] / n,
                sum[3] / n, sum[4] / n);
}

void nothing() {}

} // namespace

int main(int argc, char **argv)
{
    unsigned runs = 101;
    if (argc > 1) {
        long const r = std::strtol(argv[1], nullptr, 10);
        if (r < 1 || r > 100000) {
            std::fprintf(stderr, "usage: %s [runs]   (1 ≤ runs ≤ 100000)\n", argv[0]);
            return 2;
        }
        runs = static_cast<unsigned>(r);
    }

    std::printf("# %-12s %5s %12s %12s %12s %8s %8s\n", "operation", "calls", "mul", "sq", "add", "inv", "issquare");

    // The curve operations do the same field operations whatever the values.
    proj_point const A = base_curve();
    proj_point A24 = {fp_0, fp_0};
    fp_add3(&A24.x, &A.z, &A.z);
    fp_add3(&A24.z, &A24.x, &A24.x);
    fp_add2(&A24.x, &A.x);

    proj_point P = random_point(), Q = random_point(), D = random_point();
    count("xDBL", 1, nothing, [&] { xDBL(&P, &A, &P); });
    count("xADD", 1, nothing, [&] { xADD(&P, &P, &Q, &D); });
    count("xDBLADD", 1, nothing, [&] { xDBLADD(&P, &Q, &P, &Q, &D, &A24); });
    u512 const k = random_scalar_511();
    count("xMUL/511", 1, nothing, [&] { xMUL(&Q, &A, &P, &k); });
    for (uint32_t const ell : {3u, 101u, 587u}) {
        proj_point const K = kernel_point(&A, ell);
        proj_point codomain = A, image = random_point();
        char name[16];
        std::snprintf(name, sizeof name, "xISOG/%u", static_cast<unsigned>(ell));
        count(name, 1, nothing, [&] { xISOG(&codomain, &image, &K, ell); });
    }

    private_key priv;
    public_key out;
    count("csidh_private", runs, nothing, [&] { csidh_private(&priv); });

    // A few valid keys in turn: validate's work depends on the curve and its points.
    public_key pool[8];
    for (public_key &pub : pool)
        pub = random_public_key();
    unsigned next = 0;
    bool all_valid = true;
    count("validate", runs, nothing, [&] { all_valid &= validate(&pool[next++ % 8]); });
    if (!all_valid) {
        std::fprintf(stderr, "csidh_count: validate rejected a public key made by action\n");
        return 1;
    }

    auto const fresh_key = [&] { csidh_private(&priv); };
    count("action", runs, fresh_key, [&] { action(&out, &base, &priv); });
    count("csidh", runs, fresh_key, [&] { all_valid &= csidh::csidh(&out, &base, &priv); });
    if (!all_valid) {
        std::fprintf(stderr, "csidh_count: csidh rejected the starting curve\n");
        return 1;
    }
    return 0;
}
