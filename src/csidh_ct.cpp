// The constant-time class-group action (csidh_ct.h): the same result as the
// reference action, computed with no branch and no memory address that depends on the
// private key or on anything derived from it.
//
// Steps. Each prime ℓᵢ takes exactly bound steps, whatever its exponent eᵢ: |eᵢ| real
// ones, each an isogeny of degree ℓᵢ that moves the curve, and the rest dummies, which
// compute the same isogeny and discard it. Which steps are real is drawn afresh for
// every exchange (real_step, one random word per step), so real and dummy steps come
// in a random order. The sign of eᵢ selects the side: a kernel point from the curve
// for a positive exponent, from the twist for a negative one.
//
// Rounds and points. A round draws one point on the curve and one on its twist
// (elligator, csidh_ct_common.h), multiplies both by 4, by the primes without exponents
// (clear_cofactor) and by the primes already done, and takes one step of every prime
// still active. A step whose kernel point turns out at infinity (the point had no
// ℓ-part, probability about 1/ℓ) is not counted and is retried in a later round; the
// rounds are bounded (max_rounds), and act gives up after them as a failure of the
// random source.
//
// Strategy. Within a round, the points' parts of each prime are separated by a tree
// of splits: a pair of points for a range of primes is copied, the copy multiplied by
// the primes of the second half, and each half recursed on; a step pushes the pairs
// still waiting through its isogeny. The tree of a full round is generated offline
// for each set (csidh_ct_strategy.h, with the primes' addition chains in
// csidh_ct_chain.h); later rounds, with few primes, split evenly. Multiplications
// owed by a pair are deferred until it is used again (round_walk::deferred).
//
// Selects. Every secret choice is a mask: the side by fp_cswap, a real step's results
// by fp_select over the curve and the pushed points, the exponent's update by
// arithmetic. The work of a step depends only on public data: the prime, the depth
// and the number of points.
//
// Declassified (CSIDH_DECLASSIFY, each with its reason where it is used): whether a
// kernel point is at infinity, which depends on the random points alone, and whether
// the key's exponents are in range, which the result reveals anyway. The counts of
// steps taken and the number of rounds follow from these.
//
// Wiping. The state (exponents, curve, points, the isogeny records) lives in one
// record, cleared before act returns; the entry points then scrub the stack below
// them over the state's size and the frames' bound (scrub_bytes).

#include "csidh_ct.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "check.h"
#include "csidh_ct_chain.h"
#include "csidh_ct_common.h"
// The generated tables are internal: kept out of the shared library's symbols.
#pragma GCC visibility push(hidden)
#include "csidh_ct_strategy.h"
#pragma GCC visibility pop
#include "csidh_internal.h"
#include "draw_bounds.h"
#include "fp.h"
#include "isog.h"
#include "mont.h"
#include "rng.h"
#include "wipe.h"

namespace csidh {

namespace {

using namespace ct_detail;

// P = [∏ ℓ]P over the primes with the indices idx[0 … count), one chain each.
template <class S> void mul_primes(proj_t<S> *P, proj_t<S> const *A, uint16_t const *idx, std::size_t count)
{
    for (std::size_t j = 0; j < count; ++j)
        mul_prime(P, A, idx[j]);
}

// --- Keys -------------------------------------------------------------------------

// 1 when some exponent lies outside −bound … bound or the padding nibble of an odd
// number of key primes is not 0, else 0. Branch-free: with v = e + bound, an exponent
// is in range exactly when v and 2·bound − v are both non-negative, so the OR of their
// sign bits over all primes is the answer; a nibble x is non-zero exactly when x + 15
// reaches 16.
template <class S> uint32_t key_out_of_range(private_key_t<S> const *priv)
{
    constexpr int32_t bound = S::bound;
    constexpr std::size_t n = set_traits<S>::key_primes;
    uint32_t bad = 0;
    for (std::size_t i = 0; i < n; ++i) {
        int32_t const v = exponent_of(priv, i) + bound;
        bad |= static_cast<uint32_t>(v | (2 * bound - v)) >> 31;
    }
    if constexpr (n % 2 == 1)
        bad |= (static_cast<uint32_t>(priv->e[n / 2] & 0xf) + 15) >> 4;
    return bad;
}

// --- The action ---------------------------------------------------------------

// The deepest stack of point pairs a round may need: the full rounds' strategies
// (csidh_ct_strategy.h) and the balanced splits of the later rounds, ⌈log₂ n⌉ + 1.
template <class S> constexpr std::size_t max_depth = [] {
    std::size_t d = 1;
    while (std::size_t{1} << (d - 1) < set_traits<S>::key_primes)
        ++d;
    return ct_strategy<S>::depth > d ? ct_strategy<S>::depth : d;
}();

// Everything the action computes from the key; cleared before it returns.
template <class S> struct state {
    static constexpr std::size_t n = set_traits<S>::key_primes;
    // The exponents still to apply: a real step moves its exponent one closer to
    // zero, so a zero means every later step of that prime is a dummy.
    int32_t e[n];
    // Steps taken of each prime (real or dummy); public, since it counts only the
    // kernel points that were not at infinity, and always ends at bound.
    uint8_t steps[n];
    // The current curve (A : C).
    proj_t<S> A;
    // The strategy's stack of point pairs: stack[2d] on the curve, stack[2d + 1] on
    // its twist; and the images of the stacked points under a step's isogeny.
    proj_t<S> stack[2 * max_depth<S>];
    proj_t<S> pushed[2 * max_depth<S>];
    // The active primes of the round, in processing order.
    uint16_t list[n];
    // One uniform word per step of each prime, drawn for each exchange: they decide
    // which of a prime's steps are its real ones (real_step), so that real and dummy
    // steps come in an order that changes from one exchange to the next.
    uint32_t draws[n][S::bound];
    // The records of √élu's isogenies, sized for the set.
    sqrt_velu_scratch<S> isog;
};

// One round: the walk down the strategy's tree over the round's active primes,
// taking one step of each at its leaf.
template <class S> struct round_walk {
    state<S> *st;
    // The strategy of a full round in preorder (and the next entry to read), or null
    // for the balanced splits of a later round.
    uint8_t const *splits;
    std::size_t next_split;
    // For each pair on the stack, the indices of the primes whose parts it still
    // carries (count 0 when none); public. A pair waits for fewer than n steps.
    struct prime_list {
        uint16_t idx[set_traits<S>::key_primes];
        std::size_t count;
    };
    prime_list deferred[max_depth<S>];

    // One step of the prime with index i: its kernel point is [∏ ℓ] of the point of the
    // pair at depth d on the side the exponent selects, over the primes with the
    // indices k[0 … count); the pairs at depths 0 … waiting − 1 are pushed through.
    void take_step(std::size_t i, std::size_t d, uint16_t const *k, std::size_t count, std::size_t waiting)
    {
        uint32_t const ell = S::primes[i];
        std::size_t const n = 2 * waiting;

        // The kernel comes from the twist point for a negative exponent and from the
        // curve point otherwise (the side of a zero exponent, whose steps are all
        // dummies, does not matter). The sign is secret: swap, not index.
        int32_t const e = st->e[i];
        uint64_t const negative = static_cast<uint32_t>(e) >> 31;
        proj_t<S> K = st->stack[2 * d], other = st->stack[2 * d + 1];
        fp_cswap(&K.x, &other.x, negative);
        fp_cswap(&K.z, &other.z, negative);

        // Only the kernel point needs the multiplication that leaves it with ℓ's part
        // alone; the other point of the pair is not used for this step.
        mul_primes(&K, &st->A, k, count);

        // Every waiting point must lose its ℓ-part: on the side not used for the
        // kernel (and on both for a dummy step) the isogeny does not remove it. A
        // multiplication by ℓ does, and does no harm on the kernel's side (ℓ is prime
        // to the orders of the parts that remain); one rule for all points keeps the
        // work independent of the secret side. The multiplication commutes with the
        // isogeny ([ℓ]φ(T) = φ([ℓ]T)), so it is put off until the pair is used again,
        // when the chains of all the primes it waited for are run, on a single point
        // if the pair then gives a kernel point.
        for (std::size_t j = 0; j < waiting; ++j)
            deferred[j].idx[deferred[j].count++] = static_cast<uint16_t>(i);

        // A kernel point at infinity: the drawn point had no ℓ-part on the selected
        // side. This happens with probability about 1/ℓ whichever side the sign
        // selects (curve and twist both have p + 1 points, and the points are drawn
        // independently of the key), so the bit reveals nothing about the key and may
        // decide a branch: the step is retried in a later round.
        uint64_t at_infinity = fp_is_zero(&K.z);
        CSIDH_DECLASSIFY(&at_infinity, sizeof at_infinity);
        if (at_infinity)
            return;

        proj_t<S> codomain = st->A;
        for (std::size_t j = 0; j < n; ++j)
            st->pushed[j] = st->stack[j];
        isogeny_points(&codomain, st->pushed, n, &K, ell, &st->isog);

        // A real step or a dummy with the same work whose results are discarded by the
        // selects: real with probability |e|/(steps left), so that the |e| real steps
        // fall at random among the prime's bound steps. A fault in one step then tells
        // an attacker whether that step was real, but not where the others lie.
        auto const sign = static_cast<int32_t>(negative);
        auto const magnitude = static_cast<uint32_t>((e ^ -sign) + sign);
        uint8_t const taken = st->steps[i];
        uint64_t const real = real_step(magnitude, S::bound - taken, st->draws[i][taken]);
        point_select(&st->A, &codomain, real);
        for (std::size_t j = 0; j < n; ++j)
            point_select(&st->stack[j], &st->pushed[j], real);
        // e − sign(e): e − real·(1 − 2·negative), without a comparison.
        int32_t const moved = e - static_cast<int32_t>(real) + 2 * static_cast<int32_t>(real & negative);
        st->e[i] = moved;
        ++st->steps[i];

        wipe(&K, sizeof K);
        wipe(&other, sizeof other);
        wipe(&codomain, sizeof codomain);
    }

    // The pair at depth d has exactly the active primes list[lo … hi) left in its
    // order (every other prime's part removed); takes one step of each of them.
    void step_each(std::size_t lo, std::size_t hi, std::size_t d)
    {
        // A pair that gives a kernel point removes the parts of the primes it waited
        // for from that point alone (see take_step).
        if (hi - lo == 1) {
            take_step(st->list[lo], d, deferred[d].idx, deferred[d].count, d);
            return;
        }
        std::size_t const mid = lo + (splits ? splits[next_split++] : (hi - lo) / 2);
        // The pair continues after the split: both of its points lose those parts.
        for (std::size_t s = 0; s < 2; ++s)
            mul_primes(&st->stack[2 * d + s], &st->A, deferred[d].idx, deferred[d].count);
        deferred[d].count = 0;
        // The second part's primes, list[mid … hi), are removed from the first's points.
        uint16_t const *const cof = st->list + mid;
        std::size_t const cof_count = hi - mid;
        if (mid - lo == 1) {
            // The first part is a single prime: its kernel point is [cof] of one point
            // of this pair, and no copy of the pair is made; this pair waits.
            take_step(st->list[lo], d, cof, cof_count, d + 1);
        } else {
            CHECK(d + 1 < max_depth<S>);
            for (std::size_t s = 0; s < 2; ++s) {
                st->stack[2 * d + 2 + s] = st->stack[2 * d + s];
                mul_primes(&st->stack[2 * d + 2 + s], &st->A, cof, cof_count);
            }
            deferred[d + 1].count = 0;
            step_each(lo, mid, d + 1);
        }
        step_each(mid, hi, d);
    }
};

// The rounds after which act gives up. On a supersingular curve, in each round, a
// prime's kernel point is at infinity exactly when Elligator's point has no ℓ-part on
// the side of the prime's sign, and the parts of distinct primes are independent (the
// odd part of the group is cyclic). A 1/ℓ fraction of the group's points lack the
// ℓ-part, hence at most (p + 1)/(2ℓ) + 2 of the x-coordinates, and each x comes from at
// most 4 of the p − 3 values of u (elligator): a step fails with probability at most
// 2/ℓ + 2⁻⁵⁰⁰ (about 1/ℓ in practice), independently of the other rounds, which draw
// afresh. So a prime has not taken its bound steps after r rounds with probability at
// most P(Binomial(r, 1 − q) < bound), q = 2/ℓ₁ + 2⁻⁵⁰⁰ for the smallest prime ℓ₁; this
// is the least r that takes that below draw_failure for all n primes at once
// (draw_bounds.h). In 2048 and 4096 a breakdown of the cofactor's chains adds below
// 2⁻¹³¹⁰ per round (clear_cofactor). A source that gives no usable points (constant
// bytes, say) exhausts the rounds, and so may a curve that is not supersingular.
template <class S>
constexpr uint32_t max_rounds = draw_bounds::trials_for(static_cast<double>(set_traits<S>::key_primes),
                                                        2.0 / S::primes[0] + 0x1p-500, S::bound);
static_assert([]<class... S>(set_list<S...>) {
    return ((max_rounds<S> <= draw_bounds::max_trials) && ...);
}(all_sets{}));

// out = the action of priv on in and ok; a failure of the random source with out zero,
// random_source_failed when the rounds run out.
template <class S>
[[gnu::noinline]] status act(public_key_t<S> *out, public_key_t<S> const *in, private_key_t<S> const *priv)
{
    constexpr std::size_t n = set_traits<S>::key_primes;
    state<S> st;
    for (std::size_t i = 0; i < n; ++i) {
        st.e[i] = exponent_of(priv, i);
        st.steps[i] = 0;
    }
    st.A = {in->A, fp_one<S>};
    if (status const s = randombytes(st.draws, sizeof st.draws); !s) {
        std::memset(out, 0, sizeof *out);
        wipe(&st, sizeof st);
        return s;
    }

    round_walk<S> walk{&st, nullptr, 0, {}};

    // Rounds until every prime has taken bound steps. The first bound rounds have
    // every prime active and follow the strategy made for the full list; the later
    // ones have only the primes whose kernel point was at infinity at some step (which
    // depends on the random points alone), few, and split them evenly.
    using plan = ct_strategy<S>;
    static_assert(std::size(plan::order) == n && std::size(plan::left) == n - 1 &&
                  std::size(plan::chains) == set_traits<S>::num_primes);
    bool done = false;
    for (uint32_t round = 0; round < max_rounds<S>; ++round) {
        std::size_t m = 0, inactive = 0;
        uint16_t cof[n];
        for (std::size_t const i : plan::order) {
            if (st.steps[i] < S::bound)
                st.list[m++] = static_cast<uint16_t>(i);
            else
                cof[inactive++] = static_cast<uint16_t>(i);
        }
        if (m == 0) {
            done = true;
            break;
        }

        // [4·∏ inactive ℓ] leaves exactly the active primes' parts.
        if (status const s = elligator(&st.stack[0], &st.A); !s) {
            std::memset(out, 0, sizeof *out);
            wipe(&st, sizeof st);
            wipe(&walk, sizeof walk);
            return s;
        }
        for (std::size_t s = 0; s < 2; ++s) {
            xDBL(&st.stack[s], &st.A, &st.stack[s]);
            xDBL(&st.stack[s], &st.A, &st.stack[s]);
            // The cofactor (the primes without exponents), first and by chains: a
            // breakdown there is negligible whatever the curve (clear_cofactor).
            clear_cofactor(&st.stack[s], &st.A, set_traits<S>::key_primes);
        }
        walk.splits = m == n ? std::data(plan::left) : nullptr;
        walk.next_split = 0;
        if (m == 1) {
            // One prime left: its kernel point is [∏ inactive ℓ] of the point on
            // its side, and the other point is not needed.
            walk.take_step(st.list[0], 0, cof, inactive, 0);
            continue;
        }
        for (std::size_t s = 0; s < 2; ++s)
            mul_primes(&st.stack[s], &st.A, cof, inactive);
        walk.deferred[0].count = 0;
        walk.step_each(0, m, 0);
    }

    if (done) {
        fp_t<S> inverse = st.A.z;
        fp_inv(&inverse);
        fp_mul3(&out->A, &st.A.x, &inverse);
        wipe(&inverse, sizeof inverse);
    } else {
        std::memset(out, 0, sizeof *out);
    }
    wipe(&st, sizeof st);
    wipe(&walk, sizeof walk);
    return done ? status::ok : status::random_source_failed;
}

// What act leaves below the caller's frame: its state, in act's frame, and the frames
// of the operations below it.
template <class S> constexpr std::size_t scrub_bytes = sizeof(state<S>) + frames_bytes<S>;

} // namespace

// Whether the key is in range is the only bit of it these reveal.
template <class S>
status exchange_ct<S>::action_ct(public_key_t<S> *out, public_key_t<S> const *in, private_key_t<S> const *priv)
{
    return run_exchange<scrub_bytes<S>>(out, in, key_out_of_range(priv), false, [&] { return act(out, in, priv); });
}

template <class S>
status exchange_ct<S>::csidh_ct(public_key_t<S> *out, public_key_t<S> const *in, private_key_t<S> const *priv)
{
    return run_exchange<scrub_bytes<S>>(out, in, key_out_of_range(priv), true, [&] { return act(out, in, priv); });
}

template <class S> bool exchange_ct<S>::exponents_in_bound(private_key_t<S> const *priv)
{
    uint32_t bad = key_out_of_range(priv);
    CSIDH_DECLASSIFY(&bad, sizeof bad);
    return !bad;
}

#define CSIDH_INSTANTIATE(S) template struct exchange_ct<S>;
CSIDH_FOR_EACH_SET(CSIDH_INSTANTIATE)
#undef CSIDH_INSTANTIATE

} // namespace csidh
