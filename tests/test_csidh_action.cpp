// The class-group action and the key-exchange entry, checked by the laws of a group
// action (the zero key, inverses, sums of exponents, commutativity) and, for one
// step of degree 3, against Vélu's formulas evaluated with GMP. Keys are small
// (a few primes) wherever a law does not need a full key; each action then takes
// a few milliseconds instead of tens.

#include <gtest/gtest.h>

#include <gmpxx.h>

#include <cstring>
#include <string>
#include <vector>

#include "csidh.h"
#include "gmp_util.h"
#include "scripted_rng.h"
#include "test_csidh_keys.h"

using namespace csidh;

namespace {

mpz_class const &p = gmp_p();

public_key act(public_key const &in, exponents const &e)
{
    private_key const k = make_key(e);
    public_key out;
    action(&out, &in, &k);
    return out;
}

exponents sum(exponents const &a, exponents const &b)
{
    exponents s{};
    for (std::size_t i = 0; i < num_primes; ++i)
        s[i] = a[i] + b[i];
    return s;
}

bool same(public_key const &a, public_key const &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string hex(public_key const &k)
{
    return plain(k).get_str(16);
}

exponents const key_a = sparse({{0, 1}, {5, -1}, {73, 1}});
exponents const key_b = sparse({{1, -1}, {30, 1}, {72, -1}});

public_key const &curve_a()
{
    static public_key const c = act(base, key_a);
    return c;
}

TEST(Action, ZeroKeyReturnsItsInput)
{
    public_key const inputs[] = {base, curve_a()};
    for (public_key const &in : inputs) {
        rng_reset(3);
        EXPECT_TRUE(same(act(in, exponents{}), in)) << hex(in);
        // One point on the curve and one on the twist at least.
        EXPECT_GE(rng_calls(), 2u);
    }
}

TEST(Action, KeyAndItsNegationCancel)
{
    exponents const keys[] = {key_a, key_b, sparse({{2, 3}, {60, -2}, {73, -1}})};
    public_key const starts[] = {base, curve_a()};
    for (public_key const &start : starts)
        for (exponents const &e : keys) {
            public_key const there = act(start, e);
            EXPECT_FALSE(same(there, start));
            EXPECT_TRUE(same(act(there, negated(e)), start)) << "from " << hex(start);
        }
}

TEST(Action, NegatedKeyFromTheBaseGivesTheNegatedCoefficient)
{
    exponents const keys[] = {key_a, key_b, sparse({{0, 1}})};
    for (exponents const &e : keys) {
        mpz_class const a = plain(act(base, e));
        ASSERT_NE(a, 0);
        EXPECT_EQ(plain(act(base, negated(e))), p - a);
    }
}

TEST(Action, ApplyingTwoKeysIsApplyingTheirSum)
{
    struct {
        char const *name;
        exponents a, b;
    } const cases[] = {
        {"different primes", sparse({{0, 1}}), sparse({{73, -1}})},
        {"same prime, same direction", sparse({{1, 2}, {4, -1}}), sparse({{1, 1}, {4, -2}})},
        {"same prime, opposite directions", sparse({{2, 3}, {9, -1}}), sparse({{2, -1}, {9, 2}})},
        {"several primes, mixed", key_a, key_b},
    };
    for (auto const &c : cases) {
        exponents const s = sum(c.a, c.b);
        EXPECT_TRUE(same(act(act(base, c.a), c.b), act(base, s))) << c.name;
    }
}

TEST(Action, ExponentsMinusEightAndSevenApplyInFull)
{
    // A key outside −5 … 5 against two steps inside it.
    struct {
        char const *name;
        exponents full, first, second;
    } const cases[] = {
        {"-8 at 3 as -4 twice", sparse({{0, -8}}), sparse({{0, -4}}), sparse({{0, -4}})},
        {"-8 at 3 as -5 then -3", sparse({{0, -8}}), sparse({{0, -5}}), sparse({{0, -3}})},
        {"7 at 5 as 3 then 4", sparse({{1, 7}}), sparse({{1, 3}}), sparse({{1, 4}})},
        {"-8 at 587 and 7 at 373", sparse({{73, -8}, {72, 7}}), sparse({{73, -4}, {72, 3}}),
         sparse({{73, -4}, {72, 4}})},
    };
    for (auto const &c : cases)
        EXPECT_TRUE(same(act(base, c.full), act(act(base, c.first), c.second))) << c.name;
}

TEST(Action, OutputMayBeTheInput)
{
    private_key const k = make_key(key_b);
    public_key separate, in_place = curve_a();
    action(&separate, &curve_a(), &k);
    action(&in_place, &in_place, &k);
    EXPECT_TRUE(same(in_place, separate));

    public_key csidh_in_place = curve_a();
    EXPECT_TRUE(csidh::csidh(&csidh_in_place, &csidh_in_place, &k));
    EXPECT_TRUE(same(csidh_in_place, separate));
}

// ---------------------------------------------------------------- Vélu oracle

mpz_class mod(mpz_class const &a)
{
    mpz_class r = a % p;
    if (r < 0)
        r += p;
    return r;
}

mpz_class inverse(mpz_class const &a)
{
    mpz_class r;
    mpz_class const m = mod(a);
    mpz_invert(r.get_mpz_t(), m.get_mpz_t(), p.get_mpz_t());
    return r;
}

bool is_square(mpz_class const &a)
{
    mpz_class const m = mod(a);
    return mpz_legendre(m.get_mpz_t(), p.get_mpz_t()) == 1;
}

// A square root of a square a (p ≡ 3 mod 4).
mpz_class square_root(mpz_class const &a)
{
    mpz_class r;
    mpz_class const m = mod(a), e = (p + 1) / 4;
    mpz_powm(r.get_mpz_t(), m.get_mpz_t(), e.get_mpz_t(), p.get_mpz_t());
    return r;
}

TEST(Action, OneStepOfDegreeThreeFromTheBaseMatchesVelu)
{
    // The kernel is the pair of 3-torsion points of y² = x³ + x with y in F_p (a
    // positive exponent steps with points of the curve itself). Their x is a root
    // of the 3-division polynomial 3x⁴ + 6x² − 1, with x³ + x a square.
    auto const psi3 = [](mpz_class const &x) { return mod(3 * x * x * x * x + 6 * x * x - 1); };
    mpz_class const r48 = square_root(48);
    ASSERT_EQ(mod(r48 * r48), 48);
    std::vector<mpz_class> kernel_x;
    for (mpz_class const &t : {mod((r48 - 6) * inverse(6)), mod((-r48 - 6) * inverse(6))}) {
        if (!is_square(t))
            continue;
        mpz_class const r = square_root(t);
        for (mpz_class const &x : {r, mpz_class(p - r)}) {
            ASSERT_EQ(psi3(x), 0);
            if (is_square(x * x * x + x))
                kernel_x.push_back(x);
        }
    }
    ASSERT_EQ(kernel_x.size(), 1u);
    mpz_class const xk = kernel_x[0];

    // Vélu on y² = x³ + a·x + b with a = 1, b = 0 and the single kernel pair ±K.
    mpz_class const v = mod(2 * (3 * xk * xk + 1));
    mpz_class const u = mod(4 * (xk * xk * xk + xk));
    mpz_class const w = mod(u + xk * v);
    mpz_class const a2 = mod(1 - 5 * v), b2 = mod(-7 * w);
    // The image of the 2-torsion point (0, 0): X(0) = Σ v/(0 − x_K) + u/(0 − x_K)².
    mpz_class const alpha = mod(-v * inverse(xk) + u * inverse(xk * xk));
    ASSERT_EQ(mod(alpha * alpha * alpha + a2 * alpha + b2), 0);
    // It is the only rational 2-torsion point, so the Montgomery form is unique.
    ASSERT_FALSE(is_square(-3 * alpha * alpha - 4 * a2));

    // x = λ·x' + α turns y² = x³ + a2·x + b2 into λ³·y'² = x'³ + (3α/λ)·x'² + x'
    // with λ² = 3α² + a2; λ a square keeps the curve rather than its twist.
    mpz_class const lambda2 = mod(3 * alpha * alpha + a2);
    ASSERT_TRUE(is_square(lambda2));
    mpz_class lambda = square_root(lambda2);
    if (!is_square(lambda))
        lambda = p - lambda;
    mpz_class const expected = mod(3 * alpha * inverse(lambda));

    rng_reset(5);
    EXPECT_EQ(plain(act(base, sparse({{0, 1}}))), expected);
}

// ---------------------------------------------------------------- key exchange

TEST(Csidh, BothPartiesReachTheSameSecret)
{
    struct {
        char const *name;
        private_key a, b;
    } cases[] = {
        {"small keys", make_key(key_a), make_key(key_b)},
        {"keys from csidh_private", {}, {}},
    };
    rng_reset(11);
    csidh_private(&cases[1].a);
    csidh_private(&cases[1].b);

    for (auto const &c : cases) {
        public_key pa, pb, sa, sb;
        ASSERT_TRUE(csidh::csidh(&pa, &base, &c.a)) << c.name;
        ASSERT_TRUE(csidh::csidh(&pb, &base, &c.b)) << c.name;
        EXPECT_FALSE(same(pa, pb)) << c.name;
        ASSERT_TRUE(csidh::csidh(&sa, &pb, &c.a)) << c.name;
        ASSERT_TRUE(csidh::csidh(&sb, &pa, &c.b)) << c.name;
        EXPECT_TRUE(same(sa, sb)) << c.name;
        EXPECT_FALSE(same(sa, pa)) << c.name;
    }
}

TEST(Csidh, RejectedCoefficientGivesFalseAndAFreshRandomOutput)
{
    gmp_randclass r(gmp_randinit_mt);
    r.seed(99);
    struct {
        char const *name;
        public_key in;
    } const cases[] = {
        {"random coefficient", {gmp_enc(r.get_z_range(p))}},
        {"A = 2", key_of_plain(2)},
        {"representative p", {from_mpz<fp>(p)}},
    };
    private_key const k = make_key(key_a);
    for (auto const &c : cases) {
        std::vector<public_key> outputs;
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            rng_reset(seed);
            public_key out = c.in;
            EXPECT_FALSE(csidh::csidh(&out, &c.in, &k)) << c.name;
            EXPECT_LT(to_mpz(out.A), p) << c.name;
            EXPECT_FALSE(same(out, c.in)) << c.name;
            for (public_key const &earlier : outputs)
                EXPECT_FALSE(same(out, earlier)) << c.name << ": output repeats";
            outputs.push_back(out);
        }
        public_key in_place = c.in;
        EXPECT_FALSE(csidh::csidh(&in_place, &in_place, &k)) << c.name;
        EXPECT_FALSE(same(in_place, c.in)) << c.name;
    }
}

} // namespace
