// Writes src/csidh_ct_batches.h: for each parameter set, the batched key space (the
// primes grouped into consecutive batches, each with a bound on the sum of its
// absolute exponents) and the costs its constant-time action plans its rounds with,
// chosen to minimise the action's cost as measured here in the copy of the library
// built with counters, under the constraint of at least 2²⁵⁶ keys.
//
// Usage: ct_batches | clang-format --assume-filename=src/csidh_ct_batches.h > src/csidh_ct_batches.h
// (about 5 minutes on one core while every set keeps its key space; a search, which
// measures the isogenies of up to all of the 4096-bit set's 417 primes, takes about 15;
// the starts tried go to standard error.)
//
// The model (csidh_ct_batched.cpp runs exactly this): a round draws a point pair,
// multiplies it by 4, by the primes of no batch (by chains) and by every prime of the
// batches that have taken all their steps (and those with bound 0; by chains for those
// below every active batch, and for all of them when the active batches' primes
// multiply past 2^chain_safe_bits, else by ladders). Each active batch then chooses its
// prime, and each point is multiplied by the batch's other primes or by all of them, by
// one Montgomery ladder over the bits of the batch's product with the scalar selected
// branch-free (reduction_ladder_bits; a ladder per prime, the chosen one's result
// dropped, where the product does not fit), or by a chain per prime, each result kept
// or dropped, while the active batches after it multiply past 2^chain_safe_bits; a
// round of one batch does this for its kernel point alone. The round follows the
// strategy round_planner finds for the active batches in increasing order
// (csidh_ct_batched_plan.h), where a copy loses a batch by one ladder, over the bits of
// the batch's largest prime, on one of its points (chosen[]), and a waiting pair loses
// nothing but on a failed step (not priced: a few per cent of the steps fail, and those
// then take a ladder per waiting pair). A batch's leaf computes the isogeny: √élu or
// Vélu (isogeny_points) for a batch of one prime; for more, the masked Vélu at the cost
// of the batch's largest degree or the masked √élu (the split of its smallest degree,
// the rest up to its largest one by one), whichever is cheaper here for the batch and
// the number of points pushed (sqrt_velu[] tells the action which it is). A step fails
// with probability 1/ℓ for the batch's smallest prime ℓ and is retried in a later
// round, so the cost of a key space is an expectation, estimated here by simulating the
// rounds with fixed random failures (the same for every candidate).
//
// The batches cover the first primes of the set; the primes beyond them carry no
// exponent, and both points of every round are multiplied by each of them by its
// addition chain, before anything else (clear_cofactor, csidh_ct_common.h; priced here
// too). The post-quantum sets try starts over more or fewer primes.
//
// The search: for a partition of the primes, the bounds are raised greedily, each time
// for the batch with the most key bits per unit of added cost, until the key space has
// 2²⁵⁶ keys; then pairs of bounds are traded (one down, one up) while that helps. The
// partition is improved by moving a boundary between neighbours by one prime, kept
// when the cost drops. Field operations are weighted mul = sq = 1 and add = 0.2. A set
// whose batched keys are in use keeps its key space (published512 … published4096, every
// set): only its costs and formulas are regenerated.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "counted.h"
#include "csidh_ct_batched_plan.h"
#include "csidh_ct_strategy.h"
#include "fp.h"
#include "isog.h"
#include "mont.h"

using namespace csidh;

namespace {

using bench::measure;

constexpr std::size_t push_slots = 2 * batched_max_depth;

template <class S> struct costs {
    std::vector<double> ladder, chain;       // one point times ℓᵢ by a Montgomery ladder, by its addition chain
    std::vector<std::vector<double>> points; // isogeny_points(ℓᵢ, n), n < push_slots
    std::vector<std::vector<double>> masked; // isogeny_velu_masked(ℓᵢ as the largest, n)
    double dbl = 0, dbladd = 0;
    proj_t<S> P; // a point to push (the counts do not depend on it)
    // isogeny_sqrt_velu_masked for the batch of primes first … last, n < push_slots,
    // measured once per batch.
    mutable std::map<std::pair<std::size_t, std::size_t>, std::vector<double>> sqrt_masked;
    std::vector<double> const &sqrt_masked_of(std::size_t first, std::size_t last) const
    {
        auto const key = std::make_pair(first, last);
        auto it = sqrt_masked.find(key);
        if (it == sqrt_masked.end()) {
            proj_t<S> pts[push_slots];
            std::vector<double> v;
            for (std::size_t n = 0; n < push_slots; ++n) {
                for (proj_t<S> &T : pts)
                    T = P;
                proj_t<S> E = {fp_zero<S>, fp_one<S>};
                v.push_back(measure([&] {
                    isogeny_sqrt_velu_masked(&E, pts, n, &P, S::primes[first], S::primes[last], S::primes[first]);
                }));
            }
            it = sqrt_masked.emplace(key, v).first;
        }
        return it->second;
    }
};

uint32_t bit_len(uint32_t v)
{
    uint32_t b = 0;
    while (v >> b)
        ++b;
    return b;
}

// The costs of every prime's multiplications, and of the isogenies of the first upto primes
// (those a batch may hold).
template <class S> costs<S> measure_costs(std::size_t upto)
{
    costs<S> c;
    proj_t<S> A = {fp_zero<S>, fp_one<S>}, P = {fp_zero<S>, fp_one<S>}, Q = P, D = P, R = P;
    if (!fp_random(&P.x) || !fp_random(&Q.x) || !fp_random(&D.x))
        std::abort();
    c.P = P;
    c.dbl = measure([&] { xDBL(&Q, &A, &P); });
    double const dbladd = measure([&] { xDBLADD(&R, &Q, &P, &Q, &D, &A); });
    c.dbladd = dbladd;
    // A chain step is an xADD whose summands come with X + Z and X − Z already formed.
    double const step = measure([&] { xADD(&Q, &P, &Q, &D); }) - 2 * 0.2;
    for (std::size_t i = 0; i < set_traits<S>::num_primes; ++i) {
        uint32_t const ell = S::primes[i];
        c.ladder.push_back(c.dbl + (bit_len(ell) - 1) * dbladd);
        c.chain.push_back(c.dbl + ct_strategy<S>::chains[i].len * step);
        if (i >= upto)
            continue;
        proj_t<S> pts[push_slots];
        for (proj_t<S> &T : pts)
            T = P;
        std::vector<double> pv, mv;
        for (std::size_t n = 0; n < push_slots; ++n) {
            proj_t<S> E = A;
            // isogeny_points plans its √élu for the key primes only; a batch of one prime
            // beyond them is priced out.
            pv.push_back(i < set_traits<S>::key_primes ? measure([&] { isogeny_points(&E, pts, n, &P, ell); })
                                                       : INFINITY);
            E = A;
            mv.push_back(measure([&] { isogeny_velu_masked(&E, pts, n, &P, ell, ell); }));
        }
        c.points.push_back(pv);
        c.masked.push_back(mv);
    }
    return c;
}

// A key space: batch sizes (consecutive primes from index 0, covering the first primes of
// the set; the others carry no exponent) and bounds.
struct space {
    std::vector<std::size_t> size, bound;
};

// The largest exponent of a prime in the key space searched: batched_max_exponent for
// the current records, batched_v1_max_exponent for the first key spaces' tables.
std::size_t cap = batched_max_exponent;

double key_bits(space const &k)
{
    double bits = 0;
    for (std::size_t b = 0; b < k.size.size(); ++b)
        bits += std::log2(static_cast<double>(batch_key_count(k.size[b], k.bound[b], cap)));
    return bits;
}

// At least 2²⁵⁶ keys, counted exactly.
bool enough_keys(space const &k)
{
    uint_t<16> r = detail::from_word<16>(1);
    for (std::size_t b = 0; b < k.size.size(); ++b) {
        uint64_t const c = batch_key_count(k.size[b], k.bound[b], cap);
        if (c == 0)
            return false;
        r = detail::times_word(r, c);
    }
    for (std::size_t w = 4; w < 16; ++w)
        if (r.c[w] != 0)
            return true;
    return false;
}

template <class S> struct model {
    costs<S> const &c;
    std::vector<std::size_t> first;   // batch b: primes first[b] … first[b + 1)
    std::vector<uint32_t> mul, chain; // per batch: one point by its primes, by ladders and by chains
    std::vector<uint32_t> chosen;     // per batch: one point by its chosen prime (a secret-scalar ladder)
    std::vector<double> reduce;       // per batch: one point by its primes but the chosen one, or all
    std::vector<uint32_t> floor_bits; // per batch: product_bits_floor of its primes
    std::vector<std::array<uint32_t, push_slots>> push;
    std::vector<uint16_t> sqrt_velu;          // per batch: bit n set when n points take the masked √élu
    std::vector<double> own, fail;            // a leaf's own work; a step's failure probability
    double unused = 0;                        // one point times every prime of no batch, by chains
    std::map<std::vector<bool>, double> memo; // round cost by active set
    round_planner<push_slots, 80> planner;

    model(costs<S> const &cs, std::vector<std::size_t> const &size) : c(cs)
    {
        std::size_t f = 0;
        for (std::size_t s : size) {
            first.push_back(f);
            double m = 0, ch = 0;
            for (std::size_t i = f; i < f + s; ++i) {
                m += c.ladder[i];
                ch += c.chain[i];
            }
            std::size_t const top = f + s - 1;
            // The isogeny's cost for n points: the cheaper of the two masked formulas.
            std::vector<double> iso = s == 1 ? c.points[top] : c.masked[top];
            uint16_t sq = 0;
            // The masked √élu plans its split for the batch's smallest prime, which must
            // be a key prime of the set (the √élu plans cover those).
            if (s > 1 && f < set_traits<S>::key_primes) {
                std::vector<double> const &alt = c.sqrt_masked_of(f, top);
                for (std::size_t n = 0; n < push_slots; ++n)
                    if (alt[n] < iso[n]) {
                        iso[n] = alt[n];
                        sq = static_cast<uint16_t>(sq | 1u << n);
                    }
            }
            sqrt_velu.push_back(sq);
            std::array<uint32_t, push_slots> p{};
            for (std::size_t n = 0; n < push_slots; ++n)
                p[n] = static_cast<uint32_t>(iso[n] - iso[0]);
            mul.push_back(static_cast<uint32_t>(m));
            chain.push_back(static_cast<uint32_t>(ch));
            push.push_back(p);
            chosen.push_back(static_cast<uint32_t>(bit_len(S::primes[top]) * c.dbladd));
            uint32_t const kb = reduction_ladder_bits(&S::primes[f], s);
            reduce.push_back(kb != 0 ? kb * c.dbladd : m);
            floor_bits.push_back(product_bits_floor(&S::primes[f], s));
            own.push_back(iso[0]);
            fail.push_back(1.0 / S::primes[f]);
            f += s;
        }
        first.push_back(f);
        for (std::size_t i = f; i < set_traits<S>::num_primes; ++i)
            unused += c.chain[i];
    }

    double round(std::vector<bool> const &active)
    {
        auto const it = memo.find(active);
        if (it != memo.end())
            return it->second;
        std::size_t const B = mul.size();
        uint16_t list[80];
        std::size_t m = 0, lowest = B;
        double cof = 0, own_sum = 0, reduce_sum = 0;
        uint32_t active_bits = 0;
        // Increasing order of the primes; the inactive batches below every active one are
        // multiplied by chains, the others by ladders, or by chains too when the active
        // primes multiply past 2^chain_safe_bits.
        for (std::size_t b = 0; b < B; ++b) {
            if (active[b]) {
                list[m++] = static_cast<uint16_t>(b);
                own_sum += own[b];
                reduce_sum += reduce[b];
                active_bits += floor_bits[b];
                lowest = lowest < b ? lowest : b;
            }
        }
        for (std::size_t b = 0; b < B; ++b)
            if (!active[b])
                cof += b < lowest || active_bits >= chain_safe_bits ? chain[b] : mul[b];
        // Both points of the pair lose the primes of no batch in every round.
        double v = 4 * c.dbl + 2 * unused + own_sum;
        // A round of one batch multiplies its kernel point alone; otherwise both points
        // lose the unchosen primes first and the strategy handles the chosen ones.
        if (m == 1) {
            v += cof + reduce_sum;
        } else {
            uint8_t left[80];
            planner.plan(left, list, m, chosen.data(), reinterpret_cast<uint32_t const(*)[push_slots]>(push.data()));
            // A batch's reduction takes chains while the active primes after it multiply
            // past 2^chain_safe_bits.
            double reduction = 0;
            uint32_t later_bits = active_bits;
            for (std::size_t j = 0; j < m; ++j) {
                later_bits -= floor_bits[list[j]];
                reduction += 2 * (later_bits >= chain_safe_bits ? chain[list[j]] : reduce[list[j]]);
            }
            v += 2 * cof + reduction + planner.planned_cost();
        }
        memo[active] = v;
        return v;
    }

    // The expected cost of the action for bounds, from runs simulated with the seed.
    double cost(std::vector<std::size_t> const &bound, std::size_t runs = 16)
    {
        uint64_t seed = 0x2545f4914f6cdd1d;
        auto const next = [&] {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            return static_cast<double>(seed >> 11) * 0x1p-53;
        };
        std::size_t const B = mul.size();
        double total = 0;
        for (std::size_t r = 0; r < runs; ++r) {
            std::vector<std::size_t> steps(B, 0);
            for (;;) {
                std::vector<bool> active(B, false);
                bool any = false;
                for (std::size_t b = 0; b < B; ++b)
                    if (steps[b] < bound[b])
                        active[b] = any = true;
                if (!any)
                    break;
                total += round(active);
                for (std::size_t b = 0; b < B; ++b)
                    if (active[b] && next() >= fail[b])
                        ++steps[b];
            }
        }
        return total / static_cast<double>(runs);
    }
};

constexpr std::size_t max_bound = 40;
// A batch of one prime would be the box key space's prime with another bound; the
// batched key space groups at least two, and more in the larger sets, whose rounds plan
// at most batched_max_batches batches.
std::size_t min_size = 2;

// Bounds for the partition: greedy, then trades. Returns the cost.
template <class S> double choose_bounds(costs<S> const &c, space *k)
{
    model<S> md(c, k->size);
    std::size_t const B = k->size.size();
    k->bound.assign(B, 0);
    double cur = md.cost(k->bound);
    while (!enough_keys(*k)) {
        double best_ratio = -1;
        std::size_t best_b = B;
        double best_cost = 0;
        for (std::size_t b = 0; b < B; ++b) {
            if (k->bound[b] >= max_bound)
                continue;
            double const before = std::log2(static_cast<double>(batch_key_count(k->size[b], k->bound[b], cap)));
            ++k->bound[b];
            uint64_t const cnt = batch_key_count(k->size[b], k->bound[b], cap);
            double const v = cnt == 0 ? INFINITY : md.cost(k->bound);
            double const gain = cnt == 0 ? 0 : std::log2(static_cast<double>(cnt)) - before;
            --k->bound[b];
            double const ratio = gain / (v - cur > 1 ? v - cur : 1);
            if (ratio > best_ratio) {
                best_ratio = ratio;
                best_b = b;
                best_cost = v;
            }
        }
        if (best_b == B)
            return INFINITY;
        ++k->bound[best_b];
        cur = best_cost;
    }
    // Trades: one bound down, another up, while the keys suffice and the cost drops.
    for (bool improved = true; improved;) {
        improved = false;
        for (std::size_t a = 0; a < B; ++a)
            for (std::size_t b = 0; b < B; ++b) {
                if (a == b || k->bound[a] == 0 || k->bound[b] >= max_bound)
                    continue;
                --k->bound[a];
                ++k->bound[b];
                if (enough_keys(*k)) {
                    double const v = md.cost(k->bound);
                    if (v < cur - 1e-6) {
                        cur = v;
                        improved = true;
                        continue;
                    }
                }
                ++k->bound[a];
                --k->bound[b];
            }
        // A bound down alone, when the keys still suffice.
        for (std::size_t a = 0; a < B; ++a) {
            if (k->bound[a] == 0)
                continue;
            --k->bound[a];
            if (enough_keys(*k)) {
                cur = md.cost(k->bound);
                improved = true;
            } else {
                ++k->bound[a];
            }
        }
    }
    return cur;
}

std::size_t primes_of(space const &k)
{
    std::size_t u = 0;
    for (std::size_t v : k.size)
        u += v;
    return u;
}

// The best key space found from the starts with sweeps of boundary moves, and its
// modelled cost; the starts tried go to standard error.
template <class S>
space search(costs<S> const &c, char const *name, std::vector<space> const &starts, std::size_t sweeps)
{
    space k;
    double best = INFINITY;
    for (space s : starts) {
        double const v = choose_bounds(c, &s);
        std::fprintf(stderr, "%s: %zu batches over %zu primes: modelled cost %.0f\n", name, s.size.size(), primes_of(s),
                     v);
        if (v < best) {
            best = v;
            k = s;
        }
    }
    for (std::size_t sweep = 0; sweep < sweeps; ++sweep) {
        bool improved = false;
        for (std::size_t b = 0; b + 1 < k.size.size(); ++b)
            for (int dir : {-1, 1}) {
                space t = k;
                if (dir < 0 && t.size[b] > min_size) {
                    --t.size[b];
                    ++t.size[b + 1];
                } else if (dir > 0 && t.size[b + 1] > min_size) {
                    ++t.size[b];
                    --t.size[b + 1];
                } else {
                    continue;
                }
                double const v = choose_bounds(c, &t);
                if (v < best) {
                    best = v;
                    k = t;
                    improved = true;
                }
            }
        std::fprintf(stderr, "%s: sweep %zu: modelled cost %.0f\n", name, sweep, best);
        if (!improved)
            break;
    }
    return k;
}

// Writes table<S>, the key space k (which must have enough keys) with its costs.
template <class S> void emit(costs<S> const &c, char const *name, char const *table, space const &k)
{
    if (!enough_keys(k))
        std::abort();
    model<S> md(c, k.size);
    double const final_cost = md.cost(k.bound, 256);

    std::size_t const B = k.size.size();
    std::size_t const used = primes_of(k);
    if (used == set_traits<S>::num_primes)
        std::printf("\n// %s: %zu batches, 2^%.2f keys. Modelled cost of the action: %.0f\n", name, B, key_bits(k),
                    final_cost);
    else
        std::printf("\n// %s: %zu batches over the first %zu of %zu primes, 2^%.2f keys. Modelled cost of the "
                    "action: %.0f\n",
                    name, B, used, set_traits<S>::num_primes, key_bits(k), final_cost);
    std::printf("template <> struct %s<%s> {\n", table, name);
    std::printf("    static constexpr uint8_t size[] = {");
    for (std::size_t b = 0; b < B; ++b)
        std::printf("%s%zu,", b % 20 == 0 ? "\n        " : " ", k.size[b]);
    std::printf("\n    };\n    static constexpr uint8_t bound[] = {");
    for (std::size_t b = 0; b < B; ++b)
        std::printf("%s%zu,", b % 20 == 0 ? "\n        " : " ", k.bound[b]);
    std::printf("\n    };\n    static constexpr uint32_t chosen[] = {");
    for (std::size_t b = 0; b < B; ++b)
        std::printf("%s%u,", b % 10 == 0 ? "\n        " : " ", md.chosen[b]);
    std::printf("\n    };\n    static constexpr uint16_t sqrt_velu[] = {");
    for (std::size_t b = 0; b < B; ++b)
        std::printf("%s0x%x,", b % 10 == 0 ? "\n        " : " ", md.sqrt_velu[b]);
    std::printf("\n    };\n    static constexpr uint32_t push[][%zu] = {", push_slots);
    for (std::size_t b = 0; b < B; ++b) {
        std::printf("\n        {");
        for (std::size_t n = 0; n < push_slots; ++n)
            std::printf("%u,", md.push[b][n]);
        std::printf("},");
    }
    std::printf("\n    };\n};\n");
}

// The modelled cost of the key space k, exponents within cap.
template <class S> double cost_of(costs<S> const &c, space const &k)
{
    model<S> md(c, k.size);
    return md.cost(k.bound, 256);
}

// Writes both tables of set S: the first key space (v1, exponents within −7 … 7) as
// ct_batches_v1, and the current one as ct_batches, or as ct_batches_v1 again when it
// is the same space.
template <class S> void emit_set(char const *name, space const &v1, space const *current)
{
    costs<S> const c = measure_costs<S>(std::max(primes_of(v1), current != nullptr ? primes_of(*current) : 0));
    cap = batched_v1_max_exponent;
    emit(c, name, "ct_batches_v1", v1);
    cap = batched_max_exponent;
    if (current == nullptr)
        std::printf("\n// %s: the current key space is the first one.\n"
                    "template <> struct ct_batches<%s> : ct_batches_v1<%s> {};\n",
                    name, name, name);
    else
        emit(c, name, "ct_batches", *current);
}

// Prints the key space found by a search of set S, exponents unbounded but by the
// batches' bounds, beside the modelled cost of its first key space.
template <class S>
void report_search(char const *name, space const &v1, std::vector<space> const &starts, std::size_t sweeps)
{
    std::size_t upto = primes_of(v1);
    for (space const &s : starts)
        upto = std::max(upto, primes_of(s));
    costs<S> const c = measure_costs<S>(upto);
    cap = batched_max_exponent;
    space const k = search(c, name, starts, sweeps);
    double const found = cost_of(c, k), first = cost_of(c, v1);
    std::printf("%s: %zu batches over %zu primes, 2^%.2f keys, modelled %.0f against %.0f for the first key space "
                "(%.1f %% less)\n  size  = {",
                name, k.size.size(), primes_of(k), key_bits(k), found, first, 100 * (1 - found / first));
    for (std::size_t v : k.size)
        std::printf("%zu, ", v);
    std::printf("}\n  bound = {");
    for (std::size_t v : k.bound)
        std::printf("%zu, ", v);
    std::printf("}\n");
}

// The key spaces of the sets whose batched keys are in use, found by this search with the
// masked Vélu alone and an earlier model of the round: kept, so that every key drawn from
// them stays valid and is applied as before. For the round modelled here the search
// (starts of batches of 2 to 8 for 512, bounds up to 30) finds a cheaper space at 512:
// 19 batches of 2 to 5 primes, bounds 5 to 14, modelled at 534844 against 603533 for
// the space kept.
space const published512 = {
    std::vector<std::size_t>(37, 2),
    {7, 9, 10, 10, 11, 11, 10, 11, 10, 9, 10, 10, 10, 10, 10, 11, 8, 8, 8,
     7, 7, 7,  7,  7,  7,  7,  7,  7,  6, 5,  5,  5,  5,  5,  5,  5, 4},
};
space const published1024 = {
    [] {
        std::vector<std::size_t> v(30, 4);
        v.insert(v.end(), {5, 5});
        return v;
    }(),
    {4, 4, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2},
};
space const published1792 = {
    [] {
        std::vector<std::size_t> v(32, 6);
        v.insert(v.end(), {7, 8});
        return v;
    }(),
    {2, 3, 4, 4, 4, 4, 4, 3, 4, 2, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1},
};

// The post-quantum sets' key spaces, found by this search from the starts below (the best
// covers the first 162 primes) with the masked √élu and the cofactor priced by ladders:
// kept, as above.
space const published2048 = {
    [] {
        std::vector<std::size_t> v(31, 5);
        v.push_back(7);
        return v;
    }(),
    {2, 4, 3, 4, 4, 4, 4, 3, 3, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 4},
};
space const published4096 = {
    [] {
        std::vector<std::size_t> v(31, 5);
        v.push_back(7);
        return v;
    }(),
    {2, 3, 3, 4, 4, 3, 4, 3, 3, 4, 4, 3, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 3, 2, 2, 4},
};

// The current key spaces (a byte per prime: exponents within the batches' bounds alone),
// found by ct_batches search 512 and search 1024 from the starts there; the other sets'
// searches found no space 3 % cheaper than their first one (modelled 439808 against
// 450734 at 1792, 481709 against 479095 at 2048, 674929 against 666459 at 4096), which
// they keep. Kept as they are,
// since their keys are in use.
space const current512 = {
    {2, 3, 3, 3, 5, 4, 5, 5, 5, 6, 6, 7, 7, 7, 5, 1},
    {9, 13, 13, 14, 15, 15, 15, 15, 14, 14, 14, 15, 15, 15, 14, 2},
};
space const current1024 = {
    {4, 4, 5, 6, 7, 5, 4, 4, 6, 4, 5, 6, 5, 5, 5, 5, 5, 3, 7, 4, 6, 4, 5, 6, 7, 3},
    {3, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 2, 5, 4, 5, 3, 3, 4, 5, 1},
};

// A start: batches of about the given size.
space even(std::size_t n, std::size_t s)
{
    space k;
    for (std::size_t f = 0; f < n; f += s)
        k.size.push_back(f + s <= n ? s : n - f);
    if (k.size.back() < min_size) {
        k.size[k.size.size() - 2] += k.size.back();
        k.size.pop_back();
    }
    return k;
}

// A start of the given batch sizes.
space growing(std::vector<std::size_t> size)
{
    return {std::move(size), {}};
}

} // namespace

int main(int argc, char **argv)
{
    // ct_batches search SET: the search of one set, reported (not a table).
    if (argc == 3 && std::strcmp(argv[1], "search") == 0) {
        std::string const set = argv[2];
        min_size = 1;
        if (set == "512")
            report_search<params512>("params512", published512,
                                     {even(74, 2), even(74, 3), even(74, 4), even(74, 5), even(74, 6), even(74, 8),
                                      growing({2, 3, 4, 4, 5, 5, 6, 7, 7, 8, 8, 6, 8, 1}),
                                      growing({2, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 7, 7, 7, 5, 1}),
                                      growing({2, 3, 3, 3, 5, 4, 5, 5, 5, 6, 6, 7, 7, 7, 5, 1}),
                                      growing({2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 3, 1}),
                                      growing({2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 5, 1}),
                                      growing({3, 3, 3, 4, 5, 5, 5, 5, 6, 6, 7, 7, 7, 7, 1})},
                                     16);
        else if (set == "1024")
            report_search<params1024>("params1024", published1024, {even(130, 4), even(130, 5), even(130, 6)}, 4);
        else if (set == "1792")
            report_search<params1792>("params1792", published1792, {even(207, 6), even(207, 7), even(207, 8)}, 2);
        else if (set == "2048")
            report_search<params2048>("params2048", published2048, {even(162, 5), even(162, 6), even(200, 6)}, 1);
        else if (set == "4096")
            report_search<params4096>("params4096", published4096, {even(162, 5), even(162, 6), even(231, 6)}, 1);
        else
            return 2;
        return 0;
    }
    std::printf(
        "// Generated by bench/ct_batches.cpp (ct_batches | clang-format); do not edit.\n"
        "//\n"
        "// For each set, the batched key spaces: ct_batches the current one (a signed byte per\n"
        "// prime in the key, batched_private_key_t), ct_batches_v1 the first one (a nibble per\n"
        "// prime, batched_private_key_v1_t), the same tables where the two are one space.\n"
        "// size[] holds the number of primes of each batch (consecutive, from the first prime),\n"
        "// bound[] the bound on the sum of the absolute exponents of its primes; chosen[] and\n"
        "// push[][k] are the modelled costs the action's round_planner works with (one point\n"
        "// multiplied by the prime the batch chose, by a ladder over the bits of its largest; k\n"
        "// points pushed through its isogeny, beyond its work for none); bit k of sqrt_velu[] is\n"
        "// set when the step of the batch with k points pushed takes the masked √élu, else the\n"
        "// masked Vélu.\n"
        "#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\n#include \"params.h\"\n\n"
        "namespace csidh {\n\ntemplate <class S> struct ct_batches_v1;\ntemplate <class S> struct ct_batches;\n");
    emit_set<params512>("params512", published512, &current512);
    emit_set<params1024>("params1024", published1024, &current1024);
    emit_set<params1792>("params1792", published1792, nullptr);
    emit_set<params2048>("params2048", published2048, nullptr);
    emit_set<params4096>("params4096", published4096, nullptr);
    std::printf("\n} // namespace csidh\n");
    return 0;
}
