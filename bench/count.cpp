// Field operations per call of the curve and key-exchange operations of every
// parameter set, from the copy of the library built with counters.
//
// Usage: csidh_count [SET:RUNS ...]   (e.g. 512:101 1792:5; default: every set with
//                                      its default runs of each key-exchange operation)
//
// Prints one line per operation: its name ("512/xMUL/511"), the number of calls
// measured, then the mean number of mul, sq, add (additions and subtractions), inv
// and issquare per call. Lines starting with '#' are comments. csidh_bench reads
// this output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check.h"
#include "csidh.h"
#include "csidh_ct.h"
#include "csidh_ct_batched.h"
#include "fixtures.h"
#include "fp.h"
#include "mont.h"

using namespace csidh;
using bench::fixture;
using bench::set_info;

namespace {

// Calls prepare() then call() runs times, counting only what call() does.
template <class Prepare, class Call> void count(std::string const &name, unsigned runs, Prepare &&prepare, Call &&call)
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
    std::printf("%-18s %5u %12.2f %12.2f %12.2f %8.2f %8.2f\n", name.c_str(), runs, sum[0] / n, sum[1] / n, sum[2] / n,
                sum[3] / n, sum[4] / n);
    std::fflush(stdout);
}

void nothing() {}

// The counts of one set; runs of each key-exchange operation. False when the
// library rejected a key it made itself.
template <class S> bool count_set(unsigned runs)
{
    using F = fixture<S>;
    using pt = proj_t<S>;
    std::string const set = std::string(set_info<S>::name) + "/";

    // The curve operations do the same field operations whatever the values.
    pt const A = F::start_curve();
    pt A24 = {fp_zero<S>, fp_zero<S>};
    fp_add3(&A24.x, &A.z, &A.z);
    fp_add3(&A24.z, &A24.x, &A24.x);
    fp_add2(&A24.x, &A.x);

    pt P = F::random_point(), Q = F::random_point(), D = F::random_point();
    count(set + "xDBL", 1, nothing, [&] { xDBL(&P, &A, &P); });
    count(set + "xADD", 1, nothing, [&] { xADD(&P, &P, &Q, &D); });
    count(set + "xDBLADD", 1, nothing, [&] { xDBLADD(&P, &Q, &P, &Q, &D, &A24); });
    uint_of<S> const k = F::full_scalar();
    count(set + "xMUL/" + std::to_string(set_traits<S>::pbits), 1, nothing, [&] { xMUL(&Q, &A, &P, &k); });
    for (uint32_t const ell : bench::isogeny_degrees<S>) {
        pt const K = F::kernel_point(&A, ell);
        pt codomain = A, image = F::random_point();
        count(set + "xISOG/" + std::to_string(ell), 1, nothing, [&] { xISOG(&codomain, &image, &K, ell); });
    }

    private_key_t<S> priv;
    public_key_t<S> out;
    count(set + "csidh_private", runs, nothing, [&] { CHECK(csidh_private(&priv)); });

    // A few valid keys in turn: validate's work depends on the curve and its points.
    public_key_t<S> pool[bench::validate_pool];
    for (public_key_t<S> &pub : pool)
        pub = F::random_public_key();
    unsigned next = 0;
    bool all_valid = true;
    count(set + "validate", runs, nothing,
          [&] { all_valid &= validate(&pool[next++ % bench::validate_pool]) == status::ok; });

    next = 0;
    count(set + "validate_fast", runs, nothing,
          [&] { all_valid &= validate_fast(&pool[next++ % bench::validate_pool]) == status::ok; });

    auto const fresh_key = [&] { CHECK(csidh_private(&priv)); };
    count(set + "action", runs, fresh_key, [&] { CHECK(action(&out, &base_curve<S>, &priv)); });
    count(set + "csidh", runs, fresh_key,
          [&] { all_valid &= csidh::csidh(&out, &base_curve<S>, &priv) == status::ok; });

    // The constant-time exchanges' shared secrets: validate_fast, then the action. A
    // third of the runs: each costs a few actions' worth of the reference's.
    unsigned const ct_runs = runs / 3 + 1;
    count(set + "csidh_ct/shared", ct_runs, fresh_key,
          [&] { all_valid &= csidh_ct(&out, &pool[next++ % bench::validate_pool], &priv) == status::ok; });
    batched_private_key_t<S> bpriv;
    count(
        set + "csidh_ct_batched/shared", ct_runs, [&] { CHECK(csidh_private_batched(&bpriv)); },
        [&] { all_valid &= csidh_ct_batched(&out, &pool[next++ % bench::validate_pool], &bpriv) == status::ok; });
    return all_valid;
}

struct set_runs {
    char const *name;
    unsigned runs;
    bool (*count)(unsigned);
};

} // namespace

int main(int argc, char **argv)
{
    set_runs sets[] = {
        {set_info<params512>::name, set_info<params512>::exchange_runs, count_set<params512>},
        {set_info<params1024>::name, set_info<params1024>::exchange_runs, count_set<params1024>},
        {set_info<params1792>::name, set_info<params1792>::exchange_runs, count_set<params1792>},
        {set_info<params2048>::name, set_info<params2048>::exchange_runs, count_set<params2048>},
        {set_info<params4096>::name, set_info<params4096>::exchange_runs, count_set<params4096>},
    };
    if (argc > 1) {
        for (set_runs &s : sets)
            s.runs = 0;
        for (int i = 1; i < argc; ++i) {
            char *colon = std::strchr(argv[i], ':');
            long const r = colon ? std::strtol(colon + 1, nullptr, 10) : -1;
            set_runs *match = nullptr;
            for (set_runs &s : sets)
                if (colon && std::strncmp(argv[i], s.name, static_cast<std::size_t>(colon - argv[i])) == 0 &&
                    std::strlen(s.name) == static_cast<std::size_t>(colon - argv[i]))
                    match = &s;
            if (!match || r < 1 || r > 100000) {
                std::fprintf(stderr,
                             "usage: %s [SET:RUNS ...]   (SET 512, 1024, 1792, 2048 or 4096; 1 ≤ RUNS ≤ 100000)\n",
                             argv[0]);
                return 2;
            }
            match->runs = static_cast<unsigned>(r);
        }
    }

    std::printf("# %-16s %5s %12s %12s %12s %8s %8s\n", "operation", "calls", "mul", "sq", "add", "inv", "issquare");
    for (set_runs const &s : sets) {
        if (s.runs == 0)
            continue;
        if (!s.count(s.runs)) {
            std::fprintf(stderr, "csidh_count: the %s-bit set rejected a public key made by action\n", s.name);
            return 1;
        }
    }
    return 0;
}
