#include "u512.h"

namespace {

__extension__ typedef unsigned __int128 u128; // GCC and Clang both provide it

// One step of a carry chain: returns a + b + carry_in, with the carry out in *carry.
inline uint64_t add_with_carry(uint64_t a, uint64_t b, uint64_t *carry)
{
    u128 const s = static_cast<u128>(a) + b + *carry;
    *carry = static_cast<uint64_t>(s >> 64);
    return static_cast<uint64_t>(s);
}

// One step of a borrow chain: returns a − b − borrow_in, with the borrow out in *borrow.
inline uint64_t sub_with_borrow(uint64_t a, uint64_t b, uint64_t *borrow)
{
    u128 const d = static_cast<u128>(a) - b - *borrow;
    *borrow = static_cast<uint64_t>(d >> 64) & 1;
    return static_cast<uint64_t>(d);
}

} // namespace

void u512_set(u512 *x, uint64_t v)
{
    x->c[0] = v;
    for (int i = 1; i < 8; ++i)
        x->c[i] = 0;
}

bool u512_bit(u512 const *x, uint64_t k)
{
    return (x->c[k >> 6] >> (k & 63)) & 1;
}

bool u512_add3(u512 *x, u512 const *y, u512 const *z)
{
    uint64_t carry = 0;
    for (int i = 0; i < 8; ++i)
        x->c[i] = add_with_carry(y->c[i], z->c[i], &carry);
    return carry;
}

bool u512_sub3(u512 *x, u512 const *y, u512 const *z)
{
    uint64_t borrow = 0;
    for (int i = 0; i < 8; ++i)
        x->c[i] = sub_with_borrow(y->c[i], z->c[i], &borrow);
    return borrow;
}

#if CSIDH_FP_ASM

void u512_mul3_64(u512 *x, u512 const *y, uint64_t w)
{
    // MULX leaves the flags alone, so the eight products and the one ADCX chain that
    // adds each high half into the next word interleave freely. Word j of x is
    // stored only after word j of y has been loaded, so x may be y.
    uint64_t lo, hi, prev;
    __asm__ volatile("xor   %[lo], %[lo]\n\t" // clears CF for the chain
                     "mulx  0(%[y]), %[lo], %[prev]\n\t"
                     "movq  %[lo], 0(%[x])\n\t"
                     "mulx  8(%[y]), %[lo], %[hi]\n\t"
                     "adcx  %[prev], %[lo]\n\t"
                     "movq  %[lo], 8(%[x])\n\t"
                     "mulx  16(%[y]), %[lo], %[prev]\n\t"
                     "adcx  %[hi], %[lo]\n\t"
                     "movq  %[lo], 16(%[x])\n\t"
                     "mulx  24(%[y]), %[lo], %[hi]\n\t"
                     "adcx  %[prev], %[lo]\n\t"
                     "movq  %[lo], 24(%[x])\n\t"
                     "mulx  32(%[y]), %[lo], %[prev]\n\t"
                     "adcx  %[hi], %[lo]\n\t"
                     "movq  %[lo], 32(%[x])\n\t"
                     "mulx  40(%[y]), %[lo], %[hi]\n\t"
                     "adcx  %[prev], %[lo]\n\t"
                     "movq  %[lo], 40(%[x])\n\t"
                     "mulx  48(%[y]), %[lo], %[prev]\n\t"
                     "adcx  %[hi], %[lo]\n\t"
                     "movq  %[lo], 48(%[x])\n\t"
                     "mulx  56(%[y]), %[lo], %[hi]\n\t"
                     "adcx  %[prev], %[lo]\n\t"
                     "movq  %[lo], 56(%[x])\n\t"
                     : [lo] "=&r"(lo), [hi] "=&r"(hi), [prev] "=&r"(prev)
                     : [x] "r"(x), [y] "r"(y), "d"(w)
                     : "cc", "memory");
}

#else

void u512_mul3_64(u512 *x, u512 const *y, uint64_t w)
{
    uint64_t carry = 0; // high half of the previous product plus the chain's carry
    for (int i = 0; i < 8; ++i) {
        u128 const t = static_cast<u128>(y->c[i]) * w + carry;
        x->c[i] = static_cast<uint64_t>(t);
        carry = static_cast<uint64_t>(t >> 64);
    }
}

#endif
