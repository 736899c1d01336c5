// Parameters, private keys, cofactor multiples and the validation of public keys,
// typed over the parameter sets.
//
// The random bytes are scripted (scripted_rng.h), so that a test chooses the points
// validate draws and sees how many it takes.

#include <gtest/gtest.h>

#include <gmpxx.h>

#include <cstring>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "csidh.h"
#include "csidh_internal.h"
#include "formats.h"
#include "fp.h"
#include "mont.h"
#include "scripted_rng.h"
#include "set_types.h"
#include "test_util.h"

using namespace csidh;
using namespace csidh_test;

namespace {

using Sets = csidh_test::TypedSets;

template <class S> constexpr std::size_t n_primes = set_traits<S>::num_primes;
// The primes that carry exponents (the first ones; all of them in most sets).
template <class S> constexpr std::size_t k_primes = set_traits<S>::key_primes;
template <class S> constexpr bool is_512 = std::is_same_v<S, params512>;

// How often a validation is repeated with other random points or curves: each one
// costs about as much as a few scalar multiplications of the size of p, which for the
// larger sets takes long.
template <class S> constexpr uint64_t repeats = is_512<S> ? 4 : 2;

// ∏ primes[j] for j in [lower, upper), j ≠ skip.
template <class S> mpz_class product(std::size_t lower, std::size_t upper, std::size_t skip = n_primes<S>)
{
    mpz_class r = 1;
    for (std::size_t j = lower; j < upper; ++j)
        if (j != skip)
            r *= S::primes[j];
    return r;
}

gmp_randclass &gmp_random()
{
    static gmp_randclass r(gmp_randinit_mt);
    static bool const seeded = (r.seed(20240611), true);
    static_cast<void>(seeded);
    return r;
}

template <class S> fp_t<S> random_fp()
{
    return gmp_enc<S>(gmp_random().get_z_range(gmp_p<S>()));
}

template <class S> proj_t<S> mul(proj_t<S> const &curve, proj_t<S> const &P, mpz_class const &k)
{
    proj_t<S> Q;
    uint_of<S> const s = from_mpz<uint_of<S>>(k);
    xMUL(&Q, &curve, &P, &s);
    return Q;
}

// The field element of the affine x-coordinate of P (P not at infinity).
template <class S> fp_t<S> affine_x(proj_t<S> const &P)
{
    return gmp_enc<S>(gf<S>::md(to_mpz(P.x) * gf<S>::inv(to_mpz(P.z))));
}

// The base curve A = 0 as a projective record (0 : 1).
template <class S> proj_t<S> base_record()
{
    return {fp_zero<S>, fp_one<S>};
}

// Whether [m/ℓ]T is finite for every ℓ = primes[i], i in [lower, upper), where T has
// order dividing m = ∏ of those primes: by halving the range, as [m/ℓ]T for ℓ in
// one half is [m_half/ℓ]·([m_other]T).
template <class S>
bool finite_cofactor_multiples(proj_t<S> const &A, proj_t<S> const &T, std::size_t lower, std::size_t upper)
{
    if (upper - lower == 1)
        return !at_infinity(T);
    std::size_t const mid = lower + (upper - lower) / 2;
    return finite_cofactor_multiples(A, mul(A, T, product<S>(mid, upper)), lower, mid) &&
           finite_cofactor_multiples(A, mul(A, T, product<S>(lower, mid)), mid, upper);
}

// An x-coordinate on the base curve whose point R has [4]R of order (p + 1)/4, the
// largest possible. About one random point in six has it, so running out of draws
// means the ladder is broken.
template <class S> fp_t<S> const &full_order_x()
{
    static fp_t<S> const x = [] {
        proj_t<S> const E = base_record<S>();
        for (int draw = 0;; ++draw) {
            proj_t<S> const R = {random_fp<S>(), fp_one<S>};
            if (finite_cofactor_multiples(E, mul(E, R, 4), 0, n_primes<S>))
                return R.x;
            if (draw == 100) {
                ADD_FAILURE() << "no point of full order in 100 draws";
                return R.x;
            }
        }
    }();
    return x;
}

// The number of primes at the bottom of the table whose product stays at or below
// ⌊√p⌋ while that of all the others passes it: the fewest largest primes that prove
// a point's order above the threshold are those from this index on.
template <class S> std::size_t threshold_split()
{
    mpz_class const threshold = to_mpz(set_traits<S>::sqrt_p);
    std::size_t s = n_primes<S>;
    while (product<S>(s, n_primes<S>) <= threshold)
        --s;
    return s;
}

// ---------------------------------------------------------------- parameters

template <class S> class Parameters : public testing::Test {
};
TYPED_TEST_SUITE(Parameters, Sets, set_name);

TYPED_TEST(Parameters, PrimeTableAndThresholdMatchTheFieldPrime)
{
    using S = TypeParam;
    constexpr std::size_t n = n_primes<S>;
    constexpr auto const &primes = S::primes;
    mpz_class const &p = gmp_p<S>();
    EXPECT_EQ(primes[0], 3u);
    for (std::size_t i = 0; i + 1 < n - 1; ++i) {
        mpz_class next;
        mpz_class const cur = primes[i];
        mpz_nextprime(next.get_mpz_t(), cur.get_mpz_t());
        EXPECT_EQ(next, primes[i + 1]) << "after " << primes[i];
    }
    if constexpr (is_512<S>) {
        EXPECT_EQ(primes[n - 1], 587u);
    }
    EXPECT_EQ(4 * product<S>(0, n) - 1, p);
    EXPECT_NE(mpz_probab_prime_p(p.get_mpz_t(), 30), 0);

    mpz_class root;
    mpz_sqrt(root.get_mpz_t(), p.get_mpz_t());
    mpz_class const threshold = to_mpz(set_traits<S>::sqrt_p);
    EXPECT_EQ(threshold, root);
    if constexpr (is_512<S>) {
        EXPECT_EQ(to_mpz(four_sqrt_p), root);
    }

    // The primes from the split on are the fewest largest whose product passes the
    // threshold, and those below it together stay below it (the short-order case
    // below needs both). For the 512-bit set: the 32 largest and the 42 smallest.
    std::size_t const split = threshold_split<S>();
    EXPECT_GT(product<S>(split, n), threshold);
    EXPECT_LE(product<S>(split + 1, n), threshold);
    EXPECT_LE(product<S>(0, split), threshold);
    if constexpr (is_512<S>) {
        EXPECT_EQ(split, 42u);
    }
}

// ---------------------------------------------------------------- private keys

constexpr uint8_t rejected = 100;

// The bytes in 64-byte batches: the last batch padded with a rejected byte.
std::vector<uint8_t> batches(std::vector<uint8_t> bytes)
{
    bytes.resize((bytes.size() + 63) / 64 * 64, rejected);
    return bytes;
}

std::size_t batch_count(std::size_t bytes)
{
    return (bytes + 63) / 64;
}

void script(std::vector<uint8_t> const &bytes)
{
    rng_script(bytes.data(), bytes.size());
}

// The key made of the accepted values v (signed bytes, in the order drawn): value k
// fills the low nibble of byte k / 2 for even k, the high one for odd k, so in the
// format it is the exponent of primes[k ^ 1]; in a table of an odd number of primes
// the last value, without a partner, is the last prime's, and the padding nibble
// stays 0.
template <class S> private_key_t<S> key_of_values(std::vector<int> const &v)
{
    constexpr std::size_t n = k_primes<S>;
    exponents<S> e{};
    for (std::size_t k = 0; k < n / 2 * 2; ++k)
        e[k ^ 1] = v.at(k);
    if constexpr (n % 2 == 1)
        e[n - 1] = v.at(n - 1);
    return make_key(e);
}

// The accepted byte values, −bound … bound as signed bytes, cycled to length n.
template <class S> std::vector<int> cycle_of_values(std::size_t n, std::size_t offset = 0)
{
    std::vector<int> v;
    for (std::size_t k = 0; k < n; ++k)
        v.push_back(static_cast<int>((k + offset) % (2 * S::bound + 1)) - S::bound);
    return v;
}

std::vector<uint8_t> bytes_of(std::vector<int> const &values)
{
    std::vector<uint8_t> b;
    for (int const v : values)
        b.push_back(static_cast<uint8_t>(v));
    return b;
}

// Exactly n requests for random bytes, each of len bytes (64 for the batches of
// csidh_private, one element's record for a random point).
void expect_requests(std::size_t n, uint64_t len = 64)
{
    ASSERT_EQ(rng_calls(), n);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(rng_call_length(i), len) << "request " << i;
}

template <class S> std::vector<uint8_t> key_bytes(private_key_t<S> const &k)
{
    return {k.e, k.e + sizeof k.e};
}

template <class S> class CsidhPrivate : public testing::Test {
};
TYPED_TEST_SUITE(CsidhPrivate, Sets, set_name);

TYPED_TEST(CsidhPrivate, AcceptedValuesFillTheNibblesInDrawingOrder)
{
    using S = TypeParam;
    constexpr int B = S::bound;
    // Rejected bytes around the first four accepted values 1, −2, 5, 0 (for smaller
    // bounds −1 and the bound in place of −2 and 5), each rejected byte just outside
    // the bound or far from it.
    int const v1 = B >= 2 ? -2 : -1;
    std::vector<int> values = {1, v1, B, 0};
    std::vector<int> const rest = cycle_of_values<S>(k_primes<S> - 4);
    values.insert(values.end(), rest.begin(), rest.end());
    std::vector<uint8_t> bytes = {200,
                                  1,
                                  static_cast<uint8_t>(B + 1),
                                  static_cast<uint8_t>(v1),
                                  static_cast<uint8_t>(256 - B - 1),
                                  static_cast<uint8_t>(B),
                                  0x80,
                                  0};
    std::vector<uint8_t> const tail = bytes_of(rest);
    bytes.insert(bytes.end(), tail.begin(), tail.end());

    rng_reset();
    script(batches(bytes));
    private_key_t<S> k;
    ASSERT_TRUE(csidh_private(&k));

    EXPECT_EQ(k.e[0], static_cast<uint8_t>((static_cast<unsigned>(v1) & 0xf) << 4 | 1));
    EXPECT_EQ(k.e[1], static_cast<uint8_t>(B));
    if constexpr (is_512<S>) {
        EXPECT_EQ(k.e[0], 0xe1);
        EXPECT_EQ(k.e[1], 0x05);
    }
    int const first[4] = {v1, 1, 0, B};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(exponent_of(k, i), first[i]) << "primes[" << i << "]";
    EXPECT_EQ(key_bytes(k), key_bytes(key_of_values<S>(values)));
    expect_requests(batch_count(bytes.size()));
}

TYPED_TEST(CsidhPrivate, BytesOutsideTheBoundAreNeverAccepted)
{
    using S = TypeParam;
    constexpr int B = S::bound;
    // As many batches as there are rejected byte values, every such value B + 1 …
    // 255 − B at every position, none acceptable (245 batches for the bound 5), in runs
    // of 32 batches, each followed by one accepted value (a longer run of refused bytes
    // is taken for a failing source); then the other accepted values. The values run
    // through −bound … bound.
    constexpr unsigned outside = 255 - 2 * B;
    std::vector<int> const values = cycle_of_values<S>(k_primes<S>, 3);
    std::vector<uint8_t> const accepted = bytes_of(values);
    std::vector<uint8_t> bytes;
    std::size_t next = 0;
    for (unsigned j = 0; j < outside; ++j) {
        for (unsigned q = 0; q < 64; ++q)
            bytes.push_back(static_cast<uint8_t>(B + 1 + (j + q) % outside));
        if (j % 32 == 31 || j + 1 == outside)
            bytes.push_back(accepted[next++]);
    }
    ASSERT_LT(next, accepted.size());
    bytes.insert(bytes.end(), accepted.begin() + static_cast<std::ptrdiff_t>(next), accepted.end());
    std::size_t const used = bytes.size();
    bytes = batches(bytes);

    rng_reset();
    script(bytes);
    private_key_t<S> k;
    ASSERT_TRUE(csidh_private(&k));

    EXPECT_EQ(key_bytes(k), key_bytes(key_of_values<S>(values)));
    expect_requests(batch_count(used));
    EXPECT_EQ(rng_script_left(), 0u);
}

TYPED_TEST(CsidhPrivate, NewKeyStartsWithAFreshBatchAndClearsOldContent)
{
    using S = TypeParam;
    constexpr int B = S::bound;
    constexpr std::size_t n = k_primes<S>;
    // Key 1 ends inside its last batch (10 bytes into the second for the 512-bit
    // set); the rest of that batch (all −bound, acceptable) must not reach key 2,
    // which is made of one value (4, or the bound if smaller) and written over key 1.
    int const fill = B < 4 ? B : 4;
    std::vector<int> const first = cycle_of_values<S>(n);
    std::vector<uint8_t> bytes = bytes_of(first);
    bytes.resize(batch_count(n) * 64, static_cast<uint8_t>(-B));
    std::vector<uint8_t> const second = batches(std::vector<uint8_t>(n, static_cast<uint8_t>(fill)));
    bytes.insert(bytes.end(), second.begin(), second.end());

    rng_reset();
    script(bytes);
    private_key_t<S> k;
    std::memset(&k, 0xff, sizeof k);
    ASSERT_TRUE(csidh_private(&k));
    EXPECT_EQ(key_bytes(k), key_bytes(key_of_values<S>(first)));
    expect_requests(batch_count(n));

    ASSERT_TRUE(csidh_private(&k));
    EXPECT_EQ(key_bytes(k), key_bytes(key_of_values<S>(std::vector<int>(n, fill))));
    if constexpr (is_512<S>) {
        EXPECT_EQ(key_bytes(k), std::vector<uint8_t>(sizeof k.e, 0x44));
    }
    expect_requests(2 * batch_count(n));
    EXPECT_EQ(rng_script_left(), 0u);

    // All-zero values over a key of ones: nothing of the old bits survives.
    rng_reset();
    script(batches(std::vector<uint8_t>(n, 0)));
    std::memset(&k, 0xff, sizeof k);
    ASSERT_TRUE(csidh_private(&k));
    EXPECT_EQ(key_bytes(k), std::vector<uint8_t>(sizeof k.e, 0));
}

TYPED_TEST(CsidhPrivate, KeysFromTheStreamSpanTheBound)
{
    using S = TypeParam;
    constexpr int B = S::bound;
    std::vector<int> seen(2 * B + 1);
    for (uint64_t seed = 1; seed <= 5; ++seed) {
        rng_reset(seed);
        private_key_t<S> k;
        ASSERT_TRUE(csidh_private(&k));
        for (std::size_t i = 0; i < k_primes<S>; ++i) {
            int const e = exponent_of(k, i);
            ASSERT_GE(e, -B);
            ASSERT_LE(e, B);
            ++seen[static_cast<std::size_t>(e + B)];
        }
        expect_requests(rng_calls());
    }
    for (int v = -B; v <= B; ++v)
        EXPECT_GT(seen[static_cast<std::size_t>(v + B)], 0) << "exponent " << v;
}

// Every prime of the table takes part in the keys: over twenty keys each exponent is
// non-zero at least once (by chance all twenty are zero with probability at most
// 3⁻²⁰), and in a table of an odd number of primes the nibble after the last one,
// which belongs to no prime, stays zero.
TYPED_TEST(CsidhPrivate, EveryPrimeGetsExponentsAndThePaddingNibbleStaysZero)
{
    using S = TypeParam;
    constexpr std::size_t n = k_primes<S>;
    std::vector<int> nonzero(n);
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        rng_reset(seed);
        private_key_t<S> k;
        ASSERT_TRUE(csidh_private(&k));
        for (std::size_t i = 0; i < n; ++i)
            nonzero[i] += exponent_of(k, i) != 0;
        if constexpr (n % 2 == 1) {
            EXPECT_EQ(exponent_of(k, n), 0) << "the padding nibble, seed " << seed;
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_GT(nonzero[i], 0) << "primes[" << i << "] = " << S::primes[i] << " never gets an exponent";
}

// ---------------------------------------------------------------- cofactor multiples

template <class S> struct curve_case {
    char const *name;
    proj_t<S> curve;
};

template <class S> std::vector<curve_case<S>> const &curves_for_multiples()
{
    static std::vector<curve_case<S>> const c = [] {
        fp_t<S> const t = random_fp<S>(), a = random_fp<S>();
        proj_t<S> projective;
        fp_mul3(&projective.x, &a, &t);
        projective.z = t;
        return std::vector<curve_case<S>>{{"base curve", base_record<S>()}, {"random curve (a·t : t)", projective}};
    }();
    return c;
}

struct range_case {
    std::size_t lower, upper;
};

template <class S> std::vector<range_case> multiple_ranges()
{
    constexpr std::size_t n = n_primes<S>;
    return {{0, 1}, {40, 41}, {5, 7}, {n - 2, n}, {0, 3}, {10, 29}, {0, n}};
}

// Whether slot i of the range is compared against its own full-size multiple: every
// slot of the 512-bit set, and of the larger sets the three at either end and the
// middle one (each costs a scalar multiplication of the size of p).
template <class S> bool checked_in_full(std::size_t i, range_case r)
{
    return is_512<S> || i < r.lower + 3 || i + 3 >= r.upper || i == r.lower + (r.upper - r.lower) / 2;
}

template <class S> class CofactorMultiples : public testing::Test {
};
TYPED_TEST_SUITE(CofactorMultiples, Sets, set_name);

TYPED_TEST(CofactorMultiples, EachSlotIsThePointTimesTheOtherPrimesOfTheRange)
{
    using S = TypeParam;
    constexpr std::size_t n = n_primes<S>;
    for (curve_case<S> const &c : curves_for_multiples<S>()) {
        // Q = (x·u : u), drawn again while [2·∏ primes]Q is infinity: on the base
        // curve (cyclic of order 4·∏ primes) Q then has a factor 4 in its order, so
        // that no odd multiple is infinity or the point (0, 0), which x-only ladders
        // carry on as (0 : 0), no point at all, and every comparison below is one
        // between points.
        proj_t<S> Q;
        for (int draw = 0;; ++draw) {
            fp_t<S> const u = random_fp<S>(), x = random_fp<S>();
            fp_mul3(&Q.x, &x, &u);
            Q.z = u;
            if (!at_infinity(mul(c.curve, Q, 2 * product<S>(0, n))))
                break;
            ASSERT_LT(draw, 100) << "no point of order divisible by 4";
        }
        for (range_case const r : multiple_ranges<S>()) {
            SCOPED_TRACE(testing::Message() << c.name << ", range [" << r.lower << ", " << r.upper << ")");
            proj_t<S> slots[n], before[n];
            for (std::size_t j = 0; j < n; ++j)
                std::memset(&slots[j], static_cast<int>((0x40 + j) & 0xff), sizeof slots[j]);
            slots[r.lower] = Q;
            std::memcpy(before, slots, sizeof slots);

            cofactor_multiples(slots, &c.curve, r.lower, r.upper);

            // Every slot times its prime is the point times the whole range; the full
            // comparison pins down which multiple each slot holds.
            proj_t<S> const all = mul(c.curve, Q, product<S>(r.lower, r.upper));
            for (std::size_t i = r.lower; i < r.upper; ++i) {
                if (checked_in_full<S>(i, r)) {
                    EXPECT_TRUE(same_point(slots[i], mul(c.curve, Q, product<S>(r.lower, r.upper, i)))) << "slot " << i;
                }
                EXPECT_TRUE(same_point(mul(c.curve, slots[i], S::primes[i]), all)) << "slot " << i << " times ℓ";
            }
            if (r.upper - r.lower == 1) {
                EXPECT_EQ(std::memcmp(&slots[r.lower], &Q, sizeof Q), 0) << "single slot rewritten";
            }
            for (std::size_t j = 0; j < n; ++j) {
                if (j < r.lower || j >= r.upper) {
                    EXPECT_EQ(std::memcmp(&slots[j], &before[j], sizeof slots[j]), 0) << "slot " << j << " touched";
                }
            }
        }
    }
}

TYPED_TEST(CofactorMultiples, InfinityExpandsToInfinity)
{
    using S = TypeParam;
    constexpr std::size_t n = n_primes<S>;
    range_case const ranges[] = {{5, 7}, {0, 3}, {0, n}};
    fp_t<S> const xs[] = {fp_one<S>, random_fp<S>()};
    for (curve_case<S> const &c : curves_for_multiples<S>())
        for (fp_t<S> const &x : xs)
            for (range_case const r : ranges) {
                proj_t<S> slots[n] = {};
                slots[r.lower] = {x, fp_zero<S>};
                cofactor_multiples(slots, &c.curve, r.lower, r.upper);
                for (std::size_t i = r.lower; i < r.upper; ++i)
                    EXPECT_TRUE(at_infinity(slots[i])) << c.name << ", slot " << i;
            }
}

template <class S> class CofactorMultiplesDeathTest : public testing::Test {
};
TYPED_TEST_SUITE(CofactorMultiplesDeathTest, Sets, set_name);

TYPED_TEST(CofactorMultiplesDeathTest, EmptyOrInvertedRangeStops)
{
    using S = TypeParam;
    constexpr std::size_t n = n_primes<S>;
    range_case const ranges[] = {{0, 0}, {3, 3}, {n, n}, {5, 2}, {n, 0}};
    proj_t<S> const E = base_record<S>();
    for (range_case const r : ranges) {
        proj_t<S> slots[n] = {};
        EXPECT_DEATH(cofactor_multiples(slots, &E, r.lower, r.upper),
                     "cofactor_multiples: Assertion `lower < upper' failed")
            << "range [" << r.lower << ", " << r.upper << ")";
    }
}

// An upper end past the table would write slots beyond the caller's array (sized by
// the table) and read primes beyond it.
TYPED_TEST(CofactorMultiplesDeathTest, UpperEndBeyondTheTableStops)
{
    using S = TypeParam;
    constexpr std::size_t n = n_primes<S>;
    range_case const ranges[] = {{0, n + 1}, {n - 1, n + 1}, {n, n + 1}, {0, 2 * n}};
    proj_t<S> const E = base_record<S>();
    for (range_case const r : ranges) {
        proj_t<S> slots[n] = {};
        slots[r.lower < n ? r.lower : 0] = {fp_one<S>, fp_one<S>};
        EXPECT_DEATH(cofactor_multiples(slots, &E, r.lower, r.upper),
                     "cofactor_multiples: Assertion `upper <= set_traits<S>::num_primes' failed")
            << "range [" << r.lower << ", " << r.upper << ")";
    }
}

// ---------------------------------------------------------------- validate

// Supersingular curves other than the base: public keys of sparse keys, one reached
// in two steps, and the public key of a key with many primes (of the 512-bit set a
// full key from csidh_private; of the larger sets, whose full actions are slow, one
// with ±1 at every eighth prime; their full public keys pass validation in the
// exchange tests).
template <class S> std::vector<public_key_t<S>> const &supersingular_curves()
{
    static std::vector<public_key_t<S>> const c = [] {
        constexpr std::size_t n = k_primes<S>;
        public_key_t<S> const &base = base_curve<S>;
        public_key_t<S> many;
        if constexpr (is_512<S>) {
            rng_reset(7);
            private_key_t<S> full;
            CHECK(csidh_private(&full));
            CHECK(action(&many, &base, &full));
        } else {
            exponents<S> e{};
            for (std::size_t i = 0; i < n; i += 8)
                e[i] = i % 16 == 0 ? 1 : -1;
            many = act(base, e);
        }
        public_key_t<S> const a = act(base, sparse<S>({{0, 1}}));
        public_key_t<S> const b = act(base, sparse<S>({{n - 1, -1}, {1, 2}}));
        return std::vector<public_key_t<S>>{base, a, b, act(a, sparse<S>({{1, 2}, {n - 1, -1}})), many};
    }();
    return c;
}

// Both validations: the certificate and the one-point test.
template <class S> struct validation_fn {
    char const *name;
    status (*validate)(public_key_t<S> const *);
};
template <class S>
inline validation_fn<S> const validations[] = {{"validate", &validate<S>}, {"validate_fast", &validate_fast<S>}};

template <class S> class Validate : public testing::Test {
};
TYPED_TEST_SUITE(Validate, Sets, set_name);

TYPED_TEST(Validate, AcceptsSupersingularCurvesWhateverThePoints)
{
    using S = TypeParam;
    for (std::size_t c = 0; c < supersingular_curves<S>().size(); ++c)
        for (uint64_t seed = 1; seed <= repeats<S>; ++seed) {
            rng_reset(seed);
            EXPECT_TRUE(validate(&supersingular_curves<S>()[c])) << "curve " << c << ", seed " << seed;
        }
}

TYPED_TEST(Validate, RejectsRandomCoefficients)
{
    using S = TypeParam;
    for (uint64_t n = 0; n < 2 * repeats<S>; ++n) {
        public_key_t<S> const k = {random_fp<S>()};
        rng_reset(n + 1);
        EXPECT_FALSE(validate(&k)) << "A = " << plain(k).get_str(16);
    }
}

TYPED_TEST(Validate, RejectsSingularAndUnreducedCoefficientsWithoutDrawing)
{
    using S = TypeParam;
    mpz_class const &p = gmp_p<S>();
    // Representatives as integers; those ≥ p reduce to a coefficient that may be
    // supersingular, or to ±2.
    mpz_class const two = to_mpz(gmp_enc<S>(2)), minus_two = to_mpz(gmp_enc<S>(p - 2));
    mpz_class const pub = to_mpz(supersingular_curves<S>()[2].A);
    mpz_class const top = pow2(64 * set_traits<S>::words) - 1;
    struct {
        char const *name;
        mpz_class rep;
    } const cases[] = {
        {"A = 2", two},        {"A = -2", minus_two},        {"p (the base curve unreduced)", p},
        {"p + 1", p + 1},      {"2^64N - 1", top},           {"a public key plus p", pub + p},
        {"2 plus p", two + p}, {"-2 plus p", minus_two + p},
    };
    for (auto const &c : cases) {
        ASSERT_LE(c.rep, top) << c.name;
        public_key_t<S> const k = {from_mpz<fp_t<S>>(c.rep)};
        for (auto const &v : validations<S>) {
            for (uint64_t seed = 1; seed <= 6; ++seed) {
                rng_reset(seed);
                EXPECT_FALSE(v.validate(&k)) << v.name << ", " << c.name << ", seed " << seed;
                EXPECT_EQ(rng_calls(), 0u) << v.name << ", " << c.name << ": drew a point";
            }
        }
    }
}

// What one point proves is the product of the primes that divide the order of [4]R:
// validate decides on a point exactly when that product passes ⌊√p⌋ (accepting) or
// when a multiple shows the curve is not supersingular (rejecting), and otherwise
// draws the next point. The points here have orders chosen on either side of the
// threshold; the script of the random source holds exactly the points the verdict
// needs, so that a point too many or too few shows.
TYPED_TEST(Validate, DecidesOnAPointExactlyWhenItsOrderPassesTheThreshold)
{
    using S = TypeParam;
    constexpr std::size_t n = n_primes<S>;
    mpz_class const &p = gmp_p<S>();
    std::size_t const split = threshold_split<S>();
    proj_t<S> const base = base_record<S>();
    fp_t<S> const x_full = full_order_x<S>();
    // [4]R of order ∏ primes[from … n − 1] on the base curve, from the point of full order.
    auto const x_of_order_from = [&](std::size_t from) {
        return affine_x(mul(base, {x_full, fp_one<S>}, product<S>(0, from)));
    };
    // Order ∏ primes[0 … split − 1]: the small primes alone stay below the threshold.
    fp_t<S> const x_small = affine_x(mul(base, {x_full, fp_one<S>}, product<S>(split, n)));
    public_key_t<S> const random_curve = {random_fp<S>()};

    struct validation_case {
        char const *name;
        public_key_t<S> curve;
        std::vector<fp_t<S>> points; // those validate must draw, in order
        status verdict;
    };
    status const accepted = status::ok, rejected_curve = status::rejected;
    std::vector<validation_case> cases = {
        {"a point of full order is enough", base_curve<S>, {x_full}, accepted},
        {"a point of order the fewest largest primes that pass the threshold is enough",
         base_curve<S>,
         {x_of_order_from(split)},
         accepted},
        {"a point of order one of those primes short is replaced",
         base_curve<S>,
         {x_of_order_from(split + 1), x_full},
         accepted},
        {"a point of order the small primes alone is replaced", base_curve<S>, {x_small, x_full}, accepted},
        {"a random curve is rejected on its first point", random_curve, {random_fp<S>()}, rejected_curve},
        {"eight points in a row that decide nothing are a failing source, not a rejected curve", base_curve<S>,
         std::vector<fp_t<S>>(8, x_small), status::random_source_failed},
    };
    // The points of order dividing 4 take the same path for every set; the larger
    // sets, where each point drawn costs long, leave them out.
    if constexpr (is_512<S>) {
        cases.push_back({"x = 0, 1, -1 are of order 1, 2 or 4 and are replaced undecided",
                         base_curve<S>,
                         {gmp_enc<S>(0), gmp_enc<S>(1), gmp_enc<S>(p - 1), x_full},
                         accepted});
    }

    for (auto const &c : cases) {
        SCOPED_TRACE(c.name);
        rng_reset();
        for (fp_t<S> const &x : c.points)
            rng_script(&x, sizeof x);
        EXPECT_EQ(validate(&c.curve), c.verdict);
        expect_requests(c.points.size(), sizeof(fp_t<S>));
        EXPECT_EQ(rng_script_left(), 0u);
    }
}

// ---------------------------------------------------------------- validate_fast

// The public keys and shared secrets of the known-answer vectors of the set S.
template <class S> std::vector<public_key_t<S>> kat_curves()
{
    std::ifstream in(CSIDH_KAT_FILE);
    EXPECT_TRUE(in) << CSIDH_KAT_FILE;
    std::vector<public_key_t<S>> curves;
    std::string const set_line = "set = " + std::to_string(set_bits<S>);
    bool in_set = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("set = ", 0) == 0)
            in_set = line == set_line;
        std::size_t const eq = line.find(" = ");
        if (!in_set || eq == std::string::npos)
            continue;
        std::string const name = line.substr(0, eq), text = line.substr(eq + 3);
        value_kind kind;
        if (name == "public-key" || name == "other-public-key")
            kind = value_kind::pubkey;
        else if (name == "shared-secret")
            kind = value_kind::shared;
        else
            continue;
        public_key_t<S> k;
        text_error err;
        EXPECT_TRUE(parse_element<S>(&k, &err, kind, text.data(), text.size())) << line;
        curves.push_back(k);
    }
    EXPECT_GE(curves.size(), 6u) << "the vectors of the set " << set_bits<S>;
    return curves;
}

template <class S> class ValidateFast : public testing::Test {
};
TYPED_TEST_SUITE(ValidateFast, Sets, set_name);

// The one-point test against the certificate: supersingular curves (the base, curves
// reached by the action, the vectors' keys and secrets) pass both, whatever the
// point; random coefficients (ordinary but with probability about 2^-(pbits/2)) and
// A = −1 fail both.
TYPED_TEST(ValidateFast, AgreesWithTheCertificateOnATableOfCurves)
{
    using S = TypeParam;
    struct curve_case {
        std::string name;
        public_key_t<S> curve;
    };
    std::vector<curve_case> cases;
    for (std::size_t c = 0; c < supersingular_curves<S>().size(); ++c)
        cases.push_back({"reached by the action " + std::to_string(c), supersingular_curves<S>()[c]});
    std::vector<public_key_t<S>> const kat = kat_curves<S>();
    for (std::size_t c = 0; c < kat.size(); ++c)
        cases.push_back({"vector value " + std::to_string(c), kat[c]});
    for (int c = 0; c < 3; ++c)
        cases.push_back({"random coefficient " + std::to_string(c), {random_fp<S>()}});
    cases.push_back({"A = -1", {gmp_enc<S>(gmp_p<S>() - 1)}});

    for (curve_case const &c : cases) {
        SCOPED_TRACE(c.name + ": A = " + plain(c.curve).get_str(16));
        rng_reset(11);
        bool const certified = validate(&c.curve) == status::ok;
        EXPECT_EQ(certified, c.name.rfind("random", 0) != 0 && c.name != "A = -1");
        for (uint64_t seed = 1; seed <= repeats<S>; ++seed) {
            rng_reset(seed);
            EXPECT_EQ(validate_fast(&c.curve) == status::ok, certified) << "seed " << seed;
        }
    }
}

// On a supersingular curve every point passes, those of small order and the points of
// full order alike (each [m]R below is a point of order dividing (p + 1)/m); one draw
// each. x = 0, the point of order 2 that passes on every curve, is drawn again, also
// on a curve that is not supersingular; a source that keeps giving 0 has failed.
TYPED_TEST(ValidateFast, DecidesOnOnePointAndDrawsAgainForXZero)
{
    using S = TypeParam;
    mpz_class const &p = gmp_p<S>();
    public_key_t<S> const &curve = supersingular_curves<S>()[1];
    proj_t<S> const E = {curve.A, fp_one<S>};
    proj_t<S> const R = {random_fp<S>(), fp_one<S>};
    fp_t<S> const zero = fp_zero<S>;
    public_key_t<S> const ordinary = {random_fp<S>()};

    struct point_case {
        std::string name;
        public_key_t<S> curve;
        std::vector<fp_t<S>> points; // those validate_fast must draw, in order
        status expected;
    };
    std::vector<point_case> cases = {
        {"a random point", curve, {R.x}, status::ok},
        {"x = 0, then a random point", curve, {zero, R.x}, status::ok},
        {"x = 0 on a curve that is not supersingular, then a random point", ordinary, {zero, R.x}, status::rejected},
        {"x = 0 four times", curve, {zero, zero, zero, zero}, status::random_source_failed},
    };
    for (std::size_t i : {std::size_t{0}, n_primes<S> / 2, n_primes<S> - 1}) {
        mpz_class const ell = S::primes[i];
        proj_t<S> const T = mul(E, R, (p + 1) / ell);
        if (!at_infinity(T))
            cases.push_back({"a point of order " + ell.get_str(), curve, {affine_x(T)}, status::ok});
    }
    // Of order 4 or 2; (0, 0), which is drawn again, is left out.
    proj_t<S> const T4 = mul(E, R, (p + 1) / 4);
    if (!at_infinity(T4) && std::memcmp(&T4.x, &zero, sizeof zero))
        cases.push_back({"a point of order dividing 4", curve, {affine_x(T4)}, status::ok});

    for (point_case const &c : cases) {
        SCOPED_TRACE(c.name);
        rng_reset();
        for (fp_t<S> const &x : c.points)
            rng_script(&x, sizeof x);
        EXPECT_EQ(validate_fast(&c.curve), c.expected);
        expect_requests(c.points.size(), sizeof(fp_t<S>));
        EXPECT_EQ(rng_script_left(), 0u);
    }
}

// The base curve is known to be supersingular: validate_fast accepts it without a
// draw, and the reference exchange from it draws exactly what the action alone draws
// (the same stream gives the same result and the same requests), for either
// validation.
TYPED_TEST(ValidateFast, TheBaseCurveIsAcceptedWithoutADraw)
{
    using S = TypeParam;
    rng_reset(5);
    EXPECT_EQ(validate_fast(&base_curve<S>), status::ok);
    EXPECT_EQ(rng_calls(), 0u);

    private_key_t<S> const priv = make_key(sparse<S>({{0, 1}, {k_primes<S> - 1, -1}}));
    public_key_t<S> acted, exchanged;
    rng_reset(9);
    ASSERT_EQ(action(&acted, &base_curve<S>, &priv), status::ok);
    std::size_t const action_calls = rng_calls();
    for (validation v : {validation::certificate, validation::one_point}) {
        rng_reset(9);
        ASSERT_EQ(csidh::csidh(&exchanged, &base_curve<S>, &priv, v), status::ok);
        EXPECT_EQ(rng_calls(), action_calls);
        EXPECT_EQ(std::memcmp(&acted, &exchanged, sizeof acted), 0);
    }
}

} // namespace
