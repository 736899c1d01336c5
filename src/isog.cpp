#include "isog.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "isog_plan.h"
#include "isog_poly.h"

namespace csidh {

namespace {

using namespace isog_detail;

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

// P[k] = (X·U[k]² : Z·V[k]²) for k < m, the images from the two accumulated products
// of each point; U and V are squared in place.
template <class S> void finish_images(proj_t<S> P[], fp_t<S> U[], fp_t<S> V[], std::size_t m)
{
    for (std::size_t k = 0; k < m; ++k) {
        fp_sq1(&U[k]);
        fp_sq1(&V[k]);
        fp_mul2(&P[k].x, &U[k]);
        fp_mul2(&P[k].z, &V[k]);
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
// pow(x) raises x to the degree in place.
template <class S, class Pow> void edwards_codomain_by(proj_t<S> *A, fp_t<S> *plus, fp_t<S> *minus, Pow const &pow)
{
    fp_t<S> a, d;
    fp_add3(&a, &A->z, &A->z);
    fp_sub3(&d, &A->x, &a);
    fp_add2(&a, &A->x);
    pow(&a);
    pow(&d);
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
template <class S> void edwards_codomain(proj_t<S> *A, fp_t<S> *plus, fp_t<S> *minus, uint32_t ell)
{
    edwards_codomain_by(A, plus, minus, [ell](fp_t<S> *x) { pow_public(x, ell); });
}

// x = x^e for a secret e < 2^bits, by square-and-multiply over all bits with the
// product kept or dropped by a masked swap. Branch-free in x and e.
template <class S> void pow_secret(fp_t<S> *x, uint32_t e, uint32_t bits)
{
    fp_t<S> r = fp_one<S>, t;
    for (uint32_t bit = bits; bit-- > 0;) {
        fp_sq1(&r);
        fp_mul3(&t, &r, x);
        fp_cswap(&r, &t, ((e >> bit) & 1) != 0);
    }
    *x = r;
}

// *x = *x·y when keep is true, *x unchanged otherwise. Branch-free: the product is
// always formed.
template <class S> void mul_kept(fp_t<S> *x, fp_t<S> const *y, bool keep)
{
    fp_t<S> t;
    fp_mul3(&t, x, y);
    fp_cswap(x, &t, keep);
}

// Which of the multiples [l]G, l = 1 … count, a run of Vélu's factors keeps: every one
// (keep_all), or those with l ≤ last for a secret last (keep_upto), the others' factors
// formed and dropped by masked swaps.
struct keep_all {
    static constexpr bool masked = false;
    constexpr bool operator()(uint32_t /*l*/) const { return true; }
};
struct keep_upto {
    static constexpr bool masked = true;
    uint32_t last;
    // l ≤ last, from the sign of last − l (both below 2³¹). Branch-free.
    bool operator()(uint32_t l) const
    {
        return (static_cast<uint32_t>(static_cast<int32_t>(last) - static_cast<int32_t>(l)) >> 31) == 0;
    }
};

template <class Keep, class S> void mul_factor(fp_t<S> *x, fp_t<S> const *y, bool keep)
{
    if constexpr (Keep::masked)
        mul_kept(x, y, keep);
    else
        fp_mul2(x, y);
}

// The points of one pass over the kernel's multiples: their sums X + Z and differences
// X − Z, and the two products U, V that make their images (finish_images).
template <class S> struct pass_points {
    std::size_t m;
    proj_t<S> *P;
    fp_t<S> sum[velu_batch], dif[velu_batch], U[velu_batch], V[velu_batch];
};

template <class S> void pass_begin(pass_points<S> *pp, proj_t<S> *P, std::size_t m)
{
    pp->m = m;
    pp->P = P;
    for (std::size_t k = 0; k < m; ++k) {
        fp_add3(&pp->sum[k], &P[k].x, &P[k].z);
        fp_sub3(&pp->dif[k], &P[k].x, &P[k].z);
    }
}

// Vélu's factors of the multiples [l]G, l = 1 … count, with [2]G = xDBL(G) and
// [l + 1]G = [l]G + G (difference [l − 1]G). Each image is φ(P) = (X·U² : Z·V²) with
// U = ∏ (X·X_l − Z·Z_l) and V = ∏ (X·Z_l − Z·X_l) over the multiples (X_l : Z_l); each
// factor comes from two products of sums and differences:
//     (X − Z)(X_l + Z_l) + (X + Z)(X_l − Z_l) = 2(X·X_l − Z·Z_l),
//     (X − Z)(X_l + Z_l) − (X + Z)(X_l − Z_l) = 2(X·Z_l − Z·X_l),
// and the factors 2 cancel in the image. The sums s_l and differences t_l of the multiples
// also give the codomain's products plus = ∏ s_l and minus = ∏ t_l (when plus is not null),
// and serve the differential addition, which needs them too.
// With fresh, the products hold nothing yet and the first factor is assigned (a keep must
// keep l = 1); otherwise each factor is multiplied in. count ≥ 1 when fresh.
template <class S, class Keep> void velu_factors(proj_t<S> const *A, proj_t<S> const *G, uint32_t count,
                                                 Keep const &keep, bool fresh, fp_t<S> *plus, fp_t<S> *minus,
                                                 pass_points<S> *pp)
{
    using F = fp_t<S>;
    F G_sum, G_dif;
    fp_add3(&G_sum, &G->x, &G->z);
    fp_sub3(&G_dif, &G->x, &G->z);
    // T[(l − 1) mod 3] holds [l]G, with its sum s and difference t of coordinates.
    proj_t<S> T[3];
    T[0] = *G;
    F s = G_sum, t = G_dif, u, v, f;
    for (uint32_t l = 1; l <= count; ++l) {
        bool const first = fresh && l == 1;
        bool const kept = keep(l);
        if (plus != nullptr) {
            if (first) {
                *plus = s;
                *minus = t;
            } else {
                mul_factor<Keep>(plus, &s, kept);
                mul_factor<Keep>(minus, &t, kept);
            }
        }
        for (std::size_t k = 0; k < pp->m; ++k) {
            fp_mul3(&u, &pp->dif[k], &s);
            fp_mul3(&v, &pp->sum[k], &t);
            if (first) {
                fp_add3(&pp->U[k], &u, &v);
                fp_sub3(&pp->V[k], &u, &v);
            } else {
                fp_add3(&f, &u, &v);
                mul_factor<Keep>(&pp->U[k], &f, kept);
                fp_sub3(&f, &u, &v);
                mul_factor<Keep>(&pp->V[k], &f, kept);
            }
        }
        if (l == count)
            break;
        proj_t<S> *const next = &T[l % 3];
        if (l == 1) {
            xDBL(next, A, G);
        } else {
            // xADD of [l]G and G with difference [l − 1]G, from the sums and
            // differences already at hand.
            proj_t<S> const *prev = &T[(l - 2) % 3];
            fp_mul3(&u, &s, &G_dif);
            fp_mul3(&v, &t, &G_sum);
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
}

// Vélu's formulas over the multiples [i]K, i = 1 … count, keep choosing which count, and
// pow raising the codomain's a and d to the degree. Points four at a time.
template <class S, class Keep, class Pow> void velu_run(proj_t<S> *A, proj_t<S> pts[], std::size_t n,
                                                        proj_t<S> const *K, uint32_t count, Keep const &keep,
                                                        Pow const &pow)
{
    fp_t<S> plus, minus;
    std::size_t done = 0;
    do {
        std::size_t const m = n - done < velu_batch ? n - done : velu_batch;
        pass_points<S> pp;
        pass_begin(&pp, pts + done, m);
        velu_factors(A, K, count, keep, true, done == 0 ? &plus : nullptr, &minus, &pp);
        finish_images(pp.P, pp.U, pp.V, m);
        done += m;
    } while (done < n);
    edwards_codomain_by(A, &plus, &minus, pow);
}

// A point of J as sqrt_velu uses it.
template <class S> void bsgs_point_of(bsgs_point<S> *r, proj_t<S> const *P)
{
    fp_add3(&r->sum, &P->x, &P->z);
    fp_sub3(&r->dif, &P->x, &P->z);
    fp_mul3(&r->prod, &P->x, &P->z);
}

// --- √élu, step by step (the method is described above isog<S>::isogeny_sqrt_velu) -----

// J: bsgs points of [1]K, [3]K, …, [2b − 1]K, by [j + 2]K = [j]K + [2]K with difference
// [j − 2]K. b ≥ 1.
template <class S> void baby_steps(bsgs_point<S> J[], proj_t<S> const *K, proj_t<S> const *K2, std::size_t b)
{
    proj_t<S> prev = *K, cur = *K, next;
    for (std::size_t j = 0; j < b; ++j) {
        bsgs_point_of(&J[j], &cur);
        if (j + 1 < b) {
            xADD(&next, &cur, K2, &prev);
            prev = cur;
            cur = next;
        }
    }
}

// I: [2b]K, [6b]K, …, by [2b(2i + 3)]K = [2b(2i + 1)]K + [4b]K with difference
// [2b(2i − 1)]K (for i = 0 that is −[2b]K, of the same x-coordinate); their Y_i = X_i² + Z_i²,
// W_i = X_i·Z_i and D_i = X_i² − Z_i², and for the tree, the tree over W_i·Y − Y_i and its
// root's inverse series. b, bp ≥ 1.
template <class S>
void giant_steps(sqrt_velu_scratch<S> *w, proj_t<S> const *A, proj_t<S> const *K, bsgs_sizes const &z)
{
    using F = fp_t<S>;
    std::size_t const b = z.b, bp = z.bp;
    uint_of<S> k2b;
    uint_set(&k2b, 2 * b);
    proj_t<S> cur, step, prev, next;
    xMUL(&cur, A, K, &k2b);
    xDBL(&step, A, &cur);
    prev = cur;
    for (std::size_t i = 0; i < bp; ++i) {
        F X2, Z2;
        fp_sq2(&X2, &cur.x);
        fp_sq2(&Z2, &cur.z);
        fp_mul3(&w->W[i], &cur.x, &cur.z);
        fp_add3(&w->Y[i], &X2, &Z2);
        fp_sub3(&w->D[i], &X2, &Z2);
        if (i + 1 < bp) {
            xADD(&next, &cur, &step, &prev);
            prev = cur;
            cur = next;
        }
    }
    if (z.tree) {
        for (std::size_t i = 0; i < bp; ++i)
            fp_sub3(&w->lo[i], &fp_zero<S>, &w->Y[i]);
        tree_build(w->tree, w->lo, w->W, bp, w->work);
        inverse_series(w->G, w->tree, bp, b, w->series);
    }
}

// The codomain's two polynomials, into poly[0] (α = 1) and poly[1] (α = −1): the products
// of the factors Φ(w, x_j, ±1)/(8C·w), linear in y, with s = (X_j + Z_j)², d = (X_j − Z_j)²,
//     α = 1:  C·d·y − (2C·s + 4A·X_jZ_j),   α = −1:  C·s·y + (2C·d + 4A·X_jZ_j).
template <class S> void codomain_polys(sqrt_velu_scratch<S> *w, proj_t<S> const *A, std::size_t b)
{
    using F = fp_t<S>;
    F A4;
    fp_add3(&A4, &A->x, &A->x);
    fp_add2(&A4, &A4);
    for (std::size_t j = 0; j < b; ++j) {
        F s, d, ap;
        fp_sq2(&s, &w->J[j].sum);
        fp_sq2(&d, &w->J[j].dif);
        fp_mul2(&s, &A->z);
        fp_mul2(&d, &A->z);
        fp_mul3(&ap, &A4, &w->J[j].prod);
        w->chi[0][j] = d;
        w->chi[1][j] = s;
        fp_add3(&w->clo[0][j], &s, &s);
        fp_add2(&w->clo[0][j], &ap);
        fp_sub3(&w->clo[0][j], &fp_zero<S>, &w->clo[0][j]);
        fp_add3(&w->clo[1][j], &d, &d);
        fp_add2(&w->clo[1][j], &ap);
    }
    // The product of the factors is the root of their tree, built in work.
    for (std::size_t e = 0; e < 2; ++e) {
        tree_build(w->work, w->clo[e], w->chi[e], b, w->work + tree_tables.size[b]);
        for (std::size_t k = 0; k <= b; ++k)
            w->poly[e][k] = w->work[k];
    }
}

// The polynomials A (into poly[2 + 2a]) and B (poly[3 + 2a], top coefficient zero) of
// point a of the pass, E(w)/w^b = A(y) + B(y)·z. Each factor of E, with
// u = C(X − Z)(X_j + Z_j), v = C(X + Z)(X_j − Z_j), p = C(X + Z)(X_j + Z_j),
// mm = C(X − Z)(X_j − Z_j) (scaled by 4C·Z_j²·Z²), is
//     c₂ = (u − v)²,   c₁ = −2((p + mm)(p − mm) + 8AC·XZ·X_jZ_j),   c₀ = (u + v)².
template <class S> void point_polys(sqrt_velu_scratch<S> *w, proj_t<S> const *A, fp_t<S> const *AC8,
                                    pass_points<S> const *pp, std::size_t a, std::size_t b)
{
    using F = fp_t<S>;
    F CXp, CXm, Gp, u, v, p, mm, t;
    fp_mul3(&CXp, &pp->sum[a], &A->z);
    fp_mul3(&CXm, &pp->dif[a], &A->z);
    fp_mul3(&Gp, &pp->P[a].x, &pp->P[a].z);
    fp_mul2(&Gp, AC8);
    for (std::size_t j = 0; j < b; ++j) {
        bsgs_point<S> const &J = w->J[j];
        fp_mul3(&u, &CXm, &J.sum);
        fp_mul3(&v, &CXp, &J.dif);
        fp_mul3(&p, &CXp, &J.sum);
        fp_mul3(&mm, &CXm, &J.dif);
        F c2, c0;
        fp_sub3(&c2, &u, &v);
        fp_sq1(&c2);
        fp_add3(&c0, &u, &v);
        fp_sq1(&c0);
        fp_add3(&t, &p, &mm);
        fp_sub3(&p, &p, &mm);
        fp_mul2(&t, &p);
        fp_mul3(&u, &Gp, &J.prod);
        fp_add2(&t, &u);
        fp_add2(&t, &t);
        fp_add2(&t, &t);
        fp_sub3(&w->flo[j], &fp_zero<S>, &t);
        fp_add3(&w->fhi[j], &c2, &c0);
        fp_sub3(&w->fq[j], &c2, &c0);
    }
    ring_prod(w->poly[2 + 2 * a], w->poly[3 + 2 * a], w->flo, w->fhi, w->fq, b, w->work);
    w->poly[3 + 2 * a][b] = fp_zero<S>;
}

// The resultants over I: the polynomials poly[first … 2 + 2m) evaluated at the roots y_i
// (by the tree or from the monomials, as z says), and their values combined: the codomain's
// into minus and plus (when first is 0), each point's E(x_i) and its reversal,
// W_i·A(y_i) ± D_i·B(y_i), into its V and U.
template <class S> void resultants(sqrt_velu_scratch<S> *w, bsgs_sizes const &z, std::size_t first, fp_t<S> *plus,
                                   fp_t<S> *minus, pass_points<S> *pp)
{
    using F = fp_t<S>;
    std::size_t const b = z.b, bp = z.bp, m = pp->m, last = 2 + 2 * m;
    auto &vals = w->vals;
    // col is the column of vals that holds root i's values.
    auto combine = [&](std::size_t i, std::size_t col) {
        if (first == 0) {
            fp_mul2(minus, &vals[0][col]);
            fp_mul2(plus, &vals[1][col]);
        }
        for (std::size_t a = 0; a < m; ++a) {
            F u, v, t;
            fp_mul3(&u, &w->W[i], &vals[2 + 2 * a][col]);
            fp_mul3(&v, &w->D[i], &vals[3 + 2 * a][col]);
            fp_add3(&t, &u, &v);
            fp_mul2(&pp->V[a], &t);
            fp_sub3(&t, &u, &v);
            fp_mul2(&pp->U[a], &t);
        }
    };
    if (z.tree) {
        for (std::size_t k = first; k < last; ++k)
            evaluate(vals[k], w->poly[k], b, w->G, w->tree, bp, w->work);
        for (std::size_t i = 0; i < bp; ++i)
            combine(i, i);
        return;
    }
    // The monomials Y_i^k·W_i^(b−k), k ≤ b; B's top coefficient is zero.
    F *const wp = w->work, *const yp = w->work + (b + 1), *const mon = w->work + 2 * (b + 1);
    for (std::size_t i = 0; i < bp; ++i) {
        wp[1] = w->W[i];
        yp[1] = w->Y[i];
        for (std::size_t k = 2; k <= b; ++k) {
            fp_mul3(&wp[k], &wp[k - 1], &w->W[i]);
            fp_mul3(&yp[k], &yp[k - 1], &w->Y[i]);
        }
        mon[0] = wp[b];
        mon[b] = yp[b];
        for (std::size_t k = 1; k < b; ++k)
            fp_mul3(&mon[k], &yp[k], &wp[b - k]);
        for (std::size_t k = first; k < last; ++k) {
            std::size_t const len = k >= 2 && k % 2 == 1 ? b : b + 1;
            F t;
            fp_mul3(&vals[k][0], &w->poly[k][0], &mon[0]);
            for (std::size_t j = 1; j < len; ++j) {
                fp_mul3(&t, &w->poly[k][j], &mon[j]);
                fp_add2(&vals[k][0], &t);
            }
        }
        combine(i, 0);
    }
}

// √élu with the split z, over I ± J and the even multiples [2l]K, l = 1 … count, of L that
// keep keeps; pow raises the codomain's a and d to the degree.
template <class S, class Keep, class Pow> void sqrt_velu_run(proj_t<S> *A, proj_t<S> pts[], std::size_t n,
                                                             proj_t<S> const *K, bsgs_sizes const &z, uint32_t count,
                                                             Keep const &keep, Pow const &pow, sqrt_velu_scratch<S> *w)
{
    using F = fp_t<S>;
    using M = bsgs_max<S>;
    CHECK(z.b <= M::b && z.bp <= M::bp && (!z.tree || z.bp <= M::tree_bp));
    std::size_t const b = z.b;

    F AC8;
    fp_mul3(&AC8, &A->x, &A->z);
    for (int k = 0; k < 3; ++k)
        fp_add2(&AC8, &AC8);
    proj_t<S> K2;
    xDBL(&K2, A, K);

    F plus = fp_one<S>, minus = fp_one<S>;
    if (b > 0) {
        baby_steps(w->J, K, &K2, b);
        giant_steps(w, A, K, z);
        codomain_polys(w, A, b);
    }
    std::size_t done = 0;
    do {
        std::size_t const m = n - done < velu_batch ? n - done : velu_batch;
        pass_points<S> pp;
        pass_begin(&pp, pts + done, m);
        for (std::size_t a = 0; a < m; ++a) {
            pp.U[a] = fp_one<S>;
            pp.V[a] = fp_one<S>;
            if (b > 0)
                point_polys(w, A, &AC8, &pp, a, b);
        }
        // The codomain's polynomials on the first pass only.
        if (b > 0)
            resultants(w, z, done == 0 ? 0 : 2, &plus, &minus, &pp);
        velu_factors(A, &K2, count, keep, false, done == 0 ? &plus : nullptr, &minus, &pp);
        finish_images(pp.P, pp.U, pp.V, m);
        done += m;
    } while (done < n);

    edwards_codomain_by(A, &plus, &minus, pow);
}

} // namespace

template <class S> void isog<S>::isogeny_velu(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell)
{
    CHECK(ell >= 3);
    CHECK(ell % 2 == 1);
    velu_run(A, pts, n, K, ell / 2, keep_all{}, [ell](fp_t<S> *x) { pow_public(x, ell); });
}

// √élu (Bernstein, De Feo, Leroux and Smith). The kernel's multiples up to sign are the
// [s]K for s in S = {1, 3, …, ell − 2}, split as S = (I ± J) ∪ L with
//     J = {1, 3, …, 2b − 1},  I = {2b·(2i + 1) : 0 ≤ i < b'},  L the rest,
// 4bb' ≤ ell − 1: I ± J are the odd numbers below 4bb', and L ≡ ±{2, 4, …, ell − 1 − 4bb'},
// taken as even multiples. The sizes are chosen by bsgs_sizes_of.
//
// For Montgomery x-coordinates the biquadratic
//     Φ(x₁, x₂, x₃) = (x₁ − x₂)²·x₃² − 2((x₁x₂ + 1)(x₁ + x₂) + 2a·x₁x₂)·x₃ + (x₁x₂ − 1)²
// is symmetric, and Φ(x_P, x_Q, x) = (x_P − x_Q)²·(x − x(P + Q))(x − x(P − Q)). So for a point
// of x-coordinate α the polynomial E(w) = ∏_{j∈J} Φ(w, x_j, α) of degree 2b gives
//     ∏_{i∈I} E(x_i) = Δ·∏_{s∈I±J} (α − x_s),   Δ = ∏_{i,j} (x_i − x_j)² ≠ 0,
// the resultant of E and ∏ (w − x_i). As Φ(1/x₁, x₂, 1/x₃)·x₁²x₃² = Φ(x₁, x₂, x₃) (x ↦ 1/x is the
// translation by (0, 0)), the reversed polynomial w^(2b)·E(1/w) gives Δ·∏ (1 − α·x_s) with
// the same Δ: the two products of Vélu's image (X·U² : Z·V²) for the part I ± J, and L adds
// its factors directly. At α = 1 and α = −1, E is palindromic and gives the codomain's two
// products Δ·∏ (1 ∓ x_s), up to sign, as Vélu's formula has them.
//
// The resultants are taken in y = w + 1/w. With z = w − 1/w (z² = y² − 4) each factor is
// Φ(w)/w = ((c₂ + c₀)y + 2c₁ + (c₂ − c₀)z)/2 for Φ = c₂w² + c₁w + c₀, so E(w)/w^b = A(y) + B(y)·z
// with deg A ≤ b, deg B < b (ring_prod, Karatsuba products), and its reversal is
// A(y) − B(y)·z. At a root x_i = X_i/Z_i, with Y_i = X_i² + Z_i², W_i = X_i·Z_i and
// D_i = X_i² − Z_i² (y_i = Y_i/W_i, z_i = D_i/W_i), E and its reversal are
// W_i^(b−1)·(W_i·A(y_i) ± D_i·B(y_i)); the codomain's polynomials are A alone, products of
// linear factors. A and B are evaluated at the y_i in one of two ways, whichever
// bsgs_sizes_of counts cheaper for the degree and the number of points:
// - directly, from the monomials Y_i^k·W_i^(b−k) shared by all polynomials: b + 1
//   multiplications per polynomial and root, 3(b − 1) per root for the monomials;
// - by the tree of ∏ (W_i·Y − Y_i) (tree_build, once): the root's series (f mod h)/h from
//   one short product with its inverse series (inverse_series, once), then Karatsuba
//   middle products down to the leaves (tree_down), Õ(√ell) per polynomial. At the
//   degrees of the three sets this wins only for the codomain alone (from about 373 on)
//   and for one point at 1619: each point needs two evaluations, and at these sizes the
//   tree's constant eats most of its gain over the b·b' ≈ ell/4 of the direct way.
// Every value carries a factor that depends on the root only (the same for A and B, and
// for the codomain's two), which cancels in the image and the codomain, as do the
// factors 2 and W_i^(b−1).
//
// Everything is projective: Φ is homogenised in all three points and multiplied by 4C, so
// each factor of E picks up the same non-zero scalar in both products, which cancels.
//
// The steps: baby_steps (J), giant_steps (I, and the tree), codomain_polys, then for each
// pass of points point_polys and resultants, and velu_factors for L; the images
// (finish_images) and the codomain (edwards_codomain_by) last.
template <class S>
void isog<S>::isogeny_sqrt_velu(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell, sqrt_velu_scratch<S> *w)
{
    CHECK(ell >= 3);
    CHECK(ell % 2 == 1);
    bsgs_sizes const z = bsgs_sizes_of<S>(ell, n < velu_batch ? n : velu_batch);
    sqrt_velu_run(
        A, pts, n, K, z, z.kappa, keep_all{}, [ell](fp_t<S> *x) { pow_public(x, ell); }, w);
}

// The smallest degree from which sqrt_velu is used. Measured with two points on the 512-bit
// set, `bench_isog --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true`
// (medians on a shared machine): sqrt_velu/velu is 1.04 at 43, 1.05 at 47, 0.98 at 53,
// 0.92 at 59 and about 0.91 at 61 and 67; by the multiplication counts of isog_count it
// is 0.99 at 43 and 47, 0.93 at 53 and 0.89 at 59 (the additions of the polynomial
// products make up the difference).
constexpr uint32_t sqrt_velu_from = 53;

template <class S>
void isog<S>::isogeny_points(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell, sqrt_velu_scratch<S> *w)
{
    if (ell >= sqrt_velu_from)
        isogeny_sqrt_velu(A, pts, n, K, ell, w);
    else
        isogeny_velu(A, pts, n, K, ell);
}

// As velu, over the multiples [i]K for i ≤ (ell_max − 1)/2, each factor kept only for
// i ≤ (ell − 1)/2. Beyond that the multiples are not those of the kernel (from [ell]K on
// they wrap around, and a sum whose difference is at infinity comes out as (0 : 0)), and
// their factors are dropped. The first factor (i = 1 ≤ (ell − 1)/2) is always kept.
template <class S>
void isog<S>::isogeny_velu_masked(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell_max, uint32_t ell)
{
    CHECK(ell_max >= 3);
    CHECK(ell_max % 2 == 1);
    uint32_t const bits = bit_length(ell_max);
    velu_run(A, pts, n, K, ell_max / 2, keep_upto{ell / 2}, [ell, bits](fp_t<S> *x) { pow_secret(x, ell, bits); });
}

// √élu of a secret degree ell among a batch's degrees ell_min ≤ ell ≤ ell_max: the split
// (b, b') is the one planned for ell_min, and L runs over [2l]K for l = 1 … κ_max,
// κ_max = (ell_max − 1)/2 − 2bb', keeping the factors of l ≤ κ = (ell − 1)/2 − 2bb' only.
//
// Claim: the codomain and images are those of the isogeny of degree ell with kernel <K>.
// Proof. sqrt_velu's argument (above) holds for a degree ell and any split with
// 4bb' ≤ ell − 1 and |L| = (ell − 1)/2 − 2bb': I ± J are then the odd s < 4bb', multiples of
// K none of which is at infinity or equal to another up to sign, and L covers the rest of
// the kernel's multiples up to sign. The split planned for ell_min has 4bb' ≤ ell_min − 1 ≤
// ell − 1, so it is such a split for ell, with |L| = κ ≥ 0. The work on J and I depends on
// b, b' and K alone, so it is exactly what that computation does. In L, [2]K = xDBL(K),
// [4]K = xDBL([2]K) and [2l + 2]K = [2l]K + [2]K with difference [2l − 2]K: for l ≤ κ all of
// these have 0 < 2l − 2 < 2l + 2 ≤ ell − 1, so no difference is at infinity (nor 2-torsion, K
// having odd order) and each multiple is exact; it depends only on earlier ones. So the
// factors of l ≤ κ are those of that computation, and the products of the others are
// formed and dropped (mul_kept): every accumulated product, U, V and the codomain's two,
// is the same field element as there. Multiples beyond κ may wrap around (2l ≥ ell) or
// break down ((0 : 0) once a difference is at infinity); their values are never used.
// The codomain's a^ell and d^ell by pow_secret over bit_length(ell_max) ≥ bit_length(ell)
// bits, whose leading zero bits square the one it starts from. Hence the results are
// those of sqrt_velu's formulas at degree ell, which are the isogeny's. ∎
//
// The sizes, the loops and the addresses depend on ell_min, ell_max and n; ell enters
// only the masks of keep_upto and pow_secret's swaps.
template <class S> void isog<S>::isogeny_sqrt_velu_masked(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell_min,
                                                          uint32_t ell_max, uint32_t ell, sqrt_velu_scratch<S> *w)
{
    CHECK(ell_min >= 3 && ell_min % 2 == 1);
    CHECK(ell_max >= ell_min && ell_max % 2 == 1);
    bsgs_sizes const z = bsgs_sizes_of<S>(ell_min, n < velu_batch ? n : velu_batch);
    uint32_t const inner = 2 * z.b * z.bp, bits = bit_length(ell_max);
    sqrt_velu_run(
        A, pts, n, K, z, ell_max / 2 - inner, keep_upto{ell / 2 - inner},
        [ell, bits](fp_t<S> *x) { pow_secret(x, ell, bits); }, w);
}

#define CSIDH_INSTANTIATE(S) template struct isog<S>;
CSIDH_FOR_EACH_SET(CSIDH_INSTANTIATE)
#undef CSIDH_INSTANTIATE

} // namespace csidh