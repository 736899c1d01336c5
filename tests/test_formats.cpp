// The typed texts, the byte encodings of elements and the derived key, for every set:
// texts round-trip for every kind and set and are refused as any other kind or set;
// bytes round-trip and the value p is refused; the derived key is OpenSSL's SHAKE256
// of the documented input, the same for both parties, and changes with every input.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capi.h"
#include "formats.h"

using namespace csidh;

namespace {

constexpr char const *kind_words[] = {"secret-key", "batched-secret-key", "public-key", "shared-secret",
                                      "batched-secret-key"};

std::mt19937 rnd(20261225);

// Random bytes of a value of kind k in set index s: a key with its padding nibble 0,
// an element below p (its top byte below p's, which is not 0xff's kin).
std::vector<uint8_t> random_value(value_kind k, std::size_t s)
{
    text_set const &set = text_sets::sets[s];
    std::vector<uint8_t> v(set.bytes[static_cast<std::size_t>(k)]);
    for (auto &b : v)
        b = static_cast<uint8_t>(rnd());
    if (pads(set, k))
        v.back() &= 0xf0;
    if (k == value_kind::pubkey || k == value_kind::shared)
        v[0] = 0; // below p, whose top byte is not 0 in any set
    return v;
}

TEST(Texts, RoundTripForEveryKindAndSet)
{
    for (std::size_t s = 0; s < num_text_sets; ++s)
        for (std::size_t k = 0; k < num_value_kinds; ++k) {
            auto const kind = static_cast<value_kind>(k);
            std::vector<uint8_t> const v = random_value(kind, s);
            char line[max_text_line];
            std::size_t const n = format_text(line, kind, s, v.data());
            std::string const text(line, n);
            std::string const want_prefix =
                "csidh" + std::to_string(text_sets::sets[s].number) + "-" + kind_words[k] + ":";
            SCOPED_TRACE(want_prefix);
            ASSERT_EQ(text.substr(0, want_prefix.size()), want_prefix);
            EXPECT_EQ(text.size(), want_prefix.size() + 2 * v.size() + 1);
            EXPECT_EQ(text.back(), '\n');
            std::string upper = text;
            for (std::size_t i = want_prefix.size(); i < upper.size(); ++i)
                upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
            // As written, with the digits in upper case and white space around, and
            // read by a reader of every kind of any set.
            for (std::string const &t : {text, " \t" + upper + "\r\n"})
                for (unsigned kinds : {kind_bit(kind), (1U << num_value_kinds) - 1}) {
                    text_value found;
                    text_error err;
                    ASSERT_TRUE(
                        find_text(&found, &err, kinds, kinds == kind_bit(kind) ? s : num_text_sets, t.data(), t.size()))
                        << t;
                    EXPECT_EQ(found.kind, kind);
                    EXPECT_EQ(found.set, s);
                    EXPECT_TRUE(found.typed);
                    std::vector<uint8_t> back(v.size());
                    text_bytes(back.data(), &found, t.data());
                    EXPECT_EQ(back, v);
                }
        }
}

TEST(Texts, AnotherKindOrSetIsRefusedNamingBoth)
{
    for (std::size_t s = 0; s < num_text_sets; ++s)
        for (std::size_t k = 0; k < num_value_kinds; ++k) {
            auto const kind = static_cast<value_kind>(k);
            std::vector<uint8_t> const v = random_value(kind, s);
            char line[max_text_line];
            std::size_t const n = format_text(line, kind, s, v.data());
            for (std::size_t ws = 0; ws < num_text_sets; ++ws)
                for (std::size_t wk = 0; wk < num_value_kinds; ++wk) {
                    if (ws == s && wk == k)
                        continue;
                    text_value found;
                    text_error err;
                    ASSERT_FALSE(find_text(&found, &err, kind_bit(static_cast<value_kind>(wk)), ws, line, n));
                    EXPECT_EQ(err.what, text_problem::other_typed);
                    char message[200];
                    describe(message, sizeof message, &err);
                    // Where both are batched records, the message tells which the text is.
                    bool const both_batched = (kind_bit(kind) & batched_kinds) &&
                                              (kind_bit(static_cast<value_kind>(wk)) & batched_kinds) && wk != k;
                    std::string const which =
                        !both_batched ? ""
                        : kind == value_kind::batched_secret_v1
                            ? " of " + std::to_string(2 * v.size()) +
                                  " digits (a nibble per prime, the first batched key spaces)"
                            : " of " + std::to_string(2 * v.size()) + " digits (a byte per prime)";
                    std::string const want = "a csidh" + std::to_string(text_sets::sets[s].number) + "-" +
                                             kind_words[k] + which + ", where a csidh" +
                                             std::to_string(text_sets::sets[ws].number) + "-" + kind_words[wk] +
                                             " is expected";
                    EXPECT_EQ(message, want);
                }
        }
}

// A key whose last digit pads its exponents (a box key over an odd number of key
// primes, a first key spaces' batched key over an odd number of primes) is refused
// unless that digit is 0, in every set where there is one; the other kinds (the
// batched key's byte per prime among them) have no padding.
TEST(Texts, APaddingDigitOtherThanZeroIsRefused)
{
    std::size_t cases = 0;
    for (std::size_t s = 0; s < num_text_sets; ++s)
        for (value_kind const kind : {value_kind::secret, value_kind::batched_secret_v1}) {
            EXPECT_FALSE(pads(text_sets::sets[s], value_kind::batched_secret));
            if (!pads(text_sets::sets[s], kind))
                continue;
            std::vector<uint8_t> const v = random_value(kind, s);
            char line[max_text_line];
            std::size_t const n = format_text(line, kind, s, v.data());
            ASSERT_EQ(line[n - 2], '0');
            for (char const c : {'1', '8', 'f'}) {
                line[n - 2] = c;
                text_value found;
                text_error err;
                ASSERT_FALSE(find_text(&found, &err, kind_bit(kind), s, line, n)) << line;
                EXPECT_EQ(err.what, text_problem::padding);
                EXPECT_EQ(err.pos, n - 1);
                ++cases;
            }
        }
    // 1792 (box and batched), 2048 and 4096 (batched).
    EXPECT_EQ(cases, 4U * 3U);
}

// Texts at the edges, for every kind of every set, read by find_text and by the C
// interface's parser, which must agree: the exact number of digits (with white space
// around it) is read, one digit more or less is not; a set spelled with a leading zero
// or a capital letter is no prefix; an element of value p − 1 is read and one of value
// p is refused with nothing left in the output; a parse into a buffer one byte short
// of the value is refused without writing past it. And the prefix's length: a run of 31
// prefix characters and a colon is reported as an unknown prefix, a run of 32 or more
// is no prefix at all.
template <class S> std::string p_digits(int minus)
{
    std::vector<uint8_t> v(element_bytes<S>);
    for (std::size_t k = 0; k < v.size(); ++k) {
        std::size_t const byte = v.size() - 1 - k;
        v[k] = static_cast<uint8_t>(set_traits<S>::p.c[byte / 8] >> (8 * (byte % 8)));
    }
    v.back() = static_cast<uint8_t>(v.back() - minus); // p is odd: no borrow for 1
    std::string d(2 * v.size(), '0');
    format_hex(d.data(), v.data(), v.size());
    return d;
}

TEST(Texts, EdgesOfEveryKindAndSetReadAlikeByBothParsers)
{
    std::size_t cases = 0;
    for_each_set([&]<class S>() {
        std::size_t const s = text_set_index<S>;
        for (std::size_t k = 0; k < num_value_kinds; ++k) {
            auto const kind = static_cast<value_kind>(k);
            std::size_t const bytes = text_sets::sets[s].bytes[k];
            std::string const prefix = "csidh" + std::to_string(set_number<S>) + "-" + kind_words[k] + ":";
            std::string const zeros(2 * bytes, '0');
            bool const element = kind == value_kind::pubkey || kind == value_kind::shared;
            struct edge {
                char const *name;
                std::string text;
                bool read;
            };
            std::vector<edge> edges = {
                {"the exact digits", prefix + zeros, true},
                {"white space around", " \t" + prefix + zeros + "\r\n", true},
                {"one digit more", prefix + zeros + "0", false},
                {"one digit less", prefix + zeros.substr(1), false},
                {"a leading zero in the set", "csidh0" + prefix.substr(5) + zeros, false},
                {"a capital in the prefix", "Csidh" + prefix.substr(5) + zeros, false},
                {"white space after the prefix", prefix + " " + zeros, false},
            };
            if (element) {
                edges.push_back({"the value p − 1", prefix + p_digits<S>(1), true});
                edges.push_back({"the value p", prefix + p_digits<S>(0), false});
            }
            for (edge const &e : edges) {
                SCOPED_TRACE(testing::Message() << prefix << " " << e.name);
                text_value v;
                text_error err;
                EXPECT_EQ(find_text(&v, &err, kind_bit(kind), num_text_sets, e.text.data(), e.text.size()) &&
                              (!element || e.name != std::string("the value p")),
                          e.read);
                // The C parser, into a buffer of the value's size with a canary after it.
                std::vector<uint8_t> out(bytes + 1, 0xa5);
                int found_kind = -1, found_set = -1;
                char message[200];
                int const status =
                    csidh_c_parse_text(&found_kind, &found_set, out.data(), bytes, message, sizeof message, 1U << k,
                                       static_cast<int>(set_number<S>), e.text.data(), e.text.size());
                EXPECT_EQ(status, e.read ? CSIDH_C_OK : CSIDH_C_BAD_TEXT) << message;
                EXPECT_EQ(out[bytes], 0xa5) << "written past the output";
                if (!e.read)
                    EXPECT_TRUE(std::all_of(out.begin(), out.end() - 1, [](uint8_t b) { return b == 0; }))
                        << "a refused value left in the output";
                else
                    EXPECT_EQ(found_set, static_cast<int>(set_number<S>));
                ++cases;
            }
            // A padding digit other than 0 is not written: no reader would take the text.
            if (pads(text_sets::sets[s], kind)) {
                std::vector<uint8_t> value(bytes, 0);
                value.back() = 0x01;
                char line[max_text_line + 1];
                std::size_t length = 7;
                EXPECT_EQ(csidh_c_format_text(line, sizeof line, &length, static_cast<int>(k),
                                              static_cast<int>(set_number<S>), value.data()),
                          CSIDH_C_BAD_ARGUMENT)
                    << prefix;
                EXPECT_EQ(length, 0u);
            }
            // One byte short: refused before anything is written.
            std::string const text = prefix + zeros;
            std::vector<uint8_t> out(bytes, 0xa5);
            int found_kind = -1, found_set = -1;
            char message[200];
            EXPECT_EQ(csidh_c_parse_text(&found_kind, &found_set, out.data(), bytes - 1, message, sizeof message,
                                         1U << k, static_cast<int>(set_number<S>), text.data(), text.size()),
                      CSIDH_C_BAD_ARGUMENT)
                << prefix;
            EXPECT_EQ(out[bytes - 1], 0xa5) << prefix << ": written past the output";
        }
    });
    EXPECT_EQ(cases, num_text_sets * (num_value_kinds * 7 + 2 * 2));

    for (std::size_t const run : {std::size_t{30}, max_prefix - 1, max_prefix, max_prefix + 1, std::size_t{40}}) {
        SCOPED_TRACE(testing::Message() << "a run of " << run << " prefix characters");
        std::string const text = "csidh" + std::string(run - 5, 'x') + ":" + std::string(74, '0');
        text_value v;
        text_error err;
        ASSERT_FALSE(
            find_text(&v, &err, secret_kinds | kind_bit(value_kind::pubkey), num_text_sets, text.data(), text.size()));
        if (run < max_prefix) {
            EXPECT_EQ(err.what, text_problem::unknown_prefix);
            EXPECT_EQ(std::string(err.prefix), text.substr(0, run + 1));
        } else {
            EXPECT_NE(err.what, text_problem::unknown_prefix) << "read as a prefix of " << run << " characters";
        }
    }
}

// Bytes of elements: round trips, and the boundary at p, in every set.
template <class S> void check_element_bytes()
{
    SCOPED_TRACE(set_number<S>);
    constexpr std::size_t n = element_bytes<S>;
    // p − 1 and p, big-endian, from the set's constant.
    uint8_t p_bytes[n], below[n];
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t const byte = n - 1 - k;
        p_bytes[k] = static_cast<uint8_t>(set_traits<S>::p.c[byte / 8] >> (8 * (byte % 8)));
    }
    std::memcpy(below, p_bytes, n);
    below[n - 1] = static_cast<uint8_t>(below[n - 1] - 1); // p is odd: no borrow
    public_key_t<S> a;
    EXPECT_FALSE(from_bytes(&a, p_bytes));
    for (int round = 0; round < 4; ++round) {
        std::vector<uint8_t> v = random_value(value_kind::pubkey, text_set_index<S>);
        if (round == 0)
            std::memcpy(v.data(), below, n);
        ASSERT_TRUE(from_bytes(&a, v.data()));
        uint8_t back[n];
        to_bytes(back, &a);
        EXPECT_EQ(std::vector<uint8_t>(back, back + n), v);
    }
}

TEST(Bytes, ElementsRoundTripAndPIsRefused)
{
    check_element_bytes<params512>();
    check_element_bytes<params1024>();
    check_element_bytes<params1792>();
}

std::vector<uint8_t> openssl_derived(unsigned set, std::vector<uint8_t> const &z, std::vector<uint8_t> const &a,
                                     std::vector<uint8_t> const &b)
{
    std::string const label = "csidh-derived-key-v1";
    std::vector<uint8_t> msg(label.begin(), label.end());
    msg.push_back(0);
    std::string const number = std::to_string(set);
    msg.insert(msg.end(), number.begin(), number.end());
    msg.push_back(0);
    auto const &lo = a < b ? a : b;
    auto const &hi = a < b ? b : a;
    for (auto const *part : {&lo, &hi, &z})
        msg.insert(msg.end(), part->begin(), part->end());
    std::vector<uint8_t> out(32);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EXPECT_TRUE(ctx && EVP_DigestInit_ex(ctx, EVP_shake256(), nullptr) &&
                EVP_DigestUpdate(ctx, msg.data(), msg.size()) && EVP_DigestFinalXOF(ctx, out.data(), out.size()));
    EVP_MD_CTX_free(ctx);
    return out;
}

std::vector<uint8_t> derived(unsigned set, std::vector<uint8_t> const &z, std::vector<uint8_t> const &a,
                             std::vector<uint8_t> const &b)
{
    std::vector<uint8_t> key(derived_key_bytes);
    derive_key_bytes(key.data(), set, z.size(), z.data(), a.data(), b.data());
    return key;
}

TEST(DerivedKey, IsShake256OfTheInputsTheSameForBothPartiesAndChangesWithEach)
{
    for (std::size_t s = 0; s < num_text_sets; ++s) {
        unsigned const set = text_sets::sets[s].number;
        SCOPED_TRACE(set);
        auto const z = random_value(value_kind::shared, s), a = random_value(value_kind::pubkey, s),
                   b = random_value(value_kind::pubkey, s);
        auto const key = derived(set, z, a, b);
        EXPECT_EQ(key, openssl_derived(set, z, a, b));
        EXPECT_EQ(derived(set, z, b, a), key); // the other party's order
        EXPECT_EQ(derived(set, z, a, a), openssl_derived(set, z, a, a));
        // Each input changes it: one bit of each, and the set.
        for (auto which : {0, 1, 2}) {
            auto z2 = z, a2 = a, b2 = b;
            (which == 0 ? z2 : which == 1 ? a2 : b2).back() ^= 1;
            EXPECT_NE(derived(set, z2, a2, b2), key) << which;
        }
        EXPECT_NE(derived(set + 1, z, a, b), key);
    }
}

// The record-level form agrees with the bytes of its records.
TEST(DerivedKey, RecordsGiveTheKeyOfTheirBytes)
{
    using S = params512;
    std::vector<public_key_t<S>> r(3);
    std::vector<std::vector<uint8_t>> bytes;
    for (auto &x : r) {
        bytes.push_back(random_value(value_kind::pubkey, text_set_index<S>));
        ASSERT_TRUE(from_bytes(&x, bytes.back().data()));
    }
    uint8_t key[derived_key_bytes];
    derive_key(key, &r[0], &r[1], &r[2]);
    EXPECT_EQ(std::vector<uint8_t>(key, key + sizeof key), derived(512, bytes[0], bytes[1], bytes[2]));
}

} // namespace
