// The √élu planner: for each degree and number of points (up to a batch), the sizes of
// the baby-step giant-step split and the way to the resultants, chosen by an exact count
// of the field multiplications sqrt_velu makes (isog.cpp); the tables of every set,
// computed at compile time; and the largest sizes of each set, which size sqrt_velu's
// records (sqrt_velu_scratch, isog.h). Internal to the isogeny module.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "constants.h"
#include "isog_poly.h"
#include "params.h"

namespace csidh::isog_detail {

// Points evaluated together in one pass over the kernel's multiples. More points
// than this take further passes, each recomputing the multiples: the records of a
// pass are fixed in size, so memory does not grow with the number of points.
inline constexpr std::size_t velu_batch = 4;

// The sizes of √élu's sets for degree ell: b = |J|, bp = |I|, kappa = |L|, and whether the
// resultants go through the tree (else each polynomial is evaluated at each root of I
// from shared monomials; see sqrt_velu).
struct bsgs_sizes {
    uint32_t b, bp, kappa;
    bool tree;
};
constexpr uint32_t isqrt(uint32_t v)
{
    uint32_t r = 0;
    while ((r + 1) * (r + 1) <= v)
        ++r;
    return r;
}
constexpr uint32_t bit_length(uint32_t v)
{
    return v == 0 ? 0 : 32 - static_cast<uint32_t>(std::countl_zero(v));
}
constexpr uint32_t pow_cost(uint32_t e)
{
    return bit_length(e) - 1 + static_cast<uint32_t>(std::popcount(e)) - 1;
}

// Multiplications of evaluating one polynomial of degree b at the bp roots of the tree.
constexpr uint64_t eval_cost(uint32_t b, uint32_t bp)
{
    return poly_tables.lo[b + 1] + tree_tables.down[bp];
}

// Multiplications of evaluating one polynomial of degree b at the bp roots of I, by the
// tree or directly (B, whose top coefficient is zero, one fewer per root).
constexpr uint64_t eval_cost(uint32_t b, uint32_t bp, bool tree)
{
    return tree ? eval_cost(b, bp) : uint64_t{bp} * (b + 1);
}

// Multiplications of sqrt_velu with |J| = b, |I| = bp in one pass: those shared by all
// points (the codomain included) and those of each point.
constexpr uint64_t bsgs_shared_cost(uint32_t ell, uint32_t b, uint32_t bp, bool tree)
{
    uint32_t const kappa = (ell - 1) / 2 - 2 * b * bp;
    uint64_t c = 1 + 6;                                  // 8AC, [2]K
    c += 2 * pow_cost(ell) + 8;                          // edwards_codomain
    c += 2 * kappa + (kappa >= 2 ? 6 * (kappa - 1) : 0); // L: products and multiples
    if (b == 0)
        return c;
    c += b + 6 * (b - 1);                                    // J
    c += 12 * bit_length(2 * b) + 6 + 6 * (bp - 1) + 3 * bp; // I and its Y, W
    if (tree) {
        c += tree_tables.build[bp];
        uint32_t const nd = bp < b ? bp : b;
        c += 2 * (b - 1) + (nd - 1); // the series: powers of c, H_j and the scaling
        // Σ_{k=1…b} (k ≤ bp ? k − 1 : bp), the convolution
        c += b <= bp ? uint64_t{b} * (b - 1) / 2 : uint64_t{bp} * (bp - 1) / 2 + uint64_t{b - bp} * bp;
    } else {
        c += 3 * uint64_t{b - 1} * bp; // the monomials Y_i^k·W_i^(b−k)
    }
    c += 5 * uint64_t{b} + 2 * (tree_tables.build[b] + eval_cost(b, bp, tree) + bp); // the codomain's two
    return c;
}
constexpr uint64_t bsgs_point_cost(uint32_t ell, uint32_t b, uint32_t bp, bool tree)
{
    uint32_t const kappa = (ell - 1) / 2 - 2 * b * bp;
    uint64_t c = 4 + 4 * kappa;
    if (b > 0)
        c +=
            4 + 8 * uint64_t{b} + tree_tables.ring[b] + 2 * eval_cost(b, bp, tree) - (tree ? 0 : bp) + 4 * uint64_t{bp};
    return c;
}

// The split for m points at a time: the cheapest by count among b up to a few above
// √élu's balanced ⌊√(ell − 1)/2⌋ (from a few below it for the tree), bp a little below
// its largest ⌊(ell − 1)/(4b)⌋ (the rest goes to L), and the two ways to the resultants;
// b = 0 puts all of S into L.
constexpr std::array<bsgs_sizes, velu_batch + 1> bsgs_choose(uint32_t ell)
{
    uint32_t const top = isqrt(ell - 1) / 2;
    std::array<bsgs_sizes, velu_batch + 1> best{};
    std::array<uint64_t, velu_batch + 1> best_cost{};
    for (uint64_t m = 0; m <= velu_batch; ++m) {
        best[m] = {0, 0, (ell - 1) / 2, false};
        best_cost[m] = bsgs_shared_cost(ell, 0, 0, false) + m * bsgs_point_cost(ell, 0, 0, false);
    }
    for (uint32_t b = 1; b <= top + 3 && 4 * b <= ell - 1; ++b) {
        uint32_t const bpmax = (ell - 1) / (4 * b);
        for (uint32_t bp = bpmax > 2 ? bpmax - 2 : 1; bp <= bpmax; ++bp)
            for (bool tree : {false, true}) {
                if (b + 1 >= poly_max || bp + 1 >= poly_max || (tree && b + 4 < top))
                    continue;
                uint64_t const shared = bsgs_shared_cost(ell, b, bp, tree), point = bsgs_point_cost(ell, b, bp, tree);
                for (uint64_t m = 0; m <= velu_batch; ++m)
                    if (shared + m * point < best_cost[m]) {
                        best[m] = {b, bp, (ell - 1) / 2 - 2 * b * bp, tree};
                        best_cost[m] = shared + m * point;
                    }
            }
    }
    return best;
}

// The choices for every degree of a set and every batch size, made at compile time, one
// constant per degree (each its own constant evaluation, within Clang's step limit).
template <class S, std::size_t i>
constexpr std::array<bsgs_sizes, velu_batch + 1> bsgs_entry = bsgs_choose(S::primes[i]);
template <class S, std::size_t... i> constexpr auto bsgs_rows(std::index_sequence<i...> /*degrees*/)
{
    return std::array<std::array<bsgs_sizes, velu_batch + 1>, sizeof...(i)>{bsgs_entry<S, i>...};
}
// The degrees of the tables are the key primes: the exchanges take no isogeny of
// another degree.
template <class S> constexpr auto bsgs_table = bsgs_rows<S>(std::make_index_sequence<set_traits<S>::key_primes>{});
template <class S> bsgs_sizes bsgs_sizes_of(uint32_t ell, uint64_t m)
{
    for (std::size_t i = 0; i < set_traits<S>::key_primes; ++i)
        if (S::primes[i] == ell)
            return bsgs_table<S>[i][m];
    return bsgs_choose(ell)[m];
}

// The largest sizes over a set's table (every degree, every number of points): b and bp,
// the largest bp of the choices that take the tree (at least 1), and the scratch records
// of the polynomial work at those sizes. They size sqrt_velu's records for the set
// (sqrt_velu_scratch); a degree outside the table is checked against them at run time.
struct bsgs_limits {
    uint32_t b, bp, tree_bp;
};
template <class S> struct bsgs_max {
    static constexpr bsgs_limits largest = [] {
        bsgs_limits r{1, 1, 1};
        for (auto const &row : bsgs_table<S>)
            for (bsgs_sizes const &z : row) {
                r.b = max2(r.b, z.b);
                r.bp = max2(r.bp, z.bp);
                r.tree_bp = z.tree ? max2(r.tree_bp, z.bp) : r.tree_bp;
            }
        return r;
    }();
    static constexpr std::size_t b = largest.b, bp = largest.bp, tree_bp = largest.tree_bp;
    static_assert(b + 1 < poly_max && bp + 1 < poly_max);

    static constexpr std::size_t work = [] {
        uint32_t w = 0;
        for (uint32_t bb = 1; bb <= b; ++bb)
            for (uint32_t bbp = 1; bbp <= tree_bp; ++bbp) {
                w = max2(w, 2 * (bb + 1) + max2(poly_tables.lo_w[bb + 1], bbp + tree_tables.down_w[bbp]));
                w = max2(w, tree_tables.size[bb] + tree_tables.build_w[bb]);
                w = max2(w, tree_tables.ring_w[bb]);
                w = max2(w, 3 * (bb + 1));
                w = max2(w, tree_tables.build_w[bbp]);
            }
        return std::size_t{w};
    }();
};
static_assert(bsgs_max<params1792>::b == 21 && bsgs_max<params1792>::bp == 53 && bsgs_max<params1792>::tree_bp == 21,
              "the 1792-bit set's largest degree takes b = 21 with the tree for the codomain alone");

} // namespace csidh::isog_detail
