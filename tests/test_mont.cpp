// The x-only curve arithmetic and the odd-degree isogeny of every parameter set
// against oracles computed with GMP from affine coordinates:
// - points: chord-and-tangent arithmetic with y on B·y² = x³ + a·x² + x, where B = 1
//   gives the curve and B = −1 (a non-square, as p ≡ 3 mod 4) its quadratic twist;
// - isogenies: Vélu's formulas on the short Weierstrass model t = x + a/3, for the
//   codomain's j-invariant and the t-coordinate of images, with the kernel's
//   x-coordinates taken from the affine multiples of the generator.
// Inputs are random curves (A : C) with C ≠ 1 and random projective scalings. Every
// test is typed over the sets; the isogenies of the 512-bit set are checked for
// every degree of its table, those of the larger sets for a sample of degrees.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "csidh.h"
#include "fp.h"
#include "mont.h"
#include "set_types.h"
#include "test_util.h"
#include "u512.h"

using namespace csidh;
using namespace csidh_test;

namespace {

using Z = mpz_class;
using Sets = csidh_test::TypedSets;

template <class S> constexpr std::size_t n_primes = set_traits<S>::num_primes;
template <class S> constexpr std::size_t scalar_bits = 64 * set_traits<S>::words;

template <class S> uint_of<S> scalar(Z const &k)
{
    return from_mpz<uint_of<S>>(k);
}

template <class S> class Rand {
public:
    explicit Rand(unsigned long seed) : g_(gmp_randinit_mt) { g_.seed(seed); }
    Z field() { return g_.get_z_range(gmp_p<S>()); }
    Z nonzero()
    {
        Z v;
        do
            v = field();
        while (v == 0);
        return v;
    }
    Z below(Z const &n) { return g_.get_z_range(n); }
    Z bits(unsigned long n) { return g_.get_z_bits(n); }

private:
    gmp_randclass g_;
};

// ---------------------------------------------------------------------------
// Affine oracle

enum Side { curve = 0, twist = 1 };
char const *const side_name[] = {"curve", "twist"};

template <class S> Z rhs(Z const &a, Z const &x)
{
    return gf<S>::md(x * x * x + a * x * x + x);
}

template <class S> Side side_of(Z const &a, Z const &x)
{
    return gf<S>::is_square(rhs<S>(a, x)) ? curve : twist;
}

template <class S> affine_model model(Z const &a, Side s)
{
    return {a, s == curve ? Z(1) : Z(gmp_p<S>() - 1)};
}

// The affine point with x-coordinate x on the curve or the twist, whichever has it.
template <class S> affine_point lift(Z const &a, Z const &x)
{
    using F = gf<S>;
    affine_model const E = model<S>(a, side_of<S>(a, x));
    Z const y = F::sqrt(E.B * rhs<S>(a, x));
    EXPECT_EQ(F::md(E.B * y * y), rhs<S>(a, x));
    return {false, x, y};
}

template <class S> Z random_x(Rand<S> &r, Z const &a, Side s)
{
    for (;;) {
        Z const x = r.field();
        if (rhs<S>(a, x) != 0 && side_of<S>(a, x) == s)
            return x;
    }
}

// ---------------------------------------------------------------------------
// Records

template <class S> proj_t<S> proj(Z const &x, Z const &z)
{
    return {gmp_enc<S>(x), gmp_enc<S>(z)};
}

// (λ·x : λ) for a random λ ≠ 0.
template <class S> proj_t<S> scaled(Rand<S> &r, Z const &x)
{
    Z const l = r.nonzero();
    return proj<S>(gf<S>::md(l * x), l);
}

// X/Z (or A/C); Z must not be zero.
template <class S> Z affine(proj_t<S> const &P)
{
    return gf<S>::md(gmp_dec(P.x) * gf<S>::inv(gmp_dec(P.z)));
}

template <class S> testing::AssertionResult has_x(proj_t<S> const &P, Z const &x)
{
    if (at_infinity(P))
        return testing::AssertionFailure() << "at infinity, expected x = " << x;
    if (gf<S>::md(gmp_dec(P.x) - x * gmp_dec(P.z)) != 0)
        return testing::AssertionFailure() << "x = " << affine(P) << ", expected " << x;
    return testing::AssertionSuccess();
}

template <class S> testing::AssertionResult matches(proj_t<S> const &P, affine_point const &Q)
{
    if (!Q.inf)
        return has_x(P, Q.x);
    if (!at_infinity(P))
        return testing::AssertionFailure() << "x = " << affine(P) << ", expected infinity";
    return testing::AssertionSuccess();
}

// A random non-singular curve as (a·C : C) with C ∉ {0, 1}.
template <class S> struct RandomCurve {
    Z a, C;
    proj_t<S> E;
};
template <class S> Z random_c(Rand<S> &r)
{
    Z C;
    do
        C = r.nonzero();
    while (C == 1);
    return C;
}

template <class S> RandomCurve<S> random_curve(Rand<S> &r)
{
    Z a;
    do
        a = r.field();
    while (gf<S>::md(a * a - 4) == 0);
    Z const C = random_c(r);
    return {a, C, proj<S>(gf<S>::md(a * C), C)};
}

// ---------------------------------------------------------------------------
// Point arithmetic

template <class S> class XonlyArithmetic : public testing::Test {
};
TYPED_TEST_SUITE(XonlyArithmetic, Sets, set_name);

TYPED_TEST(XonlyArithmetic, DoublingAndAdditionMatchAffineArithmetic)
{
    using S = TypeParam;
    using F = gf<S>;
    Rand<S> r(1);
    for (int trial = 0; trial < 12; ++trial) {
        for (Side s : {curve, twist}) {
            SCOPED_TRACE(testing::Message() << side_name[s] << " points, trial " << trial);
            RandomCurve<S> const c = random_curve(r);
            affine_model const M = model<S>(c.a, s);
            affine_point const P = lift<S>(c.a, random_x(r, c.a, s));
            affine_point const Q = lift<S>(c.a, random_x(r, c.a, s));
            affine_point const twice = affine_add<S>(M, P, P), sum = affine_add<S>(M, P, Q),
                               diff = affine_add<S>(M, P, affine_neg<S>(Q));

            proj_t<S> const Pp = scaled(r, P.x), Qp = scaled(r, Q.x), PQ = scaled(r, diff.x);
            Z const mu = r.nonzero();
            proj_t<S> const A24 = proj<S>(F::md(mu * (c.a * c.C + 2 * c.C)), F::md(mu * 4 * c.C));

            proj_t<S> D, Sm, R2, S2;
            xDBL(&D, &c.E, &Pp);
            xADD(&Sm, &Pp, &Qp, &PQ);
            xDBLADD(&R2, &S2, &Pp, &Qp, &PQ, &A24);
            EXPECT_TRUE(has_x(D, twice.x)) << "xDBL";
            EXPECT_TRUE(has_x(Sm, sum.x)) << "xADD";
            EXPECT_TRUE(has_x(R2, twice.x)) << "xDBLADD doubling";
            EXPECT_TRUE(has_x(S2, sum.x)) << "xDBLADD addition";
        }
    }
}

TYPED_TEST(XonlyArithmetic, LadderMatchesAffineScalarMultiplication)
{
    using S = TypeParam;
    constexpr std::size_t bits = scalar_bits<S>;
    Rand<S> r(2);
    struct ScalarCase {
        std::string name;
        Z k;
    };
    ScalarCase const cases[] = {
        {"2", 2},
        {"3", 3},
        {"the largest prime of the table", S::primes[n_primes<S> - 1]},
        {"2^64 - 1 (one full word)", pow2(64) - 1},
        {"2^64 (bit 0 of the second word)", pow2(64)},
        {"random 200 bits", r.bits(200)},
        {"random full-size with the top bit set", r.bits(bits - 1) + pow2(bits - 1)},
        {"2^(64N - 1) (64N ladder steps)", pow2(bits - 1)},
        {"2^64N - 1", pow2(bits) - 1},
    };
    for (ScalarCase const &t : cases) {
        for (Side s : {curve, twist}) {
            SCOPED_TRACE(testing::Message() << "k = " << t.name << ", " << side_name[s] << " point");
            RandomCurve<S> const c = random_curve(r);
            affine_point const P = lift<S>(c.a, random_x(r, c.a, s));
            proj_t<S> const Pp = scaled(r, P.x);
            uint_of<S> const k = scalar<S>(t.k);
            proj_t<S> Q;
            xMUL(&Q, &c.E, &Pp, &k);
            EXPECT_TRUE(matches(Q, affine_mul<S>(model<S>(c.a, s), P, t.k)));
        }
    }
}

// [0]P is the point at infinity, a record (X : 0) with X ≠ 0 (not the non-point
// (0 : 0)), and [1]P is P, in whatever projective scaling.
TYPED_TEST(XonlyArithmetic, LadderMapsZeroToInfinityAndOneToThePoint)
{
    using S = TypeParam;
    using F = gf<S>;
    Rand<S> r(3);
    uint_of<S> const zero = scalar<S>(0), one = scalar<S>(1);
    for (int trial = 0; trial < 4; ++trial) {
        for (Side s : {curve, twist}) {
            SCOPED_TRACE(testing::Message() << side_name[s] << " point, trial " << trial);
            RandomCurve<S> const c = random_curve(r);
            Z const l = r.nonzero();
            proj_t<S> const P = proj<S>(F::md(l * random_x(r, c.a, s)), l);
            proj_t<S> Q;
            xMUL(&Q, &c.E, &P, &zero);
            EXPECT_TRUE(at_infinity(Q) && to_mpz(Q.x) != 0) << "k = 0 gives (X : 0), X ≠ 0";
            xMUL(&Q, &c.E, &P, &one);
            EXPECT_TRUE(same_point(Q, P)) << "k = 1 gives P";
        }
    }
}

// From infinity or from (0, 0), whose difference steps the x-only formulas cannot
// follow, every multiple is a record with Z = 0, which callers read as infinity:
// never a finite point that is not a multiple.
TYPED_TEST(XonlyArithmetic, InfinityAndTheTwoTorsionPointGiveRecordsAtInfinity)
{
    using S = TypeParam;
    Rand<S> r(4);
    RandomCurve<S> const c = random_curve(r);
    struct PointCase {
        char const *name;
        proj_t<S> P;
    };
    PointCase const points[] = {
        {"infinity (X : 0)", proj<S>(r.nonzero(), 0)},
        {"(0 : Z), the point (0, 0)", proj<S>(0, r.nonzero())},
    };
    Z const scalars[] = {0, 1, 2, 3, 5, r.bits(scalar_bits<S>), pow2(scalar_bits<S> - 1), gmp_p<S>() + 1};
    for (PointCase const &t : points) {
        SCOPED_TRACE(t.name);
        proj_t<S> Q;
        xDBL(&Q, &c.E, &t.P);
        EXPECT_TRUE(at_infinity(Q)) << "xDBL";
        for (Z const &k : scalars) {
            SCOPED_TRACE(testing::Message() << "k = " << k);
            uint_of<S> const ks = scalar<S>(k);
            xMUL(&Q, &c.E, &t.P, &ks);
            EXPECT_TRUE(at_infinity(Q));
        }
    }
}

TYPED_TEST(XonlyArithmetic, PPlusOneAnnihilatesTheBaseCurveAndItsTwist)
{
    using S = TypeParam;
    Rand<S> r(5);
    proj_t<S> const E = proj<S>(0, random_c(r));
    uint_of<S> const order = scalar<S>(gmp_p<S>() + 1);
    for (Side s : {curve, twist}) {
        for (int trial = 0; trial < 4; ++trial) {
            SCOPED_TRACE(testing::Message() << side_name[s] << " point, trial " << trial);
            proj_t<S> const P = scaled(r, random_x(r, Z(0), s));
            proj_t<S> Q;
            xMUL(&Q, &E, &P, &order);
            EXPECT_TRUE(at_infinity(Q));
        }
    }
}

// Pairs of calls that must leave the same records: every aliasing the contracts
// allow against separate outputs, and the ladder step against doubling and addition.
template <class S> struct CallInputs {
    proj_t<S> E, A24, P, Q, PQ;
    uint_of<S> k;
};
template <class S> using Call = void (*)(CallInputs<S> const &, proj_t<S> (&)[2]);
// Calls that differ only in how their records alias give the same bytes; a fused
// formula and the separate ones give the same points (projectively: the scaling of
// a record is the formula's own).
template <class S> struct EquivalentCalls {
    char const *name;
    Call<S> reference, other;
    bool same_bytes = true;
};
template <class S> std::vector<EquivalentCalls<S>> equivalent_calls()
{
    using In = CallInputs<S>;
    using Out = proj_t<S>[2];
    return {
        {"xMUL with Q = P", [](In const &in, Out &o) { xMUL(&o[0], &in.E, &in.P, &in.k); },
         [](In const &in, Out &o) {
             o[0] = in.P;
             xMUL(&o[0], &in.E, &o[0], &in.k);
         }},
        {"xDBL with Q = P", [](In const &in, Out &o) { xDBL(&o[0], &in.E, &in.P); },
         [](In const &in, Out &o) {
             o[0] = in.P;
             xDBL(&o[0], &in.E, &o[0]);
         }},
        {"xADD with S = P", [](In const &in, Out &o) { xADD(&o[0], &in.P, &in.Q, &in.PQ); },
         [](In const &in, Out &o) {
             o[0] = in.P;
             xADD(&o[0], &o[0], &in.Q, &in.PQ);
         }},
        {"xADD with S = Q", [](In const &in, Out &o) { xADD(&o[0], &in.P, &in.Q, &in.PQ); },
         [](In const &in, Out &o) {
             o[0] = in.Q;
             xADD(&o[0], &in.P, &o[0], &in.PQ);
         }},
        {"xDBLADD with R = P and S = Q",
         [](In const &in, Out &o) { xDBLADD(&o[0], &o[1], &in.P, &in.Q, &in.PQ, &in.A24); },
         [](In const &in, Out &o) {
             o[0] = in.P;
             o[1] = in.Q;
             xDBLADD(&o[0], &o[1], &o[0], &o[1], &in.PQ, &in.A24);
         }},
        {"xDBLADD with S = P", [](In const &in, Out &o) { xDBLADD(&o[0], &o[1], &in.P, &in.Q, &in.PQ, &in.A24); },
         [](In const &in, Out &o) {
             o[1] = in.P;
             xDBLADD(&o[0], &o[1], &o[1], &in.Q, &in.PQ, &in.A24);
         }},
        {"xDBLADD equals xDBL and xADD",
         [](In const &in, Out &o) {
             xDBL(&o[0], &in.E, &in.P);
             xADD(&o[1], &in.P, &in.Q, &in.PQ);
         },
         [](In const &in, Out &o) { xDBLADD(&o[0], &o[1], &in.P, &in.Q, &in.PQ, &in.A24); }, false},
    };
}

TYPED_TEST(XonlyArithmetic, EquivalentCallsGiveTheSameResults)
{
    using S = TypeParam;
    using F = gf<S>;
    Rand<S> r(6);
    RandomCurve<S> const c = random_curve(r);
    affine_point const P = lift<S>(c.a, random_x(r, c.a, curve)), Q = lift<S>(c.a, random_x(r, c.a, curve));
    CallInputs<S> const in = {c.E,
                              proj<S>(F::md(c.a * c.C + 2 * c.C), F::md(4 * c.C)),
                              scaled(r, P.x),
                              scaled(r, Q.x),
                              scaled(r, affine_add<S>(model<S>(c.a, curve), P, affine_neg<S>(Q)).x),
                              scalar<S>(r.bits(scalar_bits<S>))};
    for (EquivalentCalls<S> const &t : equivalent_calls<S>()) {
        SCOPED_TRACE(t.name);
        proj_t<S> ref[2] = {}, other[2] = {};
        t.reference(in, ref);
        t.other(in, other);
        for (int i = 0; i < 2; ++i) {
            if (t.same_bytes)
                EXPECT_TRUE(same_record(ref[i], other[i])) << "record " << i;
            else
                EXPECT_TRUE(same_point(ref[i], other[i])) << "point " << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Isogeny oracle

template <class S> Z j_montgomery(Z const &a)
{
    using F = gf<S>;
    return F::md(256 * (a * a - 3) * (a * a - 3) * (a * a - 3) * F::inv(a * a - 4));
}

// The short Weierstrass model y² = t³ + A4·t + A6 of the Montgomery curve a, t = x + a/3.
template <class S> Z weierstrass_A4(Z const &a)
{
    return gf<S>::md(1 - a * a * gf<S>::inv(3));
}
template <class S> Z weierstrass_A6(Z const &a)
{
    return gf<S>::md((2 * a * a * a - 9 * a) * gf<S>::inv(27));
}

// Vélu's isogeny from the Weierstrass model of the Montgomery curve a, for the kernel
// whose points other than infinity have the x-coordinates xs (each standing for ±).
// The codomain and the map of t depend on the x-coordinates only, so the same
// formulas hold for a kernel on the twist, and the map carries twist to twist.
template <class S> struct Velu {
    using F = gf<S>;
    Z a, A4p, A6p;
    std::vector<Z> t, v, u;

    Velu(Z const &a_, std::vector<Z> const &xs) : a(a_)
    {
        Z const A4 = weierstrass_A4<S>(a), A6 = weierstrass_A6<S>(a), third = F::md(a * F::inv(3));
        Z sv = 0, sw = 0;
        for (Z const &x : xs) {
            Z const tq = F::md(x + third);
            Z const vq = F::md(2 * (3 * tq * tq + A4));
            Z const uq = F::md(4 * (tq * tq * tq + A4 * tq + A6));
            t.push_back(tq);
            v.push_back(vq);
            u.push_back(uq);
            sv += vq;
            sw += uq + tq * vq;
        }
        A4p = F::md(A4 - 5 * sv);
        A6p = F::md(A6 - 7 * sw);
    }

    Z j() const
    {
        Z const c = 4 * A4p * A4p * A4p;
        return F::md(1728 * c * F::inv(c + 27 * A6p * A6p));
    }

    // t + Σ (v_Q/(t − t_Q) + u_Q/(t − t_Q)²), as one fraction.
    Z image_t(Z const &x) const
    {
        Z const tx = F::md(x + a * F::inv(3));
        Z num = 0, den = 1;
        for (std::size_t i = 0; i < t.size(); ++i) {
            Z const e = F::md(tx - t[i]);
            Z const e2 = F::md(e * e);
            num = F::md(num * e2 + (v[i] * e + u[i]) * den);
            den = F::md(den * e2);
        }
        return F::md(tx + num * F::inv(den));
    }

    // Whether x2 is the x-coordinate of the image of x on the Montgomery curve a2, a
    // model of the codomain: t ↦ μ·t is the isomorphism onto the Weierstrass model of
    // a2, with μ² = A4(a2)/A4' and μ³ = A6(a2)/A6'. For j = 1728 (A6' = 0) μ is fixed
    // only up to sign, as t ↦ −t is then an automorphism (over F_p²), so only the
    // square is compared.
    testing::AssertionResult maps(Z const &x, Z const &a2, Z const &x2) const
    {
        Z const t2 = F::md(x2 + a2 * F::inv(3)), t1 = image_t(x);
        Z const A4 = weierstrass_A4<S>(a2), A6 = weierstrass_A6<S>(a2);
        bool const ok = A6p == 0 ? F::md(t2 * t2 * A4p - A4 * t1 * t1) == 0 : F::md(t2 * A4 * A6p - A6 * A4p * t1) == 0;
        if (ok)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "image x = " << x2 << " is not Vélu's image of x = " << x;
    }
};

// The x-coordinates of [j]K, j = 1 … (ℓ − 1)/2, from affine multiples of K on the
// curve a; checks that [(ℓ + 1)/2]K = −[(ℓ − 1)/2]K, that is, K has order ℓ (ℓ prime).
template <class S> std::vector<Z> kernel_xs(Z const &a, proj_t<S> const &K, uint32_t ell)
{
    Z const x = affine(K);
    affine_model const M = model<S>(a, side_of<S>(a, x));
    affine_point const K1 = lift<S>(a, x);
    std::vector<Z> xs;
    affine_point T = K1;
    for (uint32_t j = 1; j <= ell / 2; ++j) {
        xs.push_back(T.x);
        T = affine_add<S>(M, T, K1);
    }
    EXPECT_TRUE(!T.inf && T.x == xs.back()) << "the kernel generator does not have order " << ell;
    return xs;
}

// [(p + 1)/n]·R for random points R of side s of the supersingular curve E (a its
// coefficient), drawn again until the result has order exactly n = ∏ qs (distinct
// odd primes). A point fails with probability below 1/3 per prime, so running out
// of draws means the ladder is broken.
template <class S>
proj_t<S> point_of_order(Rand<S> &r, proj_t<S> const &E, Z const &a, Side s, std::vector<uint32_t> const &qs)
{
    Z n = 1;
    for (uint32_t q : qs)
        n *= q;
    uint_of<S> const cofactor = scalar<S>((gmp_p<S>() + 1) / n);
    for (int draw = 0;; ++draw) {
        proj_t<S> const R = scaled(r, random_x(r, a, s));
        proj_t<S> K;
        xMUL(&K, &E, &R, &cofactor);
        bool exact = true;
        for (uint32_t q : qs) {
            uint_of<S> const m = scalar<S>(n / q);
            proj_t<S> T;
            xMUL(&T, &E, &K, &m);
            exact = exact && !at_infinity(T);
        }
        if (exact)
            return K;
        if (draw == 100) {
            ADD_FAILURE() << "no point of order " << n << " in 100 draws";
            return K;
        }
    }
}

// Kernel generators of order ℓ = primes[i] for every i of indices, on side s of the
// supersingular curve E (a its coefficient), with few full-size multiplications:
// T = [(p + 1)/m]·R for a random point R of side s and m the product of the degrees
// still missing, then [m/ℓ]·T for each of them, which has order ℓ unless it is
// infinity; those degrees are tried again with a new R.
template <class S> std::vector<proj_t<S>> kernels_of_order(Rand<S> &r, proj_t<S> const &E, Z const &a, Side s,
                                                           std::vector<std::size_t> const &indices)
{
    std::vector<proj_t<S>> K(indices.size());
    std::vector<std::size_t> missing(indices.size());
    for (std::size_t j = 0; j < missing.size(); ++j)
        missing[j] = j;
    for (int draw = 0; !missing.empty(); ++draw) {
        if (draw == 100) {
            ADD_FAILURE() << "kernel points of " << missing.size() << " degrees missing after 100 draws";
            break;
        }
        Z m = 1;
        for (std::size_t j : missing)
            m *= S::primes[indices[j]];
        uint_of<S> const cofactor = scalar<S>((gmp_p<S>() + 1) / m);
        proj_t<S> const R = scaled(r, random_x(r, a, s));
        proj_t<S> T;
        xMUL(&T, &E, &R, &cofactor);
        std::vector<std::size_t> still;
        for (std::size_t j : missing) {
            uint_of<S> const c = scalar<S>(m / S::primes[indices[j]]);
            xMUL(&K[j], &E, &T, &c);
            if (at_infinity(K[j]))
                still.push_back(j);
        }
        missing = still;
    }
    return K;
}

template <class S> bool supersingular(Rand<S> &r, proj_t<S> const &E)
{
    uint_of<S> const order = scalar<S>(gmp_p<S>() + 1);
    proj_t<S> const P = scaled(r, r.field());
    proj_t<S> Q;
    xMUL(&Q, &E, &P, &order);
    return at_infinity(Q);
}

// ---------------------------------------------------------------------------
// Isogenies of every degree of the 512-bit table, and of a sample of the larger
// tables (the three smallest, three in the middle range, the three largest), from
// two supersingular curves: a = 0 and a curve one 3-isogeny away (a ≠ 0), both
// with C ≠ 1.

template <class S> std::vector<std::size_t> degree_indices()
{
    constexpr std::size_t n = n_primes<S>;
    std::vector<std::size_t> all;
    if constexpr (std::is_same_v<S, params512>) {
        for (std::size_t i = 0; i < n; ++i)
            all.push_back(i);
        return all;
    } else {
        return {0, 1, 2, n / 4, n / 2, 3 * n / 4, n - 3, n - 2, n - 1};
    }
}

template <class S> struct Kernel {
    std::size_t index; // of the degree in the table
    proj_t<S> K;
    std::vector<Z> xs; // x([j]K), j = 1 … (ℓ − 1)/2
};

template <class S> struct Setting {
    char const *name;
    proj_t<S> E;
    Z a;
    std::vector<Kernel<S>> kernel[2]; // by side, then by sampled degree
    proj_t<S> P[2];                   // a point of each side
    Z Px[2];
};

template <class S> class IsogenyEveryDegree : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Rand<S> r(7);
        settings.resize(2);
        fill(r, settings[0], "a = 0", proj<S>(0, random_c(r)), 0);

        // The codomain of the 3-isogeny from a = 0 with kernel x-coordinate x₁ is
        // a₁ = x₁²·(0 − 6·(x₁ − 1/x₁)); computed here rather than by xISOG, so that a
        // fault there shows in the tests below instead of in this set-up.
        Z const x1 = settings[0].kernel[curve][0].xs[0];
        Z const a1 = gf<S>::md(-6 * x1 * (x1 * x1 - 1)), C1 = random_c(r);
        proj_t<S> const E1 = proj<S>(gf<S>::md(a1 * C1), C1);
        ASSERT_TRUE(supersingular(r, E1));
        fill(r, settings[1], "a != 0", E1, a1);
    }
    static void TearDownTestSuite() { settings.clear(); }

    static void fill(Rand<S> &r, Setting<S> &st, char const *name, proj_t<S> const &E, Z const &a)
    {
        st.name = name;
        st.E = E;
        st.a = a;
        std::vector<std::size_t> const indices = degree_indices<S>();
        for (Side s : {curve, twist}) {
            std::vector<proj_t<S>> const K = kernels_of_order(r, E, a, s, indices);
            for (std::size_t j = 0; j < indices.size(); ++j)
                st.kernel[s].push_back({indices[j], K[j], kernel_xs(a, K[j], S::primes[indices[j]])});
            st.Px[s] = random_x(r, a, s);
            st.P[s] = scaled(r, st.Px[s]);
        }
    }

    // Runs body(setting, kernel side, kernel) over everything, traced.
    template <class Body> static void for_every_kernel(Body body)
    {
        for (Setting<S> const &st : settings)
            for (Side s : {curve, twist})
                for (Kernel<S> const &k : st.kernel[s]) {
                    SCOPED_TRACE(testing::Message()
                                 << st.name << ", kernel on the " << side_name[s] << ", degree " << S::primes[k.index]);
                    body(st, s, k);
                }
    }

    static inline std::vector<Setting<S>> settings;
};
TYPED_TEST_SUITE(IsogenyEveryDegree, Sets, set_name);

TYPED_TEST(IsogenyEveryDegree, CodomainAndImagesMatchVelu)
{
    using S = TypeParam;
    TestFixture::for_every_kernel([](Setting<S> const &st, Side, Kernel<S> const &ker) {
        Velu<S> const velu(st.a, ker.xs);
        for (Side ps : {curve, twist}) {
            SCOPED_TRACE(testing::Message() << "image of a " << side_name[ps] << " point");
            proj_t<S> E = st.E, P = st.P[ps];
            xISOG(&E, &P, &ker.K, S::primes[ker.index]);
            ASSERT_FALSE(at_infinity(E));
            ASSERT_FALSE(at_infinity(P));
            Z const a2 = affine(E), x2 = affine(P);
            EXPECT_EQ(j_montgomery<S>(a2), velu.j());
            EXPECT_TRUE(velu.maps(st.Px[ps], a2, x2));
            EXPECT_EQ(side_of<S>(a2, x2), ps) << "images stay on their side";
        }
    });
}

TYPED_TEST(IsogenyEveryDegree, CodomainIsSupersingular)
{
    using S = TypeParam;
    Rand<S> r(8);
    TestFixture::for_every_kernel([&r](Setting<S> const &st, Side, Kernel<S> const &ker) {
        proj_t<S> E = st.E, P = st.P[curve];
        xISOG(&E, &P, &ker.K, S::primes[ker.index]);
        EXPECT_TRUE(supersingular(r, E));
    });
}

TYPED_TEST(IsogenyEveryDegree, EveryGeneratorOfTheKernelGivesTheSameCurveAndImage)
{
    using S = TypeParam;
    Rand<S> r(9);
    TestFixture::for_every_kernel([&r](Setting<S> const &st, Side, Kernel<S> const &ker) {
        uint32_t const ell = S::primes[ker.index];
        proj_t<S> E = st.E, P = st.P[twist];
        xISOG(&E, &P, &ker.K, ell);
        for (Z const &j : {Z(2), Z(2 + r.below(ell - 2))}) {
            SCOPED_TRACE(testing::Message() << "generator [" << j << "]K");
            uint_of<S> const js = scalar<S>(j);
            proj_t<S> G, E2 = st.E, P2 = st.P[twist];
            xMUL(&G, &st.E, &ker.K, &js);
            xISOG(&E2, &P2, &G, ell);
            EXPECT_EQ(affine(E2), affine(E));
            EXPECT_EQ(affine(P2), affine(P));
        }
    });
}

TYPED_TEST(IsogenyEveryDegree, KernelMapsToInfinity)
{
    using S = TypeParam;
    Rand<S> r(10);
    TestFixture::for_every_kernel([&r](Setting<S> const &st, Side, Kernel<S> const &ker) {
        uint32_t const ell = S::primes[ker.index];
        uint_of<S> const j = scalar<S>(2 + r.below(ell - 2));
        proj_t<S> multiple;
        xMUL(&multiple, &st.E, &ker.K, &j);
        for (proj_t<S> const &Q : {ker.K, multiple}) {
            proj_t<S> E = st.E, P = Q;
            xISOG(&E, &P, &ker.K, ell);
            EXPECT_TRUE(at_infinity(P));
            EXPECT_FALSE(at_infinity(E));
        }
    });
}

TYPED_TEST(IsogenyEveryDegree, ScaledCurveRecordGivesTheSameCurveAndImage)
{
    using S = TypeParam;
    using F = gf<S>;
    Rand<S> r(11);
    TestFixture::for_every_kernel([&r](Setting<S> const &st, Side, Kernel<S> const &ker) {
        Z const l = r.nonzero();
        proj_t<S> E = st.E, P = st.P[curve];
        proj_t<S> Es = proj<S>(F::md(l * gmp_dec(st.E.x)), F::md(l * gmp_dec(st.E.z))), Ps = P;
        xISOG(&E, &P, &ker.K, S::primes[ker.index]);
        xISOG(&Es, &Ps, &ker.K, S::primes[ker.index]);
        EXPECT_EQ(affine(Es), affine(E));
        EXPECT_EQ(affine(Ps), affine(P));
    });
}

// ---------------------------------------------------------------------------
// Isogenies and the orders of points

template <class S> class Isogeny : public testing::Test {
};
TYPED_TEST_SUITE(Isogeny, Sets, set_name);

TYPED_TEST(Isogeny, PointOfOrderKTimesMMapsToAPointOfOrderM)
{
    using S = TypeParam;
    constexpr std::size_t n = n_primes<S>;
    constexpr auto const &ell = S::primes;
    struct OrderCase {
        uint32_t k;
        std::vector<uint32_t> m; // distinct primes, none equal to k
        Side side;
    };
    // For the 512-bit set: 3 and 5, 587 and 3, 5 and 3·7, 373 and 587·11.
    OrderCase const cases[] = {
        {ell[0], {ell[1]}, curve},
        {ell[n - 1], {ell[0]}, twist},
        {ell[1], {ell[0], ell[2]}, curve},
        {ell[n - 2], {ell[n - 1], ell[4]}, twist},
    };
    Rand<S> r(12);
    proj_t<S> const E0 = proj<S>(0, random_c(r));
    for (OrderCase const &t : cases) {
        Z m = 1;
        for (uint32_t q : t.m)
            m *= q;
        SCOPED_TRACE(testing::Message() << "k = " << t.k << ", m = " << m << ", " << side_name[t.side]);
        std::vector<uint32_t> all = t.m;
        all.push_back(t.k);
        proj_t<S> const R = point_of_order(r, E0, Z(0), t.side, all);
        uint_of<S> const ms = scalar<S>(m);
        proj_t<S> K, E = E0, image = R;
        xMUL(&K, &E0, &R, &ms);
        xISOG(&E, &image, &K, t.k);

        proj_t<S> T;
        xMUL(&T, &E, &image, &ms);
        EXPECT_TRUE(at_infinity(T)) << "[m]φ(R)";
        for (uint32_t q : t.m) {
            uint_of<S> const cof = scalar<S>(m / q);
            xMUL(&T, &E, &image, &cof);
            EXPECT_FALSE(at_infinity(T)) << "[m/" << q << "]φ(R)";
        }
    }
}

// From a = 0 along the kernel <R>, R of order k₁·k₂: the k₁-step then the k₂-step
// (kernel pushed through the first), the reverse, and one step of degree k₁·k₂
// reach the same Montgomery coefficient.
TYPED_TEST(Isogeny, StepsOfDifferentDegreesCommute)
{
    using S = TypeParam;
    constexpr std::size_t n = n_primes<S>;
    constexpr auto const &ell = S::primes;
    struct CommuteCase {
        uint32_t k1, k2;
        Side side;
    };
    // For the 512-bit set: 3 and 5, 7 and 587, 373 and 3, 11 and 13.
    CommuteCase const cases[] = {
        {ell[0], ell[1], curve},
        {ell[2], ell[n - 1], curve},
        {ell[n - 2], ell[0], twist},
        {ell[4], ell[5], twist},
    };
    Rand<S> r(13);
    proj_t<S> const E0 = proj<S>(0, random_c(r));
    for (CommuteCase const &t : cases) {
        SCOPED_TRACE(testing::Message() << t.k1 << " and " << t.k2 << ", " << side_name[t.side]);
        proj_t<S> const R = point_of_order(r, E0, Z(0), t.side, {t.k1, t.k2});

        auto two_steps = [&](uint32_t first, uint32_t second) {
            uint_of<S> const c1 = scalar<S>(second), c2 = scalar<S>(first);
            proj_t<S> K1, K2, E = E0, dummy = scaled(r, r.field());
            xMUL(&K1, &E0, &R, &c1);
            xMUL(&K2, &E0, &R, &c2);
            xISOG(&E, &K2, &K1, first);
            xISOG(&E, &dummy, &K2, second);
            return affine(E);
        };
        Z const a12 = two_steps(t.k1, t.k2), a21 = two_steps(t.k2, t.k1);
        proj_t<S> E = E0, dummy = scaled(r, r.field());
        xISOG(&E, &dummy, &R, uint64_t{t.k1} * t.k2);
        EXPECT_EQ(a12, a21);
        EXPECT_EQ(affine(E), a12) << "one step of degree k1·k2";
    }
}

template <class S> class IsogenyDeathTest : public testing::Test {
};
TYPED_TEST_SUITE(IsogenyDeathTest, Sets, set_name);

TYPED_TEST(IsogenyDeathTest, RejectsDegreesBelowThreeAndEvenDegrees)
{
    using S = TypeParam;
    struct DegreeCase {
        uint64_t k;
        char const *expression;
    };
    DegreeCase const cases[] = {
        {0, "k >= 3"}, {1, "k >= 3"}, {2, "k >= 3"}, {4, "k % 2 == 1"}, {6, "k % 2 == 1"},
    };
    proj_t<S> E = {fp_zero<S>, fp_one<S>}, P = {fp_one<S>, fp_one<S>}, K = {fp_one<S>, fp_one<S>};
    for (DegreeCase const &t : cases) {
        SCOPED_TRACE(testing::Message() << "k = " << t.k);
        EXPECT_DEATH(xISOG(&E, &P, &K, t.k),
                     std::string("mont:[0-9]+: xISOG: Assertion `") + t.expression + "' failed");
    }
}

} // namespace
