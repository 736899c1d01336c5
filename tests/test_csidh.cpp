// Parameters, private keys, cofactor multiples and the validation of public keys.
//
// The random bytes are scripted (scripted_rng.h). xMUL is wrapped at link time
// (--wrap): while `logging` is set the wrapper records every scalar multiplication,
// its scalar and whether it reached infinity, so that a test can see which primes
// validate multiplies by before it decides.

#include <gtest/gtest.h>

#include <gmpxx.h>

#include <cstring>
#include <vector>

#include "csidh.h"
#include "csidh_internal.h"
#include "fp.h"
#include "gmp_util.h"
#include "mont.h"
#include "scripted_rng.h"
#include "test_csidh_keys.h"

using namespace csidh;

// csidh::curve<params512>::xMUL(proj_point *, proj_point const *, proj_point const *, u512 const *), mangled.
extern "C" void __real__ZN5csidh5curveINS_9params512EE4xMULEPNS_6proj_tIS1_EEPKS4_S7_PKNS_6uint_tILm8EEE(
    proj_point *Q, proj_point const *A, proj_point const *P, u512 const *k);

namespace {

struct mul_record {
    mpz_class k;
    bool infinity;
    bool operator==(mul_record const &o) const { return k == o.k && infinity == o.infinity; }
};

bool logging = false;
std::vector<mul_record> mul_log;

void PrintTo(mul_record const &r, std::ostream *os)
{
    *os << "[" << r.k.get_str() << "]" << (r.infinity ? "->inf" : "");
}

} // namespace

extern "C" void __wrap__ZN5csidh5curveINS_9params512EE4xMULEPNS_6proj_tIS1_EEPKS4_S7_PKNS_6uint_tILm8EEE(
    proj_point *Q, proj_point const *A, proj_point const *P, u512 const *k)
{
    u512 const scalar = *k;
    __real__ZN5csidh5curveINS_9params512EE4xMULEPNS_6proj_tIS1_EEPKS4_S7_PKNS_6uint_tILm8EEE(Q, A, P, k);
    if (logging)
        mul_log.push_back({to_mpz(scalar), to_mpz(Q->z) == 0});
}

namespace {

mpz_class const &p = gmp_p();

// ∏ primes[j] for j in [lower, upper), j ≠ skip.
mpz_class product(std::size_t lower, std::size_t upper, std::size_t skip = num_primes)
{
    mpz_class r = 1;
    for (std::size_t j = lower; j < upper; ++j)
        if (j != skip)
            r *= primes[j];
    return r;
}

gmp_randclass &gmp_random()
{
    static gmp_randclass r(gmp_randinit_mt);
    static bool const seeded = (r.seed(20240611), true);
    static_cast<void>(seeded);
    return r;
}

fp random_fp()
{
    return gmp_enc(gmp_random().get_z_range(p));
}

proj_point mul(proj_point const &curve, proj_point const &P, mpz_class const &k)
{
    proj_point Q;
    u512 const s = from_mpz<u512>(k);
    xMUL(&Q, &curve, &P, &s);
    return Q;
}

bool at_infinity(proj_point const &P)
{
    return to_mpz(P.z) == 0;
}

// (X1 : Z1) = (X2 : Z2) as projective points; (0 : 0) stands for no point at all.
// The Montgomery factor scales both products alike, so representatives compare directly.
bool same_point(proj_point const &a, proj_point const &b)
{
    mpz_class const ax = to_mpz(a.x), az = to_mpz(a.z), bx = to_mpz(b.x), bz = to_mpz(b.z);
    if ((ax == 0 && az == 0) || (bx == 0 && bz == 0))
        return false;
    mpz_class const d = ax * bz - bx * az;
    return mpz_divisible_p(d.get_mpz_t(), p.get_mpz_t()) != 0;
}

// The field element of the affine x-coordinate of P (P not at infinity).
fp affine_x(proj_point const &P)
{
    mpz_class zinv;
    mpz_class const z = to_mpz(P.z);
    mpz_invert(zinv.get_mpz_t(), z.get_mpz_t(), p.get_mpz_t());
    return gmp_enc(mpz_class(to_mpz(P.x) * zinv % p));
}

proj_point const base_curve = {fp_0, fp_1};

// An x-coordinate on the base curve whose point R has [4]R of order (p + 1)/4, the
// largest possible: every [(p + 1)/ℓᵢ]R is checked to be finite.
fp const &full_order_x()
{
    static fp const x = [] {
        for (;;) {
            proj_point const R = {random_fp(), fp_1};
            proj_point const R4 = mul(base_curve, R, 4);
            bool full = true;
            for (std::size_t i = 0; full && i < num_primes; ++i)
                full = !at_infinity(mul(base_curve, R4, product(0, num_primes, i)));
            if (full)
                return R.x;
        }
    }();
    return x;
}

// ---------------------------------------------------------------- parameters

TEST(Parameters, PrimeTableAndThresholdMatchTheFieldPrime)
{
    EXPECT_EQ(primes[0], 3u);
    for (std::size_t i = 0; i + 1 < num_primes - 1; ++i) {
        mpz_class next;
        mpz_class const cur = primes[i];
        mpz_nextprime(next.get_mpz_t(), cur.get_mpz_t());
        EXPECT_EQ(next, primes[i + 1]) << "after " << primes[i];
    }
    EXPECT_EQ(primes[num_primes - 1], 587u);
    EXPECT_EQ(4 * product(0, num_primes) - 1, p);
    EXPECT_NE(mpz_probab_prime_p(p.get_mpz_t(), 30), 0);

    mpz_class root;
    mpz_sqrt(root.get_mpz_t(), p.get_mpz_t());
    mpz_class const threshold = to_mpz(four_sqrt_p);
    EXPECT_EQ(threshold, root);

    // The 32 largest primes are the fewest whose product passes the threshold, and
    // the 42 smallest together stay below it (the short-order case below needs both).
    EXPECT_GT(product(42, num_primes), threshold);
    EXPECT_LE(product(43, num_primes), threshold);
    EXPECT_LE(product(0, 42), threshold);
}

// ---------------------------------------------------------------- private keys

constexpr uint8_t rejected = 100;

// The bytes in 64-byte batches: the last batch padded with a rejected byte.
std::vector<uint8_t> batches(std::vector<uint8_t> bytes)
{
    bytes.resize((bytes.size() + 63) / 64 * 64, rejected);
    return bytes;
}

void script(std::vector<uint8_t> const &bytes)
{
    rng_script(bytes.data(), bytes.size());
}

// The key made of the accepted values v (signed bytes, in the order drawn): value k
// fills the low nibble of byte k / 2 for even k, the high one for odd k, so in the
// format it is the exponent of primes[k ^ 1].
private_key key_of_values(std::vector<int> const &v)
{
    exponents e{};
    for (std::size_t k = 0; k < num_primes; ++k)
        e[k ^ 1] = v.at(k);
    return make_key(e);
}

// The accepted byte values, −5 … 5 as signed bytes, cycled to length n.
std::vector<int> cycle_of_values(std::size_t n, std::size_t offset = 0)
{
    std::vector<int> v;
    for (std::size_t k = 0; k < n; ++k)
        v.push_back(static_cast<int>((k + offset) % 11) - 5);
    return v;
}

std::vector<uint8_t> bytes_of(std::vector<int> const &values)
{
    std::vector<uint8_t> b;
    for (int const v : values)
        b.push_back(static_cast<uint8_t>(v));
    return b;
}

void expect_requests(std::size_t n)
{
    ASSERT_EQ(rng_calls(), n);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(rng_call_length(i), 64u) << "request " << i;
}

std::vector<uint8_t> key_bytes(private_key const &k)
{
    return {k.e, k.e + sizeof k.e};
}

TEST(CsidhPrivate, AcceptedValuesFillTheNibblesInDrawingOrder)
{
    // Rejected bytes around the first four accepted values 1, −2, 5, 0.
    std::vector<int> values = {1, -2, 5, 0};
    std::vector<int> const rest = cycle_of_values(num_primes - 4);
    values.insert(values.end(), rest.begin(), rest.end());
    std::vector<uint8_t> bytes = {200, 1, 6, 0xfe, 250, 5, 0x80, 0};
    std::vector<uint8_t> const tail = bytes_of(rest);
    bytes.insert(bytes.end(), tail.begin(), tail.end());

    rng_reset();
    script(batches(bytes));
    private_key k;
    csidh_private(&k);

    EXPECT_EQ(k.e[0], 0xe1);
    EXPECT_EQ(k.e[1], 0x05);
    int const first[4] = {-2, 1, 0, 5};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(exponent_of(k, i), first[i]) << "primes[" << i << "]";
    EXPECT_EQ(key_bytes(k), key_bytes(key_of_values(values)));
    expect_requests(2);
}

TEST(CsidhPrivate, BytesOutsideMinusFiveToFiveAreNeverAccepted)
{
    // 245 batches with every byte 6 … 250 at every position, none acceptable, then
    // 74 accepted values that run through −5 … 5.
    std::vector<uint8_t> bytes;
    for (unsigned j = 0; j < 245; ++j)
        for (unsigned q = 0; q < 64; ++q)
            bytes.push_back(static_cast<uint8_t>(6 + (j + q) % 245));
    std::vector<int> const values = cycle_of_values(num_primes, 3);
    std::vector<uint8_t> const accepted = batches(bytes_of(values));
    bytes.insert(bytes.end(), accepted.begin(), accepted.end());

    rng_reset();
    script(bytes);
    private_key k;
    csidh_private(&k);

    EXPECT_EQ(key_bytes(k), key_bytes(key_of_values(values)));
    expect_requests(245 + 2);
    EXPECT_EQ(rng_script_left(), 0u);
}

TEST(CsidhPrivate, NewKeyStartsWithAFreshBatchAndClearsOldContent)
{
    // Key 1 ends 10 bytes into its second batch; the remaining 54 bytes (all −5)
    // must not reach key 2, which is made of 4s and written over key 1.
    std::vector<int> const first = cycle_of_values(num_primes);
    std::vector<uint8_t> bytes = bytes_of(first);
    bytes.resize(128, 0xfb);
    std::vector<uint8_t> const second = batches(std::vector<uint8_t>(num_primes, 4));
    bytes.insert(bytes.end(), second.begin(), second.end());

    rng_reset();
    script(bytes);
    private_key k;
    std::memset(&k, 0xff, sizeof k);
    csidh_private(&k);
    EXPECT_EQ(key_bytes(k), key_bytes(key_of_values(first)));
    expect_requests(2);

    csidh_private(&k);
    EXPECT_EQ(key_bytes(k), std::vector<uint8_t>(sizeof k.e, 0x44));
    expect_requests(4);
    EXPECT_EQ(rng_script_left(), 0u);

    // All-zero values over a key of ones: nothing of the old bits survives.
    rng_reset();
    script(batches(std::vector<uint8_t>(num_primes, 0)));
    std::memset(&k, 0xff, sizeof k);
    csidh_private(&k);
    EXPECT_EQ(key_bytes(k), std::vector<uint8_t>(sizeof k.e, 0));
}

TEST(CsidhPrivate, KeysFromTheStreamSpanMinusFiveToFive)
{
    int seen[11] = {};
    for (uint64_t seed = 1; seed <= 5; ++seed) {
        rng_reset(seed);
        private_key k;
        csidh_private(&k);
        for (std::size_t i = 0; i < num_primes; ++i) {
            int const e = exponent_of(k, i);
            ASSERT_GE(e, -max_exponent);
            ASSERT_LE(e, max_exponent);
            ++seen[e + max_exponent];
        }
        expect_requests(rng_calls());
    }
    for (int v = -max_exponent; v <= max_exponent; ++v)
        EXPECT_GT(seen[v + max_exponent], 0) << "exponent " << v;
}

// ---------------------------------------------------------------- cofactor multiples

struct curve_case {
    char const *name;
    proj_point curve;
};

std::vector<curve_case> const &curves_for_multiples()
{
    static std::vector<curve_case> const c = [] {
        fp const t = random_fp(), a = random_fp();
        proj_point projective;
        fp_mul3(&projective.x, &a, &t);
        projective.z = t;
        return std::vector<curve_case>{{"base curve", base_curve}, {"random curve (a·t : t)", projective}};
    }();
    return c;
}

struct range_case {
    std::size_t lower, upper;
};

TEST(CofactorMultiples, EachSlotIsThePointTimesTheOtherPrimesOfTheRange)
{
    range_case const ranges[] = {{0, 1}, {40, 41}, {5, 7}, {72, 74}, {0, 3}, {10, 29}, {0, num_primes}};
    for (curve_case const &c : curves_for_multiples()) {
        fp const u = random_fp(), x = random_fp();
        proj_point Q;
        fp_mul3(&Q.x, &x, &u);
        Q.z = u;
        for (range_case const r : ranges) {
            SCOPED_TRACE(testing::Message() << c.name << ", range [" << r.lower << ", " << r.upper << ")");
            proj_point slots[num_primes], before[num_primes];
            for (std::size_t j = 0; j < num_primes; ++j)
                std::memset(&slots[j], static_cast<int>(0x40 + j), sizeof slots[j]);
            slots[r.lower] = Q;
            std::memcpy(before, slots, sizeof slots);

            cofactor_multiples(slots, &c.curve, r.lower, r.upper);

            proj_point const all = mul(c.curve, Q, product(r.lower, r.upper));
            for (std::size_t i = r.lower; i < r.upper; ++i) {
                EXPECT_TRUE(same_point(slots[i], mul(c.curve, Q, product(r.lower, r.upper, i)))) << "slot " << i;
                EXPECT_TRUE(same_point(mul(c.curve, slots[i], primes[i]), all)) << "slot " << i << " times ℓ";
            }
            if (r.upper - r.lower == 1) {
                EXPECT_EQ(std::memcmp(&slots[r.lower], &Q, sizeof Q), 0) << "single slot rewritten";
            }
            for (std::size_t j = 0; j < num_primes; ++j) {
                if (j < r.lower || j >= r.upper) {
                    EXPECT_EQ(std::memcmp(&slots[j], &before[j], sizeof slots[j]), 0) << "slot " << j << " touched";
                }
            }
        }
    }
}

TEST(CofactorMultiples, InfinityExpandsToInfinity)
{
    range_case const ranges[] = {{5, 7}, {0, 3}, {0, num_primes}};
    fp const xs[] = {fp_1, random_fp()};
    for (curve_case const &c : curves_for_multiples())
        for (fp const &x : xs)
            for (range_case const r : ranges) {
                proj_point slots[num_primes] = {};
                slots[r.lower] = {x, fp_0};
                cofactor_multiples(slots, &c.curve, r.lower, r.upper);
                for (std::size_t i = r.lower; i < r.upper; ++i)
                    EXPECT_TRUE(at_infinity(slots[i])) << c.name << ", slot " << i;
            }
}

TEST(CofactorMultiplesDeathTest, EmptyOrInvertedRangeStops)
{
    range_case const ranges[] = {{0, 0}, {3, 3}, {num_primes, num_primes}, {5, 2}, {num_primes, 0}};
    for (range_case const r : ranges) {
        proj_point slots[num_primes] = {};
        EXPECT_DEATH(cofactor_multiples(slots, &base_curve, r.lower, r.upper),
                     "cofactor_multiples: Assertion `lower < upper' failed")
            << "range [" << r.lower << ", " << r.upper << ")";
    }
}

// ---------------------------------------------------------------- validate

// Supersingular curves other than the base: public keys and a shared secret.
std::vector<public_key> const &supersingular_curves()
{
    static std::vector<public_key> const c = [] {
        auto act = [](public_key const &in, exponents const &e) {
            private_key const k = make_key(e);
            public_key out;
            action(&out, &in, &k);
            return out;
        };
        rng_reset(7);
        private_key full;
        csidh_private(&full);
        public_key full_pub;
        action(&full_pub, &base, &full);

        public_key const a = act(base, sparse({{0, 1}}));
        public_key const b = act(base, sparse({{73, -1}, {1, 2}}));
        return std::vector<public_key>{base, a, b, act(a, sparse({{1, 2}, {73, -1}})), full_pub};
    }();
    return c;
}

TEST(Validate, AcceptsSupersingularCurvesWhateverThePoints)
{
    for (std::size_t c = 0; c < supersingular_curves().size(); ++c)
        for (uint64_t seed = 1; seed <= 4; ++seed) {
            rng_reset(seed);
            EXPECT_TRUE(validate(&supersingular_curves()[c])) << "curve " << c << ", seed " << seed;
        }
}

TEST(Validate, RejectsRandomCoefficients)
{
    for (int n = 0; n < 8; ++n) {
        public_key const k = {random_fp()};
        rng_reset(static_cast<uint64_t>(n) + 1);
        EXPECT_FALSE(validate(&k)) << "A = " << plain(k).get_str(16);
    }
}

TEST(Validate, RejectsSingularAndUnreducedCoefficientsWithoutDrawing)
{
    // Representatives as integers; those ≥ p reduce to a coefficient that may be
    // supersingular, or to ±2.
    mpz_class const two = to_mpz(gmp_enc(2)), minus_two = to_mpz(gmp_enc(p - 2));
    mpz_class const pub = to_mpz(supersingular_curves()[2].A);
    mpz_class const top = (mpz_class(1) << 512) - 1;
    struct {
        char const *name;
        mpz_class rep;
    } const cases[] = {
        {"A = 2", two},        {"A = -2", minus_two},        {"p (the base curve unreduced)", p},
        {"p + 1", p + 1},      {"2^512 - 1", top},           {"a public key plus p", pub + p},
        {"2 plus p", two + p}, {"-2 plus p", minus_two + p},
    };
    for (auto const &c : cases) {
        ASSERT_LE(c.rep, top) << c.name;
        public_key const k = {from_mpz<fp>(c.rep)};
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            rng_reset(seed);
            EXPECT_FALSE(validate(&k)) << c.name << ", seed " << seed;
            EXPECT_EQ(rng_calls(), 0u) << c.name << ": drew a point";
        }
    }
}

// The multiplications of slots 'from' down to 'to' by their primes, each reaching
// infinity when the curve has p + 1 points.
std::vector<mul_record> slot_steps(std::size_t from, std::size_t to, bool infinity = true)
{
    std::vector<mul_record> r;
    for (std::size_t i = from + 1; i-- > to;)
        r.push_back({primes[i], infinity});
    return r;
}

TEST(Validate, DecidesAfterExactlyThePrimesItNeeds)
{
    fp const x_full = full_order_x();
    // [4]T has order ∏ primes[0 … 41]: just short of the threshold.
    fp const x_short = affine_x(mul(base_curve, {x_full, fp_1}, product(42, num_primes)));
    public_key const random_curve = {random_fp()};

    struct point_case {
        fp x;
        std::vector<mul_record> steps; // after the expansion of [4]R
    };
    struct {
        char const *name;
        public_key curve;
        std::vector<point_case> points;
        bool accepted;
    } const cases[] = {
        {"a point of full order is accepted after the 32 largest primes", base, {{x_full, slot_steps(73, 42)}}, true},
        {"x = 0, 1, -1 are of order 1, 2 or 4 and are replaced undecided",
         base,
         {{gmp_enc(0), {}}, {gmp_enc(1), {}}, {gmp_enc(p - 1), {}}, {x_full, slot_steps(73, 42)}},
         true},
        {"a point of order just short of the threshold is replaced; the order starts over",
         base,
         {{x_short, slot_steps(41, 0)}, {x_full, slot_steps(73, 42)}},
         true},
        {"a random curve is rejected at the first slot examined",
         random_curve,
         {{random_fp(), slot_steps(73, 73, false)}},
         false},
    };

    // Per point drawn, validate's multiplications must be those of expanding [4]R
    // (recorded from a direct call), then exactly the slot multiplications listed.
    for (auto const &c : cases) {
        SCOPED_TRACE(c.name);
        proj_point const curve = {c.curve.A, fp_1};
        std::vector<mul_record> expected;
        for (point_case const &pc : c.points) {
            proj_point slots[num_primes];
            slots[0] = mul(curve, {pc.x, fp_1}, 4);
            mul_log.clear();
            logging = true;
            cofactor_multiples(slots, &curve, 0, num_primes);
            logging = false;
            expected.insert(expected.end(), mul_log.begin(), mul_log.end());
            expected.insert(expected.end(), pc.steps.begin(), pc.steps.end());
        }

        rng_reset();
        for (point_case const &pc : c.points)
            rng_script(&pc.x, sizeof pc.x);
        mul_log.clear();
        logging = true;
        bool const accepted = validate(&c.curve);
        logging = false;

        EXPECT_EQ(accepted, c.accepted);
        expect_requests(c.points.size());
        EXPECT_EQ(rng_script_left(), 0u);
        EXPECT_EQ(mul_log, expected);
    }
}

} // namespace
