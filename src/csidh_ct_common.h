// The branch-free building blocks the constant-time actions share (the box key
// space's in csidh_ct.cpp, the batched one's in csidh_ct_batched.cpp): the masked
// select of points (over the field's fp_select), the point pair from one random
// element, the multiplication by a prime along its addition chain, and the
// declassification hook of the memcheck test. Internal; not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "barrier.h"
#include "check.h"
#include "csidh.h"
#include "csidh_ct_chain.h"
// The generated tables are internal: kept out of the shared library's symbols.
#pragma GCC visibility push(hidden)
#include "csidh_ct_strategy.h"
#pragma GCC visibility pop
#include "fp.h"
#include "mont.h"
#include "sets.h"
#include "status.h"
#include "wipe.h"

// CSIDH_DECLASSIFY(ptr, len) marks len bytes at ptr as public. It is a no-op in the
// library as shipped. The memcheck test builds a copy of the library with
// CSIDH_CT_VALGRIND, where it tells valgrind that the bytes are defined: the test
// marks the private key undefined, and memcheck then reports every branch and
// address that depends on it, except on values declassified here. Each use says
// why revealing that value is sound.
#ifdef CSIDH_CT_VALGRIND
#include <valgrind/memcheck.h>
#define CSIDH_DECLASSIFY(ptr, len) VALGRIND_MAKE_MEM_DEFINED(ptr, len)
#else
#define CSIDH_DECLASSIFY(ptr, len) static_cast<void>(0)
#endif

namespace csidh::ct_detail {

// P = Q when c is 1, P unchanged when c is 0, by fp_select. Branch-free.
template <class S> void point_select(proj_t<S> *P, proj_t<S> const *Q, uint64_t c)
{
    fp_select(&P->x, &Q->x, c);
    fp_select(&P->z, &Q->z, c);
}

// P[0] a point on the curve A and P[1] a point on its twist, from one random
// element u and one square test (Elligator 2). For a = A/C ≠ 0 and u ∉ {0, ±1}
// take x₁ = a/(u² − 1) and x₂ = −x₁ − a = −u²·x₁. With f(x) = x³ + a·x² + x and
// a = x₁·(u² − 1), f(x₁) = x₁·(u²x₁² + 1) and f(x₂) = −u²x₁·(u²x₁² + 1) = −u²·f(x₁);
// and f(x₁) ≠ 0, since u²x₁² = −1 has no solution (−1 is a non-square, p ≡ 3 mod 4). So exactly one of x₁, x₂ is on the
// curve, the other on the twist. For a = 0 the formula gives the 2-torsion point instead; there x ↦ −x maps the curve
// to its twist (f(−x) = −f(x)), so x₁ = u and x₂ = −u serve. Whether a = 0 is secret: both candidates are computed and
// one is selected by a mask. Branches only on u. Returns the random source's failure, with P untouched, when u
// cannot be drawn, and random_source_failed when u is 0 or ±1: a genuine source draws one of them with
// probability 3/p < 2⁻⁵⁰⁸, a constant source of zeros always.
template <class S> status elligator(proj_t<S> P[2], proj_t<S> const *A)
{
    fp_t<S> u, minus_one;
    fp_sub3(&minus_one, &fp_zero<S>, &fp_one<S>);
    if (status const s = fp_random(&u); !s)
        return s;
    if (std::memcmp(&u, &fp_zero<S>, sizeof u) == 0 || std::memcmp(&u, &fp_one<S>, sizeof u) == 0 ||
        std::memcmp(&u, &minus_one, sizeof u) == 0)
        return status::random_source_failed;

    fp_t<S> u2, t, x1, x2, z;
    fp_sq2(&u2, &u);
    fp_sub3(&t, &u2, &fp_one<S>);
    fp_mul3(&z, &A->z, &t); // x₁ = A/(C·(u² − 1)), x₂ = −u²·x₁ over the same Z
    fp_copy(&x1, &A->x);
    fp_mul3(&x2, &u2, &A->x);
    fp_sub3(&x2, &fp_zero<S>, &x2);

    uint64_t const a_zero = fp_is_zero(&A->x);
    fp_t<S> minus_u;
    fp_sub3(&minus_u, &fp_zero<S>, &u);
    fp_select(&x1, &u, a_zero);
    fp_select(&x2, &minus_u, a_zero);
    fp_select(&z, &fp_one<S>, a_zero);

    // f(X/Z)·Z⁴·C² = C·X·Z·(C·X² + A·X·Z + C·Z²), a square exactly when f(x₁) is.
    fp_t<S> v, xz;
    fp_sq2(&v, &x1);
    fp_mul2(&v, &A->z);
    fp_mul3(&xz, &x1, &z);
    fp_mul3(&t, &xz, &A->x);
    fp_add2(&v, &t);
    fp_sq2(&t, &z);
    fp_mul2(&t, &A->z);
    fp_add2(&v, &t);
    fp_mul2(&v, &xz);
    fp_mul2(&v, &A->z);
    bool const on_curve = fp_issquare(&v);

    P[0] = {x1, z};
    P[1] = {x2, z};
    // Both share Z, so swapping the X coordinates puts the curve's point first.
    fp_cswap(&P[0].x, &P[1].x, !on_curve);
    wipe(&u, sizeof u);
    wipe(&u2, sizeof u2);
    return status::ok;
}

// The generated chains end at their primes (the cofactor's too: clear_cofactor runs them).
template <class S> constexpr bool chains_hold = [] {
    for (std::size_t i = 0; i < set_traits<S>::num_primes; ++i)
        if (!ct_chain_reaches(ct_strategy<S>::chains[i], S::primes[i]))
            return false;
    return true;
}();
static_assert([]<class... S>(set_list<S...>) { return (chains_hold<S> && ...); }(all_sets{}));

// The generated strategy of a full round is one walk can follow: order is a
// permutation of the key primes' indices, and left, read in preorder as walk::run
// reads it, splits the n primes into a binary tree whose every split t of a part of
// size m has 1 ≤ t < m, uses every entry, and never copies a pair to a depth of
// the stack at or past depth.
template <class S> constexpr bool strategy_holds = [] {
    using plan = ct_strategy<S>;
    constexpr std::size_t n = set_traits<S>::key_primes;
    if (std::size(plan::order) != n || std::size(plan::left) != n - 1)
        return false;
    bool seen[n] = {};
    for (std::size_t const i : plan::order) {
        if (i >= n || seen[i])
            return false;
        seen[i] = true;
    }
    // The parts still to split, as (size, depth), the next one on top: a split
    // pushes its second part, then its first, which is taken first, as run takes it.
    std::size_t size[n] = {n}, depth[n] = {0};
    std::size_t top = 1, next = 0;
    while (top > 0) {
        --top;
        std::size_t const m = size[top], d = depth[top];
        if (m == 1)
            continue;
        if (next == n - 1)
            return false;
        std::size_t const t = plan::left[next++];
        if (t < 1 || t >= m || (t > 1 && d + 1 >= plan::depth))
            return false;
        size[top] = m - t, depth[top] = d, ++top;
        size[top] = t, depth[top] = d + 1, ++top;
    }
    return next == n - 1;
}();
static_assert([]<class... S>(set_list<S...>) { return (strategy_holds<S> && ...); }(all_sets{}));

// P = [ℓ]P on the curve A (A : C) for the i-th prime ℓ of the set, by its
// differential addition chain (csidh_ct_chain.h): one xDBL and an xADD per step, a
// quarter fewer multiplications than a ladder over ℓ's bits. Branches on the chain,
// which is public; the point may be secret. A point at infinity (Z = 0) gives a
// result at infinity, and so does (0 : 0), which every operation maps to itself: a
// sum whose difference is at infinity (the point's order divides a smaller multiple
// in the chain) comes out as (0 : 0), so such a point is taken for one at infinity
// where it is used for a kernel, and the step is retried like any other at infinity.
template <class S> void mul_prime(proj_t<S> *P, proj_t<S> const *A, std::size_t i)
{
    // The steps are xADD's, with X + Z and X − Z of the summands kept beside them: a
    // sum is a summand of the next step, so each step forms them for its sum alone.
    struct term {
        proj_t<S> p;
        fp_t<S> sum, dif;
    };
    auto const sums = [](term *t) {
        fp_add3(&t->sum, &t->p.x, &t->p.z);
        fp_sub3(&t->dif, &t->p.x, &t->p.z);
    };
    ct_chain const c = ct_strategy<S>::chains[i];
    term u, v, t;
    u.p = *P;
    sums(&u);
    xDBL(&v.p, A, P);
    sums(&v);
    proj_t<S> diff = *P; // v − u
    for (uint32_t k = 0; k < c.len; ++k) {
        fp_t<S> t0, t1;
        fp_mul3(&t0, &u.sum, &v.dif);
        fp_mul3(&t1, &u.dif, &v.sum);
        fp_add3(&t.p.x, &t0, &t1);
        fp_sub3(&t.p.z, &t0, &t1);
        fp_sq1(&t.p.x);
        fp_sq1(&t.p.z);
        fp_mul2(&t.p.x, &diff.z);
        fp_mul2(&t.p.z, &diff.x);
        if ((c.bits >> k) & 1) {
            diff = v.p;
        } else {
            diff = u.p;
            u = v;
        }
        v.p = t.p;
        if (k + 1 < c.len)
            sums(&v);
    }
    *P = v.p;
}

// P = [∏ q]P over the primes q without exponents, primes[from … num_primes) (the
// cofactor: from is key_primes in the box key space, the primes of its batches in the
// batched one, at least key_primes), by their chains, one prime after the other;
// nothing when from is num_primes. Both actions call it on the round's points right
// after their doublings, before any other multiplication, P = [4]·(a point from
// elligator).
//
// Why chains are safe here, although whether one breaks down depends on the curve,
// which is secret. Let G be the group of the curve or of its twist over the base field;
// for a supersingular curve (validated, and kept so by the isogenies) #G = p + 1 = 4·N,
// N the product of all the set's primes, odd and squarefree, so G's odd part is cyclic
// and, for any m, the points with [m]T = ∞ number at most 4·gcd(m, N). Let K be the
// product of the primes before from, q the prime cleared now and c the product of those
// cleared before it. The chain of q runs on R = [4c]P, and breaks down (mul_prime) only
// if the order of R divides a difference d of the chain, 1 ≤ d < q: if [4cd]P = ∞. For
// each d those P number at most 4·gcd(4cd, N) ≤ 4·c·d < 4·c·q ≤ 4·N/K, a fraction 1/K
// of G at most; over the chain's len differences, len/K. Elligator's point on G has the
// x-coordinate x₁ = a/(u² − 1) or x₂ = −u²·x₁; either fixes u² (u² = x₂/(x₂ + a) for
// x₂; x = ±u when a = 0), so each x comes from at most 4 of the p − 3 values u drawn,
// and the bad points, closed under T ↦ −T, have at most as many x-coordinates as
// points: the chain breaks down with probability at most 4·(len/K)·4N/(p − 3) < 2⁸/K
// for every such curve (len ≤ 32). In the 2048- and 4096-bit sets K (at least the 162
// primes 3 … 967) exceeds 2¹³²⁸, and a round runs fewer than 2⁹ such chains (both
// points, up to 255 cofactor primes): a breakdown in a round has probability below
// 2⁻¹³¹⁰, whatever the curve, hence whatever the key.
// What a breakdown would do: the point becomes (0 : 0), which every later operation
// keeps at Z = 0, so every kernel point drawn from it is taken for one at infinity and
// its step fails and is retried in a later round; the result is the same. Only the
// step outcomes, which are declassified, can differ from those of an exact
// multiplication, with probability below 2⁻¹³¹⁰ per round: their distribution stays
// that close to one that does not depend on the key.
template <class S> void clear_cofactor(proj_t<S> *P, proj_t<S> const *A, std::size_t from)
{
    CHECK(from >= set_traits<S>::key_primes);
    for (std::size_t i = from; i < set_traits<S>::num_primes; ++i)
        mul_prime(P, A, i);
}

// The entry points' shared frame, for a key that lies in its key space exactly when bad
// is 0: reveals bad alone (the status reveals it anyway), validates in when check_in
// (variable-time: the curve is public), then returns act(), a status, and scrubs Scrub
// bytes of the stack below this frame. A refused key or curve leaves a random element in
// out; act() never refuses (it reports rounds that run out as a failure of the random
// source, out zero), and a random source that fails in validation leaves out zero.
template <std::size_t Scrub, class S, class Act>
status run_exchange(public_key_t<S> *out, public_key_t<S> const *in, uint32_t bad, bool check_in, Act &&act)
{
    CSIDH_DECLASSIFY(&bad, sizeof bad);
    status const valid = bad ? status::rejected : check_in ? validate_fast(in) : status::ok;
    if (valid.random_failure()) {
        std::memset(out, 0, sizeof *out);
        return valid;
    }
    if (!valid) {
        if (status const r = fp_random(&out->A); !r)
            return r;
        return valid;
    }
    status const s = act();
    scrub_stack<Scrub>();
    CHECK(s != status::rejected);
    return s;
}

} // namespace csidh::ct_detail
