// The isogeny formulas that push several points (isog.h) against oracles computed
// with GMP: Vélu's formulas on the short Weierstrass model for the images and the
// codomain's j-invariant, the reference xISOG for the codomain's Montgomery
// coefficient, and [p + 1]R = 0 for supersingularity. Every degree of the 512-bit
// set; the smallest, a middle and the largest degree of the larger sets.

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "fp.h"
#include "isog.h"
#include "mont.h"

using namespace csidh;

namespace {

using Z = mpz_class;

// ---------------------------------------------------------------------------
// The field of a set in GMP, and the conversions from and to its records

template <class S> struct Gf {
    static constexpr std::size_t words = set_traits<S>::words;

    static Z const &p()
    {
        static Z const v = [] {
            Z prod = 4;
            for (uint32_t l : S::primes)
                prod *= l;
            return Z(prod - 1);
        }();
        return v;
    }
    static Z md(Z const &v)
    {
        Z r;
        mpz_mod(r.get_mpz_t(), v.get_mpz_t(), p().get_mpz_t());
        return r;
    }
    static Z inv(Z const &v)
    {
        Z const m = md(v);
        Z r;
        if (mpz_invert(r.get_mpz_t(), m.get_mpz_t(), p().get_mpz_t()) == 0)
            ADD_FAILURE() << "the oracle divides by zero";
        return r;
    }
    static bool is_square(Z const &v) { return mpz_legendre(md(v).get_mpz_t(), p().get_mpz_t()) == 1; }
    // p ≡ 3 mod 4: v^((p+1)/4) is a square root of every square v.
    static Z sqrt_of(Z const &v)
    {
        Z r;
        Z const e = (p() + 1) / 4, m = md(v);
        mpz_powm(r.get_mpz_t(), m.get_mpz_t(), e.get_mpz_t(), p().get_mpz_t());
        return r;
    }

    static Z R()
    {
        Z r;
        mpz_ui_pow_ui(r.get_mpz_t(), 2, 64 * words);
        return r;
    }
    static uint_of<S> to_uint(Z const &v)
    {
        uint_of<S> r{};
        std::size_t n = 0;
        mpz_export(r.c, &n, -1, sizeof(uint64_t), 0, 0, v.get_mpz_t());
        return r;
    }
    static fp_t<S> enc(Z const &v)
    {
        uint_of<S> const u = to_uint(md(v * R()));
        fp_t<S> r;
        std::memcpy(r.c, u.c, sizeof r.c);
        return r;
    }
    static Z dec(fp_t<S> const &x)
    {
        Z r;
        mpz_import(r.get_mpz_t(), words, -1, sizeof(uint64_t), 0, 0, x.c);
        return md(r * inv(R()));
    }
};

class Rand {
public:
    explicit Rand(unsigned long seed) : g_(gmp_randinit_mt) { g_.seed(seed); }
    Z below(Z const &n) { return g_.get_z_range(n); }

private:
    gmp_randclass g_;
};

enum Side { curve = 0, twist = 1 };
char const *const side_name[] = {"curve", "twist"};

// ---------------------------------------------------------------------------
// The oracles: affine arithmetic on B·y² = x³ + a·x² + x (B = 1 the curve, B = −1 the
// twist, as p ≡ 3 mod 4), and Vélu's formulas on the model y² = t³ + A4·t + A6, t = x + a/3.

template <class S> struct Oracle {
    using F = Gf<S>;
    struct Aff {
        bool inf;
        Z x, y;
    };

    static Z rhs(Z const &a, Z const &x) { return F::md(x * x * x + a * x * x + x); }
    static Side side_of(Z const &a, Z const &x) { return F::is_square(rhs(a, x)) ? curve : twist; }

    static Aff add(Z const &a, Z const &B, Aff const &P, Aff const &Q)
    {
        if (P.inf)
            return Q;
        if (Q.inf)
            return P;
        Z lambda;
        if (P.x == Q.x) {
            if (F::md(P.y + Q.y) == 0)
                return {true, 0, 0};
            lambda = F::md((3 * P.x * P.x + 2 * a * P.x + 1) * F::inv(2 * B * P.y));
        } else {
            lambda = F::md((Q.y - P.y) * F::inv(Q.x - P.x));
        }
        Z const x = F::md(B * lambda * lambda - a - P.x - Q.x);
        return {false, x, F::md(lambda * (P.x - x) - P.y)};
    }

    // x([j]K), j = 1 … (ℓ − 1)/2, by affine multiples of the point with x-coordinate x;
    // checks that [(ℓ + 1)/2]K = −[(ℓ − 1)/2]K, that is, the order is ℓ (ℓ prime).
    static std::vector<Z> kernel_xs(Z const &a, Z const &x, uint32_t ell)
    {
        Z const B = side_of(a, x) == curve ? Z(1) : Z(F::p() - 1);
        Aff const K{false, x, F::sqrt_of(B * rhs(a, x))};
        EXPECT_EQ(F::md(B * K.y * K.y), rhs(a, x));
        std::vector<Z> xs;
        Aff T = K;
        for (uint32_t j = 1; j <= ell / 2; ++j) {
            xs.push_back(T.x);
            T = add(a, B, T, K);
        }
        EXPECT_TRUE(!T.inf && T.x == xs.back()) << "the kernel generator does not have order " << ell;
        return xs;
    }

    static Z A4_of(Z const &a) { return F::md(1 - a * a * F::inv(3)); }
    static Z A6_of(Z const &a) { return F::md((2 * a * a * a - 9 * a) * F::inv(27)); }
    static Z j_montgomery(Z const &a)
    {
        Z const s = F::md(a * a - 3);
        return F::md(256 * s * s * s * F::inv(a * a - 4));
    }

    // Vélu's isogeny for the kernel whose finite points have the x-coordinates xs (each
    // standing for ±): it depends on the x-coordinates only, so it holds for a kernel
    // on the twist too, and carries twist to twist.
    struct Velu {
        Z a, A4p, A6p;
        std::vector<Z> t, v, u;

        Velu(Z const &a_, std::vector<Z> const &xs) : a(a_)
        {
            Z const A4 = A4_of(a), A6 = A6_of(a), third = F::md(a * F::inv(3));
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

        // Whether x2 on the Montgomery curve a2 (a model of the codomain) is the image of
        // x: t ↦ μ·t maps Vélu's codomain onto the model of a2, μ² = A4(a2)/A4',
        // μ³ = A6(a2)/A6'. For A6' = 0 (j = 1728) μ is fixed only up to sign, so only
        // squares are compared.
        bool maps(Z const &x, Z const &a2, Z const &x2) const
        {
            Z const t2 = F::md(x2 + a2 * F::inv(3)), t1 = image_t(x);
            Z const A4 = A4_of(a2), A6 = A6_of(a2);
            return A6p == 0 ? F::md(t2 * t2 * A4p - A4 * t1 * t1) == 0 : F::md(t2 * A4 * A6p - A6 * A4p * t1) == 0;
        }
    };
};

// ---------------------------------------------------------------------------
// Records

template <class S> proj_t<S> proj(Z const &x, Z const &z)
{
    return {Gf<S>::enc(x), Gf<S>::enc(z)};
}

template <class S> Z nonzero(Rand &r)
{
    Z v;
    do
        v = r.below(Gf<S>::p());
    while (v == 0);
    return v;
}

// (λ·x : λ) for a random λ ≠ 0.
template <class S> proj_t<S> scaled(Rand &r, Z const &x)
{
    Z const l = nonzero<S>(r);
    return proj<S>(Gf<S>::md(l * x), l);
}

template <class S> bool at_infinity(proj_t<S> const &P)
{
    return std::memcmp(&P.z, &fp_zero<S>, sizeof P.z) == 0;
}

template <class S> Z affine(proj_t<S> const &P)
{
    return Gf<S>::md(Gf<S>::dec(P.x) * Gf<S>::inv(Gf<S>::dec(P.z)));
}

// X/Z = X'/Z' by cross-multiplication (both finite).
template <class S> bool same_x(proj_t<S> const &P, proj_t<S> const &Q)
{
    using F = Gf<S>;
    return F::md(F::dec(P.x) * F::dec(Q.z) - F::dec(Q.x) * F::dec(P.z)) == 0 && !at_infinity(P) && !at_infinity(Q);
}

template <class S> Z random_x(Rand &r, Z const &a, Side s)
{
    for (;;) {
        Z const x = r.below(Gf<S>::p());
        if (Oracle<S>::rhs(a, x) != 0 && Oracle<S>::side_of(a, x) == s)
            return x;
    }
}

// [(p + 1)/ℓ]·R for random points R of side s of the supersingular curve E, drawn
// again until the result is not infinity, so of order ℓ (ℓ prime).
template <class S> proj_t<S> point_of_order(Rand &r, proj_t<S> const &E, Z const &a, Side s, uint32_t ell)
{
    uint_of<S> const cofactor = Gf<S>::to_uint((Gf<S>::p() + 1) / ell);
    for (int draw = 0; draw < 100; ++draw) {
        proj_t<S> const R = scaled<S>(r, random_x<S>(r, a, s));
        proj_t<S> K;
        xMUL(&K, &E, &R, &cofactor);
        if (!at_infinity(K))
            return K;
    }
    ADD_FAILURE() << "no point of order " << ell << " in 100 draws";
    return E;
}

template <class S> bool supersingular(Rand &r, proj_t<S> const &E)
{
    uint_of<S> const order = Gf<S>::to_uint(Gf<S>::p() + 1);
    proj_t<S> const P = scaled<S>(r, r.below(Gf<S>::p()));
    proj_t<S> Q;
    xMUL(&Q, &E, &P, &order);
    return at_infinity(Q);
}

// ---------------------------------------------------------------------------
// The formulas under test

template <class S> using Formula = void (*)(proj_t<S> *, proj_t<S>[], std::size_t, proj_t<S> const *, uint32_t);
template <class S> struct Named {
    char const *name;
    Formula<S> f;
};
// The masked formula at the degree itself, and with the work of 3·ell: the multiples
// from ell on wrap around and then break down (a difference at infinity), and all of
// them must be dropped.
template <class S>
void velu_masked_at_ell(proj_t<S> *A, proj_t<S> pts[], std::size_t n, proj_t<S> const *K, uint32_t ell)
{
    isogeny_velu_masked(A, pts, n, K, ell, ell);
}
template <class S>
void velu_masked_at_3ell(proj_t<S> *A, proj_t<S> pts[], std::size_t n, proj_t<S> const *K, uint32_t ell)
{
    isogeny_velu_masked(A, pts, n, K, 3 * ell, ell);
}
// The masked √élu for ell in a batch of the set's primes from index lo to hi around ell's
// index (clamped to the table): ell the smallest, a middle and the largest of a batch of
// four or five; and with the work of 3·ell beyond the split of ell, where the even
// multiples wrap around and break down, all of them to be dropped.
template <class S> std::size_t index_of(uint32_t ell)
{
    std::size_t i = 0;
    while (S::primes[i] != ell)
        ++i;
    return i;
}
template <class S, int below, int above>
void sqrt_velu_masked_in_batch(proj_t<S> *A, proj_t<S> pts[], std::size_t n, proj_t<S> const *K, uint32_t ell)
{
    auto const i = static_cast<int>(index_of<S>(ell));
    auto const last = static_cast<int>(set_traits<S>::key_primes) - 1;
    int const lo = i - below < 0 ? 0 : i - below, hi = i + above > last ? last : i + above;
    isogeny_sqrt_velu_masked(A, pts, n, K, S::primes[lo], S::primes[hi], ell);
}
template <class S>
void sqrt_velu_masked_at_3ell(proj_t<S> *A, proj_t<S> pts[], std::size_t n, proj_t<S> const *K, uint32_t ell)
{
    isogeny_sqrt_velu_masked(A, pts, n, K, ell, 3 * ell, ell);
}
template <class S> Named<S> const formulas[] = {
    {"velu", isogeny_velu<S>},
    {"sqrt_velu", isogeny_sqrt_velu<S>},
    {"points", isogeny_points<S>},
    {"velu_masked, degree ell", velu_masked_at_ell<S>},
    {"velu_masked, work of 3·ell", velu_masked_at_3ell<S>},
    {"sqrt_velu_masked, smallest of its batch", sqrt_velu_masked_in_batch<S, 0, 3>},
    {"sqrt_velu_masked, middle of its batch", sqrt_velu_masked_in_batch<S, 2, 2>},
    {"sqrt_velu_masked, largest of its batch", sqrt_velu_masked_in_batch<S, 3, 0>},
    {"sqrt_velu_masked, work of 3·ell", sqrt_velu_masked_at_3ell<S>},
};

// Two supersingular curves with C ≠ 1: a = 0, and the codomain of a 3-isogeny from it
// (a₁ = −6·x₁·(x₁² − 1) for the kernel x-coordinate x₁), computed here rather than by
// the code under test.
template <class S> struct Curve {
    char const *name;
    Z a;
    proj_t<S> E;
};

template <class S> std::vector<Curve<S>> test_curves(Rand &r)
{
    using F = Gf<S>;
    auto random_c = [&r] {
        Z C;
        do
            C = nonzero<S>(r);
        while (C == 1);
        return C;
    };
    Z const c0 = random_c(), c1 = random_c();
    proj_t<S> const E0 = proj<S>(0, c0);
    proj_t<S> const K3 = point_of_order(r, E0, 0, curve, 3);
    Z const x1 = affine(K3), a1 = F::md(-6 * x1 * (x1 * x1 - 1));
    return {{"a = 0", 0, E0}, {"a != 0", a1, proj<S>(F::md(a1 * c1), c1)}};
}

// For each curve, kernel side and listed degree: a kernel <K>, Vélu's oracle, and
// three points (one of the curve, one of the twist, one of the kernel) pushed by
// each formula. Checks the images against Vélu (the kernel point must go to
// infinity), the codomain against xISOG's and Vélu's j-invariant, that it is
// supersingular, that n = 0 and n = 1 give the same codomain and image, and that more
// points than one pass takes give the same images as pushing them one by one.
template <class S> void check_degrees(unsigned long seed, std::vector<std::size_t> const &indices)
{
    using F = Gf<S>;
    using O = Oracle<S>;
    Rand r(seed);
    for (Curve<S> const &c : test_curves<S>(r)) {
        ASSERT_TRUE(supersingular(r, c.E)) << c.name;
        for (Side ks : {curve, twist}) {
            for (std::size_t i : indices) {
                uint32_t const ell = S::primes[i];
                SCOPED_TRACE(testing::Message() << c.name << ", kernel on the " << side_name[ks] << ", degree " << ell);
                proj_t<S> const K = point_of_order(r, c.E, c.a, ks, ell);
                typename O::Velu const velu(c.a, O::kernel_xs(c.a, affine(K), ell));

                proj_t<S> ref = c.E, dummy = K;
                xISOG(&ref, &dummy, &K, ell);

                Z const xs[2] = {random_x<S>(r, c.a, curve), random_x<S>(r, c.a, twist)};
                uint_of<S> const j = F::to_uint(2 + r.below(ell - 2));
                proj_t<S> in[3] = {scaled<S>(r, xs[0]), scaled<S>(r, xs[1]), K};
                xMUL(&in[2], &c.E, &K, &j);

                for (Named<S> const &fm : formulas<S>) {
                    SCOPED_TRACE(fm.name);
                    proj_t<S> E = c.E, pts[3] = {in[0], in[1], in[2]};
                    fm.f(&E, pts, 3, &K, ell);
                    ASSERT_TRUE(same_x(E, ref)) << "codomain differs from xISOG's";
                    Z const a2 = affine(E);
                    EXPECT_EQ(O::j_montgomery(a2), velu.j());
                    EXPECT_TRUE(supersingular(r, E));
                    for (Side ps : {curve, twist}) {
                        ASSERT_FALSE(at_infinity(pts[ps])) << side_name[ps] << " point";
                        Z const x2 = affine(pts[ps]);
                        EXPECT_TRUE(velu.maps(xs[ps], a2, x2)) << side_name[ps] << " point";
                        EXPECT_EQ(O::side_of(a2, x2), ps) << "images stay on their side";
                    }
                    EXPECT_TRUE(at_infinity(pts[2])) << "a kernel point";

                    proj_t<S> E0 = c.E;
                    fm.f(&E0, nullptr, 0, &K, ell);
                    EXPECT_TRUE(same_x(E0, ref)) << "n = 0";

                    // One point alone: √élu chooses its split (and the way to the
                    // resultants) by the number of points, so n = 1 takes another.
                    proj_t<S> E1 = c.E, one[1] = {scaled<S>(r, xs[1])};
                    fm.f(&E1, one, 1, &K, ell);
                    EXPECT_TRUE(same_x(E1, ref)) << "n = 1";
                    EXPECT_TRUE(same_x(one[0], pts[twist])) << "n = 1";

                    // Two passes of the point batch: the curve and twist points
                    // repeated, differently scaled, and the kernel point last.
                    proj_t<S> E6 = c.E, many[6];
                    for (std::size_t k = 0; k < 5; ++k)
                        many[k] = scaled<S>(r, xs[k % 2]);
                    many[5] = in[2];
                    fm.f(&E6, many, 6, &K, ell);
                    EXPECT_TRUE(same_x(E6, ref)) << "n = 6";
                    for (std::size_t k = 0; k < 5; ++k)
                        EXPECT_TRUE(same_x(many[k], pts[k % 2])) << "n = 6, point " << k;
                    EXPECT_TRUE(at_infinity(many[5])) << "n = 6, the kernel point";
                }
            }
        }
    }
}

TEST(IsogenyPoints, EveryDegreeOf512MatchesVelu)
{
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < set_traits<params512>::num_primes; ++i)
        all.push_back(i);
    check_degrees<params512>(1, all);
}

TEST(IsogenyPoints, SmallestMiddleAndLargestDegreeOf1024MatchVelu)
{
    std::size_t const n = set_traits<params1024>::num_primes;
    check_degrees<params1024>(2, {0, n / 2, n - 1});
}

TEST(IsogenyPoints, SmallestMiddleAndLargestDegreeOf1792MatchVelu)
{
    std::size_t const n = set_traits<params1792>::num_primes;
    check_degrees<params1792>(3, {0, n / 2, n - 1});
}

} // namespace
