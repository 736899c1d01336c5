// The prime field against GMP: every operation on representatives at the edges
// (0, 1, p − 1, the Montgomery one and minus one, …) and on random elements, in
// every aliasing the contracts allow; the inputs that may be unreduced (first factor
// of the product, encoding, decoding) up to 2⁵¹² − 1; the constants' relations; and
// the rejection sampling of random elements from scripted bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "csidh.h"
#include "fp.h"
#include "gmp_util.h"
#include "scripted_rng.h"
#include "u512.h"

using namespace csidh;

namespace {

mpz_class const &P = gmp_p();

mpz_class pow2(unsigned long k)
{
    mpz_class r;
    mpz_ui_pow_ui(r.get_mpz_t(), 2, k);
    return r;
}

mpz_class const R = pow2(512);
mpz_class const R_inv = [] {
    mpz_class r;
    mpz_invert(r.get_mpz_t(), R.get_mpz_t(), P.get_mpz_t());
    return r;
}();

mpz_class mod_p(mpz_class const &v)
{
    mpz_class r;
    mpz_mod(r.get_mpz_t(), v.get_mpz_t(), P.get_mpz_t());
    return r;
}

// The oracles, on representatives (Montgomery product for the multiplication).
mpz_class add(mpz_class const &a, mpz_class const &b)
{
    return mod_p(a + b);
}
mpz_class sub(mpz_class const &a, mpz_class const &b)
{
    return mod_p(a - b);
}
mpz_class mont(mpz_class const &a, mpz_class const &b)
{
    return mod_p(a * b * R_inv);
}
mpz_class enc(mpz_class const &v)
{
    return mod_p(v * R);
}
mpz_class dec(mpz_class const &v)
{
    return mod_p(v * R_inv);
}

std::string hex(mpz_class const &v)
{
    return "0x" + v.get_str(16);
}
std::string hex(fp const &x)
{
    return hex(to_mpz(x));
}

fp elem(mpz_class const &v)
{
    return from_mpz<fp>(v);
}

fp garbage()
{
    fp g;
    std::memset(&g, 0x5a, sizeof g);
    return g;
}

mpz_class uniform512(std::mt19937_64 &gen)
{
    mpz_class v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 64) + mpz_class(std::to_string(gen()));
    return v;
}

mpz_class const one_mont = mod_p(R);      // fp_1 as an integer
mpz_class const minus_one = P - one_mont; // the representative of −1

// Reduced representatives: the ends of the range, the Montgomery one and minus one,
// the halves of p, single high or low words, p with a word cleared.
std::vector<mpz_class> edge_field_values()
{
    return {0,
            1,
            2,
            P - 1,
            P - 2,
            (P - 1) / 2,
            (P + 1) / 2,
            one_mont,
            minus_one,
            one_mont + 1,
            pow2(64) - 1,
            pow2(64),
            pow2(448) - 1,
            pow2(510),
            P - pow2(64),
            P - (P % pow2(64)),
            P - pow2(448),
            mod_p(pow2(511) - 1)};
}

std::vector<mpz_class> random_field_values(std::size_t count)
{
    std::vector<mpz_class> v;
    std::mt19937_64 gen(7);
    for (std::size_t i = 0; i < count; ++i)
        v.push_back(mod_p(uniform512(gen)));
    return v;
}

std::vector<mpz_class> field_values(std::size_t random_count)
{
    std::vector<mpz_class> v = edge_field_values();
    for (auto const &r : random_field_values(random_count))
        v.push_back(r);
    return v;
}

// Any 512-bit integers, for the inputs whose contract allows unreduced values.
std::vector<mpz_class> wide_values()
{
    std::vector<mpz_class> v = {0, 1, P - 1, P, P + 1, 2 * P - 1, 2 * P, pow2(511), R - P, R - 1};
    std::mt19937_64 gen(11);
    for (int i = 0; i < 20; ++i)
        v.push_back(uniform512(gen));
    return v;
}

struct Mismatches {
    std::size_t count = 0;
    std::string first;
    void note(std::string what)
    {
        if (count++ == 0)
            first = std::move(what);
    }
};

// One calling form of a binary operation. Forms with `same` pass one record as
// both operands and are checked against oracle(a, a).
struct Outcome {
    fp x;
    bool inputs_kept = true; // input records other than the output are unchanged
};

struct Form {
    char const *name;
    mpz_class (*oracle)(mpz_class const &, mpz_class const &);
    bool same;
    Outcome (*run)(fp const &a, fp const &b);
};

bool eq(fp const &x, fp const &y)
{
    return std::memcmp(&x, &y, sizeof x) == 0;
}

Form const forms[] = {
    {"fp_add3(x, a, b)", add, false,
     [](fp const &a, fp const &b) {
         fp const y = a, z = b;
         Outcome o{garbage()};
         fp_add3(&o.x, &y, &z);
         o.inputs_kept = eq(y, a) && eq(z, b);
         return o;
     }},
    {"fp_add3(a, a, b)", add, false,
     [](fp const &a, fp const &b) {
         fp const z = b;
         Outcome o{a};
         fp_add3(&o.x, &o.x, &z);
         o.inputs_kept = eq(z, b);
         return o;
     }},
    {"fp_add3(b, a, b)", add, false,
     [](fp const &a, fp const &b) {
         fp const y = a;
         Outcome o{b};
         fp_add3(&o.x, &y, &o.x);
         o.inputs_kept = eq(y, a);
         return o;
     }},
    {"fp_add3(a, a, a)", add, true,
     [](fp const &a, fp const &) {
         Outcome o{a};
         fp_add3(&o.x, &o.x, &o.x);
         return o;
     }},
    {"fp_add2(a, b)", add, false,
     [](fp const &a, fp const &b) {
         fp const y = b;
         Outcome o{a};
         fp_add2(&o.x, &y);
         o.inputs_kept = eq(y, b);
         return o;
     }},
    {"fp_add2(a, a)", add, true,
     [](fp const &a, fp const &) {
         Outcome o{a};
         fp_add2(&o.x, &o.x);
         return o;
     }},
    {"fp_sub3(x, a, b)", sub, false,
     [](fp const &a, fp const &b) {
         fp const y = a, z = b;
         Outcome o{garbage()};
         fp_sub3(&o.x, &y, &z);
         o.inputs_kept = eq(y, a) && eq(z, b);
         return o;
     }},
    {"fp_sub3(a, a, b)", sub, false,
     [](fp const &a, fp const &b) {
         fp const z = b;
         Outcome o{a};
         fp_sub3(&o.x, &o.x, &z);
         o.inputs_kept = eq(z, b);
         return o;
     }},
    {"fp_sub3(b, a, b)", sub, false,
     [](fp const &a, fp const &b) {
         fp const y = a;
         Outcome o{b};
         fp_sub3(&o.x, &y, &o.x);
         o.inputs_kept = eq(y, a);
         return o;
     }},
    {"fp_sub3(a, a, a)", sub, true,
     [](fp const &a, fp const &) {
         Outcome o{a};
         fp_sub3(&o.x, &o.x, &o.x);
         return o;
     }},
    {"fp_sub2(a, b)", sub, false,
     [](fp const &a, fp const &b) {
         fp const y = b;
         Outcome o{a};
         fp_sub2(&o.x, &y);
         o.inputs_kept = eq(y, b);
         return o;
     }},
    {"fp_sub2(a, a)", sub, true,
     [](fp const &a, fp const &) {
         Outcome o{a};
         fp_sub2(&o.x, &o.x);
         return o;
     }},
    {"fp_mul3(x, a, b)", mont, false,
     [](fp const &a, fp const &b) {
         fp const y = a, z = b;
         Outcome o{garbage()};
         fp_mul3(&o.x, &y, &z);
         o.inputs_kept = eq(y, a) && eq(z, b);
         return o;
     }},
    {"fp_mul3(a, a, b)", mont, false,
     [](fp const &a, fp const &b) {
         fp const z = b;
         Outcome o{a};
         fp_mul3(&o.x, &o.x, &z);
         o.inputs_kept = eq(z, b);
         return o;
     }},
    {"fp_mul3(b, a, b)", mont, false,
     [](fp const &a, fp const &b) {
         fp const y = a;
         Outcome o{b};
         fp_mul3(&o.x, &y, &o.x);
         o.inputs_kept = eq(y, a);
         return o;
     }},
    {"fp_mul3(a, a, a)", mont, true,
     [](fp const &a, fp const &) {
         Outcome o{a};
         fp_mul3(&o.x, &o.x, &o.x);
         return o;
     }},
    {"fp_mul2(a, b)", mont, false,
     [](fp const &a, fp const &b) {
         fp const y = b;
         Outcome o{a};
         fp_mul2(&o.x, &y);
         o.inputs_kept = eq(y, b);
         return o;
     }},
    {"fp_mul2(a, a)", mont, true,
     [](fp const &a, fp const &) {
         Outcome o{a};
         fp_mul2(&o.x, &o.x);
         return o;
     }},
    {"fp_sq2(x, a)", mont, true,
     [](fp const &a, fp const &) {
         fp const y = a;
         Outcome o{garbage()};
         fp_sq2(&o.x, &y);
         o.inputs_kept = eq(y, a);
         return o;
     }},
    {"fp_sq2(a, a)", mont, true,
     [](fp const &a, fp const &) {
         Outcome o{a};
         fp_sq2(&o.x, &o.x);
         return o;
     }},
    {"fp_sq1(a)", mont, true,
     [](fp const &a, fp const &) {
         Outcome o{a};
         fp_sq1(&o.x);
         return o;
     }},
};

// Sums, differences and products of reduced elements are fully reduced and equal
// GMP's, whichever records the output shares.
TEST(FpArithmetic, MatchesGmpOnReducedInputsInEveryAliasing)
{
    std::vector<mpz_class> const values = field_values(60);
    std::vector<mpz_class> const edges = edge_field_values(), randoms = random_field_values(60);
    std::vector<std::pair<mpz_class, mpz_class>> pairs;
    for (auto const &a : edges)
        for (auto const &b : edges)
            pairs.emplace_back(a, b);
    for (std::size_t i = 0; i + 1 < randoms.size(); ++i) {
        mpz_class const &a = randoms[i];
        pairs.emplace_back(a, randoms[i + 1]);
        pairs.emplace_back(a, P - a);        // sums to exactly p
        pairs.emplace_back(a, mod_p(a + 1)); // differs by one
        pairs.emplace_back(a, edges[i % edges.size()]);
    }
    for (Form const &f : forms) {
        Mismatches m;
        auto check = [&](mpz_class const &a, mpz_class const &b) {
            mpz_class const want = f.oracle(a, b);
            Outcome const o = f.run(elem(a), elem(b));
            if (to_mpz(o.x) != want || !o.inputs_kept)
                m.note("a = " + hex(a) + ", b = " + hex(b) + ": got " + hex(o.x) +
                       (o.inputs_kept ? "" : " (an input was overwritten)") + ", want " + hex(want));
        };
        if (f.same)
            for (auto const &a : values)
                check(a, a);
        else
            for (auto const &[a, b] : pairs)
                check(a, b);
        EXPECT_EQ(m.count, 0u) << f.name << "; first: " << m.first;
    }
}

// The first factor may be any 512-bit integer: the product is still the fully
// reduced Montgomery product, in place or not.
TEST(FpMul3, AcceptsAnyIntegerAsFirstFactor)
{
    std::vector<mpz_class> const zs = field_values(10);
    Mismatches m;
    for (auto const &y : wide_values()) {
        for (auto const &z : zs) {
            mpz_class const want = mont(y, z);
            fp const a = elem(y), b = elem(z);
            fp x = garbage();
            fp_mul3(&x, &a, &b);
            fp in_y = a, in_z = b, via_mul2 = b;
            fp_mul3(&in_y, &in_y, &b);
            fp_mul3(&in_z, &a, &in_z);
            fp_mul2(&via_mul2, &a); // the output is the second factor
            for (auto const &[name, got] : {std::pair{"fp_mul3(x, y, z)", x}, std::pair{"fp_mul3(y, y, z)", in_y},
                                            std::pair{"fp_mul3(z, y, z)", in_z}, std::pair{"fp_mul2(z, y)", via_mul2}})
                if (to_mpz(got) != want)
                    m.note(std::string(name) + " with y = " + hex(y) + ", z = " + hex(z) + ": got " + hex(got) +
                           ", want " + hex(want));
        }
    }
    EXPECT_EQ(m.count, 0u) << m.first;
}

TEST(FpEncDec, MapAnyIntegerToTheReducedRepresentativeAndBack)
{
    Mismatches m;
    for (auto const &v : wide_values()) {
        u512 const y = from_mpz<u512>(v);
        fp e = garbage();
        fp_enc(&e, &y);
        if (to_mpz(e) != enc(v) || to_mpz(y) != v)
            m.note("fp_enc(" + hex(v) + ") = " + hex(e) + ", want " + hex(enc(v)));

        fp const f = from_mpz<fp>(v);
        u512 d;
        std::memset(&d, 0x5a, sizeof d);
        fp_dec(&d, &f);
        if (to_mpz(d) != dec(v) || to_mpz(f) != v)
            m.note("fp_dec(" + hex(v) + ") = " + hex(to_mpz(d)) + ", want " + hex(dec(v)));
    }
    EXPECT_EQ(m.count, 0u) << m.first;
}

TEST(FpSet, GivesTheElementOfTheWord)
{
    for (uint64_t v :
         {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{587}, ~uint64_t{0}, uint64_t{0x8000000000000001}}) {
        fp x = garbage();
        fp_set(&x, v);
        EXPECT_EQ(to_mpz(x), enc(mpz_class(std::to_string(v)))) << v;
    }
}

TEST(FpCopyAndCswap, MoveWholeRecordsExactlyWhenAsked)
{
    std::vector<mpz_class> const values = field_values(6);
    for (std::size_t i = 0; i + 1 < values.size(); ++i) {
        fp const a = elem(values[i]), b = elem(values[i + 1]);
        fp x = garbage();
        fp_copy(&x, &a);
        EXPECT_TRUE(eq(x, a)) << "fp_copy of " << hex(a);
        fp_copy(&x, &x);
        EXPECT_TRUE(eq(x, a)) << "fp_copy in place of " << hex(a);

        fp s = a, t = b;
        fp_cswap(&s, &t, false);
        EXPECT_TRUE(eq(s, a) && eq(t, b)) << "fp_cswap with 0 moved " << hex(a) << ", " << hex(b);
        fp_cswap(&s, &t, true);
        EXPECT_TRUE(eq(s, b) && eq(t, a)) << "fp_cswap with 1 did not exchange " << hex(a) << ", " << hex(b);
        for (bool c : {false, true}) {
            fp u = a;
            fp_cswap(&u, &u, c);
            EXPECT_TRUE(eq(u, a)) << "fp_cswap of one record with " << c << " changed " << hex(a);
        }
    }
}

TEST(FpInv, InvertsNonZeroElementsAndKeepsZero)
{
    Mismatches m;
    for (auto const &a : field_values(20)) {
        mpz_class want = 0;
        if (a != 0) {
            mpz_class const plain = dec(a);
            mpz_class inv;
            mpz_invert(inv.get_mpz_t(), plain.get_mpz_t(), P.get_mpz_t());
            want = enc(inv);
        }
        fp x = elem(a);
        fp_inv(&x);
        if (to_mpz(x) != want)
            m.note("fp_inv(" + hex(a) + ") = " + hex(x) + ", want " + hex(want));
    }
    EXPECT_EQ(m.count, 0u) << m.first;
}

// Euler's criterion: true exactly for non-zero squares; the argument becomes one,
// minus one or zero. Squares and their negatives (p ≡ 3 mod 4: −1 is no square) are
// both represented.
TEST(FpIssquare, AgreesWithTheLegendreSymbolAndLeavesThePower)
{
    std::vector<mpz_class> values = field_values(20);
    std::mt19937_64 gen(5);
    for (int i = 0; i < 10; ++i) {
        mpz_class const s = enc(mod_p(uniform512(gen) * uniform512(gen)));
        mpz_class const sq = mont(s, s);
        values.push_back(sq);
        values.push_back(mod_p(P - sq));
    }
    Mismatches m;
    for (auto const &a : values) {
        int const legendre = mpz_legendre(dec(a).get_mpz_t(), P.get_mpz_t());
        mpz_class const power = legendre == 1 ? one_mont : legendre == -1 ? minus_one : mpz_class(0);
        fp x = elem(a);
        bool const got = fp_issquare(&x);
        if (got != (legendre == 1) || to_mpz(x) != power)
            m.note("fp_issquare(" + hex(a) + ") = " + std::to_string(got) + ", leaves " + hex(x) +
                   "; Legendre symbol " + std::to_string(legendre));
    }
    EXPECT_EQ(m.count, 0u) << m.first;
}

// p = 4·∏ primes − 1 is the field's modulus (0 − 1 = p − 1), a 511-bit prime with
// p ≡ 3 mod 4, and fp_1 is 2⁵¹² mod p.
TEST(FpConstants, ModulusAndOneFollowFromThePrimes)
{
    mpz_class prod = 4;
    for (uint32_t l : primes)
        prod *= l;
    mpz_class const p = prod - 1;
    EXPECT_EQ(p, P);
    EXPECT_NE(mpz_probab_prime_p(p.get_mpz_t(), 30), 0);
    EXPECT_EQ(mpz_sizeinbase(p.get_mpz_t(), 2), 511u);
    EXPECT_EQ(mpz_class(p % 4), 3);

    fp const one_int = elem(1);
    fp minus = garbage();
    fp_sub3(&minus, &fp_0, &one_int);
    EXPECT_EQ(to_mpz(minus) + 1, p) << "the field computes modulo another number";

    EXPECT_EQ(to_mpz(fp_1), mod_p(R));
    EXPECT_EQ(to_mpz(fp_0), 0);
}

// ----- Random elements from scripted bytes ------------------------------------

mpz_class with_word(mpz_class const &v, unsigned k, uint64_t w)
{
    u512 x = from_mpz<u512>(v);
    x.c[k] = w;
    return to_mpz(x);
}

uint64_t word_of_p(unsigned k)
{
    return from_mpz<u512>(P).c[k];
}

struct RandomCase {
    char const *name;
    std::vector<mpz_class> draws; // 64 bytes each, served in order
    mpz_class want;
};

// Each attempt reads 64 bytes straight into the record, drops bit 511 and keeps the
// draw exactly when it is below p, deciding at the highest word that differs.
TEST(FpRandom, RejectsDrawsNotBelowPAndUsesTheFirstOneBelow)
{
    mpz_class const top = pow2(511);
    mpz_class const p_low_ones_word3_below = with_word((P >> 256 << 256) + pow2(256) - 1, 3, word_of_p(3) - 1);
    RandomCase const cases[] = {
        {"p − 1 is accepted", {P - 1}, P - 1},
        {"0 is accepted", {0}, 0},
        {"p is rejected, then 9 accepted", {P, 9}, 9},
        {"bit 511 is ignored", {top + 5}, 5},
        {"p with bit 511 set is rejected", {top + P, 7}, 7},
        {"p + 1 (differs only in word 0) is rejected", {P + 1, 3}, 3},
        {"2⁵¹¹ − 1 is rejected", {top - 1, 4}, 4},
        {"top word equal, next word below p's: accepted whatever follows",
         {with_word(with_word(R - 1, 7, word_of_p(7)), 6, word_of_p(6) - 1)},
         with_word(with_word(R - 1, 7, word_of_p(7)), 6, word_of_p(6) - 1)},
        {"top word equal, next word above p's: rejected whatever follows",
         {with_word(with_word(0, 7, word_of_p(7)), 6, word_of_p(6) + 1), 2},
         2},
        {"words 7 … 4 equal, word 3 below p's, the rest all ones: accepted",
         {p_low_ones_word3_below},
         p_low_ones_word3_below},
        {"top word below p's, all other bits set: accepted",
         {with_word(R - 1, 7, word_of_p(7) - 1)},
         with_word(R - 1, 7, word_of_p(7) - 1)},
        {"top word above p's, all other bits clear: rejected", {with_word(0, 7, word_of_p(7) + 1), 1}, 1},
        {"several rejections in a row", {P, top - 1, top + P + 1, P - 2}, P - 2},
    };
    for (RandomCase const &rc : cases) {
        rng_reset();
        for (auto const &d : rc.draws) {
            u512 const bytes = from_mpz<u512>(d);
            rng_script(&bytes, sizeof bytes);
        }
        fp x = garbage();
        fp_random(&x);
        EXPECT_EQ(to_mpz(x), rc.want) << rc.name;
        ASSERT_EQ(rng_calls(), rc.draws.size()) << rc.name;
        for (std::size_t i = 0; i < rng_calls(); ++i)
            EXPECT_EQ(rng_call_length(i), 64u) << rc.name << ", request " << i;
        EXPECT_EQ(rng_script_left(), 0u) << rc.name;
    }
}

} // namespace
