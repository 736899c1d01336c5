// The constant-time exchange against the reference: csidh_ct must give csidh's bytes
// for every key in range, on random supersingular curves and at the corners of the
// key space (all exponents at +bound, at −bound, alternating, all zero), in every
// parameter set; it must refuse keys with an exponent out of range and the public
// keys the reference refuses. The large sets get few cases: each exchange takes
// seconds there.

#include <gtest/gtest.h>

#include <gmpxx.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "csidh.h"
#include "csidh_ct.h"
#include "csidh_ct_batched.h"
#include "csidh_internal.h"
#include "fp.h"
#include "gmp_util.h"
#include "scripted_rng.h"

using namespace csidh;

namespace {

template <class S> constexpr std::size_t primes_of = set_traits<S>::key_primes;

// The key of set S with exponent e(i) at prime i (each in −8 … 7).
template <class S, class F> private_key_t<S> key_from(F &&e)
{
    private_key_t<S> k{};
    for (std::size_t i = 0; i < primes_of<S>; ++i) {
        auto const nibble = static_cast<unsigned>(e(i)) & 0xfu;
        k.e[i / 2] = static_cast<uint8_t>(k.e[i / 2] | (i % 2 == 0 ? nibble << 4 : nibble));
    }
    return k;
}

template <class S> bool same(public_key_t<S> const &a, public_key_t<S> const &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A random supersingular curve: the reference action of a fresh key on the base.
template <class S> public_key_t<S> random_curve()
{
    private_key_t<S> k;
    CHECK(csidh_private(&k));
    public_key_t<S> c;
    CHECK(action(&c, &base_curve<S>, &k));
    return c;
}

template <class S> struct named_key {
    std::string name;
    private_key_t<S> key;
};

// The corners of the key space.
template <class S> std::vector<named_key<S>> corner_keys()
{
    constexpr int b = S::bound;
    return {
        {"zero", key_from<S>([](std::size_t) { return 0; })},
        {"all +bound", key_from<S>([](std::size_t) { return b; })},
        {"all -bound", key_from<S>([](std::size_t) { return -b; })},
        {"alternating", key_from<S>([](std::size_t i) { return i % 2 ? -b : b; })},
    };
}

// csidh_ct and csidh agree on in and key (both return true and the same bytes).
template <class S>
void expect_agreement(public_key_t<S> const &in, private_key_t<S> const &key, std::string const &what)
{
    public_key_t<S> ref, ct;
    ASSERT_TRUE(csidh::csidh(&ref, &in, &key)) << what;
    ASSERT_TRUE(csidh_ct(&ct, &in, &key)) << what;
    EXPECT_TRUE(same(ref, ct)) << what;
}

template <class S> void corners_from(public_key_t<S> const &in, std::string const &where, std::size_t count)
{
    auto const keys = corner_keys<S>();
    for (std::size_t j = 0; j < count && j < keys.size(); ++j)
        expect_agreement(in, keys[j].key, keys[j].name + " from " + where);
}

template <class S> void random_keys_on_random_curves(std::size_t count)
{
    for (std::size_t j = 0; j < count; ++j) {
        public_key_t<S> const in = random_curve<S>();
        private_key_t<S> key;
        ASSERT_TRUE(csidh_private(&key));
        expect_agreement(in, key, "random key " + std::to_string(j));
    }
}

TEST(CsidhCt, EqualsReferenceAtTheCornersOfTheKeySpace512)
{
    rng_reset(11);
    corners_from(base_curve<params512>, "the base", 4);
    corners_from(random_curve<params512>(), "a random curve", 4);
}

TEST(CsidhCt, EqualsReferenceForRandomKeysOnRandomCurves512)
{
    rng_reset(12);
    random_keys_on_random_curves<params512>(6);
}

TEST(CsidhCt, EqualsReferenceOn1024)
{
    rng_reset(13);
    corners_from(base_curve<params1024>, "the base", 4);
    random_keys_on_random_curves<params1024>(1);
}

TEST(CsidhCt, EqualsReferenceOn1792)
{
    // Each exchange takes about a second here: all +1 and the alternating ±1 (which
    // steps on the twist as well) from the base, and a random key on a random curve.
    rng_reset(15);
    auto const keys = corner_keys<params1792>();
    for (std::size_t const j : {1u, 3u})
        expect_agreement(base_curve<params1792>, keys[j].key, keys[j].name + " from the base");
    random_keys_on_random_curves<params1792>(1);
}

// The post-quantum sets: exponents on the first 162 primes, the other primes a
// cofactor that both exchanges clear from their points. The alternating ±1 steps on
// the curve and the twist; a random key ranges over the whole key space.
TEST(CsidhCt, EqualsReferenceOn2048)
{
    rng_reset(16);
    auto const keys = corner_keys<params2048>();
    expect_agreement(base_curve<params2048>, keys[3].key, keys[3].name + " from the base");
    random_keys_on_random_curves<params2048>(1);
}

TEST(CsidhCt, EqualsReferenceOn4096)
{
    // The reference exchange is the long part here; one random key from the base.
    rng_reset(17);
    private_key_t<params4096> key;
    ASSERT_TRUE(csidh_private(&key));
    expect_agreement(base_curve<params4096>, key, "a random key from the base");
}

TEST(CsidhCt, ActionCtEqualsActionAndMayWriteItsInput)
{
    rng_reset(14);
    private_key k;
    ASSERT_TRUE(csidh_private(&k));
    public_key const start = random_curve<params512>();
    public_key ref, in_place = start;
    ASSERT_TRUE(action(&ref, &start, &k));
    ASSERT_TRUE(action_ct(&in_place, &in_place, &k));
    EXPECT_TRUE(same(ref, in_place));
}

// From the base curve the constant-time exchanges do not validate: with the same
// random stream, each gives its action's result from exactly the action's draws.
TEST(CsidhCt, FromTheBaseCurveTheExchangesDrawWhatTheActionDraws)
{
    rng_reset(18);
    private_key k;
    batched_private_key b;
    ASSERT_TRUE(csidh_private(&k));
    ASSERT_TRUE(csidh_private_batched(&b));
    using call = std::function<status(public_key *, public_key const *)>;
    struct exchange_case {
        char const *name;
        call action, exchange;
    };
    exchange_case const cases[] = {
        {"csidh_ct from the base", [&](public_key *o, public_key const *i) { return action_ct(o, i, &k); },
         [&](public_key *o, public_key const *i) { return csidh_ct(o, i, &k); }},
        {"csidh_ct_batched from the base",
         [&](public_key *o, public_key const *i) { return action_ct_batched(o, i, &b); },
         [&](public_key *o, public_key const *i) { return csidh_ct_batched(o, i, &b); }},
    };
    for (exchange_case const &c : cases) {
        SCOPED_TRACE(c.name);
        public_key acted, exchanged;
        rng_reset(19);
        ASSERT_TRUE(c.action(&acted, &base));
        std::size_t const action_calls = rng_calls();
        rng_reset(19);
        ASSERT_TRUE(c.exchange(&exchanged, &base));
        EXPECT_EQ(rng_calls(), action_calls);
        EXPECT_TRUE(same(acted, exchanged));
    }
}

// A key whose exponent at index i is v, all others a valid pattern.
template <class S> private_key_t<S> with_exponent(std::size_t at, int v)
{
    return key_from<S>([&](std::size_t i) { return i == at ? v : (i % 3 == 0 ? 1 : 0); });
}

template <class S> void expect_key_refused(private_key_t<S> const &key, std::string const &what)
{
    public_key_t<S> out{}, again{};
    rng_reset(21);
    EXPECT_FALSE(csidh_ct(&out, &base_curve<S>, &key)) << what;
    rng_reset(22);
    EXPECT_FALSE(csidh_ct(&again, &base_curve<S>, &key)) << what;
    // A fresh random element each time, not a result derived from the key.
    EXPECT_FALSE(same(out, again)) << what;
}

TEST(CsidhCt, RefusesKeysWithAnExponentOutOfRange)
{
    constexpr int b = params512::bound;
    std::size_t const last = num_primes - 1;
    struct {
        char const *name;
        std::size_t at;
        int v;
    } const cases[] = {
        {"bound + 1 at the first prime", 0, b + 1},
        {"-bound - 1 at the last prime", last, -b - 1},
        {"7, the largest nibble", 37, 7},
        {"-8, the smallest nibble", 38, -8},
    };
    for (auto const &c : cases)
        expect_key_refused(with_exponent<params512>(c.at, c.v), c.name);
    // The edges of the range itself are accepted.
    private_key const edges[] = {with_exponent<params512>(0, b), with_exponent<params512>(last, -b)};
    for (private_key const &k : edges) {
        public_key out;
        EXPECT_TRUE(csidh_ct(&out, &base, &k));
    }

    expect_key_refused(with_exponent<params1024>(5, params1024::bound + 1), "1024: bound + 1");
    expect_key_refused(with_exponent<params1792>(206, -params1792::bound - 1), "1792: -bound - 1 at the last prime");

    // action_ct writes a random element for such a key, never the action.
    private_key const bad = with_exponent<params512>(0, b + 1);
    public_key a, b2;
    rng_reset(23);
    EXPECT_EQ(action_ct(&a, &base, &bad), status::rejected);
    rng_reset(24);
    EXPECT_EQ(action_ct(&b2, &base, &bad), status::rejected);
    EXPECT_FALSE(same(a, b2));
}

TEST(CsidhCt, RefusesWhatTheReferenceRefuses)
{
    mpz_class const &p = gmp_p();
    // Representatives as stored: ±2 and an ordinary curve in Montgomery form, and two
    // records that are no field element at all.
    struct {
        char const *name;
        fp a;
    } const cases[] = {
        {"A = 2", gmp_enc(2)},
        {"A = -2", gmp_enc(p - 2)},
        {"the record p", from_mpz<fp>(p)},
        {"the record 2^512 - 1", from_mpz<fp>((mpz_class{1} << 512) - 1)},
        {"A = 12345, an ordinary curve", gmp_enc(12345)},
    };
    private_key const key = with_exponent<params512>(3, -2);
    for (auto const &c : cases) {
        public_key const in = {c.a};
        public_key ref, ct;
        rng_reset(31);
        bool const ref_ok = static_cast<bool>(csidh::csidh(&ref, &in, &key));
        rng_reset(31);
        EXPECT_FALSE(csidh_ct(&ct, &in, &key)) << c.name;
        EXPECT_FALSE(ref_ok) << c.name;
    }
    // A random 511-bit value is almost surely not supersingular.
    rng_reset(32);
    public_key in;
    ASSERT_TRUE(fp_random(&in.A));
    public_key out;
    EXPECT_FALSE(csidh_ct(&out, &in, &key));
}

// A random source that only ever gives points of order 3, on the base curve with the
// zero key (dummy steps only, so the curve stays A = 0, where Elligator's points are
// ±u): every prime but 3 has its kernel point at infinity in every round. action_ct
// must give up after its bounded rounds and say so, not loop for ever (as it would on
// a curve whose points never have the orders the rounds expect).
TEST(CsidhCt, ActionCtGivesUpWhenItsRoundsRunOut)
{
    rng_reset(26);
    proj_t<params512> const E = {fp_0, fp_1};
    u512 const cofactor = from_mpz<u512>((gmp_p() + 1) / 3);
    fp u;
    for (;;) {
        // Curve or twist: both have p + 1 points, so [(p + 1)/3]R has order 1 or 3.
        proj_t<params512> R = {fp_0, fp_1}, Q;
        ASSERT_TRUE(fp_random(&R.x));
        xMUL(&Q, &E, &R, &cofactor);
        if (std::memcmp(&Q.z, &fp_0, sizeof Q.z) == 0)
            continue;
        fp_inv(&Q.z);
        fp_mul3(&u, &Q.x, &Q.z);
        break;
    }
    // The draws of the real steps' order (any bytes), then u for every round.
    std::vector<uint8_t> script(sizeof(uint32_t) * num_primes * params512::bound, 0);
    for (int round = 0; round < 400; ++round)
        script.insert(script.end(), reinterpret_cast<uint8_t const *>(&u),
                      reinterpret_cast<uint8_t const *>(&u) + sizeof u);
    rng_script(script.data(), script.size());
    private_key const zero{};
    public_key out;
    // Not the curve's fault: a failure of the random source, with the output cleared.
    std::memset(&out, 0xa5, sizeof out);
    EXPECT_EQ(action_ct(&out, &base, &zero), status::random_source_failed);
    EXPECT_TRUE(std::all_of(reinterpret_cast<uint8_t const *>(&out), reinterpret_cast<uint8_t const *>(&out + 1),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_GT(rng_script_left(), 0u) << "it drew more points than the script holds";
}

// The decision of real_step over a prime's steps, with uniform draws: exactly
// magnitude real steps in every run, and every placement of them among the steps as
// frequent as every other (a rule that takes the real steps first, or any fixed
// placement, fails at once).
TEST(CsidhCt, RealStepsFallUniformlyAmongAPrimesSteps)
{
    uint64_t state = 0x9e3779b97f4a7c15;
    auto const draw = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<uint32_t>(state >> 32);
    };
    constexpr uint32_t runs = 40000;
    for (uint32_t const bound : {1u, 2u, 5u})
        for (uint32_t magnitude = 0; magnitude <= bound; ++magnitude) {
            SCOPED_TRACE(testing::Message() << "bound " << bound << ", magnitude " << magnitude);
            std::vector<uint32_t> seen(std::size_t{1} << bound, 0);
            for (uint32_t run = 0; run < runs; ++run) {
                uint32_t left_real = magnitude, pattern = 0;
                for (uint32_t step = 0; step < bound; ++step) {
                    uint32_t const real = real_step(left_real, bound - step, draw());
                    ASSERT_LE(real, 1u);
                    left_real -= real;
                    pattern |= real << step;
                }
                ASSERT_EQ(left_real, 0u) << "a run with too few real steps";
                ++seen[pattern];
            }
            // The placements of magnitude real steps among bound: C(bound, magnitude),
            // each expected runs/C times; allowed 5 standard deviations.
            uint32_t placements = 0;
            for (uint32_t pattern = 0; pattern < seen.size(); ++pattern)
                placements += static_cast<uint32_t>(std::popcount(pattern)) == magnitude;
            double const expected = double{runs} / placements;
            double const slack = 5 * std::sqrt(expected);
            for (uint32_t pattern = 0; pattern < seen.size(); ++pattern) {
                if (static_cast<uint32_t>(std::popcount(pattern)) != magnitude)
                    continue;
                EXPECT_NEAR(seen[pattern], expected, slack) << "placement " << pattern;
            }
        }
}

// --- Wiping ------------------------------------------------------------------------
//
// After csidh_ct returns, the stack below its caller (where its frames and those of
// everything it called lay) must hold neither the private key nor the shared secret.
// The test fills that region with a pattern, makes the call from a fixed depth,
// copies the region into a static buffer at once (a leaf function that calls
// nothing, so that no frame overwrites the region before it is read), and then
// searches the copy. The same for csidh_private, whose last batch of random bytes
// holds the exponents.

#if defined(__SANITIZE_ADDRESS__)
#define CT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CT_TEST_ASAN 1
#endif
#endif
#ifndef CT_TEST_ASAN
#define CT_TEST_ASAN 0
#endif

constexpr std::size_t dead_span = 256 * 1024;
unsigned char dead_copy[dead_span];

[[gnu::noinline]] void fill_dead_stack()
{
    unsigned char area[dead_span];
    std::memset(area, 0x5a, sizeof area);
    asm volatile("" : : "r"(area) : "memory"); // the stores must happen
}

// Copies the dead_span bytes below this frame, which begins where the frame of the
// caller's previous callee began.
[[gnu::noinline]] void copy_dead_stack()
{
    auto const *top = static_cast<unsigned char const volatile *>(__builtin_frame_address(0));
    for (std::size_t i = 0; i < dead_span; ++i)
        dead_copy[i] = top[static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(dead_span)];
}

template <class F> [[gnu::noinline]] void call_then_copy_dead_stack(F const &f)
{
    fill_dead_stack();
    f();
    copy_dead_stack();
}

// The offset of the first occurrence of len bytes at needle in the copy, or −1.
std::ptrdiff_t find_in_dead_stack(void const *needle, std::size_t len)
{
    auto const *n = static_cast<unsigned char const *>(needle);
    for (std::size_t i = 0; i + len <= dead_span; ++i)
        if (std::memcmp(dead_copy + i, n, len) == 0)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// Every 8-byte piece of the record, at every offset: a copy of any one word of it
// (a spilled register, a temporary) is found too.
void expect_no_piece_of(void const *record, std::size_t len, std::string const &what)
{
    auto const *r = static_cast<unsigned char const *>(record);
    for (std::size_t i = 0; i + 8 <= len; ++i) {
        std::ptrdiff_t const at = find_in_dead_stack(r + i, 8);
        EXPECT_EQ(at, -1) << what << ": bytes " << i << " … " << i + 7 << " found "
                          << dead_span - static_cast<std::size_t>(at) << " bytes below the caller";
        if (at != -1)
            return;
    }
}

// The secret curve in projective form: a record (X : Z) at any 8-byte offset with
// Z ≠ 0 and X = secret·Z, as the action's working curve (A : C) holds it.
void expect_no_projective_copy(fp const &secret)
{
    for (std::size_t i = 0; i + 2 * sizeof(fp) <= dead_span; i += 8) {
        fp X, Z, t;
        std::memcpy(&X, dead_copy + i, sizeof X);
        std::memcpy(&Z, dead_copy + i + sizeof X, sizeof Z);
        if (std::memcmp(&Z, &fp_0, sizeof Z) == 0)
            continue;
        fp_mul3(&t, &Z, &secret); // Z may be any 512-bit record as the first factor
        ASSERT_NE(std::memcmp(&t, &X, sizeof t), 0)
            << "the shared secret's curve as (X : Z), " << dead_span - i << " bytes below the caller";
    }
}

TEST(CsidhCtWipe, NoKeyOrSecretLeftOnTheDeadStack)
{
    if (CT_TEST_ASAN)
        GTEST_SKIP() << "AddressSanitizer keeps frames and poisoned redzones of its own";
    rng_reset(41);
    public_key const in = random_curve<params512>();
    private_key key;
    ASSERT_TRUE(csidh_private(&key));
    public_key expected;
    ASSERT_TRUE(csidh::csidh(&expected, &in, &key));
    u512 plain_secret;
    fp_dec(&plain_secret, &expected.A);

    public_key shared;
    bool ok = false;
    call_then_copy_dead_stack([&] { ok = csidh_ct(&shared, &in, &key) == status::ok; });
    ASSERT_TRUE(ok);
    ASSERT_TRUE(same(shared, expected));
    // The filling must have reached the region searched, or the search means nothing.
    ASSERT_NE(find_in_dead_stack("\x5a\x5a\x5a\x5a\x5a\x5a\x5a\x5a", 8), -1);
    expect_no_piece_of(&key, sizeof key, "the private key");
    expect_no_piece_of(&shared, sizeof shared, "the shared secret");
    expect_no_piece_of(&plain_secret, sizeof plain_secret, "the shared secret, decoded");
    expect_no_projective_copy(shared.A);
}

TEST(CsidhCtWipe, KeyGenerationLeavesNoBatchOnTheDeadStack)
{
    if (CT_TEST_ASAN)
        GTEST_SKIP() << "AddressSanitizer keeps frames and poisoned redzones of its own";
    // Two batches of acceptable bytes only (0 … 5 and 251 … 255): the key takes all
    // of the first and the start of the second, which is the batch left behind.
    uint8_t batches[128];
    for (std::size_t i = 0; i < sizeof batches; ++i)
        batches[i] = static_cast<uint8_t>((i * 7 + 3) % 11 + 251);
    uint8_t const *batch = batches + 64;
    rng_reset(42);
    rng_script(batches, sizeof batches);
    private_key key;
    bool ok = false;
    call_then_copy_dead_stack([&] { ok = csidh_private(&key) == status::ok; });
    EXPECT_TRUE(ok);
    EXPECT_EQ(rng_script_left(), 0u);
    expect_no_piece_of(batch, 64, "csidh_private's last random batch");
}

} // namespace
