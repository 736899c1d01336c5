#include "isog.h"

#include <array>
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

// The sizes of √élu's sets for degree ell: b = |J|, bp = |I|, kappa = |L| (see sqrt_velu).
struct bsgs_sizes {
    uint32_t b, bp, kappa;
};
constexpr uint32_t isqrt(uint32_t v)
{
    uint32_t r = 0;
    while ((r + 1) * (r + 1) <= v)
        ++r;
    return r;
}
constexpr bsgs_sizes bsgs_split(uint32_t ell, uint32_t b)
{
    uint32_t const bp = b == 0 ? 0 : (ell - 1) / (4 * b);
    return {b, bp, (ell - 1 - 4 * b * bp) / 2};
}
// Multiplications of the product tree of k quadratics (poly_product), k < 32.
constexpr auto tree_mults = [] {
    std::array<uint64_t, 32> t{};
    for (std::size_t k = 2; k < t.size(); ++k)
        t[k] = t[k / 2] + t[k - k / 2] + (k / 2 * 2 + 1) * ((k - k / 2) * 2 + 1);
    return t;
}();
// Multiplications of one pass of sqrt_velu over m points and the codomain's two
// evaluations with |J| = b: the polynomials E, then per point of I its monomials, the
// sums for each evaluation point and the next multiple, then L and J.
constexpr uint64_t bsgs_cost(uint32_t ell, uint32_t b, uint64_t m)
{
    bsgs_sizes const z = bsgs_split(ell, b);
    return (m + 2) * (8 * b + tree_mults[b]) + z.bp * (5 * b + m * (2 * b + 3) + 2 * (b + 2) + 6) +
           z.kappa * (4 * m + 8) + 9 * b;
}
// The split for m points at a time. The resultants are evaluated directly (2b + 1
// multiplications per point of I), so the balanced b ≈ √ell/2 of √élu with fast
// polynomial arithmetic is not the cheapest here: building E costs about 2.5b² per
// evaluation point while the rest is nearly fixed at about ell·(1.25 + m/2). b is the
// cheapest by bsgs_cost in 1 … ⌊√(ell − 1)/2⌋ (0 for ell = 3, all of S in L).
constexpr bsgs_sizes bsgs_sizes_of(uint32_t ell, uint64_t m)
{
    uint32_t const top = isqrt(ell - 1) / 2 < tree_mults.size() ? isqrt(ell - 1) / 2 : tree_mults.size() - 1;
    uint32_t best = top;
    uint64_t best_cost = bsgs_cost(ell, top, m);
    for (uint32_t b = 1; b < top; ++b) {
        uint64_t const c = bsgs_cost(ell, b, m);
        if (c < best_cost) {
            best = b;
            best_cost = c;
        }
    }
    return bsgs_split(ell, best);
}
// The largest b chosen over the three sets' degrees and every batch size: the size of
// sqrt_velu's records on the stack.
template <class S> constexpr uint32_t largest_b()
{
    uint32_t r = 0;
    for (uint32_t ell : S::primes)
        for (uint64_t m = 0; m <= velu_batch; ++m) {
            uint32_t const b = bsgs_sizes_of(ell, m).b;
            r = b > r ? b : r;
        }
    return r;
}
constexpr std::size_t max_bsgs_b = [] {
    uint32_t r = largest_b<params512>();
    r = largest_b<params1024>() > r ? largest_b<params1024>() : r;
    r = largest_b<params1792>() > r ? largest_b<params1792>() : r;
    return std::size_t{r};
}();
static_assert(max_bsgs_b == 7, "the 1792-bit set's largest degrees take b = 7");

// A point of J as sqrt_velu uses it: X + Z, X − Z and X·Z.
template <class S> struct bsgs_point {
    fp_t<S> sum, dif, prod;
};
template <class S> void bsgs_point_of(bsgs_point<S> *r, proj_t<S> const *P)
{
    fp_add3(&r->sum, &P->x, &P->z);
    fp_sub3(&r->dif, &P->x, &P->z);
    fp_mul3(&r->prod, &P->x, &P->z);
}

// The polynomial E of one evaluation point, by its halves: s_k = e_k + e_(2b−k),
// t_k = e_k − e_(2b−k) for k < b, and mid = 2·e_b.
template <class S> struct bsgs_poly {
    fp_t<S> s[max_bsgs_b], t[max_bsgs_b], mid;
};

// c[0 … la + lb − 1) = a·b, schoolbook; c must not be a or b.
template <class S> void poly_mul(fp_t<S> *c, fp_t<S> const *a, std::size_t la, fp_t<S> const *b, std::size_t lb)
{
    fp_t<S> t;
    for (std::size_t k = 0; k < la + lb - 1; ++k)
        c[k] = fp_zero<S>;
    for (std::size_t i = 0; i < la; ++i)
        for (std::size_t j = 0; j < lb; ++j) {
            fp_mul3(&t, &a[i], &b[j]);
            fp_add2(&c[i + j], &t);
        }
}

// Scratch records the product tree of k quadratics needs below its output.
constexpr std::size_t tree_scratch(std::size_t k)
{
    return k <= 1 ? 0 : 2 * k + 2 + tree_scratch(k - k / 2);
}

// out[0 … 2k] = the product of the k quadratics q[3j … 3j + 2] (coefficients from the
// constant up), by halves; scratch holds tree_scratch(k) records.
template <class S> void poly_product(fp_t<S> *out, fp_t<S> const *q, std::size_t k, fp_t<S> *scratch)
{
    if (k == 1) {
        for (std::size_t i = 0; i < 3; ++i)
            out[i] = q[i];
        return;
    }
    std::size_t const l = k / 2, r = k - l;
    fp_t<S> *const L = scratch, *const R = scratch + 2 * l + 1, *const rest = R + 2 * r + 1;
    poly_product(L, q, l, rest);
    poly_product(R, q + 3 * l, r, rest);
    poly_mul(out, L, 2 * l + 1, R, 2 * r + 1);
}

// E for the evaluation point alpha = (X : Z) on the curve (A : C), AC8 = 8·A·C: each factor
// 4C·Z_j²·Z²·Φ(w, x_j, α) has, with u = C(X − Z)(X_j + Z_j), v = C(X + Z)(X_j − Z_j),
// p = C(X + Z)(X_j + Z_j) and m = C(X − Z)(X_j − Z_j), the coefficients
//     w²: (u − v)²,   w: −2((p + m)(p − m) + 8AC·XZ·X_jZ_j),   1: (u + v)²,
// all scaled by the same C.
template <class S> void bsgs_poly_of(bsgs_poly<S> *E, proj_t<S> const *A, fp_t<S> const *AC8, proj_t<S> const *alpha,
                                     bsgs_point<S> const J[], std::size_t b)
{
    fp_t<S> CXp, CXm, G, u, v, p, mm, t;
    fp_add3(&CXp, &alpha->x, &alpha->z);
    fp_mul2(&CXp, &A->z);
    fp_sub3(&CXm, &alpha->x, &alpha->z);
    fp_mul2(&CXm, &A->z);
    fp_mul3(&G, &alpha->x, &alpha->z);
    fp_mul2(&G, AC8);

    fp_t<S> q[3 * max_bsgs_b], full[2 * max_bsgs_b + 1], scratch[tree_scratch(max_bsgs_b)];
    for (std::size_t j = 0; j < b; ++j) {
        fp_t<S> *const c = &q[3 * j];
        fp_mul3(&u, &CXm, &J[j].sum);
        fp_mul3(&v, &CXp, &J[j].dif);
        fp_mul3(&p, &CXp, &J[j].sum);
        fp_mul3(&mm, &CXm, &J[j].dif);
        fp_sub3(&c[2], &u, &v);
        fp_sq1(&c[2]);
        fp_add3(&c[0], &u, &v);
        fp_sq1(&c[0]);
        fp_add3(&t, &p, &mm);
        fp_sub3(&p, &p, &mm);
        fp_mul2(&t, &p);
        fp_mul3(&u, &G, &J[j].prod);
        fp_add2(&t, &u);
        fp_add2(&t, &t);
        fp_sub3(&c[1], &fp_zero<S>, &t);
    }
    poly_product(full, q, b, scratch);
    for (std::size_t k = 0; k < b; ++k) {
        fp_add3(&E->s[k], &full[k], &full[2 * b - k]);
        fp_sub3(&E->t[k], &full[k], &full[2 * b - k]);
    }
    fp_add3(&E->mid, &full[b], &full[b]);
}

// For a point (X : Z) of I and k < b: Sk[k] = V_k + V_(2b−k), Dk[k] = V_k − V_(2b−k) with
// V_k = X^k·Z^(2b−k), and mid = V_b = (XZ)^b; as V_k + V_(2b−k) = (XZ)^k·(Z^(2(b−k)) + X^(2(b−k))),
// about 5b multiplications. b ≥ 1.
template <class S> void bsgs_monomials(fp_t<S> Sk[], fp_t<S> Dk[], fp_t<S> *mid, proj_t<S> const *I, std::size_t b)
{
    fp_t<S> P, X2, Z2, xp, zp;
    fp_mul3(&P, &I->x, &I->z);
    fp_sq2(&X2, &I->x);
    fp_sq2(&Z2, &I->z);
    xp = X2;
    zp = Z2;
    for (std::size_t e = 1; e <= b; ++e) {
        fp_add3(&Sk[b - e], &zp, &xp);
        fp_sub3(&Dk[b - e], &zp, &xp);
        if (e < b) {
            fp_mul2(&xp, &X2);
            fp_mul2(&zp, &Z2);
        }
    }
    *mid = P;
    for (std::size_t k = 1; k < b; ++k) {
        fp_mul2(&Sk[k], mid);
        fp_mul2(&Dk[k], mid);
        fp_mul2(mid, &P);
    }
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

// √élu (Bernstein, De Feo, Leroux and Smith). The kernel's multiples up to sign are the
// [s]K for s in S = {1, 3, …, ell − 2}, split as S = (I ± J) ∪ L with
//     J = {1, 3, …, 2b − 1},  I = {2b·(2i + 1) : 0 ≤ i < b'},  L the rest,
// 1 ≤ b ≤ ⌊√(ell − 1)/2⌋ and b' = ⌊(ell − 1)/(4b)⌋: I ± J are the odd numbers below 4bb', and
// L ≡ ±{2, 4, …, ell − 1 − 4bb'} (fewer than 2b points), taken as even multiples. The
// sizes are chosen by bsgs_sizes_of, with b ≤ ⌊√(ell − 1)/2⌋ (√élu's balanced choice).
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
// Everything is projective: Φ is homogenised in all three points and multiplied by 4C, so
// each factor of E picks up the same non-zero scalar in both products, which cancels.
// E(x_i) and its reversal come from the 2b + 1 monomials X_i^k·Z_i^(2b−k) as
//     E(x_i) + rev(x_i) = Σ_{k<b} (e_k + e_(2b−k))·(V_k + V_(2b−k)) + 2e_b·V_b,
//     E(x_i) − rev(x_i) = Σ_{k<b} (e_k − e_(2b−k))·(V_k − V_(2b−k)),
// 2b + 1 multiplications for both; the factor 2 is common to both products. E is built from
// its b quadratic factors by a product tree of schoolbook multiplications, once per point.
// The resultant is evaluated directly at the b' roots, so a point costs about 2bb' ≈ ell/2
// multiplications there, the monomials about 5bb' ≈ 1.25·ell once for all points, and the
// kernel's multiples about 6(b + b' + 2b) instead of 6·ell/2.
template <class S> void isog<S>::sqrt_velu(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell)
{
    CHECK(ell >= 3);
    CHECK(ell % 2 == 1);
    bsgs_sizes const z = bsgs_sizes_of(ell, n < velu_batch ? n : velu_batch);
    CHECK(z.b <= max_bsgs_b);
    std::size_t const b = z.b;

    fp_t<S> AC8;
    fp_mul3(&AC8, &A->x, &A->z);
    for (int k = 0; k < 3; ++k)
        fp_add2(&AC8, &AC8);

    pt K2;
    xDBL(&K2, A, K);

    // J: [1]K, [3]K, …, [2b − 1]K, by [j + 2]K = [j]K + [2]K with difference [j − 2]K.
    bsgs_point<S> J[max_bsgs_b];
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

    fp_t<S> plus, minus;
    std::size_t done = 0;
    do {
        std::size_t const m = n - done < velu_batch ? n - done : velu_batch;
        pt *const P = pts + done;
        // The evaluation points: the m points, then (1 : 1) and (−1 : 1) for the codomain on
        // the first pass.
        std::size_t const na = m + (done == 0 ? 2 : 0);
        bsgs_poly<S> E[velu_batch + 2];
        fp_t<S> P_sum[velu_batch], P_dif[velu_batch], U[velu_batch], V[velu_batch];
        for (std::size_t a = 0; a < na; ++a) {
            pt alpha;
            if (a < m) {
                alpha = P[a];
                fp_add3(&P_sum[a], &alpha.x, &alpha.z);
                fp_sub3(&P_dif[a], &alpha.x, &alpha.z);
                U[a] = fp_one<S>;
                V[a] = fp_one<S>;
            } else {
                alpha.z = fp_one<S>;
                if (a == m)
                    alpha.x = fp_one<S>;
                else
                    fp_sub3(&alpha.x, &fp_zero<S>, &fp_one<S>);
            }
            if (b > 0)
                bsgs_poly_of(&E[a], A, &AC8, &alpha, J, b);
        }
        if (done == 0) {
            plus = fp_one<S>;
            minus = fp_one<S>;
        }

        // I: [2b]K, [6b]K, …, by [2b(2i + 3)]K = [2b(2i + 1)]K + [4b]K with difference
        // [2b(2i − 1)]K (for i = 0 that is −[2b]K, of the same x-coordinate).
        if (b > 0) {
            uint_of<S> k2b;
            uint_set(&k2b, 2 * b);
            pt cur, step, prev, next;
            xMUL(&cur, A, K, &k2b);
            xDBL(&step, A, &cur);
            prev = cur;
            fp_t<S> Sk[max_bsgs_b], Dk[max_bsgs_b], mid, sum, dif, t;
            for (uint32_t i = 0; i < z.bp; ++i) {
                bsgs_monomials(Sk, Dk, &mid, &cur, b);
                for (std::size_t a = 0; a < na; ++a) {
                    fp_mul3(&sum, &E[a].mid, &mid);
                    for (std::size_t k = 0; k < b; ++k) {
                        fp_mul3(&t, &E[a].s[k], &Sk[k]);
                        fp_add2(&sum, &t);
                    }
                    if (a < m) {
                        fp_mul3(&dif, &E[a].t[0], &Dk[0]);
                        for (std::size_t k = 1; k < b; ++k) {
                            fp_mul3(&t, &E[a].t[k], &Dk[k]);
                            fp_add2(&dif, &t);
                        }
                        fp_add3(&t, &sum, &dif);
                        fp_mul2(&V[a], &t);
                        fp_sub3(&t, &sum, &dif);
                        fp_mul2(&U[a], &t);
                    } else {
                        fp_mul2(a == m ? &minus : &plus, &sum);
                    }
                }
                if (i + 1 < z.bp) {
                    xADD(&next, &cur, &step, &prev);
                    prev = cur;
                    cur = next;
                }
            }
        }

        // L: [2]K, [4]K, …, [2κ]K, by Vélu's factors as in velu.
        {
            pt prev, cur = K2, next;
            fp_t<S> s, t, u, v, w;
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
                    fp_add3(&w, &u, &v);
                    fp_mul2(&U[k], &w);
                    fp_sub3(&w, &u, &v);
                    fp_mul2(&V[k], &w);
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

// The smallest degree from which sqrt_velu is used. Measured with two points on the 512-bit
// set, `bench_isog --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true`
// (medians on a shared machine): sqrt_velu/velu is 1.07 at 47, 1.00 at 53, 0.94 at 59 and
// below 0.9 from 61 on; the multiplication counts of isog_count agree (1.02 at 47, 1.01 at
// 53, 0.95 at 59).
constexpr uint32_t sqrt_velu_from = 59;

template <class S> void isog<S>::points(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell)
{
    if (ell >= sqrt_velu_from)
        sqrt_velu(A, pts, n, K, ell);
    else
        velu(A, pts, n, K, ell);
}

template struct isog<params512>;
template struct isog<params1024>;
template struct isog<params1792>;

} // namespace csidh
