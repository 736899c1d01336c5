// Fuzzes validate and the key-exchange entry csidh on arbitrary 64-byte public keys.
//
// Input: bytes 0 … 63 are the key's record (any 512-bit value, reduced or not);
// bit 0 of byte 64 makes the output the same record as the input; the bytes after
// it are the first random bytes the library draws (its random points), after which
// a stream seeded from the whole input takes over, so every run reproduces.
//
// The verdict must be exactly GMP's: accepted when the record is below p, the
// coefficient is not ±2 and the curve y² = x³ + a·x² + x has p + 1 points, which
// plain affine arithmetic decides from [p + 1]·P for a random point P of the curve
// (for an ordinary curve a random point's order is almost never a divisor of both
// p + 1 and the group order). Records of p or more and a = ±2 must be rejected
// by every call of validate, whatever points it draws. An accepted key yields a
// reduced coefficient of a supersingular curve that the inverse private key maps
// back to the input; a rejected one yields a reduced random element.
#include <gmpxx.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "csidh.h"
#include "fp.h"
#include "fuzz_util.h"
#include "scripted_rng.h"

using namespace csidh;

namespace {

mpz_class const &P = gmp_p();

// One 3-isogeny step up and one 5-isogeny step down, and its inverse: a private key
// cheap enough to apply on every accepted input.
constexpr private_key key = {{0x1f}};
constexpr private_key inverse_key = {{0xf1}};

// splitmix64, for the oracle's own random points and the library's random stream.
uint64_t mix(uint64_t *state)
{
    uint64_t z = (*state += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
}

uint64_t hash(uint8_t const *data, std::size_t size)
{
    uint64_t h = 0xcbf29ce484222325; // FNV-1a
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 0x100000001b3;
    return h;
}

// Points of y² = x³ + a·x² + x over F_p in affine coordinates, with the point at
// infinity as a flag.
struct Point {
    mpz_class x, y;
    bool infinity;
};

mpz_class inverse(mpz_class const &v)
{
    mpz_class r;
    mpz_invert(r.get_mpz_t(), v.get_mpz_t(), P.get_mpz_t());
    return r;
}

Point add(Point const &s, Point const &t, mpz_class const &a)
{
    if (s.infinity)
        return t;
    if (t.infinity)
        return s;
    mpz_class lambda;
    if (s.x == t.x) {
        if (mod(s.y + t.y, P) == 0)
            return {0, 0, true}; // t = −s, including the points of order 2
        lambda = mod((3 * s.x * s.x + 2 * a * s.x + 1) * inverse(mod(2 * s.y, P)), P);
    } else {
        lambda = mod((t.y - s.y) * inverse(mod(t.x - s.x, P)), P);
    }
    mpz_class const x = mod(lambda * lambda - a - s.x - t.x, P);
    return {x, mod(lambda * (s.x - x) - s.y, P), false};
}

Point multiply(Point const &s, mpz_class const &n, mpz_class const &a)
{
    Point r{0, 0, true};
    for (std::size_t i = mpz_sizeinbase(n.get_mpz_t(), 2); i-- > 0;) {
        r = add(r, r, a);
        if (mpz_tstbit(n.get_mpz_t(), i))
            r = add(r, s, a);
    }
    return r;
}

// True when the smooth curve of coefficient a (plain, a² ≠ 4) has p + 1 points.
bool has_p_plus_1_points(mpz_class const &a, uint64_t seed)
{
    mpz_class const exponent = (P + 1) / 4; // square roots, p ≡ 3 mod 4
    for (;;) {
        mpz_class x = 0;
        for (int i = 0; i < 8; ++i)
            x = (x << 64) + mpz_class(static_cast<unsigned long>(mix(&seed)));
        x = mod(x, P);
        mpz_class const rhs = mod(((x + a) * x + 1) * x, P);
        if (mpz_legendre(rhs.get_mpz_t(), P.get_mpz_t()) != 1)
            continue; // not the x-coordinate of a point of order above 2
        mpz_class y;
        mpz_powm(y.get_mpz_t(), rhs.get_mpz_t(), exponent.get_mpz_t(), P.get_mpz_t());
        return multiply({x, y, false}, P + 1, a).infinity;
    }
}

enum class Kind { unreduced, singular, ordinary, supersingular };

char const *describe(Kind k)
{
    switch (k) {
    case Kind::unreduced:
        return "a record of p or more";
    case Kind::singular:
        return "a = ±2, a singular cubic";
    case Kind::ordinary:
        return "a curve without p + 1 points";
    default:
        return "a supersingular curve";
    }
}

// What the record v describes; validate must accept exactly the supersingular curves.
Kind classify(mpz_class const &v, uint64_t seed)
{
    if (v >= P)
        return Kind::unreduced;
    mpz_class const a = mod(v * gmp_R_inv(), P);
    if (mod(a * a, P) == 4)
        return Kind::singular;
    return has_p_plus_1_points(a, seed) ? Kind::supersingular : Kind::ordinary;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, std::size_t size)
{
    ByteReader in(data, size);
    public_key pub;
    in.bytes(&pub, sizeof pub);
    bool const same_record = in.byte() & 1;
    std::size_t script_len;
    uint8_t const *script = in.rest(&script_len);

    rng_reset(hash(data, size));
    rng_script(script, script_len < 4096 ? script_len : 4096);

    mpz_class const v = to_mpz(pub.A);
    Kind const kind = classify(v, hash(data, size < 64 ? size : 64));
    std::string const what = "csidh of " + hex(v) + (same_record ? " in place" : "") + ", " + describe(kind);

    public_key out, copy = pub;
    public_key *const result = same_record ? &copy : &out;
    bool const accepted = csidh(result, &copy, &key);

    require(accepted == (kind == Kind::supersingular), what + (accepted ? ": accepted" : ": rejected"));
    mpz_class const r = to_mpz(result->A);
    require(r < P, what + ": unreduced output " + hex(r));

    if (kind == Kind::unreduced || kind == Kind::singular) {
        // These must be turned away before any point is drawn: a check that let them
        // through to the random points would accept them for some draws and not
        // others (for a = ±2 about every other time), so one call proves little.
        for (int i = 0; i < 16; ++i)
            require(!validate(&pub), what + ": accepted by validate");
    }
    if (!accepted)
        return 0;

    require(classify(r, hash(data, size) + 1) == Kind::supersingular,
            what + ": output " + hex(r) + " is not supersingular");
    public_key back;
    action(&back, result, &inverse_key);
    require(!std::memcmp(&back, &pub, sizeof pub), what + ": the inverse key gives " + hex(to_mpz(back.A)));
    return 0;
}
