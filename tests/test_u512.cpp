// 512-bit integers against GMP: set, bit, add and subtract with carry and borrow,
// multiplication by a word, on edge values and random ones, in every aliasing the
// contracts allow.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gmp_util.h"
#include "u512.h"

using namespace csidh;

namespace {

mpz_class pow2(unsigned long k)
{
    mpz_class r;
    mpz_ui_pow_ui(r.get_mpz_t(), 2, k);
    return r;
}

mpz_class const two512 = pow2(512);

mpz_class mod512(mpz_class v)
{
    mpz_fdiv_r_2exp(v.get_mpz_t(), v.get_mpz_t(), 512);
    return v;
}

std::string hex(mpz_class const &v)
{
    return "0x" + v.get_str(16);
}

u512 rec(mpz_class const &v)
{
    return from_mpz<u512>(v);
}

// A record whose previous contents an operation must not leak into its output.
u512 garbage()
{
    u512 g;
    std::memset(&g, 0xa5, sizeof g);
    return g;
}

// Bits in alternating runs of random length, so that long chains of carries and
// borrows start and stop at every position, not only at word boundaries.
mpz_class runs(std::mt19937_64 &gen)
{
    mpz_class v = 0;
    unsigned long pos = 0;
    bool one = gen() & 1;
    while (pos < 512) {
        unsigned long const len = 1 + gen() % 150;
        if (one)
            v += pow2(pos) * (pow2(len) - 1);
        pos += len;
        one = !one;
    }
    return mod512(v);
}

mpz_class uniform(std::mt19937_64 &gen)
{
    mpz_class v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 64) + mpz_class(std::to_string(gen()));
    return v;
}

// 0, 1, 2⁵¹² − 1, single words of all ones, the boundaries where a carry ripples
// through exactly k words (2^64k − 1 and 2^64k), full high words, alternating
// bits and long runs of ones.
std::vector<mpz_class> edge_values()
{
    std::vector<mpz_class> v = {0, 1, 2, 3, two512 - 1, two512 - 2, pow2(511), pow2(511) - 1};
    mpz_class const word = pow2(64) - 1;
    for (unsigned long k = 0; k < 8; ++k)
        v.push_back(word << (64 * k));
    for (unsigned long k = 1; k < 8; ++k) {
        v.push_back(pow2(64 * k) - 1);
        v.push_back(pow2(64 * k));
        v.push_back(two512 - pow2(64 * k));
    }
    v.push_back((two512 - 1) / 3);     // 0x5555…
    v.push_back((two512 - 1) / 3 * 2); // 0xaaaa…
    v.push_back(pow2(300) - pow2(100));
    v.push_back(pow2(447) - pow2(65));
    v.push_back(pow2(130) - pow2(62));
    return v;
}

// Edge values, then uniform and run-structured random values.
std::vector<mpz_class> test_values(std::size_t random_count)
{
    std::vector<mpz_class> v = edge_values();
    std::mt19937_64 gen(512);
    for (std::size_t i = 0; i < random_count; ++i)
        v.push_back(i % 2 ? uniform(gen) : runs(gen));
    return v;
}

// Pairs: all edge pairs, then random pairs and the random pairs whose sums and
// differences sit on the 2⁵¹² boundary (y + ~y, y + (2⁵¹² − y), y − y, y − (y + 1)).
std::vector<std::pair<mpz_class, mpz_class>> test_pairs()
{
    std::vector<std::pair<mpz_class, mpz_class>> pairs;
    std::vector<mpz_class> const edges = edge_values();
    for (auto const &y : edges)
        for (auto const &z : edges)
            pairs.emplace_back(y, z);
    std::mt19937_64 gen(2);
    for (int i = 0; i < 300; ++i) {
        mpz_class const y = i % 2 ? uniform(gen) : runs(gen);
        mpz_class const z = i % 3 ? uniform(gen) : runs(gen);
        pairs.emplace_back(y, z);
        pairs.emplace_back(y, two512 - 1 - y);
        pairs.emplace_back(y, mod512(two512 - y));
        pairs.emplace_back(y, y);
        pairs.emplace_back(y, mod512(y + 1));
    }
    return pairs;
}

// Collects the mismatches of one loop and reports how many and the first.
struct Mismatches {
    std::size_t count = 0;
    std::string first;
    void note(std::string what)
    {
        if (count++ == 0)
            first = std::move(what);
    }
};

// x = y op z with the carry or borrow, in the four aliasings of the output.
using AddSub = bool (*)(u512 *, u512 const *, u512 const *);

struct Outcome {
    u512 x;
    bool flag;
    bool inputs_kept; // the input records that are not the output still hold y and z
};

struct Aliasing {
    char const *name;
    bool same_inputs; // y and z are one record (run with z = y)
    Outcome (*run)(AddSub op, mpz_class const &y, mpz_class const &z);
};

Aliasing const aliasings[] = {
    {"x, y, z distinct", false,
     [](AddSub op, mpz_class const &y, mpz_class const &z) {
         u512 const a = rec(y), b = rec(z);
         Outcome o{garbage(), false, false};
         o.flag = op(&o.x, &a, &b);
         o.inputs_kept = to_mpz(a) == y && to_mpz(b) == z;
         return o;
     }},
    {"x is y", false,
     [](AddSub op, mpz_class const &y, mpz_class const &z) {
         u512 const b = rec(z);
         Outcome o{rec(y), false, false};
         o.flag = op(&o.x, &o.x, &b);
         o.inputs_kept = to_mpz(b) == z;
         return o;
     }},
    {"x is z", false,
     [](AddSub op, mpz_class const &y, mpz_class const &z) {
         u512 const a = rec(y);
         Outcome o{rec(z), false, false};
         o.flag = op(&o.x, &a, &o.x);
         o.inputs_kept = to_mpz(a) == y;
         return o;
     }},
    {"x, y, z one record", true,
     [](AddSub op, mpz_class const &y, mpz_class const &) {
         Outcome o{rec(y), false, true};
         o.flag = op(&o.x, &o.x, &o.x);
         return o;
     }},
};

void check_add_sub(char const *op_name, AddSub op, bool subtract)
{
    auto const pairs = test_pairs();
    auto const values = test_values(100);
    for (Aliasing const &al : aliasings) {
        Mismatches m;
        auto check = [&](mpz_class const &y, mpz_class const &z) {
            mpz_class const exact = subtract ? mpz_class(y - z) : mpz_class(y + z);
            bool const flag = subtract ? exact < 0 : exact >= two512;
            mpz_class const want = mod512(exact);
            Outcome const o = al.run(op, y, z);
            if (to_mpz(o.x) != want || o.flag != flag || !o.inputs_kept)
                m.note(std::string(op_name) + "(" + hex(y) + ", " + hex(z) + ") = " + hex(to_mpz(o.x)) + " flag " +
                       std::to_string(o.flag) + (o.inputs_kept ? "" : ", input overwritten") + "; want " + hex(want) +
                       " flag " + std::to_string(flag));
        };
        if (al.same_inputs)
            for (auto const &y : values)
                check(y, y);
        else
            for (auto const &[y, z] : pairs)
                check(y, z);
        EXPECT_EQ(m.count, 0u) << op_name << ", " << al.name << "; first: " << m.first;
    }
}

TEST(U512Add3, MatchesGmpWithCarryInEveryAliasing)
{
    check_add_sub("u512_add3", u512_add3, false);
}

TEST(U512Sub3, MatchesGmpWithBorrowInEveryAliasing)
{
    check_add_sub("u512_sub3", u512_sub3, true);
}

TEST(U512Mul3_64, MatchesGmpModulo2To512InPlaceAndNot)
{
    std::vector<uint64_t> words = {
        0, 1, 2, 3, 587, uint64_t{1} << 32, uint64_t{1} << 63, ~uint64_t{0}, ~uint64_t{0} - 1, 0x5555555555555555};
    std::mt19937_64 gen(64);
    for (int i = 0; i < 10; ++i)
        words.push_back(gen());
    Mismatches distinct, in_place;
    for (auto const &y : test_values(100)) {
        for (uint64_t w : words) {
            mpz_class const want = mod512(y * mpz_class(std::to_string(w)));
            u512 const a = rec(y);
            u512 out = garbage();
            u512_mul3_64(&out, &a, w);
            std::string const what = hex(y) + " * " + std::to_string(w) + ", want " + hex(want);
            if (to_mpz(out) != want || to_mpz(a) != y)
                distinct.note(what + ", got " + hex(to_mpz(out)));
            u512 x = rec(y);
            u512_mul3_64(&x, &x, w);
            if (to_mpz(x) != want)
                in_place.note(what + ", got " + hex(to_mpz(x)));
        }
    }
    EXPECT_EQ(distinct.count, 0u) << distinct.first;
    EXPECT_EQ(in_place.count, 0u) << in_place.first;
}

TEST(U512Set, SetsWordZeroAndClearsTheOthers)
{
    for (uint64_t v :
         {uint64_t{0}, uint64_t{1}, uint64_t{0x8000000000000000}, ~uint64_t{0}, uint64_t{0x0123456789abcdef}}) {
        u512 x = garbage();
        u512_set(&x, v);
        EXPECT_EQ(to_mpz(x), mpz_class(std::to_string(v))) << v;
    }
    EXPECT_EQ(to_mpz(u512_1), 1);
}

TEST(U512Bit, ReadsEveryBitAsGmpDoes)
{
    std::vector<mpz_class> values = test_values(20);
    for (unsigned long k = 0; k < 512; ++k)
        values.push_back(pow2(k));
    Mismatches m;
    for (auto const &v : values) {
        u512 const x = rec(v);
        for (uint64_t k = 0; k < 512; ++k)
            if (u512_bit(&x, k) != (mpz_tstbit(v.get_mpz_t(), k) != 0))
                m.note("bit " + std::to_string(k) + " of " + hex(v));
    }
    EXPECT_EQ(m.count, 0u) << m.first;
}

} // namespace
