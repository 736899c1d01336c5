// Inputs shared by the timing program and the counting program, for every
// parameter set, built on whichever copy of the library the program links.
#pragma once

#include <cstddef>
#include <cstdint>

#include "constants.h"
#include "csidh.h"
#include "mont.h"
#include "params.h"

namespace bench {

// How the benchmarks treat a set: its name in benchmark names ("512/fp_mul3") and
// the default runs of each key-exchange operation. The larger sets get fewer runs:
// one exchange costs several times the 512-bit set's.
template <class S> struct set_info;
template <> struct set_info<csidh::params512> {
    static constexpr char const *name = "512";
    static constexpr unsigned exchange_runs = 101;
};
template <> struct set_info<csidh::params1024> {
    static constexpr char const *name = "1024";
    static constexpr unsigned exchange_runs = 31;
};
template <> struct set_info<csidh::params1792> {
    static constexpr char const *name = "1792";
    static constexpr unsigned exchange_runs = 15;
};
template <> struct set_info<csidh::params2048> {
    static constexpr char const *name = "2048";
    static constexpr unsigned exchange_runs = 9;
};
template <> struct set_info<csidh::params4096> {
    static constexpr char const *name = "4096";
    static constexpr unsigned exchange_runs = 5;
};

// The degrees of the isogeny benchmarks: the smallest prime of the set, the middle
// one of its key primes, and the largest key prime.
template <class S> constexpr uint32_t isogeny_degrees[3] = {
    S::primes[0], S::primes[csidh::set_traits<S>::key_primes / 2], S::primes[csidh::set_traits<S>::key_primes - 1]};

// Public keys validated in turn by the validate benchmarks, each made by one action.
inline constexpr std::size_t validate_pool = 8;

// The fixtures of one set, compiled once for each set in fixtures.cpp.
template <class S> struct fixture {
    using pt = csidh::proj_t<S>;

    // The starting curve y² = x³ + x as (A : C) = (0 : 1).
    static pt start_curve();

    // (x : 1) for a uniformly random x: a point of the curve or of its twist.
    static pt random_point();

    // A random scalar of exactly as many bits as p (the top bit set): a ladder of
    // set_traits<S>::pbits steps, the longest a reduced scalar needs.
    static csidh::uint_of<S> full_scalar();

    // A point of order exactly ell on the supersingular curve A (C = 1), ell one of
    // the set's primes: [(p + 1)/ell] of random points until one is not at infinity.
    // Aborts if the result is not killed by ell.
    static pt kernel_point(pt const *A, uint32_t ell);

    // The public key of a fresh random private key.
    static csidh::public_key_t<S> random_public_key();
};

} // namespace bench
