#include "u512.h"

#if CSIDH_FP_ASM

namespace {

// x = y·w mod 2⁵¹² for 8-word x and y.
// x is written by the asm through its "memory" clobber.
inline void mul3_64_adx(uint64_t *x, uint64_t const *y, uint64_t w) // NOLINT(readability-non-const-parameter)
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

} // namespace

#endif

namespace csidh {

template <std::size_t N> void uint_set(uint_t<N> *x, uint64_t v)
{
    x->c[0] = v;
    for (std::size_t i = 1; i < N; ++i)
        x->c[i] = 0;
}

template <std::size_t N> bool uint_bit(uint_t<N> const *x, uint64_t k)
{
    return (x->c[k >> 6] >> (k & 63)) & 1;
}

template <std::size_t N> bool uint_add3(uint_t<N> *x, uint_t<N> const *y, uint_t<N> const *z)
{
    uint64_t carry = 0;
    for (std::size_t i = 0; i < N; ++i)
        x->c[i] = detail::add_with_carry(y->c[i], z->c[i], &carry);
    return carry;
}

template <std::size_t N> bool uint_sub3(uint_t<N> *x, uint_t<N> const *y, uint_t<N> const *z)
{
    uint64_t borrow = 0;
    for (std::size_t i = 0; i < N; ++i)
        x->c[i] = detail::sub_with_borrow(y->c[i], z->c[i], &borrow);
    return borrow;
}

template <std::size_t N> void uint_mul3_64(uint_t<N> *x, uint_t<N> const *y, uint64_t w)
{
#if CSIDH_FP_ASM
    if constexpr (N == 8) {
        mul3_64_adx(x->c, y->c, w);
        return;
    }
#endif
    uint64_t carry = 0; // high half of the previous product plus the chain's carry
    for (std::size_t i = 0; i < N; ++i)
        x->c[i] = detail::mul_add(y->c[i], w, 0, &carry);
}

#define CSIDH_INSTANTIATE(N)                                                                                           \
    template void uint_set(uint_t<N> *, uint64_t);                                                                     \
    template bool uint_bit(uint_t<N> const *, uint64_t);                                                               \
    template bool uint_add3(uint_t<N> *, uint_t<N> const *, uint_t<N> const *);                                        \
    template bool uint_sub3(uint_t<N> *, uint_t<N> const *, uint_t<N> const *);                                        \
    template void uint_mul3_64(uint_t<N> *, uint_t<N> const *, uint64_t);
CSIDH_INSTANTIATE(8)
CSIDH_INSTANTIATE(16)
CSIDH_INSTANTIATE(28)
CSIDH_INSTANTIATE(32)
CSIDH_INSTANTIATE(64)
#undef CSIDH_INSTANTIATE

} // namespace csidh
