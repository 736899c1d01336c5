#include "isog.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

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

// ---------------------------------------------------------------------------
// Polynomial arithmetic for √élu. Coefficients run from the constant up; all sizes
// are public, so every routine below is branch-free in the values. Each takes a
// scratch area w, disjoint from its other arguments, of at least the records its
// entry in poly_costs gives; outputs must not overlap the inputs.

// The longest polynomial the tables cover (sizes are checked against it).
constexpr std::size_t poly_max = 64;

// The multiplications and scratch records of the routines below for each size, and
// the split of poly_lo, filled bottom-up in the same recursion as the code.
struct poly_costs {
    uint32_t mul[poly_max + 1][poly_max + 1]{}, mul_w[poly_max + 1][poly_max + 1]{};
    uint32_t mp[poly_max + 1][poly_max + 1]{}, mp_w[poly_max + 1][poly_max + 1]{};
    uint32_t lo[poly_max + 1]{}, lo_w[poly_max + 1]{}, lo_split[poly_max + 1]{};
};
constexpr uint32_t max2(uint32_t x, uint32_t y)
{
    return x > y ? x : y;
}
constexpr poly_costs poly_tables = [] {
    poly_costs t{};
    // poly_mul, na ≥ nb (the table is symmetric).
    for (uint32_t na = 1; na <= poly_max; ++na)
        for (uint32_t nb = 1; nb <= na; ++nb) {
            uint32_t c = 0, w = 0;
            uint32_t const h = (na + 1) / 2;
            if (nb == 1) {
                c = na;
            } else if (nb <= h) {
                uint32_t const r = na - h; // r ≤ h
                c = t.mul[h][nb] + t.mul[max2(r, nb)][r < nb ? r : nb];
                w = r + nb - 1 + max2(t.mul_w[h][nb], t.mul_w[max2(r, nb)][r < nb ? r : nb]);
            } else {
                uint32_t const r = na - h, s = nb - h; // r ≥ s ≥ 1
                c = 2 * t.mul[h][h] + t.mul[r][s];
                w = max2(4 * h - 1 + t.mul_w[h][h], t.mul_w[r][s]);
            }
            t.mul[na][nb] = t.mul[nb][na] = c;
            t.mul_w[na][nb] = t.mul_w[nb][na] = w;
        }
    // poly_mp, outputs × taps, by increasing total size.
    for (uint32_t sum = 2; sum <= 2 * poly_max; ++sum)
        for (uint32_t no = 1; no <= poly_max; ++no) {
            if (sum <= no || sum - no > poly_max)
                continue;
            uint32_t const nt = sum - no;
            uint32_t c = 0, w = 0;
            if (no == 1) {
                c = nt;
            } else if (nt == 1) {
                c = no;
            } else if (nt > no) {
                c = t.mp[no][no] + t.mp[no][nt - no];
                w = max2(t.mp_w[no][no], no + t.mp_w[no][nt - no]);
            } else if (no > nt) {
                c = t.mp[nt][nt] + t.mp[no - nt][nt];
                w = max2(t.mp_w[nt][nt], t.mp_w[no - nt][nt]);
            } else {
                uint32_t const h = (no + 1) / 2, h2 = no - h;
                c = 2 * t.mp[h][h] + t.mp[h2][h2];
                w = 4 * h - 1 + max2(t.mp_w[h][h], t.mp_w[h2][h2]);
            }
            t.mp[no][nt] = c;
            t.mp_w[no][nt] = w;
        }
    // poly_lo: the cheapest split h in ⌈n/2⌉ … n (h = n is the full product).
    for (uint32_t n = 1; n <= poly_max; ++n) {
        t.lo[n] = t.mul[n][n];
        t.lo_w[n] = 2 * n - 1 + t.mul_w[n][n];
        t.lo_split[n] = n;
        for (uint32_t h = (n + 1) / 2; h < n; ++h) {
            uint32_t const c = t.mul[h][h] + 2 * t.lo[n - h];
            if (c < t.lo[n]) {
                t.lo[n] = c;
                t.lo_w[n] = max2(2 * h - 1 + t.mul_w[h][h], n - h + t.lo_w[n - h]);
                t.lo_split[n] = h;
            }
        }
    }
    return t;
}();

// c[0 … na + nb − 1) = a·b by Karatsuba's halving of the longer operand (both halved
// when the shorter one is longer than half of it).
template <class S>
void poly_mul(fp_t<S> *c, fp_t<S> const *a, std::size_t na, fp_t<S> const *b, std::size_t nb, fp_t<S> *w)
{
    if (na < nb) {
        std::swap(a, b);
        std::swap(na, nb);
    }
    if (nb == 1) {
        for (std::size_t i = 0; i < na; ++i)
            fp_mul3(&c[i], &a[i], &b[0]);
        return;
    }
    std::size_t const h = (na + 1) / 2;
    if (nb <= h) {
        std::size_t const r = na - h;
        poly_mul(c, a, h, b, nb, w);
        for (std::size_t k = h + nb - 1; k < na + nb - 1; ++k)
            c[k] = fp_zero<S>;
        poly_mul(w, a + h, r, b, nb, w + (r + nb - 1));
        for (std::size_t k = 0; k < r + nb - 1; ++k)
            fp_add2(&c[h + k], &w[k]);
        return;
    }
    std::size_t const r = na - h, s = nb - h;
    poly_mul(c, a, h, b, h, w);
    c[2 * h - 1] = fp_zero<S>;
    poly_mul(c + 2 * h, a + h, r, b + h, s, w);
    fp_t<S> *const sa = w, *const sb = w + h, *const p1 = w + 2 * h;
    for (std::size_t i = 0; i < h; ++i) {
        sa[i] = a[i];
        sb[i] = b[i];
    }
    for (std::size_t i = 0; i < r; ++i)
        fp_add2(&sa[i], &a[h + i]);
    for (std::size_t i = 0; i < s; ++i)
        fp_add2(&sb[i], &b[h + i]);
    poly_mul(p1, sa, h, sb, h, w + (4 * h - 1));
    for (std::size_t k = 0; k < 2 * h - 1; ++k)
        fp_sub2(&p1[k], &c[k]);
    for (std::size_t k = 0; k < r + s - 1; ++k)
        fp_sub2(&p1[k], &c[2 * h + k]);
    for (std::size_t k = 0; k < 2 * h - 1; ++k)
        fp_add2(&c[h + k], &p1[k]);
}

// The middle product out[k] = Σ_{j<nt} a[k + j]·t[j] for k < no, a of no + nt − 1
// records: the transpose of Karatsuba's product, three half-size middle products for
// a square one.
template <class S>
void poly_mp(fp_t<S> *out, fp_t<S> const *a, std::size_t no, fp_t<S> const *t, std::size_t nt, fp_t<S> *w)
{
    if (no == 1) {
        fp_mul3(&out[0], &a[0], &t[0]);
        fp_t<S> p;
        for (std::size_t j = 1; j < nt; ++j) {
            fp_mul3(&p, &a[j], &t[j]);
            fp_add2(&out[0], &p);
        }
        return;
    }
    if (nt == 1) {
        for (std::size_t k = 0; k < no; ++k)
            fp_mul3(&out[k], &a[k], &t[0]);
        return;
    }
    if (nt > no) {
        poly_mp(out, a, no, t, no, w);
        poly_mp(w, a + no, no, t + no, nt - no, w + no);
        for (std::size_t k = 0; k < no; ++k)
            fp_add2(&out[k], &w[k]);
        return;
    }
    if (no > nt) {
        poly_mp(out, a, nt, t, nt, w);
        poly_mp(out + nt, a + nt, no - nt, t, nt, w);
        return;
    }
    std::size_t const n = no, h = (n + 1) / 2, h2 = n - h;
    fp_t<S> *const d = w, *const ts = w + (2 * h - 1), *const T = ts + h, *const rest = T + h;
    for (std::size_t j = 0; j < h; ++j)
        ts[j] = t[j];
    for (std::size_t j = 0; j < h2; ++j)
        fp_add2(&ts[j], &t[h + j]);
    poly_mp(T, a + h, h, ts, h, rest);
    for (std::size_t i = 0; i < 2 * h - 1; ++i)
        fp_sub3(&d[i], &a[i], &a[h + i]);
    poly_mp(out, d, h, t, h, rest);
    for (std::size_t k = 0; k < h; ++k)
        fp_add2(&out[k], &T[k]);
    for (std::size_t i = 0; i < 2 * h2 - 1; ++i)
        fp_sub3(&d[i], &a[2 * h + i], &a[h + i]);
    poly_mp(out + h, d, h2, t + h, h2, rest);
    for (std::size_t k = 0; k < h2; ++k)
        fp_add2(&out[h + k], &T[k]);
}

// c[0 … n) = a·b mod Z^n, a and b of at least n records: the full product of the low
// halves and two short products of the cross terms, at the split of poly_tables.
template <class S> void poly_lo(fp_t<S> *c, fp_t<S> const *a, fp_t<S> const *b, std::size_t n, fp_t<S> *w)
{
    std::size_t const h = poly_tables.lo_split[n];
    poly_mul(w, a, h, b, h, w + (2 * h - 1));
    for (std::size_t k = 0; k < n; ++k)
        c[k] = k < 2 * h - 1 ? w[k] : fp_zero<S>;
    if (h == n)
        return;
    for (int half = 0; half < 2; ++half) {
        poly_lo(w, half == 0 ? a : a + h, half == 0 ? b + h : b, n - h, w + (n - h));
        for (std::size_t k = 0; k < n - h; ++k)
            fp_add2(&c[h + k], &w[k]);
    }
}

// ---------------------------------------------------------------------------
// Product trees. A tree over n linear factors lo[i] + hi[i]·Y is stored in preorder:
// the node's product (n + 1 coefficients), then the tree of the first n − ⌊n/2⌋ factors,
// then the tree of the rest. ring_prod multiplies factors a + b·z with a linear in Y and
// b constant in the ring F[Y][z]/(z² − Y² + 4).
struct tree_costs {
    uint32_t size[poly_max + 1]{}, build[poly_max + 1]{}, build_w[poly_max + 1]{};
    uint32_t down[poly_max + 1]{}, down_w[poly_max + 1]{};
    uint32_t ring[poly_max + 1]{}, ring_w[poly_max + 1]{};
};
constexpr tree_costs tree_tables = [] {
    tree_costs t{};
    poly_costs const &p = poly_tables;
    t.size[1] = 2;
    for (uint32_t n = 2; n < poly_max; ++n) {
        uint32_t const l = n - n / 2, r = n / 2;
        t.size[n] = n + 1 + t.size[l] + t.size[r];
        t.build[n] = t.build[l] + t.build[r] + p.mul[l + 1][r + 1];
        t.build_w[n] = max2(max2(t.build_w[l], t.build_w[r]), p.mul_w[l + 1][r + 1]);
        t.down[n] = p.mp[l][r + 1] + p.mp[r][l + 1] + t.down[l] + t.down[r];
        t.down_w[n] = n + max2(max2(p.mp_w[l][r + 1], p.mp_w[r][l + 1]), max2(t.down_w[l], t.down_w[r]));
        t.ring[n] = 2 * p.mul[l + 1][r + 1] + p.mul[l][r] + t.ring[l] + t.ring[r];
        t.ring_w[n] = 2 * n + 2 +
                      max2(max2(t.ring_w[l], t.ring_w[r]), max2(n - 1 + p.mul_w[l][r], 2 * n + p.mul_w[l + 1][r + 1]));
    }
    return t;
}();

template <class S> void tree_build(fp_t<S> *node, fp_t<S> const lo[], fp_t<S> const hi[], std::size_t n, fp_t<S> *w)
{
    if (n == 1) {
        node[0] = lo[0];
        node[1] = hi[0];
        return;
    }
    std::size_t const l = n - n / 2, r = n / 2;
    fp_t<S> *const L = node + (n + 1), *const R = L + tree_tables.size[l];
    tree_build(L, lo, hi, l, w);
    tree_build(R, lo + l, hi + l, r, w);
    poly_mul(node, L, l + 1, R, r + 1, w);
}

// Down the tree from sigma, the first n coefficients (at Z^−1, Z^−2, …) of the series
// (f mod h)/h at the node h: for a child, (f mod h_L)/h_L is the fractional part of
// (f mod h)/h·h_R, whose first coefficients are a middle product. At a leaf
// hi·Y + lo the one coefficient is f(−lo/hi)/hi; leaf i's goes to vals[i].
template <class S> void tree_down(fp_t<S> vals[], fp_t<S> const *node, fp_t<S> const *sigma, std::size_t n, fp_t<S> *w)
{
    if (n == 1) {
        vals[0] = sigma[0];
        return;
    }
    std::size_t const l = n - n / 2, r = n / 2;
    fp_t<S> const *const L = node + (n + 1), *const R = L + tree_tables.size[l];
    fp_t<S> *const sl = w, *const sr = w + l;
    poly_mp(sl, sigma, l, R, r + 1, w + n);
    poly_mp(sr, sigma, r, L, l + 1, w + n);
    tree_down(vals, L, sl, l, w + n);
    tree_down(vals + l, R, sr, r, w + n);
}

// A = Σ A_k·Y^k (k ≤ n) and B (k < n) with A + B·z = ∏_{j<n} (lo[j] + hi[j]·Y + q[j]·z) mod
// z² − Y² + 4: (A₁ + B₁z)(A₂ + B₂z) = A₁A₂ + (Y² − 4)B₁B₂ + ((A₁ + B₁)(A₂ + B₂) − A₁A₂ − B₁B₂)·z.
template <class S> void ring_prod(fp_t<S> *A, fp_t<S> *B, fp_t<S> const lo[], fp_t<S> const hi[], fp_t<S> const q[],
                                  std::size_t n, fp_t<S> *w)
{
    if (n == 1) {
        A[0] = lo[0];
        A[1] = hi[0];
        B[0] = q[0];
        return;
    }
    std::size_t const l = n - n / 2, r = n / 2;
    fp_t<S> *const AL = w, *const BL = AL + (l + 1), *const AR = BL + l, *const BR = AR + (r + 1);
    fp_t<S> *const m2 = w + (2 * n + 2), *const m3 = m2 + (n - 1);
    ring_prod(AL, BL, lo, hi, q, l, m2);
    ring_prod(AR, BR, lo + l, hi + l, q + l, r, m2);
    poly_mul(A, AL, l + 1, AR, r + 1, m2);
    poly_mul(m2, BL, l, BR, r, m3);
    for (std::size_t i = 0; i < l; ++i)
        fp_add2(&AL[i], &BL[i]);
    for (std::size_t i = 0; i < r; ++i)
        fp_add2(&AR[i], &BR[i]);
    poly_mul(m3, AL, l + 1, AR, r + 1, m3 + (n + 1));
    for (std::size_t i = 0; i < n; ++i) {
        fp_sub3(&B[i], &m3[i], &A[i]);
        if (i < n - 1)
            fp_sub2(&B[i], &m2[i]);
    }
    fp_t<S> t;
    for (std::size_t i = 0; i < n - 1; ++i) {
        fp_add3(&t, &m2[i], &m2[i]);
        fp_add2(&t, &t);
        fp_sub2(&A[i], &t);
        fp_add2(&A[i + 2], &m2[i]);
    }
}

// ---------------------------------------------------------------------------
// √élu's sizes and their cost.

// The sizes of √élu's sets for degree ell: b = |J|, bp = |I|, kappa = |L|, and whether the
// resultants go through the tree (else each polynomial is evaluated at each root of I
// from shared monomials; see sqrt_velu).
struct bsgs_sizes {
    uint32_t b, bp, kappa;
    bool tree;
};
constexpr uint32_t isqrt(uint32_t v)
{
    uint32_t r = 0;
    while ((r + 1) * (r + 1) <= v)
        ++r;
    return r;
}
constexpr uint32_t bit_length(uint32_t v)
{
    return v == 0 ? 0 : 32 - static_cast<uint32_t>(std::countl_zero(v));
}
constexpr uint32_t pow_cost(uint32_t e)
{
    return bit_length(e) - 1 + static_cast<uint32_t>(std::popcount(e)) - 1;
}

// Multiplications of evaluating one polynomial of degree b at the bp roots of the tree.
constexpr uint64_t eval_cost(uint32_t b, uint32_t bp)
{
    return poly_tables.lo[b + 1] + tree_tables.down[bp];
}

// Multiplications of evaluating one polynomial of degree b at the bp roots of I, by the
// tree or directly (B, whose top coefficient is zero, one fewer per root).
constexpr uint64_t eval_cost(uint32_t b, uint32_t bp, bool tree)
{
    return tree ? eval_cost(b, bp) : uint64_t{bp} * (b + 1);
}

// Multiplications of sqrt_velu with |J| = b, |I| = bp in one pass: those shared by all
// points (the codomain included) and those of each point.
constexpr uint64_t bsgs_shared_cost(uint32_t ell, uint32_t b, uint32_t bp, bool tree)
{
    uint32_t const kappa = (ell - 1) / 2 - 2 * b * bp;
    uint64_t c = 1 + 6;                                  // 8AC, [2]K
    c += 2 * pow_cost(ell) + 8;                          // edwards_codomain
    c += 2 * kappa + (kappa >= 2 ? 6 * (kappa - 1) : 0); // L: products and multiples
    if (b == 0)
        return c;
    c += b + 6 * (b - 1);                                    // J
    c += 12 * bit_length(2 * b) + 6 + 6 * (bp - 1) + 3 * bp; // I and its Y, W
    if (tree) {
        c += tree_tables.build[bp];
        uint32_t const nd = bp < b ? bp : b;
        c += 2 * (b - 1) + (nd - 1); // the series: powers of c, H_j and the scaling
        // Σ_{k=1…b} (k ≤ bp ? k − 1 : bp), the convolution
        c += b <= bp ? uint64_t{b} * (b - 1) / 2 : uint64_t{bp} * (bp - 1) / 2 + uint64_t{b - bp} * bp;
    } else {
        c += 3 * uint64_t{b - 1} * bp; // the monomials Y_i^k·W_i^(b−k)
    }
    c += 5 * uint64_t{b} + 2 * (tree_tables.build[b] + eval_cost(b, bp, tree) + bp); // the codomain's two
    return c;
}
constexpr uint64_t bsgs_point_cost(uint32_t ell, uint32_t b, uint32_t bp, bool tree)
{
    uint32_t const kappa = (ell - 1) / 2 - 2 * b * bp;
    uint64_t c = 4 + 4 * kappa;
    if (b > 0)
        c +=
            4 + 8 * uint64_t{b} + tree_tables.ring[b] + 2 * eval_cost(b, bp, tree) - (tree ? 0 : bp) + 4 * uint64_t{bp};
    return c;
}

// The split for m points at a time: the cheapest by count among b up to a few above
// √élu's balanced ⌊√(ell − 1)/2⌋ (from a few below it for the tree), bp a little below
// its largest ⌊(ell − 1)/(4b)⌋ (the rest goes to L), and the two ways to the resultants;
// b = 0 puts all of S into L.
constexpr std::array<bsgs_sizes, velu_batch + 1> bsgs_choose(uint32_t ell)
{
    uint32_t const top = isqrt(ell - 1) / 2;
    std::array<bsgs_sizes, velu_batch + 1> best{};
    std::array<uint64_t, velu_batch + 1> best_cost{};
    for (uint64_t m = 0; m <= velu_batch; ++m) {
        best[m] = {0, 0, (ell - 1) / 2, false};
        best_cost[m] = bsgs_shared_cost(ell, 0, 0, false) + m * bsgs_point_cost(ell, 0, 0, false);
    }
    for (uint32_t b = 1; b <= top + 3 && 4 * b <= ell - 1; ++b) {
        uint32_t const bpmax = (ell - 1) / (4 * b);
        for (uint32_t bp = bpmax > 2 ? bpmax - 2 : 1; bp <= bpmax; ++bp)
            for (bool tree : {false, true}) {
                if (b + 1 >= poly_max || bp + 1 >= poly_max || (tree && b + 4 < top))
                    continue;
                uint64_t const shared = bsgs_shared_cost(ell, b, bp, tree), point = bsgs_point_cost(ell, b, bp, tree);
                for (uint64_t m = 0; m <= velu_batch; ++m)
                    if (shared + m * point < best_cost[m]) {
                        best[m] = {b, bp, (ell - 1) / 2 - 2 * b * bp, tree};
                        best_cost[m] = shared + m * point;
                    }
            }
    }
    return best;
}

// The choices for every degree of a set and every batch size, made at compile time, one
// constant per degree (each its own constant evaluation, within Clang's step limit).
template <class S, std::size_t i>
constexpr std::array<bsgs_sizes, velu_batch + 1> bsgs_entry = bsgs_choose(S::primes[i]);
template <class S, std::size_t... i> constexpr auto bsgs_rows(std::index_sequence<i...> /*degrees*/)
{
    return std::array<std::array<bsgs_sizes, velu_batch + 1>, sizeof...(i)>{bsgs_entry<S, i>...};
}
template <class S> constexpr auto bsgs_table = bsgs_rows<S>(std::make_index_sequence<set_traits<S>::num_primes>{});
template <class S> bsgs_sizes bsgs_sizes_of(uint32_t ell, uint64_t m)
{
    for (std::size_t i = 0; i < set_traits<S>::num_primes; ++i)
        if (S::primes[i] == ell)
            return bsgs_table<S>[i][m];
    return bsgs_choose(ell)[m];
}

// The largest b and bp over the sets' tables: the size of sqrt_velu's records. Degrees
// outside the tables are checked against these at run time.
template <class S> constexpr bsgs_sizes largest_sizes()
{
    bsgs_sizes r{0, 0, 0, false};
    for (auto const &row : bsgs_table<S>)
        for (bsgs_sizes const &z : row) {
            r.b = max2(r.b, z.b);
            r.bp = max2(r.bp, z.bp);
        }
    return r;
}
constexpr std::size_t max_bsgs_b = [] {
    uint32_t m = 0;
    for_each_set([&]<class S>() { m = max2(m, largest_sizes<S>().b); });
    return m;
}();
constexpr std::size_t max_bsgs_bp = [] {
    uint32_t m = 0;
    for_each_set([&]<class S>() { m = max2(m, largest_sizes<S>().bp); });
    return m;
}();
// The largest bp of the tables' choices that take the tree: the size of the tree's records.
template <class S> constexpr uint32_t largest_tree_bp()
{
    uint32_t r = 1;
    for (auto const &row : bsgs_table<S>)
        for (bsgs_sizes const &z : row)
            r = z.tree ? max2(r, z.bp) : r;
    return r;
}
constexpr std::size_t max_tree_bp = [] {
    uint32_t m = 1;
    for_each_set([&]<class S>() { m = max2(m, largest_tree_bp<S>()); });
    return m;
}();
static_assert(max_bsgs_b + 1 < poly_max && max_bsgs_bp + 1 < poly_max);
static_assert(max_bsgs_b == 21 && max_bsgs_bp == 53 && max_tree_bp == 21,
              "the 1792-bit set's largest degree takes b = 21 with the tree for the codomain alone");

// Scratch records of sqrt_velu's polynomial work (the largest over the sizes up to the maxima).
constexpr std::size_t bsgs_work = [] {
    uint32_t w = 0;
    for (uint32_t b = 1; b <= max_bsgs_b; ++b)
        for (uint32_t bp = 1; bp <= max_tree_bp; ++bp) {
            w = max2(w, 2 * (b + 1) + max2(poly_tables.lo_w[b + 1], bp + tree_tables.down_w[bp]));
            w = max2(w, tree_tables.size[b] + tree_tables.build_w[b]);
            w = max2(w, tree_tables.ring_w[b]);
            w = max2(w, 3 * (b + 1));
            w = max2(w, tree_tables.build_w[bp]);
        }
    return std::size_t{w};
}();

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

// G[m] = c^(d+1)·g_m for m ≤ d, where g = 1/(Z^n·h(1/Z)) mod Z^(d+1) is the inverse series of
// the reversed h (n + 1 coefficients, leading c ≠ 0), without a division: G_m = c^(m+1)·g_m
// satisfies G_0 = 1, G_k = −Σ_{j=1…min(k,n)} h_(n−j)·c^(j−1)·G_(k−j), and G[m] = c^(d−m)·G_m.
// d ≥ 1.
template <class S> void inverse_series(fp_t<S> G[], fp_t<S> const h[], std::size_t n, std::size_t d)
{
    fp_t<S> cp[max_bsgs_b + 1], H[max_bsgs_b + 1], t;
    cp[1] = h[n];
    for (std::size_t k = 2; k <= d; ++k)
        fp_mul3(&cp[k], &cp[k - 1], &h[n]);
    std::size_t const nd = n < d ? n : d;
    H[1] = h[n - 1];
    for (std::size_t j = 2; j <= nd; ++j)
        fp_mul3(&H[j], &h[n - j], &cp[j - 1]);
    G[0] = fp_one<S>;
    for (std::size_t k = 1; k <= d; ++k) {
        fp_t<S> acc = k <= n ? H[k] : fp_zero<S>;
        for (std::size_t j = 1; j <= nd && j < k; ++j) {
            fp_mul3(&t, &H[j], &G[k - j]);
            fp_add2(&acc, &t);
        }
        fp_sub3(&G[k], &fp_zero<S>, &acc);
    }
    G[0] = cp[d];
    for (std::size_t m = 1; m < d; ++m)
        fp_mul2(&G[m], &cp[d - m]);
}

// vals[i] = κ_i·f(y_i) for the polynomial f of formal degree b and the bp roots y_i of the
// tree, where κ_i depends only on the tree, b and i (not on f). G is inverse_series of the
// root for d = b: the root's series (f mod h)/h is, up to the factor c^(b+1), the window
// of coefficients b + 1 − bp … b of rev(f)·G.
template <class S> void evaluate(fp_t<S> vals[], fp_t<S> const f[], std::size_t b, fp_t<S> const G[],
                                 fp_t<S> const *tree, std::size_t bp, fp_t<S> *w)
{
    fp_t<S> *const fr = w, *const low = w + (b + 1);
    for (std::size_t k = 0; k <= b; ++k)
        fr[k] = f[b - k];
    poly_lo(low, fr, G, b + 1, low + (b + 1));
    fp_t<S> *const sigma = w + 2 * (b + 1);
    for (std::size_t t = 0; t < bp; ++t)
        sigma[t] = b + 1 + t >= bp ? low[b + 1 + t - bp] : fp_zero<S>;
    tree_down(vals, tree, sigma, bp, sigma + bp);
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
template <class S> void isog<S>::sqrt_velu(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell)
{
    using F = fp_t<S>;
    CHECK(ell >= 3);
    CHECK(ell % 2 == 1);
    bsgs_sizes const z = bsgs_sizes_of<S>(ell, n < velu_batch ? n : velu_batch);
    CHECK(z.b <= max_bsgs_b && z.bp <= max_bsgs_bp && (!z.tree || z.bp <= max_tree_bp));
    std::size_t const b = z.b, bp = z.bp;

    F AC8;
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

    // I: [2b]K, [6b]K, …, by [2b(2i + 3)]K = [2b(2i + 1)]K + [4b]K with difference
    // [2b(2i − 1)]K (for i = 0 that is −[2b]K, of the same x-coordinate); their Y_i, W_i
    // and D_i, and for the tree, the tree over W_i·Y − Y_i and its root's inverse series.
    F Y[max_bsgs_bp], W[max_bsgs_bp], D[max_bsgs_bp], work[bsgs_work];
    F tree[tree_tables.size[max_tree_bp]], G[max_bsgs_b + 1];
    F plus = fp_one<S>, minus = fp_one<S>;
    // The codomain's two polynomials (α = 1 for minus, α = −1 for plus), then A and B of
    // each point; vals[k][i] is polynomial k's value at root i (at column 0 for the root at
    // hand when evaluated directly), up to a factor that depends on i only.
    F polys[2 * velu_batch + 2][max_bsgs_b + 1], vals[2 * velu_batch + 2][max_tree_bp];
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
            F lo[max_bsgs_bp];
            for (std::size_t i = 0; i < bp; ++i)
                fp_sub3(&lo[i], &fp_zero<S>, &Y[i]);
            tree_build(tree, lo, W, bp, work);
            inverse_series(G, tree, bp, b);
        }

        // The codomain: Φ(w, x_j, ±1)/(8C·w) is linear in y, with s = (X_j + Z_j)², d = (X_j − Z_j)²,
        //     α = 1:  C·d·y − (2C·s + 4A·X_jZ_j),   α = −1:  C·s·y + (2C·d + 4A·X_jZ_j).
        F clo[2][max_bsgs_b], chi[2][max_bsgs_b], A4;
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
            F CXp, CXm, Gp, u, v, p, mm, t, flo[max_bsgs_b], fhi[max_bsgs_b], fq[max_bsgs_b];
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
            F s, t, u, v, w;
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

template <class S> void isog<S>::points(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell)
{
    if (ell >= sqrt_velu_from)
        sqrt_velu(A, pts, n, K, ell);
    else
        velu(A, pts, n, K, ell);
}

#define CSIDH_INSTANTIATE(S) template struct isog<S>;
CSIDH_FOR_EACH_SET(CSIDH_INSTANTIATE)
#undef CSIDH_INSTANTIATE

} // namespace csidh
