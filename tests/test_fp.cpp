// The prime field of every parameter set against GMP: every operation on
// representatives at the edges (0, 1, p − 1, the Montgomery one and minus one, …)
// and on random elements, in every aliasing the contracts allow; the inputs that
// may be unreduced (first factor of the product, encoding, decoding) up to
// 2⁶⁴ᴺ − 1; the set's constants against a derivation of p with GMP alone; and the
// rejection sampling of random elements from scripted bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "constants.h"
#include "csidh.h"
#include "fp.h"
#include "scripted_rng.h"
#include "set_types.h"
#include "test_util.h"
#include "u512.h"

using namespace csidh;
using namespace csidh_test;

namespace {

template <class S> class Fp : public ::testing::Test {
public:
    using el = fp_t<S>;
    using uint = uint_of<S>;
    static constexpr std::size_t N = set_traits<S>::words;

    static derived_set const &set() { return gmp_set<S>(); }
    static mpz_class const &P() { return set().p; }
    static mpz_class const &R() { return set().R; }
    static unsigned long pbits() { return set().pbits; }
    static mpz_class mod_p(mpz_class const &v) { return mod(v, P()); }

    // The oracles, on representatives (Montgomery product for the multiplication).
    static mpz_class add(mpz_class const &a, mpz_class const &b) { return mod_p(a + b); }
    static mpz_class sub(mpz_class const &a, mpz_class const &b) { return mod_p(a - b); }
    static mpz_class mont(mpz_class const &a, mpz_class const &b) { return mod_p(a * b * set().R_inv); }
    static mpz_class enc(mpz_class const &v) { return mod_p(v * R()); }
    static mpz_class dec(mpz_class const &v) { return mod_p(v * set().R_inv); }

    static mpz_class one_mont() { return mod_p(R()); }        // fp_one as an integer
    static mpz_class minus_one() { return P() - one_mont(); } // the representative of −1

    static el elem(mpz_class const &v) { return from_mpz<el>(v); }
    static std::string hex_of(el const &x) { return hex(to_mpz(x)); }
    static bool eq(el const &x, el const &y) { return std::memcmp(&x, &y, sizeof x) == 0; }
    static el garbage()
    {
        el g;
        std::memset(&g, 0x5a, sizeof g);
        return g;
    }

    // Reduced representatives: the ends of the range, the Montgomery one and minus
    // one, the halves of p, single high or low words, p with a word cleared.
    static std::vector<mpz_class> edge_field_values()
    {
        mpz_class const &p = P();
        mpz_class const high = pow2(64 * (N - 1));
        return {0,
                1,
                2,
                p - 1,
                p - 2,
                (p - 1) / 2,
                (p + 1) / 2,
                one_mont(),
                minus_one(),
                one_mont() + 1,
                pow2(64) - 1,
                pow2(64),
                high - 1,
                pow2(pbits() - 1),
                p - pow2(64),
                p - mod(p, pow2(64)),
                p - high,
                mod_p(pow2(pbits()) - 1)};
    }

    static std::vector<mpz_class> random_field_values(std::size_t count)
    {
        std::vector<mpz_class> v;
        splitmix64 gen(7);
        for (std::size_t i = 0; i < count; ++i)
            v.push_back(mod_p(gen.bits(64 * N)));
        return v;
    }

    // A count of random cases for the operations whose cost grows with the size of
    // p (inversion, the square test): fewer for the larger sets.
    static std::size_t scaled(std::size_t count) { return (count * 8 + N - 1) / N; }

    static std::vector<mpz_class> field_values(std::size_t random_count)
    {
        std::vector<mpz_class> v = edge_field_values();
        for (auto const &r : random_field_values(random_count))
            v.push_back(r);
        return v;
    }

    // Any N-word integers, for the inputs whose contract allows unreduced values:
    // around p and 2p, the largest multiple of p that fits and its neighbours, up
    // to 2⁶⁴ᴺ − 1.
    static std::vector<mpz_class> wide_values()
    {
        mpz_class const &p = P();
        mpz_class const kp = R() / p * p;
        std::vector<mpz_class> v = {0,       1,      p - 1, p,      p + 1, 2 * p - 1, 2 * p, pow2(pbits()),
                                    R() - p, kp - 1, kp,    R() - 1};
        if (kp + 1 < R())
            v.push_back(kp + 1);
        splitmix64 gen(11);
        for (int i = 0; i < 20; ++i)
            v.push_back(gen.bits(64 * N));
        return v;
    }
};

template <class S>
mpz_class (*const oracle_of[])(mpz_class const &, mpz_class const &) = {Fp<S>::add, Fp<S>::sub, Fp<S>::mont};
enum oracle_kind { oracle_add, oracle_sub, oracle_mont };

// One operation shaped as x = f(y, z), with the placements of its records it
// allows. The two-record forms are run as the placement that matches them:
// fp_add2(x, y) is x = y + x (x is z), fp_sub2(x, y) is x = x − y (x is y),
// fp_mul2(x, y) is x = y·x (x is z), fp_sq2(x, y) is x = y·y.
template <class S> struct Op {
    using el = fp_t<S>;
    char const *name;
    oracle_kind oracle;
    void (*run)(el *, el const *, el const *);
    std::vector<placement> where;
};

template <class S> std::vector<Op<S>> const &operations()
{
    using el = fp_t<S>;
    using enum placement;
    static std::vector<Op<S>> const ops = {
        {"fp_add3",
         oracle_add,
         [](el *x, el const *y, el const *z) { fp_add3(x, y, z); },
         {distinct, x_is_y, x_is_z, y_is_z, all_one}},
        {"fp_add2", oracle_add, [](el *x, el const *y, el const *) { fp_add2(x, y); }, {x_is_z, all_one}},
        {"fp_sub3",
         oracle_sub,
         [](el *x, el const *y, el const *z) { fp_sub3(x, y, z); },
         {distinct, x_is_y, x_is_z, y_is_z, all_one}},
        {"fp_sub2", oracle_sub, [](el *x, el const *, el const *z) { fp_sub2(x, z); }, {x_is_y, all_one}},
        {"fp_mul3",
         oracle_mont,
         [](el *x, el const *y, el const *z) { fp_mul3(x, y, z); },
         {distinct, x_is_y, x_is_z, y_is_z, all_one}},
        {"fp_mul2", oracle_mont, [](el *x, el const *y, el const *) { fp_mul2(x, y); }, {x_is_z, all_one}},
        {"fp_sq2", oracle_mont, [](el *x, el const *y, el const *) { fp_sq2(x, y); }, {y_is_z, all_one}},
        {"fp_sq1", oracle_mont, [](el *x, el const *, el const *) { fp_sq1(x); }, {all_one}},
    };
    return ops;
}

aliasing const &aliasing_of(placement w)
{
    for (aliasing const &a : aliasings)
        if (a.where == w)
            return a;
    return aliasings[0];
}

struct SetNames {
    template <class S> static std::string GetName(int) { return "p" + std::to_string(64 * set_traits<S>::words); }
};

using Sets = csidh_test::AllSets;
TYPED_TEST_SUITE(Fp, Sets, SetNames);

// Sums, differences and products of reduced elements are fully reduced and equal
// GMP's, whichever records the output shares.
TYPED_TEST(Fp, ArithmeticMatchesGmpOnReducedInputsInEveryAliasing)
{
    using F = TestFixture;
    mpz_class const &p = F::P();
    std::vector<mpz_class> const values = F::field_values(60);
    std::vector<mpz_class> const edges = F::edge_field_values(), randoms = F::random_field_values(60);
    std::vector<std::pair<mpz_class, mpz_class>> pairs;
    for (auto const &a : edges)
        for (auto const &b : edges)
            pairs.emplace_back(a, b);
    for (std::size_t i = 0; i + 1 < randoms.size(); ++i) {
        mpz_class const &a = randoms[i];
        pairs.emplace_back(a, randoms[i + 1]);
        pairs.emplace_back(a, p - a);           // sums to exactly p
        pairs.emplace_back(a, F::mod_p(a + 1)); // differs by one
        pairs.emplace_back(a, edges[i % edges.size()]);
    }
    for (auto const &op : operations<TypeParam>()) {
        for (placement w : op.where) {
            aliasing const &al = aliasing_of(w);
            mismatches m;
            auto check = [&](mpz_class const &a, mpz_class const &b) {
                mpz_class const want = oracle_of<TypeParam>[op.oracle](a, b);
                auto const o = run_aliased(al, op.run, F::elem(a), F::elem(b), F::garbage());
                if (to_mpz(o.x) != want || !o.inputs_kept)
                    m.note("a = " + hex(a) + ", b = " + hex(b) + ": got " + F::hex_of(o.x) +
                           (o.inputs_kept ? "" : " (an input was overwritten)") + ", want " + hex(want));
            };
            if (al.same_inputs)
                for (auto const &a : values)
                    check(a, a);
            else
                for (auto const &[a, b] : pairs)
                    check(a, b);
            EXPECT_EQ(m.count, 0u) << op.name << ", " << al.name << "; first: " << m.first;
        }
    }
}

// The first factor may be any N-word integer, up to 2⁶⁴ᴺ − 1: the product is still
// the fully reduced Montgomery product, in place or not.
TYPED_TEST(Fp, Mul3AcceptsAnyIntegerAsFirstFactor)
{
    using F = TestFixture;
    using E = typename F::el;
    std::vector<mpz_class> const zs = F::field_values(10);
    mismatches m;
    for (auto const &y : F::wide_values()) {
        for (auto const &z : zs) {
            mpz_class const want = F::mont(y, z);
            for (placement w : {placement::distinct, placement::x_is_y, placement::x_is_z}) {
                aliasing const &al = aliasing_of(w);
                auto const o = run_aliased(al, fp_mul3<TypeParam>, F::elem(y), F::elem(z), F::garbage());
                if (to_mpz(o.x) != want || !o.inputs_kept)
                    m.note(std::string("fp_mul3, ") + al.name + ", y = " + hex(y) + ", z = " + hex(z) + ": got " +
                           F::hex_of(o.x) + ", want " + hex(want));
            }
            E const a = F::elem(y);
            E via_mul2 = F::elem(z);
            fp_mul2(&via_mul2, &a); // the output is the second factor
            if (to_mpz(via_mul2) != want)
                m.note("fp_mul2(z, y) with y = " + hex(y) + ", z = " + hex(z) + ": got " + F::hex_of(via_mul2));
        }
    }
    EXPECT_EQ(m.count, 0u) << m.first;
}

TYPED_TEST(Fp, EncDecMapAnyIntegerToTheReducedRepresentativeAndBack)
{
    using F = TestFixture;
    using E = typename F::el;
    using I = typename F::uint;
    mismatches m;
    for (auto const &v : F::wide_values()) {
        I const y = from_mpz<I>(v);
        E e = F::garbage();
        fp_enc(&e, &y);
        if (to_mpz(e) != F::enc(v) || to_mpz(y) != v)
            m.note("fp_enc(" + hex(v) + ") = " + F::hex_of(e) + ", want " + hex(F::enc(v)));

        E const f = from_mpz<E>(v);
        I d;
        std::memset(&d, 0x5a, sizeof d);
        fp_dec(&d, &f);
        if (to_mpz(d) != F::dec(v) || to_mpz(f) != v)
            m.note("fp_dec(" + hex(v) + ") = " + hex(to_mpz(d)) + ", want " + hex(F::dec(v)));

        // dec(enc(v)) is v mod p, and the oracle's maps agree with the library's.
        I back;
        fp_dec(&back, &e);
        if (to_mpz(back) != F::mod_p(v) || gmp_dec(e) != F::mod_p(v) || !F::eq(gmp_enc<TypeParam>(v), e))
            m.note("fp_dec(fp_enc(" + hex(v) + ")) = " + hex(to_mpz(back)));
    }
    EXPECT_EQ(m.count, 0u) << m.first;
}

TYPED_TEST(Fp, BelowPHoldsExactlyForTheIntegersBelowP)
{
    using F = TestFixture;
    using I = typename F::uint;
    mismatches m;
    for (auto const &v : F::wide_values()) {
        I const y = from_mpz<I>(v);
        if (fp_below_p<TypeParam>(&y) != (v < F::P()))
            m.note("fp_below_p(" + hex(v) + ") = " + std::to_string(fp_below_p<TypeParam>(&y)));
    }
    EXPECT_EQ(m.count, 0u) << m.first;
}

TYPED_TEST(Fp, SetGivesTheElementOfTheWord)
{
    using F = TestFixture;
    for (uint64_t v :
         {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{587}, ~uint64_t{0}, uint64_t{0x8000000000000001}}) {
        auto x = F::garbage();
        fp_set(&x, v);
        EXPECT_EQ(to_mpz(x), F::enc(from_word(v))) << v;
    }
}

TYPED_TEST(Fp, CopyAndCswapMoveWholeRecordsExactlyWhenAsked)
{
    using F = TestFixture;
    using E = typename F::el;
    std::vector<mpz_class> values = F::field_values(6);
    values.push_back(pow2(64 * F::N) - 1); // every bit differs from 0: a partial swap shows
    values.push_back(0);
    for (std::size_t i = 0; i + 1 < values.size(); ++i) {
        E const a = F::elem(values[i]), b = F::elem(values[i + 1]);
        E x = F::garbage();
        fp_copy(&x, &a);
        EXPECT_TRUE(F::eq(x, a)) << "fp_copy of " << F::hex_of(a);
        fp_copy(&x, &x);
        EXPECT_TRUE(F::eq(x, a)) << "fp_copy in place of " << F::hex_of(a);

        E s = a, t = b;
        fp_cswap(&s, &t, false);
        EXPECT_TRUE(F::eq(s, a) && F::eq(t, b)) << "fp_cswap with 0 moved " << F::hex_of(a) << ", " << F::hex_of(b);
        fp_cswap(&s, &t, true);
        EXPECT_TRUE(F::eq(s, b) && F::eq(t, a))
            << "fp_cswap with 1 did not exchange " << F::hex_of(a) << ", " << F::hex_of(b);
        for (bool c : {false, true}) {
            E u = a;
            fp_cswap(&u, &u, c);
            EXPECT_TRUE(F::eq(u, a)) << "fp_cswap of one record with " << c << " changed " << F::hex_of(a);
        }
    }
}

TYPED_TEST(Fp, SelectTakesTheWholeRecordExactlyWhenAsked)
{
    using F = TestFixture;
    using E = typename F::el;
    std::vector<mpz_class> values = F::field_values(6);
    values.push_back(pow2(64 * F::N) - 1); // every bit differs from 0: a partial copy shows
    values.push_back(0);
    for (std::size_t i = 0; i + 1 < values.size(); ++i) {
        E const a = F::elem(values[i]), b = F::elem(values[i + 1]);
        E x = a;
        fp_select(&x, &b, 0);
        EXPECT_TRUE(F::eq(x, a)) << "fp_select with 0 took " << F::hex_of(b);
        fp_select(&x, &b, 1);
        EXPECT_TRUE(F::eq(x, b)) << "fp_select with 1 kept " << F::hex_of(a);
        for (uint64_t c : {uint64_t{0}, uint64_t{1}}) {
            E u = a;
            fp_select(&u, &u, c);
            EXPECT_TRUE(F::eq(u, a)) << "fp_select of one record with " << c << " changed " << F::hex_of(a);
        }
    }
}

// A single set bit anywhere in the record makes it non-zero.
TYPED_TEST(Fp, IsZeroOnlyForTheAllZeroRecord)
{
    using F = TestFixture;
    using E = typename F::el;
    E zero{};
    EXPECT_EQ(fp_is_zero(&zero), 1u);
    for (std::size_t word = 0; word < F::N; ++word)
        for (unsigned bit : {0u, 31u, 63u}) {
            E x{};
            x.c[word] = uint64_t{1} << bit;
            EXPECT_EQ(fp_is_zero(&x), 0u) << "word " << word << ", bit " << bit;
        }
    for (mpz_class const &v : F::field_values(6))
        if (v != 0) {
            E const x = F::elem(v);
            EXPECT_EQ(fp_is_zero(&x), 0u) << F::hex_of(x);
        }
}

TYPED_TEST(Fp, InvInvertsNonZeroElementsAndKeepsZero)
{
    using F = TestFixture;
    mismatches m;
    for (auto const &a : F::field_values(F::scaled(20))) {
        mpz_class want = 0;
        if (a != 0) {
            mpz_class const plain = F::dec(a);
            mpz_class inv;
            mpz_invert(inv.get_mpz_t(), plain.get_mpz_t(), F::P().get_mpz_t());
            want = F::enc(inv);
        }
        auto x = F::elem(a);
        fp_inv(&x);
        if (to_mpz(x) != want)
            m.note("fp_inv(" + hex(a) + ") = " + F::hex_of(x) + ", want " + hex(want));
    }
    EXPECT_EQ(m.count, 0u) << m.first;
}

// Euler's criterion: true exactly for non-zero squares; the argument becomes one,
// minus one or zero. Squares and their negatives (p ≡ 3 mod 4: −1 is no square) are
// both represented.
TYPED_TEST(Fp, IssquareAgreesWithTheLegendreSymbolAndLeavesThePower)
{
    using F = TestFixture;
    mpz_class const &p = F::P();
    std::vector<mpz_class> values = F::field_values(F::scaled(20));
    splitmix64 gen(5);
    for (std::size_t i = 0; i < F::scaled(10); ++i) {
        mpz_class const s = F::enc(F::mod_p(gen.bits(64 * F::N) * gen.bits(64 * F::N)));
        mpz_class const sq = F::mont(s, s);
        values.push_back(sq);
        values.push_back(F::mod_p(p - sq));
    }
    mismatches m;
    for (auto const &a : values) {
        int const legendre = mpz_legendre(F::dec(a).get_mpz_t(), p.get_mpz_t());
        mpz_class const power = legendre == 1 ? F::one_mont() : legendre == -1 ? F::minus_one() : mpz_class(0);
        auto x = F::elem(a);
        bool const got = fp_issquare(&x);
        if (got != (legendre == 1) || to_mpz(x) != power)
            m.note("fp_issquare(" + hex(a) + ") = " + std::to_string(got) + ", leaves " + F::hex_of(x) +
                   "; Legendre symbol " + std::to_string(legendre));
    }
    EXPECT_EQ(m.count, 0u) << m.first;

    auto minus = F::elem(F::minus_one());
    EXPECT_FALSE(fp_issquare(&minus)) << "−1 is a square, but p ≡ 3 mod 4";
    EXPECT_EQ(to_mpz(minus), F::minus_one());
}

// ----- The constants -----------------------------------------------------------

// The sizes each set is known by.
template <class S> struct known_size;
template <> struct known_size<params512> {
    static constexpr std::size_t n = 74, pbits = 511, words = 8;
};
template <> struct known_size<params1024> {
    static constexpr std::size_t n = 130, pbits = 1020, words = 16;
};
template <> struct known_size<params1792> {
    static constexpr std::size_t n = 207, pbits = 1787, words = 28;
};
template <> struct known_size<params2048> {
    static constexpr std::size_t n = 231, pbits = 2038, words = 32;
};
template <> struct known_size<params4096> {
    static constexpr std::size_t n = 417, pbits = 4094, words = 64;
};

// The post-quantum sets follow the rule with as many primes as keep p below 2^B, B
// the set's name, and put exponents on the first 162 primes (3 … 967) only: a key
// space of 3¹⁶² ≈ 2^256.8, above 2²⁵⁶. The primes without exponents are the
// cofactor the exchanges clear from their points.
template <class S> void expect_post_quantum_table(unsigned long before_last, unsigned long last)
{
    using T = set_traits<S>;
    std::size_t const bits = static_cast<std::size_t>(set_bits<S>);
    std::string const name = std::to_string(bits);
    derived_set const &d = gmp_set<S>();
    EXPECT_LT(d.pbits, bits + 1) << name;
    EXPECT_GT(derive_set(d.primes.size() + 1).pbits, bits) << name << ": one more prime still fits below 2^B";
    ASSERT_EQ(T::num_primes, d.primes.size()) << name;
    EXPECT_EQ(S::primes[T::num_primes - 2], before_last) << name;
    EXPECT_EQ(S::primes[T::num_primes - 1], last) << name;
    EXPECT_EQ(T::key_primes, 162u) << name;
    EXPECT_EQ(S::primes[T::key_primes - 1], 967u) << name;
    EXPECT_EQ(S::bound, 1) << name;
    mpz_class space;
    mpz_ui_pow_ui(space.get_mpz_t(), 3, T::key_primes);
    EXPECT_EQ(mpz_sizeinbase(space.get_mpz_t(), 2), 257u) << name << ": 3^162 is between 2^256 and 2^257";
    mpz_class cofactor = 1;
    for (std::size_t i = T::key_primes; i < T::num_primes; ++i)
        cofactor *= S::primes[i];
    EXPECT_EQ(to_mpz(T::cofactor), cofactor) << name;
}

TEST(PostQuantumSets, TakeTheMostPrimesBelowTheirSizeAndKeysOnTheFirst162)
{
    expect_post_quantum_table<params2048>(1453, 2269);
    expect_post_quantum_table<params4096>(2879, 4153);
}

// The prime table follows its rule (GMP derives the same table on its own), p is a
// prime ≡ 3 mod 4 and the field's modulus (0 − 1 = p − 1), and every derived
// constant is what GMP computes from p.
TYPED_TEST(Fp, ConstantsFollowFromThePrimesAsGmpDerivesThem)
{
    using F = TestFixture;
    using T = set_traits<TypeParam>;
    derived_set const &d = F::set();
    mpz_class const &p = d.p;

    std::vector<unsigned long> const table(std::begin(TypeParam::primes), std::end(TypeParam::primes));
    EXPECT_EQ(table, d.primes) << "the prime table does not follow its rule";
    EXPECT_EQ(T::num_primes, known_size<TypeParam>::n);
    mpz_class prod = 4;
    for (uint32_t l : TypeParam::primes)
        prod *= l;
    EXPECT_EQ(prod - 1, p);
    EXPECT_EQ(to_mpz(T::p), p);
    EXPECT_NE(mpz_probab_prime_p(p.get_mpz_t(), 30), 0);
    EXPECT_EQ(mpz_class(p % 4), 3);
    EXPECT_EQ(T::pbits, d.pbits);
    EXPECT_EQ(T::pbits, known_size<TypeParam>::pbits);
    EXPECT_EQ(T::words, d.words);
    EXPECT_EQ(T::words, known_size<TypeParam>::words);
    EXPECT_EQ(sizeof(typename F::el), 8 * d.words);

    mpz_class const word = pow2(64);
    mpz_class inv;
    mpz_invert(inv.get_mpz_t(), p.get_mpz_t(), word.get_mpz_t());
    EXPECT_EQ(from_word(T::inv_min_p_mod_r), mod(-inv, word)) << "−p⁻¹ mod 2⁶⁴";
    EXPECT_EQ(to_mpz(T::r_mod_p), mod(d.R, p));
    EXPECT_EQ(to_mpz(T::r_squared_mod_p), mod(d.R * d.R, p));
    EXPECT_EQ(to_mpz(T::p_minus_2), p - 2);
    EXPECT_EQ(to_mpz(T::p_minus_1_halves), (p - 1) / 2);
    mpz_class root;
    mpz_sqrt(root.get_mpz_t(), p.get_mpz_t());
    EXPECT_EQ(to_mpz(T::sqrt_p), root);

    EXPECT_EQ(to_mpz(fp_one<TypeParam>), mod(d.R, p));
    EXPECT_EQ(to_mpz(fp_zero<TypeParam>), 0);

    auto const one_int = F::elem(1);
    auto minus = F::garbage();
    fp_sub3(&minus, &fp_zero<TypeParam>, &one_int);
    EXPECT_EQ(to_mpz(minus) + 1, p) << "the field computes modulo another number";
}

// The 512-bit names are the 512-bit set's.
TEST(FpConstants512, NamesOfThe512BitSet)
{
    EXPECT_EQ(to_mpz(fp_1), mod(gmp_R(), gmp_p()));
    EXPECT_EQ(to_mpz(fp_0), 0);
    EXPECT_EQ(num_primes, 74u);
    mpz_class prod = 4;
    for (uint32_t l : primes)
        prod *= l;
    EXPECT_EQ(prod - 1, gmp_p());
}

// ----- Random elements from scripted bytes ------------------------------------

struct RandomCase {
    std::string name;
    std::vector<mpz_class> draws; // 8·N bytes each, served in order
    mpz_class want;
};

// Each attempt reads 8·N bytes straight into the record, clears the bits from pbits
// up and keeps the draw exactly when it is below p, deciding at the highest word
// that differs.
TYPED_TEST(Fp, RandomRejectsDrawsNotBelowPAndUsesTheFirstOneBelow)
{
    using F = TestFixture;
    using I = typename F::uint;
    constexpr std::size_t words = F::N;
    mpz_class const &p = F::P();
    mpz_class const &R = F::R();
    mpz_class const top = pow2(F::pbits());
    mpz_class const above = R - top; // every bit from pbits up
    auto with_word = [](mpz_class const &v, std::size_t k, uint64_t w) {
        I x = from_mpz<I>(v);
        x.c[k] = w;
        return to_mpz(x);
    };
    auto word_of_p = [&](std::size_t k) { return from_mpz<I>(p).c[k]; };
    std::size_t const mid = words / 2 - 1;
    mpz_class const p_low_ones_mid_below =
        with_word((p >> (64 * (mid + 1)) << (64 * (mid + 1))) + pow2(64 * (mid + 1)) - 1, mid, word_of_p(mid) - 1);
    std::string const w_top = std::to_string(words - 1);
    RandomCase const cases[] = {
        {"p − 1 is accepted", {p - 1}, p - 1},
        {"0 is accepted", {0}, 0},
        {"p is rejected, then 9 accepted", {p, 9}, 9},
        {"the bits from pbits up are ignored", {above + 5}, 5},
        {"the top bit alone is ignored", {pow2(64 * words - 1) + 5}, 5},
        {"p with the bits from pbits up set is rejected", {above + p, 7}, 7},
        {"p + 1 (differs only in word 0) is rejected", {p + 1, 3}, 3},
        {"2^pbits − 1 is rejected", {top - 1, 4}, 4},
        {"2⁶⁴ᴺ − 1 is rejected", {R - 1, 6}, 6},
        {"top word equal, next word below p's: accepted whatever follows",
         {with_word(with_word(R - 1, words - 1, word_of_p(words - 1)), words - 2, word_of_p(words - 2) - 1)},
         with_word(with_word(R - 1, words - 1, word_of_p(words - 1)), words - 2, word_of_p(words - 2) - 1)},
        {"top word equal, next word above p's: rejected whatever follows",
         {with_word(with_word(0, words - 1, word_of_p(words - 1)), words - 2, word_of_p(words - 2) + 1), 2},
         2},
        {"words " + w_top + " … " + std::to_string(mid + 1) + " equal, word " + std::to_string(mid) +
             " below p's, the rest all ones: accepted",
         {p_low_ones_mid_below},
         p_low_ones_mid_below},
        {"top word below p's, all other bits set: accepted",
         {with_word(R - 1, words - 1, word_of_p(words - 1) - 1)},
         with_word(R - 1, words - 1, word_of_p(words - 1) - 1)},
        {"top word above p's, all other bits clear: rejected",
         {with_word(0, words - 1, word_of_p(words - 1) + 1), 1},
         1},
        {"several rejections in a row", {p, top - 1, above + p + 1, p - 2}, p - 2},
    };
    for (RandomCase const &rc : cases) {
        rng_reset();
        for (auto const &d : rc.draws) {
            I const bytes = from_mpz<I>(d);
            rng_script(&bytes, sizeof bytes);
        }
        auto x = F::garbage();
        ASSERT_TRUE(fp_random(&x));
        EXPECT_EQ(to_mpz(x), rc.want) << rc.name;
        ASSERT_EQ(rng_calls(), rc.draws.size()) << rc.name;
        for (std::size_t i = 0; i < rng_calls(); ++i)
            EXPECT_EQ(rng_call_length(i), 8 * words) << rc.name << ", request " << i;
        EXPECT_EQ(rng_script_left(), 0u) << rc.name;
    }
}

} // namespace
