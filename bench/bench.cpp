// Timing benchmarks of the field, curve and key-exchange layers of every parameter
// set, with two peers for one modular multiplication, and a summary that states
// every target as a ratio of figures measured in the same run: to OpenSSL on the
// same prime, to fp_mul3, to counted operations, and (when built with
// CSIDH_BENCH_BASELINE) to the library of an earlier commit; the MULX floor of this
// machine is shown beside them as information.
//
// Usage: csidh_bench [--sets=512,1024,1792,2048,4096] [--exchange_runs=SET:N,...]
//                    [--count_runs=SET:N,...|0] [--baseline_runs=N]
//                    [--rounds=N] [--exchange_rounds=SET:N,...] [--summary_json=FILE]
//                    [Google Benchmark flags]
//
// Every benchmark reports real time and "cycles": TSC ticks per call, read with rdtsc
// around the timed loop (the TSC runs at a fixed rate, not the core clock; ratios of
// ticks are ratios of times). After the timings the program runs csidh_count (the
// library built with counters) with the same runs of each key-exchange operation
// (--count_runs overrides them, 0 skips it), and predicts each operation's time from
// its field-operation counts and this run's per-operation costs. Between the two,
// interleaved rounds (rounds.h) measure every ratio the summary states: --rounds
// field and curve rounds per set, --exchange_rounds key-exchange rounds (by default
// as many as --exchange_runs). --summary_json writes the summary as JSON.
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <openssl/bn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "constants.h"
#include "csidh.h"
#include "fixtures.h"
#include "fp.h"
#include "fp_pow.h"
#include "mont.h"
#include "params.h"
#include "rounds.h"
#include "timed.h"
#include "u512.h"

#ifdef CSIDH_BENCH_BASELINE_COMMIT
#include "baseline.h"
#endif

// The field assembly of each set, when the build has it: weak references, null when
// the library was built without it, so that the summary names the path each set's
// fp_mul3 takes without a list of which sets have assembly.
extern "C" {
[[gnu::weak]] void csidh_fp512_mul3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
[[gnu::weak]] void csidh_fp1024_mul3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
[[gnu::weak]] void csidh_fp1792_mul3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
[[gnu::weak]] void csidh_fp2048_mul3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
[[gnu::weak]] void csidh_fp4096_mul3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
}

using namespace csidh;
using bench::fixture;
using bench::quantile;
using bench::set_info;
using bench::timed;

namespace {

// Repetitions of each field and curve benchmark (medians are reported) and their
// minimum time each.
constexpr int micro_repetitions = 11;
constexpr double micro_min_time = 0.1;

// Rounds of the side-by-side comparison with the baseline library: fp_mul3 (each
// run as long as a field benchmark's) and, by default, csidh from the starting curve
// (one call per run).
constexpr unsigned baseline_mul_rounds = 21;
constexpr unsigned baseline_csidh_rounds = 101;

// Interleaved field and curve rounds of the summary's ratios, for every set.
constexpr unsigned default_micro_rounds = 51;

// --- Steps: operations timed by a benchmark and by the interleaved rounds --------------

// An operation as a step on a state made once: its Google Benchmark and its probe in
// the interleaved rounds (rounds.h) time the same code. A step that cannot run here
// says why in error; one whose calls can fail clears ok on a failure.
struct step_base {
    char const *error = nullptr;
    int ok = 1;
};

template <class Step> void bm_step(benchmark::State &state)
{
    Step s;
    if (s.error) {
        state.SkipWithError(s.error);
        return;
    }
    timed(state, [&] { s(); });
    benchmark::DoNotOptimize(s);
    if (!s.ok)
        state.SkipWithError("a call failed");
}

// The probe of a step; each round continues from the state the last one left.
template <class Step> bench::probe step_probe(char const *name)
{
    auto s = std::make_shared<Step>();
    return {name, [s](unsigned n) -> double {
                if (s->error)
                    return NAN;
                Step *const step = s.get();
                double const ns = bench::ns_per_call(n, [step] { (*step)(); });
                benchmark::DoNotOptimize(*s);
                return s->ok ? ns : NAN;
            }};
}

// --- The MULX floor --------------------------------------------------------------

// MULX in one call of the floor benchmark: 64 rounds of 16.
constexpr double mulx_per_call = 1024;

// The throughput of independent MULX: sixteen per loop round, each reading rdx and
// one register that nothing writes, into four register pairs in turn, so that no
// MULX waits for another; the loop counter's one-cycle chain is far shorter.
struct mulx_step : step_base {
    mulx_step()
    {
        if (!__builtin_cpu_supports("bmi2"))
            error = "the processor has no MULX (BMI2)";
    }

    void operator()() const
    {
        uint64_t const a = 0x9e3779b97f4a7c15, d = 0xc2b2ae3d27d4eb4f;
        uint64_t n = 64;
        // clang-format off
        asm volatile(
            "1:\n\t"
            "mulx %[a], %%r8, %%r9\n\t"   "mulx %[a], %%r10, %%r11\n\t"
            "mulx %[a], %%rax, %%rcx\n\t" "mulx %[a], %%rsi, %%rdi\n\t"
            "mulx %[a], %%r8, %%r9\n\t"   "mulx %[a], %%r10, %%r11\n\t"
            "mulx %[a], %%rax, %%rcx\n\t" "mulx %[a], %%rsi, %%rdi\n\t"
            "mulx %[a], %%r8, %%r9\n\t"   "mulx %[a], %%r10, %%r11\n\t"
            "mulx %[a], %%rax, %%rcx\n\t" "mulx %[a], %%rsi, %%rdi\n\t"
            "mulx %[a], %%r8, %%r9\n\t"   "mulx %[a], %%r10, %%r11\n\t"
            "mulx %[a], %%rax, %%rcx\n\t" "mulx %[a], %%rsi, %%rdi\n\t"
            "dec %[n]\n\t"
            "jnz 1b\n\t"
            : [n] "+r"(n)
            : [a] "r"(a), "d"(d)
            : "r8", "r9", "r10", "r11", "rax", "rcx", "rsi", "rdi", "cc");
        // clang-format on
    }
};

// --- The prime, for the peers ----------------------------------------------------

// p = 4·∏ primes − 1 of the set S, computed with GMP from the table of primes: an
// oracle for the library's own derivation.
template <class S> struct modulus {
    static constexpr std::size_t N = set_traits<S>::words;
    mp_limb_t limbs[N];
    unsigned char le_bytes[8 * N];

    static modulus const &get()
    {
        static modulus const m = [] {
            static_assert(sizeof(mp_limb_t) == 8);
            mpz_t p;
            mpz_init_set_ui(p, 4);
            for (uint32_t const ell : S::primes)
                mpz_mul_ui(p, p, ell);
            mpz_sub_ui(p, p, 1);
            modulus r{};
            size_t words = 0, bytes = 0;
            mpz_export(r.limbs, &words, -1, sizeof(mp_limb_t), 0, 0, p);
            mpz_export(r.le_bytes, &bytes, -1, 1, 0, 0, p);
            if (words != N || mpz_sizeinbase(p, 2) != set_traits<S>::pbits) {
                std::fprintf(stderr, "csidh_bench: the product of the %s-bit primes is not the library's p\n",
                             set_info<S>::name);
                std::exit(1);
            }
            mpz_clear(p);
            return r;
        }();
        return m;
    }
};

template <class S> fp_t<S> random_fp()
{
    fp_t<S> x;
    CHECK(fp_random(&x));
    return x;
}

// A random plain integer below p for the peers' operands.
template <class S> void random_below_p(mp_limb_t *out)
{
    fp_t<S> const x = random_fp<S>();
    uint_of<S> plain;
    fp_dec(&plain, &x);
    std::memcpy(out, plain.c, sizeof plain.c);
}

// Before timing anything: fp_mul3 and both peers agree on one product, so the peers
// are set up for the same modulus and do the whole multiplication.
template <class S> void check_peers()
{
    constexpr std::size_t N = set_traits<S>::words;
    constexpr int bytes = static_cast<int>(8 * N);
    modulus<S> const &m = modulus<S>::get();
    fp_t<S> const y = random_fp<S>(), z = random_fp<S>();
    fp_t<S> x;
    fp_mul3(&x, &y, &z);
    uint_of<S> plain_y, plain_z, plain_x;
    fp_dec(&plain_y, &y);
    fp_dec(&plain_z, &z);
    fp_dec(&plain_x, &x);

    mp_limb_t t[2 * N], q[N + 1], r[N];
    mpn_mul_n(t, plain_y.c, plain_z.c, N);
    mpn_tdiv_qr(q, r, 0, t, 2 * N, m.limbs, N);
    bool ok = mpn_cmp(r, plain_x.c, N) == 0;

    auto const bytes_of = [](uint_of<S> const &v) { return reinterpret_cast<unsigned char const *>(v.c); };
    BN_CTX *ctx = BN_CTX_new();
    BN_MONT_CTX *mont = BN_MONT_CTX_new();
    BIGNUM *bp = BN_lebin2bn(m.le_bytes, bytes, nullptr);
    BIGNUM *ba = BN_lebin2bn(bytes_of(plain_y), bytes, nullptr);
    BIGNUM *bb = BN_lebin2bn(bytes_of(plain_z), bytes, nullptr);
    BIGNUM *bx = BN_lebin2bn(bytes_of(plain_x), bytes, nullptr);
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
        std::fprintf(stderr, "csidh_bench: fp_mul3, GMP and OpenSSL disagree on a product mod the %s-bit p\n",
                     set_info<S>::name);
        std::exit(1);
    }
}

// --- Field layer -------------------------------------------------------------------

// Each product feeds the next, as in the exponentiations and the curve formulas.
template <class S> struct mul_step : step_base {
    fp_t<S> x = random_fp<S>(), y = random_fp<S>();
    void operator()() { fp_mul3(&x, &x, &y); }
};

template <class S> struct sq_step : step_base {
    fp_t<S> x = random_fp<S>();
    void operator()() { fp_sq1(&x); }
};

template <class S> struct add_step : step_base {
    fp_t<S> x = random_fp<S>(), y = random_fp<S>();
    void operator()() { fp_add3(&x, &x, &y); }
};

template <class S> struct sub_step : step_base {
    fp_t<S> x = random_fp<S>(), y = random_fp<S>();
    void operator()() { fp_sub3(&x, &x, &y); }
};

template <class S> struct inv_step : step_base {
    fp_t<S> x = random_fp<S>();
    void operator()() { fp_inv(&x); }
};

// fp_issquare destroys its argument: each call gets a fresh copy of one element.
template <class S> struct issquare_step : step_base {
    fp_t<S> y = random_fp<S>();
    bool any = false;
    void operator()()
    {
        fp_t<S> x = y;
        any ^= fp_issquare(&x);
    }
};

template <class S> void bm_fp_random(benchmark::State &state)
{
    fp_t<S> x;
    timed(state, [&] { CHECK(fp_random(&x)); });
    benchmark::DoNotOptimize(x);
}

template <class S> void bm_uint_mul3_64(benchmark::State &state)
{
    fp_t<S> const r = random_fp<S>();
    uint_of<S> x;
    std::memcpy(x.c, r.c, sizeof x.c);
    uint64_t const w = r.c[0] | 1;
    timed(state, [&] { uint_mul3_64(&x, &x, w); });
    benchmark::DoNotOptimize(x);
}

template <class S> struct openssl_mul_step : step_base {
    BN_CTX *ctx = BN_CTX_new();
    BN_MONT_CTX *mont = BN_MONT_CTX_new();
    BIGNUM *p = nullptr, *a = BN_new(), *b = BN_new();

    openssl_mul_step()
    {
        modulus<S> const &m = modulus<S>::get();
        p = BN_lebin2bn(m.le_bytes, static_cast<int>(sizeof m.le_bytes), nullptr);
        if (!ctx || !mont || !p || !a || !b || !BN_MONT_CTX_set(mont, p, ctx) || !BN_rand_range(a, p) ||
            !BN_rand_range(b, p) || !BN_to_montgomery(a, a, mont, ctx) || !BN_to_montgomery(b, b, mont, ctx))
            error = "OpenSSL setup failed";
    }
    openssl_mul_step(openssl_mul_step const &) = delete;
    openssl_mul_step &operator=(openssl_mul_step const &) = delete;
    ~openssl_mul_step()
    {
        BN_free(b);
        BN_free(a);
        BN_free(p);
        BN_MONT_CTX_free(mont);
        BN_CTX_free(ctx);
    }

    void operator()() { ok &= BN_mod_mul_montgomery(a, a, b, mont, ctx); }
};

// GMP has no public Montgomery reduction: the full product, then division by p.
template <class S> void bm_gmp_mul_tdiv(benchmark::State &state)
{
    constexpr std::size_t N = set_traits<S>::words;
    modulus<S> const &m = modulus<S>::get();
    mp_limb_t a[N], b[N], t[2 * N], q[N + 1];
    random_below_p<S>(a);
    random_below_p<S>(b);
    timed(state, [&] {
        mpn_mul_n(t, a, b, N);
        mpn_tdiv_qr(q, a, 0, t, 2 * N, m.limbs, N);
    });
    benchmark::DoNotOptimize(a);
}

// The same with GMP's side-channel-silent functions (fixed time and access pattern).
template <class S> void bm_gmp_sec_mul_div(benchmark::State &state)
{
    constexpr std::size_t N = set_traits<S>::words;
    constexpr mp_size_t n = N;
    modulus<S> const &m = modulus<S>::get();
    mp_limb_t a[N], b[N], t[2 * N];
    random_below_p<S>(a);
    random_below_p<S>(b);
    std::vector<mp_limb_t> scratch(static_cast<size_t>(std::max(mpn_sec_mul_itch(n, n), mpn_sec_div_r_itch(2 * n, n))));
    timed(state, [&] {
        mpn_sec_mul(t, a, n, b, n, scratch.data());
        mpn_sec_div_r(t, 2 * n, m.limbs, n, scratch.data());
        std::memcpy(a, t, sizeof a);
    });
    benchmark::DoNotOptimize(a);
}

// --- Curve layer -------------------------------------------------------------------

template <class S> void bm_xDBL(benchmark::State &state)
{
    proj_t<S> const A = fixture<S>::start_curve();
    proj_t<S> P = fixture<S>::random_point();
    timed(state, [&] { xDBL(&P, &A, &P); });
    benchmark::DoNotOptimize(P);
}

template <class S> void bm_xADD(benchmark::State &state)
{
    proj_t<S> P = fixture<S>::random_point();
    proj_t<S> const Q = fixture<S>::random_point(), D = fixture<S>::random_point();
    timed(state, [&] { xADD(&P, &P, &Q, &D); });
    benchmark::DoNotOptimize(P);
}

template <class S> void bm_xDBLADD(benchmark::State &state)
{
    proj_t<S> const A = fixture<S>::start_curve();
    proj_t<S> A24;
    fp_add3(&A24.x, &A.z, &A.z);
    fp_add3(&A24.z, &A24.x, &A24.x);
    fp_add2(&A24.x, &A.x);
    proj_t<S> R = fixture<S>::random_point(), Q = fixture<S>::random_point();
    proj_t<S> const D = fixture<S>::random_point();
    timed(state, [&] { xDBLADD(&R, &Q, &R, &Q, &D, &A24); });
    benchmark::DoNotOptimize(R);
    benchmark::DoNotOptimize(Q);
}

template <class S> struct xmul_step : step_base {
    proj_t<S> A = fixture<S>::start_curve(), P = fixture<S>::random_point(), Q;
    uint_of<S> k = fixture<S>::full_scalar();
    void operator()() { xMUL(&Q, &A, &P, &k); }
};

template <class S> void bm_xISOG(benchmark::State &state, uint32_t ell)
{
    proj_t<S> const A0 = fixture<S>::start_curve();
    proj_t<S> const K = fixture<S>::kernel_point(&A0, ell);
    proj_t<S> const P0 = fixture<S>::random_point();
    proj_t<S> A, P;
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

template <class S> struct private_step : step_base {
    private_key_t<S> priv;
    void operator()() { CHECK(csidh_private(&priv)); }
};

// Public keys of random private keys, made once and validated in turn.
template <class S> public_key_t<S> const *valid_keys()
{
    static std::vector<public_key_t<S>> const keys = [] {
        std::vector<public_key_t<S>> v(bench::validate_pool);
        for (public_key_t<S> &pub : v)
            pub = fixture<S>::random_public_key();
        return v;
    }();
    return keys.data();
}

template <class S> void bm_validate(benchmark::State &state)
{
    static unsigned next = 0;
    public_key_t<S> const *pub = &valid_keys<S>()[next++ % bench::validate_pool];
    bool ok = true;
    timed(state, [&] { ok &= validate(pub) == status::ok; });
    if (!ok)
        state.SkipWithError("validate rejected a public key made by action");
}

template <class S> void bm_action(benchmark::State &state)
{
    private_key_t<S> priv;
    CHECK(csidh_private(&priv));
    public_key_t<S> out;
    timed(state, [&] { CHECK(action(&out, &base_curve<S>, &priv)); });
    benchmark::DoNotOptimize(out);
}

template <class S> void bm_csidh(benchmark::State &state)
{
    private_key_t<S> priv;
    CHECK(csidh_private(&priv));
    public_key_t<S> out;
    bool ok = true;
    timed(state, [&] { ok &= csidh::csidh(&out, &base_curve<S>, &priv) == status::ok; });
    if (!ok)
        state.SkipWithError("csidh rejected the starting curve");
}

// --- Probes of the interleaved rounds -----------------------------------------------

// The probe of a key-exchange operation: call(priv) once per call, each with a fresh
// private key made outside the timing; NaN when the library rejects its own input.
template <class S, class Call> bench::probe keyed_probe(char const *name, Call call)
{
    return {name, [call](unsigned n) -> double {
                double ns = 0;
                bool ok = true;
                for (unsigned i = 0; i < n; ++i) {
                    private_key_t<S> priv;
                    CHECK(csidh_private(&priv));
                    double const start = bench::cpu_ns();
                    ok &= call(priv);
                    ns += bench::cpu_ns() - start;
                }
                return ok ? ns / n : NAN;
            }};
}

// Every probe of a set, in the order a round runs them (reversed every other round);
// the summary's rows (ratio_rows) name the ones they read. One line per operation.
template <class S> std::vector<bench::probe> probes_of()
{
    return {
        step_probe<mulx_step>("mulx_floor"),
        step_probe<mul_step<S>>("fp_mul3"),
        step_probe<sq_step<S>>("fp_sq"),
        step_probe<add_step<S>>("fp_add3"),
        step_probe<sub_step<S>>("fp_sub3"),
        step_probe<inv_step<S>>("fp_inv"),
        step_probe<issquare_step<S>>("fp_issquare"),
        step_probe<openssl_mul_step<S>>("peer/openssl_mont_mul"),
        step_probe<xmul_step<S>>("xMUL"),
        keyed_probe<S>("validate",
                       [](private_key_t<S> const &) {
                           static unsigned next = 0;
                           return validate(&valid_keys<S>()[next++ % bench::validate_pool]) == status::ok;
                       }),
        keyed_probe<S>("action",
                       [](private_key_t<S> const &priv) {
                           public_key_t<S> out;
                           CHECK(action(&out, &base_curve<S>, &priv));
                           benchmark::DoNotOptimize(out);
                           return true;
                       }),
        keyed_probe<S>("csidh",
                       [](private_key_t<S> const &priv) {
                           public_key_t<S> out;
                           return csidh::csidh(&out, &base_curve<S>, &priv) == status::ok;
                       }),
    };
}

double first_quartile(std::vector<double> const &v)
{
    return quantile(v, 0.25);
}

double third_quartile(std::vector<double> const &v)
{
    return quantile(v, 0.75);
}

template <class S> void register_set(unsigned exchange_runs)
{
    std::string const set = std::string(set_info<S>::name) + "/";
    auto micro = [&](std::string const &name, auto &&fn, auto... args) {
        benchmark::RegisterBenchmark((set + name).c_str(), fn, args...)
            ->UseRealTime()
            ->MinTime(micro_min_time)
            ->Repetitions(micro_repetitions)
            ->DisplayAggregatesOnly();
    };
    // The floor is the same for every set, measured next to each set's fp_mul3 so
    // that a change of the clock between the sets does not enter the ratio.
    micro("mulx_floor", bm_step<mulx_step>);
    micro("fp_mul3", bm_step<mul_step<S>>);
    micro("fp_sq", bm_step<sq_step<S>>);
    micro("fp_add3", bm_step<add_step<S>>);
    micro("fp_sub3", bm_step<sub_step<S>>);
    micro("fp_inv", bm_step<inv_step<S>>);
    micro("fp_issquare", bm_step<issquare_step<S>>);
    micro("fp_random", bm_fp_random<S>);
    micro("uint_mul3_64", bm_uint_mul3_64<S>);
    micro("peer/openssl_mont_mul", bm_step<openssl_mul_step<S>>);
    micro("peer/gmp_mul_n_tdiv_qr", bm_gmp_mul_tdiv<S>);
    micro("peer/gmp_sec_mul_div_r", bm_gmp_sec_mul_div<S>);

    micro("xDBL", bm_xDBL<S>);
    micro("xADD", bm_xADD<S>);
    micro("xDBLADD", bm_xDBLADD<S>);
    micro("xMUL/" + std::to_string(set_traits<S>::pbits), bm_step<xmul_step<S>>);
    for (uint32_t const ell : bench::isogeny_degrees<S>)
        micro("xISOG/" + std::to_string(ell), bm_xISOG<S>, ell);

    auto runs = [&](char const *name, auto &&fn) {
        return benchmark::RegisterBenchmark((set + name).c_str(), fn)
            ->UseRealTime()
            ->Repetitions(static_cast<int>(exchange_runs))
            ->DisplayAggregatesOnly()
            ->ComputeStatistics("q1", first_quartile)
            ->ComputeStatistics("q3", third_quartile);
    };
    // csidh_private takes microseconds: each run averages many calls, so that the
    // framework's own per-run cost does not swamp it. The others: one call per run.
    runs("csidh_private", bm_step<private_step<S>>)->Unit(benchmark::kMicrosecond)->MinTime(0.002);
    runs("validate", bm_validate<S>)->Unit(benchmark::kMillisecond)->Iterations(1);
    runs("action", bm_action<S>)->Unit(benchmark::kMillisecond)->Iterations(1);
    runs("csidh", bm_csidh<S>)->Unit(benchmark::kMillisecond)->Iterations(1);
}

// --- The baseline library, side by side ----------------------------------------------

// One round of a comparison: TSC ticks per call of the current and the baseline
// code (NaN until run), and for csidh the private key both used and their outputs.
struct pair_round {
    double current = NAN, baseline = NAN;
    uint8_t key[sizeof(private_key)] = {};
    uint8_t out_current[sizeof(public_key)] = {}, out_baseline[sizeof(public_key)] = {};
};

std::vector<pair_round> mul_rounds, csidh_rounds;

#ifdef CSIDH_BENCH_BASELINE_COMMIT
static_assert(sizeof(private_key) == baseline::private_key_bytes && sizeof(public_key) == baseline::public_key_bytes);

void bm_current_fp_mul3(benchmark::State &state, pair_round *round)
{
    fp x = random_fp<params512>();
    fp const y = random_fp<params512>();
    round->current = timed(state, [&] { fp_mul3(&x, &x, &y); });
    benchmark::DoNotOptimize(x);
}

void bm_baseline_fp_mul3(benchmark::State &state, pair_round *round)
{
    round->baseline = baseline::bm_fp_mul3(state);
}

void bm_current_csidh_public(benchmark::State &state, pair_round *round)
{
    private_key priv;
    std::memcpy(&priv, round->key, sizeof priv);
    public_key pub;
    bool ok = true;
    double const ticks = timed(state, [&] { ok &= csidh::csidh(&pub, &base, &priv) == status::ok; });
    std::memcpy(round->out_current, &pub, sizeof pub);
    if (ok)
        round->current = ticks;
    else
        state.SkipWithError("csidh rejected the starting curve");
}

void bm_baseline_csidh_public(benchmark::State &state, pair_round *round)
{
    double const ticks = baseline::bm_csidh_public(state, round->key, round->out_baseline);
    if (ticks >= 0)
        round->baseline = ticks;
    else
        state.SkipWithError("the baseline csidh rejected the starting curve");
}

// Each round runs the current and the baseline code once each, the first of the two
// alternating from round to round, so that a slow drift of the machine falls on both
// alike; both csidh calls of a round use the same fresh private key, so that they do
// the same isogenies.
void register_baseline(unsigned csidh_runs)
{
    mul_rounds.resize(baseline_mul_rounds);
    csidh_rounds.resize(csidh_runs);
    for (std::size_t i = 0; i < mul_rounds.size(); ++i) {
        pair_round *r = &mul_rounds[i];
        auto cur = [&] {
            benchmark::RegisterBenchmark("current/fp_mul3", bm_current_fp_mul3, r)
                ->UseRealTime()
                ->MinTime(micro_min_time);
        };
        auto old = [&] {
            benchmark::RegisterBenchmark("baseline/fp_mul3", bm_baseline_fp_mul3, r)
                ->UseRealTime()
                ->MinTime(micro_min_time);
        };
        if (i % 2)
            old(), cur();
        else
            cur(), old();
    }
    for (std::size_t i = 0; i < csidh_rounds.size(); ++i) {
        pair_round *r = &csidh_rounds[i];
        private_key priv;
        CHECK(csidh_private(&priv));
        std::memcpy(r->key, &priv, sizeof priv);
        auto cur = [&] {
            benchmark::RegisterBenchmark("current/csidh_public", bm_current_csidh_public, r)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        };
        auto old = [&] {
            benchmark::RegisterBenchmark("baseline/csidh_public", bm_baseline_csidh_public, r)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        };
        if (i % 2)
            old(), cur();
        else
            cur(), old();
    }
}
#endif

bool is_pair_name(std::string const &name)
{
    return name.rfind("current/", 0) == 0 || name.rfind("baseline/", 0) == 0;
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
// for the summary. The rounds of the baseline comparison are not shown one by one:
// the summary reports them.
class collecting_reporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    std::map<std::string, result> results;

    void ReportRuns(std::vector<Run> const &reports) override
    {
        std::vector<Run> shown;
        for (Run run : reports) {
            if (is_pair_name(run.run_name.function_name))
                continue;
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

// Runs csidh_count with its arguments ("512:101 1024:31"), or nothing when empty.
std::map<std::string, op_counts> run_count_program(std::string const &arguments)
{
    std::map<std::string, op_counts> counts;
#ifdef CSIDH_COUNT_PROGRAM
    if (arguments.empty())
        return counts;
    std::string const command = std::string("'") + CSIDH_COUNT_PROGRAM + "' " + arguments;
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
    static_cast<void>(arguments);
#endif
    return counts;
}

// --- Summary -----------------------------------------------------------------------

// What the summary needs to know of a set, taken from its traits.
struct set_facts {
    std::string name; // "512"
    std::size_t words, pbits, num_primes;
    bool assembly;                    // fp_mul3 runs the set's MULX/ADCX/ADOX routine
    double inv_mults, issquare_mults; // squarings and products in fp_inv and fp_issquare
    double openssl_target;            // OpenSSL / fp_mul3 at least this
    bool exchange_targets;            // the curve and key-exchange targets apply
    std::array<uint32_t, 3> isogeny_degrees;
};

// The squarings and products of the exponentiation by e, from the plan the field
// module runs (fp_pow.h).
template <auto const &e> double pow_mults()
{
    using plan = detail::pow_plan<e>;
    return static_cast<double>(plan::shape.squarings + plan::shape.products);
}

template <class S> set_facts facts_of(void (*asm_mul)(uint64_t *, uint64_t const *, uint64_t const *),
                                      double openssl_target, bool exchange_targets)
{
    using T = set_traits<S>;
    set_facts f;
    f.name = set_info<S>::name;
    f.words = T::words;
    f.pbits = T::pbits;
    f.num_primes = T::num_primes;
    f.assembly = asm_mul != nullptr;
    f.inv_mults = pow_mults<T::p_minus_2>();
    f.issquare_mults = pow_mults<T::p_minus_1_halves>();
    f.openssl_target = openssl_target;
    f.exchange_targets = exchange_targets;
    f.isogeny_degrees = {bench::isogeny_degrees<S>[0], bench::isogeny_degrees<S>[1], bench::isogeny_degrees<S>[2]};
    return f;
}

// The result of one target, for the list at the end.
struct target {
    std::string text;
    char const *verdict;
};

// "met", "MISSED", or "not measured" when a figure it needs was filtered out.
char const *verdict(double value, bool met)
{
    return std::isnan(value) ? "not measured" : met ? "met" : "MISSED";
}

// printf into a string.
template <class... Args> std::string fmt(char const *format, Args... args)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

// A JSON string (the names and labels here hold no control characters).
std::string quoted(std::string const &text)
{
    std::string out = "\"";
    for (char const ch : text) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        out += ch;
    }
    return out + "\"";
}

// A JSON number, or null for what was not measured.
std::string number(double v)
{
    return std::isfinite(v) ? fmt("%.17g", v) : "null";
}

// A figure of the table of all sets: "-" when it was not measured.
std::string cell(char const *format, double v)
{
    return std::isnan(v) ? "-" : fmt(format, v);
}

// --- Ratios from the interleaved rounds ------------------------------------------------

// What a row's unit is computed from: the set, one round's CPU ns per call by probe
// name, and the counted field operations of the row's operation (null when none).
struct row_input {
    set_facts const &set;
    bench::round_ns const &ns;
    op_counts const *counted;
};

double time_of(row_input const &in, char const *probe)
{
    auto const it = in.ns.find(probe);
    return it == in.ns.end() ? NAN : it->second;
}

double one_mul(row_input const &in)
{
    return time_of(in, "fp_mul3");
}

// N² + N·(N + 1) independent MULX: the product, and the reduction's N·N and N
// quotient words.
double mulx_floor(row_input const &in)
{
    double const n = static_cast<double>(in.set.words);
    return (n * n + n * (n + 1)) * time_of(in, "mulx_floor") / mulx_per_call;
}

double inv_mults(row_input const &in)
{
    return in.set.inv_mults * one_mul(in);
}

double issquare_mults(row_input const &in)
{
    return in.set.issquare_mults * one_mul(in);
}

double addsub(row_input const &in)
{
    return (time_of(in, "fp_add3") + time_of(in, "fp_sub3")) / 2;
}

// One ladder step, an xDBLADD, per bit of the scalar.
double xmul_model(row_input const &in)
{
    return static_cast<double>(in.set.pbits) * (8 * one_mul(in) + 4 * time_of(in, "fp_sq") + 8 * addsub(in));
}

// The counted field operations at this round's costs.
double predicted(row_input const &in)
{
    op_counts const *c = in.counted;
    if (!c)
        return NAN;
    return c->mul * one_mul(in) + c->sq * time_of(in, "fp_sq") + c->add * addsub(in) + c->inv * time_of(in, "fp_inv") +
           c->issquare * time_of(in, "fp_issquare");
}

double one_action(row_input const &in)
{
    return time_of(in, "action");
}

enum class bound_kind { info, at_most, at_least, within };

// One ratio of the summary: an operation over its unit, each round's ratio taken from
// that round's figures. Another operation or target is one more row of ratio_rows
// (and, for a new operation, one more line of probes_of).
struct ratio_row {
    char const *label;
    char const *op;                       // the probe of the numerator
    std::vector<std::string> unit_probes; // the probes unit() reads
    double (*unit)(row_input const &);    // the denominator, CPU ns
    bool exchange;                        // measured in the key-exchange rounds (one call of each operation a round)
    bool by_mean; // the mean of the rounds' ratios (the unit is a mean over keys), not their median
    bound_kind kind;
    double (*bound)(set_facts const &); // NaN: information only for this set
    // The counted operation whose counts the unit reads, as csidh_count names it.
    char const *counted = nullptr;
};

double no_bound(set_facts const &)
{
    return NAN;
}

template <int thousandths> double exchange_bound(set_facts const &f)
{
    return f.exchange_targets ? thousandths / 1000.0 : NAN;
}

std::vector<std::string> const field_costs = {"fp_mul3", "fp_sq", "fp_add3", "fp_sub3", "fp_inv", "fp_issquare"};

// The MULX floor is information: wide cores issue MULX faster than the carry chains
// of a Montgomery product can use them.
std::vector<ratio_row> const ratio_rows = {
    {"fp_mul3 / MULX floor", "fp_mul3", {"mulx_floor"}, mulx_floor, false, false, bound_kind::info, no_bound},
    {"OpenSSL BN_mod_mul_montgomery / fp_mul3",
     "peer/openssl_mont_mul",
     {"fp_mul3"},
     one_mul,
     false,
     false,
     bound_kind::at_least,
     [](set_facts const &f) { return f.openssl_target; }},
    {"fp_sq / fp_mul3", "fp_sq", {"fp_mul3"}, one_mul, false, false, bound_kind::info, no_bound},
    {"fp_inv / its squarings + products",
     "fp_inv",
     {"fp_mul3"},
     inv_mults,
     false,
     false,
     bound_kind::within,
     [](set_facts const &) { return 0.03; }},
    {"fp_issquare / its squarings + products",
     "fp_issquare",
     {"fp_mul3"},
     issquare_mults,
     false,
     false,
     bound_kind::within,
     [](set_facts const &) { return 0.03; }},
    {"xMUL / model (8 mul + 4 sq + 8 add/sub a bit)",
     "xMUL",
     {"fp_mul3", "fp_sq", "fp_add3", "fp_sub3"},
     xmul_model,
     false,
     false,
     bound_kind::within,
     exchange_bound<50>},
    {"validate / predicted (mean)", "validate", field_costs, predicted, true, true, bound_kind::at_most,
     exchange_bound<1100>, "validate"},
    {"action / predicted (mean)", "action", field_costs, predicted, true, true, bound_kind::at_most,
     exchange_bound<1100>, "action"},
    {"csidh / predicted (mean)", "csidh", field_costs, predicted, true, true, bound_kind::at_most, exchange_bound<1100>,
     "csidh"},
    {"validate / action", "validate", {"action"}, one_action, true, false, bound_kind::at_most, exchange_bound<100>},
    // 42 ms per csidh call on a machine whose fp_mul3 takes 132.6 ticks of a
    // 2.445 GHz TSC, in fp_mul3: 42e-3 · 2.445e9 / 132.6 ≈ 774 000.
    {"csidh / fp_mul3",
     "csidh",
     {"fp_mul3"},
     one_mul,
     true,
     false,
     bound_kind::at_most,
     [](set_facts const &f) { return f.exchange_targets ? 774000.0 : NAN; }},
};

// The rounds of one set: field and curve rounds, and key-exchange rounds.
struct set_rounds {
    std::vector<bench::round_ns> micro, exchange;
};

// Runs the rounds of one set: each kind of round times the probes its rows need, in
// the order of probes_of.
set_rounds run_set_rounds(std::vector<bench::probe> all, unsigned micro_rounds, unsigned exchange_rounds)
{
    set_rounds out;
    for (bool const exchange : {false, true}) {
        std::vector<bench::probe> used;
        for (bench::probe const &p : all) {
            bool needed = false;
            for (ratio_row const &r : ratio_rows)
                needed = needed || (r.exchange == exchange &&
                                    (p.name == r.op || std::find(r.unit_probes.begin(), r.unit_probes.end(), p.name) !=
                                                           r.unit_probes.end()));
            if (needed)
                used.push_back(p);
        }
        unsigned const rounds = exchange ? exchange_rounds : micro_rounds;
        (exchange ? out.exchange : out.micro) =
            rounds ? bench::run_rounds(&used, rounds) : std::vector<bench::round_ns>{};
    }
    return out;
}

// A row's figures over the rounds: the rounds' ratios and their statistics.
struct row_result {
    std::size_t rounds = 0;
    double median = NAN, q1 = NAN, q3 = NAN, mean = NAN;
    double value = NAN; // the statistic the bound applies to
    double bound = NAN;
    char const *verdict = "information";
};

row_result evaluate(ratio_row const &row, set_facts const &f, set_rounds const &rounds, op_counts const *counted)
{
    std::vector<double> ratios;
    for (bench::round_ns const &t : row.exchange ? rounds.exchange : rounds.micro) {
        row_input const in{f, t, counted};
        double const r = time_of(in, row.op) / row.unit(in);
        if (std::isfinite(r))
            ratios.push_back(r);
    }
    row_result res;
    res.rounds = ratios.size();
    res.median = quantile(ratios, 0.5);
    res.q1 = quantile(ratios, 0.25);
    res.q3 = quantile(ratios, 0.75);
    res.mean = bench::mean(ratios);
    res.value = row.by_mean ? res.mean : res.median;
    res.bound = row.bound(f);
    if (row.kind != bound_kind::info && !std::isnan(res.bound)) {
        bool const met = row.kind == bound_kind::at_most    ? res.value <= res.bound
                         : row.kind == bound_kind::at_least ? res.value >= res.bound
                                                            : std::fabs(res.value - 1) <= res.bound;
        res.verdict = verdict(res.value, met);
    }
    return res;
}

// One probe over the rounds: the quartiles of its CPU ns per call, and the median of
// its ratio to the same round's fp_mul3 (NaN where the rounds have no fp_mul3).
struct probe_stats {
    double median, q1, q3, per_mul;
};

probe_stats probe_figures(std::vector<bench::round_ns> const &rounds, std::string const &name)
{
    std::vector<double> ns, per_mul;
    for (bench::round_ns const &r : rounds) {
        auto const it = r.find(name), mul = r.find("fp_mul3");
        if (it == r.end() || !std::isfinite(it->second))
            continue;
        ns.push_back(it->second);
        if (mul != r.end())
            per_mul.push_back(it->second / mul->second);
    }
    return {quantile(ns, 0.5), quantile(ns, 0.25), quantile(ns, 0.75), quantile(per_mul, 0.5)};
}

// A ratio for print: four significant digits below 1000, whole numbers above.
std::string ratio_text(double v)
{
    return std::isnan(v) ? "-" : std::fabs(v) >= 1000 ? fmt("%.0f", v) : fmt("%.4f", v);
}

std::string bound_text(ratio_row const &row, double bound)
{
    if (row.kind == bound_kind::info || std::isnan(bound))
        return "";
    char const *const rel = row.kind == bound_kind::at_most ? "<= " : row.kind == bound_kind::at_least ? ">= " : "1 ± ";
    return rel + ratio_text(bound);
}

class set_summary {
public:
    set_summary(set_facts facts, std::map<std::string, result> const &results,
                std::map<std::string, op_counts> const &counts, set_rounds const &rounds, std::vector<target> *targets)
        : f_(std::move(facts)), results_(&results), counts_(&counts), targets_(targets)
    {
        for (ratio_row const &row : ratio_rows)
            rows_.push_back(evaluate(row, f_, rounds, row.counted ? counted(row.counted) : nullptr));
        rounds_ = rounds;
        mul_ = med("fp_mul3");
        sq_ = med("fp_sq");
        figure const add = med("fp_add3"), sub = med("fp_sub3");
        addsub_ = {(add.ns + sub.ns) / 2, (add.cycles + sub.cycles) / 2};
        inv_ = med("fp_inv");
        issquare_ = med("fp_issquare");
        mulx_ = med("mulx_floor").cycles / mulx_per_call;
    }

    bool measured() const { return !std::isnan(mul_.cycles) || !rounds_.micro.empty() || !rounds_.exchange.empty(); }

    void print()
    {
        std::printf("\n=== %s-bit set: %zu words, p of %zu bits, %zu primes; field %s ===\n", f_.name.c_str(), f_.words,
                    f_.pbits, f_.num_primes, f_.assembly ? "in x86-64 assembly (MULX/ADCX/ADOX)" : "in portable C++");
        field();
        curve();
        exchange();
        ratios();
    }

    // The set as one JSON object: its facts, the medians of every benchmark, and the
    // ratios of the interleaved rounds (null for what was not measured).
    void json(std::FILE *out) const
    {
        std::fprintf(out, "{\"name\": %s, \"words\": %zu, \"pbits\": %zu, \"primes\": %zu, \"field\": %s,\n",
                     quoted(f_.name).c_str(), f_.words, f_.pbits, f_.num_primes,
                     f_.assembly ? "\"assembly\"" : "\"portable\"");
        std::fprintf(out, "   \"benchmarks\": {");
        std::string const prefix = f_.name + "/";
        char const *sep = "";
        for (auto const &[name, r] : *results_) {
            if (name.rfind(prefix, 0) != 0)
                continue;
            std::fprintf(out,
                         "%s\n    %s: {\"runs\": %lld, \"median_ns\": %s, \"median_cycles\": %s, \"q1_ns\": %s, "
                         "\"q3_ns\": %s, \"mean_ns\": %s}",
                         sep, quoted(name.substr(prefix.size())).c_str(), static_cast<long long>(r.runs),
                         number(r.median.ns).c_str(), number(r.median.cycles).c_str(), number(r.q1.ns).c_str(),
                         number(r.q3.ns).c_str(), number(r.mean.ns).c_str());
            sep = ",";
        }
        std::fprintf(out, "},\n   \"rounds\": {");
        for (bool const exchange : {false, true}) {
            std::vector<bench::round_ns> const &rounds = exchange ? rounds_.exchange : rounds_.micro;
            std::fprintf(out, "%s\n    %s: {\"rounds\": %zu, \"probes\": {", exchange ? "," : "",
                         exchange ? "\"key_exchange\"" : "\"field_and_curve\"", rounds.size());
            sep = "";
            for (auto const &[name, ns] : rounds.empty() ? bench::round_ns{} : rounds[0]) {
                probe_stats const st = probe_figures(rounds, name);
                std::fprintf(out,
                             "%s\n     %s: {\"median_ns\": %s, \"q1_ns\": %s, \"q3_ns\": %s, "
                             "\"per_fp_mul3\": %s}",
                             sep, quoted(name).c_str(), number(st.median).c_str(), number(st.q1).c_str(),
                             number(st.q3).c_str(), number(st.per_mul).c_str());
                sep = ",";
            }
            std::fprintf(out, "}}");
        }
        std::fprintf(out, "},\n   \"ratios\": [");
        for (std::size_t i = 0; i < ratio_rows.size(); ++i) {
            ratio_row const &row = ratio_rows[i];
            row_result const &r = rows_[i];
            std::fprintf(out,
                         "%s\n    {\"label\": %s, \"op\": %s, \"rounds\": %zu, \"statistic\": %s, \"value\": %s, "
                         "\"median\": %s, \"q1\": %s, \"q3\": %s, \"mean\": %s, \"target\": %s, \"verdict\": %s}",
                         i ? "," : "", quoted(row.label).c_str(), quoted(row.op).c_str(), r.rounds,
                         row.by_mean ? "\"mean\"" : "\"median\"", number(r.value).c_str(), number(r.median).c_str(),
                         number(r.q1).c_str(), number(r.q3).c_str(), number(r.mean).c_str(),
                         quoted(bound_text(row, r.bound)).c_str(), quoted(r.verdict).c_str());
        }
        std::fprintf(out, "]}");
    }

    // One column of the table of all sets: the label of each row and its figure.
    std::vector<std::pair<std::string, std::string>> column() const
    {
        std::vector<std::pair<std::string, std::string>> c;
        c.emplace_back("field arithmetic", f_.assembly ? "assembly" : "portable");
        c.emplace_back("fp_mul3, cycles", cell("%.1f", mul_.cycles));
        c.emplace_back("fp_mul3 / MULX floor (rounds)", cell("%.3f", row_value("fp_mul3 / MULX floor")));
        c.emplace_back("OpenSSL BN_mod_mul_montgomery / fp_mul3 (rounds)",
                       cell("%.2f", row_value("OpenSSL BN_mod_mul_montgomery / fp_mul3")));
        c.emplace_back("fp_sq / fp_mul3 (rounds)", cell("%.3f", row_value("fp_sq / fp_mul3")));
        c.emplace_back("fp_inv / fp_mul3 (rounds)", cell("%.0f", probe_figures(rounds_.micro, "fp_inv").per_mul));
        c.emplace_back("xMUL, full-size scalar / fp_mul3 (rounds)",
                       cell("%.0f", probe_figures(rounds_.micro, "xMUL").per_mul));
        char const *const degree[] = {"smallest", "middle", "largest"};
        for (std::size_t i = 0; i < 3; ++i) {
            uint32_t const ell = f_.isogeny_degrees[i];
            c.emplace_back(std::string("xISOG, ") + degree[i] + " degree / fp_mul3",
                           cell("%.0f", ratio("xISOG/" + std::to_string(ell))) + " (" + std::to_string(ell) + ")");
        }
        for (char const *name : {"validate", "action", "csidh"}) {
            std::string const label = std::string(name) + " median, ms (q1 … q3)";
            auto const it = results_->find(f_.name + "/" + name);
            if (it == results_->end()) {
                c.emplace_back(label, "-");
                continue;
            }
            result const &r = it->second;
            c.emplace_back(label, cell("%.1f", r.median.ns / 1e6) + " (" + cell("%.1f", r.q1.ns / 1e6) + " … " +
                                      cell("%.1f", r.q3.ns / 1e6) + ")");
        }
        c.emplace_back("csidh / fp_mul3 (rounds)", cell("%.0f", row_value("csidh / fp_mul3")));
        validation_figures const v = validation();
        c.emplace_back("validate_fast, mul + sq (counted)", cell("%.0f", v.fast));
        c.emplace_back("validate_fast / one ladder over p's bits (counted)", cell("%.3f", v.fast / v.ladder));
        c.emplace_back("validate (certificate) / one ladder (counted)", cell("%.2f", v.certificate / v.ladder));
        c.emplace_back("validate_fast's share of a box / batched shared secret (counted)",
                       cell("%.1f %%", 100 * v.box_share) + " / " + cell("%.1f %%", 100 * v.batched_share));
        auto const it = results_->find(f_.name + "/csidh");
        c.emplace_back("runs of each key-exchange operation",
                       it == results_->end() ? "-" : std::to_string(it->second.runs));
        return c;
    }

private:
    set_facts f_;
    std::map<std::string, result> const *results_;
    std::map<std::string, op_counts> const *counts_;
    std::vector<target> *targets_;
    figure mul_, sq_, addsub_, inv_, issquare_;
    double mulx_;                  // ticks per independent MULX
    std::vector<row_result> rows_; // one for each of ratio_rows
    set_rounds rounds_;

    // The round figure of the row labelled so.
    double row_value(char const *label) const
    {
        for (std::size_t i = 0; i < ratio_rows.size(); ++i)
            if (ratio_rows[i].label == std::string(label))
                return rows_[i].value;
        return NAN;
    }

    void ratios()
    {
        std::printf("\nRatios of interleaved rounds (each round times both sides within milliseconds;\n"
                    "%zu field and curve rounds, %zu key-exchange rounds): the median of the rounds' ratios,\n"
                    "or their mean where the unit is a mean over keys\n",
                    rounds_.micro.size(), rounds_.exchange.size());
        std::printf("  %-46s %6s %6s %10s %21s %12s  %s\n", "ratio", "rounds", "stat", "value", "q1 … q3", "target",
                    "verdict");
        for (std::size_t i = 0; i < ratio_rows.size(); ++i) {
            ratio_row const &row = ratio_rows[i];
            row_result const &r = rows_[i];
            if (r.rounds == 0)
                continue;
            std::string const bound = bound_text(row, r.bound);
            std::printf("  %-46s %6zu %6s %10s %21s %12s  %s\n", row.label, r.rounds, row.by_mean ? "mean" : "median",
                        ratio_text(r.value).c_str(), (ratio_text(r.q1) + " … " + ratio_text(r.q3)).c_str(),
                        bound.c_str(), r.verdict);
            if (!bound.empty())
                targets_->push_back(
                    {fmt("%s: %s = %s (%s of %zu rounds; target %s)", f_.name.c_str(), row.label,
                         ratio_text(r.value).c_str(), row.by_mean ? "mean" : "median", r.rounds, bound.c_str()),
                     r.verdict});
        }
    }

    std::string xmul_name() const { return "xMUL/" + std::to_string(f_.pbits); }

    // mul + sq of a counted operation, NaN when it was not counted.
    double mults(std::string const &name) const
    {
        op_counts const *c = counted(name);
        return c ? c->mul + c->sq : NAN;
    }

    // What validation costs, counted: the one-point test the exchanges run and the
    // certificate, beside one ladder over the bits of p and their share of a
    // constant-time shared secret (validation + action) in each key space; the target,
    // at most 1.5 ladders for the one-point test.
    struct validation_figures {
        double fast, certificate, ladder, box_share, batched_share;
    };
    validation_figures validation() const
    {
        double const fast = mults("validate_fast");
        return {fast, mults("validate"), mults(xmul_name()), fast / mults("csidh_ct/shared"),
                fast / mults("csidh_ct_batched/shared")};
    }
    void validation_summary()
    {
        validation_figures const v = validation();
        if (std::isnan(v.fast))
            return;
        double const ratio = v.fast / v.ladder;
        std::printf("\n  Validation, mul + sq (counted): validate_fast %.0f, validate (certificate) %.0f, one ladder"
                    " over p's bits %.0f;\n  validate_fast / ladder %.3f (validate %.3f); validate_fast's share of a"
                    " shared secret: box %.1f %%, batched %.1f %%\n",
                    v.fast, v.certificate, v.ladder, ratio, v.certificate / v.ladder, 100 * v.box_share,
                    100 * v.batched_share);
        targets_->push_back({fmt("%s: validate_fast / one ladder over p's bits = %.3f (counted; target <= 1.5)",
                                 f_.name.c_str(), ratio),
                             verdict(ratio, ratio <= 1.5)});
    }

    figure med(std::string const &name) const
    {
        auto const r = results_->find(f_.name + "/" + name);
        return r == results_->end() ? figure{} : r->second.median;
    }

    double ratio(std::string const &name) const { return med(name).cycles / mul_.cycles; }

    // N² + N·(N + 1) MULX: the product, and the reduction's N·N and N quotient words.
    double floor_cycles() const { return static_cast<double>(f_.words * f_.words + f_.words * (f_.words + 1)) * mulx_; }

    op_counts const *counted(std::string const &name) const
    {
        auto const c = counts_->find(f_.name + "/" + name);
        return c == counts_->end() ? nullptr : &c->second;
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

    void field()
    {
        std::printf("\nField layer (medians; cycles are TSC ticks)\n  %-26s %12s %12s %10s\n", "operation", "ns",
                    "cycles", "x fp_mul3");
        for (char const *name :
             {"mulx_floor", "fp_mul3", "fp_sq", "fp_add3", "fp_sub3", "fp_inv", "fp_issquare", "fp_random",
              "uint_mul3_64", "peer/openssl_mont_mul", "peer/gmp_mul_n_tdiv_qr", "peer/gmp_sec_mul_div_r"}) {
            figure const fig = med(name);
            std::printf("  %-26s %12.1f %12.1f %10.3f\n", name, fig.ns, fig.cycles, fig.cycles / mul_.cycles);
        }

        std::size_t const N = f_.words;
        std::printf("\n  MULX floor: %.3f cycles per independent MULX (mulx_floor / %.0f); N² + N·(N+1) = %zu MULX"
                    " = %.1f cycles\n",
                    mulx_, mulx_per_call, N * N + N * (N + 1), floor_cycles());
        std::printf("  fp_inv: %.0f squarings and products, fp_issquare: %.0f (their sliding-window plans,"
                    " fp_pow.h), each priced at fp_mul3 in the ratios below\n",
                    f_.inv_mults, f_.issquare_mults);
    }

    void curve()
    {
        std::printf("\nCurve layer\n  %-13s %12s %12s %10s %10s %8s %10s %12s %10s\n", "operation", "ns", "cycles",
                    "x fp_mul3", "mul", "sq", "add", "predicted", "measured/");
        std::printf("  %-13s %12s %12s %10s %10s %8s %10s %12s %10s\n", "", "", "", "", "(counted)", "", "", "cycles",
                    "predicted");
        std::vector<std::string> names = {"xDBL", "xADD", "xDBLADD", xmul_name()};
        for (uint32_t const ell : f_.isogeny_degrees)
            names.push_back("xISOG/" + std::to_string(ell));
        for (std::string const &name : names) {
            figure const fig = med(name);
            std::printf("  %-13s %12.1f %12.1f %10.2f", name.c_str(), fig.ns, fig.cycles, fig.cycles / mul_.cycles);
            if (op_counts const *c = counted(name)) {
                figure const pr = predicted(*c);
                std::printf(" %10.0f %8.0f %10.0f %12.0f %10.3f", c->mul, c->sq, c->add, pr.cycles,
                            fig.cycles / pr.cycles);
            }
            std::printf("\n");
        }
    }

    void exchange()
    {
        std::printf("\nKey exchange (fresh random keys; quartiles q1 and q3 over the runs)\n");
        std::printf("  %-14s %5s %10s %10s %10s %14s %10s %10s\n", "operation", "runs", "median ms", "q1 ms", "q3 ms",
                    "median cycles", "x fp_mul3", "mean ms");
        for (char const *name : {"csidh_private", "validate", "action", "csidh"}) {
            auto const it = results_->find(f_.name + "/" + name);
            if (it == results_->end()) {
                std::printf("  %-14s (not run)\n", name);
                continue;
            }
            result const &r = it->second;
            std::printf("  %-14s %5lld %10.4f %10.4f %10.4f %14.0f %10.0f %10.4f\n", name,
                        static_cast<long long>(r.runs), r.median.ns / 1e6, r.q1.ns / 1e6, r.q3.ns / 1e6,
                        r.median.cycles, r.median.cycles / mul_.cycles, r.mean.ns / 1e6);
        }
        std::printf("  (csidh_private: each run is the mean of many calls; the others: one call per run)\n");

        if (!counts_->empty()) {
            std::printf("\n  Field operations per call (means over the runs of csidh_count), predicted time\n"
                        "  at the benchmarks' per-operation costs, and mean measured / predicted (the targets\n"
                        "  come from the interleaved rounds below)\n");
            std::printf("  Costs in cycles: mul %.1f, sq %.1f, add %.1f (mean of fp_add3 and fp_sub3), inv %.0f,"
                        " issquare %.0f\n",
                        mul_.cycles, sq_.cycles, addsub_.cycles, inv_.cycles, issquare_.cycles);
            std::printf("  %-14s %5s %10s %9s %9s %6s %8s %13s %10s\n", "operation", "runs", "mul", "sq", "add", "inv",
                        "issquare", "predicted ms", "measured/");
            for (char const *name : {"csidh_private", "validate", "action", "csidh"}) {
                op_counts const *c = counted(name);
                auto const it = results_->find(f_.name + "/" + name);
                if (!c || it == results_->end())
                    continue;
                figure const pr = predicted(*c);
                std::printf("  %-14s %5u %10.0f %9.0f %9.0f %6.2f %8.2f %13.4f", name, c->calls, c->mul, c->sq, c->add,
                            c->inv, c->issquare, pr.ns / 1e6);
                double const r = pr.cycles > 0 ? it->second.mean.cycles / pr.cycles : NAN;
                if (std::isnan(r)) {
                    std::printf(" %10s\n", "-");
                    continue;
                }
                std::printf(" %10.3f\n", r);
            }
            validation_summary();
        }
    }
};

// The summary of the baseline comparison: medians and quartiles of each side, and
// the median of the rounds' ratios current / baseline (each round measures both).
void baseline_summary(std::vector<target> *targets)
{
#ifdef CSIDH_BENCH_BASELINE_COMMIT
    if (mul_rounds.empty() && csidh_rounds.empty())
        return;
    std::printf("\n=== 512-bit set against the library of commit %s (interleaved rounds; cycles) ===\n",
                CSIDH_BENCH_BASELINE_COMMIT);
    std::printf("  %-13s %6s %13s %13s %24s %24s %10s %18s\n", "operation", "rounds", "current", "baseline",
                "current q1 … q3", "baseline q1 … q3", "ratio", "ratio q1 … q3");
    struct row {
        char const *name;
        std::vector<pair_round> const &rounds;
        double bound;
    };
    for (row const &r : {row{"fp_mul3", mul_rounds, 1.02}, row{"csidh_public", csidh_rounds, 1.03}}) {
        std::vector<double> cur, old, ratio;
        std::size_t differ = 0;
        for (pair_round const &p : r.rounds) {
            if (std::isnan(p.current) || std::isnan(p.baseline))
                continue;
            cur.push_back(p.current);
            old.push_back(p.baseline);
            ratio.push_back(p.current / p.baseline);
            differ += std::memcmp(p.out_current, p.out_baseline, sizeof p.out_current) != 0;
        }
        double const q = quantile(ratio, 0.5);
        std::printf("  %-13s %6zu %13.1f %13.1f %24s %24s %10.4f %18s\n", r.name, ratio.size(), quantile(cur, 0.5),
                    quantile(old, 0.5), fmt("%.1f … %.1f", quantile(cur, 0.25), quantile(cur, 0.75)).c_str(),
                    fmt("%.1f … %.1f", quantile(old, 0.25), quantile(old, 0.75)).c_str(), q,
                    fmt("%.4f … %.4f", quantile(ratio, 0.25), quantile(ratio, 0.75)).c_str());
        if (r.name == std::string("csidh_public") && !ratio.empty())
            std::printf("  csidh_public: the public keys of both libraries are %s in %zu of %zu rounds\n",
                        differ ? "DIFFERENT" : "identical", differ ? differ : ratio.size(), ratio.size());
        if (r.name == std::string("csidh_public") && differ)
            targets->push_back(
                {fmt("512: current and baseline public keys differ in %zu of %zu rounds", differ, ratio.size()),
                 "MISSED"});
        std::string const text = fmt(
            "512: %s current / baseline (median of the rounds' ratios) = %.4f (target <= %.2f)", r.name, q, r.bound);
        targets->push_back({text, verdict(q, q <= r.bound)});
    }
    std::printf("  (ratio: current / baseline of each round)\n");
#else
    static_cast<void>(targets);
#endif
}

// The table of all sets in Markdown, as docs/benchmarks.md shows it.
void all_sets_table(std::vector<set_summary> const &sets, std::vector<std::string> const &names)
{
    if (sets.empty())
        return;
    std::vector<std::vector<std::pair<std::string, std::string>>> columns;
    for (set_summary const &s : sets)
        columns.push_back(s.column());
    std::printf("\n=== All sets (Markdown) ===\n\n|");
    for (std::string const &n : names)
        std::printf(" | %s", n.c_str());
    std::printf(" |\n|---");
    for (std::size_t i = 0; i < names.size(); ++i)
        std::printf("|---");
    std::printf("|\n");
    for (std::size_t row = 0; row < columns[0].size(); ++row) {
        std::printf("| %s", columns[0][row].first.c_str());
        for (auto const &c : columns)
            std::printf(" | %s", c[row].second.c_str());
        std::printf(" |\n");
    }
}

// The summary as JSON: every set shown and the list of targets.
bool write_json(std::string const &path, std::vector<set_summary> const &sets, std::vector<target> const &targets)
{
    std::FILE *out = std::fopen(path.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "csidh_bench: cannot write %s\n", path.c_str());
        return false;
    }
    std::fprintf(out, "{\"sets\": [");
    for (std::size_t i = 0; i < sets.size(); ++i) {
        std::fprintf(out, "%s\n  ", i ? "," : "");
        sets[i].json(out);
    }
    std::fprintf(out, "],\n \"targets\": [");
    for (std::size_t i = 0; i < targets.size(); ++i)
        std::fprintf(out, "%s\n  {\"text\": %s, \"verdict\": %s}", i ? "," : "", quoted(targets[i].text).c_str(),
                     quoted(targets[i].verdict).c_str());
    std::fprintf(out, "]}\n");
    return std::fclose(out) == 0;
}

// --- Command line ------------------------------------------------------------------

// "512:101,1024:31" into the runs of each named set; false on a malformed list.
bool parse_runs(char const *text, std::map<std::string, unsigned> *runs)
{
    std::string const s = text;
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t const end = std::min(s.find(',', pos), s.size());
        std::string const item = s.substr(pos, end - pos);
        std::size_t const colon = item.find(':');
        if (colon == std::string::npos || !runs->count(item.substr(0, colon)))
            return false;
        char *rest = nullptr;
        unsigned long const n = std::strtoul(item.c_str() + colon + 1, &rest, 10);
        if (rest == item.c_str() + colon + 1 || *rest != '\0' || n > 100000)
            return false;
        (*runs)[item.substr(0, colon)] = static_cast<unsigned>(n);
        pos = end + 1;
    }
    return true;
}

struct options {
    std::vector<std::string> sets = {"512", "1024", "1792", "2048", "4096"};
    std::map<std::string, unsigned> exchange_runs = {
        {set_info<params512>::name, set_info<params512>::exchange_runs},
        {set_info<params1024>::name, set_info<params1024>::exchange_runs},
        {set_info<params1792>::name, set_info<params1792>::exchange_runs},
        {set_info<params2048>::name, set_info<params2048>::exchange_runs},
        {set_info<params4096>::name, set_info<params4096>::exchange_runs},
    };
    std::map<std::string, unsigned> count_runs = exchange_runs;
    bool count_runs_given = false, count = true;
    unsigned baseline_runs = baseline_csidh_rounds;
    // Interleaved rounds: field and curve rounds for every set, key-exchange rounds
    // per set (by default as many as the key-exchange runs).
    unsigned micro_rounds = default_micro_rounds;
    std::map<std::string, unsigned> exchange_rounds = exchange_runs;
    bool exchange_rounds_given = false;
    std::string summary_json;
};

// The program's own options, which --help lists before the framework's.
void print_own_options(options const &o)
{
    std::string runs;
    for (std::string const &s : o.sets)
        runs += (runs.empty() ? "" : ",") + s + ":" + std::to_string(o.exchange_runs.at(s));
    std::printf("csidh_bench: the benchmarks of every parameter set and a summary of ratios measured in the same run.\n"
                "Its own options:\n"
                "  --sets=SET,...              the sets to run (default 512,1024,1792,2048,4096)\n"
                "  --exchange_runs=SET:N,...   runs of each key-exchange operation (default %s)\n"
                "  --count_runs=SET:N,...|0    runs of the counting copy csidh_count (default: the exchange runs;\n"
                "                              0 skips it)\n"
                "  --rounds=N                  interleaved field and curve rounds per set (default %u)\n"
                "  --exchange_rounds=SET:N,... interleaved key-exchange rounds (default: the exchange runs; 0 skips)\n"
                "  --summary_json=FILE         write the summary as JSON\n"
                "  --baseline_runs=N           rounds against the baseline library, in a build with\n"
                "                              -DCSIDH_BENCH_BASELINE (default %u)\n"
                "Google Benchmark's options, of which --benchmark_filter=REGEX selects benchmarks by full name:\n",
                runs.c_str(), o.micro_rounds, o.baseline_runs);
    std::fflush(stdout);
}

// Takes our own flags out of argv before the framework reads the rest; false on a
// malformed one. --help prints ours and stays for the framework, which adds its own.
bool parse_options(int *argc, char **argv, options *o)
{
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        char const *a = argv[i];
        bool ok = true;
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)
            print_own_options(*o);
        if (std::strncmp(a, "--sets=", 7) == 0) {
            o->sets.clear();
            std::string const s = a + 7;
            for (std::size_t pos = 0; pos <= s.size();) {
                std::size_t const end = std::min(s.find(',', pos), s.size());
                std::string const name = s.substr(pos, end - pos);
                ok = ok && o->exchange_runs.count(name);
                o->sets.push_back(name);
                pos = end + 1;
            }
        } else if (std::strncmp(a, "--exchange_runs=", 16) == 0) {
            ok = parse_runs(a + 16, &o->exchange_runs);
        } else if (std::strcmp(a, "--count_runs=0") == 0) {
            o->count = false;
        } else if (std::strncmp(a, "--count_runs=", 13) == 0) {
            ok = parse_runs(a + 13, &o->count_runs);
            o->count_runs_given = true;
        } else if (std::strncmp(a, "--rounds=", 9) == 0) {
            char *rest = nullptr;
            o->micro_rounds = static_cast<unsigned>(std::strtoul(a + 9, &rest, 10));
            ok = rest != a + 9 && *rest == '\0';
        } else if (std::strncmp(a, "--exchange_rounds=", 18) == 0) {
            ok = parse_runs(a + 18, &o->exchange_rounds);
            o->exchange_rounds_given = true;
        } else if (std::strncmp(a, "--summary_json=", 15) == 0) {
            o->summary_json = a + 15;
            ok = !o->summary_json.empty();
        } else if (std::strncmp(a, "--baseline_runs=", 16) == 0) {
            char *rest = nullptr;
            o->baseline_runs = static_cast<unsigned>(std::strtoul(a + 16, &rest, 10));
            ok = rest != a + 16 && *rest == '\0';
        } else {
            argv[kept++] = argv[i];
            continue;
        }
        if (!ok) {
            std::fprintf(stderr, "csidh_bench: cannot read %s (sets 512, 1024, 1792, 2048, 4096; runs as SET:N,...)\n",
                         a);
            return false;
        }
    }
    *argc = kept;
    if (!o->count_runs_given)
        o->count_runs = o->exchange_runs;
    if (!o->exchange_rounds_given)
        o->exchange_rounds = o->exchange_runs;
    return true;
}

// A set in the order of the summary, with its OpenSSL target and whether the curve
// and key-exchange targets apply (the 512-bit set's only).
struct set_entry {
    char const *name;
    void (*check_peers)();
    void (*register_benchmarks)(unsigned);
    std::vector<bench::probe> (*probes)();
    set_facts facts;
};

} // namespace

int main(int argc, char **argv)
{
    options opt;
    if (!parse_options(&argc, argv, &opt))
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    set_entry const all[] = {
        {"512", check_peers<params512>, register_set<params512>, probes_of<params512>,
         facts_of<params512>(csidh_fp512_mul3_adx, 1.25, true)},
        {"1024", check_peers<params1024>, register_set<params1024>, probes_of<params1024>,
         facts_of<params1024>(csidh_fp1024_mul3_adx, 1.10, false)},
        {"1792", check_peers<params1792>, register_set<params1792>, probes_of<params1792>,
         facts_of<params1792>(csidh_fp1792_mul3_adx, 1.05, false)},
        {"2048", check_peers<params2048>, register_set<params2048>, probes_of<params2048>,
         facts_of<params2048>(csidh_fp2048_mul3_adx, 1.05, false)},
        {"4096", check_peers<params4096>, register_set<params4096>, probes_of<params4096>,
         facts_of<params4096>(csidh_fp4096_mul3_adx, 1.05, false)},
    };
    auto const selected = [&](char const *name) {
        return std::find(opt.sets.begin(), opt.sets.end(), name) != opt.sets.end();
    };

    std::string count_arguments;
    for (set_entry const &s : all) {
        if (!selected(s.name))
            continue;
        s.check_peers();
        s.register_benchmarks(opt.exchange_runs[s.name]);
        unsigned const n = opt.count_runs[s.name];
        if (opt.count && n > 0)
            count_arguments += std::string(count_arguments.empty() ? "" : " ") + s.name + ":" + std::to_string(n);
    }
#ifdef CSIDH_BENCH_BASELINE_COMMIT
    if (selected("512") && opt.baseline_runs > 0)
        register_baseline(opt.baseline_runs);
#endif

    int options = benchmark::ConsoleReporter::OO_Tabular;
    if (isatty(STDOUT_FILENO))
        options |= benchmark::ConsoleReporter::OO_Color;
    collecting_reporter reporter(static_cast<benchmark::ConsoleReporter::OutputOptions>(options));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);

    std::map<std::string, set_rounds> rounds;
    for (set_entry const &s : all) {
        if (!selected(s.name))
            continue;
        unsigned const exchange_rounds = opt.exchange_rounds[s.name];
        if (opt.micro_rounds == 0 && exchange_rounds == 0)
            continue;
        std::printf("Interleaved rounds of the %s-bit set: %u field and curve, %u key exchange\n", s.name,
                    opt.micro_rounds, exchange_rounds);
        std::fflush(stdout);
        rounds[s.name] = run_set_rounds(s.probes(), opt.micro_rounds, exchange_rounds);
    }

    auto const counts = run_count_program(count_arguments);

    std::printf("\nSummary: medians of this run; cycles are TSC ticks (rdtsc), and every target is a ratio of\n"
                "figures of this run.\n");
    std::vector<target> targets;
    std::vector<set_summary> shown;
    std::vector<std::string> names;
    for (set_entry const &s : all) {
        if (!selected(s.name))
            continue;
        set_summary summary(s.facts, reporter.results, counts, rounds[s.name], &targets);
        if (!summary.measured())
            continue;
        summary.print();
        shown.push_back(summary);
        names.push_back(s.name);
    }
    baseline_summary(&targets);
    all_sets_table(shown, names);

    std::printf("\n=== Targets ===\n");
    for (target const &t : targets)
        std::printf("  %-8s %s\n", t.verdict, t.text.c_str());
    if (!opt.summary_json.empty() && !write_json(opt.summary_json, shown, targets))
        return 1;

    benchmark::Shutdown();
    return 0;
}
