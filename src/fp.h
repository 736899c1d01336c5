// The prime field F_p, p = 4·3·5·…·373·587 − 1 (511 bits, p ≡ 3 mod 4), in Montgomery
// form with R = 2⁵¹²: an element a is stored as a·R mod p.
//
// Every element an operation here produces is fully reduced (below p), so two
// elements are equal exactly when their 64 bytes are. Unless a contract says
// otherwise, inputs must be fully reduced and outputs may be the same record as
// any input. Everything but fp_random runs without value-dependent branches or
// memory accesses.
#pragma once

#include <cstdint>

#include "u512.h"

struct fp {
    uint64_t c[8];
};

// Zero, and one in Montgomery form (2⁵¹² mod p, not the integer 1).
inline constexpr fp fp_0 = {};
inline constexpr fp fp_1 = {{0xc8fc8df598726f0a, 0x7b1bc81750a6af95, 0x5d319e67c1e961b4, 0xb0aa7275301955f1,
                             0x4a080672d9ba6c64, 0x97a5ef8a246ee77b, 0x06ea9e5d4383676a, 0x3496e2e117e0ec80}};

#ifdef CSIDH_COUNT_OPS
// Instrumented builds only: calls of the field operations since the last reset.
// fp_mul3/fp_mul2 count as mul, fp_sq2/fp_sq1 as sq, additions and subtractions as
// add; the multiplications inside fp_inv and fp_issquare are not counted again.
struct fp_op_counts {
    uint64_t mul, sq, add, inv, issquare;
};
extern fp_op_counts fp_counts;
#endif

// x = y, copied word by word.
void fp_copy(fp *x, fp const *y);

// x = the field element v (v·R mod p).
void fp_set(fp *x, uint64_t v);

// Exchanges x and y when c is 1, leaves both when c is 0 (c must be 0 or 1).
// x may be y. Branch-free.
void fp_cswap(fp *x, fp *y, bool c);

// x = y + z; x += y. Branch-free.
void fp_add3(fp *x, fp const *y, fp const *z);
void fp_add2(fp *x, fp const *y);

// x = y − z; x −= y. Branch-free.
void fp_sub3(fp *x, fp const *y, fp const *z);
void fp_sub2(fp *x, fp const *y);

// x = y·z·2⁻⁵¹² mod p (Montgomery product), fully reduced.
// y may be any 512-bit integer, z must be below p; x may be y, z or both. Branch-free.
void fp_mul3(fp *x, fp const *y, fp const *z);
// x = x·y (x is the second factor, so it must be below p). Branch-free.
void fp_mul2(fp *x, fp const *y);
// x = y²; x = x². Branch-free.
void fp_sq2(fp *x, fp const *y);
void fp_sq1(fp *x);

// x = the field element of the plain integer y, reduced mod p on the way;
// y may be any 512-bit integer. Branch-free.
void fp_enc(fp *x, u512 const *y);
// x = the plain integer of y, 0 ≤ x < p; fully reduced for any 512-bit y. Branch-free.
void fp_dec(u512 *x, fp const *y);

// x = x⁻¹ by Fermat (x^(p−2)); zero stays zero. 768 multiplications, branch-free.
void fp_inv(fp *x);

// True when x is a non-zero square; false for zero and non-squares. Destroys x:
// it becomes x^((p−1)/2), that is one, −1 or zero. Branch-free.
bool fp_issquare(fp *x);

// x = a uniformly random element, by rejection sampling of 64 random bytes per
// attempt (the integer drawn is used directly as the representative).
// Branches on the rejected draws, which are discarded.
void fp_random(fp *x);
