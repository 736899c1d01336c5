// The plan of a left-to-right sliding-window exponentiation by a public exponent,
// made at compile time: the field module raises secret elements by it (fp_inv,
// fp_issquare), and the benchmarks count its squarings and products from it.
//
// x^e is computed as: a table of the odd powers x, x³, …, x^(2·table − 1) (from x²),
// the first window's power taken from it, then for each further window some
// squarings and a product with the window's power, and last the tail's squarings.
// The windows are the exponent's bits read from the top, each at most `width` bits
// long and ending in a set bit; the zero bits between them are squarings only.
// Which squarings, products and table entries come in what order follows from the
// exponent alone. Internal; not installed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "constants.h"
#include "u512.h"

namespace csidh::detail {

// What a plan of one width costs, and its shape.
struct pow_shape {
    std::size_t windows = 0;   // the first of them copies its power
    std::size_t table = 0;     // odd powers the windows use: x … x^(2·table − 1)
    std::size_t squarings = 0; // all: the table's x², those before each window and after the last
    std::size_t products = 0;  // the table's and the windows' but the first's
};

// Walks the windows of e (non-zero) of at most `width` bits from the top, calling
// step(squarings, index) for each; returns the plan's shape.
template <std::size_t N, class Step> constexpr pow_shape walk_windows(uint_t<N> const &e, std::size_t width, Step step)
{
    auto const bit = [&](std::size_t k) { return (e.c[k / 64] >> (k % 64)) & 1; };
    pow_shape s;
    std::size_t pending = 0; // squarings since the last window
    std::size_t largest = 0; // the largest odd power used, as an index
    for (std::size_t top = bit_length(e); top-- > 0;) {
        if (!bit(top)) {
            ++pending;
            continue;
        }
        // The window: bits top down to low, the lowest set bit within `width`.
        std::size_t low = top + 1 >= width ? top + 1 - width : 0;
        while (!bit(low))
            ++low;
        std::size_t value = 0;
        for (std::size_t k = top + 1; k-- > low;)
            value = 2 * value + bit(k);
        pending += s.windows ? top + 1 - low : 0;
        step(pending, (value - 1) / 2);
        s.squarings += pending;
        s.products += s.windows ? 1 : 0;
        largest = (value - 1) / 2 > largest ? (value - 1) / 2 : largest;
        ++s.windows;
        pending = 0;
        top = low;
    }
    s.squarings += pending;
    s.table = largest + 1;
    if (s.table > 1) {
        ++s.squarings;             // x²
        s.products += s.table - 1; // x³ = x·x², x⁵ = x³·x², …
    }
    return s;
}

template <std::size_t N> constexpr pow_shape shape_of(uint_t<N> const &e, std::size_t width)
{
    return walk_windows(e, width, [](std::size_t, std::size_t) {});
}

// The widest window considered: its table of 2^(width − 1) elements lies on the
// stack of every caller of fp_inv, whose stack scrubs allow 256 elements of frames
// (csidh_internal.h); 32 leave room for the rest.
inline constexpr std::size_t max_pow_width = 6;

// The width of fewest squarings and products for e; the narrower one on a tie.
template <std::size_t N> constexpr std::size_t best_width(uint_t<N> const &e)
{
    std::size_t best = 1, best_cost = 0;
    for (std::size_t w = 1; w <= max_pow_width; ++w) {
        pow_shape const s = shape_of(e, w);
        if (w == 1 || s.squarings + s.products < best_cost) {
            best = w;
            best_cost = s.squarings + s.products;
        }
    }
    return best;
}

// The plan for the exponent e (a constant of static storage, such as a set's
// p_minus_2), as the field module runs it: the accumulator starts as the power
// table[first]; then each of ops multiplies it by table[op], where op == square names
// the accumulator itself. One loop over public indices, with no branch of its own
// but the loop's.
template <auto const &e> struct pow_plan {
    static constexpr std::size_t width = best_width(e);
    static constexpr pow_shape shape = shape_of(e, width);
    static_assert(shape.table < 255);
    static constexpr uint8_t square = static_cast<uint8_t>(shape.table);
    static constexpr std::size_t first = [] {
        std::size_t f = 0;
        bool seen = false;
        walk_windows(e, width, [&](std::size_t, std::size_t index) {
            f = seen ? f : index;
            seen = true;
        });
        return f;
    }();
    // The table's x² and products are not in ops, nor is the first window's copy.
    static constexpr std::size_t op_count = shape.squarings + shape.products - (shape.table > 1 ? shape.table : 0);
    static constexpr auto ops = [] {
        std::array<uint8_t, op_count> a{};
        std::size_t i = 0;
        bool seen = false;
        walk_windows(e, width, [&](std::size_t squarings, std::size_t index) {
            for (std::size_t k = 0; k < squarings; ++k)
                a[i++] = square;
            if (seen)
                a[i++] = static_cast<uint8_t>(index);
            seen = true;
        });
        while (i < op_count)
            a[i++] = square;
        return a;
    }();

    // The plan gives x^e: each power it multiplies in is raised to 2^k by the k
    // squarings after it, so e must be the sum of (2·index + 1)·2^k over the first
    // window and the products of ops.
    static constexpr bool replays_to_e = [] {
        using U = std::remove_cvref_t<decltype(e)>;
        constexpr std::size_t n = sizeof(U::c) / sizeof(uint64_t);
        U sum{};
        bool overflow = false;
        auto const add_at = [&](uint64_t v, std::size_t k) {
            std::size_t const w = k / 64, b = k % 64;
            uint64_t const hi = b ? v >> (64 - b) : 0;
            if (w >= n || (w + 1 == n && hi)) {
                overflow = true;
                return;
            }
            uint64_t carry = 0;
            sum.c[w] = add_with_carry(sum.c[w], v << b, &carry);
            for (std::size_t i = w + 1; i < n; ++i)
                sum.c[i] = add_with_carry(sum.c[i], i == w + 1 ? hi : 0, &carry);
            overflow = overflow || carry;
        };
        std::size_t later = 0; // squarings after the op
        for (std::size_t i = ops.size(); i-- > 0;) {
            if (ops[i] == square)
                ++later;
            else
                add_at(2 * uint64_t{ops[i]} + 1, later);
        }
        add_at(2 * uint64_t{first} + 1, later);
        return !overflow && equal(sum, e);
    }();
    static_assert(replays_to_e);
};

} // namespace csidh::detail
