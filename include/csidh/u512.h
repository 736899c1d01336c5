// Fixed-width unsigned integers of N 64-bit words, least significant first. The
// record is the little-endian byte string of the number (8·N bytes, no header).
// u512 (N = 8) is the integer type of the 512-bit parameter set; the larger sets
// use u1024 (16 words), u1792 (28), u2048 (32) and u4096 (64 words).
//
// Every operation is branch-free, and outputs may be the same record as inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace csidh {

template <std::size_t N> struct uint_t {
    uint64_t c[N];
};

using u512 = uint_t<8>;
using u1024 = uint_t<16>;
using u1792 = uint_t<28>;
using u2048 = uint_t<32>;
using u4096 = uint_t<64>;

// The word steps of every carry chain in the library, at compile time (constants.h)
// and at run time (u512.cpp, the portable field arithmetic). Branch-free.
namespace detail {

__extension__ typedef unsigned __int128 u128; // GCC and Clang both provide it

// a + b + *carry (a carry of 0 or 1); the carry out in *carry.
constexpr uint64_t add_with_carry(uint64_t a, uint64_t b, uint64_t *carry)
{
    u128 const s = static_cast<u128>(a) + b + *carry;
    *carry = static_cast<uint64_t>(s >> 64);
    return static_cast<uint64_t>(s);
}

// a − b − *borrow (a borrow of 0 or 1); the borrow out in *borrow.
constexpr uint64_t sub_with_borrow(uint64_t a, uint64_t b, uint64_t *borrow)
{
    u128 const d = static_cast<u128>(a) - b - *borrow;
    *borrow = static_cast<uint64_t>(d >> 64) & 1;
    return static_cast<uint64_t>(d);
}

// The low word of a·b + c + *carry; its high word in *carry. It cannot overflow:
// (2⁶⁴ − 1)² + 2·(2⁶⁴ − 1) = 2¹²⁸ − 1.
constexpr uint64_t mul_add(uint64_t a, uint64_t b, uint64_t c, uint64_t *carry)
{
    u128 const s = static_cast<u128>(a) * b + c + *carry;
    *carry = static_cast<uint64_t>(s >> 64);
    return static_cast<uint64_t>(s);
}

} // namespace detail

// x = v: word 0 = v, the other words 0.
template <std::size_t N> void uint_set(uint_t<N> *x, uint64_t v);

// Bit k of x, 0 ≤ k < 64·N (not range-checked). The word read depends on k.
template <std::size_t N> bool uint_bit(uint_t<N> const *x, uint64_t k);

// x = (y + z) mod 2⁶⁴ᴺ; returns the carry (true exactly when y + z ≥ 2⁶⁴ᴺ).
template <std::size_t N> bool uint_add3(uint_t<N> *x, uint_t<N> const *y, uint_t<N> const *z);

// x = (y − z) mod 2⁶⁴ᴺ; returns the borrow (true exactly when y < z).
template <std::size_t N> bool uint_sub3(uint_t<N> *x, uint_t<N> const *y, uint_t<N> const *z);

// x = (y · w) mod 2⁶⁴ᴺ; the part above 2⁶⁴ᴺ is dropped silently.
template <std::size_t N> void uint_mul3_64(uint_t<N> *x, uint_t<N> const *y, uint64_t w);

// --- The 512-bit names ------------------------------------------------------

// The integer 1 (not the field element one, which is fp_1).
inline constexpr u512 u512_1 = {{1, 0, 0, 0, 0, 0, 0, 0}};

// x = v. Branch-free.
inline void u512_set(u512 *x, uint64_t v)
{
    uint_set(x, v);
}

// Bit k of x, 0 ≤ k ≤ 511 (not range-checked). Branch-free; the word read depends on k.
inline bool u512_bit(u512 const *x, uint64_t k)
{
    return uint_bit(x, k);
}

// x = (y + z) mod 2⁵¹²; returns the carry. x may be y, z or both. Branch-free.
inline bool u512_add3(u512 *x, u512 const *y, u512 const *z)
{
    return uint_add3(x, y, z);
}

// x = (y − z) mod 2⁵¹²; returns the borrow (true exactly when y < z).
// x may be y, z or both. Branch-free.
inline bool u512_sub3(u512 *x, u512 const *y, u512 const *z)
{
    return uint_sub3(x, y, z);
}

// x = (y · w) mod 2⁵¹²; the part above 2⁵¹² is dropped silently. x may be y. Branch-free.
inline void u512_mul3_64(u512 *x, u512 const *y, uint64_t w)
{
    uint_mul3_64(x, y, w);
}

} // namespace csidh
