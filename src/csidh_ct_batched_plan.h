// The batched key space and the plan of a round of its constant-time action;
// internal (not installed), shared by the action (csidh_ct_batched.cpp), its
// tests and the generator of the tables (bench/ct_batches.cpp).
//
// A batched key space groups primes ℓ₀ … ℓ_{u−1} of a set (the first u, u ≤ n) into
// consecutive batches; batch b has s_b primes and a bound m_b on the sum of the
// absolute exponents of its primes, every exponent within what the key's record holds
// (−127 … 127 in a byte per prime; −7 … 7 in the nibbles of the first key spaces,
// batched_private_key_v1_t). The primes from u on carry no exponent. A round of the
// action takes one step of each batch that still has steps to take, of a prime it
// chooses secretly.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "constants.h"
#include "fp.h"

namespace csidh {

// The largest exponent of a prime in a batched key: in the nibble of the first key
// spaces' record (batched_private_key_v1_t), and in the signed byte of the current one
// (batched_private_key_t; −128 is left out so that the range is symmetric).
inline constexpr int batched_v1_max_exponent = 7;
inline constexpr int batched_max_exponent = 127;

// The number of vectors of length s with Σ|eⱼ| ≤ m and every |eⱼ| ≤ cap: the
// number of keys of one batch. By the sum of absolute values t, each entry
// contributing 1 way for 0 and 2 (the signs) for each of 1 … cap. Zero if the count
// does not fit in 63 bits.
constexpr uint64_t batch_key_count(std::size_t s, std::size_t m, std::size_t cap)
{
    constexpr std::size_t max_m = 64;
    if (m >= max_m)
        return 0;
    uint64_t ways[max_m] = {1};
    for (std::size_t j = 0; j < s; ++j) {
        uint64_t next[max_m] = {};
        for (std::size_t t = 0; t <= m; ++t)
            for (std::size_t a = 0; a <= cap && a <= t; ++a) {
                uint64_t const w = a == 0 ? 1 : 2;
                if (ways[t - a] > (uint64_t{1} << 62) / w)
                    return 0;
                next[t] += w * ways[t - a];
                if (next[t] >> 62)
                    return 0;
            }
        for (std::size_t t = 0; t <= m; ++t)
            ways[t] = next[t];
    }
    uint64_t total = 0;
    for (std::size_t t = 0; t <= m; ++t) {
        total += ways[t];
        if (total >> 62)
            return 0;
    }
    return total;
}

// C(n, k) for the small n of a batch (exact in 64 bits for n ≤ 62).
constexpr uint64_t binomial(uint64_t n, uint64_t k)
{
    if (k > n)
        return 0;
    uint64_t r = 1;
    for (uint64_t i = 1; i <= k; ++i)
        r = r * (n - k + i) / i; // exact: r·(n − k + i) is i·C(n − k + i, i)
    return r;
}

// The vectors of length s with exactly k non-zero entries and Σ|eⱼ| ≤ m, before the
// bound per entry: C(s, k) places, C(m, k) positive parts with sum ≤ m (their
// partial sums are a k-subset of 1 … m), 2ᵏ signs. Their sum over k is the count
// without the per-entry bound, Σₖ C(s, k)·C(m, k)·2ᵏ.
constexpr uint64_t batch_count_with_support(uint64_t s, uint64_t m, uint64_t k)
{
    return binomial(s, k) * binomial(m, k) << k;
}

// The number of keys of a whole key space (the product of its batches' counts, each
// exponent within cap) as an integer of w words, for the compile-time check ≥ 2²⁵⁶.
template <std::size_t W, std::size_t B>
constexpr uint_t<W> key_space_size(uint8_t const (&size)[B], uint8_t const (&bound)[B], std::size_t cap)
{
    uint_t<W> r = detail::from_word<W>(1);
    for (std::size_t b = 0; b < B; ++b)
        r = detail::times_word(r, batch_key_count(size[b], bound[b], cap));
    return r;
}

// A scalar of two words, for the kernel point's multiplier in a batch.
struct wide_scalar {
    uint64_t w[2];
};

// x·v (v < 2³²), exact while the product is below 2¹²⁸.
constexpr wide_scalar times(wide_scalar x, uint32_t v)
{
    uint64_t const lo = (x.w[0] & 0xffffffff) * v, mid = (x.w[0] >> 32) * v + (lo >> 32);
    return {{(lo & 0xffffffff) | (mid << 32), x.w[1] * v + (mid >> 32)}};
}

constexpr uint32_t scalar_bits(wide_scalar x)
{
    return x.w[1] != 0 ? 64 + static_cast<uint32_t>(std::bit_width(x.w[1]))
                       : static_cast<uint32_t>(std::bit_width(x.w[0]));
}

// At a round's start each point of the pair is multiplied, for a batch ℓ₀ < … < ℓ_{s−1},
// by ∏_{q≠j} ℓ_q for the chosen j or by the batch's whole product, by one ladder over as
// many bits as the largest of these scalars has, ∏_q ℓ_q: this is that number, or 0 when
// it might not fit in 127 bits (each prime then takes a ladder of its own).
constexpr uint32_t reduction_ladder_bits(uint32_t const *ell, std::size_t s)
{
    uint32_t total = 0;
    for (std::size_t q = 0; q < s; ++q)
        total += static_cast<uint32_t>(std::bit_width(ell[q]));
    if (total > 127)
        return 0;
    wide_scalar k{{1, 0}};
    for (std::size_t q = 0; q < s; ++q)
        k = times(k, ell[q]);
    return scalar_bits(k);
}

// A lower bound on log₂ of the product of ell[0 … s): Σ ⌊log₂ ℓ_q⌋.
constexpr uint32_t product_bits_floor(uint32_t const *ell, std::size_t s)
{
    uint32_t total = 0;
    for (std::size_t q = 0; q < s; ++q)
        total += static_cast<uint32_t>(std::bit_width(ell[q])) - 1;
    return total;
}

// A multiplication at a round's start may take the primes' addition chains in place of
// ladders where the point still carries, untouched, the parts of primes whose product is
// at least 2 to this power (counted by product_bits_floor): a chain then breaks down with
// probability below 2⁸·2⁻¹⁵⁰ (csidh_ct_batched.cpp says why), and a round runs fewer
// than 2¹⁰ such chains.
inline constexpr uint32_t chain_safe_bits = 150;

// The strategy of a round over the active batches (in the order list gives them): the
// same recursion as the box key space's rounds (csidh_ct_strategy.h), with batches in
// place of primes. A pair whose remaining batches are [lo, hi) is a leaf (one batch: its
// kernel point gives that batch's step) or is split at lo + t: a copy (or, when t = 1,
// the kernel point alone) loses the batches [lo + t, hi) and handles [lo, lo + t) while
// the pair waits, pushed through those steps, which leave nothing of their batches in
// it, and then handles [lo + t, hi). Removing batch b costs copy[b] (one ladder by the
// prime it chose, csidh_ct_batched.cpp) and push[b][k] is the work of k points pushed
// through its isogeny; the leaves' own work is the same for every strategy. Fills
// left[] with the split sizes in preorder (m − 1 of them) and returns the deepest stack
// of pairs.
inline constexpr std::size_t batched_max_depth = 8;
inline constexpr std::size_t batched_max_batches = 40;

template <std::size_t K, std::size_t M = batched_max_batches> struct round_planner {
    // cost[(lo·(M + 1) + hi)·D + d] for the pair handling [lo, hi) with d pairs waiting.
    static constexpr std::size_t D = batched_max_depth;
    uint32_t cost[(M + 1) * (M + 1) * D];
    uint8_t split[(M + 1) * (M + 1) * D];

    static constexpr std::size_t at(std::size_t lo, std::size_t hi, std::size_t d)
    {
        return (lo * (M + 1) + hi) * D + d;
    }

    // list[0 … m) are batch indices, copy and push indexed by batch; returns the depth.
    constexpr std::size_t plan(uint8_t *left, uint16_t const *list, std::size_t m, uint32_t const *copy,
                               uint32_t const (*push)[K])
    {
        last_m = m;
        uint32_t sums[M + 1] = {0};
        for (std::size_t i = 0; i < m; ++i)
            sums[i + 1] = sums[i] + copy[list[i]];
        for (std::size_t lo = 0; lo < m; ++lo)
            for (std::size_t d = 0; d < D; ++d)
                cost[at(lo, lo + 1, d)] = 2 * d < K ? push[list[lo]][2 * d] : UINT32_MAX / 4;
        for (std::size_t len = 2; len <= m; ++len)
            for (std::size_t lo = 0; lo + len <= m; ++lo) {
                std::size_t const hi = lo + len;
                for (std::size_t d = 0; d < D; ++d) {
                    uint32_t best = UINT32_MAX / 4;
                    uint8_t bt = 1;
                    if (d + 1 < D)
                        for (std::size_t t = 1; t < len; ++t) {
                            std::size_t const k = lo + t;
                            uint32_t const v = (sums[hi] - sums[k]) + cost[at(lo, k, d + 1)] + cost[at(k, hi, d)];
                            if (v < best) {
                                best = v;
                                bt = static_cast<uint8_t>(t);
                            }
                        }
                    cost[at(lo, hi, d)] = best;
                    split[at(lo, hi, d)] = bt;
                }
            }
        std::size_t n = 0, depth = 0;
        struct frame {
            std::size_t lo, hi, d;
        };
        frame todo[M + 1];
        std::size_t top = 0;
        todo[top++] = {0, m, 0};
        while (top > 0) {
            frame const f = todo[--top];
            if (f.hi - f.lo == 1) {
                depth = f.d + 1 > depth ? f.d + 1 : depth;
                continue;
            }
            std::size_t const t = split[at(f.lo, f.hi, f.d)];
            left[n++] = static_cast<uint8_t>(t);
            // Preorder: the first part before the second.
            todo[top++] = {f.lo + t, f.hi, f.d};
            todo[top++] = {f.lo, f.lo + t, f.d + 1};
        }
        return depth;
    }

    // The modelled cost of the strategy plan last computed for m batches.
    [[nodiscard]] constexpr uint32_t planned_cost() const { return cost[at(0, last_m, 0)]; }
    std::size_t last_m = 0;
};

#ifdef CSIDH_COUNT_OPS
// Instrumented builds only: where csidh_ct_batched's field operations go, summed over
// its calls since the last reset (for ct_count's breakdown).
enum class batched_part : uint8_t {
    round_start, // the pair's point, [4] and the primes of no batch or of inactive batches
    reduction,   // both points by every active batch's primes but the chosen one, or all of them
    copies,      // copies (and kernel points without a copy) by the later batches' chosen primes
    waiting,     // waiting pairs by the chosen prime of a failed step
    isogeny,     // the isogenies with their pushed points
    other,       // choices, coins, selects, the final inversion
    count
};
struct batched_breakdown {
    fp_op_counts part[static_cast<std::size_t>(batched_part::count)];
    uint64_t calls, rounds, steps, failed, pushed, sqrt_steps;
};
extern batched_breakdown batched_counts;
#endif

} // namespace csidh
