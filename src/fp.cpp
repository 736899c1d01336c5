#include "fp.h"

#include <cstddef>
#include <cstring>

#include "barrier.h"
#include "cpu.h"
#include "draw_bounds.h"
#include "fp_asm.h"
#include "fp_pow.h"
#include "rng.h"
#include "wipe.h"

namespace csidh {

#ifdef CSIDH_COUNT_OPS
fp_op_counts fp_counts;
#define COUNT(field) (++fp_counts.field)
#else
#define COUNT(field) static_cast<void>(0)
#endif

static_assert([]<class... S>(set_list<S...>) { return (constants_hold<S>() && ...); }(all_sets{}));

// The 512-bit set's constants as they were first written down by hand; the
// derivation from the prime table must reproduce them.
static_assert(detail::equal(set_traits<params512>::p,
                            u512{{0x1b81b90533c6c87b, 0xc2721bf457aca835, 0x516730cc1f0b4f25, 0xa7aac6c567f35507,
                                  0x5afbfcc69322c9cd, 0xb42d083aedc88c42, 0xfc8ab0d15e3e4c4a, 0x65b48e8f740f89bf}}));
static_assert(detail::equal(set_traits<params512>::r_mod_p,
                            u512{{0xc8fc8df598726f0a, 0x7b1bc81750a6af95, 0x5d319e67c1e961b4, 0xb0aa7275301955f1,
                                  0x4a080672d9ba6c64, 0x97a5ef8a246ee77b, 0x06ea9e5d4383676a, 0x3496e2e117e0ec80}}));
static_assert(detail::equal(set_traits<params512>::r_squared_mod_p,
                            u512{{0x36905b572ffc1724, 0x67086f4525f1f27d, 0x4faf3fbfd22370ca, 0x192ea214bcc584b1,
                                  0x5dae03ee2f5de3d0, 0x1e9248731776b371, 0xad5f166e20e4f52d, 0x4ed759aea6f3917e}}));
static_assert(set_traits<params512>::inv_min_p_mod_r == 0x66c1301f632e294d);
// The cost fp.h states for the 512-bit inversion.
static_assert(detail::pow_plan<set_traits<params512>::p_minus_2>::shape.squarings == 507 &&
              detail::pow_plan<set_traits<params512>::p_minus_2>::shape.products == 99);

#if CSIDH_FP_ASM
// The processor check (cpu.cpp) runs as a static constructor; an object of a static
// library is linked only when something refers to it, so the field module refers to
// it here: every program that can reach a field operation has the check.
[[gnu::used]] static bool (*const cpu_check_link)() = cpu_has_bmi2_adx;
#endif

namespace {

// The assembly routines of an N-word field, where there are any.
template <std::size_t N> struct adx {
    static constexpr bool available = false;
};

#if CSIDH_FP_ASM
template <> struct adx<8> {
    static constexpr bool available = true;
    static void mul3(uint64_t *x, uint64_t const *y, uint64_t const *z) { csidh_fp512_mul3_adx(x, y, z); }
    static void add3(uint64_t *x, uint64_t const *y, uint64_t const *z) { csidh_fp512_add3_adx(x, y, z); }
    static void sub3(uint64_t *x, uint64_t const *y, uint64_t const *z) { csidh_fp512_sub3_adx(x, y, z); }
};
template <> struct adx<16> {
    static constexpr bool available = true;
    static void mul3(uint64_t *x, uint64_t const *y, uint64_t const *z) { csidh_fp1024_mul3_adx(x, y, z); }
    static void add3(uint64_t *x, uint64_t const *y, uint64_t const *z) { csidh_fp1024_add3_adx(x, y, z); }
    static void sub3(uint64_t *x, uint64_t const *y, uint64_t const *z) { csidh_fp1024_sub3_adx(x, y, z); }
};
template <> struct adx<28> {
    static constexpr bool available = true;
    static void mul3(uint64_t *x, uint64_t const *y, uint64_t const *z) { csidh_fp1792_mul3_adx(x, y, z); }
    static void add3(uint64_t *x, uint64_t const *y, uint64_t const *z) { csidh_fp1792_add3_adx(x, y, z); }
    static void sub3(uint64_t *x, uint64_t const *y, uint64_t const *z) { csidh_fp1792_sub3_adx(x, y, z); }
};
template <> struct adx<32> {
    static constexpr bool available = true;
    static void mul3(uint64_t *x, uint64_t const *y, uint64_t const *z) { csidh_fp2048_mul3_adx(x, y, z); }
    static void add3(uint64_t *x, uint64_t const *y, uint64_t const *z) { csidh_fp2048_add3_adx(x, y, z); }
    static void sub3(uint64_t *x, uint64_t const *y, uint64_t const *z) { csidh_fp2048_sub3_adx(x, y, z); }
};
template <> struct adx<64> {
    static constexpr bool available = true;
    static void mul3(uint64_t *x, uint64_t const *y, uint64_t const *z) { csidh_fp4096_mul3_adx(x, y, z); }
    static void add3(uint64_t *x, uint64_t const *y, uint64_t const *z) { csidh_fp4096_add3_adx(x, y, z); }
    static void sub3(uint64_t *x, uint64_t const *y, uint64_t const *z) { csidh_fp4096_sub3_adx(x, y, z); }
};
#endif

// The arithmetic of one set's field; the members of field<S> below call it.
template <class S> struct arith {
    using T = set_traits<S>;
    using el = fp_t<S>;
    static constexpr std::size_t N = T::words;
    using path = adx<N>;

    // The integer 1 as the second factor of dec (below p, as mul requires).
    static constexpr el plain_one = {{1}};

    // True when the N-word integer w is below p: the borrow of w − p. Branch-free.
    static bool below_p(uint64_t const (&w)[N])
    {
        uint64_t difference[N];
        uint64_t borrow = 0;
        for (std::size_t i = 0; i < N; ++i)
            difference[i] = detail::sub_with_borrow(w[i], T::p.c[i], &borrow);
        // w − p tells w, which may be the plain value of a shared secret.
        wipe(difference, sizeof difference);
        return borrow;
    }

    static void mul(el *x, el const *y, el const *z)
    {
        if constexpr (path::available)
            path::mul3(x->c, y->c, z->c);
        else
            detail::mont_mul_words(x->c, y->c, z->c, T::p.c, T::inv_min_p_mod_r);
    }

    static void add(el *x, el const *y, el const *z)
    {
        if constexpr (path::available) {
            path::add3(x->c, y->c, z->c);
        } else {
            // y + z < 2p < 2⁶⁴ᴺ: the sum never carries out of the top word.
            uint64_t carry = 0;
            for (std::size_t i = 0; i < N; ++i)
                x->c[i] = detail::add_with_carry(y->c[i], z->c[i], &carry);
            detail::reduce_once(x->c, T::p.c);
        }
    }

    static void sub(el *x, el const *y, el const *z)
    {
        if constexpr (path::available) {
            path::sub3(x->c, y->c, z->c);
        } else {
            uint64_t borrow = 0;
            for (std::size_t i = 0; i < N; ++i)
                x->c[i] = detail::sub_with_borrow(y->c[i], z->c[i], &borrow);
            // Add p back when the subtraction borrowed: every word of p is read and
            // masked, whatever the borrow, so neither time nor addresses depend on it.
            uint64_t const m = 0 - borrow;
            uint64_t carry = 0;
            for (std::size_t i = 0; i < N; ++i)
                x->c[i] = detail::add_with_carry(x->c[i], T::p.c[i] & m, &carry);
        }
    }

    // x = x^e for a public exponent e, by the sliding-window plan of e (fp_pow.h):
    // the squarings, the products and the table entry each product reads follow
    // from e alone. The table holds powers of x and is wiped.
    template <auto const &e> static void pow(el *x)
    {
        using plan = detail::pow_plan<e>;
        // The odd powers x, x³, …, then the accumulator, which ops name as square.
        el table[plan::shape.table + 1];
        el *const acc = &table[plan::square];
        table[0] = *x;
        if constexpr (plan::shape.table > 1) {
            mul(acc, x, x);
            for (std::size_t i = 1; i < plan::shape.table; ++i)
                mul(&table[i], &table[i - 1], acc);
        }
        *acc = table[plan::first];
        for (uint8_t const op : plan::ops)
            mul(acc, acc, &table[op]);
        *x = *acc;
        wipe(table, sizeof table);
    }
};

} // namespace

template <class S> void field<S>::fp_copy(el *x, el const *y)
{
    for (std::size_t i = 0; i < set_traits<S>::words; ++i)
        x->c[i] = y->c[i];
}

template <class S> void field<S>::fp_set(el *x, uint64_t v)
{
    uint t;
    uint_set(&t, v);
    fp_enc(x, &t);
}

template <class S> void field<S>::fp_cswap(el *x, el *y, bool c)
{
    uint64_t const m = value_barrier(0 - static_cast<uint64_t>(c));
    for (std::size_t i = 0; i < set_traits<S>::words; ++i) {
        uint64_t const t = (x->c[i] ^ y->c[i]) & m;
        x->c[i] ^= t;
        y->c[i] ^= t;
    }
}

template <class S> void field<S>::fp_select(el *x, el const *y, uint64_t c)
{
    uint64_t const m = value_barrier(0 - c);
    for (std::size_t i = 0; i < set_traits<S>::words; ++i)
        x->c[i] ^= (x->c[i] ^ y->c[i]) & m;
}

template <class S> uint64_t field<S>::fp_is_zero(el const *x)
{
    uint64_t d = 0;
    for (std::size_t i = 0; i < set_traits<S>::words; ++i)
        d |= x->c[i];
    // d | −d has its top bit set exactly when d ≠ 0.
    return 1 ^ ((d | (0 - d)) >> 63);
}

template <class S> void field<S>::fp_add3(el *x, el const *y, el const *z)
{
    COUNT(add);
    arith<S>::add(x, y, z);
}

template <class S> void field<S>::fp_sub3(el *x, el const *y, el const *z)
{
    COUNT(add);
    arith<S>::sub(x, y, z);
}

template <class S> void field<S>::fp_mul3(el *x, el const *y, el const *z)
{
    COUNT(mul);
    arith<S>::mul(x, y, z);
}

template <class S> void field<S>::fp_sq2(el *x, el const *y)
{
    COUNT(sq);
    arith<S>::mul(x, y, y);
}

template <class S> void field<S>::fp_enc(el *x, uint const *y)
{
    el t, r2;
    for (std::size_t i = 0; i < set_traits<S>::words; ++i) {
        t.c[i] = y->c[i];
        r2.c[i] = set_traits<S>::r_squared_mod_p.c[i];
    }
    arith<S>::mul(x, &t, &r2);
}

template <class S> void field<S>::fp_dec(uint *x, el const *y)
{
    el t;
    arith<S>::mul(&t, y, &arith<S>::plain_one);
    for (std::size_t i = 0; i < set_traits<S>::words; ++i)
        x->c[i] = t.c[i];
    // t is a plain copy of the result, which may be a shared secret on its way out.
    wipe(&t, sizeof t);
}

template <class S> bool field<S>::fp_below_p(uint const *v)
{
    return arith<S>::below_p(v->c);
}

template <class S> void field<S>::fp_inv(el *x)
{
    COUNT(inv);
    arith<S>::template pow<set_traits<S>::p_minus_2>(x);
}

template <class S> bool field<S>::fp_issquare(el *x)
{
    COUNT(issquare);
    arith<S>::template pow<set_traits<S>::p_minus_1_halves>(x);
    uint64_t diff = 0;
    for (std::size_t i = 0; i < set_traits<S>::words; ++i)
        diff |= x->c[i] ^ fp_one<S>.c[i];
    // diff == 0 without a comparison: (diff | −diff) has its top bit set unless diff is 0.
    return 1 ^ ((diff | (0 - diff)) >> 63);
}

template <class S> status field<S>::fp_random(el *x)
{
    using T = set_traits<S>;
    constexpr std::size_t N = T::words;
    // p ≥ 2^(pbits − 1), so a masked draw is p or more with probability below 1/2: a
    // source whose draws all are, tries_for(1/2) times, is taken for a failing one.
    constexpr uint32_t tries = draw_bounds::tries_for(0.5);
    for (uint32_t t = 0; t < tries; ++t) {
        if (status const s = randombytes(x, sizeof *x); !s)
            return s; // x is zero
        x->c[N - 1] &= ~uint64_t{0} >> (64 * N - T::pbits);
        if (arith<S>::below_p(x->c))
            return status::ok;
        // x ≥ p: draw again.
    }
    std::memset(x, 0, sizeof *x);
    return status::random_source_failed;
}

#define CSIDH_INSTANTIATE(S) template struct field<S>;
CSIDH_FOR_EACH_SET(CSIDH_INSTANTIATE)
#undef CSIDH_INSTANTIATE

} // namespace csidh
