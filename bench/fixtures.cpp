/*
 * Makes inputs for benchmarks: a starting curve, random points and scalars, kernel points and
 * public keys. Randomness comes from the library's generator, so values differ between runs.
 * Kernel points are built by clearing the cofactor of random points.
 */
#include "fixtures.h"
#include "check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fp.h"
#include "rng.h"

using namespace csidh;

namespace bench {

namespace {

// Compares bytes, so z must have the same representation as fp_zero.
template <class S> bool is_infinity(proj_t<S> const *P)
{
    return !std::memcmp(&P->z, &fp_zero<S>, sizeof P->z);
}

} // namespace

template <class S> proj_t<S> fixture<S>::start_curve()
{
    return {fp_zero<S>, fp_one<S>};
}

template <class S> proj_t<S> fixture<S>::random_point()
{
    proj_t<S> P;
    CHECK(fp_random(&P.x));
    fp_copy(&P.z, &fp_one<S>);
    return P;
}

template <class S> uint_of<S> fixture<S>::full_scalar()
{
    constexpr std::size_t bits = set_traits<S>::pbits, N = set_traits<S>::words;
    uint_of<S> k;
    CHECK(randombytes(&k, sizeof k));
    // With pbits = 511, top is bit 62: lower bits stay random, bit 63 is cleared, so every scalar
    // has exactly 511 bits.
    uint64_t const top = uint64_t{1} << ((bits - 1) % 64);
    k.c[N - 1] = (k.c[N - 1] & (top - 1)) | top;
    return k;
}

// ell must be in S::primes; otherwise the cofactor is p + 1 and, on a supersingular curve, the
// loop never ends.
template <class S> proj_t<S> fixture<S>::kernel_point(pt const *A, uint32_t ell)
{
    // 4·∏ of the other primes: p + 1 divided by ell.
    uint_of<S> cofactor;
    uint_set(&cofactor, 4);
    for (uint32_t const q : S::primes)
        if (q != ell)
            uint_mul3_64(&cofactor, &cofactor, q);

    for (;;) {
        proj_t<S> const R = random_point();
        proj_t<S> K;
        xMUL(&K, A, &R, &cofactor);
        // Happens for about one point in ell, so small primes retry most.
        if (is_infinity(&K))
            continue;

        uint_of<S> order;
        uint_set(&order, ell);
        proj_t<S> T;
        xMUL(&T, A, &K, &order);
        // As ell is prime, K ≠ ∞ and [ell]K = ∞ give order exactly ell.
        if (!is_infinity(&T)) {
            std::fprintf(stderr, "kernel_point: [%u]K is not at infinity\n", static_cast<unsigned>(ell));
            std::abort();
        }
        return K;
    }
}

template <class S> public_key_t<S> fixture<S>::random_public_key()
{
    private_key_t<S> priv;
    CHECK(csidh_private(&priv));
    public_key_t<S> pub;
    CHECK(action(&pub, &base_curve<S>, &priv));
    return pub;
}

// The member definitions live here, so each parameter set used elsewhere needs its instantiation.
template struct fixture<params512>;
template struct fixture<params1024>;
template struct fixture<params1792>;
template struct fixture<params2048>;
template struct fixture<params4096>;

} // namespace bench
