// The constants of a parameter set, derived at compile time from its table of
// primes and its exponent bound (params.h): the prime p = 4·ℓ₁⋯ℓₙ − 1, its size
// in bits and words, the Montgomery constants for R = 2⁶⁴ᴺ, the exponents of
// inversion and of the square test, and the validation threshold ⌊√p⌋.
//
// set_traits<S> holds them; constants_hold<S>() checks every relation that can be
// stated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "params.h"
#include "u512.h"

namespace csidh {

namespace detail {

// Room for the largest p while its size is not yet known.
inline constexpr std::size_t max_words = 64;

template <std::size_t N> constexpr uint_t<N> from_word(uint64_t v)
{
    uint_t<N> a{};
    a.c[0] = v;
    return a;
}

template <std::size_t N> constexpr uint_t<N> times_word(uint_t<N> a, uint64_t w)
{
    uint64_t carry = 0;
    for (std::size_t i = 0; i < N; ++i)
        a.c[i] = mul_add(a.c[i], w, 0, &carry);
    return a;
}

// a + b, and the carry out in *carry.
template <std::size_t N> constexpr uint_t<N> add(uint_t<N> a, uint_t<N> const &b, uint64_t *carry)
{
    uint64_t c = 0;
    for (std::size_t i = 0; i < N; ++i)
        a.c[i] = add_with_carry(a.c[i], b.c[i], &c);
    *carry = c;
    return a;
}

// a − b, and the borrow out in *borrow.
template <std::size_t N> constexpr uint_t<N> sub(uint_t<N> a, uint_t<N> const &b, uint64_t *borrow)
{
    uint64_t c = 0;
    for (std::size_t i = 0; i < N; ++i)
        a.c[i] = sub_with_borrow(a.c[i], b.c[i], &c);
    *borrow = c;
    return a;
}

template <std::size_t N> constexpr bool equal(uint_t<N> const &a, uint_t<N> const &b)
{
    for (std::size_t i = 0; i < N; ++i)
        if (a.c[i] != b.c[i])
            return false;
    return true;
}

template <std::size_t N> constexpr bool less(uint_t<N> const &a, uint_t<N> const &b)
{
    uint64_t borrow = 0;
    sub(a, b, &borrow);
    return borrow;
}

template <std::size_t N> constexpr std::size_t bit_length(uint_t<N> const &a)
{
    for (std::size_t i = N; i-- > 0;)
        for (std::size_t j = 64; j-- > 0;)
            if ((a.c[i] >> j) & 1)
                return 64 * i + j + 1;
    return 0;
}

template <std::size_t M, std::size_t N> constexpr uint_t<M> resize(uint_t<N> const &a)
{
    uint_t<M> r{};
    constexpr std::size_t n = M < N ? M : N;
    for (std::size_t i = 0; i < n; ++i)
        r.c[i] = a.c[i];
    return r;
}

// 2·a mod m for a < m, with m below 2⁶⁴ᴺ⁻¹ so that 2·a does not carry out.
template <std::size_t N> constexpr uint_t<N> double_mod(uint_t<N> const &a, uint_t<N> const &m)
{
    uint64_t carry = 0, borrow = 0;
    uint_t<N> const d = add(a, a, &carry);
    uint_t<N> const t = sub(d, m, &borrow);
    return borrow ? d : t;
}

// 2^e mod m for m > 1: 2^k for the largest k ≤ e with 2^k < m, then doublings (few
// for a modulus just below 2⁶⁴ᴺ, which keeps the evaluation within the compilers'
// step limits at 64 words).
template <std::size_t N> constexpr uint_t<N> pow2_mod(std::size_t e, uint_t<N> const &m)
{
    std::size_t const top = bit_length(m) - 1;
    std::size_t const k = e < top ? e : top;
    uint_t<N> a{};
    a.c[k / 64] = uint64_t{1} << (k % 64);
    for (std::size_t i = k; i < e; ++i)
        a = double_mod(a, m);
    return a;
}

// a², exactly, in twice the words.
template <std::size_t N> constexpr uint_t<2 * N> square(uint_t<N> const &a)
{
    uint_t<2 * N> r{};
    for (std::size_t i = 0; i < N; ++i) {
        uint64_t c = 0;
        for (std::size_t j = 0; j < N; ++j)
            r.c[i + j] = mul_add(a.c[i], a.c[j], r.c[i + j], &c);
        r.c[i + N] = c;
    }
    return r;
}

template <std::size_t N> constexpr uint_t<N> shift_right(uint_t<N> a, std::size_t k)
{
    for (; k > 0; --k)
        for (std::size_t i = 0; i < N; ++i)
            a.c[i] = (a.c[i] >> 1) | (i + 1 < N ? a.c[i + 1] << 63 : 0);
    return a;
}

// ⌊√a⌋ by the digit-by-digit method in base 2, with shifts and subtractions only:
// bit runs down the even powers of two, and r + bit is subtracted from the
// remainder whenever it fits.
template <std::size_t N> constexpr uint_t<N> isqrt(uint_t<N> const &a)
{
    uint_t<N> rem = a, r{}, bit{};
    std::size_t const top = (bit_length(a) - 1) & ~std::size_t{1};
    bit.c[top / 64] = uint64_t{1} << (top % 64);
    for (std::size_t k = top + 2; k > 0; k -= 2) {
        uint64_t carry = 0, borrow = 0;
        uint_t<N> const t = add(r, bit, &carry);
        uint_t<N> const d = sub(rem, t, &borrow);
        r = shift_right(r, 1);
        if (!borrow) {
            rem = d;
            r = add(r, bit, &carry);
        }
        bit = shift_right(bit, 2);
    }
    return r;
}

template <class S> constexpr uint_t<max_words> prime_wide()
{
    uint_t<max_words> a = from_word<max_words>(4);
    for (uint32_t const ell : S::primes)
        a = times_word(a, ell);
    // 4·∏ℓ has exactly two trailing zero bits, so its low word is at least 4.
    a.c[0] -= 1;
    return a;
}

// −m⁻¹ mod 2⁶⁴ for odd m, by Newton's iteration x ← x·(2 − m·x), which doubles the
// number of correct low bits each time (m·m ≡ 1 mod 8 gives three to start with).
constexpr uint64_t neg_inverse_word(uint64_t m)
{
    uint64_t x = m;
    for (int i = 0; i < 5; ++i)
        x *= 2 - m * x;
    return 0 - x;
}

// x = x − m when x ≥ m, else x unchanged; for x < 2m the result is x mod m.
// Branch-free: the choice is a mask built from the borrow.
template <std::size_t N> constexpr void reduce_once(uint64_t (&x)[N], uint64_t const (&m)[N])
{
    uint64_t t[N] = {};
    uint64_t borrow = 0;
    for (std::size_t i = 0; i < N; ++i)
        t[i] = sub_with_borrow(x[i], m[i], &borrow);
    uint64_t const mask = 0 - (1 - borrow); // all ones when x ≥ m
    for (std::size_t i = 0; i < N; ++i)
        x[i] ^= (t[i] ^ x[i]) & mask;
}

// x = a·b·2⁻⁶⁴ᴺ mod m, the word-serial Montgomery product, fully reduced: for any
// N-word a, b < m, inv = −m⁻¹ mod 2⁶⁴ and 2m < 2⁶⁴ᴺ. Each round adds a_i·b, then q·m
// with q = t0·inv mod 2⁶⁴ (the same q as computing it from t0 + lo(a_i·b0) before
// either addition), and shifts by one word. T < 2⁶⁴⁽ᴺ⁺¹⁾ throughout, so N + 1 words
// hold it; the result is below 2m and one reduce_once finishes it. x may be a, b or
// both: it is written last. Branch-free. It serves the compile-time checks of
// R mod p and R² mod p and the portable field multiplication alike.
template <std::size_t N> constexpr void mont_mul_words(uint64_t (&x)[N], uint64_t const (&a)[N], uint64_t const (&b)[N],
                                                       uint64_t const (&m)[N], uint64_t inv)
{
    uint64_t t[N + 1] = {};
    for (std::size_t i = 0; i < N; ++i) {
        uint64_t carry = 0;
        for (std::size_t j = 0; j < N; ++j)
            t[j] = mul_add(a[i], b[j], t[j], &carry);
        t[N] += carry;
        uint64_t const q = t[0] * inv;
        carry = 0;
        for (std::size_t j = 0; j < N; ++j)
            t[j] = mul_add(q, m[j], t[j], &carry);
        t[N] += carry;
        for (std::size_t j = 0; j < N; ++j) // t[0] is zero now
            t[j] = t[j + 1];
        t[N] = 0;
    }
    for (std::size_t j = 0; j < N; ++j)
        x[j] = t[j];
    reduce_once(x, m);
}

template <std::size_t N>
constexpr uint_t<N> mont_mul(uint_t<N> const &a, uint_t<N> const &b, uint_t<N> const &m, uint64_t inv)
{
    uint_t<N> r{};
    mont_mul_words(r.c, a.c, b.c, m.c, inv);
    return r;
}

} // namespace detail

template <class S> struct set_traits {
    static_assert(std::size(S::primes) > 0);
    static_assert(S::bound >= 1 && S::bound <= 7, "exponents are stored as signed nibbles");
    static constexpr std::size_t num_primes = std::size(S::primes);
    static constexpr int bound = S::bound;
    // The primes that carry exponents: the first key_primes of the table (all of
    // them unless the set says otherwise); the rest are a cofactor of the points.
    static constexpr std::size_t key_primes = [] {
        if constexpr (requires { S::key_primes; })
            return std::size_t{S::key_primes};
        else
            return num_primes;
    }();
    static_assert(key_primes >= 1 && key_primes <= num_primes);

    static constexpr std::size_t pbits = detail::bit_length(detail::prime_wide<S>());
    static constexpr std::size_t words = (pbits + 63) / 64;
    using uint = uint_t<words>;
    static_assert(64 * words < (std::size_t{1} << 13), "the exponent loop of r_squared_mod_p");

    static constexpr uint p = detail::resize<words>(detail::prime_wide<S>());
    // −p⁻¹ mod 2⁶⁴: the word-serial reduction needs only the lowest word of −p⁻¹ mod R.
    static constexpr uint64_t inv_min_p_mod_r = detail::neg_inverse_word(p.c[0]);
    // R mod p (the field element one) and R² mod p (the factor of the encoding).
    static constexpr uint r_mod_p = detail::pow2_mod(64 * words, p);
    static constexpr uint r_squared_mod_p = [] {
        // The field element 2⁶⁴ᴺ has the Montgomery form 2⁶⁴ᴺ·R = R²: raise the
        // element 2 (whose form is 2R) to the power 64·N by Montgomery products.
        uint const two = detail::double_mod(r_mod_p, p);
        uint x = r_mod_p;
        for (std::size_t bit = std::size_t{1} << 12; bit > 0; bit >>= 1) {
            x = detail::mont_mul(x, x, p, inv_min_p_mod_r);
            if ((64 * words) & bit)
                x = detail::mont_mul(x, two, p, inv_min_p_mod_r);
        }
        return x;
    }();

    static constexpr uint p_minus_2 = [] {
        uint64_t borrow = 0;
        return detail::sub(p, detail::from_word<words>(2), &borrow);
    }();
    static constexpr uint p_minus_1_halves = [] {
        uint h{};
        for (std::size_t i = 0; i < words; ++i)
            h.c[i] = (p.c[i] >> 1) | (i + 1 < words ? p.c[i + 1] << 63 : 0);
        return h;
    }();

    // p + 1 = 4·∏ primes: the order of a supersingular curve and of its twist, the
    // scalar of the one-point validation.
    static constexpr uint p_plus_1 = [] {
        uint64_t carry = 0;
        return detail::add(p, detail::from_word<words>(1), &carry);
    }();

    // The acceptance threshold of validation: ⌊√p⌋. A point of odd order N on
    // y² = x³ + a·x² + x over F_p has N dividing the group order p + 1 − t and p + 1,
    // hence dividing the trace t. A Montgomery curve has a point of order 2 and a
    // group order divisible by 4 exactly when t ≡ p + 1 ≡ 0 mod 4, so 4N | t too;
    // once N > √p/2, any t ≠ 0 would have |t| ≥ 4N > 2√p, against Hasse's bound.
    // A product of proven prime factors above ⌊√p⌋ is far beyond √p/2: t = 0, and
    // the curve is supersingular.
    static constexpr uint sqrt_p = detail::isqrt(p);

    // The product of the primes without exponents, primes[key_primes … num_primes)
    // (1 when every prime carries one); below p + 1, so it fits.
    static constexpr uint cofactor = [] {
        uint c = detail::from_word<words>(1);
        for (std::size_t i = key_primes; i < num_primes; ++i)
            c = detail::times_word(c, S::primes[i]);
        return c;
    }();
};

// --- Compile-time checks of a set's constants --------------------------------

// True when every relation between the derived constants holds; the field module
// asserts it for each set (evaluated once there, not in every file that includes
// this header).
template <class S> constexpr bool constants_hold()
{
    using T = set_traits<S>;
    using detail::equal;
    using detail::less;
    constexpr std::size_t N = T::words;
    uint64_t carry = 0;

    // p = 4·∏ℓ − 1: p + 1 is divisible by 4 and by every ℓ, and the quotient by all
    // of them is 1, which a recomputation of the product from the table confirms.
    uint_t<N> prod = detail::from_word<N>(4);
    for (uint32_t const ell : S::primes)
        prod = detail::times_word(prod, ell);
    bool const p_is_product =
        equal(detail::add(T::p, detail::from_word<N>(1), &carry), prod) && carry == 0 && equal(T::p_plus_1, prod);

    bool const p_3_mod_4 = T::p.c[0] % 4 == 3;
    bool const top_word_used = T::p.c[N - 1] != 0 && T::pbits % 64 != 0; // 2p fits in N words
    bool const inverse = T::p.c[0] * T::inv_min_p_mod_r == ~uint64_t{0};

    // R mod p is the Montgomery form of 1: R·1 = R² / R. R² / R² = 1.
    uint_t<N> const one = detail::from_word<N>(1);
    bool const r_mod_p = less(T::r_mod_p, T::p) &&
                         equal(detail::mont_mul(T::r_squared_mod_p, one, T::p, T::inv_min_p_mod_r), T::r_mod_p);
    bool const r_squared =
        less(T::r_squared_mod_p, T::p) &&
        equal(detail::mont_mul(T::r_mod_p, T::r_mod_p, T::p, T::inv_min_p_mod_r), T::r_mod_p) &&
        equal(detail::mont_mul(T::r_squared_mod_p, T::r_mod_p, T::p, T::inv_min_p_mod_r), T::r_squared_mod_p);

    bool const p_minus_2 = equal(detail::add(T::p_minus_2, detail::from_word<N>(2), &carry), T::p) && carry == 0;
    uint_t<N> const twice = detail::add(T::p_minus_1_halves, T::p_minus_1_halves, &carry);
    bool const halves = carry == 0 && equal(detail::add(twice, one, &carry), T::p) && carry == 0;

    // s = ⌊√p⌋: s² ≤ p < (s + 1)², with the squares in twice the words.
    uint_t<2 *N> const wide_p = detail::resize<2 * N>(T::p);
    uint_t<N> const s1 = detail::add(T::sqrt_p, one, &carry);
    bool const root = !less(wide_p, detail::square(T::sqrt_p)) && less(wide_p, detail::square(s1));

    return p_is_product && p_3_mod_4 && top_word_used && inverse && r_mod_p && r_squared && p_minus_2 && halves && root;
}

static_assert(set_traits<params512>::num_primes == 74 && set_traits<params512>::pbits == 511 &&
              set_traits<params512>::words == 8);
static_assert(set_traits<params1024>::num_primes == 130 && set_traits<params1024>::pbits == 1020 &&
              set_traits<params1024>::words == 16);
static_assert(set_traits<params1792>::num_primes == 207 && set_traits<params1792>::pbits == 1787 &&
              set_traits<params1792>::words == 28);
static_assert(set_traits<params2048>::num_primes == 231 && set_traits<params2048>::key_primes == 162 &&
              set_traits<params2048>::pbits == 2038 && set_traits<params2048>::words == 32);
static_assert(set_traits<params4096>::num_primes == 417 && set_traits<params4096>::key_primes == 162 &&
              set_traits<params4096>::pbits == 4094 && set_traits<params4096>::words == 64);

} // namespace csidh
