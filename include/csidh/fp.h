// The prime field F_p of a parameter set S, p = 4·ℓ₁⋯ℓₙ − 1 (p ≡ 3 mod 4), in
// Montgomery form with R = 2⁶⁴ᴺ for N-word elements: an element a is stored as
// a·R mod p. For the 512-bit set fp = fp_t<params512>, p = 4·3·5·…·373·587 − 1
// (511 bits), R = 2⁵¹².
//
// Every element an operation here produces is fully reduced (below p), so two
// elements are equal exactly when their bytes are. Unless a contract says
// otherwise, inputs must be fully reduced and outputs may be the same record as
// any input. Everything but fp_random runs without value-dependent branches or
// memory accesses. The operations are templates on the set, deduced from the
// element type; each set's instances are compiled once, in the field module.
#pragma once

#include <cstdint>

#include "constants.h"
#include "params.h"
#include "sets.h"
#include "status.h"
#include "u512.h"

namespace csidh {

template <class S> struct fp_t {
    uint64_t c[set_traits<S>::words];
};

using fp = fp_t<params512>;
using fp1024 = fp_t<params1024>;
using fp1792 = fp_t<params1792>;

// The integer type of a set's words: u512, u1024 or u1792.
template <class S> using uint_of = typename set_traits<S>::uint;

// Zero, and one in Montgomery form (R mod p, not the integer 1).
template <class S> inline constexpr fp_t<S> fp_zero = {};
template <class S> inline constexpr fp_t<S> fp_one = [] {
    fp_t<S> one{};
    for (std::size_t i = 0; i < set_traits<S>::words; ++i)
        one.c[i] = set_traits<S>::r_mod_p.c[i];
    return one;
}();

inline constexpr fp const &fp_0 = fp_zero<params512>;
inline constexpr fp const &fp_1 = fp_one<params512>;

#ifdef CSIDH_COUNT_OPS
// Instrumented builds only: calls of the field operations since the last reset, over
// all sets. fp_mul3/fp_mul2 count as mul, fp_sq2/fp_sq1 as sq, additions and
// subtractions as add; the multiplications inside fp_inv and fp_issquare are not
// counted again.
struct fp_op_counts {
    uint64_t mul, sq, add, inv, issquare;
};
extern fp_op_counts fp_counts;
#endif

// The operations of one set, compiled in the field module; call them through the
// functions below.
template <class S> struct field {
    using el = fp_t<S>;
    using uint = uint_of<S>;
    static void fp_copy(el *x, el const *y);
    static void fp_set(el *x, uint64_t v);
    static void fp_cswap(el *x, el *y, bool c);
    static void fp_select(el *x, el const *y, uint64_t c);
    static uint64_t fp_is_zero(el const *x);
    static void fp_add3(el *x, el const *y, el const *z);
    static void fp_sub3(el *x, el const *y, el const *z);
    static void fp_mul3(el *x, el const *y, el const *z);
    static void fp_sq2(el *x, el const *y);
    static void fp_enc(el *x, uint const *y);
    static void fp_dec(uint *x, el const *y);
    static bool fp_below_p(uint const *v);
    static void fp_inv(el *x);
    static bool fp_issquare(el *x);
    static status fp_random(el *x);
};

// x = y, copied word by word.
template <class S> inline void fp_copy(fp_t<S> *x, fp_t<S> const *y)
{
    field<S>::fp_copy(x, y);
}

// x = the field element v (v·R mod p).
template <class S> inline void fp_set(fp_t<S> *x, uint64_t v)
{
    field<S>::fp_set(x, v);
}

// Exchanges x and y when c is 1, leaves both when c is 0 (c must be 0 or 1).
// x may be y. Branch-free.
template <class S> inline void fp_cswap(fp_t<S> *x, fp_t<S> *y, bool c)
{
    field<S>::fp_cswap(x, y, c);
}

// x = y when c is 1, x unchanged when c is 0 (c must be 0 or 1). x may be y.
// Branch-free: every word of both is read and x is written whatever c.
template <class S> inline void fp_select(fp_t<S> *x, fp_t<S> const *y, uint64_t c)
{
    field<S>::fp_select(x, y, c);
}

// 1 when every word of the record x is zero (for a fully reduced element: when it
// is zero), else 0. Branch-free.
template <class S> [[nodiscard]] inline uint64_t fp_is_zero(fp_t<S> const *x)
{
    return field<S>::fp_is_zero(x);
}

// x = y + z; x += y. Branch-free.
template <class S> inline void fp_add3(fp_t<S> *x, fp_t<S> const *y, fp_t<S> const *z)
{
    field<S>::fp_add3(x, y, z);
}
template <class S> inline void fp_add2(fp_t<S> *x, fp_t<S> const *y)
{
    field<S>::fp_add3(x, y, x);
}

// x = y − z; x −= y. Branch-free.
template <class S> inline void fp_sub3(fp_t<S> *x, fp_t<S> const *y, fp_t<S> const *z)
{
    field<S>::fp_sub3(x, y, z);
}
template <class S> inline void fp_sub2(fp_t<S> *x, fp_t<S> const *y)
{
    field<S>::fp_sub3(x, x, y);
}

// x = y·z·R⁻¹ mod p (Montgomery product), fully reduced.
// y may be any N-word integer, z must be below p; x may be y, z or both. Branch-free.
template <class S> inline void fp_mul3(fp_t<S> *x, fp_t<S> const *y, fp_t<S> const *z)
{
    field<S>::fp_mul3(x, y, z);
}
// x = x·y (x is the second factor, so it must be below p). Branch-free.
template <class S> inline void fp_mul2(fp_t<S> *x, fp_t<S> const *y)
{
    field<S>::fp_mul3(x, y, x);
}
// x = y²; x = x². Branch-free.
template <class S> inline void fp_sq2(fp_t<S> *x, fp_t<S> const *y)
{
    field<S>::fp_sq2(x, y);
}
template <class S> inline void fp_sq1(fp_t<S> *x)
{
    field<S>::fp_sq2(x, x);
}

// x = the field element of the plain integer y, reduced mod p on the way;
// y may be any N-word integer. Branch-free.
template <class S> inline void fp_enc(fp_t<S> *x, uint_of<S> const *y)
{
    field<S>::fp_enc(x, y);
}
// x = the plain integer of y, 0 ≤ x < p; fully reduced for any N-word y. Branch-free;
// leaves no copy of the value on the stack.
template <class S> inline void fp_dec(uint_of<S> *x, fp_t<S> const *y)
{
    field<S>::fp_dec(x, y);
}

// True when the N-word integer v is below p: a fully reduced representative, or a
// plain value that encodes without reduction. Branch-free; leaves nothing of v on
// the stack.
template <class S> inline bool fp_below_p(uint_of<S> const *v)
{
    return field<S>::fp_below_p(v);
}

// x = x⁻¹ by Fermat (x^(p−2)); zero stays zero. A sliding-window exponentiation
// whose squarings, products and table reads follow from the public exponent p − 2
// alone: it reveals that exponent's bit pattern and nothing of x, on which no branch
// or address depends. For the 512-bit set, 507 squarings and 99 products.
template <class S> inline void fp_inv(fp_t<S> *x)
{
    field<S>::fp_inv(x);
}

// True when x is a non-zero square; false for zero and non-squares. Destroys x:
// it becomes x^((p−1)/2), that is one, −1 or zero. Exponentiates as fp_inv does,
// by the public exponent (p − 1)/2; branch-free in x.
template <class S> inline bool fp_issquare(fp_t<S> *x)
{
    return field<S>::fp_issquare(x);
}

// x = a uniformly random element, by rejection sampling of 8·N random bytes per
// attempt (the integer drawn is used directly as the representative).
// Branches on the rejected draws, which are discarded. When the random source fails
// (rng.h), x is zero and the result says how; so it is, as random_source_failed, when
// 193 draws in a row are p or more (a genuine source: probability below 2⁻¹⁹²).
template <class S> [[nodiscard]] inline status fp_random(fp_t<S> *x)
{
    return field<S>::fp_random(x);
}

} // namespace csidh
