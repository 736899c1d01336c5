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

// A point of J as sqrt_velu uses it.
template <class S> void bsgs_point_of(bsgs_point<S> *r, proj_t<S> const *P)
{
    fp_add3(&r->sum, &P->x, &P->z);
    fp_sub3(&r->dif, &P->x, &P->z);
    fp_mul3(&r->prod, &P->x, &P->z);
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

        finish_images(P, U, V, m);
        done += m;
    } while (done < n);

    edwards_codomain(A, &plus, &minus, ell);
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
template <class S>
void isog<S>::sqrt_velu(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell, sqrt_velu_scratch<S> *w)
{
    using F = fp_t<S>;
    using M = bsgs_max<S>;
    CHECK(ell >= 3);
    CHECK(ell % 2 == 1);
    bsgs_sizes const z = bsgs_sizes_of<S>(ell, n < velu_batch ? n : velu_batch);
    CHECK(z.b <= M::b && z.bp <= M::bp && (!z.tree || z.bp <= M::tree_bp));
    std::size_t const b = z.b, bp = z.bp;

    F AC8;
    fp_mul3(&AC8, &A->x, &A->z);
    for (int k = 0; k < 3; ++k)
        fp_add2(&AC8, &AC8);

    pt K2;
    xDBL(&K2, A, K);

    // J: [1]K, [3]K, …, [2b − 1]K, by [j + 2]K = [j]K + [2]K with difference [j − 2]K.
    bsgs_point<S> *const J = w->J;
    {
        pt prev = *K, cur = *K, next;
        for (std::size_t j = 0; j < b; ++j) {
            bsgs_point_of(&J[j], &cur);
            if (j + 1 < b) {
                xADD(&next, &cur, &K2, &prev);
                prev = cur;
                cur = next;
            }
        }
    }

    // I: [2b]K, [6b]K, …, by [2b(2i + 3)]K = [2b(2i + 1)]K + [4b]K with difference
    // [2b(2i − 1)]K (for i = 0 that is −[2b]K, of the same x-coordinate); their Y_i, W_i
    // and D_i, and for the tree, the tree over W_i·Y − Y_i and its root's inverse series.
    F *const Y = w->Y, *const W = w->W, *const D = w->D, *const work = w->work;
    F *const tree = w->tree, *const G = w->G;
    F plus = fp_one<S>, minus = fp_one<S>;
    // The codomain's two polynomials (α = 1 for minus, α = −1 for plus), then A and B of
    // each point; vals[k][i] is polynomial k's value at root i (at column 0 for the root at
    // hand when evaluated directly), up to a factor that depends on i only.
    auto &polys = w->poly;
    auto &vals = w->vals;
    if (b > 0) {
        uint_of<S> k2b;
        uint_set(&k2b, 2 * b);
        pt cur, step, prev, next;
        xMUL(&cur, A, K, &k2b);
        xDBL(&step, A, &cur);
        prev = cur;
        for (std::size_t i = 0; i < bp; ++i) {
            F X2, Z2;
            fp_sq2(&X2, &cur.x);
            fp_sq2(&Z2, &cur.z);
            fp_mul3(&W[i], &cur.x, &cur.z);
            fp_add3(&Y[i], &X2, &Z2);
            fp_sub3(&D[i], &X2, &Z2);
            if (i + 1 < bp) {
                xADD(&next, &cur, &step, &prev);
                prev = cur;
                cur = next;
            }
        }
        if (z.tree) {
            F *const lo = w->lo;
            for (std::size_t i = 0; i < bp; ++i)
                fp_sub3(&lo[i], &fp_zero<S>, &Y[i]);
            tree_build(tree, lo, W, bp, work);
            inverse_series(G, tree, bp, b, w->series);
        }

        // The codomain: Φ(w, x_j, ±1)/(8C·w) is linear in y, with s = (X_j + Z_j)², d = (X_j − Z_j)²,
        //     α = 1:  C·d·y − (2C·s + 4A·X_jZ_j),   α = −1:  C·s·y + (2C·d + 4A·X_jZ_j).
        auto &clo = w->clo;
        auto &chi = w->chi;
        F A4;
        fp_add3(&A4, &A->x, &A->x);
        fp_add2(&A4, &A4);
        for (std::size_t j = 0; j < b; ++j) {
            F s, d, ap;
            fp_sq2(&s, &J[j].sum);
            fp_sq2(&d, &J[j].dif);
            fp_mul2(&s, &A->z);
            fp_mul2(&d, &A->z);
            fp_mul3(&ap, &A4, &J[j].prod);
            chi[0][j] = d;
            chi[1][j] = s;
            fp_add3(&clo[0][j], &s, &s);
            fp_add2(&clo[0][j], &ap);
            fp_sub3(&clo[0][j], &fp_zero<S>, &clo[0][j]);
            fp_add3(&clo[1][j], &d, &d);
            fp_add2(&clo[1][j], &ap);
        }
        // The product of the factors is the root of their tree, built in work.
        for (std::size_t e = 0; e < 2; ++e) {
            tree_build(work, clo[e], chi[e], b, work + tree_tables.size[b]);
            for (std::size_t k = 0; k <= b; ++k)
                polys[e][k] = work[k];
        }
    }

    std::size_t done = 0;
    do {
        std::size_t const m = n - done < velu_batch ? n - done : velu_batch;
        pt *const P = pts + done;
        F P_sum[velu_batch], P_dif[velu_batch], U[velu_batch], V[velu_batch];
        for (std::size_t a = 0; a < m; ++a) {
            fp_add3(&P_sum[a], &P[a].x, &P[a].z);
            fp_sub3(&P_dif[a], &P[a].x, &P[a].z);
            U[a] = fp_one<S>;
            V[a] = fp_one<S>;
            if (b == 0)
                continue;
            // Each factor of E, with u = C(X − Z)(X_j + Z_j), v = C(X + Z)(X_j − Z_j),
            // p = C(X + Z)(X_j + Z_j), mm = C(X − Z)(X_j − Z_j) (scaled by 4C·Z_j²·Z²), is
            //     c₂ = (u − v)²,   c₁ = −2((p + mm)(p − mm) + 8AC·XZ·X_jZ_j),   c₀ = (u + v)².
            F CXp, CXm, Gp, u, v, p, mm, t, *const flo = w->flo, *const fhi = w->fhi, *const fq = w->fq;
            fp_mul3(&CXp, &P_sum[a], &A->z);
            fp_mul3(&CXm, &P_dif[a], &A->z);
            fp_mul3(&Gp, &P[a].x, &P[a].z);
            fp_mul2(&Gp, &AC8);
            for (std::size_t j = 0; j < b; ++j) {
                fp_mul3(&u, &CXm, &J[j].sum);
                fp_mul3(&v, &CXp, &J[j].dif);
                fp_mul3(&p, &CXp, &J[j].sum);
                fp_mul3(&mm, &CXm, &J[j].dif);
                F c2, c0;
                fp_sub3(&c2, &u, &v);
                fp_sq1(&c2);
                fp_add3(&c0, &u, &v);
                fp_sq1(&c0);
                fp_add3(&t, &p, &mm);
                fp_sub3(&p, &p, &mm);
                fp_mul2(&t, &p);
                fp_mul3(&u, &Gp, &J[j].prod);
                fp_add2(&t, &u);
                fp_add2(&t, &t);
                fp_add2(&t, &t);
                fp_sub3(&flo[j], &fp_zero<S>, &t);
                fp_add3(&fhi[j], &c2, &c0);
                fp_sub3(&fq[j], &c2, &c0);
            }
            ring_prod(polys[2 + 2 * a], polys[3 + 2 * a], flo, fhi, fq, b, work);
            polys[3 + 2 * a][b] = fp_zero<S>;
        }

        if (b > 0) {
            // The codomain's polynomials on the first pass only. col is the column of vals
            // that holds root i's values.
            std::size_t const first = done == 0 ? 0 : 2, last = 2 + 2 * m;
            auto combine = [&](std::size_t i, std::size_t col) {
                if (done == 0) {
                    fp_mul2(&minus, &vals[0][col]);
                    fp_mul2(&plus, &vals[1][col]);
                }
                for (std::size_t a = 0; a < m; ++a) {
                    F u, v, t;
                    fp_mul3(&u, &W[i], &vals[2 + 2 * a][col]);
                    fp_mul3(&v, &D[i], &vals[3 + 2 * a][col]);
                    fp_add3(&t, &u, &v);
                    fp_mul2(&V[a], &t);
                    fp_sub3(&t, &u, &v);
                    fp_mul2(&U[a], &t);
                }
            };
            if (z.tree) {
                for (std::size_t k = first; k < last; ++k)
                    evaluate(vals[k], polys[k], b, G, tree, bp, work);
                for (std::size_t i = 0; i < bp; ++i)
                    combine(i, i);
            } else {
                // The monomials Y_i^k·W_i^(b−k), k ≤ b; B's top coefficient is zero.
                F *const wp = work, *const yp = work + (b + 1), *const mon = work + 2 * (b + 1);
                for (std::size_t i = 0; i < bp; ++i) {
                    wp[1] = W[i];
                    yp[1] = Y[i];
                    for (std::size_t k = 2; k <= b; ++k) {
                        fp_mul3(&wp[k], &wp[k - 1], &W[i]);
                        fp_mul3(&yp[k], &yp[k - 1], &Y[i]);
                    }
                    mon[0] = wp[b];
                    mon[b] = yp[b];
                    for (std::size_t k = 1; k < b; ++k)
                        fp_mul3(&mon[k], &yp[k], &wp[b - k]);
                    for (std::size_t k = first; k < last; ++k) {
                        std::size_t const len = k >= 2 && k % 2 == 1 ? b : b + 1;
                        F t;
                        fp_mul3(&vals[k][0], &polys[k][0], &mon[0]);
                        for (std::size_t j = 1; j < len; ++j) {
                            fp_mul3(&t, &polys[k][j], &mon[j]);
                            fp_add2(&vals[k][0], &t);
                        }
                    }
                    combine(i, 0);
                }
            }
        }

        // L: [2]K, [4]K, …, [2κ]K, by Vélu's factors as in velu.
        {
            pt prev, cur = K2, next;
            F s, t, u, v, f;
            for (uint32_t l = 0; l < z.kappa; ++l) {
                fp_add3(&s, &cur.x, &cur.z);
                fp_sub3(&t, &cur.x, &cur.z);
                if (done == 0) {
                    fp_mul2(&plus, &s);
                    fp_mul2(&minus, &t);
                }
                for (std::size_t k = 0; k < m; ++k) {
                    fp_mul3(&u, &P_dif[k], &s);
                    fp_mul3(&v, &P_sum[k], &t);
                    fp_add3(&f, &u, &v);
                    fp_mul2(&U[k], &f);
                    fp_sub3(&f, &u, &v);
                    fp_mul2(&V[k], &f);
                }
                if (l + 1 < z.kappa) {
                    if (l == 0)
                        xDBL(&next, A, &K2);
                    else
                        xADD(&next, &cur, &K2, &prev);
                    prev = cur;
                    cur = next;
                }
            }
        }

        finish_images(P, U, V, m);
        done += m;
    } while (done < n);

    edwards_codomain(A, &plus, &minus, ell);
}

// The smallest degree from which sqrt_velu is used. Measured with two points on the 512-bit
// set, `bench_isog --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true`
// (medians on a shared machine): sqrt_velu/velu is 1.04 at 43, 1.05 at 47, 0.98 at 53,
// 0.92 at 59 and about 0.91 at 61 and 67; by the multiplication counts of isog_count it
// is 0.99 at 43 and 47, 0.93 at 53 and 0.89 at 59 (the additions of the polynomial
// products make up the difference).
constexpr uint32_t sqrt_velu_from = 53;

template <class S>
void isog<S>::points(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell, sqrt_velu_scratch<S> *w)
{
    if (ell >= sqrt_velu_from)
        sqrt_velu(A, pts, n, K, ell, w);
    else
        velu(A, pts, n, K, ell);
}

// As velu, over the multiples [i]K for i ≤ (ell_max − 1)/2, each factor kept only for
// i ≤ (ell − 1)/2. Beyond that the multiples are not those of the kernel (from [ell]K on
// they wrap around, and a sum whose difference is at infinity comes out as (0 : 0)), and
// their factors are dropped.
template <class S>
void isog<S>::velu_masked(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell_max, uint32_t ell)
{
    CHECK(ell_max >= 3);
    CHECK(ell_max % 2 == 1);
    uint32_t const d_max = ell_max / 2;
    auto const d = static_cast<int32_t>(ell / 2);

    fp_t<S> K_sum, K_dif;
    fp_add3(&K_sum, &K->x, &K->z);
    fp_sub3(&K_dif, &K->x, &K->z);

    fp_t<S> plus = fp_one<S>, minus = fp_one<S>;
    std::size_t done = 0;
    do {
        std::size_t const m = n - done < velu_batch ? n - done : velu_batch;
        pt *const P = pts + done;
        fp_t<S> P_sum[velu_batch], P_dif[velu_batch], U[velu_batch], V[velu_batch];
        for (std::size_t k = 0; k < m; ++k) {
            fp_add3(&P_sum[k], &P[k].x, &P[k].z);
            fp_sub3(&P_dif[k], &P[k].x, &P[k].z);
            U[k] = fp_one<S>;
            V[k] = fp_one<S>;
        }

        // T[(i − 1) mod 3] holds [i]K, with its sum s and difference t of coordinates.
        pt T[3];
        T[0] = *K;
        fp_t<S> s = K_sum, t = K_dif, u, v, w;
        for (uint32_t i = 1; i <= d_max; ++i) {
            // i ≤ d, from the sign of d − i.
            bool const keep = (static_cast<uint32_t>(d - static_cast<int32_t>(i)) >> 31) == 0;
            if (done == 0) {
                mul_kept(&plus, &s, keep);
                mul_kept(&minus, &t, keep);
            }
            for (std::size_t k = 0; k < m; ++k) {
                fp_mul3(&u, &P_dif[k], &s);
                fp_mul3(&v, &P_sum[k], &t);
                fp_add3(&w, &u, &v);
                mul_kept(&U[k], &w, keep);
                fp_sub3(&w, &u, &v);
                mul_kept(&V[k], &w, keep);
            }
            if (i == d_max)
                break;
            pt *const next = &T[i % 3];
            if (i == 1) {
                xDBL(next, A, K);
            } else {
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

        finish_images(P, U, V, m);
        done += m;
    } while (done < n);

    uint32_t const bits = bit_length(ell_max);
    edwards_codomain_by(A, &plus, &minus, [ell, bits](fp_t<S> *x) { pow_secret(x, ell, bits); });
}

#define CSIDH_INSTANTIATE(S) template struct isog<S>;
CSIDH_FOR_EACH_SET(CSIDH_INSTANTIATE)
#undef CSIDH_INSTANTIATE

} // namespace csidh