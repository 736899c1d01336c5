// The generated field assembly of the three parameter sets against the MULX floor
// (N² + N(N+1) MULX at the rate of independent MULX) and against OpenSSL's
// BN_mod_mul_montgomery on the same prime, all in one run. Each product feeds the
// next (x = x·z), as in the field's exponentiations. Built by the bench preset:
//   taskset -c 1 ./build/bench/bench/bench_fp_asm --benchmark_repetitions=20 --benchmark_min_time=0.05
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <gmpxx.h>
#include <openssl/bn.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "fp_asm.h"
#include "params.h"

namespace {
using op_fn = void (*)(uint64_t *, uint64_t const *, uint64_t const *);

mpz_class modulus(std::span<uint32_t const> primes)
{
    mpz_class prod = 4;
    for (uint32_t l : primes)
        prod *= l;
    return prod - 1;
}

std::vector<uint64_t> random_below(mpz_class const &p, std::size_t n, std::mt19937_64 &g)
{
    std::vector<uint64_t> w(n);
    for (auto &v : w)
        v = g();
    mpz_class t;
    mpz_import(t.get_mpz_t(), n, -1, 8, 0, 0, w.data());
    t %= p;
    std::fill(w.begin(), w.end(), 0);
    mpz_export(w.data(), nullptr, -1, 8, 0, 0, t.get_mpz_t());
    return w;
}

// 64 independent MULX per iteration: the throughput floor.
void bm_mulx(benchmark::State &state)
{
    uint64_t a = 0x123456789abcdef1, d = 0x0fedcba987654321;
    for (auto _ : state) {
        asm volatile(
#define M4 "mulx %[a], %%r8, %%r9\n mulx %[a], %%r10, %%r11\n mulx %[a], %%rax, %%rcx\n mulx %[a], %%rsi, %%rdi\n"
#define M16 M4 M4 M4 M4
            M16 M16 M16 M16
            :
            : [a] "r"(a), "d"(d)
            : "r8", "r9", "r10", "r11", "rax", "rcx", "rsi", "rdi");
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

// 64 MULX with their ADCX and ADOX, as in a row of a schoolbook product: the rate
// the carry chains allow.
void bm_mulx_adx(benchmark::State &state)
{
    uint64_t w[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint64_t d = 0x0fedcba987654321;
    for (auto _ : state) {
        // clang-format off
        asm volatile(
#define G(k, a, b) "mulx " #k "(%[w]), %%rax, %%rbx\n adcx %%rax, " a "\n adox %%rbx, " b "\n"
#define G8 G(0, "%%r8", "%%r9") G(8, "%%r9", "%%r10") G(16, "%%r10", "%%r11") G(24, "%%r11", "%%r12") \
           G(32, "%%r12", "%%r13") G(40, "%%r13", "%%r14") G(48, "%%r14", "%%r15") G(56, "%%r15", "%%r8")
            "xor %%eax, %%eax\n" G8 G8 G8 G8 G8 G8 G8 G8
            :
            : [w] "r"(w), "d"(d)
            : "rax", "rbx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
        // clang-format on
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

// The scan step of the strip-wise routines: RDX loaded, flags cleared, a window of
// nine registers += RDX * (8 words), the carry chain closed into the top word with
// ADCX from a zero register, the bottom word stored. 9 steps (72 MULX) per
// iteration, the window rotating once. Its rate against mulx shows what the step's
// structure itself costs, apart from the reduction and the final subtraction.
void bm_scan_step(benchmark::State &state)
{
    uint64_t w[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[9] = {};
    for (auto _ : state) {
        // clang-format off
        asm volatile(
#define G(k, a, b) "mulx " #k "(%[w]), %%rax, %%rbx\n adcx %%rax, " a "\n adox %%rbx, " b "\n"
#define S(i, t0, t1, t2, t3, t4, t5, t6, t7, t8, t8d) \
            "mov " #i "*8(%[w]), %%rdx\n xor " t8d ", " t8d "\n" \
            G(0, t0, t1) G(8, t1, t2) G(16, t2, t3) G(24, t3, t4) G(32, t4, t5) G(40, t5, t6) G(48, t6, t7) G(56, t7, t8) \
            "adcx %%rcx, " t8 "\n mov " t0 ", " #i "*8(%[o])\n"
            "xor %%ecx, %%ecx\n"
            S(0, "%%rsi", "%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%r14", "%%r15", "%%r15d")
            S(1, "%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%r14", "%%r15", "%%rsi", "%%esi")
            S(2, "%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%r14", "%%r15", "%%rsi", "%%r8", "%%r8d")
            S(3, "%%r10", "%%r11", "%%r12", "%%r13", "%%r14", "%%r15", "%%rsi", "%%r8", "%%r9", "%%r9d")
            S(4, "%%r11", "%%r12", "%%r13", "%%r14", "%%r15", "%%rsi", "%%r8", "%%r9", "%%r10", "%%r10d")
            S(5, "%%r12", "%%r13", "%%r14", "%%r15", "%%rsi", "%%r8", "%%r9", "%%r10", "%%r11", "%%r11d")
            S(6, "%%r13", "%%r14", "%%r15", "%%rsi", "%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r12d")
            S(7, "%%r14", "%%r15", "%%rsi", "%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%r13d")
            S(8, "%%r15", "%%rsi", "%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%r14", "%%r14d")
#undef S
#undef G
            :
            : [w] "r"(w), [o] "r"(out)
            : "rax", "rbx", "rcx", "rdx", "rsi", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
        // clang-format on
    }
    state.SetItemsProcessed(state.iterations() * 72);
}

void bm_ours(benchmark::State &state, op_fn mul, std::span<uint32_t const> primes, std::size_t n)
{
    std::mt19937_64 g(1);
    mpz_class const p = modulus(primes);
    auto x = random_below(p, n, g), z = random_below(p, n, g);
    for (auto _ : state) {
        mul(x.data(), x.data(), z.data());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(x);
}

void bm_openssl(benchmark::State &state, std::span<uint32_t const> primes)
{
    mpz_class const p = modulus(primes);
    BN_CTX *ctx = BN_CTX_new();
    BN_MONT_CTX *mont = BN_MONT_CTX_new();
    BIGNUM *bp = nullptr;
    BN_hex2bn(&bp, p.get_str(16).c_str());
    BIGNUM *a = BN_new(), *b = BN_new();
    if (!BN_MONT_CTX_set(mont, bp, ctx) || !BN_rand_range(a, bp) || !BN_rand_range(b, bp) ||
        !BN_to_montgomery(a, a, mont, ctx) || !BN_to_montgomery(b, b, mont, ctx)) {
        state.SkipWithError("OpenSSL setup failed");
        return;
    }
    int ok = 1;
    for (auto _ : state)
        ok &= BN_mod_mul_montgomery(a, a, b, mont, ctx);
    if (!ok)
        state.SkipWithError("BN_mod_mul_montgomery failed");
    BN_free(b);
    BN_free(a);
    BN_free(bp);
    BN_MONT_CTX_free(mont);
    BN_CTX_free(ctx);
}
// The minimum over the repetitions, next to Google Benchmark's mean and median.
void with_min(benchmark::internal::Benchmark *b)
{
    b->ComputeStatistics("min", [](std::vector<double> const &v) { return *std::min_element(v.begin(), v.end()); });
}
} // namespace

int main(int argc, char **argv)
{
    with_min(benchmark::RegisterBenchmark("mulx", bm_mulx));
    with_min(benchmark::RegisterBenchmark("mulx_adx", bm_mulx_adx));
    with_min(benchmark::RegisterBenchmark("scan_step", bm_scan_step));
    with_min(benchmark::RegisterBenchmark("ours/8", bm_ours, csidh_fp512_mul3_adx,
                                          std::span<uint32_t const>(csidh::params512::primes), 8));
    with_min(benchmark::RegisterBenchmark("ours/16", bm_ours, csidh_fp1024_mul3_adx,
                                          std::span<uint32_t const>(csidh::params1024::primes), 16));
    with_min(benchmark::RegisterBenchmark("ours/28", bm_ours, csidh_fp1792_mul3_adx,
                                          std::span<uint32_t const>(csidh::params1792::primes), 28));
    with_min(
        benchmark::RegisterBenchmark("openssl/8", bm_openssl, std::span<uint32_t const>(csidh::params512::primes)));
    with_min(
        benchmark::RegisterBenchmark("openssl/16", bm_openssl, std::span<uint32_t const>(csidh::params1024::primes)));
    with_min(
        benchmark::RegisterBenchmark("openssl/28", bm_openssl, std::span<uint32_t const>(csidh::params1792::primes)));
    with_min(benchmark::RegisterBenchmark("add/8", bm_ours, csidh_fp512_add3_adx,
                                          std::span<uint32_t const>(csidh::params512::primes), 8));
    with_min(benchmark::RegisterBenchmark("add/16", bm_ours, csidh_fp1024_add3_adx,
                                          std::span<uint32_t const>(csidh::params1024::primes), 16));
    with_min(benchmark::RegisterBenchmark("add/28", bm_ours, csidh_fp1792_add3_adx,
                                          std::span<uint32_t const>(csidh::params1792::primes), 28));
    with_min(benchmark::RegisterBenchmark("sub/8", bm_ours, csidh_fp512_sub3_adx,
                                          std::span<uint32_t const>(csidh::params512::primes), 8));
    with_min(benchmark::RegisterBenchmark("sub/16", bm_ours, csidh_fp1024_sub3_adx,
                                          std::span<uint32_t const>(csidh::params1024::primes), 16));
    with_min(benchmark::RegisterBenchmark("sub/28", bm_ours, csidh_fp1792_sub3_adx,
                                          std::span<uint32_t const>(csidh::params1792::primes), 28));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
