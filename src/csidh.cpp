#include "csidh.h"

#include <cstring>
#include <string.h> // memcmp unqualified, as the check in action spells it

#include "check.h"
#include "rng.h"

namespace {

// The exponent of primes[i], −8 … 7: the signed nibble of the private key.
int exponent(private_key const *priv, std::size_t i)
{
    uint8_t byte = priv->e[i / 2];
    if (i % 2 == 1)
        byte = static_cast<uint8_t>(byte << 4);
    // The arithmetic shift of the signed byte sign-extends its high nibble.
    return static_cast<int8_t>(byte) >> 4;
}

bool is_infinity(proj_point const *P)
{
    return !std::memcmp(&P->z, &fp_0, sizeof(fp));
}

// True when A is the representative of an integer below p, that is when decoding and
// re-encoding it gives back the same bytes (both reduce any 512-bit value mod p).
bool is_reduced(fp const *A)
{
    u512 plain;
    fp again;
    fp_dec(&plain, A);
    fp_enc(&again, &plain);
    return !std::memcmp(&again, A, sizeof(fp));
}

// True for A = 2 and A = −2, where x³ + A·x² + x = x·(x ± 1)² is singular.
bool is_singular(fp const *A)
{
    fp two, minus_two;
    fp_set(&two, 2);
    fp_sub3(&minus_two, &fp_0, &two);
    return !std::memcmp(A, &two, sizeof(fp)) || !std::memcmp(A, &minus_two, sizeof(fp));
}

} // namespace

void csidh_private(private_key *priv)
{
    std::memset(priv->e, 0, sizeof priv->e);
    std::size_t k = 0;
    for (;;) {
        uint8_t buf[64];
        randombytes(buf, sizeof buf);
        for (uint8_t const b : buf) {
            // Accept the bytes −5 … 5 as signed values: 0 … 5 and 251 … 255.
            if (static_cast<uint8_t>(b + max_exponent) > 2 * max_exponent)
                continue;
            priv->e[k / 2] |= static_cast<uint8_t>((b & 0xf) << (4 * (k % 2)));
            if (++k == num_primes)
                return;
        }
    }
}

void cofactor_multiples(proj_point points[], proj_point const *A, std::size_t lower, std::size_t upper)
{
    CHECK(lower < upper);

    if (upper - lower == 1)
        return;

    std::size_t const mid = lower + (upper - lower + 1) / 2;

    u512 cl = u512_1, cu = u512_1;
    for (std::size_t i = lower; i < mid; ++i)
        u512_mul3_64(&cl, &cl, primes[i]);
    for (std::size_t i = mid; i < upper; ++i)
        u512_mul3_64(&cu, &cu, primes[i]);

    xMUL(&points[mid], A, &points[lower], &cl);
    xMUL(&points[lower], A, &points[lower], &cu);

    cofactor_multiples(points, A, lower, mid);
    cofactor_multiples(points, A, mid, upper);
}

bool validate(public_key const *in)
{
    // Not a field element, or a singular cubic whose smooth points number p + 1
    // on one side: neither describes a supersingular curve.
    if (!is_reduced(&in->A) || is_singular(&in->A))
        return false;

    proj_point const A = {in->A, fp_1};

    for (;;) {
        proj_point P[num_primes];
        proj_point R;
        fp_random(&R.x);
        fp_copy(&R.z, &fp_1);

        // [4]R removes the factor 4 of p + 1.
        xDBL(&P[0], &A, &R);
        xDBL(&P[0], &A, &P[0]);

        cofactor_multiples(P, &A, 0, num_primes);

        u512 order = u512_1;
        for (std::size_t i = num_primes; i-- > 0;) {
            if (is_infinity(&P[i]))
                continue;

            u512 ell;
            u512_set(&ell, primes[i]);
            xMUL(&P[i], &A, &P[i], &ell);

            if (!is_infinity(&P[i]))
                return false; // [p + 1]R ≠ ∞: the wrong number of points

            u512_mul3_64(&order, &order, primes[i]);

            u512 diff;
            if (u512_sub3(&diff, &four_sqrt_p, &order))
                return true; // order > ⌊√p⌋: only a supersingular curve fits
        }
        // The point's order was too small to decide: draw another.
    }
}

void action(public_key *out, public_key const *in, private_key const *priv)
{
    uint8_t e[2][num_primes];
    u512 k[2];
    u512_set(&k[0], 4);
    u512_set(&k[1], 4);

    for (std::size_t i = 0; i < num_primes; ++i) {
        int const t = exponent(priv, i);
        if (t > 0) {
            e[0][i] = static_cast<uint8_t>(t);
            e[1][i] = 0;
            u512_mul3_64(&k[1], &k[1], primes[i]);
        } else if (t < 0) {
            e[0][i] = 0;
            e[1][i] = static_cast<uint8_t>(-t);
            u512_mul3_64(&k[0], &k[0], primes[i]);
        } else {
            e[0][i] = 0;
            e[1][i] = 0;
            u512_mul3_64(&k[0], &k[0], primes[i]);
            u512_mul3_64(&k[1], &k[1], primes[i]);
        }
    }

    proj_point A = {in->A, fp_1};
    bool done[2] = {false, false};

    do {
        CHECK(!memcmp(&A.z, &fp_1, sizeof(fp)));

        proj_point P;
        fp_random(&P.x);
        fp_copy(&P.z, &fp_1);

        fp rhs;
        fp_sq2(&rhs, &P.x);
        fp t;
        fp_mul3(&t, &A.x, &P.x);
        fp_add2(&rhs, &t);
        fp_add2(&rhs, &fp_1);
        fp_mul2(&rhs, &P.x);

        // Points of the curve serve the positive exponents, points of the twist
        // (and the roots of the right-hand side) the negative ones.
        std::size_t const s = !fp_issquare(&rhs);

        if (done[s])
            continue;

        xMUL(&P, &A, &P, &k[s]);

        done[s] = true;

        for (std::size_t i = 0; i < num_primes; ++i) {
            if (e[s][i]) {
                u512 cof = u512_1;
                for (std::size_t j = i + 1; j < num_primes; ++j)
                    if (e[s][j])
                        u512_mul3_64(&cof, &cof, primes[j]);

                proj_point K;
                xMUL(&K, &A, &P, &cof);

                if (!is_infinity(&K)) {
                    xISOG(&A, &P, &K, primes[i]);
                    if (!--e[s][i])
                        u512_mul3_64(&k[s], &k[s], primes[i]);
                }
            }
            done[s] &= !e[s][i];
        }

        fp_inv(&A.z);
        fp_mul2(&A.x, &A.z);
        fp_copy(&A.z, &fp_1);
    } while (!(done[0] && done[1]));

    fp_copy(&out->A, &A.x);
}

bool csidh(public_key *out, public_key const *in, private_key const *priv)
{
    if (!validate(in)) {
        fp_random(&out->A);
        return false;
    }
    action(out, in, priv);
    return true;
}
