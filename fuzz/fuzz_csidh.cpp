// Fuzzes validate, validate_fast and the key-exchange entry csidh of every parameter set on
// arbitrary public-key records.
//
// Input: bytes 0 … 63 are the first 64 bytes of the key's record (any value,
// reduced or not); byte 64 is the option byte: bit 0 makes the output the same
// record as the input, and (bits 1 and 2) mod 3 selects the set, 0 the 512-bit one
// (so the inputs written before the larger sets existed keep their meaning), 1 the
// 1024-bit and 2 the 1792-bit set, whose records' remaining 64 or 160 bytes follow
// the option byte. The bytes after the record are the first random bytes the
// library draws (its random points), after which a stream seeded from the whole
// input takes over, so every run reproduces.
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

#include "check.h"
#include "csidh.h"
#include "fp.h"
#include "fuzz_util.h"
#include "scripted_rng.h"
#include "test_util.h"

using namespace csidh;
using csidh_test::affine_model;
using csidh_test::affine_mul;
using csidh_test::affine_point;
using csidh_test::gf;
using csidh_test::splitmix64;

namespace {

uint64_t hash(uint8_t const *data, std::size_t size)
{
    uint64_t h = 0xcbf29ce484222325; // FNV-1a
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 0x100000001b3;
    return h;
}

// True when the smooth curve of coefficient a (plain, a² ≠ 4) has p + 1 points.
template <class S> bool has_p_plus_1_points(mpz_class const &a, uint64_t seed)
{
    using F = gf<S>;
    splitmix64 stream(seed);
    for (;;) {
        mpz_class const x = F::md(stream.bits(64 * set_traits<S>::words));
        mpz_class const rhs = F::md(((x + a) * x + 1) * x);
        if (!F::is_square(rhs))
            continue; // not the x-coordinate of a point of order above 2
        return affine_mul<S>(affine_model{a, 1}, affine_point{false, x, F::sqrt(rhs)}, F::p() + 1).inf;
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
template <class S> Kind classify(mpz_class const &v, uint64_t seed)
{
    using F = gf<S>;
    if (v >= F::p())
        return Kind::unreduced;
    mpz_class const a = gmp_dec(from_mpz<fp_t<S>>(v));
    if (F::md(a * a) == 4)
        return Kind::singular;
    return has_p_plus_1_points<S>(a, seed) ? Kind::supersingular : Kind::ordinary;
}

// One step up by 3 and one down by 5, and its inverse: a private key cheap enough
// to apply on every accepted input.
template <class S> private_key_t<S> key(bool inverse)
{
    private_key_t<S> k{};
    k.e[0] = inverse ? 0xf1 : 0x1f;
    return k;
}

template <class S> void run(public_key_t<S> const &pub, bool same_record, uint8_t const *script, std::size_t script_len,
                            uint64_t input_hash, uint64_t record_hash)
{
    rng_reset(input_hash);
    rng_script(script, script_len < 4096 ? script_len : 4096);

    mpz_class const v = to_mpz(pub.A);
    Kind const kind = classify<S>(v, record_hash);
    std::string const what = "csidh-" + std::to_string(64 * set_traits<S>::words) + " of " + hex(v) +
                             (same_record ? " in place" : "") + ", " + describe(kind);

    public_key_t<S> out, copy = pub;
    public_key_t<S> *const result = same_record ? &copy : &out;
    private_key_t<S> const k = key<S>(false), back_key = key<S>(true);
    bool const accepted = csidh::csidh(result, &copy, &k) == csidh::status::ok;

    require(accepted == (kind == Kind::supersingular), what + (accepted ? ": accepted" : ": rejected"));
    mpz_class const r = to_mpz(result->A);
    require(r < gf<S>::p(), what + ": unreduced output " + hex(r));

    if (kind == Kind::unreduced || kind == Kind::singular) {
        // These must be turned away before any point is drawn: a check that let them
        // through to the random points would accept them for some draws and not
        // others (for a = ±2 about every other time), so one call proves little.
        for (int i = 0; i < 16; ++i) {
            require(!validate(&pub), what + ": accepted by validate");
            require(!validate_fast(&pub), what + ": accepted by validate_fast");
        }
    }
    // The one-point test, on the stream alone: its soundness rests on a random point,
    // which a scripted one need not be.
    rng_reset(input_hash + 2);
    require((validate_fast(&pub) == csidh::status::ok) == (kind == Kind::supersingular),
            what + ": validate_fast disagrees");
    if (!accepted)
        return;

    require(classify<S>(r, input_hash + 1) == Kind::supersingular,
            what + ": output " + hex(r) + " is not supersingular");
    public_key_t<S> back;
    CHECK(action(&back, result, &back_key));
    require(!std::memcmp(&back, &pub, sizeof pub), what + ": the inverse key gives " + hex(to_mpz(back.A)));
}

// Reads the record of set S around the option byte (see the top of the file) and runs.
template <class S> void decode_and_run(uint8_t const *data, std::size_t size, uint8_t option)
{
    ByteReader in(data, size);
    public_key_t<S> pub;
    auto *const bytes = reinterpret_cast<uint8_t *>(&pub.A);
    in.bytes(bytes, 64);
    in.byte(); // the option byte, already read
    in.bytes(bytes + 64, sizeof pub.A - 64);
    std::size_t script_len;
    uint8_t const *script = in.rest(&script_len);
    run<S>(pub, option & 1, script, script_len, hash(data, size), hash(bytes, sizeof pub.A));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, std::size_t size)
{
    uint8_t const option = size > 64 ? data[64] : 0;
    switch (((option >> 1) & 3) % 3) {
    case 0:
        decode_and_run<params512>(data, size, option);
        break;
    case 1:
        decode_and_run<params1024>(data, size, option);
        break;
    default:
        decode_and_run<params1792>(data, size, option);
        break;
    }
    return 0;
}
