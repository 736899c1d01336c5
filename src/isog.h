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

#include "isog_plan.h"
#include "mont.h"
#include "params.h"
#include "sets.h"

namespace csidh {

// Internal to the library: none of these names is in the shared library's symbols.
#pragma GCC visibility push(hidden)

// A point of √élu's baby steps: X + Z, X − Z and X·Z.
template <class S> struct bsgs_point {
    fp_t<S> sum, dif, prod;
};

// The working records of isogeny_sqrt_velu for the degrees of set S, sized by the
// set's planner tables (isog_plan.h): the caller owns them, so that one which keeps
// secrets there can wipe them with its own state.
template <class S> struct sqrt_velu_scratch {
    using F = fp_t<S>;
    using M = isog_detail::bsgs_max<S>;
    static constexpr std::size_t polys = 2 * isog_detail::velu_batch + 2;
    bsgs_point<S> J[M::b];
    F Y[M::bp], W[M::bp], D[M::bp], lo[M::bp];
    F work[M::work];
    F tree[isog_detail::tree_tables.size[M::tree_bp]], G[M::b + 1], series[2 * (M::b + 1)];
    F clo[2][M::b], chi[2][M::b];
    F flo[M::b], fhi[M::b], fq[M::b];
    // The codomain's two polynomials, then A and B of each point, and their values.
    F poly[polys][M::b + 1], vals[polys][M::tree_bp];
};

// The formulas of one set, compiled in the isogeny module; call them through the
// functions below.
template <class S> struct isog {
    using pt = proj_t<S>;
    static void isogeny_velu(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell);
    static void isogeny_sqrt_velu(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell, sqrt_velu_scratch<S> *w);
    static void isogeny_points(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell, sqrt_velu_scratch<S> *w);
    static void isogeny_velu_masked(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell_max, uint32_t ell);
    static void isogeny_sqrt_velu_masked(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell_min,
                                         uint32_t ell_max, uint32_t ell, sqrt_velu_scratch<S> *w);
};

// The isogeny of odd degree ell ≥ 3 with kernel <K>, K of order exactly ell, on the
// curve (A : C): A becomes the codomain (A' : C') and each of pts[0 … n) its image.
// A, K and the points are distinct records; n may be 0; checks ell ≥ 3 and odd. Vélu's
// formulas: about 6 + 2 + 4n multiplications per multiple [i]K, i ≤ (ell − 1)/2; the
// points are taken four at a time, each further four recomputing the multiples.
template <class S>
inline void isogeny_velu(proj_t<S> *A, proj_t<S> pts[], std::size_t n, proj_t<S> const *K, uint32_t ell)
{
    isog<S>::isogeny_velu(A, pts, n, K, ell);
}

// The same isogeny by √élu's baby-step giant-step split of the kernel, the resultants
// taken in y = x + 1/x, from shared monomials or by a product and remainder tree,
// whichever an exact count finds cheaper for ell and the number of points (2.06 times
// fewer multiplications than Vélu's at ell = 587 with two points, 2.42 at 1619). Its
// records are w, sized for the degrees of the set (a larger split fails a check); the
// frame itself holds a few elements. w must not be any of the other records.
template <class S> inline void isogeny_sqrt_velu(proj_t<S> *A, proj_t<S> pts[], std::size_t n, proj_t<S> const *K,
                                                 uint32_t ell, sqrt_velu_scratch<S> *w)
{
    isog<S>::isogeny_sqrt_velu(A, pts, n, K, ell, w);
}

// The same isogeny by whichever formula is faster for ell: √élu from degree 53 on
// (measured with two points), with its records in w, Vélu's formulas below.
template <class S> inline void isogeny_points(proj_t<S> *A, proj_t<S> pts[], std::size_t n, proj_t<S> const *K,
                                              uint32_t ell, sqrt_velu_scratch<S> *w)
{
    isog<S>::isogeny_points(A, pts, n, K, ell, w);
}

// Both, with the records on this call's stack, left there (for tests and benchmarks).
template <class S>
inline void isogeny_sqrt_velu(proj_t<S> *A, proj_t<S> pts[], std::size_t n, proj_t<S> const *K, uint32_t ell)
{
    sqrt_velu_scratch<S> w;
    isog<S>::isogeny_sqrt_velu(A, pts, n, K, ell, &w);
}
template <class S>
inline void isogeny_points(proj_t<S> *A, proj_t<S> pts[], std::size_t n, proj_t<S> const *K, uint32_t ell)
{
    sqrt_velu_scratch<S> w;
    isog<S>::isogeny_points(A, pts, n, K, ell, &w);
}

// The isogeny of a secret odd degree ell, 3 ≤ ell ≤ ell_max (ell_max public and odd), with
// kernel <K>, K of order exactly ell, as isogeny_velu: the work of degree ell_max whatever
// ell, the factors of the multiples [i]K beyond (ell − 1)/2 discarded by masked selects, and
// the codomain's power a^ell by a ladder over the bits of ell_max. Branch-free in ell, K and
// the points; the records as isogeny_velu. Checks ell_max ≥ 3 and odd (not ell: it is secret).
template <class S> inline void isogeny_velu_masked(proj_t<S> *A, proj_t<S> pts[], std::size_t n, proj_t<S> const *K,
                                                   uint32_t ell_max, uint32_t ell)
{
    isog<S>::isogeny_velu_masked(A, pts, n, K, ell_max, ell);
}

// The isogeny of a secret odd degree ell, ell_min ≤ ell ≤ ell_max (both public and odd,
// ell_min a key prime of the set), with kernel <K>, K of order exactly ell, as
// isogeny_sqrt_velu: the split planned for ell_min, the rest of the multiples taken one by
// one up to ell_max, those beyond ell's dropped by masked selects, the codomain's power by
// a ladder over the bits of ell_max. Time and memory accesses depend on ell_min, ell_max
// and n only. The records as isogeny_sqrt_velu. Checks ell_min, ell_max (not ell: secret).
template <class S> inline void isogeny_sqrt_velu_masked(proj_t<S> *A, proj_t<S> pts[], std::size_t n,
                                                        proj_t<S> const *K, uint32_t ell_min, uint32_t ell_max,
                                                        uint32_t ell, sqrt_velu_scratch<S> *w)
{
    isog<S>::isogeny_sqrt_velu_masked(A, pts, n, K, ell_min, ell_max, ell, w);
}
// The same with the records on this call's stack, left there (for tests and benchmarks).
template <class S> inline void isogeny_sqrt_velu_masked(proj_t<S> *A, proj_t<S> pts[], std::size_t n,
                                                        proj_t<S> const *K, uint32_t ell_min, uint32_t ell_max,
                                                        uint32_t ell)
{
    sqrt_velu_scratch<S> w;
    isog<S>::isogeny_sqrt_velu_masked(A, pts, n, K, ell_min, ell_max, ell, &w);
}

#pragma GCC visibility pop

} // namespace csidh
