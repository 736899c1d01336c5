// The N-word integers (u512, u1024, u1792) against GMP: set, bit, add and subtract
// with carry and borrow, multiplication by a word, on edge values (around 0, p, 2p
// and 2⁶⁴ᴺ, carry chains of every length) and random ones, in every aliasing the
// contracts allow. The 512-bit instance runs the u512_* names.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_util.h"
#include "u512.h"

using namespace csidh;
using namespace csidh_test;

namespace {

// The parameter set whose integers have N words, for the edges around its p.
template <std::size_t N> using set_of =
    std::conditional_t<N == 8, params512,
                       std::conditional_t<N == 16, params1024, std::conditional_t<N == 28, params1792, void>>>;

// The operations under test: the u512_* names for 8 words, the templates otherwise.
template <std::size_t N> struct ops {
    static bool add3(uint_t<N> *x, uint_t<N> const *y, uint_t<N> const *z)
    {
        if constexpr (N == 8)
            return u512_add3(x, y, z);
        else
            return uint_add3(x, y, z);
    }
    static bool sub3(uint_t<N> *x, uint_t<N> const *y, uint_t<N> const *z)
    {
        if constexpr (N == 8)
            return u512_sub3(x, y, z);
        else
            return uint_sub3(x, y, z);
    }
    static void mul3_64(uint_t<N> *x, uint_t<N> const *y, uint64_t w)
    {
        if constexpr (N == 8)
            u512_mul3_64(x, y, w);
        else
            uint_mul3_64(x, y, w);
    }
    static void set(uint_t<N> *x, uint64_t v)
    {
        if constexpr (N == 8)
            u512_set(x, v);
        else
            uint_set(x, v);
    }
    static bool bit(uint_t<N> const *x, uint64_t k)
    {
        if constexpr (N == 8)
            return u512_bit(x, k);
        else
            return uint_bit(x, k);
    }
};

template <class W> class Uint : public ::testing::Test {
protected:
    static constexpr std::size_t N = W::value;
    static constexpr unsigned long B = 64 * N;
    using U = uint_t<N>;

    static mpz_class const &top() // 2⁶⁴ᴺ
    {
        static mpz_class const t = pow2(B);
        return t;
    }
    static mpz_class wrap(mpz_class const &v) { return mod(v, top()); }
    static U rec(mpz_class const &v) { return from_mpz<U>(v); }

    // A record whose previous contents an operation must not leak into its output.
    static U garbage()
    {
        U g;
        std::memset(&g, 0xa5, sizeof g);
        return g;
    }

    // Bits in alternating runs of random length, so that long chains of carries and
    // borrows start and stop at every position, not only at word boundaries.
    static mpz_class runs(splitmix64 &gen)
    {
        mpz_class v = 0;
        unsigned long pos = 0;
        bool one = gen.next() & 1;
        while (pos < B) {
            unsigned long const len = 1 + gen.next() % 150;
            if (one)
                v += pow2(pos) * (pow2(len) - 1);
            pos += len;
            one = !one;
        }
        return wrap(v);
    }

    // 0, 1, 2⁶⁴ᴺ − 1, single words of all ones, the boundaries where a carry ripples
    // through exactly k words (2^64k − 1 and 2^64k), full high words, alternating
    // bits, long runs of ones, and the set's p and 2p with their neighbours.
    static std::vector<mpz_class> edge_values()
    {
        mpz_class const &T = top();
        std::vector<mpz_class> v = {0, 1, 2, 3, T - 1, T - 2, pow2(B - 1), pow2(B - 1) - 1};
        mpz_class const word = pow2(64) - 1;
        for (unsigned long k = 0; k < N; ++k)
            v.push_back(word << (64 * k));
        for (unsigned long k = 1; k < N; ++k) {
            v.push_back(pow2(64 * k) - 1);
            v.push_back(pow2(64 * k));
            v.push_back(T - pow2(64 * k));
        }
        v.push_back((T - 1) / 3);     // 0x5555…
        v.push_back((T - 1) / 3 * 2); // 0xaaaa…
        v.push_back(pow2(300) - pow2(100));
        v.push_back(pow2(447) - pow2(65));
        v.push_back(pow2(130) - pow2(62));
        v.push_back(pow2(B - 1) - pow2(B / 2 + 1));
        mpz_class const &p = gmp_p<set_of<N>>();
        for (int d = -1; d <= 1; ++d) {
            v.push_back(p + d);
            v.push_back(2 * p + d);
        }
        return v;
    }

    // Edge values, then uniform and run-structured random values.
    static std::vector<mpz_class> test_values(std::size_t random_count)
    {
        std::vector<mpz_class> v = edge_values();
        splitmix64 gen(512 + N);
        for (std::size_t i = 0; i < random_count; ++i)
            v.push_back(i % 2 ? gen.bits(B) : runs(gen));
        return v;
    }

    // Pairs: all edge pairs, then random pairs and the random pairs whose sums and
    // differences sit on the 2⁶⁴ᴺ boundary (y + ~y, y + (2⁶⁴ᴺ − y), y − y, y − (y + 1)).
    static std::vector<std::pair<mpz_class, mpz_class>> test_pairs()
    {
        std::vector<std::pair<mpz_class, mpz_class>> pairs;
        std::vector<mpz_class> const edges = edge_values();
        for (auto const &y : edges)
            for (auto const &z : edges)
                pairs.emplace_back(y, z);
        splitmix64 gen(2 + N);
        for (int i = 0; i < 300; ++i) {
            mpz_class const y = i % 2 ? gen.bits(B) : runs(gen);
            mpz_class const z = i % 3 ? gen.bits(B) : runs(gen);
            pairs.emplace_back(y, z);
            pairs.emplace_back(y, top() - 1 - y);
            pairs.emplace_back(y, wrap(top() - y));
            pairs.emplace_back(y, y);
            pairs.emplace_back(y, wrap(y + 1));
        }
        return pairs;
    }

    // x = y op z with the carry or borrow, in every aliasing.
    static void check_add_sub(char const *op_name, bool (*op)(U *, U const *, U const *), bool subtract)
    {
        auto const pairs = test_pairs();
        auto const values = test_values(100);
        for (aliasing const &al : aliasings) {
            mismatches m;
            auto check = [&](mpz_class const &y, mpz_class const &z) {
                mpz_class const exact = subtract ? mpz_class(y - z) : mpz_class(y + z);
                bool const flag = subtract ? exact < 0 : exact >= top();
                mpz_class const want = wrap(exact);
                auto const o = run_aliased(al, op, rec(y), rec(z), garbage());
                if (to_mpz(o.x) != want || o.flag != flag || !o.inputs_kept)
                    m.note(std::string(op_name) + "(" + hex(y) + ", " + hex(z) + ") = " + hex(to_mpz(o.x)) + " flag " +
                           std::to_string(o.flag) + (o.inputs_kept ? "" : ", input overwritten") + "; want " +
                           hex(want) + " flag " + std::to_string(flag));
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
};

template <std::size_t N> using words = std::integral_constant<std::size_t, N>;
using WordCounts = ::testing::Types<words<8>, words<16>, words<28>>;

struct WordCountNames {
    template <class W> static std::string GetName(int) { return "u" + std::to_string(64 * W::value); }
};

TYPED_TEST_SUITE(Uint, WordCounts, WordCountNames);

TYPED_TEST(Uint, Add3MatchesGmpWithCarryInEveryAliasing)
{
    TestFixture::check_add_sub("add3", ops<TestFixture::N>::add3, false);
}

TYPED_TEST(Uint, Sub3MatchesGmpWithBorrowInEveryAliasing)
{
    TestFixture::check_add_sub("sub3", ops<TestFixture::N>::sub3, true);
}

TYPED_TEST(Uint, Mul3_64MatchesGmpModulo2To64NInPlaceAndNot)
{
    using Rec = typename TestFixture::U;
    std::vector<uint64_t> ws = {
        0, 1, 2, 3, 587, uint64_t{1} << 32, uint64_t{1} << 63, ~uint64_t{0}, ~uint64_t{0} - 1, 0x5555555555555555};
    splitmix64 gen(64);
    for (int i = 0; i < 10; ++i)
        ws.push_back(gen.next());
    mismatches distinct, in_place;
    for (auto const &y : TestFixture::test_values(100)) {
        for (uint64_t w : ws) {
            mpz_class const want = TestFixture::wrap(y * from_word(w));
            Rec const a = TestFixture::rec(y);
            Rec out = TestFixture::garbage();
            ops<TestFixture::N>::mul3_64(&out, &a, w);
            std::string const what = hex(y) + " * " + std::to_string(w) + ", want " + hex(want);
            if (to_mpz(out) != want || to_mpz(a) != y)
                distinct.note(what + ", got " + hex(to_mpz(out)));
            Rec x = TestFixture::rec(y);
            ops<TestFixture::N>::mul3_64(&x, &x, w);
            if (to_mpz(x) != want)
                in_place.note(what + ", got " + hex(to_mpz(x)));
        }
    }
    EXPECT_EQ(distinct.count, 0u) << distinct.first;
    EXPECT_EQ(in_place.count, 0u) << in_place.first;
}

TYPED_TEST(Uint, SetSetsWordZeroAndClearsTheOthers)
{
    for (uint64_t v :
         {uint64_t{0}, uint64_t{1}, uint64_t{0x8000000000000000}, ~uint64_t{0}, uint64_t{0x0123456789abcdef}}) {
        auto x = TestFixture::garbage();
        ops<TestFixture::N>::set(&x, v);
        EXPECT_EQ(to_mpz(x), from_word(v)) << v;
    }
}

TYPED_TEST(Uint, BitReadsEveryBitAsGmpDoes)
{
    constexpr unsigned long bits = TestFixture::B;
    std::vector<mpz_class> values = TestFixture::test_values(20);
    for (unsigned long k = 0; k < bits; ++k)
        values.push_back(pow2(k));
    mismatches m;
    for (auto const &v : values) {
        auto const x = TestFixture::rec(v);
        for (uint64_t k = 0; k < bits; ++k)
            if (ops<TestFixture::N>::bit(&x, k) != (mpz_tstbit(v.get_mpz_t(), k) != 0))
                m.note("bit " + std::to_string(k) + " of " + hex(v));
    }
    EXPECT_EQ(m.count, 0u) << m.first;
}

TEST(U512Constants, OneIsTheInteger1)
{
    EXPECT_EQ(to_mpz(u512_1), 1);
}

} // namespace
