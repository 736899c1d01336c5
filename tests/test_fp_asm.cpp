// The generated field assembly of every parameter set against GMP: the Montgomery
// product, the sum and the difference modulo p at the edges (0, 1, p − 1, p − 2,
// first factors up to 2^(64N) − 1), on inputs whose words are 0, 1 or all ones to
// stress the carry chains, and on random elements; in every aliasing the contracts
// allow, with guard words around the output to catch stray stores.
// p = 4·∏ℓ − 1 is derived here with GMP from the parameter set's primes.

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "fp_asm.h"
#include "params.h"

namespace {

using op_fn = void (*)(uint64_t *, uint64_t const *, uint64_t const *);

struct FieldAsm {
    char const *name;
    std::span<uint32_t const> primes;
    unsigned bits; // bit length of p
    op_fn mul, add, sub;
};

FieldAsm const fields[] = {
    {"p512", csidh::params512::primes, 511, csidh_fp512_mul3_adx, csidh_fp512_add3_adx, csidh_fp512_sub3_adx},
    {"p1024", csidh::params1024::primes, 1020, csidh_fp1024_mul3_adx, csidh_fp1024_add3_adx, csidh_fp1024_sub3_adx},
    {"p1792", csidh::params1792::primes, 1787, csidh_fp1792_mul3_adx, csidh_fp1792_add3_adx, csidh_fp1792_sub3_adx},
    {"p2048", csidh::params2048::primes, 2038, csidh_fp2048_mul3_adx, csidh_fp2048_add3_adx, csidh_fp2048_sub3_adx},
    {"p4096", csidh::params4096::primes, 4094, csidh_fp4096_mul3_adx, csidh_fp4096_add3_adx, csidh_fp4096_sub3_adx},
};

void PrintTo(FieldAsm const &f, std::ostream *os)
{
    *os << f.name;
}

constexpr std::size_t guard = 2; // guard words on either side of the output
constexpr uint64_t guard_word = 0x5a5a5a5a5a5a5a5a;

mpz_class pow2(unsigned long k)
{
    mpz_class r;
    mpz_ui_pow_ui(r.get_mpz_t(), 2, k);
    return r;
}

class FpAsm : public testing::TestWithParam<FieldAsm> {
protected:
    void SetUp() override
    {
        FieldAsm const &f = GetParam();
        mpz_class prod = 4;
        for (uint32_t ell : f.primes)
            prod *= ell;
        p = prod - 1;
        ASSERT_EQ(mpz_sizeinbase(p.get_mpz_t(), 2), f.bits);
        ASSERT_NE(mpz_probab_prime_p(p.get_mpz_t(), 25), 0);
        n = (f.bits + 63) / 64;
        R = pow2(64 * n);
        ASSERT_NE(mpz_invert(R_inv.get_mpz_t(), R.get_mpz_t(), p.get_mpz_t()), 0);
        rand.seed(0x6373696468 + f.bits);
    }

    std::vector<uint64_t> to_words(mpz_class const &v) const
    {
        std::vector<uint64_t> w(n, 0);
        std::size_t count = 0;
        mpz_export(w.data(), &count, -1, sizeof(uint64_t), 0, 0, v.get_mpz_t());
        EXPECT_LE(count, n);
        return w;
    }
    mpz_class to_mpz(uint64_t const *w) const
    {
        mpz_class r;
        mpz_import(r.get_mpz_t(), n, -1, sizeof(uint64_t), 0, 0, w);
        return r;
    }
    mpz_class mod_p(mpz_class const &v) const
    {
        mpz_class r;
        mpz_mod(r.get_mpz_t(), v.get_mpz_t(), p.get_mpz_t());
        return r;
    }

    // Runs op with x, y, z distinct and then in the aliasings allowed when y == z
    // or x is one of the inputs, and expects the same reduced result each time.
    // The output sits between guard words that no store may touch; distinct inputs
    // must come back unchanged.
    void check(char const *what, op_fn op, mpz_class const &y, mpz_class const &z, mpz_class const &want)
    {
        std::string const ctx = std::string(what) + " y=0x" + y.get_str(16) + " z=0x" + z.get_str(16);
        std::vector<uint64_t> const yw = to_words(y), zw = to_words(z);

        std::vector<uint64_t> buf(n + 2 * guard, guard_word);
        uint64_t *x = buf.data() + guard;
        std::vector<uint64_t> yc = yw, zc = zw;
        op(x, yc.data(), zc.data());
        EXPECT_EQ(to_mpz(x), want) << ctx << " (distinct)";
        EXPECT_EQ(yc, yw) << ctx << " y changed";
        EXPECT_EQ(zc, zw) << ctx << " z changed";
        for (std::size_t k = 0; k < guard; ++k) {
            EXPECT_EQ(buf[k], guard_word) << ctx << " store below x";
            EXPECT_EQ(buf[guard + n + k], guard_word) << ctx << " store above x";
        }

        std::copy(yw.begin(), yw.end(), x);
        op(x, x, zw.data());
        EXPECT_EQ(to_mpz(x), want) << ctx << " (x == y)";
        std::copy(zw.begin(), zw.end(), x);
        op(x, yw.data(), x);
        EXPECT_EQ(to_mpz(x), want) << ctx << " (x == z)";
        if (y == z) {
            std::copy(yw.begin(), yw.end(), x);
            op(x, x, x);
            EXPECT_EQ(to_mpz(x), want) << ctx << " (x == y == z)";
            std::vector<uint64_t> yz = yw;
            op(x, yz.data(), yz.data());
            EXPECT_EQ(to_mpz(x), want) << ctx << " (y == z)";
        }
    }

    void check_all(mpz_class const &y, mpz_class const &z)
    {
        FieldAsm const &f = GetParam();
        if (z < p)
            check("mul", f.mul, y, z, mod_p(y * z * R_inv));
        if (y < p && z < p) {
            check("add", f.add, y, z, mod_p(y + z));
            check("sub", f.sub, y, z, mod_p(y - z));
        }
    }

    // An N-word integer whose words are each 0, 1, 2⁶³, all ones or random.
    mpz_class patterned()
    {
        std::vector<uint64_t> w(n);
        for (uint64_t &v : w) {
            switch (rand() % 5) {
            case 0:
                v = 0;
                break;
            case 1:
                v = 1;
                break;
            case 2:
                v = uint64_t{1} << 63;
                break;
            case 3:
                v = ~uint64_t{0};
                break;
            default:
                v = rand();
                break;
            }
        }
        return to_mpz(w.data());
    }
    mpz_class random_below(mpz_class const &bound)
    {
        std::vector<uint64_t> w(n);
        for (uint64_t &v : w)
            v = rand();
        return to_mpz(w.data()) % bound;
    }

    mpz_class p, R, R_inv;
    std::size_t n = 0;
    std::mt19937_64 rand;
};

TEST_P(FpAsm, EdgesAgainstGmp)
{
    mpz_class const below_p[] = {0, 1, 2, p - 1, p - 2, (p - 1) / 2, (p + 1) / 2, R % p, p - R % p};
    // First factors of the product may be unreduced, up to 2^(64N) − 1.
    mpz_class const any[] = {p, p + 1, 2 * p - 1, R - p, R - 2, R - 1, pow2(64 * n - 1)};
    for (mpz_class const &y : below_p)
        for (mpz_class const &z : below_p)
            check_all(y, z);
    for (mpz_class const &y : any)
        for (mpz_class const &z : below_p)
            check_all(y, z);
}

TEST_P(FpAsm, CarryPatternsAgainstGmp)
{
    for (int i = 0; i < 400; ++i) {
        mpz_class const y = patterned(), z = patterned();
        check_all(y, z % p);
        check_all(y % p, z % p);
        check_all(y % p, y % p);
    }
}

TEST_P(FpAsm, RandomAgainstGmp)
{
    for (int i = 0; i < 1000; ++i) {
        mpz_class const y = random_below(R), z = random_below(p);
        check_all(y, z);
        check_all(y % p, z);
        check_all(z, z);
    }
}

// Factors assembled from halves of n/2 words, each half 0, 1, 2^64, 2^(32n - 1),
// all ones, random, or random with all-ones top words: the carries between the
// partial products of the half-size factors and through the top words of the
// double-size product, which random inputs almost never produce.
TEST_P(FpAsm, HalvesAgainstGmp)
{
    std::size_t const h = n / 2;
    auto half = [&](int kind) {
        std::vector<uint64_t> w(h, 0);
        for (std::size_t k = 0; k < h; ++k) {
            switch (kind) {
            case 1:
                w[k] = k == 0 ? 1 : 0;
                break;
            case 2:
                w[k] = k == h - 1 ? uint64_t{1} << 63 : 0;
                break;
            case 3:
                w[k] = ~uint64_t{0};
                break;
            case 4:
                w[k] = rand();
                break;
            case 5:
                w[k] = k < h / 2 ? rand() : ~uint64_t{0};
                break;
            case 6:
                w[k] = k == 1 ? 1 : 0;
                break;
            default:
                break;
            }
        }
        return w;
    };
    auto join = [&](int lo_kind, int hi_kind) {
        std::vector<uint64_t> w = half(lo_kind), hi = half(hi_kind);
        w.insert(w.end(), hi.begin(), hi.end());
        w.resize(n, 0);
        return to_mpz(w.data());
    };
    constexpr int kinds = 7;
    for (int a = 0; a < kinds * kinds; ++a)
        for (int b = 0; b < kinds * kinds; ++b) {
            mpz_class const y = join(a % kinds, a / kinds), z = join(b % kinds, b / kinds);
            check("mul", GetParam().mul, y, z % p, mod_p(y * (z % p) * R_inv));
            if (z < p)
                check("mul", GetParam().mul, y, z, mod_p(y * z * R_inv));
        }
}

// Squaring chains feed every output back as both inputs, as the field's
// exponentiations do.
TEST_P(FpAsm, ProductChainAgainstGmp)
{
    FieldAsm const &f = GetParam();
    mpz_class want = random_below(p);
    std::vector<uint64_t> x = to_words(want), z = to_words(random_below(p));
    mpz_class const zv = to_mpz(z.data());
    for (int i = 0; i < 2000; ++i) {
        f.mul(x.data(), x.data(), x.data());
        f.mul(x.data(), x.data(), z.data());
        want = mod_p(want * want * R_inv * R_inv * zv);
        ASSERT_EQ(to_mpz(x.data()), want) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, FpAsm, testing::ValuesIn(fields),
                         [](testing::TestParamInfo<FieldAsm> const &param) { return std::string(param.param.name); });

} // namespace
