// The C interface's contract on its buffers: a status, never a crash, for a null
// pointer; outputs left zero by every failure (each output is pre-filled here, so a
// buffer left as it was shows); every overlap of an output with an input either
// computed as with separate buffers or refused; and the caller's random source
// (csidh_c_set_random) used, and its failure reported. The library's own rng module
// is linked, not the scripted stand-in of the other tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "capi.h"
#include "csidh.h"
#include "csidh_ct_batched.h"
#include "csidh_internal.h"

namespace {

constexpr int set = 512;
// The 512-bit set has 74 exponents, packed two to a byte, hence 37 bytes; a coefficient of 512
// bits takes 64.
constexpr std::size_t priv_bytes = 37, pub_bytes = 64;

bool all_zero(uint8_t const *p, std::size_t n)
{
    // True for n = 0, so a row that expects no cleared bytes passes this check by itself.
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// A C source: a counter stream, or failing on every call.
struct c_stream {
    uint64_t state;
    bool fail;
};

int c_fill(void *context, uint8_t *buf, size_t len)
{
    auto *s = static_cast<c_stream *>(context);
    // Failure is signalled by a non-zero return alone; buf and the state stay as they were.
    if (s->fail)
        return 1;
    for (std::size_t i = 0; i < len; ++i) {
        s->state = s->state * 6364136223846793005u + 1442695040888963407u;
        // The top byte is taken because the low bits of a linear congruential generator modulo
        // 2^64 repeat with short periods.
        buf[i] = static_cast<uint8_t>(s->state >> 56);
    }
    return 0;
}

// A key and the public key of another, made once through the interface.
struct fixture {
    uint8_t priv[priv_bytes];
    uint8_t other[pub_bytes];
    uint8_t pub[pub_bytes];    // of priv
    uint8_t shared[pub_bytes]; // of priv and other
};

fixture const &made()
{
    // Built on the first call and then shared by the tests, so that first call has to come while
    // the library's random source works. The lambda returns a value, which rules out the ASSERT
    // macros: a failed call here is recorded but does not stop the test.
    static fixture const f = [] {
        fixture x;
        uint8_t other_priv[priv_bytes];
        EXPECT_EQ(csidh_c_keygen(set, x.priv), CSIDH_C_OK);
        EXPECT_EQ(csidh_c_keygen(set, other_priv), CSIDH_C_OK);
        EXPECT_EQ(csidh_c_public(set, 0, x.other, other_priv), CSIDH_C_OK);
        EXPECT_EQ(csidh_c_public(set, 0, x.pub, x.priv), CSIDH_C_OK);
        EXPECT_EQ(csidh_c_shared(set, 0, x.shared, x.priv, x.other), CSIDH_C_OK);
        return x;
    }();
    return f;
}

// A call with its output buffer: what it returns for that buffer pre-filled.
struct failing_call {
    char const *name;
    int expected;
    // Leading bytes of the buffer that must come back zero. It is 0 where the call is not given
    // the buffer, and then the whole of it must stay as pre-filled.
    std::size_t out_size;
    std::function<int(uint8_t *out)> run;
};

TEST(CInterface, NullPointersAndRefusalsLeaveTheOutputsZero)
{
    fixture const &f = made();
    uint8_t above_p[pub_bytes];
    std::memset(above_p, 0xff, sizeof above_p);
    uint8_t out_of_range[priv_bytes] = {};
    out_of_range[0] = 0x70; // exponent 7 for the first prime, outside −5 … 5
    uint8_t not_supersingular[pub_bytes] = {};
    not_supersingular[pub_bytes - 1] = 1; // A = 1
    int kind = 7, found_set = 7;
    std::size_t length = 7;
    char message[100];
    std::vector<failing_call> const calls = {
        {"keygen, null key", CSIDH_C_NULL_POINTER, 0, [](uint8_t *) { return csidh_c_keygen(set, nullptr); }},
        {"below_p, null key", CSIDH_C_NULL_POINTER, 0, [](uint8_t *) { return csidh_c_below_p(set, nullptr); }},
        {"validate, null key", CSIDH_C_NULL_POINTER, 0, [](uint8_t *) { return csidh_c_validate(set, nullptr); }},
        {"public, null output", CSIDH_C_NULL_POINTER, 0,
         [&](uint8_t *) { return csidh_c_public(set, 0, nullptr, f.priv); }},
        {"public, null key", CSIDH_C_NULL_POINTER, pub_bytes,
         [](uint8_t *out) { return csidh_c_public(set, 0, out, nullptr); }},
        {"public, exponent out of range", CSIDH_C_EXPONENT_RANGE, pub_bytes,
         [&](uint8_t *out) { return csidh_c_public(set, 0, out, out_of_range); }},
        {"shared, null output", CSIDH_C_NULL_POINTER, 0,
         [&](uint8_t *) { return csidh_c_shared(set, 0, nullptr, f.priv, f.other); }},
        {"shared, null key", CSIDH_C_NULL_POINTER, pub_bytes,
         [&](uint8_t *out) { return csidh_c_shared(set, 0, out, nullptr, f.other); }},
        {"shared, null public key", CSIDH_C_NULL_POINTER, pub_bytes,
         [&](uint8_t *out) { return csidh_c_shared(set, 1, out, f.priv, nullptr); }},
        {"shared, public key above p", CSIDH_C_NOT_BELOW_P, pub_bytes,
         [&](uint8_t *out) { return csidh_c_shared(set, 0, out, f.priv, above_p); }},
        {"shared, not supersingular", CSIDH_C_NOT_SUPERSINGULAR, pub_bytes,
         [&](uint8_t *out) { return csidh_c_shared(set, 0, out, f.priv, not_supersingular); }},
        {"shared, reference, not supersingular", CSIDH_C_NOT_SUPERSINGULAR, pub_bytes,
         [&](uint8_t *out) { return csidh_c_shared(set, 1, out, f.priv, not_supersingular); }},
        {"shared, exponent out of range", CSIDH_C_EXPONENT_RANGE, pub_bytes,
         [&](uint8_t *out) { return csidh_c_shared(set, 0, out, out_of_range, f.other); }},
        {"sizes, null private size", CSIDH_C_NULL_POINTER, sizeof(std::size_t),
         [](uint8_t *out) { return csidh_c_sizes(set, nullptr, reinterpret_cast<std::size_t *>(out)); }},
        {"sizes, null public size", CSIDH_C_NULL_POINTER, sizeof(std::size_t),
         [](uint8_t *out) { return csidh_c_sizes(set, reinterpret_cast<std::size_t *>(out), nullptr); }},
        {"sizes, one record for both", CSIDH_C_OVERLAP, 0,
         [](uint8_t *) {
             std::size_t both = 99;
             int const r = csidh_c_sizes(set, &both, &both);
             return both == 99 ? r : -1; // nothing written
         }},
        {"derive_key, null key", CSIDH_C_NULL_POINTER, 0,
         [&](uint8_t *) { return csidh_c_derive_key(set, nullptr, f.shared, f.pub, f.other); }},
        {"derive_key, null secret", CSIDH_C_NULL_POINTER, 32,
         [&](uint8_t *out) { return csidh_c_derive_key(set, out, nullptr, f.pub, f.other); }},
        {"derive_key, null public key", CSIDH_C_NULL_POINTER, 32,
         [&](uint8_t *out) { return csidh_c_derive_key(set, out, f.shared, f.pub, nullptr); }},
        {"derive_key, public key above p", CSIDH_C_NOT_BELOW_P, 32,
         [&](uint8_t *out) { return csidh_c_derive_key(set, out, f.shared, above_p, f.other); }},
        {"format_text, null bytes", CSIDH_C_NULL_POINTER, 40,
         [&](uint8_t *out) {
             return csidh_c_format_text(reinterpret_cast<char *>(out), 40, &length, CSIDH_C_PUBLIC_KEY, set, nullptr);
         }},
        {"format_text, null length", CSIDH_C_NULL_POINTER, 40,
         [&](uint8_t *out) {
             return csidh_c_format_text(reinterpret_cast<char *>(out), 40, nullptr, CSIDH_C_PUBLIC_KEY, set, f.pub);
         }},
        {"format_text, line too short", CSIDH_C_BAD_ARGUMENT, 40,
         [&](uint8_t *out) {
             return csidh_c_format_text(reinterpret_cast<char *>(out), 40, &length, CSIDH_C_PUBLIC_KEY, set, f.pub);
         }},
        {"parse_text, null text", CSIDH_C_NULL_POINTER, pub_bytes,
         [&](uint8_t *out) {
             return csidh_c_parse_text(&kind, &found_set, out, pub_bytes, message, sizeof message,
                                       1U << CSIDH_C_PUBLIC_KEY, set, nullptr, 10);
         }},
        {"parse_text, null kind", CSIDH_C_NULL_POINTER, pub_bytes,
         [&](uint8_t *out) {
             return csidh_c_parse_text(nullptr, &found_set, out, pub_bytes, message, sizeof message,
                                       1U << CSIDH_C_PUBLIC_KEY, set, "00", 2);
         }},
        {"parse_text, bad text", CSIDH_C_BAD_TEXT, pub_bytes,
         [&](uint8_t *out) {
             return csidh_c_parse_text(&kind, &found_set, out, pub_bytes, message, sizeof message,
                                       1U << CSIDH_C_PUBLIC_KEY, set, "xyz", 3);
         }},
    };
    for (failing_call const &c : calls) {
        SCOPED_TRACE(c.name);
        uint8_t out[pub_bytes + 8];
        std::memset(out, 0xa5, sizeof out);
        EXPECT_EQ(c.run(out), c.expected);
        EXPECT_TRUE(all_zero(out, c.out_size)) << "the output was not cleared";
        EXPECT_TRUE(std::all_of(out + c.out_size, out + sizeof out, [](uint8_t b) { return b == 0xa5; }))
            << "written past the output";
    }
    // The scalar outputs of the failed parse and format are zero too.
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(found_set, 0);
    EXPECT_EQ(length, 0u);
}

TEST(CInterface, AnUnknownSetWritesNothing)
{
    uint8_t out[pub_bytes];
    std::memset(out, 0xa5, sizeof out);
    std::size_t a = 5, b = 6, c = 7;
    EXPECT_EQ(csidh_c_sizes(511, &a, &b), CSIDH_C_UNKNOWN_SET);
    EXPECT_EQ(csidh_c_batched_key_bytes(511, &c), CSIDH_C_UNKNOWN_SET);
    EXPECT_EQ(csidh_c_keygen(511, out), CSIDH_C_UNKNOWN_SET);
    EXPECT_EQ(csidh_c_public(0, 0, out, made().priv), CSIDH_C_UNKNOWN_SET);
    EXPECT_EQ(csidh_c_shared(-512, 0, out, made().priv, made().other), CSIDH_C_UNKNOWN_SET);
    EXPECT_TRUE(std::all_of(out, out + sizeof out, [](uint8_t x) { return x == 0xa5; }));
    EXPECT_EQ(a, 5u);
    EXPECT_EQ(b, 6u);
    EXPECT_EQ(c, 7u);
}

// The output at offset out_at and the inputs at their offsets in one buffer; every
// layout overlaps the output with at least one input.
struct layout {
    char const *name;
    // Byte offsets into a 300-byte buffer; the largest used, 200, leaves room for a 64-byte public
    // key ending at 264.
    std::size_t out_at, priv_at, other_at;
};

TEST(CInterface, OutputsOverlappingInputsGiveTheResultOfSeparateBuffers)
{
    fixture const &f = made();
    // The output takes 64 bytes and the key 37. In the third layout the output covers 30 to 93 and
    // meets the key's last seven bytes, 30 to 36; in the last it covers 50 to 113 and meets both
    // the key at 40 to 76 and the public key at 100 to 163.
    layout const layouts[] = {
        {"output on the key", 0, 0, 200},
        {"key inside the output", 0, 20, 200},
        {"output starting inside the key", 30, 0, 200},
        {"output on the public key", 0, 200, 0},
        {"output straddling the public key's end", 40, 200, 0},
        {"output over both", 50, 40, 100},
    };
    for (layout const &l : layouts) {
        for (int vt : {0, 1}) {
            SCOPED_TRACE(std::string(l.name) + (vt ? ", reference" : ", constant-time"));
            uint8_t buf[300];
            std::memcpy(buf + l.priv_at, f.priv, priv_bytes);
            uint8_t *const out = buf + l.out_at;
            // The inputs must not overlap each other, or copying one in would damage the other.
            // All six layouts pass, the last because 100 is at least 40 + 37 = 77; a layout that
            // did not would still run the public-key half below.
            if (l.other_at + pub_bytes <= l.priv_at || l.other_at >= l.priv_at + priv_bytes) {
                // The public key where it does not overlap the private key.
                std::memcpy(buf + l.other_at, f.other, pub_bytes);
                ASSERT_EQ(csidh_c_shared(set, vt, out, buf + l.priv_at, buf + l.other_at), CSIDH_C_OK);
                EXPECT_EQ(std::memcmp(out, f.shared, pub_bytes), 0) << "shared";
            }
            // The shared call may have written its output over the key, so the key is put back
            // before it is used again.
            std::memcpy(buf + l.priv_at, f.priv, priv_bytes);
            ASSERT_EQ(csidh_c_public(set, vt, out, buf + l.priv_at), CSIDH_C_OK);
            EXPECT_EQ(std::memcmp(out, f.pub, pub_bytes), 0) << "public";
        }
    }
}

TEST(CInterface, ParseRefusesATextOverlappingItsOutputsAndWritesNothing)
{
    char buf[300];
    std::size_t n = 0;
    ASSERT_EQ(csidh_c_format_text(buf, sizeof buf, &n, CSIDH_C_PUBLIC_KEY, set, made().pub), CSIDH_C_OK);
    // A separate copy, since buf is the text and the overlapped output at once and could not serve
    // as its own reference.
    std::string const text(buf, n);
    int kind = 7, found = 7;
    char message[100] = "untouched";
    // out over the text's start, then the message over its end.
    EXPECT_EQ(csidh_c_parse_text(&kind, &found, reinterpret_cast<uint8_t *>(buf), pub_bytes, message, sizeof message,
                                 1U << CSIDH_C_PUBLIC_KEY, set, buf, n),
              CSIDH_C_OVERLAP);
    // The message field starts ten characters before the end of the text, so the first half of its
    // 20 bytes lies on it.
    EXPECT_EQ(csidh_c_parse_text(&kind, &found, reinterpret_cast<uint8_t *>(buf + 200), pub_bytes, buf + n - 10, 20,
                                 1U << CSIDH_C_PUBLIC_KEY, set, buf, n),
              CSIDH_C_OVERLAP);
    // An overlap is refused before any output is cleared, in contrast to the other parse failures,
    // because clearing would wipe out the caller's text. Hence kind keeps its 7 and the message
    // its old content.
    EXPECT_EQ(std::string(buf, n), text);
    EXPECT_EQ(kind, 7);
    EXPECT_STREQ(message, "untouched");
}

TEST(CInterface, CallersSourceIsUsedAndItsFailureReported)
{
    fixture const &f = made();
    c_stream s{42, false};
    csidh_c_random const source = {&c_fill, &s};
    ASSERT_EQ(csidh_c_set_random(&source), CSIDH_C_OK);
    uint8_t first[priv_bytes], again[priv_bytes];
    EXPECT_EQ(csidh_c_keygen(set, first), CSIDH_C_OK);
    s.state = 42;
    EXPECT_EQ(csidh_c_keygen(set, again), CSIDH_C_OK);
    EXPECT_EQ(std::memcmp(first, again, sizeof first), 0) << "the keys do not come from the caller's source";

    s.fail = true;
    uint8_t out[pub_bytes];
    std::memset(out, 0xa5, sizeof out);
    EXPECT_EQ(csidh_c_keygen(set, out), CSIDH_C_RANDOM_FAILED);
    EXPECT_TRUE(all_zero(out, priv_bytes));
    EXPECT_EQ(csidh_c_validate(set, f.other), CSIDH_C_RANDOM_FAILED);
    // The starting curve needs no draw to pass.
    uint8_t const starting_curve[pub_bytes] = {};
    EXPECT_EQ(csidh_c_validate(set, starting_curve), CSIDH_C_OK);
    for (int vt : {0, 1}) {
        std::memset(out, 0xa5, sizeof out);
        EXPECT_EQ(csidh_c_public(set, vt, out, f.priv), CSIDH_C_RANDOM_FAILED);
        EXPECT_TRUE(all_zero(out, pub_bytes));
        std::memset(out, 0xa5, sizeof out);
        EXPECT_EQ(csidh_c_shared(set, vt, out, f.priv, f.other), CSIDH_C_RANDOM_FAILED);
        EXPECT_TRUE(all_zero(out, pub_bytes));
    }

    csidh_c_random const no_fill = {nullptr, nullptr};
    EXPECT_EQ(csidh_c_set_random(&no_fill), CSIDH_C_NULL_POINTER);
    EXPECT_EQ(csidh_c_keygen(set, out), CSIDH_C_RANDOM_FAILED) << "a refused source replaced the installed one";
    ASSERT_EQ(csidh_c_set_random(nullptr), CSIDH_C_OK);
    EXPECT_EQ(csidh_c_keygen(set, out), CSIDH_C_OK);
}

// --- Sources that succeed but give nothing usable ------------------------------------

// A source whose every byte is the same: it reports success, but gives the same field
// element at every draw (0 even for 0x00, and for 0xff always a value above p) and the
// same key bytes (for 0x42 none acceptable).
int constant_fill(void *context, uint8_t *buf, size_t len)
{
    std::memset(buf, *static_cast<uint8_t const *>(context), len);
    return 0;
}

// What one set's calls must give with a genuine source: a key of each key space, a
// public key of another party, and the results of each call (deterministic: the class
// group action does not depend on the points drawn).
template <class S> struct genuine {
    static constexpr int bits = csidh::set_bits<S>;
    static constexpr std::size_t pub = sizeof(csidh::public_key_t<S>);
    uint8_t box[sizeof(csidh::private_key_t<S>)], batched[sizeof(csidh::batched_private_key_t<S>)];
    uint8_t other[pub], box_public[pub], box_shared[pub], batched_public[pub], batched_shared[pub];
    genuine()
    {
        uint8_t other_key[sizeof box];
        EXPECT_EQ(csidh_c_keygen(bits, box), CSIDH_C_OK);
        EXPECT_EQ(csidh_c_keygen(bits, other_key), CSIDH_C_OK);
        EXPECT_EQ(csidh_c_keygen_batched(bits, batched), CSIDH_C_OK);
        EXPECT_EQ(csidh_c_public(bits, 1, other, other_key), CSIDH_C_OK);
        EXPECT_EQ(csidh_c_public(bits, 1, box_public, box), CSIDH_C_OK);
        EXPECT_EQ(csidh_c_shared(bits, 1, box_shared, box, other), CSIDH_C_OK);
        EXPECT_EQ(csidh_c_public_batched(bits, 1, batched_public, batched), CSIDH_C_OK);
        EXPECT_EQ(csidh_c_shared_batched(bits, 1, batched_shared, batched, other), CSIDH_C_OK);
    }
};

// Every exponent of a box key within the bound, and the padding nibble 0.
template <class S> bool box_key_valid(uint8_t const *bytes)
{
    csidh::private_key_t<S> k;
    std::memcpy(&k, bytes, sizeof k);
    for (std::size_t i = 0; i < csidh::set_traits<S>::key_primes; ++i)
        if (std::abs(csidh::exponent_of(&k, i)) > S::bound)
            return false;
    return csidh::set_traits<S>::key_primes % 2 == 0 || (k.e[sizeof k.e - 1] & 0xf) == 0;
}

template <class S> bool batched_key_valid(uint8_t const *bytes)
{
    csidh::batched_private_key_t<S> k;
    std::memcpy(&k, bytes, sizeof k);
    return csidh::in_batched_keyspace(&k);
}

// Each call that draws, with each constant source: it returns, either with the result
// a genuine source gives (a key of its key space, for key generation) or with
// CSIDH_C_RANDOM_FAILED and its output zero; never a refused input, another status or
// an abort. The whole table runs under a time limit far above its cost (seconds).
template <class S> void check_constant_sources()
{
    genuine<S> const g;
    constexpr int bits = genuine<S>::bits;
    constexpr std::size_t pub = genuine<S>::pub;
    struct drawing_call {
        char const *name;
        std::size_t out_size;
        uint8_t const *expected;                  // the genuine result, or null for a key
        std::function<bool(uint8_t const *)> key; // for a key: whether it is one
        std::function<int(uint8_t *)> run;
    };
    std::vector<drawing_call> const calls = {
        {"keygen", sizeof g.box, nullptr, box_key_valid<S>, [](uint8_t *out) { return csidh_c_keygen(bits, out); }},
        {"keygen_batched", sizeof g.batched, nullptr, batched_key_valid<S>,
         [](uint8_t *out) { return csidh_c_keygen_batched(bits, out); }},
        {"validate", 0, nullptr, nullptr, [&](uint8_t *) { return csidh_c_validate(bits, g.other); }},
        {"public", pub, g.box_public, nullptr, [&](uint8_t *out) { return csidh_c_public(bits, 0, out, g.box); }},
        {"public, variable time", pub, g.box_public, nullptr,
         [&](uint8_t *out) { return csidh_c_public(bits, 1, out, g.box); }},
        {"shared", pub, g.box_shared, nullptr,
         [&](uint8_t *out) { return csidh_c_shared(bits, 0, out, g.box, g.other); }},
        {"shared, variable time", pub, g.box_shared, nullptr,
         [&](uint8_t *out) { return csidh_c_shared(bits, 1, out, g.box, g.other); }},
        {"public_batched", pub, g.batched_public, nullptr,
         [&](uint8_t *out) { return csidh_c_public_batched(bits, 0, out, g.batched); }},
        {"public_batched, variable time", pub, g.batched_public, nullptr,
         [&](uint8_t *out) { return csidh_c_public_batched(bits, 1, out, g.batched); }},
        {"shared_batched", pub, g.batched_shared, nullptr,
         [&](uint8_t *out) { return csidh_c_shared_batched(bits, 0, out, g.batched, g.other); }},
    };
    constexpr std::size_t out_bytes = sizeof(csidh::batched_private_key_t<S>) + pub + 8;
    auto const table = [&] {
        for (int const byte : {0x00, 0x02, 0x10, 0x42, 0xff}) {
            auto context = static_cast<uint8_t>(byte);
            csidh_c_random const source = {&constant_fill, &context};
            ASSERT_EQ(csidh_c_set_random(&source), CSIDH_C_OK);
            for (drawing_call const &c : calls) {
                SCOPED_TRACE(testing::Message() << bits << ", bytes 0x" << std::hex << byte << ", " << c.name);
                uint8_t out[out_bytes];
                std::memset(out, 0xa5, sizeof out);
                int const status = c.run(out);
                if (status == CSIDH_C_RANDOM_FAILED) {
                    EXPECT_TRUE(all_zero(out, c.out_size)) << "the output was not cleared";
                    continue;
                }
                ASSERT_EQ(status, CSIDH_C_OK) << "neither the result nor a failure of the source";
                if (c.expected) {
                    EXPECT_EQ(std::memcmp(out, c.expected, c.out_size), 0) << "a wrong result";
                }
                if (c.key) {
                    EXPECT_TRUE(c.key(out)) << "not a key of its key space";
                }
            }
        }
    };
    auto done = std::async(std::launch::async, table);
    if (done.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
        ADD_FAILURE() << bits << ": a call with a constant source did not return within 5 minutes";
        std::_Exit(1); // the call cannot be stopped
    }
    done.get();
    ASSERT_EQ(csidh_c_set_random(nullptr), CSIDH_C_OK);
}

TEST(CInterface, ConstantSourcesGiveTheResultOrARandomFailure512)
{
    check_constant_sources<csidh::params512>();
}

// The set with padding nibbles in both key spaces and the bound 1 (a key byte is
// accepted with probability 3/256).
TEST(CInterface, ConstantSourcesGiveTheResultOrARandomFailure1792)
{
    check_constant_sources<csidh::params1792>();
}

} // namespace
