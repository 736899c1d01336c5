// The constant-time class-group action and key exchange, for every parameter set:
// the same keys and bit-for-bit the same results as action and csidh (csidh.h),
// computed so that no branch and no memory address depends on the private key or
// on anything derived from it.
//
// What is protected: running time and memory access patterns that depend on the
// private key (the exponents, the intermediate curves, the shared secret). What
// may vary: the work done on the random points drawn along the way (a point whose
// kernel turns out trivial, hence the number of rounds), which depends on fresh
// randomness alone. Not protected: power consumption, electromagnetic emanations,
// faults.
#pragma once

#include "csidh.h"
#include "params.h"
#include "sets.h"

namespace csidh {

// The constant-time operations of one set, compiled in their own module; call them
// through the functions below.
template <class S> struct exchange_ct {
    static status action_ct(public_key_t<S> *out, public_key_t<S> const *in, private_key_t<S> const *priv);
    static status csidh_ct(public_key_t<S> *out, public_key_t<S> const *in, private_key_t<S> const *priv);
    static bool exponents_in_bound(private_key_t<S> const *priv);
};

// True when every exponent of priv lies in −bound … bound and the padding nibble of an
// odd number of key primes (1792) is 0: the keys action_ct and csidh_ct accept. Branch-free scan of all exponents; the
// result is the one bit of the key it reveals.
template <class S> [[nodiscard]] inline bool exponents_in_bound(private_key_t<S> const *priv)
{
    return exchange_ct<S>::exponents_in_bound(priv);
}

// out = action(in, priv) (the same bytes) for a supersingular in (not tested) and a
// key whose exponents all lie in −bound … bound, and returns ok. A key with any
// exponent outside that range leaves out = a random field element and returns
// rejected. The rounds are bounded: a random source that gives no usable points
// (constant bytes, say) exhausts them, and so may a curve that is not supersingular,
// which is not tested; that returns random_source_failed with out zero (a genuine
// source on a supersingular curve: probability below 2⁻¹⁶⁰). out may be in. Constant-time in the key and the curves;
// the order of each prime's real and dummy steps is drawn afresh. Clears the key-derived working state before
// returning, also when the random source fails (its failure is returned, out zero).
template <class S>
inline status action_ct(public_key_t<S> *out, public_key_t<S> const *in, private_key_t<S> const *priv)
{
    return exchange_ct<S>::action_ct(out, in, priv);
}

// Validates in with validate_fast (variable-time: it is public; the base curve passes
// without a draw) and checks that every exponent of priv
// lies in −bound … bound (branch-free scan, one branch on its outcome); if both hold,
// out = action_ct(in, priv) and returns its status (ok but with a chance below
// 2⁻¹⁶⁰, random_source_failed), else out = a random field element and returns rejected. out may be in. Equal
// to csidh for keys in range. A failure of the random source is returned as such,
// with out zero.
template <class S> inline status csidh_ct(public_key_t<S> *out, public_key_t<S> const *in, private_key_t<S> const *priv)
{
    return exchange_ct<S>::csidh_ct(out, in, priv);
}

} // namespace csidh
