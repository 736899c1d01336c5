// The batched key space's constant-time action and its key generation.
//
// Overview. The primes of a set are grouped into consecutive batches (csidh_ct_batches.h);
// batch b of primes ℓ_{b,0} < … < ℓ_{b,s−1} takes exactly m_b steps, each either real (an
// isogeny of some degree ℓ_{b,j} with a non-zero exponent left, in the direction of its
// sign) or a dummy with the same work. A round draws a point pair (curve and twist),
// removes from it the parts of the batches that have no steps left, and takes one step of
// every other batch:
//   - each active batch chooses j secretly (choose): the first prime of the batch with a
//     non-zero exponent, or the first prime for a dummy;
//   - the point of the step's sign (the curve's for a positive exponent, the twist's for
//     a negative one) loses the batch's primes but ℓ_{b,j}, the other point all of them,
//     and for a dummy both lose all of them (mul_reduce: one ladder over a scalar
//     selected branch-free, as long as the largest): the work is the same for every
//     choice, and the pair carries, of each batch, the chosen prime's part of a real step
//     in the point of its sign alone;
//   - the round then follows a strategy planned for the active batches (round_planner),
//     as the box key space's action does for its primes (csidh_ct.cpp): a copy loses the
//     later batches by one ladder each, by the chosen prime over the bits of the batch's
//     largest, applied to the point of the batch's sign by masked swaps (remove_chosen).
//     A waiting pair needs no multiplication: a real step's isogeny takes the chosen
//     prime's part out of the point of its sign with the kernel (both are multiples of
//     one point, and that part of the group is cyclic), and nothing else of the batch is
//     left; a failed step's part is removed by a ladder on the spot;
//   - the step of batch b: the sign picks the point of the pair, by a swap; that point,
//     without the later batches, is the kernel point, of order ℓ_{b,j} or 1 (always 1 for
//     a dummy). The isogeny is computed by a formula whose work depends on the batch
//     alone: the masked Vélu at the cost of the batch's largest degree
//     (isogeny_velu_masked) or the masked √élu (isogeny_sqrt_velu_masked), whichever the
//     generator found cheaper for the batch and the number of points pushed
//     (sqrt_velu[]); a batch of one prime takes isogeny_points. The results are kept for
//     a real step;
//   - a step fails (kernel point at infinity, or a coin) with a probability made the same
//     for every j and for a dummy (see coin_passes): only that bit is declassified, and a
//     failed step is retried in a later round.
// A round of one batch multiplies the kernel point alone, by the inactive batches and by
// its batch's unchosen primes.
//
// Two key records, each with its key space: batched_private_key_t (a byte per prime, the
// table ct_batches) and batched_private_key_v1_t (a nibble per prime, exponents within
// −7 … 7, the first key spaces' table ct_batches_v1). Everything below is generic over
// the space (space<S, Key>: the record's table and its largest exponent), and every
// argument about failures and breakdowns uses only what the static_asserts check of
// each table: consecutive batches covering the key primes, fewer than 2¹⁰ batched
// primes' chains per round, no batch's product reaching 2^chain_safe_bits.
//
// Multiplications by primes, and why most are ladders. A differential addition chain
// (csidh_ct_chain.h) breaks down when the difference of one of its additions is at
// infinity: the sum comes out as (0 : 0), and so does everything computed from it. That
// happens exactly when the order of the point being multiplied divides a difference of
// the chain, a number below the prime. Once the round's choices are made, the orders
// depend on them, so a breakdown could make a step fail with a probability that depends
// on the chosen prime; and a chain computes a public multiple, not a secret one. So every
// multiplication after the round's start is a Montgomery ladder, whose additions have the
// input point as their difference: it is exact for a point of any odd order, also when an
// intermediate multiple is at infinity. Chains serve the round's start only: first the
// primes of no batch (the cofactor), where a breakdown has a negligible probability for
// every curve (clear_cofactor, csidh_ct_common.h), then the inactive batches below every
// active one. A breakdown there is harmless: a step that would succeed has a kernel of
// order ℓ_j, so ℓ_j divides the point's order, and ℓ_j exceeds the prime ℓ multiplied by
// and so every difference of ℓ's chain, which the order then does not divide; a step that
// would fail fails all the same. The inactive batches above an active one take chains
// when the active batches' primes multiply past 2^chain_safe_bits, else ladders; the
// reduction of a batch takes a chain per prime (and drops the chosen one's result by a
// masked select) when the active batches after it do, else its ladder. There a
// breakdown is unlikely for every curve, by clear_cofactor's argument: the point is
// R = [c]P for P = [4]·(Elligator's point) and c the product of what the round's start
// has multiplied it by (for a given key, a fixed number: the choices are), squarefree
// and prime to the product L of the primes left untouched, those of the later active
// batches (or of all of them); the chain of a prime q breaks down only if [c·d]P = ∞ for
// a difference d < q of it, and gcd(c·d, N) ≤ c·d < c·q ≤ N/L (N the product of all
// the set's primes; c·q divides N/L), so those points are at most a fraction 1/L of the
// group for each d, and Elligator's point is one of them with probability below 2⁸/L
// over the chain's differences. With L ≥ 2¹⁵⁰ and fewer than 2¹⁰ such
// chains in a round (both points, each batched prime once), a breakdown in a round has
// probability below 2⁻¹³², whatever the curve, hence whatever the key; what it would
// do is what clear_cofactor says: steps fail that would not have, and are retried.
#include "csidh_ct_batched.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "check.h"
// The generated tables and the planner are internal: kept out of the shared library's
// symbols.
#pragma GCC visibility push(hidden)
#include "csidh_ct_batched_plan.h"
#include "csidh_ct_batches.h"
#pragma GCC visibility pop
#include "csidh_ct_common.h"
#include "csidh_internal.h"
#include "draw_bounds.h"
#include "fp.h"
#include "isog.h"
#include "mont.h"
#include "rng.h"
#include "wipe.h"

namespace csidh {

#ifdef CSIDH_COUNT_OPS
batched_breakdown batched_counts{};
#endif

namespace {

using namespace ct_detail;

// What a batched key's record holds: the table of its key space and the largest
// exponent of a prime.
template <class Key> struct record_of;
template <class S> struct record_of<batched_private_key_t<S>> {
    using set = S;
    using table = ct_batches<S>;
    static constexpr int cap = batched_max_exponent;
};
template <class S> struct record_of<batched_private_key_v1_t<S>> {
    using set = S;
    using table = ct_batches_v1<S>;
    static constexpr int cap = batched_v1_max_exponent;
};
template <class Key> using set_of = typename record_of<Key>::set;

// The key space of a record of set S, derived from its generated table.
template <class S, class Key> struct space {
    using set = S;
    using key = Key;
    using table = typename record_of<Key>::table;
    static constexpr int cap = record_of<Key>::cap;
    static constexpr std::size_t batches = std::size(table::size);
    static constexpr std::size_t n = set_traits<S>::num_primes;
    static_assert(std::size(table::bound) == batches && std::size(table::chosen) == batches &&
                  std::size(table::push) == batches && std::size(table::sqrt_velu) == batches);
    static constexpr std::size_t slots = std::size(table::push[0]);
    // Batch b holds the primes first[b] … first[b + 1) − 1; the primes from used on carry
    // no exponent.
    static constexpr std::array<uint16_t, batches + 1> first = [] {
        std::array<uint16_t, batches + 1> f{};
        for (std::size_t b = 0; b < batches; ++b)
            f[b + 1] = static_cast<uint16_t>(f[b] + table::size[b]);
        return f;
    }();
    static constexpr std::size_t used = first[batches];
    static constexpr std::size_t largest_batch = [] {
        std::size_t s = 0;
        for (uint8_t const v : table::size)
            s = v > s ? v : s;
        return s;
    }();
    static constexpr uint32_t ell(std::size_t i) { return S::primes[i]; }
    // The bits of batch b's largest prime: the length of the ladder by its chosen prime.
    static constexpr uint32_t top_bits(std::size_t b)
    {
        return static_cast<uint32_t>(std::bit_width(S::primes[first[b + 1] - 1]));
    }
    // Lower bounds on log₂ of each batch's product (product_bits_floor), which decide
    // where the round's start may take chains (chain_safe_bits).
    static constexpr std::array<uint32_t, batches> floor_bits = [] {
        std::array<uint32_t, batches> f{};
        for (std::size_t b = 0; b < batches; ++b)
            f[b] = product_bits_floor(&S::primes[first[b]], first[b + 1] - first[b]);
        return f;
    }();
    // The round's planner, sized for the set's batches.
    using planner = round_planner<slots, batches>;

    // The bounds on the loops that draw (draw_bounds.h), each reached by a genuine
    // source with probability below draw_failure.
    //
    // The rounds of act. A real step fails when its kernel point is at infinity or its
    // coin fails: the point lacks the chosen prime's part with probability at most
    // 2/ℓⱼ + 2⁻⁵⁰⁰ (Elligator's point, as for max_rounds in csidh_ct.cpp), and the coin
    // passes with probability cⱼ (coin_passes), so the step goes on with probability at
    // least (1 − 2/ℓⱼ)·cⱼ − 2⁻⁵⁰⁰ ≥ (ℓ₀ − 2)/ℓ₀ − 2⁻⁵⁰⁰ (least at ℓⱼ = ℓ₀); a dummy with
    // (ℓ₀ − 1)/ℓ₀. Each fails with probability at most q_b = 2/ℓ₀ + 2⁻⁴⁰⁰, independently
    // across rounds, so batch b lacks bound[b] steps after r rounds with probability at
    // most P(Binomial(r, 1 − q_b) < bound[b]). A breakdown of a chain (the overview)
    // spoils at most its round, with probability below 2⁻¹³² per round: two more rounds
    // than the tails need absorb two of them, and three or more among r ≤ max_trials
    // rounds have probability below r³·2⁻³⁹⁶ < 2⁻³⁵⁰.
    static constexpr uint32_t max_rounds =
        2 + draw_bounds::least_trials(1, [](uint32_t r) {
            double tail = 0;
            for (std::size_t b = 0; b < batches; ++b)
                tail += draw_bounds::fewer_successes(r, 2.0 / S::primes[first[b]] + 0x1p-400, table::bound[b]);
            return tail;
        });
    static_assert(max_rounds <= draw_bounds::max_trials);
    // A coin's word is rejected with probability (2³² mod range)/2³² < range/2³², and every
    // range is below 2²⁵ (ℓ₀·(ℓⱼ − 1) < 4153²).
    static constexpr uint32_t coin_tries = draw_bounds::tries_for(0x1p-7);
    static_assert(uint64_t{S::primes[n - 1]} * S::primes[n - 1] < uint64_t{1} << 25);
    // A draw of a batch (draw_batch) is rejected for an entry beyond cap with probability
    // 1 − (the batch's keys)/(its vectors with Σ|eⱼ| ≤ m): the largest over the batches.
    static constexpr uint32_t batch_tries = [] {
        double worst = 0;
        for (std::size_t b = 0; b < batches; ++b) {
            std::size_t const s = table::size[b], m = table::bound[b], kmax = s < m ? s : m;
            uint64_t total = 0;
            for (std::size_t k = 0; k <= kmax; ++k)
                total += batch_count_with_support(s, m, k);
            double const reject = 1 - static_cast<double>(batch_key_count(s, m, cap)) / static_cast<double>(total);
            worst = reject > worst ? reject : worst;
        }
        return worst == 0 ? 1 : draw_bounds::tries_for(worst);
    }();
};

// At least 2²⁵⁶ keys, counted exactly: the product of the batches' counts has a non-zero
// word from the fifth on.
template <class K> constexpr bool enough_keys()
{
    using T = typename K::table;
    for (std::size_t b = 0; b < std::size(T::size); ++b)
        if (batch_key_count(T::size[b], T::bound[b], K::cap) == 0)
            return false;
    auto const r = key_space_size<16>(T::size, T::bound, K::cap);
    for (std::size_t w = 4; w < 16; ++w)
        if (r.c[w] != 0)
            return true;
    return false;
}

template <class K> constexpr bool layout_holds()
{
    using S = typename K::set;
    // The batches cover the key primes at least (clear_cofactor's bound needs them).
    if (K::batches > batched_max_batches || K::used > K::n || K::used < set_traits<S>::key_primes ||
        K::slots != 2 * batched_max_depth)
        return false;
    // Both points, each batched prime at most once: the chains chain_safe_bits allows.
    if (2 * K::used >= 1024)
        return false;
    // A round of one batch takes no chains but the cofactor's and those below it.
    for (std::size_t b = 0; b < K::batches; ++b)
        if (K::table::size[b] == 0 || K::table::bound[b] > 255 || K::floor_bits[b] >= chain_safe_bits)
            return false;
    return true;
}

template <class K> constexpr bool table_holds()
{
    static_assert(K::largest_batch <= 32, "one 32-bit word holds a batch's signs");
    static_assert(layout_holds<K>());
    static_assert(enough_keys<K>());
    return true;
}
// Both tables of a set: the current record's and the first one's.
template <class S> constexpr bool tables_hold()
{
    return table_holds<space<S, batched_private_key_t<S>>>() && table_holds<space<S, batched_private_key_v1_t<S>>>();
}
#define CSIDH_CHECK_TABLE(S) static_assert(tables_hold<S>());
CSIDH_FOR_EACH_BATCHED_SET(CSIDH_CHECK_TABLE)
#undef CSIDH_CHECK_TABLE
static_assert(2 * batched_max_depth <= 16, "a uint16_t of sqrt_velu[] holds a bit per number of points pushed");

// --- Accounting of the counted build -------------------------------------------------

#ifdef CSIDH_COUNT_OPS
// The operations since the last charge go to the part charged then.
batched_part charged_to = batched_part::other;
fp_op_counts charged_at{};
void charge(batched_part next)
{
    fp_op_counts &t = batched_counts.part[static_cast<std::size_t>(charged_to)];
    t.mul += fp_counts.mul - charged_at.mul;
    t.sq += fp_counts.sq - charged_at.sq;
    t.add += fp_counts.add - charged_at.add;
    t.inv += fp_counts.inv - charged_at.inv;
    t.issquare += fp_counts.issquare - charged_at.issquare;
    charged_at = fp_counts;
    charged_to = next;
}
void begin_accounting()
{
    charged_at = fp_counts;
    charged_to = batched_part::other;
    ++batched_counts.calls;
}
#define CSIDH_BEGIN_ACCOUNTING() begin_accounting()
#define CSIDH_CHARGE(part) charge(batched_part::part)
#define CSIDH_TALLY(field, v) (batched_counts.field += (v))
#else
#define CSIDH_BEGIN_ACCOUNTING() ((void)0)
#define CSIDH_CHARGE(part) ((void)0)
#define CSIDH_TALLY(field, v) ((void)0)
#endif

// --- Branch-free integer helpers ------------------------------------------------------

// 1 when a < b, else 0 (unsigned 64-bit). Branch-free.
inline uint64_t lt64(uint64_t a, uint64_t b)
{
    return value_barrier((a ^ ((a ^ b) | ((a - b) ^ b))) >> 63);
}

// 1 when a == b, else 0. Branch-free.
inline uint32_t eq32(uint32_t a, uint32_t b)
{
    uint32_t const d = a ^ b;
    return static_cast<uint32_t>(value_barrier((static_cast<uint64_t>(d) - 1) >> 63));
}

// |v| for −2³⁰ < v < 2³⁰. Branch-free.
inline int32_t abs32(int32_t v)
{
    int32_t const s = v >> 31;
    return (v ^ s) - s;
}

// --- Curve helpers -----------------------------------------------------------------

// P = [ell]P on the curve A by a Montgomery ladder from (P, [2]P) over the bits of ell
// below its highest: exact for a point of any odd order (see the overview). Branches on
// ell, which is public.
template <class S> void mul_ladder(proj_t<S> *P, proj_t<S> const *A, proj_t<S> const *A24, uint32_t ell)
{
    proj_t<S> const D = *P;
    proj_t<S> R0 = *P, R1;
    xDBL(&R1, A, P);
    int top = 31;
    while (((ell >> top) & 1) == 0)
        --top;
    for (int bit = top - 1; bit >= 0; --bit) {
        if ((ell >> bit) & 1)
            xDBLADD(&R1, &R0, &R1, &R0, &D, A24);
        else
            xDBLADD(&R0, &R1, &R0, &R1, &D, A24);
    }
    *P = R0;
    wipe(&R1, sizeof R1);
}

// P = [k]P by a Montgomery ladder from (∞, P) over the low `bits` bits of k, the pair
// exchanged by masked swaps: time and memory accesses depend on bits alone. Every
// addition's difference is P, and ∞ + P = P comes out exactly, so the result is exact
// for a point of any odd order, leading zero bits included; a P at infinity gives a
// point at infinity.
template <class S> void mul_ladder_secret(proj_t<S> *P, proj_t<S> const *A24, wide_scalar const *k, uint32_t bits)
{
    proj_t<S> const D = *P;
    proj_t<S> R0 = {fp_one<S>, fp_zero<S>}, R1 = *P;
    uint64_t prev = 0;
    for (uint32_t i = bits; i-- > 0;) {
        uint64_t const bit = (k->w[i / 64] >> (i % 64)) & 1;
        fp_cswap(&R0.x, &R1.x, (bit ^ prev) != 0);
        fp_cswap(&R0.z, &R1.z, (bit ^ prev) != 0);
        prev = bit;
        xDBLADD(&R0, &R1, &R0, &R1, &D, A24);
    }
    fp_cswap(&R0.x, &R1.x, prev != 0);
    fp_cswap(&R0.z, &R1.z, prev != 0);
    *P = R0;
    wipe(&R1, sizeof R1);
}

// For batch b: the multipliers ∏_{q'≠q} ℓ_{q'} that leave prime q's part alone, one per
// choice q, the batch's whole product, and the ladder's length reduction_ladder_bits (0:
// a ladder per prime instead).
template <class K, class S = typename K::set> struct reduction_multipliers {
    wide_scalar k[K::batches][K::largest_batch];
    wide_scalar all[K::batches];
    uint32_t bits[K::batches];
};
template <class K, class S = typename K::set> constexpr reduction_multipliers<K> reduction_multipliers_of = [] {
    reduction_multipliers<K> r{};
    for (std::size_t b = 0; b < K::batches; ++b) {
        std::size_t const lo = K::first[b], s = K::first[b + 1] - lo;
        r.bits[b] = reduction_ladder_bits(&S::primes[lo], s);
        if (r.bits[b] == 0)
            continue;
        r.all[b] = {{1, 0}};
        for (std::size_t q = 0; q < s; ++q) {
            wide_scalar v{{1, 0}};
            for (std::size_t t = 0; t < s; ++t)
                if (t != q)
                    v = times(v, S::primes[lo + t]);
            r.k[b][q] = v;
            r.all[b] = times(r.all[b], S::primes[lo + q]);
        }
    }
    return r;
}();

template <class S> void a24_of(proj_t<S> *A24, proj_t<S> const *A)
{
    fp_add3(&A24->z, &A->z, &A->z);
    fp_add3(&A24->x, &A->x, &A24->z);
    fp_add2(&A24->z, &A24->z);
}

// P = [∏ ℓ]P over every prime of batch b.
template <class K, class S = typename K::set>
void mul_batch(proj_t<S> *P, proj_t<S> const *A, proj_t<S> const *A24, std::size_t b)
{
    for (std::size_t i = K::first[b]; i < K::first[b + 1]; ++i)
        mul_ladder(P, A, A24, K::ell(i));
}

template <class K, class S = typename K::set>
void mul_batches(proj_t<S> *P, proj_t<S> const *A, proj_t<S> const *A24, uint16_t const *idx, std::size_t count)
{
    for (std::size_t j = 0; j < count; ++j)
        mul_batch<K>(P, A, A24, idx[j]);
}

// The same by the primes' addition chains (csidh_ct_common.h), only where a breakdown
// cannot matter (see the overview).
template <class K, class S = typename K::set>
void mul_batches_by_chains(proj_t<S> *P, proj_t<S> const *A, uint16_t const *idx, std::size_t count)
{
    for (std::size_t j = 0; j < count; ++j)
        for (std::size_t i = K::first[idx[j]]; i < K::first[idx[j] + 1]; ++i)
            mul_prime(P, A, i);
}

// The choice of batch b's step from the exponents e (indexed by prime): chosen[q] = 1 for
// the first prime of the batch with a non-zero exponent, or the first prime when there is
// none (a dummy step); *ell is its prime and *exp its exponent. Returns 1 for a real step.
// Masks, no branch: reveals nothing of the exponents.
template <class K, class S = typename K::set>
uint32_t choose(uint32_t *chosen, uint32_t *ell, int32_t *exp, int32_t const *e, std::size_t b)
{
    std::size_t const lo = K::first[b], s = K::first[b + 1] - lo;
    uint32_t found = 0;
    for (std::size_t q = 0; q < s; ++q) {
        uint32_t const nz = eq32(static_cast<uint32_t>(e[lo + q]), 0) ^ 1;
        chosen[q] = nz & (found ^ 1);
        found |= nz;
    }
    chosen[0] |= found ^ 1;
    *ell = 0;
    *exp = 0;
    for (std::size_t q = 0; q < s; ++q) {
        auto const m = static_cast<int32_t>(0 - chosen[q]);
        *ell |= K::ell(lo + q) & static_cast<uint32_t>(m);
        *exp |= e[lo + q] & m;
    }
    return found;
}

// P = [∏_{q'≠q} ℓ_{q'}]P over the primes of batch b but the chosen one (chosen[] as from
// choose) when keep is 1, P = [∏ ℓ]P over all of them when keep is 0. By ladders: one over
// the scalar selected branch-free, or, where the products do not fit two words, one per
// prime with each result kept or dropped by a masked select; by_chains takes a chain per
// prime in the same way, only where chain_safe_bits allows (see the overview). The work
// depends on b and by_chains alone.
template <class K, class S = typename K::set> void mul_reduce(proj_t<S> *P, proj_t<S> const *A, proj_t<S> const *A24,
                                                              std::size_t b, uint32_t const *chosen, uint32_t keep,
                                                              bool by_chains)
{
    std::size_t const lo = K::first[b], s = K::first[b + 1] - lo;
    reduction_multipliers<K> const &rm = reduction_multipliers_of<K>;
    if (!by_chains && rm.bits[b] != 0) {
        uint64_t const km = 0 - static_cast<uint64_t>(keep);
        wide_scalar k{{rm.all[b].w[0] & ~km, rm.all[b].w[1] & ~km}};
        for (std::size_t q = 0; q < s; ++q) {
            uint64_t const m = km & (0 - static_cast<uint64_t>(chosen[q]));
            k.w[0] |= rm.k[b][q].w[0] & m;
            k.w[1] |= rm.k[b][q].w[1] & m;
        }
        mul_ladder_secret(P, A24, &k, rm.bits[b]);
        wipe(&k, sizeof k);
        return;
    }
    proj_t<S> T;
    for (std::size_t q = 0; q < s; ++q) {
        T = *P;
        if (by_chains)
            mul_prime(&T, A, lo + q);
        else
            mul_ladder(&T, A, A24, K::ell(lo + q));
        point_select(P, &T, (chosen[q] & keep) ^ 1);
    }
    wipe(&T, sizeof T);
}

// The chosen prime of each active batch and its sign, for the round (secrets), set at
// the round's start.
template <class K, class S = typename K::set> struct choices {
    uint32_t mask[K::batches][K::largest_batch]; // choose's chosen[]
    uint32_t ell[K::batches];
    uint32_t negative[K::batches];
    uint32_t real[K::batches];
};

// The pair (P₀, P₁) loses the parts of the primes chosen by the batches idx[0 … count):
// for each, the point of its sign (P₁ for a negative one) is multiplied by its prime, a
// ladder over the bits of its batch's largest; the other point carries nothing of the
// batch. Masked swaps pick the point: the work depends on the batches alone.
template <class K, class S = typename K::set> void remove_chosen(proj_t<S> *P0, proj_t<S> *P1, proj_t<S> const *A24,
                                                                 choices<K> const *c, uint16_t const *idx,
                                                                 std::size_t count)
{
    for (std::size_t j = 0; j < count; ++j) {
        std::size_t const b = idx[j];
        bool const swap = c->negative[b] != 0;
        fp_cswap(&P0->x, &P1->x, swap);
        fp_cswap(&P0->z, &P1->z, swap);
        wide_scalar k{{c->ell[b], 0}};
        mul_ladder_secret(P0, A24, &k, K::top_bits(b));
        fp_cswap(&P0->x, &P1->x, swap);
        fp_cswap(&P0->z, &P1->z, swap);
        wipe(&k, sizeof k);
    }
}

// The same for the one point P of sign negative: multiplied by the prime of each batch of
// that sign, by 1 for the others, one ladder each. The work depends on the batches alone.
template <class K, class S = typename K::set> void remove_chosen(proj_t<S> *P, uint32_t negative, proj_t<S> const *A24,
                                                                 choices<K> const *c, uint16_t const *idx,
                                                                 std::size_t count)
{
    for (std::size_t j = 0; j < count; ++j) {
        std::size_t const b = idx[j];
        uint32_t const same = eq32(c->negative[b], negative);
        wide_scalar k{{(c->ell[b] & (0 - same)) | (same ^ 1), 0}};
        mul_ladder_secret(P, A24, &k, K::top_bits(b));
        wipe(&k, sizeof k);
    }
}

// --- The coin that evens out the failure probability ----------------------------------
//
// Claim: a step of batch b fails with probability exactly 1/ℓ₀, ℓ₀ = ℓ_{b,0} the batch's
// smallest prime, whichever prime j the key chooses, whatever its sign, and for a dummy.
// Proof. The step's point T is drawn on the curve or on its twist (by the sign); each
// group has p + 1 = 4·∏ℓ points and its ℓ-part is cyclic of order ℓ. For T uniform in its
// group (the model in which the box key space's action argues "1/ℓ" too; Elligator's
// points are close to it), the ℓ_j-component of T is uniform in Z/ℓ_j and independent of
// the other components. What T goes through before a real step, the multiplications by
// primes other than ℓ_j (the batch's unchosen primes, the other batches' primes) and the
// isogenies of other degrees (the earlier steps of the round, whose kernels have orders
// prime to ℓ_j), maps that component bijectively; the ladders compute every multiple
// exactly, and a chain never breaks down on a point with a non-zero ℓ_j-component (see
// the overview), except the cofactor's at the round's start, with a probability below
// 2⁻¹³¹⁰ for every curve (clear_cofactor), and those that chain_safe_bits allows, below
// 2⁻¹³² per round for every curve, which is all the probabilities below may move by.
// So the kernel point is at infinity exactly when the component is zero: probability
// 1/ℓ_j. The coin is drawn afresh and passes with probability
// c_j = (ℓ₀ − 1)·ℓ_j / (ℓ₀·(ℓ_j − 1)) ≤ 1, and a real step goes on only when the point is
// not at infinity and the coin passes: (1 − 1/ℓ_j)·c_j = (ℓ₀ − 1)/ℓ₀. A dummy step's
// point carries nothing of the batch (its kernel point is at infinity, and its isogeny
// is thrown away); it goes on when a coin of its own passes, with probability
// (ℓ₀ − 1)/ℓ₀. None of this depends on j, on the sign or on whether the step is real; the
// other batches' steps in the round look at other components of the same T and at their
// own coins, so the outcomes of a round are independent events whose probabilities
// depend on the batches alone. The failure bit may therefore be declassified and decide
// a branch: its distribution is independent of the key.
//
// Each prime's coin is a uniform r in [0, ℓ₀·(ℓ_j − 1)) compared with (ℓ₀ − 1)·ℓ_j, exactly,
// and the dummy's, pass[s], a uniform r in [0, ℓ₀) compared with ℓ₀ − 1; all are drawn
// (the one that counts is selected by masks): r comes from a 32-bit random word by
// rejection, which depends on the random word alone; coin_tries words rejected in a row
// are taken for a failing source.
template <class K, class S = typename K::set> status coin_passes(uint32_t *pass, std::size_t b)
{
    std::size_t const lo = K::first[b], s = K::first[b + 1] - lo;
    uint32_t const l0 = K::ell(lo);
    uint32_t w[K::largest_batch + 1];
    if (status const r = randombytes(w, sizeof(uint32_t) * (s + 1)); !r)
        return r;
    for (std::size_t k = 0; k <= s; ++k) {
        uint32_t const lj = k < s ? K::ell(lo + k) : 0;
        uint64_t const range = k < s ? uint64_t{l0} * (lj - 1) : l0;
        uint64_t const threshold = k < s ? uint64_t{l0 - 1} * lj : l0 - 1;
        uint64_t const limit = (uint64_t{1} << 32) / range * range;
        for (uint32_t t = 1; w[k] >= limit; ++t) {
            if (t == K::coin_tries)
                return status::random_source_failed;
            if (status const r = randombytes(&w[k], sizeof w[k]); !r)
                return r;
        }
        pass[k] = static_cast<uint32_t>(w[k] % range < threshold);
    }
    return status::ok;
}

// --- Keys ---------------------------------------------------------------------------

// 1 when priv is outside its record's key space (or a nibble record's padding nibble is
// not 0), else 0. Branch-free.
template <class Key> uint32_t key_outside(Key const *priv)
{
    using K = space<set_of<Key>, Key>;
    uint32_t bad = 0;
    for (std::size_t b = 0; b < K::batches; ++b) {
        int32_t sum = 0;
        for (std::size_t i = K::first[b]; i < K::first[b + 1]; ++i) {
            int32_t const e = exponent_of(priv, i);
            bad |= static_cast<uint32_t>(K::cap - abs32(e)) >> 31;
            sum += abs32(e);
        }
        bad |= static_cast<uint32_t>(static_cast<int32_t>(K::table::bound[b]) - sum) >> 31;
    }
    for (std::size_t i = K::used; i < K::n; ++i)
        bad |= eq32(static_cast<uint32_t>(exponent_of(priv, i)), 0) ^ 1;
    // The padding nibble of a nibble record over an odd number of primes.
    if constexpr (sizeof priv->e * 2 == K::n + 1)
        bad |= eq32(static_cast<uint32_t>(priv->e[K::n / 2] & 0xf), 0) ^ 1;
    return bad;
}

// Random words for key generation, refilled from the device in blocks.
// A failure of the source is kept in failed (the words are then zero, and no more are
// drawn) and reported by the caller once the draw is over.
struct word_source {
    uint32_t buf[64];
    std::size_t next = 64;
    status failed = status::ok;
    uint32_t get()
    {
        if (next == 64) {
            // Once the source has failed nothing more is drawn: the words are zero.
            if (!failed)
                std::memset(buf, 0, sizeof buf);
            else if (status const r = randombytes(buf, sizeof buf); !r)
                failed = r;
            next = 0;
        }
        return buf[next++];
    }
    // Uniform in [0, bound), 1 ≤ bound ≤ 2³², by rejection from the words masked to the
    // bit length of bound − 1: the rejection depends on the discarded word alone. A word
    // is rejected with probability below 1/2, so tries_for(1/2) rejections in a row are
    // taken for a failing source (0 is returned then, as on any failure).
    uint64_t below(uint64_t bound)
    {
        uint64_t mask = bound - 1;
        for (unsigned k = 1; k < 64; k <<= 1)
            mask |= mask >> k;
        for (uint32_t t = 0; t < draw_bounds::tries_for(0.5); ++t) {
            uint64_t const v = (uint64_t{get()} | (mask >> 32 != 0 ? uint64_t{get()} << 32 : 0)) & mask;
            if (v < bound || !failed)
                return v < bound ? v : 0;
        }
        failed = status::random_source_failed;
        return 0;
    }
};

// Shuffles v[0 … len) uniformly (Fisher–Yates) with masked exchanges: every position up
// to i is read and written whatever the index drawn, which is secret.
void shuffle(int32_t *v, std::size_t len, word_source *rnd)
{
    for (std::size_t i = len; i-- > 1;) {
        auto const j = static_cast<uint32_t>(rnd->below(i + 1));
        int32_t const vi = v[i];
        int32_t picked = 0;
        for (std::size_t t = 0; t <= i; ++t) {
            auto const m = static_cast<int32_t>(0 - eq32(static_cast<uint32_t>(t), j));
            picked |= v[t] & m;
            v[t] = (v[t] & ~m) | (vi & m);
        }
        v[i] = picked;
    }
}

// The exponents of batch b, uniform over the vectors of length s with Σ|eⱼ| ≤ m and
// every |eⱼ| ≤ cap, the record's (K::cap). The count with exactly k non-zero entries,
// before the bound of cap, is
// C(s, k)·C(m, k)·2ᵏ (batch_count_with_support): so k is drawn with that weight from one
// uniform r below the total; then k positive parts with sum ≤ m as the gaps of a uniform
// k-subset of 1 … m (a shuffled vector of k ones), k uniform signs, and the s entries
// (the parts, then zeros) shuffled, which places the support uniformly and the parts in
// a uniform order. Each vector with k non-zero entries comes out of k!·(s − k)! of the
// s!·C(m, k)·2ᵏ equally likely (parts, signs, shuffle) triples, so the draw is uniform
// over the vectors with Σ|eⱼ| ≤ m; one with an entry beyond cap is rejected and the
// batch drawn again, which leaves the rest uniform (with a cap of m or more, as in the
// byte-per-prime record's key spaces, nothing is). The rejections depend on discarded draws
// alone; the work of a draw does not depend on its outcome. After batch_tries draws
// rejected in a row the source is taken for a failing one. The working records are the
// key draw's, which wipes them.
struct draw_scratch {
    int32_t marked[256]; // position v − 1 is 1 for v in the subset
    int32_t parts[256];  // the parts, by rank
};

template <class K, class S = typename K::set>
void draw_batch(int32_t *e, std::size_t b, word_source *rnd, draw_scratch *scratch)
{
    std::size_t const s = K::first[b + 1] - K::first[b];
    std::size_t const m = K::table::bound[b];
    std::size_t const kmax = s < m ? s : m;
    uint64_t total = 0;
    for (std::size_t k = 0; k <= kmax; ++k)
        total += batch_count_with_support(s, m, k);
    for (uint32_t tries = 1;; ++tries) {
        uint64_t const r = rnd->below(total);
        // k = the number of cumulative counts not above r.
        uint32_t k = 0;
        uint64_t cum = 0;
        for (std::size_t t = 0; t < kmax; ++t) {
            cum += batch_count_with_support(s, m, t);
            k += static_cast<uint32_t>(1 ^ lt64(r, cum));
        }
        // A uniform k-subset of 1 … m: position v − 1 of marked is 1 for v in the subset.
        int32_t *const marked = scratch->marked;
        for (std::size_t v = 0; v < m; ++v)
            marked[v] = static_cast<int32_t>(lt64(v, k));
        shuffle(marked, m, rnd);
        // The gaps: part at rank q = v − (the previous marked value) for the marked v of
        // rank q; ranks run over 0 … k − 1.
        int32_t *const parts = scratch->parts;
        std::memset(parts, 0, sizeof scratch->parts);
        int32_t prev = 0, rank = 0;
        for (std::size_t v = 1; v <= m; ++v) {
            int32_t const mk = -marked[v - 1];
            int32_t const gap = static_cast<int32_t>(v) - prev;
            for (std::size_t q = 0; q < s; ++q)
                parts[q] |=
                    gap & mk & -static_cast<int32_t>(eq32(static_cast<uint32_t>(q), static_cast<uint32_t>(rank)));
            prev = (prev & ~mk) | (static_cast<int32_t>(v) & mk);
            rank += marked[v - 1];
        }
        uint32_t const signs = rnd->get();
        int32_t over = 0;
        for (std::size_t q = 0; q < s; ++q) {
            int32_t const neg = -static_cast<int32_t>((signs >> q) & 1);
            e[q] = (parts[q] ^ neg) - neg;
            over |= (K::cap - parts[q]) >> 31;
        }
        shuffle(e, s, rnd);
        // Whether an entry exceeds cap rejects this draw, which is then discarded.
        CSIDH_DECLASSIFY(&over, sizeof over);
        if (over == 0 || !rnd->failed)
            return;
        if (tries == K::batch_tries) {
            rnd->failed = status::random_source_failed;
            return;
        }
    }
}

// --- The action ---------------------------------------------------------------------

template <class K, class S = typename K::set> struct state {
    static constexpr std::size_t n = set_traits<S>::num_primes;
    static constexpr std::size_t B = K::batches;
    // The exponents still to apply (a real step moves its prime's one closer to zero).
    int32_t e[n];
    // The round's choices (secret), made at its start.
    choices<K> chose;
    // Steps taken of each batch; public (it counts the steps that did not fail).
    uint8_t steps[B];
    proj_t<S> A, A24;
    proj_t<S> stack[2 * batched_max_depth];
    proj_t<S> pushed[2 * batched_max_depth];
    uint16_t list[B];
    uint8_t left[B];
    // √élu's records, which hold secrets.
    sqrt_velu_scratch<S> isog;
};

template <class K, class S = typename K::set> struct walk {
    state<K> *st;
    std::size_t next;
    // A failure of the random source during the round (its steps then all fail).
    status source = status::ok;

    // One step of batch b from the pair at depth d. Its point of the step's sign loses
    // the primes chosen by the batches later[0 … n_later) (remove_chosen); with reduce (a
    // round of one batch), it is multiplied by the inactive batches chained[0 … n_chained)
    // by chains and laddered[0 … n_laddered) by ladders and then loses its own batch's
    // unchosen primes, which the round's start does otherwise. The pairs at depths
    // 0 … waiting − 1 are pushed through.
    void leaf(std::size_t b, std::size_t d, uint16_t const *later, std::size_t n_later, uint16_t const *chained,
              std::size_t n_chained, uint16_t const *laddered, std::size_t n_laddered, bool reduce, std::size_t waiting)
    {
        std::size_t const lo = K::first[b], s = K::first[b + 1] - lo;
        std::size_t const n = 2 * waiting;

        uint32_t const *const chosen = st->chose.mask[b];
        uint32_t const ell = st->chose.ell[b], real = st->chose.real[b], negative = st->chose.negative[b];

        proj_t<S> P = st->stack[2 * d], other = st->stack[2 * d + 1];
        fp_cswap(&P.x, &other.x, negative != 0);
        fp_cswap(&P.z, &other.z, negative != 0);
        CSIDH_CHARGE(copies);
        remove_chosen<K>(&P, negative, &st->A24, &st->chose, later, n_later);
        CSIDH_CHARGE(round_start);
        mul_batches_by_chains<K>(&P, &st->A, chained, n_chained);
        mul_batches<K>(&P, &st->A, &st->A24, laddered, n_laddered);
        CSIDH_CHARGE(reduction);
        // The kernel point: P without the batch's other primes (or, for a dummy, without
        // any of them).
        if (reduce)
            mul_reduce<K>(&P, &st->A, &st->A24, b, chosen, real, false);
        CSIDH_CHARGE(other);

        uint32_t pass[K::largest_batch + 1] = {};
        // Once the source has failed nothing more is drawn: the steps fail.
        if (source) {
            if (status const r = coin_passes<K>(pass, b); !r) {
                source = r;
                for (std::size_t q = 0; q <= s; ++q)
                    pass[q] = 0;
            }
        }
        uint32_t passed = 0;
        for (std::size_t q = 0; q < s; ++q)
            passed |= pass[q] & chosen[q];
        // The step fails with probability 1/ℓ₀ whatever the choice (coin_passes): the bit
        // is independent of the key and decides a branch.
        uint64_t const real_failed = fp_is_zero(&P.z) | (passed ^ 1);
        uint64_t failed = (real_failed & real) | ((pass[s] ^ 1) & (real ^ 1));
        CSIDH_DECLASSIFY(&failed, sizeof failed);
        CSIDH_TALLY(steps, 1);
        if (failed) {
            CSIDH_TALLY(failed, 1);
            // The waiting pairs still carry the chosen prime's part in the point of its
            // sign (nothing, for a dummy or a point without it).
            CSIDH_CHARGE(waiting);
            auto const self = static_cast<uint16_t>(b);
            for (std::size_t j = 0; j < waiting; ++j)
                remove_chosen<K>(&st->stack[2 * j], &st->stack[2 * j + 1], &st->A24, &st->chose, &self, 1);
            CSIDH_CHARGE(other);
            wipe(&P, sizeof P);
            wipe(&other, sizeof other);
            return;
        }

        proj_t<S> codomain = st->A;
        for (std::size_t j = 0; j < n; ++j)
            st->pushed[j] = st->stack[j];
        CSIDH_CHARGE(isogeny);
        CSIDH_TALLY(pushed, n);
        CSIDH_TALLY(sqrt_steps, s > 1 && ((K::table::sqrt_velu[b] >> n) & 1));
        if (s == 1)
            isogeny_points(&codomain, st->pushed, n, &P, K::ell(lo), &st->isog);
        else if ((K::table::sqrt_velu[b] >> n) & 1)
            isogeny_sqrt_velu_masked(&codomain, st->pushed, n, &P, K::ell(lo), K::ell(lo + s - 1), ell, &st->isog);
        else
            isogeny_velu_masked(&codomain, st->pushed, n, &P, K::ell(lo + s - 1), ell);
        CSIDH_CHARGE(other);

        // A real step keeps the codomain and the pushed pairs, in which nothing of the
        // batch is left: the point of the sign loses the chosen prime's part with the
        // kernel (both are multiples of one point, and that part is cyclic), the other
        // point and the unchosen primes went at the round's start. A dummy keeps neither:
        // its pairs carry nothing of the batch either.
        point_select(&st->A, &codomain, real);
        a24_of(&st->A24, &st->A);
        for (std::size_t j = 0; j < n; ++j)
            point_select(&st->stack[j], &st->pushed[j], real);
        // The chosen exponent moves one closer to zero on a real step: e − sign(e).
        int32_t const step = 1 - 2 * static_cast<int32_t>(negative);
        for (std::size_t q = 0; q < s; ++q)
            st->e[lo + q] -= step & -static_cast<int32_t>(chosen[q] & real);
        ++st->steps[b];

        wipe(&P, sizeof P);
        wipe(&other, sizeof other);
        wipe(&codomain, sizeof codomain);
    }

    // As the walk of csidh_ct.cpp, over the active batches list[lo … hi).
    void run(std::size_t lo, std::size_t hi, std::size_t d)
    {
        if (hi - lo == 1) {
            leaf(st->list[lo], d, nullptr, 0, nullptr, 0, nullptr, 0, false, d);
            return;
        }
        std::size_t const mid = lo + st->left[next++];
        uint16_t const *const later = st->list + mid;
        std::size_t const n_later = hi - mid;
        if (mid - lo == 1) {
            leaf(st->list[lo], d, later, n_later, nullptr, 0, nullptr, 0, false, d + 1);
        } else {
            CHECK(d + 1 < batched_max_depth);
            CSIDH_CHARGE(copies);
            st->stack[2 * d + 2] = st->stack[2 * d];
            st->stack[2 * d + 3] = st->stack[2 * d + 1];
            remove_chosen<K>(&st->stack[2 * d + 2], &st->stack[2 * d + 3], &st->A24, &st->chose, later, n_later);
            CSIDH_CHARGE(other);
            run(lo, mid, d + 1);
        }
        run(mid, hi, d);
    }
};

template <class Key, class S = set_of<Key>>
[[gnu::noinline]] status act(public_key_t<S> *out, public_key_t<S> const *in, Key const *priv)
{
    using K = space<S, Key>;
    constexpr std::size_t n = set_traits<S>::num_primes;
    state<K> st;
    for (std::size_t i = 0; i < n; ++i)
        st.e[i] = exponent_of(priv, i);
    for (std::size_t b = 0; b < K::batches; ++b)
        st.steps[b] = 0;
    st.A = {in->A, fp_one<S>};
    a24_of(&st.A24, &st.A);

    walk<K> w{&st, 0};
    typename K::planner planner;
    CSIDH_BEGIN_ACCOUNTING();

    for (uint32_t round = 0;; ++round) {
        // The active batches in increasing order of their primes (the steps of small
        // degree come first, when the most points are pushed through them); the inactive
        // ones, those below every active batch (whose primes are smaller than every active
        // prime) apart.
        std::size_t m = 0, below = 0, above = 0;
        uint16_t cof_below[K::batches], cof_above[K::batches];
        for (std::size_t b = 0; b < K::batches; ++b)
            if (st.steps[b] < K::table::bound[b])
                st.list[m++] = static_cast<uint16_t>(b);
        if (m == 0)
            break;
        // Rounds that run out: a source that gives no usable points (K::max_rounds).
        if (round == K::max_rounds)
            w.source = status::random_source_failed;
        if (!w.source)
            break;
        std::size_t const lowest = st.list[0];
        for (std::size_t b = 0; b < K::batches; ++b) {
            if (st.steps[b] < K::table::bound[b])
                continue;
            if (b < lowest)
                cof_below[below++] = static_cast<uint16_t>(b);
            else
                cof_above[above++] = static_cast<uint16_t>(b);
        }

        // [4·∏ ℓ] over the inactive batches and the primes of no batch leaves the active
        // batches' parts.
        CSIDH_CHARGE(round_start);
        CSIDH_TALLY(rounds, 1);
        if (status const r = elligator(&st.stack[0], &st.A); !r)
            w.source = r;
        if (!w.source) {
            std::memset(out, 0, sizeof *out);
            status const r = w.source;
            wipe(&st, sizeof st);
            wipe(&w, sizeof w);
            return r;
        }
        // Whether the primes of the active batches multiply past 2^chain_safe_bits, which
        // lets the inactive batches above an active one take chains.
        uint32_t active_bits = 0;
        for (std::size_t j = 0; j < m; ++j)
            active_bits += K::floor_bits[st.list[j]];
        std::size_t const points = m == 1 ? 0 : 2;
        for (std::size_t s = 0; s < 2; ++s) {
            xDBL(&st.stack[s], &st.A, &st.stack[s]);
            xDBL(&st.stack[s], &st.A, &st.stack[s]);
            // The primes of no batch, first and by chains (clear_cofactor).
            clear_cofactor(&st.stack[s], &st.A, K::used);
            if (s < points) {
                mul_batches_by_chains<K>(&st.stack[s], &st.A, cof_below, below);
                if (active_bits >= chain_safe_bits)
                    mul_batches_by_chains<K>(&st.stack[s], &st.A, cof_above, above);
                else
                    mul_batches<K>(&st.stack[s], &st.A, &st.A24, cof_above, above);
            }
        }
        CSIDH_CHARGE(other);
        w.next = 0;
        // Each active batch chooses its prime for the round's step.
        for (std::size_t j = 0; j < m; ++j) {
            std::size_t const b = st.list[j];
            int32_t e = 0;
            st.chose.real[b] = choose<K>(st.chose.mask[b], &st.chose.ell[b], &e, st.e, b);
            st.chose.negative[b] = static_cast<uint32_t>(e) >> 31;
            wipe(&e, sizeof e);
        }
        if (m == 1) {
            // One batch left: only its kernel point is multiplied.
            w.leaf(st.list[0], 0, nullptr, 0, cof_below, below, cof_above, above, true, 0);
            continue;
        }
        // The point of each step's sign loses the batch's other primes, the other point
        // all of them (both, for a dummy): what is left of the pair is the chosen prime's
        // part of each real step, in the point of its sign. A batch takes chains while the
        // active batches after it multiply past 2^chain_safe_bits.
        CSIDH_CHARGE(reduction);
        uint32_t later_bits = active_bits;
        for (std::size_t j = 0; j < m; ++j) {
            std::size_t const b = st.list[j];
            uint32_t const real = st.chose.real[b], negative = st.chose.negative[b];
            later_bits -= K::floor_bits[b];
            bool const by_chains = later_bits >= chain_safe_bits;
            mul_reduce<K>(&st.stack[0], &st.A, &st.A24, b, st.chose.mask[b], real & (negative ^ 1), by_chains);
            mul_reduce<K>(&st.stack[1], &st.A, &st.A24, b, st.chose.mask[b], real & negative, by_chains);
        }
        CSIDH_CHARGE(other);
        planner.plan(st.left, st.list, m, K::table::chosen, K::table::push);
        w.run(0, m, 0);
    }

    fp_t<S> inverse = st.A.z;
    fp_inv(&inverse);
    fp_mul3(&out->A, &st.A.x, &inverse);
    CSIDH_CHARGE(other);

    status const r = w.source;
    wipe(&inverse, sizeof inverse);
    wipe(&st, sizeof st);
    wipe(&w, sizeof w);
    if (!r) {
        std::memset(out, 0, sizeof *out);
        return r;
    }
    return status::ok;
}

// Enough for act's frame (its state, walk and planner) and everything below it, with
// room to spare.
template <class K>
constexpr std::size_t burn_size = 2 * sizeof(state<K>) + sizeof(walk<K>) + sizeof(typename K::planner) + 32768;

// The exponent of prime i into a record (zero before: nibbles are or-ed in).
template <class S> void put_exponent(batched_private_key_t<S> *priv, std::size_t i, int32_t e)
{
    priv->e[i] = static_cast<uint8_t>(e & 0xff);
}
template <class S> void put_exponent(batched_private_key_v1_t<S> *priv, std::size_t i, int32_t e)
{
    auto const nib = static_cast<uint8_t>(e & 0xf);
    priv->e[i / 2] = static_cast<uint8_t>(priv->e[i / 2] | (i % 2 == 0 ? nib << 4 : nib));
}

// What the key draw leaves below its caller: its frame (the batch's working records, its
// words and values) and those below it, with room to spare.
constexpr std::size_t keygen_burn_size = std::size_t{16} * 1024;

// The key draw but for the scrub, in a frame of its own.
template <class Key> [[gnu::noinline]] status draw_key_in_frame(Key *priv)
{
    using K = space<set_of<Key>, Key>;
    word_source rnd;
    draw_scratch scratch;
    int32_t e[K::largest_batch > 0 ? K::largest_batch : 1] = {};
    std::memset(priv->e, 0, sizeof priv->e);
    for (std::size_t b = 0; b < K::batches; ++b) {
        draw_batch<K>(e, b, &rnd, &scratch);
        for (std::size_t q = 0; q < K::table::size[b]; ++q)
            put_exponent(priv, K::first[b] + q, e[q]);
    }
    status const r = rnd.failed;
    wipe(e, sizeof e);
    wipe(&rnd, sizeof rnd);
    wipe(&scratch, sizeof scratch);
    if (!r) {
        std::memset(priv->e, 0, sizeof priv->e);
        return r;
    }
    return status::ok;
}

template <class Key> status draw_key(Key *priv)
{
    status const r = draw_key_in_frame(priv);
    scrub_stack<keygen_burn_size>();
    return r;
}

template <class Key> bool key_inside(Key const *priv)
{
    uint32_t bad = key_outside(priv);
    CSIDH_DECLASSIFY(&bad, sizeof bad);
    return bad == 0;
}

// Whether the key is in the key space is the only bit of it this reveals.
template <class Key, class S = set_of<Key>>
status exchange_of(public_key_t<S> *out, public_key_t<S> const *in, Key const *priv, bool validate)
{
    return run_exchange<burn_size<space<S, Key>>>(out, in, key_outside(priv), validate,
                                                  [&] { return act(out, in, priv); });
}

template <class K> double key_bits()
{
    // log₂ of each batch's count without the maths library (a C program links the
    // static library without it): the leading bit's position, then the fraction by
    // repeated squaring of the mantissa in [1, 2).
    double bits = 0;
    for (std::size_t b = 0; b < K::batches; ++b) {
        uint64_t const c = batch_key_count(K::table::size[b], K::table::bound[b], K::cap);
        int top = 63;
        while (((c >> top) & 1) == 0)
            --top;
        double f = static_cast<double>(c) / static_cast<double>(uint64_t{1} << top), frac = 0, weight = 0.5;
        for (int k = 0; k < 52; ++k) {
            f *= f;
            if (f >= 2) {
                f /= 2;
                frac += weight;
            }
            weight /= 2;
        }
        bits += top + frac;
    }
    return bits;
}

} // namespace

template <class S> status exchange_ct_batched<S>::csidh_private_batched(batched_private_key_t<S> *priv)
{
    return draw_key(priv);
}
template <class S> status exchange_ct_batched<S>::csidh_private_batched(batched_private_key_v1_t<S> *priv)
{
    return draw_key(priv);
}

template <class S> bool exchange_ct_batched<S>::in_batched_keyspace(batched_private_key_t<S> const *priv)
{
    return key_inside(priv);
}
template <class S> bool exchange_ct_batched<S>::in_batched_keyspace(batched_private_key_v1_t<S> const *priv)
{
    return key_inside(priv);
}

template <class S> status exchange_ct_batched<S>::action_ct_batched(public_key_t<S> *out, public_key_t<S> const *in,
                                                                    batched_private_key_t<S> const *priv)
{
    return exchange_of(out, in, priv, false);
}
template <class S> status exchange_ct_batched<S>::action_ct_batched(public_key_t<S> *out, public_key_t<S> const *in,
                                                                    batched_private_key_v1_t<S> const *priv)
{
    return exchange_of(out, in, priv, false);
}

template <class S> status exchange_ct_batched<S>::csidh_ct_batched(public_key_t<S> *out, public_key_t<S> const *in,
                                                                   batched_private_key_t<S> const *priv)
{
    return exchange_of(out, in, priv, true);
}
template <class S> status exchange_ct_batched<S>::csidh_ct_batched(public_key_t<S> *out, public_key_t<S> const *in,
                                                                   batched_private_key_v1_t<S> const *priv)
{
    return exchange_of(out, in, priv, true);
}

template <class S> double exchange_ct_batched<S>::batched_key_bits()
{
    return key_bits<space<S, batched_private_key_t<S>>>();
}
template <class S> double exchange_ct_batched<S>::batched_v1_key_bits()
{
    return key_bits<space<S, batched_private_key_v1_t<S>>>();
}

#define CSIDH_INSTANTIATE(S) template struct exchange_ct_batched<S>;
CSIDH_FOR_EACH_BATCHED_SET(CSIDH_INSTANTIATE)
#undef CSIDH_INSTANTIATE

} // namespace csidh
