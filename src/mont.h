// x-only arithmetic on Montgomery curves y² = x³ + a·x² + x over F_p, and odd-degree
// isogenies between them. Points and curves are projective and never normalised;
// nothing here inverts. The same formulas serve points of the curve and of its
// quadratic twist, since y is never used.
#pragma once

#include <cstdint>

#include "fp.h"
#include "u512.h"

// As a point, (X : Z) is the x-coordinate X/Z; every record with z = 0 is the point
// at infinity. As a curve, (A : C) is the coefficient a = A/C.
struct proj_point {
    fp x, z;
};

// R = [2]P and S = P + Q, where PQ is the x-coordinate of P − Q and A24 = (A + 2C : 4C).
// R may be P and S may be Q (or P); R must not be Q; neither may be PQ or A24.
// Branch-free.
void xDBLADD(proj_point *R, proj_point *S, proj_point const *P, proj_point const *Q, proj_point const *PQ,
             proj_point const *A24);

// Q = [2]P on the curve (A : C). Q may be P, not A. Branch-free.
void xDBL(proj_point *Q, proj_point const *A, proj_point const *P);

// S = P + Q, where PQ is the x-coordinate of P − Q. S may be P or Q, not PQ. Branch-free.
void xADD(proj_point *S, proj_point const *P, proj_point const *Q, proj_point const *PQ);

// Q = [k]P on the curve (A : C), by a ladder from infinity over the bits of k from
// the highest set bit (one step for k = 0). Q may be P, not A. Branches on the bits
// of k: use only with public scalars.
void xMUL(proj_point *Q, proj_point const *A, proj_point const *P, u512 const *k);

// The isogeny of odd degree k ≥ 3 with kernel <K>, K of order exactly k: A becomes the
// codomain curve (A' : C') and P its image φ(P). A, P and K are distinct records;
// memory is constant in k. Checks k ≥ 3 and k odd (aborting otherwise); the running
// time depends on k only.
void xISOG(proj_point *A, proj_point *P, proj_point const *K, uint64_t k);
