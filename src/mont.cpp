#include "mont.h"

#include <bit>
#include <cstddef>
#include <utility>

#include "check.h"

namespace csidh {

template <class S> void curve<S>::xDBLADD(pt *R, pt *S_, pt const *P, pt const *Q, pt const *PQ, pt const *A24)
{
    // P is read only up to step 2 and Q up to step 5, before R and S are
    // overwritten, which is what lets the ladder pass R = P and S = Q.
    fp_t<S> t0, t1, t2;

    fp_add3(&t0, &P->x, &P->z);
    fp_sub3(&t1, &P->x, &P->z);
    fp_sq2(&R->x, &t0);
    fp_sub3(&t2, &Q->x, &Q->z);
    fp_add3(&S_->x, &Q->x, &Q->z);
    fp_mul2(&t0, &t2);
    fp_sq2(&R->z, &t1);
    fp_mul2(&t1, &S_->x);
    fp_sub3(&t2, &R->x, &R->z);
    fp_mul2(&R->z, &A24->z);
    fp_mul2(&R->x, &R->z);
    fp_mul3(&S_->x, &A24->x, &t2);
    fp_sub3(&S_->z, &t0, &t1);
    fp_add2(&R->z, &S_->x);
    fp_add3(&S_->x, &t0, &t1);
    fp_mul2(&R->z, &t2);
    fp_sq1(&S_->z);
    fp_sq1(&S_->x);
    fp_mul2(&S_->z, &PQ->x);
    fp_mul2(&S_->x, &PQ->z);
}

template <class S> void curve<S>::xDBL(pt *Q, pt const *A, pt const *P)
{
    fp_t<S> t0, t1, t2;

    fp_add3(&t0, &P->x, &P->z);
    fp_sq1(&t0);
    fp_sub3(&t1, &P->x, &P->z);
    fp_sq1(&t1);
    fp_sub3(&t2, &t0, &t1); // 4·X·Z
    fp_add2(&t1, &t1);
    fp_add2(&t1, &t1);
    fp_mul2(&t1, &A->z); // 4·C·(X − Z)²
    fp_mul3(&Q->x, &t0, &t1);
    fp_add3(&t0, &A->z, &A->z);
    fp_add2(&t0, &A->x); // A + 2·C
    fp_mul2(&t0, &t2);
    fp_add2(&t0, &t1);
    fp_mul3(&Q->z, &t0, &t2);
}

template <class S> void curve<S>::xADD(pt *S_, pt const *P, pt const *Q, pt const *PQ)
{
    fp_t<S> t0, t1, t2, t3;

    fp_add3(&t0, &P->x, &P->z);
    fp_sub3(&t1, &P->x, &P->z);
    fp_add3(&t2, &Q->x, &Q->z);
    fp_sub3(&t3, &Q->x, &Q->z);
    fp_mul2(&t0, &t3);
    fp_mul2(&t1, &t2);
    fp_add3(&t2, &t0, &t1);
    fp_sub3(&t3, &t0, &t1);
    fp_sq1(&t2);
    fp_sq1(&t3);
    fp_mul3(&S_->x, &PQ->z, &t2);
    fp_mul3(&S_->z, &PQ->x, &t3);
}

template <class S> void curve<S>::xMUL(pt *Q, pt const *A, pt const *P, uint_of<S> const *k)
{
    // Both copies are taken before Q is written, so Q may be P.
    pt R = *P;
    pt const D = *P;

    fp_copy(&Q->x, &fp_one<S>);
    fp_copy(&Q->z, &fp_zero<S>);

    pt A24;
    fp_add3(&A24.x, &A->z, &A->z);
    fp_add3(&A24.z, &A24.x, &A24.x);
    fp_add2(&A24.x, &A->x);

    // The highest set bit of k, or 0 for k ≤ 1: the top non-zero word decides, so a
    // short scalar costs no per-bit scan of its leading zeros.
    uint64_t i = 0;
    for (std::size_t w = set_traits<S>::words; w-- > 0;) {
        if (k->c[w] != 0) {
            i = 64 * w + 63 - static_cast<uint64_t>(std::countl_zero(k->c[w]));
            break;
        }
    }

    // Invariant: R − Q = P. The exchanges are plain record swaps on the public bits.
    for (;;) {
        bool const b = uint_bit(k, i);
        if (b)
            std::swap(*Q, R);
        xDBLADD(Q, &R, Q, &R, &D, &A24);
        if (b)
            std::swap(*Q, R);
        if (i == 0)
            break;
        --i;
    }
}

template <class S> void curve<S>::xISOG(pt *A, pt *P, pt const *K, uint64_t k)
{
    CHECK(k >= 3);
    CHECK(k % 2 == 1);

    uint64_t const d = k >> 1;

    // T[(j − 1) mod 3] holds [j]K: the three latest multiples, enough for the
    // differential addition T_{j+1} = T_j + K with difference T_{j−1}.
    pt T[3];
    fp_t<S> t0, t1;
    fp_t<S> sum_z, prod_x, sum_x, prod_z, U, V;

    fp_mul3(&U, &P->x, &K->x);
    fp_mul3(&t0, &P->z, &K->z);
    fp_sub2(&U, &t0);
    fp_mul3(&V, &P->x, &K->z);
    fp_mul3(&t0, &P->z, &K->x);
    fp_sub2(&V, &t0);
    fp_copy(&sum_z, &K->z);
    fp_copy(&prod_x, &K->x);
    fp_copy(&sum_x, &K->x);
    fp_copy(&prod_z, &K->z);

    T[0] = *K;
    xDBL(&T[1], A, K);

    for (uint64_t j = 2; j <= d; ++j) {
        pt const *Tj = &T[(j - 1) % 3];
        fp_t<S> const *X = &Tj->x;
        fp_t<S> const *Z = &Tj->z;

        fp_mul3(&t0, X, &sum_z);
        fp_mul3(&t1, Z, &prod_x);
        fp_add3(&sum_z, &t0, &t1);
        fp_mul2(&prod_x, X);
        fp_mul3(&t0, Z, &sum_x);
        fp_mul3(&t1, X, &prod_z);
        fp_add3(&sum_x, &t0, &t1);
        fp_mul2(&prod_z, Z);
        fp_mul3(&t0, &P->x, X);
        fp_mul3(&t1, &P->z, Z);
        fp_sub2(&t0, &t1);
        fp_mul2(&U, &t0);
        fp_mul3(&t0, &P->x, Z);
        fp_mul3(&t1, &P->z, X);
        fp_sub2(&t0, &t1);
        fp_mul2(&V, &t0);

        if (j < d)
            xADD(&T[j % 3], Tj, K, &T[(j - 2) % 3]);
    }

    // A' = A·ΠX²·ΠZ² − 6·C·ΠX·ΠZ·(ΠX·ΣX − ΣZ·ΠZ), C' = C·ΠZ⁴, φ(P) = (X·U² : Z·V²).
    fp_mul2(&sum_z, &prod_x);
    fp_add2(&sum_z, &sum_z);
    fp_sq1(&prod_x);
    fp_mul2(&sum_x, &prod_z);
    fp_add2(&sum_x, &sum_x);
    fp_sq1(&prod_z);
    fp_mul3(&t0, &prod_x, &sum_x);
    fp_mul3(&t1, &sum_z, &prod_z);
    fp_sub2(&t0, &t1);
    fp_mul2(&t0, &A->z);
    fp_add3(&t1, &t0, &t0);
    fp_add2(&t0, &t1);
    fp_mul3(&t1, &prod_x, &prod_z);
    fp_mul2(&t1, &A->x);
    fp_sub3(&A->x, &t1, &t0);
    fp_sq1(&prod_z);
    fp_mul2(&A->z, &prod_z);
    fp_sq1(&U);
    fp_sq1(&V);
    fp_mul2(&P->x, &U);
    fp_mul2(&P->z, &V);
}

#define CSIDH_INSTANTIATE(S) template struct curve<S>;
CSIDH_FOR_EACH_SET(CSIDH_INSTANTIATE)
#undef CSIDH_INSTANTIATE

} // namespace csidh
