// x-only arithmetic on Montgomery curves y² = x³ + a·x² + x over F_p, and odd-degree
// isogenies between them, for every parameter set (the set is deduced from the
// point type; proj_point is the 512-bit set's). Points and curves are projective
// and never normalised; nothing here inverts. The same formulas serve points of the
// curve and of its quadratic twist, since y is never used.
#pragma once

#include <cstdint>

#include "fp.h"
#include "params.h"
#include "sets.h"
#include "u512.h"

namespace csidh {

// As a point, (X : Z) is the x-coordinate X/Z; every record with z = 0 is the point
// at infinity. As a curve, (A : C) is the coefficient a = A/C.
template <class S> struct proj_t {
    fp_t<S> x, z;
};

using proj_point = proj_t<params512>;
using proj_point1024 = proj_t<params1024>;
using proj_point1792 = proj_t<params1792>;

// The curve operations of one set, compiled in the curve module; call them
// through the functions below.
template <class S> struct curve {
    using pt = proj_t<S>;
    static void xDBLADD(pt *R, pt *S_, pt const *P, pt const *Q, pt const *PQ, pt const *A24);
    static void xDBL(pt *Q, pt const *A, pt const *P);
    static void xADD(pt *S_, pt const *P, pt const *Q, pt const *PQ);
    static void xMUL(pt *Q, pt const *A, pt const *P, uint_of<S> const *k);
    static void xISOG(pt *A, pt *P, pt const *K, uint64_t k);
};

// R = [2]P and S = P + Q, where PQ is the x-coordinate of P − Q and A24 = (A + 2C : 4C).
// R may be P and S may be Q (or P); R must not be Q; neither may be PQ or A24.
// Branch-free.
template <class S> inline void xDBLADD(proj_t<S> *R, proj_t<S> *S_, proj_t<S> const *P, proj_t<S> const *Q,
                                       proj_t<S> const *PQ, proj_t<S> const *A24)
{
    curve<S>::xDBLADD(R, S_, P, Q, PQ, A24);
}

// Q = [2]P on the curve (A : C). Q may be P, not A. Branch-free.
template <class S> inline void xDBL(proj_t<S> *Q, proj_t<S> const *A, proj_t<S> const *P)
{
    curve<S>::xDBL(Q, A, P);
}

// S = P + Q, where PQ is the x-coordinate of P − Q. S may be P or Q, not PQ. Branch-free.
template <class S> inline void xADD(proj_t<S> *S_, proj_t<S> const *P, proj_t<S> const *Q, proj_t<S> const *PQ)
{
    curve<S>::xADD(S_, P, Q, PQ);
}

// Q = [k]P on the curve (A : C), by a ladder from infinity over the bits of k from
// the highest set bit (one step for k = 0). Q may be P, not A. Branches on the bits
// of k: use only with public scalars.
template <class S> inline void xMUL(proj_t<S> *Q, proj_t<S> const *A, proj_t<S> const *P, uint_of<S> const *k)
{
    curve<S>::xMUL(Q, A, P, k);
}

// The isogeny of odd degree k ≥ 3 with kernel <K>, K of order exactly k: A becomes the
// codomain curve (A' : C') and P its image φ(P). A, P and K are distinct records;
// memory is constant in k. Checks k ≥ 3 and k odd (aborting otherwise); the running
// time depends on k only.
template <class S> inline void xISOG(proj_t<S> *A, proj_t<S> *P, proj_t<S> const *K, uint64_t k)
{
    curve<S>::xISOG(A, P, K, k);
}

} // namespace csidh
