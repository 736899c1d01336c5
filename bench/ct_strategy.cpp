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
// the primes in [lo + t, hi) (both points, one addition chain per prime; for
// t = 1 no copy is made, and only the point that gives the kernel point is
// multiplied), the copy handles [lo, lo + t) while the pair waits on the stack, and
// the pair, pushed through those t steps, then handles [lo + t, hi). At each step every waiting point
// is evaluated; the multiplication by ℓ that removes ℓ's part from the waiting
// points is put off until the pair resumes, then done by the chains of [lo, lo + t)
// on both points (before a split) or on the kernel point alone (at a leaf). With d
// pairs waiting,
//     leaf:   cost(lo, lo + 1, d) = images(ℓ, 2d)
//     split:  cost(lo, hi, d) = min over t of (1 or 2)·ladder(∏[lo + t, hi)) + cost(lo, lo + t, d + 1)
//                                              + (1 or 2)·ladder(∏[lo, lo + t)) + cost(lo + t, hi, d),
// where images(ℓ, n) is the isogeny's measured work for n points beyond its work for
// none (not linear in n: the formulas take the points in passes of a few) and
// ladder(∏) is the sum of the primes' chains (csidh_ct_chain.h: one xDBL and one xADD
// per step, less the two additions a step reuses), built from the measured xDBL and xADD. The leaves' own
// work (kernel multiples, codomain) is the same for every strategy. Both orders of
// the primes are tried. Field operations are weighted mul = sq = 1 and add = 0.2
// (an addition's time relative to a multiplication's, rounded, in the assembly field).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "check.h"
#include "counted.h"
#include "csidh_ct_chain.h"
#include "fp.h"
#include "isog.h"
#include "mont.h"
#include "sets.h"

using namespace csidh;

namespace {

using bench::measure;

// Deepest stack of waiting pairs a strategy may use.
constexpr std::size_t max_waiting = 12;

template <class S> struct costs {
    double dbl, step; // xDBL, a chain step
    // The action's multiplication by the i-th prime: its chain's xDBL and steps.
    double chain(std::size_t i) const { return dbl + ct_chain_for(S::primes[i]).len * step; }
    // For each prime: the isogeny's extra work for n points beyond its work for none,
    // n = 0 … 2·max_waiting (the formulas take the points in passes of a few, so this
    // is not linear in n).
    std::vector<std::vector<double>> images;
};

template <class S> costs<S> measure_costs()
{
    costs<S> c;
    proj_t<S> A = {fp_zero<S>, fp_one<S>}, P = {fp_zero<S>, fp_one<S>}, Q = P, D = P;
    CHECK(fp_random(&P.x));
    CHECK(fp_random(&Q.x));
    CHECK(fp_random(&D.x));
    c.dbl = measure([&] { xDBL(&Q, &A, &P); });
    // A chain step is an xADD whose summands come with X + Z and X − Z already formed
    // (csidh_ct.cpp forms them once per sum): two additions fewer.
    c.step = measure([&] { xADD(&Q, &P, &Q, &D); }) - 2 * bench::add_weight;
    // The counts do not depend on the values, so random records serve as points and
    // as the kernel point.
    for (std::size_t i = 0; i < set_traits<S>::key_primes; ++i) {
        uint32_t const ell = S::primes[i];
        proj_t<S> pts[2 * max_waiting];
        for (proj_t<S> &T : pts)
            T = P;
        std::vector<double> img;
        double none = 0;
        for (std::size_t n = 0; n <= 2 * max_waiting; ++n) {
            proj_t<S> codomain = A;
            double const v = measure([&] { isogeny_points(&codomain, pts, n, &P, ell); });
            if (n == 0)
                none = v;
            img.push_back(v - none);
        }
        c.images.push_back(img);
    }
    return c;
}

struct plan {
    std::vector<std::size_t> order; // prime indices, processing order
    std::vector<std::size_t> left;  // the split sizes t in preorder
    std::size_t depth = 0;          // pairs on the stack at the deepest leaf, plus one
    double cost = 0, ladders = 0, leaves = 0;
};

// cost(lo, hi, d): the pair handling [lo, hi) with d pairs waiting below it.
//   leaf:  the step's work for the 2d waiting points: 2d·mul_ℓ + images(ℓ, 2d);
//   split: 2·ladder(∏[lo + t, hi)) + cost(lo, lo + t, d + 1) + cost(lo + t, hi, d).
template <class S> plan optimise(costs<S> const &c, std::vector<std::size_t> const &order)
{
    std::size_t const m = order.size();
    constexpr std::size_t D = max_waiting;
    // sums[k]: the chains of order[0 … k), so that both points of a pair multiplied by
    // the primes at positions [lo, hi) cost 2·(sums[hi] − sums[lo]).
    std::vector<double> sums(m + 1, 0);
    for (std::size_t i = 0; i < m; ++i)
        sums[i + 1] = sums[i] + c.chain(order[i]);
    auto const ladder = [&](std::size_t lo, std::size_t hi) { return 2 * (sums[hi] - sums[lo]); };
    // The pair that waited for [lo, k) removes those primes' parts when it resumes:
    // from both points before a split, from the kernel point alone at a leaf.
    auto const linger = [&](std::size_t lo, std::size_t k, std::size_t hi) {
        return (hi - k == 1 ? 0.5 : 1.0) * ladder(lo, k);
    };
    auto const leaf = [&](std::size_t pos, std::size_t d) {
        std::size_t const i = order[pos];
        return c.images[i][2 * d];
    };
    auto at = [&](std::size_t lo, std::size_t hi, std::size_t d) { return (lo * (m + 1) + hi) * D + d; };
    std::vector<double> best((m + 1) * (m + 1) * D, INFINITY);
    std::vector<std::size_t> split((m + 1) * (m + 1) * D, 0);
    for (std::size_t lo = 0; lo < m; ++lo)
        for (std::size_t d = 0; d < D; ++d)
            best[at(lo, lo + 1, d)] = leaf(lo, d);
    for (std::size_t len = 2; len <= m; ++len) {
        for (std::size_t lo = 0; lo + len <= m; ++lo) {
            std::size_t const hi = lo + len;
            for (std::size_t d = 0; d + 1 < D; ++d) {
                double b = INFINITY;
                std::size_t bt = 0;
                for (std::size_t t = 1; t < len; ++t) {
                    std::size_t const k = lo + t;
                    double const v = (t == 1 ? 0.5 : 1.0) * ladder(k, hi) + best[at(lo, k, d + 1)] + linger(lo, k, hi) +
                                     best[at(k, hi, d)];
                    if (v < b) {
                        b = v;
                        bt = t;
                    }
                }
                best[at(lo, hi, d)] = b;
                split[at(lo, hi, d)] = bt;
            }
        }
    }
    plan p;
    p.order = order;
    p.cost = best[at(0, m, 0)];
    auto walk = [&](auto &self, std::size_t lo, std::size_t hi, std::size_t d) -> void {
        if (hi - lo == 1) {
            p.depth = d + 1 > p.depth ? d + 1 : p.depth;
            p.leaves += leaf(lo, d);
            return;
        }
        std::size_t const t = split[at(lo, hi, d)];
        p.left.push_back(t);
        p.ladders += (t == 1 ? 0.5 : 1.0) * ladder(lo + t, hi) + linger(lo, lo + t, hi);
        self(self, lo, lo + t, d + 1);
        self(self, lo + t, hi, d);
    };
    walk(walk, 0, m, 0);
    return p;
}

void print_list(char const *type, char const *name, std::vector<std::size_t> const &v)
{
    std::printf("    static constexpr %s %s[] = {", type, name);
    for (std::size_t i = 0; i < v.size(); ++i)
        std::printf("%s%zu,", i % 20 == 0 ? "\n        " : " ", v[i]);
    std::printf("\n    };\n");
}

// Tries of the local search: fewer for the larger sets, whose optimisation is slower.
std::size_t search_tries(std::size_t n)
{
    return n < 100 ? 2000 : n < 150 ? 400 : 150;
}

template <class S> void emit(char const *name)
{
    costs<S> const c = measure_costs<S>();
    std::size_t const n = set_traits<S>::key_primes;
    std::vector<std::size_t> up(n), down(n);
    for (std::size_t i = 0; i < n; ++i) {
        up[i] = i;
        down[i] = n - 1 - i;
    }
    plan const a = optimise<S>(c, up), b = optimise<S>(c, down);
    plan p = a.cost <= b.cost ? a : b;

    // Then a local search over orders: exchange two primes, keep the order if the
    // optimal strategy for it is cheaper. A fixed seed keeps the output reproducible.
    uint64_t seed = 0x9e3779b97f4a7c15;
    auto const next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    std::size_t const tries = search_tries(n);
    for (std::size_t k = 0; k < tries; ++k) {
        std::vector<std::size_t> order = p.order;
        std::size_t const i = next() % n, j = next() % n;
        if (i == j)
            continue;
        std::swap(order[i], order[j]);
        plan const q = optimise<S>(c, order);
        if (q.cost < p.cost)
            p = q;
    }

    std::printf("\n// %s: %zu key primes. Modelled cost of a full round's multiplications and waiting\n"
                "// points: %.0f (chains %.0f, waiting points %.0f) after %zu tries of exchanging two\n"
                "// primes; in increasing order %.0f, in decreasing order %.0f.\n",
                name, n, p.cost, p.ladders, p.leaves, tries, a.cost, b.cost);
    std::printf("template <> struct ct_strategy<%s> {\n", name);
    print_list("uint16_t", "order", p.order);
    print_list("uint8_t", "left", p.left);
    std::printf("    static constexpr std::size_t depth = %zu;\n", p.depth);
    std::printf("    static constexpr ct_chain chains[] = {");
    // Every prime's chain, the key primes' and the others' (the batched key space may give
    // those exponents too).
    for (std::size_t i = 0; i < set_traits<S>::num_primes; ++i) {
        ct_chain const ch = ct_chain_for(S::primes[i]);
        std::printf("%s{0x%x, %u},", i % 6 == 0 ? "\n        " : " ", ch.bits, ch.len);
    }
    std::printf("\n    };\n};\n");
}

} // namespace

int main()
{
    std::printf("// Generated by bench/ct_strategy.cpp (ct_strategy | clang-format); do not edit.\n"
                "//\n"
                "// For each set, a full round of the constant-time action: order[] lists the prime\n"
                "// indices in the order the round takes them; left[] is its strategy, the size of the\n"
                "// first part of every split in preorder (csidh_ct.cpp walks it); depth is the most\n"
                "// point pairs the strategy holds at once; chains[] holds each prime's differential\n"
                "// addition chain (csidh_ct_chain.h), by prime index.\n"
                "#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\n#include \"csidh_ct_chain.h\"\n"
                "#include \"params.h\"\n\n"
                "namespace csidh {\n\ntemplate <class S> struct ct_strategy;\n");
    for_each_set([]<class S>() {
        char name[32];
        std::snprintf(name, sizeof name, "params%d", set_bits<S>);
        emit<S>(name);
    });
    std::printf("\n} // namespace csidh\n");
    return 0;
}
