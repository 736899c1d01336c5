// Writes src/csidh_ct_strategy.h: for each parameter set, the order in which a full
// round of the constant-time action takes its primes and the strategy that finds
// their kernel points, chosen to minimise the round's cost as measured here in the
// copy of the library built with counters.
//
// Usage: ct_strategy | clang-format --assume-filename=src/csidh_ct_strategy.h > src/csidh_ct_strategy.h
//
// The model (csidh_ct.cpp runs exactly this): a round holds a stack of point pairs
// (a point on the curve and one on its twist). A pair whose remaining primes are the
// list positions [lo, hi) is either a leaf (hi − lo = 1: its kernel point gives
// that prime's step), or is split at lo + t: a copy is multiplied by the product of
// the primes in [lo + t, hi) (both points, one ladder over the product's bits), the
// copy handles [lo, lo + t) while the pair waits on the stack, and the pair, pushed
// through those t steps, then handles [lo + t, hi). Each waiting point costs, per
// step of prime ℓ, one multiplication by ℓ and one evaluation of the isogeny. So
//     cost(lo, hi) = min over t of  2·ladder(∏[lo + t, hi)) + cost(lo, lo + t)
//                                  + 2·Σ_{[lo, lo + t)} (mul_ℓ + eval_ℓ) + cost(lo + t, hi),
// with the leaves' own work (kernel multiples, codomain) the same for every strategy.
// Field operations are weighted mul = sq = 1 and add = 0.2 (an addition's time
// relative to a multiplication's, rounded, in the assembly field).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fp.h"
#include "isog.h"
#include "mont.h"

using namespace csidh;

namespace {

double weighted(fp_op_counts const &c)
{
    return static_cast<double>(c.mul + c.sq) + 0.2 * static_cast<double>(c.add);
}

template <class F> double measure(F &&f)
{
    fp_counts = {};
    f();
    return weighted(fp_counts);
}

template <class S> struct costs {
    static constexpr std::size_t n = set_traits<S>::num_primes;
    double ladder_step;            // one xDBLADD
    std::vector<double> mul, eval; // per point: [ℓ]P by xMUL, and one more image
};

template <class S> costs<S> measure_costs()
{
    costs<S> c;
    proj_t<S> A = {fp_zero<S>, fp_one<S>}, P = {fp_zero<S>, fp_one<S>}, Q = P, D = P, A24 = P;
    fp_random(&P.x);
    fp_random(&Q.x);
    fp_random(&D.x);
    c.ladder_step = measure([&] { xDBLADD(&P, &Q, &P, &Q, &D, &A24); });
    // The counts do not depend on the values, so random records serve as points and
    // as the kernel point.
    constexpr std::size_t batch = 8;
    for (uint32_t const ell : S::primes) {
        uint_of<S> k;
        uint_set(&k, ell);
        c.mul.push_back(measure([&] { xMUL(&Q, &A, &P, &k); }));
        proj_t<S> pts[batch], codomain = A;
        for (proj_t<S> &T : pts)
            T = P;
        double const none = measure([&] { isogeny_points(&codomain, pts, 0, &P, ell); });
        codomain = A;
        double const some = measure([&] { isogeny_points(&codomain, pts, batch, &P, ell); });
        c.eval.push_back((some - none) / batch);
    }
    return c;
}

struct plan {
    std::vector<std::size_t> order; // prime indices, processing order
    std::vector<std::size_t> left;  // the split sizes t in preorder
    std::size_t depth = 0;          // pairs on the stack at the deepest leaf, plus one
    double cost = 0;
};

template <class S> plan optimise(costs<S> const &c, std::vector<std::size_t> const &order)
{
    std::size_t const m = order.size();
    std::vector<double> logs(m + 1, 0), waits(m + 1, 0);
    for (std::size_t i = 0; i < m; ++i) {
        logs[i + 1] = logs[i] + std::log2(static_cast<double>(S::primes[order[i]]));
        waits[i + 1] = waits[i] + 2 * (c.mul[order[i]] + c.eval[order[i]]);
    }
    auto const ladder = [&](std::size_t lo, std::size_t hi) {
        return 2 * c.ladder_step * (std::floor(logs[hi] - logs[lo]) + 1);
    };
    std::vector<double> best(m * (m + 1), 0);
    std::vector<std::size_t> split(m * (m + 1), 0);
    auto at = [&](std::size_t lo, std::size_t hi) { return lo * (m + 1) + hi; };
    for (std::size_t len = 2; len <= m; ++len) {
        for (std::size_t lo = 0; lo + len <= m; ++lo) {
            std::size_t const hi = lo + len;
            double b = INFINITY;
            std::size_t bt = 0;
            for (std::size_t t = 1; t < len; ++t) {
                std::size_t const k = lo + t;
                double const v = ladder(k, hi) + best[at(lo, k)] + (waits[k] - waits[lo]) + best[at(k, hi)];
                if (v < b) {
                    b = v;
                    bt = t;
                }
            }
            best[at(lo, hi)] = b;
            split[at(lo, hi)] = bt;
        }
    }
    plan p;
    p.order = order;
    p.cost = best[at(0, m)];
    auto walk = [&](auto &self, std::size_t lo, std::size_t hi, std::size_t d) -> void {
        if (hi - lo == 1) {
            p.depth = d + 1 > p.depth ? d + 1 : p.depth;
            return;
        }
        std::size_t const t = split[at(lo, hi)];
        p.left.push_back(t);
        self(self, lo, lo + t, d + 1);
        self(self, lo + t, hi, d);
    };
    walk(walk, 0, m, 0);
    if (std::getenv("CT_STRATEGY_DEBUG")) {
        double lad = 0, wt = 0;
        auto tally = [&](auto &self, std::size_t lo, std::size_t hi) -> void {
            if (hi - lo == 1)
                return;
            std::size_t const t = split[at(lo, hi)];
            lad += ladder(lo + t, hi);
            wt += waits[lo + t] - waits[lo];
            self(self, lo, lo + t);
            self(self, lo + t, hi);
        };
        tally(tally, 0, m);
        std::fprintf(stderr, "ladders %.0f waits %.0f step %.1f mul3 %.1f eval3 %.1f mul587 %.1f eval587 %.1f\n", lad,
                     wt, c.ladder_step, c.mul[order[0]], c.eval[order[0]], c.mul[order[m - 1]], c.eval[order[m - 1]]);
    }
    return p;
}

void print_list(char const *type, char const *name, std::vector<std::size_t> const &v)
{
    std::printf("    static constexpr %s %s[] = {", type, name);
    for (std::size_t i = 0; i < v.size(); ++i)
        std::printf("%s%zu,", i % 20 == 0 ? "\n        " : " ", v[i]);
    std::printf("\n    };\n");
}

template <class S> void emit(char const *name)
{
    costs<S> const c = measure_costs<S>();
    std::size_t const n = set_traits<S>::num_primes;
    std::vector<std::size_t> up(n), down(n);
    for (std::size_t i = 0; i < n; ++i) {
        up[i] = i;
        down[i] = n - 1 - i;
    }
    plan const a = optimise<S>(c, up), b = optimise<S>(c, down);
    plan const &p = a.cost <= b.cost ? a : b;

    std::printf("\n// %s: %zu primes, %s. Modelled cost of a full round's multiplications\n"
                "// and waiting points: %.0f (primes in increasing order: %.0f, decreasing: %.0f).\n",
                name, n, &p == &a ? "increasing order" : "decreasing order", p.cost, a.cost, b.cost);
    std::printf("template <> struct ct_strategy<%s> {\n", name);
    print_list("uint16_t", "order", p.order);
    print_list("uint8_t", "left", p.left);
    std::printf("    static constexpr std::size_t depth = %zu;\n};\n", p.depth);
}

} // namespace

int main()
{
    std::printf("// Generated by bench/ct_strategy.cpp (ct_strategy | clang-format); do not edit.\n"
                "//\n"
                "// For each set, a full round of the constant-time action: order[] lists the prime\n"
                "// indices in the order the round takes them; left[] is its strategy, the size of the\n"
                "// first part of every split in preorder (csidh_ct.cpp walks it); depth is the most\n"
                "// point pairs the strategy holds at once.\n"
                "#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\n#include \"params.h\"\n\n"
                "namespace csidh {\n\ntemplate <class S> struct ct_strategy;\n");
    emit<params512>("params512");
    emit<params1024>("params1024");
    emit<params1792>("params1792");
    std::printf("\n} // namespace csidh\n");
    return 0;
}
