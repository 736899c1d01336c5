// The batched key space and its constant-time action: the key counts against
// enumeration, the key generation's support and distribution, and the action against
// the reference action on the same exponents, at the corners of every batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "capi.h"
#include "csidh.h"
#include "csidh_ct_batched.h"
#include "csidh_ct_batched_plan.h"
#include "csidh_ct_batches.h"
#include "scripted_rng.h"

using namespace csidh;

namespace {

// The nibble accessors work on the bytes alone: templates over the record whose bodies
// are the same for every set get folded into one by the compiler, which GCC's bounds
// warning then sees applied to a record of another size.
int nibble(uint8_t const *e, std::size_t i)
{
    uint8_t byte = e[i / 2];
    if (i % 2 == 1)
        byte = static_cast<uint8_t>(byte << 4);
    return static_cast<int8_t>(byte) >> 4;
}

void set_nibble(uint8_t *e, std::size_t i, int v)
{
    auto const nib = static_cast<uint8_t>(v & 0xf);
    uint8_t &byte = e[i / 2];
    byte = i % 2 == 0 ? static_cast<uint8_t>((byte & 0x0f) | (nib << 4)) : static_cast<uint8_t>((byte & 0xf0) | nib);
}

// The two records of batched keys, each with its key space's table: the byte per prime
// of the current key spaces, and the nibbles of the first ones.
template <class S> struct wide {
    using set = S;
    using key = batched_private_key_t<S>;
    using table = ct_batches<S>;
    static constexpr int cap = batched_max_exponent;
    static int get(key const &k, std::size_t i) { return static_cast<int8_t>(k.e[i]); }
    static void put(key *k, std::size_t i, int e) { k->e[i] = static_cast<uint8_t>(e & 0xff); }
    static double bits() { return batched_key_bits<S>(); }
};
template <class S> struct v1 {
    using set = S;
    using key = batched_private_key_v1_t<S>;
    using table = ct_batches_v1<S>;
    static constexpr int cap = batched_v1_max_exponent;
    static int get(key const &k, std::size_t i) { return nibble(k.e, i); }
    static void put(key *k, std::size_t i, int e) { set_nibble(k->e, i, e); }
    static double bits() { return batched_v1_key_bits<S>(); }
};

template <class R> constexpr std::size_t num_batches = std::size(R::table::size);

template <class R> std::size_t first_prime(std::size_t b)
{
    std::size_t f = 0;
    for (std::size_t c = 0; c < b; ++c)
        f += R::table::size[c];
    return f;
}

// --- Counting ----------------------------------------------------------------------

// Vectors of length s over −cap … cap with Σ|e| ≤ m, enumerated.
uint64_t enumerate(std::size_t s, std::size_t m, int cap)
{
    uint64_t count = 0;
    std::vector<int> e(s, -cap);
    for (;;) {
        std::size_t sum = 0;
        for (int v : e)
            sum += static_cast<std::size_t>(v < 0 ? -v : v);
        count += sum <= m;
        std::size_t i = 0;
        while (i < s && e[i] == cap)
            e[i++] = -cap;
        if (i == s)
            return count;
        ++e[i];
    }
}

TEST(BatchedKeySpace, CountsMatchEnumerationAndTheFormula)
{
    struct Case {
        std::size_t s, m;
        int cap;
    };
    // With the nibbles' cap 7, m = 8 and 10 exceed the per-exponent bound, where the
    // formula over-counts; with a cap of m or more it holds.
    Case const cases[] = {{1, 0, 7},   {1, 7, 7},   {1, 9, 7},   {2, 1, 7},  {2, 5, 7},   {2, 8, 7},
                          {3, 3, 7},   {3, 7, 7},   {3, 10, 7},  {4, 6, 7},  {5, 4, 7},   {1, 9, 9},
                          {2, 13, 13}, {3, 12, 12}, {2, 15, 15}, {4, 9, 10}, {1, 20, 127}};
    for (Case const &c : cases) {
        SCOPED_TRACE(testing::Message() << "s = " << c.s << ", m = " << c.m << ", cap = " << c.cap);
        uint64_t const enumerated = enumerate(c.s, c.m, c.cap > static_cast<int>(c.m) ? static_cast<int>(c.m) : c.cap);
        EXPECT_EQ(batch_key_count(c.s, c.m, static_cast<std::size_t>(c.cap)), enumerated);
        if (static_cast<int>(c.m) <= c.cap) {
            uint64_t formula = 0;
            for (std::size_t k = 0; k <= c.s && k <= c.m; ++k)
                formula += batch_count_with_support(c.s, c.m, k);
            EXPECT_EQ(formula, enumerated);
        }
    }
}

template <class R> void check_table_counts()
{
    using T = typename R::table;
    // Every batch shape of the table small enough to enumerate.
    for (std::size_t b = 0; b < num_batches<R>; ++b) {
        if (T::size[b] <= 3 || (T::size[b] <= 4 && T::bound[b] <= 7)) {
            int const cap = R::cap < T::bound[b] ? R::cap : T::bound[b];
            EXPECT_EQ(batch_key_count(T::size[b], T::bound[b], R::cap), enumerate(T::size[b], T::bound[b], cap))
                << "batch " << b;
        }
    }
    double bits = 0;
    for (std::size_t b = 0; b < num_batches<R>; ++b)
        bits += std::log2(static_cast<double>(batch_key_count(T::size[b], T::bound[b], R::cap)));
    EXPECT_NEAR(R::bits(), bits, 1e-9);
    EXPECT_GE(R::bits(), 256.0);
    EXPECT_LT(R::bits(), 257.0) << "the optimiser stops at the first bound that suffices";
}

TEST(BatchedKeySpace, TablesCountEnoughKeys)
{
    check_table_counts<wide<params512>>();
    check_table_counts<wide<params1024>>();
    check_table_counts<wide<params1792>>();
    check_table_counts<wide<params2048>>();
    check_table_counts<wide<params4096>>();
    check_table_counts<v1<params512>>();
    check_table_counts<v1<params1024>>();
    check_table_counts<v1<params1792>>();
    check_table_counts<v1<params2048>>();
    check_table_counts<v1<params4096>>();
}

// The first key spaces stay as their keys were drawn from: pinned by their batches,
// bounds and number of keys, apart from the generated table.
TEST(BatchedKeySpace, TheFirstKeySpacesAreKept)
{
    using T512 = ct_batches_v1<params512>;
    ASSERT_EQ(num_batches<v1<params512>>, 37U);
    uint8_t const bound512[] = {7, 9, 10, 10, 11, 11, 10, 11, 10, 9, 10, 10, 10, 10, 10, 11, 8, 8, 8,
                                7, 7, 7,  7,  7,  7,  7,  7,  7,  6, 5,  5,  5,  5,  5,  5,  5, 4};
    for (std::size_t b = 0; b < 37; ++b) {
        EXPECT_EQ(T512::size[b], 2);
        EXPECT_EQ(T512::bound[b], bound512[b]);
    }
    EXPECT_NEAR(batched_v1_key_bits<params512>(), 256.02, 0.005);
    EXPECT_NEAR(batched_v1_key_bits<params1024>(), 256.05, 0.005);
    EXPECT_NEAR(batched_v1_key_bits<params1792>(), 256.07, 0.005);
    EXPECT_NEAR(batched_v1_key_bits<params2048>(), 256.32, 0.005);
    EXPECT_NEAR(batched_v1_key_bits<params4096>(), 256.21, 0.005);
}

// The post-quantum sets' batches may reach beyond the box key space's 162 key primes; the
// primes after the last batch carry no exponent, and a key that gives one is refused.
template <class R> void check_primes_beyond_the_batches()
{
    using S = typename R::set;
    std::size_t const used = first_prime<R>(num_batches<R>);
    ASSERT_LE(used, set_traits<S>::num_primes);
    ASSERT_GE(used, set_traits<S>::key_primes) << "fewer primes than the box key space";
    if (used == set_traits<S>::num_primes)
        return;
    typename R::key k{};
    R::put(&k, used, 1);
    EXPECT_FALSE(in_batched_keyspace(&k));
    R::put(&k, used, 0);
    R::put(&k, used - 1, 1);
    EXPECT_TRUE(in_batched_keyspace(&k));
}

TEST(BatchedKeySpace, PrimesBeyondTheBatchesCarryNoExponent)
{
    check_primes_beyond_the_batches<wide<params2048>>();
    check_primes_beyond_the_batches<wide<params4096>>();
    check_primes_beyond_the_batches<v1<params2048>>();
    check_primes_beyond_the_batches<v1<params4096>>();
}

// The reference action on a batched record applies every prime's exponent, also those of
// the primes that carry none in the box key space: one step of such a prime leaves the
// base curve and the opposite step comes back, and on the key primes either record acts
// as the box key of the same exponents.
TEST(BatchedKeySpace, TheReferenceAppliesEveryPrimeOfTheRecord)
{
    using S = params2048;
    rng_reset(21);
    std::size_t const beyond = set_traits<S>::key_primes + 7;
    batched_private_key_t<S> up{}, down{};
    up.e[beyond] = 1;
    down.e[beyond] = 0xff;
    public_key_t<S> there, back;
    ASSERT_EQ(action(&there, &base_curve<S>, &up), status::ok);
    EXPECT_NE(std::memcmp(&there, &base_curve<S>, sizeof there), 0);
    ASSERT_EQ(validate(&there), status::ok);
    ASSERT_EQ(action(&back, &there, &down), status::ok);
    EXPECT_EQ(std::memcmp(&back, &base_curve<S>, sizeof back), 0);

    batched_private_key_t<S> batched{};
    batched_private_key_v1_t<S> nibbles{};
    private_key_t<S> box{};
    batched.e[5] = static_cast<uint8_t>(-2 & 0xff);
    set_nibble(nibbles.e, 5, -2);
    set_nibble(box.e, 5, -2);
    public_key_t<S> a, b, c;
    ASSERT_EQ(action(&a, &base_curve<S>, &batched), status::ok);
    ASSERT_EQ(action(&b, &base_curve<S>, &box), status::ok);
    ASSERT_EQ(action(&c, &base_curve<S>, &nibbles), status::ok);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(std::memcmp(&c, &b, sizeof c), 0);
}

// --- Key generation ------------------------------------------------------------------

template <class R> void check_keys_in_space(std::size_t draws)
{
    using T = typename R::table;
    for (std::size_t r = 0; r < draws; ++r) {
        typename R::key k;
        ASSERT_EQ(csidh_private_batched(&k), status::ok);
        ASSERT_TRUE(in_batched_keyspace(&k));
        for (std::size_t b = 0; b < num_batches<R>; ++b) {
            int sum = 0;
            for (std::size_t q = 0; q < T::size[b]; ++q) {
                int const e = R::get(k, first_prime<R>(b) + q);
                ASSERT_LE(e < 0 ? -e : e, R::cap);
                sum += e < 0 ? -e : e;
            }
            ASSERT_LE(sum, T::bound[b]) << "batch " << b;
        }
        for (std::size_t i = first_prime<R>(num_batches<R>); i < set_traits<typename R::set>::num_primes; ++i)
            ASSERT_EQ(R::get(k, i), 0);
    }
}

TEST(BatchedKeyGeneration, KeysLieInTheKeySpace)
{
    rng_reset(11);
    check_keys_in_space<wide<params512>>(500);
    check_keys_in_space<wide<params1024>>(100);
    check_keys_in_space<wide<params1792>>(100);
    check_keys_in_space<wide<params2048>>(100);
    check_keys_in_space<wide<params4096>>(100);
    check_keys_in_space<v1<params512>>(300);
    check_keys_in_space<v1<params1024>>(50);
}

// The first batch's exponent vector over many keys against the uniform distribution on
// its vectors: Pearson's χ² with (count − 1) degrees of freedom, at a threshold far in the
// tail (about 5 standard deviations). A draw that favours few non-zero entries or one
// sign, or places the parts unevenly, fails it.
template <class R> void check_first_batch_uniform()
{
    std::size_t const s = R::table::size[0], m = R::table::bound[0];
    uint64_t const cells = batch_key_count(s, m, R::cap);
    std::size_t const draws = 100 * cells;
    std::map<std::vector<int>, std::size_t> seen;
    for (std::size_t r = 0; r < draws; ++r) {
        typename R::key k;
        ASSERT_EQ(csidh_private_batched(&k), status::ok);
        std::vector<int> v;
        for (std::size_t q = 0; q < s; ++q)
            v.push_back(R::get(k, q));
        ++seen[v];
    }
    ASSERT_EQ(seen.size(), cells) << "every vector of the batch occurs";
    double const expected = static_cast<double>(draws) / static_cast<double>(cells);
    double chi2 = 0;
    for (auto const &[v, c] : seen)
        chi2 += (static_cast<double>(c) - expected) * (static_cast<double>(c) - expected) / expected;
    double const dof = static_cast<double>(cells - 1);
    EXPECT_LT(chi2, dof + 5 * std::sqrt(2 * dof)) << "chi2 over " << cells << " cells";
    EXPECT_GT(chi2, dof - 5 * std::sqrt(2 * dof)) << "too even to be random";
}

TEST(BatchedKeyGeneration, OneBatchIsUniformByChiSquare)
{
    rng_reset(12);
    check_first_batch_uniform<wide<params512>>();
    check_first_batch_uniform<v1<params512>>();
}

// --- The action ----------------------------------------------------------------------

// Keys at the corners of every batch at once: all the budget on the first prime (as far
// as the record's cap allows, the rest on the next), or on the last, either sign; spread
// evenly with alternating signs; the zero key.
template <class R> std::vector<std::pair<char const *, typename R::key>> corner_keys()
{
    using K = typename R::key;
    std::vector<std::pair<char const *, K>> keys;
    auto const fill = [](bool last, int sign, bool spread) {
        K k{};
        for (std::size_t b = 0; b < num_batches<R>; ++b) {
            std::size_t const f = first_prime<R>(b), s = R::table::size[b];
            int left = R::table::bound[b];
            for (std::size_t q = 0; q < s && left > 0; ++q) {
                std::size_t const i = last ? f + s - 1 - q : f + q;
                int const share = spread ? (left + static_cast<int>(s - q) - 1) / static_cast<int>(s - q) : left;
                int const e = share > R::cap ? R::cap : share;
                R::put(&k, i, spread && q % 2 == 1 ? -sign * e : sign * e);
                left -= e;
            }
        }
        return k;
    };
    keys.push_back({"all on the first prime, positive", fill(false, 1, false)});
    keys.push_back({"all on the last prime, negative", fill(true, -1, false)});
    keys.push_back({"spread evenly, alternating signs", fill(false, 1, true)});
    keys.push_back({"the zero key", K{}});
    return keys;
}

template <class S, class K> void expect_equals_reference(K const &k, public_key_t<S> const &in)
{
    ASSERT_TRUE(in_batched_keyspace(&k));
    // The reference action on the same record: every exponent, on every prime.
    public_key_t<S> want, got;
    ASSERT_EQ(action(&want, &in, &k), status::ok);
    ASSERT_EQ(action_ct_batched(&got, &in, &k), status::ok);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
}

// The corners listed in corners (indices into corner_keys, all of them when empty) from
// the base, and random keys: on a random curve (a public key of another batched key), or
// from the base where the actions are long.
template <class R> void check_corners_and_random(std::size_t random_keys, std::vector<std::size_t> const &corners = {},
                                                 bool random_curve = true)
{
    using S = typename R::set;
    auto const keys = corner_keys<R>();
    for (std::size_t j = 0; j < keys.size(); ++j) {
        if (!corners.empty() && std::find(corners.begin(), corners.end(), j) == corners.end())
            continue;
        SCOPED_TRACE(keys[j].first);
        expect_equals_reference(keys[j].second, base_curve<S>);
    }
    for (std::size_t r = 0; r < random_keys; ++r) {
        typename R::key k;
        ASSERT_EQ(csidh_private_batched(&k), status::ok);
        public_key_t<S> curve = base_curve<S>;
        if (random_curve) {
            typename R::key other;
            ASSERT_EQ(csidh_private_batched(&other), status::ok);
            ASSERT_EQ(action_ct_batched(&curve, &base_curve<S>, &other), status::ok);
        }
        SCOPED_TRACE(testing::Message() << "random key " << r);
        expect_equals_reference(k, curve);
    }
}

#ifndef CSIDH_TEST_LARGE_SETS
TEST(CsidhCtBatched, EqualsReferenceAtTheCornersAndForRandomKeys512)
{
    rng_reset(13);
    check_corners_and_random<wide<params512>>(3);
    check_corners_and_random<v1<params512>>(2);
}

// Long: the larger sets' reference actions.
TEST(CsidhCtBatched, EqualsReferenceAtTheCornersAndForARandomKey1024)
{
    rng_reset(14);
    check_corners_and_random<wide<params1024>>(1);
    check_corners_and_random<v1<params1024>>(0, {0, 3});
}

TEST(CsidhCtBatched, EqualsReferenceAtTheCornersAndForARandomKey1792)
{
    rng_reset(15);
    check_corners_and_random<wide<params1792>>(1);
}

// The post-quantum sets, sampled: in 2048 the zero key, all the budget on the first prime
// of every batch and a random key from the base; in 4096 a random key from the base (the
// reference action is the long part). The long copy of this test takes every corner and
// random keys on random curves.
TEST(CsidhCtBatched, EqualsReferenceSampled2048)
{
    rng_reset(17);
    check_corners_and_random<wide<params2048>>(1, {0, 3}, false);
}

TEST(CsidhCtBatched, EqualsReferenceSampled4096)
{
    rng_reset(18);
    check_corners_and_random<wide<params4096>>(1, {3}, false);
}
#else
TEST(CsidhCtBatched, EqualsReferenceAtTheCornersAndForRandomKeys2048)
{
    rng_reset(19);
    check_corners_and_random<wide<params2048>>(2);
}

TEST(CsidhCtBatched, EqualsReferenceAtTheCornersAndForRandomKeys4096)
{
    rng_reset(20);
    check_corners_and_random<wide<params4096>>(1);
}
#endif

#ifndef CSIDH_TEST_LARGE_SETS
// Every step fails with probability 1/ℓ₀ of its batch, real or dummy, whatever prime the
// key chooses: so the number of failed steps of an action has the same distribution for
// every key, with mean Σ m·p/(1 − p) and variance Σ m·p/(1 − p)² over the batches
// (p = 1/ℓ₀; a batch takes m successes). A step of a batch of s primes draws one coin
// block of 4·(s + 1) bytes, and the action's other draws are 4-byte redraws of a coin and
// field elements, so the request log counts the steps. The mean
// over the calls of each class of keys must lie within 4.5 standard errors of the
// formula's; a dummy that never failed (the zero key) or failed as its batch's largest
// prime would be far off.
template <class R> void check_steps_fail_alike()
{
    using S = typename R::set;
    using T = typename R::table;
    constexpr std::size_t B = num_batches<R>;
    std::vector<bool> coin_length(4 * 34, false);
    for (std::size_t b = 0; b < B; ++b)
        coin_length[4 * (std::size_t{T::size[b]} + 1)] = true;
    ASSERT_FALSE(coin_length[sizeof(fp_t<S>)]) << "a coin block as long as a field element";
    ASSERT_FALSE(coin_length[4]) << "a coin block as long as a redraw";
    double mean = 0, var = 0, bounds = 0;
    for (std::size_t b = 0; b < B; ++b) {
        double const p = 1.0 / S::primes[first_prime<R>(b)], m = T::bound[b];
        mean += m * p / (1 - p);
        var += m * p / ((1 - p) * (1 - p));
        bounds += m;
    }
    auto const keys = corner_keys<R>();
    constexpr std::size_t calls = 48;
    for (std::size_t j = 0; j <= keys.size(); ++j) {
        SCOPED_TRACE(j < keys.size() ? keys[j].first : "random keys");
        rng_reset(40 + j);
        double failed = 0;
        for (std::size_t c = 0; c < calls; ++c) {
            typename R::key k = j < keys.size() ? keys[j].second : typename R::key{};
            if (j == keys.size()) {
                ASSERT_EQ(csidh_private_batched(&k), status::ok);
            }
            std::size_t const before = rng_calls();
            public_key_t<S> out;
            ASSERT_EQ(action_ct_batched(&out, &base_curve<S>, &k), status::ok);
            std::size_t steps = 0;
            for (std::size_t i = before; i < rng_calls(); ++i) {
                uint64_t const len = rng_call_length(i);
                if (len < coin_length.size() && coin_length[len])
                    ++steps;
                else
                    ASSERT_TRUE(len == 4 || len == sizeof(fp_t<S>)) << "a draw of " << len << " bytes";
            }
            failed += static_cast<double>(steps) - bounds;
        }
        failed /= calls;
        EXPECT_NEAR(failed, mean, 4.5 * std::sqrt(var / calls));
    }
}

TEST(CsidhCtBatched, StepsFailAlikeForEveryKey512)
{
    check_steps_fail_alike<wide<params512>>();
    check_steps_fail_alike<v1<params512>>();
}
#endif

// Keys just outside the key space, and csidh_ct_batched on a key inside it.
template <class R> void check_refuses_outside(int beyond_cap)
{
    using S = typename R::set;
    using T = typename R::table;
    using K = typename R::key;
    std::vector<std::pair<char const *, K>> bad;
    // One more than a batch's bound, spread over its primes (the first batch whose bound
    // plus one the record can hold).
    for (std::size_t b = 0; b < num_batches<R>; ++b) {
        int left = T::bound[b] + 1;
        if (left > R::cap * T::size[b])
            continue;
        K k{};
        for (std::size_t q = 0; left > 0; ++q) {
            int const e = left > R::cap ? R::cap : left;
            R::put(&k, first_prime<R>(b) + q, -e);
            left -= e;
        }
        bad.push_back({"one more than a batch's bound", k});
        break;
    }
    ASSERT_EQ(bad.size(), 1U);
    K outside{};
    R::put(&outside, 0, beyond_cap);
    bad.push_back({"the exponent beyond the record's range", outside});
    for (auto const &[name, k] : bad) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(in_batched_keyspace(&k));
        public_key_t<S> out;
        EXPECT_EQ(csidh_ct_batched(&out, &base_curve<S>, &k), status::rejected);
        EXPECT_EQ(action_ct_batched(&out, &base_curve<S>, &k), status::rejected);
    }
    K k;
    ASSERT_EQ(csidh_private_batched(&k), status::ok);
    public_key_t<S> pub, shared;
    ASSERT_EQ(action_ct_batched(&pub, &base_curve<S>, &k), status::ok);
    EXPECT_EQ(csidh_ct_batched(&shared, &pub, &k), status::ok);
    // A curve that fails validation is refused.
    public_key_t<S> singular;
    fp_set(&singular.A, 2);
    EXPECT_EQ(csidh_ct_batched(&shared, &singular, &k), status::rejected);
}

TEST(CsidhCtBatched, RefusesKeysOutsideTheKeySpace)
{
    rng_reset(16);
    check_refuses_outside<wide<params512>>(-128);
    check_refuses_outside<v1<params512>>(-8);
}

// --- The limits of every batched key space ------------------------------------------

// The C interface's public key of a record of either key space.
template <class S> int c_public(int vt, uint8_t *out, batched_private_key_t<S> const *k)
{
    return csidh_c_public_batched(set_bits<S>, vt, out, reinterpret_cast<uint8_t const *>(k));
}
template <class S> int c_public(int vt, uint8_t *out, batched_private_key_v1_t<S> const *k)
{
    return csidh_c_public_batched_v1(set_bits<S>, vt, out, reinterpret_cast<uint8_t const *>(k));
}

// The batches' limits, each just inside and just outside, for a record R (wide or v1): a
// batch at its bound and one over it (each batch, where the record can hold the excess),
// an exponent of magnitude cap and one of −(cap + 1) in a batch whose bound would allow
// it, a prime after the last batch with ±1, the padding slot of a nibble record over an
// odd number of primes. Every key inside is taken by the key space's check, its
// constant-time exchange (equal to the reference, where exchanges are cheap) and the C
// interface; every key outside is refused by all three. A further record is one more
// descriptor and one more line in check_every_space.
template <class R> void check_limits(bool exchange_inside)
{
    using S = typename R::set;
    using T = typename R::table;
    using key = typename R::key;
    constexpr std::size_t batches = num_batches<R>;
    std::size_t const used = first_prime<R>(batches);
    struct limit_case {
        std::string name;
        key k;
        bool inside;
    };
    std::vector<limit_case> cases;
    // Budget m on batch b, as far as cap a prime, with the sign given.
    auto const spread = [&](key *k, std::size_t b, int m, int sign) {
        for (std::size_t q = 0; m > 0 && q < T::size[b]; ++q) {
            int const e = m > R::cap ? R::cap : m;
            R::put(k, first_prime<R>(b) + q, sign * e);
            m -= e;
        }
        return m == 0;
    };
    key all_at_bound{};
    for (std::size_t b = 0; b < batches; ++b)
        ASSERT_TRUE(spread(&all_at_bound, b, T::bound[b], b % 2 == 0 ? 1 : -1));
    cases.push_back({"every batch at its bound", all_at_bound, true});
    cases.push_back({"the zero key", key{}, true});
    for (std::size_t b = 0; b < batches; ++b) {
        key k{};
        if (spread(&k, b, T::bound[b] + 1, b % 2 == 0 ? -1 : 1))
            cases.push_back({"batch " + std::to_string(b) + " one over its bound", k, false});
    }
    for (std::size_t b = 0; b < batches; ++b)
        if (T::bound[b] > R::cap && T::size[b] >= 2) {
            key k{};
            R::put(&k, first_prime<R>(b), R::cap);
            R::put(&k, first_prime<R>(b) + 1, -1);
            cases.push_back({"cap in batch " + std::to_string(b), k, true});
            key over{};
            R::put(&over, first_prime<R>(b), -R::cap - 1);
            cases.push_back({"-(cap + 1) in batch " + std::to_string(b), over, false});
            break;
        }
    for (std::size_t const i : {used, set_traits<S>::num_primes - 1})
        if (i >= used && i < set_traits<S>::num_primes)
            for (int const e : {1, -1}) {
                key k{};
                R::put(&k, i, e);
                cases.push_back(
                    {"prime " + std::to_string(i) + " after the last batch at " + std::to_string(e), k, false});
            }
    if (sizeof(key) * 2 == set_traits<S>::num_primes + 1) {
        key padded{};
        padded.e[sizeof padded.e - 1] = 0x01;
        cases.push_back({"the padding nibble set", padded, false});
    }

    for (limit_case const &c : cases) {
        SCOPED_TRACE(testing::Message() << set_bits<S> << ", " << sizeof(key) << "-byte record: " << c.name);
        EXPECT_EQ(in_batched_keyspace(&c.k), c.inside);
        uint8_t out[sizeof(public_key_t<S>)];
        std::memset(out, 0xa5, sizeof out);
        if (!c.inside) {
            public_key_t<S> ct;
            EXPECT_EQ(csidh_ct_batched(&ct, &base_curve<S>, &c.k), status::rejected);
            EXPECT_EQ(c_public<S>(0, out, &c.k), CSIDH_C_EXPONENT_RANGE);
            EXPECT_TRUE(std::all_of(out, out + sizeof out, [](uint8_t b) { return b == 0; }));
        } else if (exchange_inside) {
            public_key_t<S> ct, ref;
            ASSERT_EQ(csidh_ct_batched(&ct, &base_curve<S>, &c.k), status::ok);
            ASSERT_EQ(action(&ref, &base_curve<S>, &c.k), status::ok);
            EXPECT_EQ(std::memcmp(&ct, &ref, sizeof ct), 0) << "the constant-time result is not the reference's";
            uint8_t ref_bytes[sizeof out];
            ASSERT_EQ(c_public<S>(1, ref_bytes, &c.k), CSIDH_C_OK);
            ASSERT_EQ(c_public<S>(0, out, &c.k), CSIDH_C_OK);
            EXPECT_EQ(std::memcmp(out, ref_bytes, sizeof out), 0);
        }
    }
}

template <class S> void check_every_space(bool exchange_inside)
{
    check_limits<wide<S>>(exchange_inside);
    check_limits<v1<S>>(exchange_inside);
}

TEST(BatchedKeySpace, KeysJustInsideAndOutsideTheLimitsOfEverySet)
{
    rng_reset(30);
    check_every_space<params512>(true);
    check_every_space<params1024>(false);
    check_every_space<params1792>(false);
    check_every_space<params2048>(false);
    check_every_space<params4096>(false);
}

} // namespace
