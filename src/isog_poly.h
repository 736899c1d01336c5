// Polynomial arithmetic over the field, for √élu (isog.cpp): Karatsuba products, middle
// products and short products; product trees over linear factors and the descent that
// evaluates a polynomial at their roots; the product of linear factors in the ring
// F[Y][z]/(z² − Y² + 4); the inverse series of a reversed polynomial. Beside each routine,
// computed at compile time in the same recursion as the code, its multiplications and
// scratch records for each size (poly_tables, tree_tables). Internal to the isogeny module.
//
// Coefficients run from the constant up; all sizes are public, so every routine is
// branch-free in the values. Each takes a scratch area w, disjoint from its other
// arguments, of at least the records its cost table gives; outputs must not overlap the
// inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "fp.h"

namespace csidh::isog_detail {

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

// G[m] = c^(d+1)·g_m for m ≤ d, where g = 1/(Z^n·h(1/Z)) mod Z^(d+1) is the inverse series of
// the reversed h (n + 1 coefficients, leading c ≠ 0), without a division: G_m = c^(m+1)·g_m
// satisfies G_0 = 1, G_k = −Σ_{j=1…min(k,n)} h_(n−j)·c^(j−1)·G_(k−j), and G[m] = c^(d−m)·G_m.
// d ≥ 1; w is scratch of 2(d + 1) records.
template <class S> void inverse_series(fp_t<S> G[], fp_t<S> const h[], std::size_t n, std::size_t d, fp_t<S> *w)
{
    fp_t<S> *const cp = w, *const H = w + (d + 1), t;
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

} // namespace csidh::isog_detail
