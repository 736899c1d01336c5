// The constant-time exchange against the reference: csidh_ct must give csidh's bytes
// for every key in range, on random supersingular curves and at the corners of the
// key space (all exponents at +bound, at −bound, alternating, all zero), in every
// parameter set; it must refuse keys with an exponent out of range and the public
// keys the reference refuses. The large sets get few cases: each exchange takes
// seconds there.

#include <gtest/gtest.h>

#include <gmpxx.h>

#include <cstring>
#include <string>
#include <vector>

#include "csidh.h"
#include "csidh_ct.h"
#include "gmp_util.h"
#include "scripted_rng.h"

using namespace csidh;

namespace {

template <class S> constexpr std::size_t primes_of = set_traits<S>::num_primes;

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
    csidh_private(&k);
    public_key_t<S> c;
    action(&c, &base_curve<S>, &k);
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
        csidh_private(&key);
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

TEST(CsidhCt, EqualsReferenceOnTheLargerSets)
{
    rng_reset(13);
    corners_from(base_curve<params1024>, "the base", 1);
    random_keys_on_random_curves<params1024>(1);
    // The alternating key from a random curve: +1 and −1 at once in 1792.
    auto const keys = corner_keys<params1792>();
    expect_agreement(random_curve<params1792>(), keys[3].key, "1792 alternating from a random curve");
}

TEST(CsidhCt, ActionCtEqualsActionAndMayWriteItsInput)
{
    rng_reset(14);
    private_key k;
    csidh_private(&k);
    public_key const start = random_curve<params512>();
    public_key ref, in_place = start;
    action(&ref, &start, &k);
    action_ct(&in_place, &in_place, &k);
    EXPECT_TRUE(same(ref, in_place));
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
    action_ct(&a, &base, &bad);
    rng_reset(24);
    action_ct(&b2, &base, &bad);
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
        bool const ref_ok = csidh::csidh(&ref, &in, &key);
        rng_reset(31);
        EXPECT_FALSE(csidh_ct(&ct, &in, &key)) << c.name;
        EXPECT_FALSE(ref_ok) << c.name;
    }
    // A random 511-bit value is almost surely not supersingular.
    rng_reset(32);
    public_key in;
    fp_random(&in.A);
    public_key out;
    EXPECT_FALSE(csidh_ct(&out, &in, &key));
}

} // namespace
