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
#include <vector>

#include "csidh.h"
#include "csidh_ct_batched.h"
#include "csidh_ct_batched_plan.h"
#include "csidh_ct_batches.h"
#include "scripted_rng.h"

using namespace csidh;

namespace {

template <class S> constexpr std::size_t num_batches = std::size(ct_batches<S>::size);

template <class S> std::size_t first_prime(std::size_t b)
{
    std::size_t f = 0;
    for (std::size_t c = 0; c < b; ++c)
        f += ct_batches<S>::size[c];
    return f;
}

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

template <class S> int exponent(batched_private_key_t<S> const &k, std::size_t i)
{
    return nibble(k.e, i);
}

template <class S> void set_exponent(batched_private_key_t<S> *k, std::size_t i, int e)
{
    set_nibble(k->e, i, e);
}

// --- Counting ----------------------------------------------------------------------

// Vectors of length s over −7 … 7 with Σ|e| ≤ m, enumerated.
uint64_t enumerate(std::size_t s, std::size_t m)
{
    uint64_t count = 0;
    std::vector<int> e(s, -7);
    for (;;) {
        std::size_t sum = 0;
        for (int v : e)
            sum += static_cast<std::size_t>(v < 0 ? -v : v);
        count += sum <= m;
        std::size_t i = 0;
        while (i < s && e[i] == 7)
            e[i++] = -7;
        if (i == s)
            return count;
        ++e[i];
    }
}

TEST(BatchedKeySpace, CountsMatchEnumerationAndTheFormula)
{
    struct Case {
        std::size_t s, m;
    };
    // m = 8 and 10 exceed the per-exponent bound 7, where the formula over-counts.
    Case const cases[] = {{1, 0}, {1, 7}, {1, 9}, {2, 1}, {2, 5}, {2, 8}, {3, 3}, {3, 7}, {3, 10}, {4, 6}, {5, 4}};
    for (Case const &c : cases) {
        SCOPED_TRACE(testing::Message() << "s = " << c.s << ", m = " << c.m);
        EXPECT_EQ(batch_key_count(c.s, c.m), enumerate(c.s, c.m));
        if (c.m <= 7) {
            uint64_t formula = 0;
            for (std::size_t k = 0; k <= c.s && k <= c.m; ++k)
                formula += batch_count_with_support(c.s, c.m, k);
            EXPECT_EQ(formula, enumerate(c.s, c.m));
        }
    }
}

template <class S> void check_table_counts()
{
    // Every batch shape of the table small enough to enumerate.
    for (std::size_t b = 0; b < num_batches<S>; ++b) {
        if (ct_batches<S>::size[b] <= 4) {
            EXPECT_EQ(batch_key_count(ct_batches<S>::size[b], ct_batches<S>::bound[b]),
                      enumerate(ct_batches<S>::size[b], ct_batches<S>::bound[b]))
                << "batch " << b;
        }
    }
    double bits = 0;
    for (std::size_t b = 0; b < num_batches<S>; ++b)
        bits += std::log2(static_cast<double>(batch_key_count(ct_batches<S>::size[b], ct_batches<S>::bound[b])));
    EXPECT_NEAR(batched_key_bits<S>(), bits, 1e-9);
    EXPECT_GE(batched_key_bits<S>(), 256.0);
    EXPECT_LT(batched_key_bits<S>(), 257.0) << "the optimiser stops at the first bound that suffices";
}

TEST(BatchedKeySpace, TablesCountEnoughKeys)
{
    check_table_counts<params512>();
    check_table_counts<params1024>();
    check_table_counts<params1792>();
    check_table_counts<params2048>();
    check_table_counts<params4096>();
}

// The post-quantum sets' batches may reach beyond the box key space's 162 key primes; the
// primes after the last batch carry no exponent, and a key that gives one is refused.
template <class S> void check_primes_beyond_the_batches()
{
    std::size_t const used = first_prime<S>(num_batches<S>);
    ASSERT_LE(used, set_traits<S>::num_primes);
    ASSERT_GE(used, set_traits<S>::key_primes) << "fewer primes than the box key space";
    if (used == set_traits<S>::num_primes)
        return;
    batched_private_key_t<S> k{};
    set_exponent(&k, used, 1);
    EXPECT_FALSE(in_batched_keyspace(&k));
    set_exponent(&k, used, 0);
    set_exponent(&k, used - 1, 1);
    EXPECT_TRUE(in_batched_keyspace(&k));
}

TEST(BatchedKeySpace, PrimesBeyondTheBatchesCarryNoExponent)
{
    check_primes_beyond_the_batches<params2048>();
    check_primes_beyond_the_batches<params4096>();
}

// The reference action on a batched record applies every prime's exponent, also those of
// the primes that carry none in the box key space: one step of such a prime leaves the
// base curve and the opposite step comes back, and on the key primes the record acts as
// the box key of the same exponents.
TEST(BatchedKeySpace, TheReferenceAppliesEveryPrimeOfTheRecord)
{
    using S = params2048;
    rng_reset(21);
    std::size_t const beyond = set_traits<S>::key_primes + 7;
    batched_private_key_t<S> up{}, down{};
    set_exponent(&up, beyond, 1);
    set_exponent(&down, beyond, -1);
    public_key_t<S> there, back;
    ASSERT_EQ(action(&there, &base_curve<S>, &up), status::ok);
    EXPECT_NE(std::memcmp(&there, &base_curve<S>, sizeof there), 0);
    ASSERT_EQ(validate(&there), status::ok);
    ASSERT_EQ(action(&back, &there, &down), status::ok);
    EXPECT_EQ(std::memcmp(&back, &base_curve<S>, sizeof back), 0);

    batched_private_key_t<S> batched{};
    private_key_t<S> box{};
    set_exponent(&batched, 5, -2);
    box.e[2] = batched.e[2];
    public_key_t<S> a, b;
    ASSERT_EQ(action(&a, &base_curve<S>, &batched), status::ok);
    ASSERT_EQ(action(&b, &base_curve<S>, &box), status::ok);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// --- Key generation ------------------------------------------------------------------

template <class S> void check_keys_in_space(std::size_t draws)
{
    for (std::size_t r = 0; r < draws; ++r) {
        batched_private_key_t<S> k;
        ASSERT_EQ(csidh_private_batched(&k), status::ok);
        ASSERT_TRUE(in_batched_keyspace(&k));
        for (std::size_t b = 0; b < num_batches<S>; ++b) {
            int sum = 0;
            for (std::size_t q = 0; q < ct_batches<S>::size[b]; ++q) {
                int const e = exponent(k, first_prime<S>(b) + q);
                ASSERT_LE(e < 0 ? -e : e, 7);
                sum += e < 0 ? -e : e;
            }
            ASSERT_LE(sum, ct_batches<S>::bound[b]) << "batch " << b;
        }
    }
}

TEST(BatchedKeyGeneration, KeysLieInTheKeySpace)
{
    rng_reset(11);
    check_keys_in_space<params512>(500);
    check_keys_in_space<params1024>(100);
    check_keys_in_space<params1792>(100);
    check_keys_in_space<params2048>(100);
    check_keys_in_space<params4096>(100);
}

// The first batch's exponent vector over many keys against the uniform distribution on
// its vectors: Pearson's χ² with (count − 1) degrees of freedom, at a threshold far in the
// tail (about 5 standard deviations). A draw that favours few non-zero entries or one
// sign, or places the parts unevenly, fails it.
TEST(BatchedKeyGeneration, OneBatchIsUniformByChiSquare)
{
    using S = params512;
    rng_reset(12);
    std::size_t const s = ct_batches<S>::size[0], m = ct_batches<S>::bound[0];
    uint64_t const cells = batch_key_count(s, m);
    std::size_t const draws = 100 * cells;
    std::map<std::vector<int>, std::size_t> seen;
    for (std::size_t r = 0; r < draws; ++r) {
        batched_private_key_t<S> k;
        ASSERT_EQ(csidh_private_batched(&k), status::ok);
        std::vector<int> v;
        for (std::size_t q = 0; q < s; ++q)
            v.push_back(exponent(k, q));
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

// --- The action ----------------------------------------------------------------------

// Keys at the corners of every batch at once: all the budget on the first prime (as far
// as 7 allows, the rest on the next), or on the last, either sign; spread evenly with
// alternating signs; the zero key.
template <class S> std::vector<std::pair<char const *, batched_private_key_t<S>>> corner_keys()
{
    std::vector<std::pair<char const *, batched_private_key_t<S>>> keys;
    auto const fill = [](bool last, int sign, bool spread) {
        batched_private_key_t<S> k{};
        for (std::size_t b = 0; b < num_batches<S>; ++b) {
            std::size_t const f = first_prime<S>(b), s = ct_batches<S>::size[b];
            int left = ct_batches<S>::bound[b];
            for (std::size_t q = 0; q < s && left > 0; ++q) {
                std::size_t const i = last ? f + s - 1 - q : f + q;
                int const share = spread ? (left + static_cast<int>(s - q) - 1) / static_cast<int>(s - q) : left;
                int const e = share > 7 ? 7 : share;
                set_exponent(&k, i, spread && q % 2 == 1 ? -sign * e : sign * e);
                left -= e;
            }
        }
        return k;
    };
    keys.push_back({"all on the first prime, positive", fill(false, 1, false)});
    keys.push_back({"all on the last prime, negative", fill(true, -1, false)});
    keys.push_back({"spread evenly, alternating signs", fill(false, 1, true)});
    keys.push_back({"the zero key", batched_private_key_t<S>{}});
    return keys;
}

template <class S> void expect_equals_reference(batched_private_key_t<S> const &k, public_key_t<S> const &in)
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
template <class S> void check_corners_and_random(std::size_t random_keys, std::vector<std::size_t> const &corners = {},
                                                 bool random_curve = true)
{
    auto const keys = corner_keys<S>();
    for (std::size_t j = 0; j < keys.size(); ++j) {
        if (!corners.empty() && std::find(corners.begin(), corners.end(), j) == corners.end())
            continue;
        SCOPED_TRACE(keys[j].first);
        expect_equals_reference(keys[j].second, base_curve<S>);
    }
    for (std::size_t r = 0; r < random_keys; ++r) {
        batched_private_key_t<S> k;
        ASSERT_EQ(csidh_private_batched(&k), status::ok);
        public_key_t<S> curve = base_curve<S>;
        if (random_curve) {
            batched_private_key_t<S> other;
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
    check_corners_and_random<params512>(3);
}

// Long: the larger sets' reference actions with exponents up to 7.
TEST(CsidhCtBatched, EqualsReferenceAtTheCornersAndForARandomKey1024)
{
    rng_reset(14);
    check_corners_and_random<params1024>(1);
}

TEST(CsidhCtBatched, EqualsReferenceAtTheCornersAndForARandomKey1792)
{
    rng_reset(15);
    check_corners_and_random<params1792>(1);
}

// The post-quantum sets, sampled: in 2048 the zero key, all the budget on the first prime
// of every batch and a random key from the base; in 4096 a random key from the base (the
// reference action is the long part). The long copy of this test takes every corner and
// random keys on random curves.
TEST(CsidhCtBatched, EqualsReferenceSampled2048)
{
    rng_reset(17);
    check_corners_and_random<params2048>(1, {0, 3}, false);
}

TEST(CsidhCtBatched, EqualsReferenceSampled4096)
{
    rng_reset(18);
    check_corners_and_random<params4096>(1, {3}, false);
}
#else
TEST(CsidhCtBatched, EqualsReferenceAtTheCornersAndForRandomKeys2048)
{
    rng_reset(19);
    check_corners_and_random<params2048>(2);
}

TEST(CsidhCtBatched, EqualsReferenceAtTheCornersAndForRandomKeys4096)
{
    rng_reset(20);
    check_corners_and_random<params4096>(1);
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
TEST(CsidhCtBatched, StepsFailAlikeForEveryKey512)
{
    using S = params512;
    constexpr std::size_t B = num_batches<S>;
    std::vector<bool> coin_length(4 * 34, false);
    for (std::size_t b = 0; b < B; ++b)
        coin_length[4 * (std::size_t{ct_batches<S>::size[b]} + 1)] = true;
    ASSERT_FALSE(coin_length[sizeof(fp_t<S>)]) << "a coin block as long as a field element";
    double mean = 0, var = 0, bounds = 0;
    for (std::size_t b = 0; b < B; ++b) {
        double const p = 1.0 / S::primes[first_prime<S>(b)], m = ct_batches<S>::bound[b];
        mean += m * p / (1 - p);
        var += m * p / ((1 - p) * (1 - p));
        bounds += m;
    }
    auto const keys = corner_keys<S>();
    constexpr std::size_t calls = 48;
    for (std::size_t j = 0; j <= keys.size(); ++j) {
        SCOPED_TRACE(j < keys.size() ? keys[j].first : "random keys");
        rng_reset(40 + j);
        double failed = 0;
        for (std::size_t c = 0; c < calls; ++c) {
            batched_private_key_t<S> k = j < keys.size() ? keys[j].second : batched_private_key_t<S>{};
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
#endif

// Keys just outside the key space, and csidh_ct_batched on a key inside it.
TEST(CsidhCtBatched, RefusesKeysOutsideTheKeySpace)
{
    using S = params512;
    rng_reset(16);
    std::vector<std::pair<char const *, batched_private_key_t<S>>> bad;
    // One more than a batch's bound, spread over its primes (the first batch whose bound
    // plus one the nibbles can hold).
    for (std::size_t b = 0; b < num_batches<S>; ++b) {
        int left = ct_batches<S>::bound[b] + 1;
        if (left > 7 * ct_batches<S>::size[b])
            continue;
        batched_private_key_t<S> k{};
        for (std::size_t q = 0; left > 0; ++q) {
            int const e = left > 7 ? 7 : left;
            set_exponent(&k, first_prime<S>(b) + q, -e);
            left -= e;
        }
        bad.push_back({"one more than a batch's bound", k});
        break;
    }
    ASSERT_EQ(bad.size(), 1U);
    batched_private_key_t<S> minus8{};
    set_exponent(&minus8, 0, -8);
    bad.push_back({"the nibble -8", minus8});
    for (auto const &[name, k] : bad) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(in_batched_keyspace(&k));
        public_key_t<S> out;
        EXPECT_EQ(csidh_ct_batched(&out, &base_curve<S>, &k), status::rejected);
        EXPECT_EQ(action_ct_batched(&out, &base_curve<S>, &k), status::rejected);
    }
    batched_private_key_t<S> k;
    ASSERT_EQ(csidh_private_batched(&k), status::ok);
    public_key_t<S> pub, shared;
    ASSERT_EQ(action_ct_batched(&pub, &base_curve<S>, &k), status::ok);
    EXPECT_EQ(csidh_ct_batched(&shared, &pub, &k), status::ok);
    // A curve that fails validation is refused.
    public_key_t<S> singular;
    fp_set(&singular.A, 2);
    EXPECT_EQ(csidh_ct_batched(&shared, &singular, &k), status::rejected);
}

} // namespace
