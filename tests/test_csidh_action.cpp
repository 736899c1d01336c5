// The class-group action and the key-exchange entry of every parameter set, checked
// by the laws of a group action (the zero key, inverses, sums of exponents,
// commutativity) and, for one step of degree 3, against Vélu's formulas evaluated
// with GMP. Keys are small (a few primes) wherever a law does not need a full key;
// each action then costs a few scalar multiplications instead of a full key's
// hundreds. Full keys from csidh_private appear once per set, in the exchange.

#include <gtest/gtest.h>

#include <gmpxx.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "csidh.h"
#include "scripted_rng.h"
#include "set_types.h"
#include "test_util.h"

using namespace csidh;
using namespace csidh_test;

namespace {

using Sets = csidh_test::TypedSets;

// The primes that carry exponents: the indices a key can name.
template <class S> constexpr std::size_t n_primes = set_traits<S>::key_primes;

template <class S> std::string hex(public_key_t<S> const &k)
{
    return plain(k).get_str(16);
}

// The exponents at the given indices, each moved towards zero into the set's bound
// (the 512-bit set's bound 5 leaves every value used here as it is).
template <class S> exponents<S> bounded(std::initializer_list<std::pair<std::size_t, int>> entries)
{
    exponents<S> e{};
    for (auto const &[i, v] : entries)
        e.at(i) = v > S::bound ? S::bound : v < -S::bound ? -S::bound : v;
    return e;
}

template <class S> bool within_bound(exponents<S> const &e)
{
    for (int v : e)
        if (std::abs(v) > S::bound)
            return false;
    return true;
}

// Two small keys on disjoint primes at both ends of the table (for the 512-bit set:
// 3, 13 and 587; 5, 131 and 373).
template <class S> exponents<S> key_a()
{
    return sparse<S>({{0, 1}, {5, -1}, {n_primes<S> - 1, 1}});
}
template <class S> exponents<S> key_b()
{
    return sparse<S>({{1, -1}, {30, 1}, {n_primes<S> - 2, -1}});
}

template <class S> public_key_t<S> const &curve_a()
{
    static public_key_t<S> const c = act(base_curve<S>, key_a<S>());
    return c;
}

template <class S> class Action : public testing::Test {
};
TYPED_TEST_SUITE(Action, Sets, set_name);

TYPED_TEST(Action, ZeroKeyReturnsItsInput)
{
    using S = TypeParam;
    public_key_t<S> const inputs[] = {base_curve<S>, curve_a<S>()};
    for (public_key_t<S> const &in : inputs) {
        rng_reset(3);
        EXPECT_TRUE(same_key(act(in, exponents<S>{}), in)) << hex(in);
        // One point on the curve and one on the twist at least.
        EXPECT_GE(rng_calls(), 2u);
    }
}

TYPED_TEST(Action, KeyAndItsNegationCancel)
{
    using S = TypeParam;
    constexpr std::size_t n = n_primes<S>;
    exponents<S> const keys[] = {key_a<S>(), key_b<S>(), bounded<S>({{2, 3}, {60, -2}, {n - 1, -1}})};
    public_key_t<S> const starts[] = {base_curve<S>, curve_a<S>()};
    for (public_key_t<S> const &start : starts)
        for (exponents<S> const &e : keys) {
            public_key_t<S> const there = act(start, e);
            EXPECT_FALSE(same_key(there, start));
            EXPECT_TRUE(same_key(act(there, negated(e)), start)) << "from " << hex(start);
        }
}

TYPED_TEST(Action, NegatedKeyFromTheBaseGivesTheNegatedCoefficient)
{
    using S = TypeParam;
    exponents<S> const keys[] = {key_a<S>(), key_b<S>(), sparse<S>({{0, 1}})};
    for (exponents<S> const &e : keys) {
        mpz_class const a = plain(act(base_curve<S>, e));
        ASSERT_NE(a, 0);
        EXPECT_EQ(plain(act(base_curve<S>, negated(e))), gmp_p<S>() - a);
    }
}

// Cases whose summands or sum leave the set's bound are left out for that set: the
// first four are those of the 512-bit set, the last three fit the smaller bounds.
TYPED_TEST(Action, ApplyingTwoKeysIsApplyingTheirSum)
{
    using S = TypeParam;
    constexpr std::size_t n = n_primes<S>;
    struct {
        char const *name;
        exponents<S> a, b;
    } const cases[] = {
        {"different primes", sparse<S>({{0, 1}}), sparse<S>({{n - 1, -1}})},
        {"same prime, same direction", sparse<S>({{1, 2}, {4, -1}}), sparse<S>({{1, 1}, {4, -2}})},
        {"same prime, opposite directions", sparse<S>({{2, 3}, {9, -1}}), sparse<S>({{2, -1}, {9, 2}})},
        {"several primes, mixed", key_a<S>(), key_b<S>()},
        {"same prime, one step each way", sparse<S>({{2, 1}, {9, -1}}), sparse<S>({{2, -1}, {9, 1}})},
        {"one prime cancelled, another added", sparse<S>({{3, 1}}), sparse<S>({{3, -1}, {n - 2, 1}})},
        {"same prime, one step twice", sparse<S>({{1, 1}, {n - 1, -1}}), sparse<S>({{1, 1}, {n - 1, -1}})},
    };
    int run = 0;
    for (auto const &c : cases) {
        exponents<S> const s = sum(c.a, c.b);
        if (!within_bound(c.a) || !within_bound(c.b) || !within_bound(s))
            continue;
        ++run;
        EXPECT_TRUE(same_key(act(act(base_curve<S>, c.a), c.b), act(base_curve<S>, s))) << c.name;
    }
    EXPECT_GE(run, 3) << "cases within the bound";
}

TYPED_TEST(Action, ExponentsMinusEightAndSevenApplyInFull)
{
    using S = TypeParam;
    constexpr std::size_t n = n_primes<S>;
    // A key outside every bound against two steps. Each of these keys takes eight
    // rounds of points; the larger sets run the first and the last case only, which
    // hold both extreme nibbles.
    struct {
        char const *name;
        exponents<S> full, first, second;
    } const all_cases[] = {
        {"-8 at 3 as -4 twice", sparse<S>({{0, -8}}), sparse<S>({{0, -4}}), sparse<S>({{0, -4}})},
        {"-8 at 3 as -5 then -3", sparse<S>({{0, -8}}), sparse<S>({{0, -5}}), sparse<S>({{0, -3}})},
        {"7 at 5 as 3 then 4", sparse<S>({{1, 7}}), sparse<S>({{1, 3}}), sparse<S>({{1, 4}})},
        {"-8 at the largest prime and 7 at the next", sparse<S>({{n - 1, -8}, {n - 2, 7}}),
         sparse<S>({{n - 1, -4}, {n - 2, 3}}), sparse<S>({{n - 1, -4}, {n - 2, 4}})},
    };
    for (std::size_t i = 0; i < std::size(all_cases); ++i) {
        if (!std::is_same_v<S, params512> && i != 0 && i + 1 != std::size(all_cases))
            continue;
        auto const &c = all_cases[i];
        EXPECT_TRUE(same_key(act(base_curve<S>, c.full), act(act(base_curve<S>, c.first), c.second))) << c.name;
    }
}

TYPED_TEST(Action, OutputMayBeTheInput)
{
    using S = TypeParam;
    private_key_t<S> const k = make_key(key_b<S>());
    public_key_t<S> separate, in_place = curve_a<S>();
    ASSERT_TRUE(action(&separate, &curve_a<S>(), &k));
    ASSERT_TRUE(action(&in_place, &in_place, &k));
    EXPECT_TRUE(same_key(in_place, separate));

    public_key_t<S> csidh_in_place = curve_a<S>();
    EXPECT_TRUE(csidh::csidh(&csidh_in_place, &csidh_in_place, &k));
    EXPECT_TRUE(same_key(csidh_in_place, separate));
}

// ---------------------------------------------------------------- Vélu oracle

TYPED_TEST(Action, OneStepOfDegreeThreeFromTheBaseMatchesVelu)
{
    using S = TypeParam;
    using F = gf<S>;
    mpz_class const &p = gmp_p<S>();
    // The kernel is the pair of 3-torsion points of y² = x³ + x with y in F_p (a
    // positive exponent steps with points of the curve itself). Their x is a root
    // of the 3-division polynomial 3x⁴ + 6x² − 1, with x³ + x a square.
    auto const psi3 = [](mpz_class const &x) { return F::md(3 * x * x * x * x + 6 * x * x - 1); };
    mpz_class const r48 = F::sqrt(48);
    ASSERT_EQ(F::md(r48 * r48), 48);
    std::vector<mpz_class> kernel_x;
    for (mpz_class const &t : {F::md((r48 - 6) * F::inv(6)), F::md((-r48 - 6) * F::inv(6))}) {
        if (!F::is_square(t))
            continue;
        mpz_class const r = F::sqrt(t);
        for (mpz_class const &x : {r, mpz_class(p - r)}) {
            ASSERT_EQ(psi3(x), 0);
            if (F::is_square(x * x * x + x))
                kernel_x.push_back(x);
        }
    }
    ASSERT_EQ(kernel_x.size(), 1u);
    mpz_class const xk = kernel_x[0];

    // Vélu on y² = x³ + a·x + b with a = 1, b = 0 and the single kernel pair ±K.
    mpz_class const v = F::md(2 * (3 * xk * xk + 1));
    mpz_class const u = F::md(4 * (xk * xk * xk + xk));
    mpz_class const w = F::md(u + xk * v);
    mpz_class const a2 = F::md(1 - 5 * v), b2 = F::md(-7 * w);
    // The image of the 2-torsion point (0, 0): X(0) = Σ v/(0 − x_K) + u/(0 − x_K)².
    mpz_class const alpha = F::md(-v * F::inv(xk) + u * F::inv(xk * xk));
    ASSERT_EQ(F::md(alpha * alpha * alpha + a2 * alpha + b2), 0);
    // It is the only rational 2-torsion point, so the Montgomery form is unique.
    ASSERT_FALSE(F::is_square(-3 * alpha * alpha - 4 * a2));

    // x = λ·x' + α turns y² = x³ + a2·x + b2 into λ³·y'² = x'³ + (3α/λ)·x'² + x'
    // with λ² = 3α² + a2; λ a square keeps the curve rather than its twist.
    mpz_class const lambda2 = F::md(3 * alpha * alpha + a2);
    ASSERT_TRUE(F::is_square(lambda2));
    mpz_class lambda = F::sqrt(lambda2);
    if (!F::is_square(lambda))
        lambda = p - lambda;
    mpz_class const expected = F::md(3 * alpha * F::inv(lambda));

    rng_reset(5);
    EXPECT_EQ(plain(act(base_curve<S>, sparse<S>({{0, 1}}))), expected);
}

// ---------------------------------------------------------------- key exchange

template <class S> class Csidh : public testing::Test {
};
TYPED_TEST_SUITE(Csidh, Sets, set_name);

TYPED_TEST(Csidh, BothPartiesReachTheSameSecret)
{
    using S = TypeParam;
    struct {
        char const *name;
        private_key_t<S> a, b;
    } cases[] = {
        {"small keys", make_key(key_a<S>()), make_key(key_b<S>())},
        {"keys from csidh_private", {}, {}},
    };
    rng_reset(11);
    ASSERT_TRUE(csidh_private(&cases[1].a));
    ASSERT_TRUE(csidh_private(&cases[1].b));

    for (auto const &c : cases) {
        public_key_t<S> pa, pb, sa, sb;
        ASSERT_TRUE(csidh::csidh(&pa, &base_curve<S>, &c.a)) << c.name;
        ASSERT_TRUE(csidh::csidh(&pb, &base_curve<S>, &c.b)) << c.name;
        EXPECT_FALSE(same_key(pa, pb)) << c.name;
        ASSERT_TRUE(csidh::csidh(&sa, &pb, &c.a)) << c.name;
        ASSERT_TRUE(csidh::csidh(&sb, &pa, &c.b)) << c.name;
        EXPECT_TRUE(same_key(sa, sb)) << c.name;
        EXPECT_FALSE(same_key(sa, pa)) << c.name;
    }
}

TYPED_TEST(Csidh, RejectedCoefficientGivesFalseAndAFreshRandomOutput)
{
    using S = TypeParam;
    mpz_class const &p = gmp_p<S>();
    gmp_randclass r(gmp_randinit_mt);
    r.seed(99);
    struct {
        char const *name;
        public_key_t<S> in;
    } const cases[] = {
        {"random coefficient", {gmp_enc<S>(r.get_z_range(p))}},
        {"A = 2", key_of_plain<S>(2)},
        {"representative p", {from_mpz<fp_t<S>>(p)}},
    };
    private_key_t<S> const k = make_key(key_a<S>());
    for (auto const &c : cases) {
        std::vector<public_key_t<S>> outputs;
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            rng_reset(seed);
            public_key_t<S> out = c.in;
            EXPECT_FALSE(csidh::csidh(&out, &c.in, &k)) << c.name;
            EXPECT_LT(to_mpz(out.A), p) << c.name;
            EXPECT_FALSE(same_key(out, c.in)) << c.name;
            for (public_key_t<S> const &earlier : outputs)
                EXPECT_FALSE(same_key(out, earlier)) << c.name << ": output repeats";
            outputs.push_back(out);
        }
        public_key_t<S> in_place = c.in;
        EXPECT_FALSE(csidh::csidh(&in_place, &in_place, &k)) << c.name;
        EXPECT_FALSE(same_key(in_place, c.in)) << c.name;
    }
}

} // namespace
