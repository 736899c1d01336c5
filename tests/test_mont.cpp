// The x-only curve arithmetic and the odd-degree isogeny against oracles computed
// with GMP from affine coordinates:
// - points: chord-and-tangent arithmetic with y on B·y² = x³ + a·x² + x, where B = 1
//   gives the curve and B = −1 (a non-square, as p ≡ 3 mod 4) its quadratic twist;
// - isogenies: Vélu's formulas on the short Weierstrass model t = x + a/3, for the
//   codomain's j-invariant and the t-coordinate of images, with the kernel's
//   x-coordinates taken from the affine multiples of the generator.
// Inputs are random curves (A : C) with C ≠ 1 and random projective scalings.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "csidh.h"
#include "fp.h"
#include "gmp_util.h"
#include "mont.h"
#include "u512.h"

using namespace csidh;

namespace {

using Z = mpz_class;

Z const &p = gmp_p();

Z md(Z const &v)
{
    Z r;
    mpz_mod(r.get_mpz_t(), v.get_mpz_t(), p.get_mpz_t());
    return r;
}

Z inv(Z const &v)
{
    Z const m = md(v);
    Z r;
    if (mpz_invert(r.get_mpz_t(), m.get_mpz_t(), p.get_mpz_t()) == 0)
        ADD_FAILURE() << "the oracle divides by zero";
    return r;
}

bool is_square(Z const &v)
{
    return mpz_legendre(md(v).get_mpz_t(), p.get_mpz_t()) == 1;
}

// p ≡ 3 mod 4: v^((p+1)/4) is a square root of every square v.
Z sqrt_of(Z const &v)
{
    Z r;
    Z const e = (p + 1) / 4;
    Z const m = md(v);
    mpz_powm(r.get_mpz_t(), m.get_mpz_t(), e.get_mpz_t(), p.get_mpz_t());
    return r;
}

Z pow2(unsigned long k)
{
    Z r;
    mpz_ui_pow_ui(r.get_mpz_t(), 2, k);
    return r;
}

u512 scalar(Z const &k)
{
    return from_mpz<u512>(k);
}

class Rand {
public:
    explicit Rand(unsigned long seed) : g_(gmp_randinit_mt) { g_.seed(seed); }
    Z field() { return g_.get_z_range(p); }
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

Z rhs(Z const &a, Z const &x)
{
    return md(x * x * x + a * x * x + x);
}

Side side_of(Z const &a, Z const &x)
{
    return is_square(rhs(a, x)) ? curve : twist;
}

// B·y² = x³ + a·x² + x.
struct Model {
    Z a, B;
};
Model model(Z const &a, Side s)
{
    return {a, s == curve ? Z(1) : Z(p - 1)};
}

struct Aff {
    bool inf;
    Z x, y;
};

Aff add(Model const &E, Aff const &P, Aff const &Q)
{
    if (P.inf)
        return Q;
    if (Q.inf)
        return P;
    Z lambda;
    if (P.x == Q.x) {
        if (md(P.y + Q.y) == 0)
            return {true, 0, 0};
        lambda = md((3 * P.x * P.x + 2 * E.a * P.x + 1) * inv(2 * E.B * P.y));
    } else {
        lambda = md((Q.y - P.y) * inv(Q.x - P.x));
    }
    Z const x = md(E.B * lambda * lambda - E.a - P.x - Q.x);
    return {false, x, md(lambda * (P.x - x) - P.y)};
}

Aff neg(Aff P)
{
    P.y = md(-P.y);
    return P;
}

Aff mul(Model const &E, Aff const &P, Z const &k)
{
    Aff R{true, 0, 0};
    for (std::size_t i = mpz_sizeinbase(k.get_mpz_t(), 2); i-- > 0;) {
        R = add(E, R, R);
        if (mpz_tstbit(k.get_mpz_t(), i))
            R = add(E, R, P);
    }
    return R;
}

// The affine point with x-coordinate x on the curve or the twist, whichever has it.
Aff lift(Z const &a, Z const &x)
{
    Model const E = model(a, side_of(a, x));
    Z const y = sqrt_of(E.B * rhs(a, x));
    EXPECT_EQ(md(E.B * y * y), rhs(a, x));
    return {false, x, y};
}

Z random_x(Rand &r, Z const &a, Side s)
{
    for (;;) {
        Z const x = r.field();
        if (rhs(a, x) != 0 && side_of(a, x) == s)
            return x;
    }
}

// ---------------------------------------------------------------------------
// Records

proj_point proj(Z const &x, Z const &z)
{
    return {gmp_enc(x), gmp_enc(z)};
}

// (λ·x : λ) for a random λ ≠ 0.
proj_point scaled(Rand &r, Z const &x)
{
    Z const l = r.nonzero();
    return proj(md(l * x), l);
}

bool at_infinity(proj_point const &P)
{
    return std::memcmp(&P.z, &fp_0, sizeof(fp)) == 0;
}

bool same_record(proj_point const &P, proj_point const &Q)
{
    return std::memcmp(&P, &Q, sizeof P) == 0;
}

// X/Z (or A/C); Z must not be zero.
Z affine(proj_point const &P)
{
    return md(gmp_dec(P.x) * inv(gmp_dec(P.z)));
}

testing::AssertionResult has_x(proj_point const &P, Z const &x)
{
    if (at_infinity(P))
        return testing::AssertionFailure() << "at infinity, expected x = " << x;
    if (md(gmp_dec(P.x) - x * gmp_dec(P.z)) != 0)
        return testing::AssertionFailure() << "x = " << affine(P) << ", expected " << x;
    return testing::AssertionSuccess();
}

testing::AssertionResult matches(proj_point const &P, Aff const &Q)
{
    if (!Q.inf)
        return has_x(P, Q.x);
    if (!at_infinity(P))
        return testing::AssertionFailure() << "x = " << affine(P) << ", expected infinity";
    return testing::AssertionSuccess();
}

// A random non-singular curve as (a·C : C) with C ∉ {0, 1}.
struct RandomCurve {
    Z a, C;
    proj_point E;
};
Z random_c(Rand &r)
{
    Z C;
    do
        C = r.nonzero();
    while (C == 1);
    return C;
}

RandomCurve random_curve(Rand &r)
{
    Z a;
    do
        a = r.field();
    while (md(a * a - 4) == 0);
    Z const C = random_c(r);
    return {a, C, proj(md(a * C), C)};
}

// ---------------------------------------------------------------------------
// Point arithmetic

TEST(XonlyArithmetic, DoublingAndAdditionMatchAffineArithmetic)
{
    Rand r(1);
    for (int trial = 0; trial < 12; ++trial) {
        for (Side s : {curve, twist}) {
            SCOPED_TRACE(testing::Message() << side_name[s] << " points, trial " << trial);
            RandomCurve const c = random_curve(r);
            Model const M = model(c.a, s);
            Aff const P = lift(c.a, random_x(r, c.a, s));
            Aff const Q = lift(c.a, random_x(r, c.a, s));
            Aff const twice = add(M, P, P), sum = add(M, P, Q), diff = add(M, P, neg(Q));

            proj_point const Pp = scaled(r, P.x), Qp = scaled(r, Q.x), PQ = scaled(r, diff.x);
            Z const mu = r.nonzero();
            proj_point const A24 = proj(md(mu * (c.a * c.C + 2 * c.C)), md(mu * 4 * c.C));

            proj_point D, S, R2, S2;
            xDBL(&D, &c.E, &Pp);
            xADD(&S, &Pp, &Qp, &PQ);
            xDBLADD(&R2, &S2, &Pp, &Qp, &PQ, &A24);
            EXPECT_TRUE(has_x(D, twice.x)) << "xDBL";
            EXPECT_TRUE(has_x(S, sum.x)) << "xADD";
            EXPECT_TRUE(has_x(R2, twice.x)) << "xDBLADD doubling";
            EXPECT_TRUE(has_x(S2, sum.x)) << "xDBLADD addition";
        }
    }
}

TEST(XonlyArithmetic, LadderMatchesAffineScalarMultiplication)
{
    Rand r(2);
    struct ScalarCase {
        char const *name;
        Z k;
    };
    ScalarCase const cases[] = {
        {"2", 2},
        {"3", 3},
        {"587", 587},
        {"2^64 - 1 (one full word)", pow2(64) - 1},
        {"2^64 (bit 0 of the second word)", pow2(64)},
        {"random 200 bits", r.bits(200)},
        {"random 512 bits with the top bit set", r.bits(511) + pow2(511)},
        {"2^511 (512 ladder steps)", pow2(511)},
        {"2^512 - 1", pow2(512) - 1},
    };
    for (ScalarCase const &t : cases) {
        for (Side s : {curve, twist}) {
            SCOPED_TRACE(testing::Message() << "k = " << t.name << ", " << side_name[s] << " point");
            RandomCurve const c = random_curve(r);
            Aff const P = lift(c.a, random_x(r, c.a, s));
            proj_point const Pp = scaled(r, P.x);
            u512 const k = scalar(t.k);
            proj_point Q;
            xMUL(&Q, &c.E, &Pp, &k);
            EXPECT_TRUE(matches(Q, mul(model(c.a, s), P, t.k)));
        }
    }
}

TEST(XonlyArithmetic, LadderGivesFixedRecordsForZeroAndOne)
{
    Rand r(3);
    u512 const zero = scalar(0), one = scalar(1);
    for (int trial = 0; trial < 4; ++trial) {
        for (Side s : {curve, twist}) {
            SCOPED_TRACE(testing::Message() << side_name[s] << " point, trial " << trial);
            RandomCurve const c = random_curve(r);
            Z const l = r.nonzero();
            Z const X = md(l * random_x(r, c.a, s)), Zc = l;
            proj_point const P = proj(X, Zc);
            proj_point Q;
            xMUL(&Q, &c.E, &P, &zero);
            EXPECT_TRUE(same_record(Q, proj(md(4 * c.C), 0))) << "k = 0 gives (4C : 0)";
            xMUL(&Q, &c.E, &P, &one);
            EXPECT_TRUE(same_record(Q, proj(md(4 * X * X * Zc), md(4 * X * Zc * Zc)))) << "k = 1 gives (4X²Z : 4XZ²)";
        }
    }
}

TEST(XonlyArithmetic, InfinityAndTheTwoTorsionPointStayDegenerate)
{
    Rand r(4);
    RandomCurve const c = random_curve(r);
    struct PointCase {
        char const *name;
        proj_point P;
    };
    PointCase const points[] = {
        {"infinity (X : 0)", proj(r.nonzero(), 0)},
        {"(0 : Z), the point (0, 0)", proj(0, r.nonzero())},
    };
    Z const scalars[] = {0, 1, 2, 3, 5, r.bits(512), pow2(511), p + 1};
    for (PointCase const &t : points) {
        SCOPED_TRACE(t.name);
        proj_point Q;
        xDBL(&Q, &c.E, &t.P);
        EXPECT_TRUE(at_infinity(Q)) << "xDBL";
        for (Z const &k : scalars) {
            SCOPED_TRACE(testing::Message() << "k = " << k);
            u512 const ks = scalar(k);
            xMUL(&Q, &c.E, &t.P, &ks);
            if (k == 0)
                EXPECT_TRUE(at_infinity(Q));
            else
                EXPECT_TRUE(same_record(Q, proj_point{fp_0, fp_0}));
        }
    }
}

TEST(XonlyArithmetic, PPlusOneAnnihilatesTheBaseCurveAndItsTwist)
{
    Rand r(5);
    proj_point const E = proj(0, random_c(r));
    u512 const order = scalar(p + 1);
    for (Side s : {curve, twist}) {
        for (int trial = 0; trial < 4; ++trial) {
            SCOPED_TRACE(testing::Message() << side_name[s] << " point, trial " << trial);
            proj_point const P = scaled(r, random_x(r, 0, s));
            proj_point Q;
            xMUL(&Q, &E, &P, &order);
            EXPECT_TRUE(at_infinity(Q));
        }
    }
}

// Pairs of calls that must leave the same records: every aliasing the contracts
// allow against separate outputs, and the ladder step against doubling and addition.
struct CallInputs {
    proj_point E, A24, P, Q, PQ;
    u512 k;
};
using Call = void (*)(CallInputs const &, proj_point (&)[2]);
struct EquivalentCalls {
    char const *name;
    Call reference, other;
};
EquivalentCalls const equivalent_calls[] = {
    {"xMUL with Q = P", [](CallInputs const &in, proj_point (&o)[2]) { xMUL(&o[0], &in.E, &in.P, &in.k); },
     [](CallInputs const &in, proj_point (&o)[2]) {
         o[0] = in.P;
         xMUL(&o[0], &in.E, &o[0], &in.k);
     }},
    {"xDBL with Q = P", [](CallInputs const &in, proj_point (&o)[2]) { xDBL(&o[0], &in.E, &in.P); },
     [](CallInputs const &in, proj_point (&o)[2]) {
         o[0] = in.P;
         xDBL(&o[0], &in.E, &o[0]);
     }},
    {"xADD with S = P", [](CallInputs const &in, proj_point (&o)[2]) { xADD(&o[0], &in.P, &in.Q, &in.PQ); },
     [](CallInputs const &in, proj_point (&o)[2]) {
         o[0] = in.P;
         xADD(&o[0], &o[0], &in.Q, &in.PQ);
     }},
    {"xADD with S = Q", [](CallInputs const &in, proj_point (&o)[2]) { xADD(&o[0], &in.P, &in.Q, &in.PQ); },
     [](CallInputs const &in, proj_point (&o)[2]) {
         o[0] = in.Q;
         xADD(&o[0], &in.P, &o[0], &in.PQ);
     }},
    {"xDBLADD with R = P and S = Q",
     [](CallInputs const &in, proj_point (&o)[2]) { xDBLADD(&o[0], &o[1], &in.P, &in.Q, &in.PQ, &in.A24); },
     [](CallInputs const &in, proj_point (&o)[2]) {
         o[0] = in.P;
         o[1] = in.Q;
         xDBLADD(&o[0], &o[1], &o[0], &o[1], &in.PQ, &in.A24);
     }},
    {"xDBLADD with S = P",
     [](CallInputs const &in, proj_point (&o)[2]) { xDBLADD(&o[0], &o[1], &in.P, &in.Q, &in.PQ, &in.A24); },
     [](CallInputs const &in, proj_point (&o)[2]) {
         o[1] = in.P;
         xDBLADD(&o[0], &o[1], &o[1], &in.Q, &in.PQ, &in.A24);
     }},
    {"xDBLADD equals xDBL and xADD",
     [](CallInputs const &in, proj_point (&o)[2]) {
         xDBL(&o[0], &in.E, &in.P);
         xADD(&o[1], &in.P, &in.Q, &in.PQ);
     },
     [](CallInputs const &in, proj_point (&o)[2]) { xDBLADD(&o[0], &o[1], &in.P, &in.Q, &in.PQ, &in.A24); }},
};

TEST(XonlyArithmetic, EquivalentCallsGiveTheSameRecords)
{
    Rand r(6);
    RandomCurve const c = random_curve(r);
    Aff const P = lift(c.a, random_x(r, c.a, curve)), Q = lift(c.a, random_x(r, c.a, curve));
    CallInputs const in = {c.E,
                           proj(md(c.a * c.C + 2 * c.C), md(4 * c.C)),
                           scaled(r, P.x),
                           scaled(r, Q.x),
                           scaled(r, add(model(c.a, curve), P, neg(Q)).x),
                           scalar(r.bits(512))};
    for (EquivalentCalls const &t : equivalent_calls) {
        SCOPED_TRACE(t.name);
        proj_point ref[2] = {}, other[2] = {};
        t.reference(in, ref);
        t.other(in, other);
        EXPECT_TRUE(same_record(ref[0], other[0]));
        EXPECT_TRUE(same_record(ref[1], other[1]));
    }
}

// ---------------------------------------------------------------------------
// Isogeny oracle

Z j_montgomery(Z const &a)
{
    return md(256 * (a * a - 3) * (a * a - 3) * (a * a - 3) * inv(a * a - 4));
}

// The short Weierstrass model y² = t³ + A4·t + A6 of the Montgomery curve a, t = x + a/3.
Z weierstrass_A4(Z const &a)
{
    return md(1 - a * a * inv(3));
}
Z weierstrass_A6(Z const &a)
{
    return md((2 * a * a * a - 9 * a) * inv(27));
}

// Vélu's isogeny from the Weierstrass model of the Montgomery curve a, for the kernel
// whose points other than infinity have the x-coordinates xs (each standing for ±).
// The codomain and the map of t depend on the x-coordinates only, so the same
// formulas hold for a kernel on the twist, and the map carries twist to twist.
struct Velu {
    Z a, A4p, A6p;
    std::vector<Z> t, v, u;

    Velu(Z const &a_, std::vector<Z> const &xs) : a(a_)
    {
        Z const A4 = weierstrass_A4(a), A6 = weierstrass_A6(a), third = md(a * inv(3));
        Z sv = 0, sw = 0;
        for (Z const &x : xs) {
            Z const tq = md(x + third);
            Z const vq = md(2 * (3 * tq * tq + A4));
            Z const uq = md(4 * (tq * tq * tq + A4 * tq + A6));
            t.push_back(tq);
            v.push_back(vq);
            u.push_back(uq);
            sv += vq;
            sw += uq + tq * vq;
        }
        A4p = md(A4 - 5 * sv);
        A6p = md(A6 - 7 * sw);
    }

    Z j() const
    {
        Z const c = 4 * A4p * A4p * A4p;
        return md(1728 * c * inv(c + 27 * A6p * A6p));
    }

    // t + Σ (v_Q/(t − t_Q) + u_Q/(t − t_Q)²), as one fraction.
    Z image_t(Z const &x) const
    {
        Z const tx = md(x + a * inv(3));
        Z num = 0, den = 1;
        for (std::size_t i = 0; i < t.size(); ++i) {
            Z const e = md(tx - t[i]);
            Z const e2 = md(e * e);
            num = md(num * e2 + (v[i] * e + u[i]) * den);
            den = md(den * e2);
        }
        return md(tx + num * inv(den));
    }

    // Whether x2 is the x-coordinate of the image of x on the Montgomery curve a2, a
    // model of the codomain: t ↦ μ·t is the isomorphism onto the Weierstrass model of
    // a2, with μ² = A4(a2)/A4' and μ³ = A6(a2)/A6'. For j = 1728 (A6' = 0) μ is fixed
    // only up to sign, as t ↦ −t is then an automorphism (over F_p²), so only the
    // square is compared.
    testing::AssertionResult maps(Z const &x, Z const &a2, Z const &x2) const
    {
        Z const t2 = md(x2 + a2 * inv(3)), t1 = image_t(x);
        Z const A4 = weierstrass_A4(a2), A6 = weierstrass_A6(a2);
        bool const ok = A6p == 0 ? md(t2 * t2 * A4p - A4 * t1 * t1) == 0 : md(t2 * A4 * A6p - A6 * A4p * t1) == 0;
        if (ok)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "image x = " << x2 << " is not Vélu's image of x = " << x;
    }
};

// The x-coordinates of [j]K, j = 1 … (ℓ − 1)/2, from affine multiples of K on the
// curve a; checks that [(ℓ + 1)/2]K = −[(ℓ − 1)/2]K, that is, K has order ℓ (ℓ prime).
std::vector<Z> kernel_xs(Z const &a, proj_point const &K, uint32_t ell)
{
    Z const x = affine(K);
    Model const M = model(a, side_of(a, x));
    Aff const K1 = lift(a, x);
    std::vector<Z> xs;
    Aff T = K1;
    for (uint32_t j = 1; j <= ell / 2; ++j) {
        xs.push_back(T.x);
        T = add(M, T, K1);
    }
    EXPECT_TRUE(!T.inf && T.x == xs.back()) << "the kernel generator does not have order " << ell;
    return xs;
}

// [(p + 1)/n]·R for random points R of side s of the supersingular curve E (a its
// coefficient), drawn again until the result has order exactly n = ∏ qs (distinct
// odd primes). A point fails with probability below 1/3 per prime, so running out
// of draws means the ladder is broken.
proj_point point_of_order(Rand &r, proj_point const &E, Z const &a, Side s, std::vector<uint32_t> const &qs)
{
    Z n = 1;
    for (uint32_t q : qs)
        n *= q;
    u512 const cofactor = scalar((p + 1) / n);
    for (int draw = 0;; ++draw) {
        proj_point const R = scaled(r, random_x(r, a, s));
        proj_point K;
        xMUL(&K, &E, &R, &cofactor);
        bool exact = true;
        for (uint32_t q : qs) {
            u512 const m = scalar(n / q);
            proj_point T;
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

bool supersingular(Rand &r, proj_point const &E)
{
    u512 const order = scalar(p + 1);
    proj_point const P = scaled(r, r.field());
    proj_point Q;
    xMUL(&Q, &E, &P, &order);
    return at_infinity(Q);
}

// ---------------------------------------------------------------------------
// Isogenies of every degree of the table, from two supersingular curves: a = 0 and
// a curve one 3-isogeny away (a ≠ 0), both with C ≠ 1.

struct Kernel {
    proj_point K;
    std::vector<Z> xs; // x([j]K), j = 1 … (ℓ − 1)/2
};

struct Setting {
    char const *name;
    proj_point E;
    Z a;
    Kernel kernel[2][num_primes]; // by side, then by index of the degree
    proj_point P[2];              // a point of each side
    Z Px[2];
};

class IsogenyEveryDegree : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Rand r(7);
        settings.resize(2);
        fill(r, settings[0], "a = 0", proj(0, random_c(r)), 0);

        // The codomain of the 3-isogeny from a = 0 with kernel x-coordinate x₁ is
        // a₁ = x₁²·(0 − 6·(x₁ − 1/x₁)); computed here rather than by xISOG, so that a
        // fault there shows in the tests below instead of in this set-up.
        Z const x1 = settings[0].kernel[curve][0].xs[0];
        Z const a1 = md(-6 * x1 * (x1 * x1 - 1)), C1 = random_c(r);
        proj_point const E1 = proj(md(a1 * C1), C1);
        ASSERT_TRUE(supersingular(r, E1));
        fill(r, settings[1], "a != 0", E1, a1);
    }
    static void TearDownTestSuite() { settings.clear(); }

    static void fill(Rand &r, Setting &st, char const *name, proj_point const &E, Z const &a)
    {
        st.name = name;
        st.E = E;
        st.a = a;
        for (Side s : {curve, twist}) {
            for (std::size_t i = 0; i < num_primes; ++i) {
                Kernel &k = st.kernel[s][i];
                k.K = point_of_order(r, E, a, s, {primes[i]});
                k.xs = kernel_xs(a, k.K, primes[i]);
            }
            st.Px[s] = random_x(r, a, s);
            st.P[s] = scaled(r, st.Px[s]);
        }
    }

    // Runs body(setting, kernel side, index of the degree) over everything, traced.
    template <class F> static void for_every_kernel(F body)
    {
        for (Setting const &st : settings)
            for (Side s : {curve, twist})
                for (std::size_t i = 0; i < num_primes; ++i) {
                    SCOPED_TRACE(testing::Message()
                                 << st.name << ", kernel on the " << side_name[s] << ", degree " << primes[i]);
                    body(st, s, i);
                }
    }

    static inline std::vector<Setting> settings;
};

TEST_F(IsogenyEveryDegree, CodomainAndImagesMatchVelu)
{
    for_every_kernel([](Setting const &st, Side ks, std::size_t i) {
        Kernel const &ker = st.kernel[ks][i];
        Velu const velu(st.a, ker.xs);
        for (Side ps : {curve, twist}) {
            SCOPED_TRACE(testing::Message() << "image of a " << side_name[ps] << " point");
            proj_point E = st.E, P = st.P[ps];
            xISOG(&E, &P, &ker.K, primes[i]);
            ASSERT_FALSE(at_infinity(E));
            ASSERT_FALSE(at_infinity(P));
            Z const a2 = affine(E), x2 = affine(P);
            EXPECT_EQ(j_montgomery(a2), velu.j());
            EXPECT_TRUE(velu.maps(st.Px[ps], a2, x2));
            EXPECT_EQ(side_of(a2, x2), ps) << "images stay on their side";
        }
    });
}

TEST_F(IsogenyEveryDegree, CodomainIsSupersingular)
{
    Rand r(8);
    for_every_kernel([&r](Setting const &st, Side ks, std::size_t i) {
        proj_point E = st.E, P = st.P[curve];
        xISOG(&E, &P, &st.kernel[ks][i].K, primes[i]);
        EXPECT_TRUE(supersingular(r, E));
    });
}

TEST_F(IsogenyEveryDegree, EveryGeneratorOfTheKernelGivesTheSameCurveAndImage)
{
    Rand r(9);
    for_every_kernel([&r](Setting const &st, Side ks, std::size_t i) {
        uint32_t const ell = primes[i];
        proj_point const &K = st.kernel[ks][i].K;
        proj_point E = st.E, P = st.P[twist];
        xISOG(&E, &P, &K, ell);
        for (Z const &j : {Z(2), Z(2 + r.below(ell - 2))}) {
            SCOPED_TRACE(testing::Message() << "generator [" << j << "]K");
            u512 const js = scalar(j);
            proj_point G, E2 = st.E, P2 = st.P[twist];
            xMUL(&G, &st.E, &K, &js);
            xISOG(&E2, &P2, &G, ell);
            EXPECT_EQ(affine(E2), affine(E));
            EXPECT_EQ(affine(P2), affine(P));
        }
    });
}

TEST_F(IsogenyEveryDegree, KernelMapsToInfinity)
{
    Rand r(10);
    for_every_kernel([&r](Setting const &st, Side ks, std::size_t i) {
        uint32_t const ell = primes[i];
        proj_point const &K = st.kernel[ks][i].K;
        u512 const j = scalar(2 + r.below(ell - 2));
        proj_point multiple;
        xMUL(&multiple, &st.E, &K, &j);
        for (proj_point const &Q : {K, multiple}) {
            proj_point E = st.E, P = Q;
            xISOG(&E, &P, &K, ell);
            EXPECT_TRUE(at_infinity(P));
            EXPECT_FALSE(at_infinity(E));
        }
    });
}

TEST_F(IsogenyEveryDegree, ScaledCurveRecordGivesTheSameCurveAndImage)
{
    Rand r(11);
    for_every_kernel([&r](Setting const &st, Side ks, std::size_t i) {
        Z const l = r.nonzero();
        proj_point E = st.E, P = st.P[curve];
        proj_point Es = proj(md(l * gmp_dec(st.E.x)), md(l * gmp_dec(st.E.z))), Ps = P;
        xISOG(&E, &P, &st.kernel[ks][i].K, primes[i]);
        xISOG(&Es, &Ps, &st.kernel[ks][i].K, primes[i]);
        EXPECT_EQ(affine(Es), affine(E));
        EXPECT_EQ(affine(Ps), affine(P));
    });
}

// ---------------------------------------------------------------------------
// Isogenies and the orders of points

TEST(Isogeny, PointOfOrderKTimesMMapsToAPointOfOrderM)
{
    struct OrderCase {
        uint32_t k;
        std::vector<uint32_t> m; // distinct primes, none equal to k
        Side side;
    };
    OrderCase const cases[] = {
        {3, {5}, curve},
        {587, {3}, twist},
        {5, {3, 7}, curve},
        {373, {587, 11}, twist},
    };
    Rand r(12);
    proj_point const E0 = proj(0, random_c(r));
    for (OrderCase const &t : cases) {
        Z m = 1;
        for (uint32_t q : t.m)
            m *= q;
        SCOPED_TRACE(testing::Message() << "k = " << t.k << ", m = " << m << ", " << side_name[t.side]);
        std::vector<uint32_t> all = t.m;
        all.push_back(t.k);
        proj_point const R = point_of_order(r, E0, 0, t.side, all);
        u512 const ms = scalar(m);
        proj_point K, E = E0, image = R;
        xMUL(&K, &E0, &R, &ms);
        xISOG(&E, &image, &K, t.k);

        proj_point T;
        xMUL(&T, &E, &image, &ms);
        EXPECT_TRUE(at_infinity(T)) << "[m]φ(R)";
        for (uint32_t q : t.m) {
            u512 const cof = scalar(m / q);
            xMUL(&T, &E, &image, &cof);
            EXPECT_FALSE(at_infinity(T)) << "[m/" << q << "]φ(R)";
        }
    }
}

// From a = 0 along the kernel <R>, R of order k₁·k₂: the k₁-step then the k₂-step
// (kernel pushed through the first), the reverse, and one step of degree k₁·k₂
// reach the same Montgomery coefficient.
TEST(Isogeny, StepsOfDifferentDegreesCommute)
{
    struct CommuteCase {
        uint32_t k1, k2;
        Side side;
    };
    CommuteCase const cases[] = {
        {3, 5, curve},
        {7, 587, curve},
        {373, 3, twist},
        {11, 13, twist},
    };
    Rand r(13);
    proj_point const E0 = proj(0, random_c(r));
    for (CommuteCase const &t : cases) {
        SCOPED_TRACE(testing::Message() << t.k1 << " and " << t.k2 << ", " << side_name[t.side]);
        proj_point const R = point_of_order(r, E0, 0, t.side, {t.k1, t.k2});

        auto two_steps = [&](uint32_t first, uint32_t second) {
            u512 const c1 = scalar(second), c2 = scalar(first);
            proj_point K1, K2, E = E0, dummy = scaled(r, r.field());
            xMUL(&K1, &E0, &R, &c1);
            xMUL(&K2, &E0, &R, &c2);
            xISOG(&E, &K2, &K1, first);
            xISOG(&E, &dummy, &K2, second);
            return affine(E);
        };
        Z const a12 = two_steps(t.k1, t.k2), a21 = two_steps(t.k2, t.k1);
        proj_point E = E0, dummy = scaled(r, r.field());
        xISOG(&E, &dummy, &R, uint64_t{t.k1} * t.k2);
        EXPECT_EQ(a12, a21);
        EXPECT_EQ(affine(E), a12) << "one step of degree k1·k2";
    }
}

TEST(IsogenyDeathTest, RejectsDegreesBelowThreeAndEvenDegrees)
{
    struct DegreeCase {
        uint64_t k;
        char const *expression;
    };
    DegreeCase const cases[] = {
        {0, "k >= 3"}, {1, "k >= 3"}, {2, "k >= 3"}, {4, "k % 2 == 1"}, {6, "k % 2 == 1"},
    };
    proj_point E = {fp_0, fp_1}, P = {fp_1, fp_1}, K = {fp_1, fp_1};
    for (DegreeCase const &t : cases) {
        SCOPED_TRACE(testing::Message() << "k = " << t.k);
        EXPECT_DEATH(xISOG(&E, &P, &K, t.k),
                     std::string("mont:[0-9]+: xISOG: Assertion `") + t.expression + "' failed");
    }
}

} // namespace
