// Timing of the constant-time exchange: csidh_ct from the base curve for every set
// beside the reference csidh in the same run, fp_mul3 for the unit, the counted field
// operations (from ct_count, the counted copy of the library), and a timing-leak test.
//
// Usage: bench_ct [--runs=R512,R1024,R1792] [--leak=N] [--count=0|1] [--json=FILE]
//                 [Google Benchmark flags]
//   runs of each exchange per set (default 51,51,11: the 1792 set takes seconds a
//   call), samples per class of the leak test (default 200), counting on or off,
//   and a file for every sample as JSON (the exchanges' and both classes of the leak
//   test, for bench/plot.py).
//
// Every exchange sample is one call with a fresh key, timed by the TSC ("cycles",
// ticks at a fixed rate) and by the wall clock. The summary gives median and
// quartiles per set, the ratio to the reference's median, and for 512 the median in
// fp_mul3-equivalents: each call's cycles divided by the cycles of fp_mul3 measured
// just before it, and the median divided by fp_mul3's benchmark in this run.
//
// The leak test interleaves calls with one fixed key (the zero key, all steps dummy,
// the cheapest case for the reference) and with fresh random keys, in a random order,
// from the base curve, and reports Welch's t on the two samples of cycle counts:
// |t| < 4.5 is expected of csidh_ct; the reference, whose time depends on the key,
// shows a large |t| in the same run.
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "check.h"
#include "csidh.h"
#include "csidh_ct.h"
#include "fp.h"
#include "leak.h"
#include "rng.h"
#include "rounds.h"

using namespace csidh;

namespace {

unsigned runs_of[3] = {51, 51, 11};
// Runs of the post-quantum sets' exchanges (--pq_runs=R2048,R4096).
unsigned pq_runs_of[2] = {5, 3};
unsigned leak_samples = 200;
bool run_count = true;
char const *json_path = nullptr;

// One call: TSC cycles, wall-clock ms, and for the 512-bit set the cycles of one
// fp_mul3 measured just before it (a chain of dependent products, as fp_mul3's own
// benchmark), so that each call is expressed in the unit of its own moment.
struct sample {
    double cycles, ms, mul3;
};

struct series {
    std::string name;
    std::vector<sample> v;
};
std::vector<series> all_series;

std::vector<sample> &series_of(std::string const &name)
{
    for (series &s : all_series)
        if (s.name == name)
            return s.v;
    all_series.push_back({name, {}});
    return all_series.back().v;
}

double fp_mul3_cycles = 0;

template <class F> sample time_once(F &&f)
{
    auto const t0 = std::chrono::steady_clock::now();
    uint64_t const c0 = __rdtsc();
    f();
    uint64_t const c1 = __rdtsc();
    auto const t1 = std::chrono::steady_clock::now();
    return {static_cast<double>(c1 - c0), std::chrono::duration<double, std::milli>(t1 - t0).count(), 0};
}

// Cycles of one fp_mul3 in a chain of 20 000 dependent products (about 1 % of a
// 512-bit exchange's time).
template <class S = params512> double fp_mul3_now()
{
    constexpr int chain = 20000;
    fp_t<S> x, y;
    CHECK(fp_random(&x));
    CHECK(fp_random(&y));
    uint64_t const c0 = __rdtsc();
    for (int i = 0; i < chain; ++i)
        fp_mul3(&x, &x, &y);
    uint64_t const c1 = __rdtsc();
    benchmark::DoNotOptimize(x);
    return static_cast<double>(c1 - c0) / chain;
}

void BM_fp_mul3(benchmark::State &state)
{
    fp x, y;
    CHECK(fp_random(&x));
    CHECK(fp_random(&y));
    uint64_t const start = __rdtsc();
    for (auto _ : state) {
        fp_mul3(&x, &x, &y);
        benchmark::DoNotOptimize(x);
    }
    uint64_t const stop = __rdtsc();
    double const c = static_cast<double>(stop - start) / static_cast<double>(state.iterations());
    state.counters["cycles"] = c;
    fp_mul3_cycles = c;
}

template <class S, bool ct> void BM_exchange(benchmark::State &state, char const *name)
{
    std::vector<sample> &v = series_of(name);
    for (auto _ : state) {
        private_key_t<S> priv;
        CHECK(csidh_private(&priv));
        public_key_t<S> out;
        bool ok = false;
        // The unit of the 512-bit set and of the post-quantum sets, each in its own field.
        double const mul3 = std::is_same_v<S, params512> || set_bits<S> >= 2048 ? fp_mul3_now<S>() : 0;
        sample s = time_once([&] {
            ok = (ct ? csidh_ct(&out, &base_curve<S>, &priv) : csidh::csidh(&out, &base_curve<S>, &priv)) == status::ok;
        });
        s.mul3 = mul3;
        if (!ok)
            state.SkipWithError("the exchange refused the base curve");
        state.SetIterationTime(s.ms / 1000);
        state.counters["cycles"] += s.cycles;
        v.push_back(s);
    }
    state.counters["cycles"] /= static_cast<double>(state.iterations());
}

// Welch's t of the cycle counts of the fixed-key calls (class a) and the random-key
// calls (class b).
template <class S, bool ct> bench::leak_result leak_test(unsigned n)
{
    private_key_t<S> const fixed = {}; // all exponents zero
    return bench::leak_test(n, [&](bool use_fixed) {
        private_key_t<S> priv = fixed;
        if (!use_fixed)
            CHECK(csidh_private(&priv));
        public_key_t<S> out;
        bool ok = false;
        sample const s = time_once([&] {
            ok = (ct ? csidh_ct(&out, &base_curve<S>, &priv) : csidh::csidh(&out, &base_curve<S>, &priv)) == status::ok;
        });
        if (!ok)
            std::abort();
        return s.cycles;
    });
}

bench::leak_result leak_ct, leak_ref;

void BM_leak(benchmark::State &state)
{
    for (auto _ : state) {
        leak_ct = leak_test<params512, true>(leak_samples);
        leak_ref = leak_test<params512, false>(leak_samples);
    }
    state.counters["t_csidh_ct"] = leak_ct.t;
    state.counters["t_csidh"] = leak_ref.t;
}

using bench::quantile;

void json_numbers(std::FILE *out, std::vector<double> const &v)
{
    std::fprintf(out, "[");
    for (std::size_t i = 0; i < v.size(); ++i)
        std::fprintf(out, "%s%.17g", i ? ", " : "", v[i]);
    std::fprintf(out, "]");
}

// Every sample as JSON: the exchanges' cycles and milliseconds by series, and the
// leak test's two classes for each exchange.
bool write_json(char const *path)
{
    std::FILE *out = std::fopen(path, "w");
    if (!out) {
        std::fprintf(stderr, "bench_ct: cannot write %s\n", path);
        return false;
    }
    std::fprintf(out, "{\"fp_mul3_cycles\": %.17g,\n \"series\": {", fp_mul3_cycles);
    for (std::size_t i = 0; i < all_series.size(); ++i) {
        std::vector<double> c, m;
        for (sample const &x : all_series[i].v) {
            c.push_back(x.cycles);
            m.push_back(x.ms);
        }
        std::fprintf(out, "%s\n  \"%s\": {\"cycles\": ", i ? "," : "", all_series[i].name.c_str());
        json_numbers(out, c);
        std::fprintf(out, ", \"ms\": ");
        json_numbers(out, m);
        std::fprintf(out, "}");
    }
    std::fprintf(out, "},\n \"leak\": {\"set\": \"512\", \"samples_per_class\": %u", leak_samples);
    if (leak_samples > 0) {
        for (auto const &[name, r] : {std::pair{"csidh_ct", &leak_ct}, std::pair{"csidh", &leak_ref}}) {
            std::fprintf(out, ",\n  \"%s\": {\"t\": %.17g, \"fixed_key_cycles\": ", name, r->t);
            json_numbers(out, r->a);
            std::fprintf(out, ",\n   \"random_key_cycles\": ");
            json_numbers(out, r->b);
            std::fprintf(out, "}");
        }
    }
    std::fprintf(out, "}}\n");
    return std::fclose(out) == 0;
}

void summary()
{
    std::printf("\n# csidh_ct from the base curve, fresh key per call (TSC cycles; ms wall clock)\n");
    std::printf("# %-13s %5s %14s %14s %14s %10s %10s %10s\n", "function", "runs", "q1 cycles", "median cycles",
                "q3 cycles", "q1 ms", "median ms", "q3 ms");
    for (series const &s : all_series) {
        std::vector<double> c, m;
        for (sample const &x : s.v) {
            c.push_back(x.cycles);
            m.push_back(x.ms);
        }
        std::printf("  %-13s %5zu %14.0f %14.0f %14.0f %10.2f %10.2f %10.2f\n", s.name.c_str(), s.v.size(),
                    quantile(c, 0.25), quantile(c, 0.5), quantile(c, 0.75), quantile(m, 0.25), quantile(m, 0.5),
                    quantile(m, 0.75));
    }
    std::printf("\n# ratio of medians, csidh_ct / csidh\n");
    for (char const *set : {"512", "1024", "1792"}) {
        std::vector<double> ct, ref;
        for (series const &s : all_series) {
            std::vector<double> *into = s.name == std::string("csidh_ct/") + set ? &ct
                                        : s.name == std::string("csidh/") + set  ? &ref
                                                                                 : nullptr;
            if (into)
                for (sample const &x : s.v)
                    into->push_back(x.cycles);
        }
        if (!ct.empty() && !ref.empty())
            std::printf("  %-5s %.3f\n", set, quantile(ct, 0.5) / quantile(ref, 0.5));
    }
    if (fp_mul3_cycles > 0) {
        std::printf("\n# fp_mul3: %.1f cycles in its benchmark (512); the 512, 2048 and 4096 exchanges in "
                    "fp_mul3-equivalents of\n# their own field,\n"
                    "# each call's cycles over the fp_mul3 cycles measured just before it (median, quartiles),\n"
                    "# and the median cycles over the benchmark's fp_mul3\n",
                    fp_mul3_cycles);
        for (series const &s : all_series) {
            if (s.name != "csidh_ct/512" && s.name != "csidh/512" && s.name.find("/2048") == std::string::npos &&
                s.name.find("/4096") == std::string::npos)
                continue;
            std::vector<double> c, r, m;
            for (sample const &x : s.v) {
                c.push_back(x.cycles);
                r.push_back(x.cycles / x.mul3);
                m.push_back(x.mul3);
            }
            std::printf("  %-13s median %.4g (q1 %.4g, q3 %.4g; fp_mul3 before the calls: median %.1f cycles); "
                        "median / benchmark: %.4g\n",
                        s.name.c_str(), quantile(r, 0.5), quantile(r, 0.25), quantile(r, 0.75), quantile(m, 0.5),
                        quantile(c, 0.5) / fp_mul3_cycles);
            if (s.name == "csidh_ct/512")
                std::printf("  csidh_ct/512 median at most 9.0e5 fp_mul3-equivalents: %s (stretch 8.0e5: %s)\n",
                            quantile(r, 0.5) <= 9.0e5 ? "met" : "MISSED", quantile(r, 0.5) <= 8.0e5 ? "met" : "MISSED");
        }
    }
    if (leak_samples > 0) {
        std::printf("\n# leak test, 512, %u calls per class: Welch's t (fixed zero key vs random keys), medians\n",
                    leak_samples);
        std::printf("  csidh_ct  t = %8.2f   (fixed %.0f, random %.0f cycles)\n", leak_ct.t, leak_ct.a_median,
                    leak_ct.b_median);
        std::printf("  csidh     t = %8.2f   (fixed %.0f, random %.0f cycles)\n", leak_ref.t, leak_ref.a_median,
                    leak_ref.b_median);
        std::printf("  csidh_ct |t| < 4.5: %s; the reference's |t| large (> 10): %s\n",
                    std::fabs(leak_ct.t) < 4.5 ? "met" : "MISSED", std::fabs(leak_ref.t) > 10 ? "yes" : "NO");
    }
#ifdef CSIDH_CT_COUNT_PROGRAM
    if (run_count) {
        std::printf("\n# counted field operations per call (ct_count)\n");
        std::fflush(stdout);
        if (std::system(CSIDH_CT_COUNT_PROGRAM) != 0)
            std::printf("# ct_count failed\n");
    }
#endif
}

} // namespace

int main(int argc, char **argv)
{
    // Our flags first; the rest go to Google Benchmark.
    std::vector<char *> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            if (std::sscanf(argv[i] + 7, "%u,%u,%u", &runs_of[0], &runs_of[1], &runs_of[2]) != 3) {
                std::fprintf(stderr, "bench_ct: --runs=R512,R1024,R1792\n");
                return 2;
            }
        } else if (std::strncmp(argv[i], "--pq_runs=", 10) == 0) {
            if (std::sscanf(argv[i] + 10, "%u,%u", &pq_runs_of[0], &pq_runs_of[1]) != 2) {
                std::fprintf(stderr, "bench_ct: --pq_runs=R2048,R4096\n");
                return 2;
            }
        } else if (std::strncmp(argv[i], "--leak=", 7) == 0) {
            leak_samples = static_cast<unsigned>(std::strtoul(argv[i] + 7, nullptr, 10));
        } else if (std::strncmp(argv[i], "--count=", 8) == 0) {
            run_count = argv[i][8] == '1';
        } else if (std::strncmp(argv[i], "--json=", 7) == 0 && argv[i][7] != '\0') {
            json_path = argv[i] + 7;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int rest_argc = static_cast<int>(rest.size());

    benchmark::RegisterBenchmark("fp_mul3", BM_fp_mul3)->MinTime(0.2);
    auto exchange = [](char const *name, auto f, unsigned runs) {
        if (runs > 0)
            benchmark::RegisterBenchmark(name, f, name)
                ->UseManualTime()
                ->Iterations(runs)
                ->Unit(benchmark::kMillisecond);
    };
    // The constant-time and the reference exchange alternate set by set, so that both
    // see the same machine state.
    exchange("csidh_ct/512", BM_exchange<params512, true>, runs_of[0]);
    exchange("csidh/512", BM_exchange<params512, false>, runs_of[0]);
    exchange("csidh_ct/1024", BM_exchange<params1024, true>, runs_of[1]);
    exchange("csidh/1024", BM_exchange<params1024, false>, runs_of[1]);
    exchange("csidh_ct/1792", BM_exchange<params1792, true>, runs_of[2]);
    exchange("csidh/1792", BM_exchange<params1792, false>, runs_of[2]);
    exchange("csidh_ct/2048", BM_exchange<params2048, true>, pq_runs_of[0]);
    exchange("csidh/2048", BM_exchange<params2048, false>, pq_runs_of[0]);
    exchange("csidh_ct/4096", BM_exchange<params4096, true>, pq_runs_of[1]);
    exchange("csidh/4096", BM_exchange<params4096, false>, pq_runs_of[1]);
    if (leak_samples > 1)
        benchmark::RegisterBenchmark("leak/512", BM_leak)->Iterations(1)->Unit(benchmark::kSecond);
    else
        leak_samples = 0;

    benchmark::Initialize(&rest_argc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    return json_path && !write_json(json_path) ? 1 : 0;
}
