// Odd-degree isogenies that push several points at once, for the constant-time
// group action: the codomain from the kernel's multiples (in twisted Edwards
// form), each point evaluated with a few multiplications per kernel multiple, and
// the baby-step giant-step formula (√élu) for large degrees. The reference xISOG
// (mont.h) stays as it is.
//
// All functions here are branch-free in the values: time and memory accesses
// depend only on the degree and the number of points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mont.h"
#include "params.h"
#include "sets.h"

namespace csidh {

// The formulas of one set, compiled in the isogeny module; call them through the
// functions below.
template <class S> struct isog {
    using pt = proj_t<S>;
    static void velu(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell);
    static void sqrt_velu(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell);
    static void points(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell);
};

#define CSIDH_DECLARE(S) extern template struct isog<S>;
CSIDH_FOR_EACH_SET(CSIDH_DECLARE)
#undef CSIDH_DECLARE

// The isogeny of odd degree ell ≥ 3 with kernel <K>, K of order exactly ell, on the
// curve (A : C): A becomes the codomain (A' : C') and each of pts[0 … n) its image.
// A, K and the points are distinct records; n may be 0; checks ell ≥ 3 and odd. Vélu's
// formulas: about 6 + 2 + 4n multiplications per multiple [i]K, i ≤ (ell − 1)/2; the
// points are taken four at a time, each further four recomputing the multiples.
template <class S>
inline void isogeny_velu(proj_t<S> *A, proj_t<S> pts[], std::size_t n, proj_t<S> const *K, uint32_t ell)
{
    isog<S>::velu(A, pts, n, K, ell);
}

// The same isogeny by √élu's baby-step giant-step split of the kernel, the resultants
// taken in y = x + 1/x, from shared monomials or by a product and remainder tree,
// whichever an exact count finds cheaper for ell and the number of points (2.06 times
// fewer multiplications than Vélu's at ell = 587 with two points, 2.42 at 1619). Memory
// constant in ell: stack records of about 1300 field elements.
template <class S>
inline void isogeny_sqrt_velu(proj_t<S> *A, proj_t<S> pts[], std::size_t n, proj_t<S> const *K, uint32_t ell)
{
    isog<S>::sqrt_velu(A, pts, n, K, ell);
}

// The same isogeny by whichever formula is faster for ell: √élu from degree 53 on
// (measured with two points), Vélu's formulas below.
template <class S>
inline void isogeny_points(proj_t<S> *A, proj_t<S> pts[], std::size_t n, proj_t<S> const *K, uint32_t ell)
{
    isog<S>::points(A, pts, n, K, ell);
}

} // namespace csidh
