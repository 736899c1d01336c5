// The generated x86-64 field routines (fp_x86_64.py writes fpNNN_x86_64.S for the
// sets 512, 1024, 1792, 2048 and 4096), with the contracts of fp_mul3, fp_add3 and
// fp_sub3 on N-word records: x = y·z·R⁻¹ mod p for any N-word y and z below p, and
// x = y ± z mod p for y, z below p; fully reduced, x may alias y, z or both,
// branch-free. Internal to the library, its tests and benchmarks; not installed.
#pragma once

#include <cstdint>

extern "C" {
void csidh_fp512_mul3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
void csidh_fp512_add3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
void csidh_fp512_sub3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
void csidh_fp1024_mul3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
void csidh_fp1024_add3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
void csidh_fp1024_sub3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
void csidh_fp1792_mul3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
void csidh_fp1792_add3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
void csidh_fp1792_sub3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
void csidh_fp2048_mul3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
void csidh_fp2048_add3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
void csidh_fp2048_sub3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
void csidh_fp4096_mul3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
void csidh_fp4096_add3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
void csidh_fp4096_sub3_adx(uint64_t *x, uint64_t const *y, uint64_t const *z);
}
