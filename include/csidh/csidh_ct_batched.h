// The batched key space and its constant-time action, for every parameter set: the
// sibling of csidh_ct.h for keys drawn from another distribution.
//
// A batched key groups the primes of a set into consecutive batches and bounds the sum
// of the absolute exponents within each batch instead of each exponent. Its action is
// the same class-group action (the reference action on the same exponents gives the
// same bytes); the constant-time form takes one step per batch and round, of a degree
// chosen secretly among the batch's primes, so that its running time and memory
// accesses depend on neither the exponents nor the batch's choices. The batches and
// bounds of each set are in csidh_ct_batches.h (generated).
//
// Two records, each with its key space: batched_private_key_t (a signed byte per prime,
// the current key space of each set) and batched_private_key_v1_t (a nibble per prime,
// exponents within −7 … 7: the first key spaces, whose keys stay usable). Every
// function below takes either; the record decides the key space. In 1024, 1792, 2048
// and 4096 the two key spaces are the same batches and bounds.
//
// What is protected and what may vary: as for action_ct (csidh_ct.h).
#pragma once

#include <concepts>
#include <cstdint>

#include "csidh.h"
#include "params.h"
#include "sets.h"
#include "status.h"

namespace csidh {

// A batched private key (batched_private_key_t, csidh.h): the exponent of every prime of
// the set as a two's-complement byte, e[i] for the i-th prime. The primes beyond those
// of the set's batches carry zero.
using batched_private_key = batched_private_key_t<params512>;
using batched_private_key1024 = batched_private_key_t<params1024>;
using batched_private_key1792 = batched_private_key_t<params1792>;
using batched_private_key2048 = batched_private_key_t<params2048>;
using batched_private_key4096 = batched_private_key_t<params4096>;
static_assert(sizeof(batched_private_key) == 74 && sizeof(batched_private_key1792) == 207);
static_assert(sizeof(batched_private_key2048) == 231 && sizeof(batched_private_key4096) == 417);

// A key of the first batched key spaces (batched_private_key_v1_t, csidh.h): the
// exponents as 4-bit two's-complement nibbles, in the layout of private_key_t (high
// nibble of e[i / 2] for even i).
using batched_private_key_v1 = batched_private_key_v1_t<params512>;
using batched_private_key1024_v1 = batched_private_key_v1_t<params1024>;
using batched_private_key1792_v1 = batched_private_key_v1_t<params1792>;
using batched_private_key2048_v1 = batched_private_key_v1_t<params2048>;
using batched_private_key4096_v1 = batched_private_key_v1_t<params4096>;
static_assert(sizeof(batched_private_key_v1) == 37 && sizeof(batched_private_key1792_v1) == 104);
static_assert(sizeof(batched_private_key2048_v1) == 116 && sizeof(batched_private_key4096_v1) == 209);

// The batched operations of one set, compiled in their own module; call them through
// the functions below.
template <class S> struct exchange_ct_batched {
    static status csidh_private_batched(batched_private_key_t<S> *priv);
    static status csidh_private_batched(batched_private_key_v1_t<S> *priv);
    static bool in_batched_keyspace(batched_private_key_t<S> const *priv);
    static bool in_batched_keyspace(batched_private_key_v1_t<S> const *priv);
    static status action_ct_batched(public_key_t<S> *out, public_key_t<S> const *in,
                                    batched_private_key_t<S> const *priv);
    static status action_ct_batched(public_key_t<S> *out, public_key_t<S> const *in,
                                    batched_private_key_v1_t<S> const *priv);
    static status csidh_ct_batched(public_key_t<S> *out, public_key_t<S> const *in,
                                   batched_private_key_t<S> const *priv);
    static status csidh_ct_batched(public_key_t<S> *out, public_key_t<S> const *in,
                                   batched_private_key_v1_t<S> const *priv);
    static double batched_key_bits();
    static double batched_v1_key_bits();
};

// Either batched record of set S, for the templates below.
template <class Key, class S>
concept batched_key_of = std::same_as<Key, batched_private_key_t<S>> || std::same_as<Key, batched_private_key_v1_t<S>>;

// Whether set S has a batched key space (the sets of CSIDH_FOR_EACH_BATCHED_SET).
template <class S> inline constexpr bool has_batched_keyspace = false;
#define CSIDH_HAS_BATCHED(S) template <> inline constexpr bool has_batched_keyspace<S> = true;
CSIDH_FOR_EACH_BATCHED_SET(CSIDH_HAS_BATCHED)
#undef CSIDH_HAS_BATCHED

// Overwrites *priv with a key drawn exactly uniformly from its record's batched key
// space, from the random source, and returns ok. Constant-time in the key drawn: the
// work varies only with rejections of random draws, which are independent of the key
// returned. Wipes its working state and scrubs the dead stack below the caller. When
// the random source fails, returns its failure with *priv zero.
template <class S> inline status csidh_private_batched(batched_private_key_t<S> *priv)
{
    return exchange_ct_batched<S>::csidh_private_batched(priv);
}
template <class S> inline status csidh_private_batched(batched_private_key_v1_t<S> *priv)
{
    return exchange_ct_batched<S>::csidh_private_batched(priv);
}

// True when priv lies in its record's batched key space: every batch within its bound,
// every exponent within −127 … 127 (−7 … 7 for batched_private_key_v1_t), and zero
// exponents for the primes of no batch (and, in a batched_private_key_v1_t over an odd
// number of primes, in the padding nibble). Branch-free scan; the result is the one bit of
// the key it reveals.
template <class S> [[nodiscard]] inline bool in_batched_keyspace(batched_private_key_t<S> const *priv)
{
    return exchange_ct_batched<S>::in_batched_keyspace(priv);
}
template <class S> [[nodiscard]] inline bool in_batched_keyspace(batched_private_key_v1_t<S> const *priv)
{
    return exchange_ct_batched<S>::in_batched_keyspace(priv);
}

// out = action(in, the exponents of priv), the same bytes as the reference, for a
// supersingular in (not tested) and a key of the batched key space, and returns ok; any
// other key leaves out = a random field element and returns rejected. out may be in.
// Constant-time in the key and the curves; clears the key-derived working state before
// returning, also when the random source fails (its failure is returned, out zero).
template <class S, batched_key_of<S> Key>
inline status action_ct_batched(public_key_t<S> *out, public_key_t<S> const *in, Key const *priv)
{
    return exchange_ct_batched<S>::action_ct_batched(out, in, priv);
}

// Validates in with validate_fast (variable-time: it is public; the base curve passes
// without a draw) and checks that priv lies in the batched
// key space (branch-free, one branch on the outcome); if both hold, out =
// action_ct_batched(in, priv) and returns ok, else out = a random field element and
// returns rejected. out may be in. A failure of the random source is returned as
// such, with out zero.
template <class S, batched_key_of<S> Key>
inline status csidh_ct_batched(public_key_t<S> *out, public_key_t<S> const *in, Key const *priv)
{
    return exchange_ct_batched<S>::csidh_ct_batched(out, in, priv);
}

// log₂ of the number of keys of the set's batched key space (at least 256), and of its
// first batched key space (batched_private_key_v1_t).
template <class S> inline double batched_key_bits()
{
    return exchange_ct_batched<S>::batched_key_bits();
}
template <class S> inline double batched_v1_key_bits()
{
    return exchange_ct_batched<S>::batched_v1_key_bits();
}

} // namespace csidh
