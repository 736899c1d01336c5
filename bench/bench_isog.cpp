// Timing of the isogeny formulas that push several points (isog.h): Vélu's formulas,
// √élu and the reference xISOG once per point (the interim implementation), for every
// degree of the 512-bit set with two points pushed, as the group action uses them,
// and for the smallest, a middle and the largest degree of the larger sets.
//
// Usage: bench_isog [Google Benchmark flags], e.g. --benchmark_filter=512/ to time the
// 512-bit set only. The names are formula/set/degree.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "fp.h"
#include "isog.h"
#include "mont.h"

using namespace csidh;

namespace {

// A point of order ell on y² = x³ + x: [4·∏ other primes]R for random R (of the curve
// or of the twist) until the result is not at infinity.
template <class S> proj_t<S> kernel_point(proj_t<S> const *E, uint32_t ell)
{
    uint_of<S> cofactor;
    uint_set(&cofactor, 4);
    for (uint32_t l : S::primes)
        if (l != ell)
            uint_mul3_64(&cofactor, &cofactor, l);
    for (;;) {
        proj_t<S> R = {fp_zero<S>, fp_one<S>}, K;
        CHECK(fp_random(&R.x));
        xMUL(&K, E, &R, &cofactor);
        if (std::memcmp(&K.z, &fp_zero<S>, sizeof K.z) != 0)
            return K;
    }
}

template <class S> void xisog_per_point(proj_t<S> *A, proj_t<S> pts[], std::size_t n, proj_t<S> const *K, uint32_t ell)
{
    proj_t<S> const domain = *A;
    for (std::size_t i = 0; i < n; ++i) {
        *A = domain;
        xISOG(A, &pts[i], K, ell);
    }
}

template <class S> using Formula = void (*)(proj_t<S> *, proj_t<S>[], std::size_t, proj_t<S> const *, uint32_t);

template <class S> void register_degree(char const *set, uint32_t ell)
{
    struct Named {
        char const *name;
        Formula<S> f;
    };
    static Named const formulas[] = {
        {"velu", isogeny_velu<S>},
        {"sqrt_velu", isogeny_sqrt_velu<S>},
        {"xISOG_per_point", xisog_per_point<S>},
    };
    proj_t<S> const E = {fp_zero<S>, fp_one<S>};
    proj_t<S> const K = kernel_point(&E, ell);
    proj_t<S> pts[2] = {{fp_zero<S>, fp_one<S>}, {fp_zero<S>, fp_one<S>}};
    CHECK(fp_random(&pts[0].x));
    CHECK(fp_random(&pts[1].x));
    for (Named const &fm : formulas) {
        std::string const name = std::string(fm.name) + "/" + set + "/" + std::to_string(ell);
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
            for (auto _ : state) {
                proj_t<S> A = E, P[2] = {pts[0], pts[1]};
                fm.f(&A, P, 2, &K, ell);
                benchmark::DoNotOptimize(A);
                benchmark::DoNotOptimize(P);
            }
        });
    }
}

template <class S> void register_sampled(char const *set)
{
    constexpr std::size_t n = set_traits<S>::num_primes;
    for (std::size_t i : {std::size_t{0}, n / 2, n - 1})
        register_degree<S>(set, S::primes[i]);
}

} // namespace

int main(int argc, char **argv)
{
    for (uint32_t ell : params512::primes)
        register_degree<params512>("512", ell);
    register_sampled<params1024>("1024");
    register_sampled<params1792>("1792");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
