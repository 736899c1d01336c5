// 512-bit unsigned integers: eight 64-bit words, least significant first.
// The record is the little-endian byte string of the number (64 bytes, no header).
#pragma once

#include <cstdint>

struct u512 {
    uint64_t c[8];
};

// The integer 1 (not the field element one, which is fp_1).
inline constexpr u512 u512_1 = {{1, 0, 0, 0, 0, 0, 0, 0}};

// x = v: word 0 = v, words 1 … 7 = 0. Branch-free.
void u512_set(u512 *x, uint64_t v);

// Bit k of x, 0 ≤ k ≤ 511 (not range-checked). Branch-free; the word read depends on k.
bool u512_bit(u512 const *x, uint64_t k);

// x = (y + z) mod 2⁵¹²; returns the carry (true exactly when y + z ≥ 2⁵¹²).
// x may be y, z or both. Branch-free.
bool u512_add3(u512 *x, u512 const *y, u512 const *z);

// x = (y − z) mod 2⁵¹²; returns the borrow (true exactly when y < z).
// x may be y, z or both. Branch-free.
bool u512_sub3(u512 *x, u512 const *y, u512 const *z);

// x = (y · w) mod 2⁵¹²; the part above 2⁵¹² is dropped silently. x may be y. Branch-free.
void u512_mul3_64(u512 *x, u512 const *y, uint64_t w);
