// The tests' shared oracle pieces, for every parameter set: conversions between the
// library's records and GMP integers, each set's prime derived with GMP alone, the
// Montgomery maps, a fixed pseudo-random stream, and the table of the aliasings a
// three-record operation x = f(y, z) allows, run through one helper.
#pragma once

#include <gmpxx.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "check.h"
#include "constants.h"
#include "csidh.h"
#include "fp.h"
#include "mont.h"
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

// v mod m in [0, m). Called qualified inside this header: an unqualified call with
// GMP arguments would also find, by argument-dependent lookup, any global mod of an
// including file (the fuzz targets have one).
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
template <> inline constexpr std::size_t prime_count<csidh::params2048> = 231;
template <> inline constexpr std::size_t prime_count<csidh::params4096> = 417;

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
    return from_mpz<csidh::fp_t<S>>(csidh_test::mod(v * d.R, d.p));
}
// The plain integer of a representative (reduced or not): x·R⁻¹ mod p.
template <class S> inline mpz_class gmp_dec(csidh::fp_t<S> const &x)
{
    derived_set const &d = gmp_set<S>();
    return csidh_test::mod(to_mpz(x) * d.R_inv, d.p);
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
        return csidh_test::mod(v, pow2(bits));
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

// --- The sets in test output -------------------------------------------------------

// The name of a typed test's instance for set S: its size, "512", "1024" or "1792"
// (the NameGenerator of TYPED_TEST_SUITE).
struct set_name {
    template <class S> static std::string GetName(int) { return std::to_string(64 * csidh::set_traits<S>::words); }
};

// --- Curves: affine oracles and projective records ------------------------------------

// Arithmetic mod the set's p with GMP, for the curve and isogeny oracles.
template <class S> struct gf {
    static mpz_class const &p() { return gmp_p<S>(); }
    static mpz_class md(mpz_class const &v) { return csidh_test::mod(v, p()); }
    // v⁻¹ mod p. An oracle that divides by zero is broken: it reports and aborts.
    static mpz_class inv(mpz_class const &v)
    {
        mpz_class const m = md(v);
        mpz_class r;
        if (mpz_invert(r.get_mpz_t(), m.get_mpz_t(), p().get_mpz_t()) == 0) {
            std::fprintf(stderr, "oracle: inverse of 0 mod p\n");
            std::abort();
        }
        return r;
    }
    // Whether v is a non-zero square mod p.
    static bool is_square(mpz_class const &v) { return mpz_legendre(md(v).get_mpz_t(), p().get_mpz_t()) == 1; }
    // A square root of the square v: v^((p + 1)/4), as p ≡ 3 mod 4.
    static mpz_class sqrt(mpz_class const &v)
    {
        mpz_class r;
        mpz_class const e = (p() + 1) / 4, m = md(v);
        mpz_powm(r.get_mpz_t(), m.get_mpz_t(), e.get_mpz_t(), p().get_mpz_t());
        return r;
    }
};

// B·y² = x³ + a·x² + x over F_p: B = 1 is the curve, B = −1 (a non-square, as
// p ≡ 3 mod 4) its quadratic twist.
struct affine_model {
    mpz_class a, B;
};

struct affine_point {
    bool inf;
    mpz_class x, y;
};

// P + Q by the chord-and-tangent rule, with y.
template <class S> affine_point affine_add(affine_model const &E, affine_point const &P, affine_point const &Q)
{
    using F = gf<S>;
    if (P.inf)
        return Q;
    if (Q.inf)
        return P;
    mpz_class lambda;
    if (P.x == Q.x) {
        if (F::md(P.y + Q.y) == 0)
            return {true, 0, 0}; // Q = −P, including the points of order 2
        lambda = F::md((3 * P.x * P.x + 2 * E.a * P.x + 1) * F::inv(2 * E.B * P.y));
    } else {
        lambda = F::md((Q.y - P.y) * F::inv(Q.x - P.x));
    }
    mpz_class const x = F::md(E.B * lambda * lambda - E.a - P.x - Q.x);
    return {false, x, F::md(lambda * (P.x - x) - P.y)};
}

template <class S> affine_point affine_neg(affine_point P)
{
    P.y = gf<S>::md(-P.y);
    return P;
}

// [k]P by double-and-add from the top bit of k (k ≥ 0).
template <class S> affine_point affine_mul(affine_model const &E, affine_point const &P, mpz_class const &k)
{
    affine_point R{true, 0, 0};
    for (std::size_t i = mpz_sizeinbase(k.get_mpz_t(), 2); i-- > 0;) {
        R = affine_add<S>(E, R, R);
        if (mpz_tstbit(k.get_mpz_t(), i))
            R = affine_add<S>(E, R, P);
    }
    return R;
}

// Whether the record's z is zero (the library's own test: elements are fully reduced).
template <class S> bool at_infinity(csidh::proj_t<S> const &P)
{
    return std::memcmp(&P.z, &csidh::fp_zero<S>, sizeof P.z) == 0;
}

// The same bytes: what the aliasing and determinism checks compare.
template <class S> bool same_record(csidh::proj_t<S> const &P, csidh::proj_t<S> const &Q)
{
    return std::memcmp(&P, &Q, sizeof P) == 0;
}

// (X1 : Z1) = (X2 : Z2) as projective points; (0 : 0) stands for no point at all.
// The Montgomery factor scales both products alike, so representatives compare directly.
template <class S> bool same_point(csidh::proj_t<S> const &a, csidh::proj_t<S> const &b)
{
    mpz_class const ax = to_mpz(a.x), az = to_mpz(a.z), bx = to_mpz(b.x), bz = to_mpz(b.z);
    if ((ax == 0 && az == 0) || (bx == 0 && bz == 0))
        return false;
    return gf<S>::md(ax * bz - bx * az) == 0;
}

// --- Private and public keys -------------------------------------------------------------

// The exponents of a set's primes, by index (zero-initialised by exponents<S>{}).
template <class S> struct exponents : std::array<int, csidh::set_traits<S>::key_primes> {
};

// The key with exponents e (each in −8 … 7), written by the key format alone: the
// exponent of primes[i] is the 4-bit two's-complement nibble of byte i / 2, the high
// nibble for even i and the low nibble for odd i (a last unpaired nibble stays 0).
template <class S> csidh::private_key_t<S> make_key(exponents<S> const &e)
{
    csidh::private_key_t<S> k{};
    for (std::size_t i = 0; i < e.size(); ++i) {
        auto const nibble = static_cast<unsigned>(e[i]) & 0xfu;
        k.e[i / 2] = static_cast<uint8_t>(k.e[i / 2] | (i % 2 == 0 ? nibble << 4 : nibble));
    }
    return k;
}

// The exponents that are non-zero only at the given indices.
template <class S> exponents<S> sparse(std::initializer_list<std::pair<std::size_t, int>> entries)
{
    exponents<S> e{};
    for (auto const &[i, v] : entries)
        e.at(i) = v;
    return e;
}

// The signed nibble of the key format at index i; i may be the unpaired last nibble
// of a set with an odd number of key primes (index key_primes).
template <class S> int exponent_of(csidh::private_key_t<S> const &k, std::size_t i)
{
    unsigned const nibble = i % 2 == 0 ? k.e[i / 2] >> 4u : k.e[i / 2] & 0xfu;
    return nibble >= 8 ? static_cast<int>(nibble) - 16 : static_cast<int>(nibble);
}

template <class S> exponents<S> negated(exponents<S> e)
{
    for (int &v : e)
        v = -v;
    return e;
}

template <class S> exponents<S> sum(exponents<S> const &a, exponents<S> const &b)
{
    exponents<S> s{};
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = a[i] + b[i];
    return s;
}

// The plain coefficient of a public key, and the key of a plain coefficient.
template <class S> mpz_class plain(csidh::public_key_t<S> const &k)
{
    return gmp_dec(k.A);
}
template <class S> csidh::public_key_t<S> key_of_plain(mpz_class const &a)
{
    return csidh::public_key_t<S>{gmp_enc<S>(a)};
}

template <class S> bool same_key(csidh::public_key_t<S> const &a, csidh::public_key_t<S> const &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// out = the action of the key with exponents e on in.
template <class S> csidh::public_key_t<S> act(csidh::public_key_t<S> const &in, exponents<S> const &e)
{
    csidh::private_key_t<S> const k = make_key(e);
    csidh::public_key_t<S> out;
    CHECK(csidh::action(&out, &in, &k));
    return out;
}

} // namespace csidh_test
