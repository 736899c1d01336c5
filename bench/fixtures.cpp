#include "fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fp.h"
#include "rng.h"

using namespace csidh;

namespace {

bool is_infinity(proj_point const *P)
{
    return !std::memcmp(&P->z, &fp_0, sizeof(fp));
}

} // namespace

proj_point base_curve()
{
    return {fp_0, fp_1};
}

proj_point random_point()
{
    proj_point P;
    fp_random(&P.x);
    fp_copy(&P.z, &fp_1);
    return P;
}

u512 random_scalar_511()
{
    u512 k;
    randombytes(&k, sizeof k);
    k.c[7] = (k.c[7] & ~(uint64_t{3} << 62)) | uint64_t{1} << 62;
    return k;
}

proj_point kernel_point(proj_point const *A, uint32_t ell)
{
    // 4·∏ of the other primes: p + 1 divided by ell.
    u512 cofactor;
    u512_set(&cofactor, 4);
    for (uint32_t const q : primes)
        if (q != ell)
            u512_mul3_64(&cofactor, &cofactor, q);

    for (;;) {
        proj_point const R = random_point();
        proj_point K;
        xMUL(&K, A, &R, &cofactor);
        if (is_infinity(&K))
            continue;

        u512 order;
        u512_set(&order, ell);
        proj_point T;
        xMUL(&T, A, &K, &order);
        if (!is_infinity(&T)) {
            std::fprintf(stderr, "kernel_point: [%u]K is not at infinity\n", static_cast<unsigned>(ell));
            std::abort();
        }
        return K;
    }
}

public_key random_public_key()
{
    private_key priv;
    csidh_private(&priv);
    public_key pub;
    action(&pub, &base, &priv);
    return pub;
}
