// The CSIDH key exchange for every parameter set: parameters, private keys,
// validation of public keys and the class-group action on supersingular
// Montgomery curves. The 512-bit set has the plain names (private_key, public_key,
// base, primes); the others carry their size (private_key1024, public_key1792, …).
// The operations are templates on the set, deduced from the key types; each set's
// instances are compiled once, in the key-exchange module.
//
// Nothing here is constant-time: the group action branches and draws points in ways
// that depend on the private key. This is the reference; csidh_ct.h has the
// constant-time exchange, with the same keys and results.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "constants.h"
#include "fp.h"
#include "mont.h"
#include "params.h"
#include "sets.h"
#include "status.h"
#include "u512.h"

namespace csidh {

// A set's exponents as 4-bit two's-complement nibbles, one for each of its key
// primes (set_traits::key_primes, the first ones of its table): the exponent of
// primes[i] is the high nibble of e[i / 2] for even i and the low nibble for odd i
// (for an odd number of key primes the last nibble is 0).
template <class S> struct private_key_t {
    uint8_t e[(set_traits<S>::key_primes + 1) / 2];
};

// A key of the batched key space (csidh_ct_batched.h): the exponent of every prime of
// the set as a two's-complement byte, e[i] for primes[i] (within −127 … 127 in the key
// space), a record of its own so that it is not taken for a key of the box key space.
template <class S> struct batched_private_key_t {
    uint8_t e[set_traits<S>::num_primes];
};

// A key of a set's first batched key space (csidh_ct_batched.h), whose exponents stay
// within −7 … 7: the exponent of every prime of the set as a 4-bit two's-complement
// nibble, in the layout of private_key_t. Kept so that the keys drawn from it still
// work; new keys are batched_private_key_t.
template <class S> struct batched_private_key_v1_t {
    uint8_t e[(set_traits<S>::num_primes + 1) / 2];
};

// A Montgomery coefficient A (Montgomery form, fully reduced): a public key or a
// shared secret.
template <class S> struct public_key_t {
    fp_t<S> A;
};

// The starting curve y² = x³ + x (A = 0).
template <class S> inline constexpr public_key_t<S> base_curve = {};

// --- The 512-bit set ----------------------------------------------------------

inline constexpr std::size_t num_primes = set_traits<params512>::num_primes;
inline constexpr int max_exponent = params512::bound;

// The odd primes 3 … 373, then 587: p + 1 = 4·∏ primes.
inline constexpr std::array<uint32_t, num_primes> primes = std::to_array(params512::primes);

static_assert(primes.size() == 74 && max_exponent == 5);
static_assert(primes[0] == 3 && primes[72] == 373 && primes[num_primes - 1] == 587);

using private_key = private_key_t<params512>;
using public_key = public_key_t<params512>;
static_assert(sizeof(private_key) == 37 && sizeof(public_key) == 64);

inline constexpr public_key base = {};

// The acceptance threshold of validate, ⌊√p⌋ (set_traits::sqrt_p explains why it
// is sound). The name is historical: the value is √p, not 4·√p.
inline constexpr u512 four_sqrt_p = set_traits<params512>::sqrt_p;

// --- The larger sets -------------------------------------------------------------

using private_key1024 = private_key_t<params1024>;
using public_key1024 = public_key_t<params1024>;
using private_key1792 = private_key_t<params1792>;
using public_key1792 = public_key_t<params1792>;
static_assert(sizeof(private_key1024) == 65 && sizeof(public_key1024) == 128);
static_assert(sizeof(private_key1792) == 104 && sizeof(public_key1792) == 224);

// The post-quantum sizes: exponents on the first 162 primes only, the same key
// record for both.
using private_key2048 = private_key_t<params2048>;
using public_key2048 = public_key_t<params2048>;
using private_key4096 = private_key_t<params4096>;
using public_key4096 = public_key_t<params4096>;
static_assert(sizeof(private_key2048) == 81 && sizeof(public_key2048) == 256);
static_assert(sizeof(private_key4096) == 81 && sizeof(public_key4096) == 512);

inline constexpr public_key1024 const &base1024 = base_curve<params1024>;
inline constexpr public_key1792 const &base1792 = base_curve<params1792>;

// --- Operations -------------------------------------------------------------------

// Which validation csidh runs on its input: validate's certificate, or validate_fast's
// one point.
enum class validation : uint8_t { certificate, one_point };

// The key-exchange operations of one set, compiled in the key-exchange module; call
// them through the functions below.
template <class S> struct exchange {
    static status csidh_private(private_key_t<S> *priv);
    static status validate(public_key_t<S> const *in);
    static status validate_fast(public_key_t<S> const *in);
    static status action(public_key_t<S> *out, public_key_t<S> const *in, private_key_t<S> const *priv);
    static status csidh(public_key_t<S> *out, public_key_t<S> const *in, private_key_t<S> const *priv, validation v);
    static status action(public_key_t<S> *out, public_key_t<S> const *in, batched_private_key_t<S> const *priv);
    static status csidh(public_key_t<S> *out, public_key_t<S> const *in, batched_private_key_t<S> const *priv,
                        validation v);
    static status action(public_key_t<S> *out, public_key_t<S> const *in, batched_private_key_v1_t<S> const *priv);
    static status csidh(public_key_t<S> *out, public_key_t<S> const *in, batched_private_key_v1_t<S> const *priv,
                        validation v);
};

// Every function below draws from the library's random source (rng.h); when the
// source fails, it returns that failure (status::random_failure()) with its output
// zero, never a rejection. Every loop that draws until a draw is usable is bounded:
// a source that returns bytes but none usable (constant bytes, say) is reported as
// random_source_failed once a bound is reached, which a genuine source reaches with
// probability below 2⁻¹⁶⁰.

// Overwrites *priv with a fresh key whose exponents are uniform on −bound … bound,
// drawn by rejection sampling from 64-byte batches of random bytes. ok, or the
// source's failure.
template <class S> inline status csidh_private(private_key_t<S> *priv)
{
    return exchange<S>::csidh_private(priv);
}

// ok when the curve y² = x³ + A·x² + x is supersingular, decided by random points
// whose order is shown to exceed √p, else rejected: a deterministic certificate, drawing
// until a point decides (about seven ladders' work). Rejects A ≥ p and the singular
// A = ±2 outright (without drawing). Variable-time. The reference csidh uses it;
// validate_fast below is the one-ladder test of the other exchanges.
template <class S> inline status validate(public_key_t<S> const *in)
{
    return exchange<S>::validate(in);
}

// ok when the curve y² = x³ + A·x² + x is supersingular, decided by one random point
// P (x uniform on F_p without 0, on the curve or its twist) and [p + 1]P = ∞: one
// Montgomery ladder over the bits of p. The base curve (A = 0) is accepted without
// drawing; A ≥ p and A = ±2 are rejected without drawing. A curve that is not
// supersingular passes with probability below 9/√p (2⁻²⁵¹ in the 512-bit set, less in
// the others), whatever the curve. Variable-time: the curve is public. Every exchange
// but the reference csidh validates with it.
template <class S> inline status validate_fast(public_key_t<S> const *in)
{
    return exchange<S>::validate_fast(in);
}

// out = the class-group action of priv on the supersingular curve in (which must
// pass validate; not tested). out may be in. ok, or the source's failure.
// Variable-time: branches on the key.
template <class S> inline status action(public_key_t<S> *out, public_key_t<S> const *in, private_key_t<S> const *priv)
{
    return exchange<S>::action(out, in, priv);
}

// Validates in with validate, or validate_fast when v says so (the base curve passes
// without either) and, if it passes, out = action(in, priv) and returns ok; if it
// fails validation, out = a random field element and returns rejected. out may be in.
template <class S> inline status csidh(public_key_t<S> *out, public_key_t<S> const *in, private_key_t<S> const *priv,
                                       validation v = validation::certificate)
{
    return exchange<S>::csidh(out, in, priv, v);
}

// The same two for a key of the batched key space: every exponent of the record, on
// every prime of the set, applied as it is (−128 … 127, or −8 … 7 for the nibbles of
// batched_private_key_v1_t; the key space is not checked). Variable-time, as above.
template <class S>
inline status action(public_key_t<S> *out, public_key_t<S> const *in, batched_private_key_t<S> const *priv)
{
    return exchange<S>::action(out, in, priv);
}
template <class S> inline status csidh(public_key_t<S> *out, public_key_t<S> const *in,
                                       batched_private_key_t<S> const *priv, validation v = validation::certificate)
{
    return exchange<S>::csidh(out, in, priv, v);
}
template <class S>
inline status action(public_key_t<S> *out, public_key_t<S> const *in, batched_private_key_v1_t<S> const *priv)
{
    return exchange<S>::action(out, in, priv);
}
template <class S> inline status csidh(public_key_t<S> *out, public_key_t<S> const *in,
                                       batched_private_key_v1_t<S> const *priv, validation v = validation::certificate)
{
    return exchange<S>::csidh(out, in, priv, v);
}

} // namespace csidh
