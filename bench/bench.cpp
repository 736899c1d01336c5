// Timing benchmarks of the field, curve and key-exchange layers, with two peers for one
// 512-bit modular multiplication, and a summary that relates every figure to fp_mul3
// measured in the same run.
//
// Usage: csidh_bench [--count_runs=N] [Google Benchmark flags]
//
// Every benchmark reports real time and "cycles": TSC ticks per call, read with rdtsc
// around the timed loop (the TSC runs at a fixed rate, not the core clock). After the
// timings the program runs csidh_count (the library built with counters), N runs of
// each key-exchange operation (default 101, 0 to skip), and predicts each operation's
// time from its field-operation counts and this run's per-operation costs.
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <openssl/bn.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "csidh.h"
#include "fixtures.h"
#include "fp.h"
#include "mont.h"
#include "rng.h"
#include "u512.h"

using namespace csidh;

namespace {

// Repetitions of each field and curve benchmark (medians are reported), their minimum
// time each, and the runs of each key-exchange operation.
constexpr int micro_repetitions = 11;
constexpr double micro_min_time = 0.1;
constexpr int exchange_runs = 101;

// Field multiplications in one exponentiation by p − 2 or (p − 1)/2: 512 squarings and
// one multiplication for each of the 256 set bits of either exponent.
constexpr double pow_multiplications = 768;

// The timed loop of state around body(), with the TSC ticks per iteration as "cycles".
template <class Body> void timed(benchmark::State &state, Body &&body)
{
    uint64_t const start = __rdtsc();
    for (auto _ : state)
        body();
    uint64_t const stop = __rdtsc();
    state.counters["cycles"] =
        benchmark::Counter(static_cast<double>(stop - start), benchmark::Counter::kAvgIterations);
}

fp random_fp()
{
    fp x;
    fp_random(&x);
    return x;
}

// --- The prime, for the peers ------------------------------------------------

// p = 4·∏ primes − 1, computed with GMP from the table of primes.
struct modulus {
    mp_limb_t limbs[8];
    unsigned char le_bytes[64];
};

modulus const &the_modulus()
{
    static modulus const m = [] {
        static_assert(sizeof(mp_limb_t) == 8);
        mpz_t p;
        mpz_init_set_ui(p, 4);
        for (uint32_t const ell : primes)
            mpz_mul_ui(p, p, ell);
        mpz_sub_ui(p, p, 1);
        modulus r{};
        size_t words = 0;
        mpz_export(r.limbs, &words, -1, sizeof(mp_limb_t), 0, 0, p);
        size_t bytes = 0;
        mpz_export(r.le_bytes, &bytes, -1, 1, 0, 0, p);
        if (words != 8 || mpz_sizeinbase(p, 2) != 511) {
            std::fprintf(stderr, "csidh_bench: the product of the primes is not a 511-bit p\n");
            std::exit(1);
        }
        mpz_clear(p);
        return r;
    }();
    return m;
}

void to_limbs(mp_limb_t out[8], u512 const &x)
{
    for (int i = 0; i < 8; ++i)
        out[i] = x.c[i];
}

// Plain integers below p for the peers' operands.
void random_below_p(mp_limb_t out[8])
{
    fp const x = random_fp();
    u512 plain;
    fp_dec(&plain, &x);
    to_limbs(out, plain);
}

// Before timing anything: fp_mul3 and both peers agree on one product, so the peers are
// set up for the same modulus and do the whole multiplication.
void check_peers()
{
    modulus const &m = the_modulus();
    fp const y = random_fp(), z = random_fp();
    fp x;
    fp_mul3(&x, &y, &z);
    u512 plain_y, plain_z, plain_x;
    fp_dec(&plain_y, &y);
    fp_dec(&plain_z, &z);
    fp_dec(&plain_x, &x);

    mp_limb_t a[8], b[8], t[16], q[9], r[8], expected[8];
    to_limbs(a, plain_y);
    to_limbs(b, plain_z);
    to_limbs(expected, plain_x);
    mpn_mul_n(t, a, b, 8);
    mpn_tdiv_qr(q, r, 0, t, 16, m.limbs, 8);
    bool ok = mpn_cmp(r, expected, 8) == 0;

    BN_CTX *ctx = BN_CTX_new();
    BN_MONT_CTX *mont = BN_MONT_CTX_new();
    BIGNUM *bp = BN_lebin2bn(m.le_bytes, 64, nullptr);
    BIGNUM *ba = BN_lebin2bn(reinterpret_cast<unsigned char const *>(&plain_y), 64, nullptr);
    BIGNUM *bb = BN_lebin2bn(reinterpret_cast<unsigned char const *>(&plain_z), 64, nullptr);
    BIGNUM *bx = BN_lebin2bn(reinterpret_cast<unsigned char const *>(&plain_x), 64, nullptr);
    ok = ok && ctx && mont && bp && ba && bb && bx && BN_MONT_CTX_set(mont, bp, ctx) &&
         BN_to_montgomery(ba, ba, mont, ctx) && BN_to_montgomery(bb, bb, mont, ctx) &&
         BN_mod_mul_montgomery(ba, ba, bb, mont, ctx) && BN_from_montgomery(ba, ba, mont, ctx) && BN_cmp(ba, bx) == 0;
    BN_free(bx);
    BN_free(bb);
    BN_free(ba);
    BN_free(bp);
    BN_MONT_CTX_free(mont);
    BN_CTX_free(ctx);
    if (!ok) {
        std::fprintf(stderr, "csidh_bench: fp_mul3, GMP and OpenSSL disagree on a product mod p\n");
        std::exit(1);
    }
}

// --- Field layer ---------------------------------------------------------------

void bm_fp_mul3(benchmark::State &state)
{
    fp x = random_fp();
    fp const y = random_fp();
    timed(state, [&] { fp_mul3(&x, &x, &y); });
    benchmark::DoNotOptimize(x);
}

void bm_fp_sq1(benchmark::State &state)
{
    fp x = random_fp();
    timed(state, [&] { fp_sq1(&x); });
    benchmark::DoNotOptimize(x);
}

void bm_fp_add3(benchmark::State &state)
{
    fp x = random_fp();
    fp const y = random_fp();
    timed(state, [&] { fp_add3(&x, &x, &y); });
    benchmark::DoNotOptimize(x);
}

void bm_fp_sub3(benchmark::State &state)
{
    fp x = random_fp();
    fp const y = random_fp();
    timed(state, [&] { fp_sub3(&x, &x, &y); });
    benchmark::DoNotOptimize(x);
}

void bm_fp_inv(benchmark::State &state)
{
    fp x = random_fp();
    timed(state, [&] { fp_inv(&x); });
    benchmark::DoNotOptimize(x);
}

void bm_fp_issquare(benchmark::State &state)
{
    // fp_issquare destroys its argument: each call gets a fresh copy of one element.
    fp const y = random_fp();
    bool any = false;
    timed(state, [&] {
        fp x = y;
        any ^= fp_issquare(&x);
    });
    benchmark::DoNotOptimize(any);
}

void bm_fp_random(benchmark::State &state)
{
    fp x;
    timed(state, [&] { fp_random(&x); });
    benchmark::DoNotOptimize(x);
}

void bm_u512_mul3_64(benchmark::State &state)
{
    fp const r = random_fp();
    u512 x;
    for (int i = 0; i < 8; ++i)
        x.c[i] = r.c[i];
    uint64_t const w = r.c[0] | 1;
    timed(state, [&] { u512_mul3_64(&x, &x, w); });
    benchmark::DoNotOptimize(x);
}

void bm_openssl_mont_mul(benchmark::State &state)
{
    modulus const &m = the_modulus();
    BN_CTX *ctx = BN_CTX_new();
    BN_MONT_CTX *mont = BN_MONT_CTX_new();
    BIGNUM *p = BN_lebin2bn(m.le_bytes, 64, nullptr);
    BIGNUM *a = BN_new(), *b = BN_new();
    if (!ctx || !mont || !p || !a || !b || !BN_MONT_CTX_set(mont, p, ctx) || !BN_rand_range(a, p) ||
        !BN_rand_range(b, p) || !BN_to_montgomery(a, a, mont, ctx) || !BN_to_montgomery(b, b, mont, ctx)) {
        state.SkipWithError("OpenSSL setup failed");
        return;
    }
    int ok = 1;
    timed(state, [&] { ok &= BN_mod_mul_montgomery(a, a, b, mont, ctx); });
    if (!ok)
        state.SkipWithError("BN_mod_mul_montgomery failed");
    BN_free(b);
    BN_free(a);
    BN_free(p);
    BN_MONT_CTX_free(mont);
    BN_CTX_free(ctx);
}

// GMP has no public Montgomery reduction: the full product, then division by p.
void bm_gmp_mul_tdiv(benchmark::State &state)
{
    modulus const &m = the_modulus();
    mp_limb_t a[8], b[8], t[16], q[9];
    random_below_p(a);
    random_below_p(b);
    timed(state, [&] {
        mpn_mul_n(t, a, b, 8);
        mpn_tdiv_qr(q, a, 0, t, 16, m.limbs, 8);
    });
    benchmark::DoNotOptimize(a);
}

// The same with GMP's side-channel-silent functions (fixed time and access pattern).
void bm_gmp_sec_mul_div(benchmark::State &state)
{
    modulus const &m = the_modulus();
    mp_limb_t a[8], b[8], t[16];
    random_below_p(a);
    random_below_p(b);
    std::vector<mp_limb_t> scratch(static_cast<size_t>(std::max(mpn_sec_mul_itch(8, 8), mpn_sec_div_r_itch(16, 8))));
    timed(state, [&] {
        mpn_sec_mul(t, a, 8, b, 8, scratch.data());
        mpn_sec_div_r(t, 16, m.limbs, 8, scratch.data());
        std::memcpy(a, t, sizeof a);
    });
    benchmark::DoNotOptimize(a);
}

// --- Curve layer -------------------------------------------------------------------

void bm_xDBL(benchmark::State &state)
{
    proj_point const A = base_curve();
    proj_point P = random_point();
    timed(state, [&] { xDBL(&P, &A, &P); });
    benchmark::DoNotOptimize(P);
}

void bm_xADD(benchmark::State &state)
{
    proj_point P = random_point();
    proj_point const Q = random_point(), D = random_point();
    timed(state, [&] { xADD(&P, &P, &Q, &D); });
    benchmark::DoNotOptimize(P);
}

void bm_xDBLADD(benchmark::State &state)
{
    proj_point const A = base_curve();
    proj_point A24;
    fp_add3(&A24.x, &A.z, &A.z);
    fp_add3(&A24.z, &A24.x, &A24.x);
    fp_add2(&A24.x, &A.x);
    proj_point R = random_point(), S = random_point();
    proj_point const D = random_point();
    timed(state, [&] { xDBLADD(&R, &S, &R, &S, &D, &A24); });
    benchmark::DoNotOptimize(R);
    benchmark::DoNotOptimize(S);
}

void bm_xMUL(benchmark::State &state)
{
    proj_point const A = base_curve();
    proj_point const P = random_point();
    u512 const k = random_scalar_511();
    proj_point Q;
    timed(state, [&] { xMUL(&Q, &A, &P, &k); });
    benchmark::DoNotOptimize(Q);
}

void bm_xISOG(benchmark::State &state, uint32_t ell)
{
    proj_point const A0 = base_curve();
    proj_point const K = kernel_point(&A0, ell);
    proj_point const P0 = random_point();
    proj_point A, P;
    // xISOG overwrites the curve and the point: each call starts from the same pair.
    timed(state, [&] {
        A = A0;
        P = P0;
        xISOG(&A, &P, &K, ell);
    });
    benchmark::DoNotOptimize(A);
    benchmark::DoNotOptimize(P);
}

// --- Key exchange ------------------------------------------------------------------

void bm_csidh_private(benchmark::State &state)
{
    private_key priv;
    timed(state, [&] { csidh_private(&priv); });
    benchmark::DoNotOptimize(priv);
}

// Public keys of random private keys, made once and validated in turn.
public_key const *valid_keys()
{
    static std::vector<public_key> const keys = [] {
        std::vector<public_key> v(8);
        for (public_key &pub : v)
            pub = random_public_key();
        return v;
    }();
    return keys.data();
}

void bm_validate(benchmark::State &state)
{
    static unsigned next = 0;
    public_key const *pub = &valid_keys()[next++ % 8];
    bool ok = true;
    timed(state, [&] { ok &= validate(pub); });
    if (!ok)
        state.SkipWithError("validate rejected a public key made by action");
}

void bm_action(benchmark::State &state)
{
    private_key priv;
    csidh_private(&priv);
    public_key out;
    timed(state, [&] { action(&out, &base, &priv); });
    benchmark::DoNotOptimize(out);
}

void bm_csidh(benchmark::State &state)
{
    private_key priv;
    csidh_private(&priv);
    public_key out;
    bool ok = true;
    timed(state, [&] { ok &= csidh::csidh(&out, &base, &priv); });
    if (!ok)
        state.SkipWithError("csidh rejected the starting curve");
}

// Quartiles by linear interpolation between the order statistics.
double quantile(std::vector<double> const &v, double q)
{
    if (v.empty())
        return NAN;
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    double const pos = q * static_cast<double>(s.size() - 1);
    size_t const lo = static_cast<size_t>(pos);
    size_t const hi = std::min(lo + 1, s.size() - 1);
    return s[lo] + (pos - static_cast<double>(lo)) * (s[hi] - s[lo]);
}

double first_quartile(std::vector<double> const &v)
{
    return quantile(v, 0.25);
}

double third_quartile(std::vector<double> const &v)
{
    return quantile(v, 0.75);
}

void register_benchmarks()
{
    auto micro = [](benchmark::internal::Benchmark *b) {
        b->UseRealTime()->MinTime(micro_min_time)->Repetitions(micro_repetitions)->DisplayAggregatesOnly();
    };
    micro(benchmark::RegisterBenchmark("fp_mul3", bm_fp_mul3));
    micro(benchmark::RegisterBenchmark("fp_sq1", bm_fp_sq1));
    micro(benchmark::RegisterBenchmark("fp_add3", bm_fp_add3));
    micro(benchmark::RegisterBenchmark("fp_sub3", bm_fp_sub3));
    micro(benchmark::RegisterBenchmark("fp_inv", bm_fp_inv));
    micro(benchmark::RegisterBenchmark("fp_issquare", bm_fp_issquare));
    micro(benchmark::RegisterBenchmark("fp_random", bm_fp_random));
    micro(benchmark::RegisterBenchmark("u512_mul3_64", bm_u512_mul3_64));
    micro(benchmark::RegisterBenchmark("peer/openssl_mont_mul", bm_openssl_mont_mul));
    micro(benchmark::RegisterBenchmark("peer/gmp_mul_n_tdiv_qr", bm_gmp_mul_tdiv));
    micro(benchmark::RegisterBenchmark("peer/gmp_sec_mul_div_r", bm_gmp_sec_mul_div));

    micro(benchmark::RegisterBenchmark("xDBL", bm_xDBL));
    micro(benchmark::RegisterBenchmark("xADD", bm_xADD));
    micro(benchmark::RegisterBenchmark("xDBLADD", bm_xDBLADD));
    micro(benchmark::RegisterBenchmark("xMUL/511", bm_xMUL));
    micro(benchmark::RegisterBenchmark("xISOG/3", bm_xISOG, 3u));
    micro(benchmark::RegisterBenchmark("xISOG/101", bm_xISOG, 101u));
    micro(benchmark::RegisterBenchmark("xISOG/587", bm_xISOG, 587u));

    auto runs = [](benchmark::internal::Benchmark *b) {
        b->UseRealTime()
            ->Repetitions(exchange_runs)
            ->DisplayAggregatesOnly()
            ->ComputeStatistics("q1", first_quartile)
            ->ComputeStatistics("q3", third_quartile);
    };
    // csidh_private takes about a microsecond: each run averages many calls, so that
    // the framework's own per-run cost does not swamp it. The others: one call per run.
    runs(
        benchmark::RegisterBenchmark("csidh_private", bm_csidh_private)->Unit(benchmark::kMicrosecond)->MinTime(0.002));
    runs(benchmark::RegisterBenchmark("validate", bm_validate)->Unit(benchmark::kMillisecond)->Iterations(1));
    runs(benchmark::RegisterBenchmark("action", bm_action)->Unit(benchmark::kMillisecond)->Iterations(1));
    runs(benchmark::RegisterBenchmark("csidh", bm_csidh)->Unit(benchmark::kMillisecond)->Iterations(1));
}

// --- Collecting the results ----------------------------------------------------------

struct figure {
    double ns = NAN, cycles = NAN;
};

struct result {
    figure median, mean, q1, q3;
    int64_t runs = 0;
};

double to_ns(double value, benchmark::TimeUnit unit)
{
    switch (unit) {
    case benchmark::kNanosecond:
        return value;
    case benchmark::kMicrosecond:
        return value * 1e3;
    case benchmark::kMillisecond:
        return value * 1e6;
    case benchmark::kSecond:
        return value * 1e9;
    }
    return NAN;
}

// The console reporter, showing the median, quartiles and coefficient of variation of
// each benchmark (not the mean and standard deviation), and keeping every statistic
// for the summary.
class collecting_reporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    std::map<std::string, result> results;

    void ReportRuns(std::vector<Run> const &reports) override
    {
        std::vector<Run> shown;
        for (Run run : reports) {
            if (!run.error_occurred)
                collect(run);
            if (run.run_type == Run::RT_Aggregate && (run.aggregate_name == "mean" || run.aggregate_name == "stddev"))
                continue;
            run.run_name.repetitions.clear();
            run.run_name.iterations.clear();
            run.run_name.min_time.clear();
            shown.push_back(run);
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }

private:
    void collect(Run const &run)
    {
        figure f;
        f.ns = to_ns(run.GetAdjustedRealTime(), run.time_unit);
        auto const c = run.counters.find("cycles");
        if (c != run.counters.end())
            f.cycles = c->second.value;
        result &r = results[run.run_name.function_name];
        r.runs = run.repetitions;
        if (run.run_type == Run::RT_Iteration) {
            if (run.repetitions <= 1)
                r.median = r.mean = f;
        } else if (run.aggregate_name == "median") {
            r.median = f;
        } else if (run.aggregate_name == "mean") {
            r.mean = f;
        } else if (run.aggregate_name == "q1") {
            r.q1 = f;
        } else if (run.aggregate_name == "q3") {
            r.q3 = f;
        }
    }
};

// --- Counts from the instrumented build ----------------------------------------------

struct op_counts {
    double mul = 0, sq = 0, add = 0, inv = 0, issquare = 0;
    unsigned calls = 0;
};

std::map<std::string, op_counts> run_count_program(unsigned runs)
{
    std::map<std::string, op_counts> counts;
#ifdef CSIDH_COUNT_PROGRAM
    if (runs == 0)
        return counts;
    std::string const command = std::string("'") + CSIDH_COUNT_PROGRAM + "' " + std::to_string(runs);
    std::FILE *in = popen(command.c_str(), "r");
    if (!in) {
        std::fprintf(stderr, "csidh_bench: cannot run %s\n", command.c_str());
        return counts;
    }
    char line[256];
    while (std::fgets(line, sizeof line, in)) {
        if (line[0] == '#')
            continue;
        char name[64];
        op_counts c;
        if (std::sscanf(line, "%63s %u %lf %lf %lf %lf %lf", name, &c.calls, &c.mul, &c.sq, &c.add, &c.inv,
                        &c.issquare) == 7)
            counts[name] = c;
    }
    if (pclose(in) != 0)
        std::fprintf(stderr, "csidh_bench: %s failed\n", command.c_str());
#else
    static_cast<void>(runs);
#endif
    return counts;
}

// --- Summary -----------------------------------------------------------------------

class summary {
public:
    summary(std::map<std::string, result> const &results, std::map<std::string, op_counts> const &counts)
        : results_(results), counts_(counts)
    {
        mul_ = med("fp_mul3");
        sq_ = med("fp_sq1");
        figure const add = med("fp_add3"), sub = med("fp_sub3");
        addsub_ = {(add.ns + sub.ns) / 2, (add.cycles + sub.cycles) / 2};
        inv_ = med("fp_inv");
        issquare_ = med("fp_issquare");
    }

    void print() const
    {
        std::printf("\nSummary: medians of this run; cycles are TSC ticks (%.3f per ns in fp_mul3).\n",
                    mul_.cycles / mul_.ns);
        std::printf("Field arithmetic: %s.\n", CSIDH_FP_ASM ? "x86-64 assembly (MULX/ADCX/ADOX)" : "portable C++");
        field();
        curve();
        exchange();
    }

private:
    std::map<std::string, result> const &results_;
    std::map<std::string, op_counts> const &counts_;
    figure mul_, sq_, addsub_, inv_, issquare_;

    figure med(std::string const &name) const
    {
        auto const r = results_.find(name);
        return r == results_.end() ? figure{} : r->second.median;
    }

    op_counts const *counted(std::string const &name) const
    {
        auto const c = counts_.find(name);
        return c == counts_.end() ? nullptr : &c->second;
    }

    // Time of the counted field operations at this run's per-operation costs.
    figure predicted(op_counts const &c) const
    {
        auto const cost = [&](double figure::*unit) {
            return c.mul * (mul_.*unit) + c.sq * (sq_.*unit) + c.add * (addsub_.*unit) + c.inv * (inv_.*unit) +
                   c.issquare * (issquare_.*unit);
        };
        return {cost(&figure::ns), cost(&figure::cycles)};
    }

    // "met", "MISSED", or "not measured" when a figure it needs was filtered out.
    static char const *verdict(double value, bool met)
    {
        return std::isnan(value) ? "not measured" : met ? "met" : "MISSED";
    }

    void field() const
    {
        std::printf("\nField layer\n  %-26s %12s %12s %10s\n", "operation", "ns", "cycles", "x fp_mul3");
        for (char const *name :
             {"fp_mul3", "fp_sq1", "fp_add3", "fp_sub3", "fp_inv", "fp_issquare", "fp_random", "u512_mul3_64",
              "peer/openssl_mont_mul", "peer/gmp_mul_n_tdiv_qr", "peer/gmp_sec_mul_div_r"}) {
            figure const f = med(name);
            std::printf("  %-26s %12.1f %12.1f %10.3f\n", name, f.ns, f.cycles, f.cycles / mul_.cycles);
        }

        std::printf("\n  fp_mul3: %.1f cycles (target <= 165): %s\n", mul_.cycles,
                    verdict(mul_.cycles, mul_.cycles <= 165));
        double const openssl = med("peer/openssl_mont_mul").cycles / mul_.cycles;
        std::printf("  OpenSSL BN_mod_mul_montgomery / fp_mul3 = %.3f (target >= 1.35): %s\n", openssl,
                    verdict(openssl, openssl >= 1.35));
        std::printf("  GMP mpn_mul_n + mpn_tdiv_qr / fp_mul3 = %.3f\n",
                    med("peer/gmp_mul_n_tdiv_qr").cycles / mul_.cycles);
        std::printf("  GMP mpn_sec_mul + mpn_sec_div_r / fp_mul3 = %.3f\n",
                    med("peer/gmp_sec_mul_div_r").cycles / mul_.cycles);
        for (char const *name : {"fp_inv", "fp_issquare"}) {
            double const r = med(name).cycles / (pow_multiplications * mul_.cycles);
            std::printf("  %s / (768 x fp_mul3) = %.4f (target within 3 %%): %s\n", name, r,
                        verdict(r, std::fabs(r - 1) <= 0.03));
        }
    }

    void curve() const
    {
        std::printf("\nCurve layer\n  %-12s %12s %12s %10s %10s %8s %10s %12s %10s\n", "operation", "ns", "cycles",
                    "x fp_mul3", "mul", "sq", "add", "predicted", "measured/");
        std::printf("  %-12s %12s %12s %10s %10s %8s %10s %12s %10s\n", "", "", "", "", "(counted)", "", "", "cycles",
                    "predicted");
        for (char const *name : {"xDBL", "xADD", "xDBLADD", "xMUL/511", "xISOG/3", "xISOG/101", "xISOG/587"}) {
            figure const f = med(name);
            std::printf("  %-12s %12.1f %12.1f %10.2f", name, f.ns, f.cycles, f.cycles / mul_.cycles);
            if (op_counts const *c = counted(name)) {
                figure const pr = predicted(*c);
                std::printf(" %10.0f %8.0f %10.0f %12.0f %10.3f", c->mul, c->sq, c->add, pr.cycles,
                            f.cycles / pr.cycles);
            }
            std::printf("\n");
        }
        double const model = 511 * (8 * mul_.cycles + 4 * sq_.cycles + 8 * addsub_.cycles);
        double const r = med("xMUL/511").cycles / model;
        std::printf("\n  xMUL model 511 x (8 mul + 4 sq + 8 add/sub) = %.0f cycles; measured / model = %.4f"
                    " (target within 5 %%): %s\n",
                    model, r, verdict(r, std::fabs(r - 1) <= 0.05));
    }

    void exchange() const
    {
        std::printf("\nKey exchange (fresh random keys; quartiles q1 and q3 over the runs)\n");
        std::printf("  %-14s %5s %10s %10s %10s %14s %10s\n", "operation", "runs", "median ms", "q1 ms", "q3 ms",
                    "median cycles", "mean ms");
        for (char const *name : {"csidh_private", "validate", "action", "csidh"}) {
            auto const it = results_.find(name);
            if (it == results_.end()) {
                std::printf("  %-14s (not run)\n", name);
                continue;
            }
            result const &r = it->second;
            std::printf("  %-14s %5lld %10.4f %10.4f %10.4f %14.0f %10.4f\n", name, static_cast<long long>(r.runs),
                        r.median.ns / 1e6, r.q1.ns / 1e6, r.q3.ns / 1e6, r.median.cycles, r.mean.ns / 1e6);
        }
        std::printf("  (csidh_private: each run is the mean of many calls; the others: one call per run)\n");

        if (!counts_.empty()) {
            std::printf("\n  Field operations per call (means over the runs of csidh_count), predicted time\n"
                        "  at this run's per-operation costs, and mean measured / predicted (target <= 1.10)\n");
            std::printf("  Costs in cycles: mul %.1f, sq %.1f, add %.1f (mean of fp_add3 and fp_sub3), inv %.0f,"
                        " issquare %.0f\n",
                        mul_.cycles, sq_.cycles, addsub_.cycles, inv_.cycles, issquare_.cycles);
            std::printf("  %-14s %5s %10s %9s %9s %6s %8s %13s %10s\n", "operation", "runs", "mul", "sq", "add", "inv",
                        "issquare", "predicted ms", "measured/");
            for (char const *name : {"csidh_private", "validate", "action", "csidh"}) {
                op_counts const *c = counted(name);
                auto const it = results_.find(name);
                if (!c || it == results_.end())
                    continue;
                figure const pr = predicted(*c);
                std::printf("  %-14s %5u %10.0f %9.0f %9.0f %6.2f %8.2f %13.4f", name, c->calls, c->mul, c->sq, c->add,
                            c->inv, c->issquare, pr.ns / 1e6);
                if (pr.cycles > 0) {
                    double const ratio = it->second.mean.cycles / pr.cycles;
                    if (name != std::string("csidh_private"))
                        std::printf(" %10.3f %s", ratio, verdict(ratio, ratio <= 1.10));
                    else
                        std::printf(" %10.3f", ratio);
                } else {
                    std::printf(" %10s", "-");
                }
                std::printf("\n");
            }
        }

        double const vr = med("validate").cycles / med("action").cycles;
        std::printf("\n  validate / action (medians) = %.4f (target <= 0.10): %s\n", vr, verdict(vr, vr <= 0.10));
        double const ms = med("csidh").ns / 1e6;
        std::printf("  csidh median = %.3f ms (target <= 42 ms): %s\n", ms, verdict(ms, ms <= 42));
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Our own flag, taken out before the framework reads the rest.
    unsigned count_runs = exchange_runs;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--count_runs=", 13) == 0)
            count_runs = static_cast<unsigned>(std::strtoul(argv[i] + 13, nullptr, 10));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    check_peers();
    register_benchmarks();

    int options = benchmark::ConsoleReporter::OO_Tabular;
    if (isatty(STDOUT_FILENO))
        options |= benchmark::ConsoleReporter::OO_Color;
    collecting_reporter reporter(static_cast<benchmark::ConsoleReporter::OutputOptions>(options));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);

    auto const counts = run_count_program(count_runs);
    summary(reporter.results, counts).print();

    benchmark::Shutdown();
    return 0;
}
