// The tests' shared oracle pieces, for every parameter set: conversions between the
// library's records and GMP integers, each set's prime derived with GMP alone, the
// Montgomery maps, a fixed pseudo-random stream, and the table of the aliasings a
// three-record operation x = f(y, z) allows, run through one helper.
#pragma once

#include <gmpxx.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "fp.h"
#include "params.h"
#include "u512.h"

namespace csidh_test {

// --- Records and GMP integers --------------------------------------------------

// The integer of N little-endian 64-bit words.
template <std::size_t N> inline mpz_class to_mpz(uint64_t const (&w)[N])
{
    mpz_class r;
    mpz_import(r.get_mpz_t(), N, -1, sizeof(uint64_t), 0, 0, w);
    return r;
}
template <std::size_t N> inline mpz_class to_mpz(csidh::uint_t<N> const &x)
{
    return to_mpz(x.c);
}
template <class S> inline mpz_class to_mpz(csidh::fp_t<S> const &x)
{
    return to_mpz(x.c);
}

// w = the low 64·N bits of v (of its two's complement when v is negative).
template <std::size_t N> inline void from_mpz(uint64_t (&w)[N], mpz_class const &v)
{
    mpz_class low;
    mpz_fdiv_r_2exp(low.get_mpz_t(), v.get_mpz_t(), 64 * N);
    std::memset(w, 0, sizeof w);
    mpz_export(w, nullptr, -1, sizeof(uint64_t), 0, 0, low.get_mpz_t());
}

// The record T (uint_t<N> or fp_t<S>) holding the low 64·N bits of v.
template <class T> inline T from_mpz(mpz_class const &v)
{
    T r;
    from_mpz(r.c, v);
    return r;
}

inline mpz_class pow2(unsigned long k)
{
    mpz_class r;
    mpz_ui_pow_ui(r.get_mpz_t(), 2, k);
    return r;
}

// v mod m in [0, m).
inline mpz_class mod(mpz_class const &v, mpz_class const &m)
{
    mpz_class r;
    mpz_mod(r.get_mpz_t(), v.get_mpz_t(), m.get_mpz_t());
    return r;
}

inline mpz_class from_word(uint64_t w)
{
    mpz_class r;
    mpz_import(r.get_mpz_t(), 1, -1, sizeof w, 0, 0, &w);
    return r;
}

inline std::string hex(mpz_class const &v)
{
    return "0x" + v.get_str(16);
}

// --- Each set's prime, derived independently of the library ---------------------

// The number n of small primes of each set; everything else the oracle derives.
template <class S> inline constexpr std::size_t prime_count = 0;
template <> inline constexpr std::size_t prime_count<csidh::params512> = 74;
template <> inline constexpr std::size_t prime_count<csidh::params1024> = 130;
template <> inline constexpr std::size_t prime_count<csidh::params1792> = 207;

struct derived_set {
    std::vector<unsigned long> primes; // ℓ₁ … ℓₙ
    mpz_class p;                       // 4·ℓ₁⋯ℓₙ − 1
    std::size_t pbits, words;          // the size of p in bits and in 64-bit words
    mpz_class R, R_inv;                // R = 2⁶⁴ᴺ and R⁻¹ mod p
};

// The first n − 1 odd primes, then the smallest larger prime ℓₙ for which
// 4·ℓ₁⋯ℓₙ − 1 is prime, all found by GMP's primality tests.
inline derived_set derive_set(std::size_t n)
{
    derived_set d;
    mpz_class ell = 2, prod = 4;
    while (d.primes.size() + 1 < n) {
        mpz_nextprime(ell.get_mpz_t(), ell.get_mpz_t());
        d.primes.push_back(ell.get_ui());
        prod *= ell;
    }
    for (;;) {
        mpz_nextprime(ell.get_mpz_t(), ell.get_mpz_t());
        d.p = prod * ell - 1;
        if (mpz_probab_prime_p(d.p.get_mpz_t(), 40) != 0)
            break;
    }
    d.primes.push_back(ell.get_ui());
    d.pbits = mpz_sizeinbase(d.p.get_mpz_t(), 2);
    d.words = (d.pbits + 63) / 64;
    d.R = pow2(64 * d.words);
    mpz_invert(d.R_inv.get_mpz_t(), d.R.get_mpz_t(), d.p.get_mpz_t());
    return d;
}

// The derivation for set S, computed once.
template <class S> inline derived_set const &gmp_set()
{
    static_assert(prime_count<S> > 0, "no prime count for this set");
    static derived_set const d = derive_set(prime_count<S>);
    return d;
}

template <class S = csidh::params512> inline mpz_class const &gmp_p()
{
    return gmp_set<S>().p;
}
template <class S = csidh::params512> inline mpz_class const &gmp_R()
{
    return gmp_set<S>().R;
}

// The element of the plain integer v (any sign): its representative v·R mod p.
template <class S = csidh::params512> inline csidh::fp_t<S> gmp_enc(mpz_class const &v)
{
    derived_set const &d = gmp_set<S>();
    return from_mpz<csidh::fp_t<S>>(mod(v * d.R, d.p));
}
// The plain integer of a representative (reduced or not): x·R⁻¹ mod p.
template <class S> inline mpz_class gmp_dec(csidh::fp_t<S> const &x)
{
    derived_set const &d = gmp_set<S>();
    return mod(to_mpz(x) * d.R_inv, d.p);
}

// --- A fixed pseudo-random stream ----------------------------------------------

// splitmix64: reproducible, well mixed; nothing here needs more.
struct splitmix64 {
    uint64_t state;
    explicit splitmix64(uint64_t seed) : state(seed) {}
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    // A uniform integer of `bits` bits (below 2^bits).
    mpz_class bits(unsigned long bits)
    {
        mpz_class v = 0;
        for (unsigned long k = 0; k < bits; k += 64)
            v = (v << 64) + from_word(next());
        return mod(v, pow2(bits));
    }
};

// --- Mismatch reports ---------------------------------------------------------------

// Collects the mismatches of one loop: how many, and the first.
struct mismatches {
    std::size_t count = 0;
    std::string first;
    void note(std::string what)
    {
        if (count++ == 0)
            first = std::move(what);
    }
};

// --- Aliasing of x = f(y, z) ---------------------------------------------------------

enum class placement { distinct, x_is_y, x_is_z, y_is_z, all_one };

struct aliasing {
    placement where;
    char const *name;
    bool same_inputs; // y and z are one record: the result is f(y, y)
};

// Every way the output and the two inputs can share records.
inline constexpr aliasing aliasings[] = {
    {placement::distinct, "x, y, z distinct", false},
    {placement::x_is_y, "x is y", false},
    {placement::x_is_z, "x is z", false},
    {placement::y_is_z, "y is z, x distinct", true},
    {placement::all_one, "x, y, z one record", true},
};

template <class Rec, class Flag> struct aliased_outcome {
    Rec x;
    Flag flag;        // what op returned (a carry or borrow), or false when it returns nothing
    bool inputs_kept; // every input record that is not the output still holds its value
};

// Runs op(&x, &y, &z) on records laid out as a says: x starts as garbage unless it
// is an input; when a.same_inputs, y stands for both inputs and z is not used.
template <class Rec, class Op>
inline auto run_aliased(aliasing const &a, Op op, Rec const &y, Rec const &z, Rec const &garbage)
{
    using R =
        decltype(op(static_cast<Rec *>(nullptr), static_cast<Rec const *>(nullptr), static_cast<Rec const *>(nullptr)));
    using Flag = std::conditional_t<std::is_void_v<R>, bool, R>;
    Rec out = garbage, ry = y, rz = a.same_inputs ? y : z;
    Rec *x = &out, *py = &ry, *pz = &rz;
    switch (a.where) {
    case placement::distinct:
        break;
    case placement::x_is_y:
        x = py;
        break;
    case placement::x_is_z:
        x = pz;
        break;
    case placement::y_is_z:
        pz = py;
        break;
    case placement::all_one:
        x = pz = py;
        break;
    }
    Flag flag{};
    if constexpr (std::is_void_v<R>)
        op(x, py, pz);
    else
        flag = op(x, py, pz);
    auto same = [](Rec const &u, Rec const &v) { return std::memcmp(&u, &v, sizeof u) == 0; };
    bool const kept = (x == py || same(*py, y)) && (x == pz || pz == py || same(*pz, z));
    return aliased_outcome<Rec, Flag>{*x, flag, kept};
}

} // namespace csidh_test
