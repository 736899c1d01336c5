#include "isog.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#include "check.h"

namespace csidh {

namespace {

// Points evaluated together in one pass over the kernel's multiples. More points
// than this take further passes, each recomputing the multiples: the records of a
// pass live on the stack, so memory does not grow with the number of points.
constexpr std::size_t velu_batch = 4;

// x = x^e for a public e ≥ 1, by left-to-right square-and-multiply over the bits of e.
// Branches on the bits of e only.
template <class S> void pow_public(fp_t<S> *x, uint32_t e)
{
    fp_t<S> const base = *x;
    for (int bit = 30 - std::countl_zero(e); bit >= 0; --bit) {
        fp_sq1(x);
        if ((e >> bit) & 1)
            fp_mul2(x, &base);
    }
}

// The codomain of the isogeny of degree ell, through the twisted Edwards model
// a·u² + v² = 1 + d·u²·v² of the Montgomery curve (A : C), where (a : d) = (A + 2C : A − 2C)
// and the Edwards v of a point of Montgomery x is (x − 1)/(x + 1). For a kernel of odd
// order ell the codomain has (a' : d') = (a^ell : d^ell·∏ v_i⁸) over the kernel's
// multiples [i]K, i = 1 … (ell − 1)/2, that is, projectively,
//     a' = a^ell·∏ (X_i + Z_i)⁸,   d' = d^ell·∏ (X_i − Z_i)⁸,
// and back in Montgomery form (A' : C') = (2(a' + d') : a' − d').
// plus and minus are the two products; both are destroyed.
template <class S> void edwards_codomain(proj_t<S> *A, fp_t<S> *plus, fp_t<S> *minus, uint32_t ell)
{
    fp_t<S> a, d;
    fp_add3(&a, &A->z, &A->z);
    fp_sub3(&d, &A->x, &a);
    fp_add2(&a, &A->x);
    pow_public(&a, ell);
    pow_public(&d, ell);
    for (int k = 0; k < 3; ++k) {
        fp_sq1(plus);
        fp_sq1(minus);
    }
    fp_mul2(&a, plus);
    fp_mul2(&d, minus);
    fp_add3(&A->x, &a, &d);
    fp_add2(&A->x, &A->x);
    fp_sub3(&A->z, &a, &d);
}

} // namespace

// Each image is φ(P) = (X·U² : Z·V²) with U = ∏ (X·X_i − Z·Z_i) and V = ∏ (X·Z_i − Z·X_i)
// over the kernel's multiples [i]K = (X_i : Z_i), i = 1 … d. Each factor comes from two
// products of sums and differences:
//     (X − Z)(X_i + Z_i) + (X + Z)(X_i − Z_i) = 2(X·X_i − Z·Z_i),
//     (X − Z)(X_i + Z_i) − (X + Z)(X_i − Z_i) = 2(X·Z_i − Z·X_i),
// and the factors 2^d of U and V cancel in the image. The sums and differences of the
// multiples also give the codomain's two products (edwards_codomain), and serve the
// differential addition [i + 1]K = [i]K + K (difference [i − 1]K), which needs them too.
template <class S> void isog<S>::velu(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell)
{
    CHECK(ell >= 3);
    CHECK(ell % 2 == 1);
    uint32_t const d = ell / 2;

    fp_t<S> K_sum, K_dif;
    fp_add3(&K_sum, &K->x, &K->z);
    fp_sub3(&K_dif, &K->x, &K->z);

    fp_t<S> plus, minus;
    std::size_t done = 0;
    do {
        std::size_t const m = n - done < velu_batch ? n - done : velu_batch;
        pt *const P = pts + done;
        fp_t<S> P_sum[velu_batch], P_dif[velu_batch], U[velu_batch], V[velu_batch];
        for (std::size_t k = 0; k < m; ++k) {
            fp_add3(&P_sum[k], &P[k].x, &P[k].z);
            fp_sub3(&P_dif[k], &P[k].x, &P[k].z);
        }

        // T[(i − 1) mod 3] holds [i]K, with its sum s and difference t of coordinates.
        pt T[3];
        T[0] = *K;
        fp_t<S> s = K_sum, t = K_dif, u, v;
        for (uint32_t i = 1; i <= d; ++i) {
            if (done == 0) {
                if (i == 1) {
                    plus = s;
                    minus = t;
                } else {
                    fp_mul2(&plus, &s);
                    fp_mul2(&minus, &t);
                }
            }
            for (std::size_t k = 0; k < m; ++k) {
                fp_mul3(&u, &P_dif[k], &s);
                fp_mul3(&v, &P_sum[k], &t);
                if (i == 1) {
                    fp_add3(&U[k], &u, &v);
                    fp_sub3(&V[k], &u, &v);
                } else {
                    fp_t<S> w;
                    fp_add3(&w, &u, &v);
                    fp_mul2(&U[k], &w);
                    fp_sub3(&w, &u, &v);
                    fp_mul2(&V[k], &w);
                }
            }
            if (i == d)
                break;
            pt *const next = &T[i % 3];
            if (i == 1) {
                xDBL(next, A, K);
            } else {
                // xADD of [i]K and K with difference [i − 1]K, from the sums and
                // differences already at hand.
                pt const *prev = &T[(i - 2) % 3];
                fp_mul3(&u, &s, &K_dif);
                fp_mul3(&v, &t, &K_sum);
                fp_add3(&s, &u, &v);
                fp_sub3(&t, &u, &v);
                fp_sq1(&s);
                fp_sq1(&t);
                fp_mul3(&next->x, &prev->z, &s);
                fp_mul3(&next->z, &prev->x, &t);
            }
            fp_add3(&s, &next->x, &next->z);
            fp_sub3(&t, &next->x, &next->z);
        }

        for (std::size_t k = 0; k < m; ++k) {
            fp_sq1(&U[k]);
            fp_sq1(&V[k]);
            fp_mul2(&P[k].x, &U[k]);
            fp_mul2(&P[k].z, &V[k]);
        }
        done += m;
    } while (done < n);

    edwards_codomain(A, &plus, &minus, ell);
}

template <class S> void isog<S>::sqrt_velu(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell)
{
    velu(A, pts, n, K, ell);
}

template <class S> void isog<S>::points(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell)
{
    velu(A, pts, n, K, ell);
}

template struct isog<params512>;
template struct isog<params1024>;
template struct isog<params1792>;

} // namespace csidh
