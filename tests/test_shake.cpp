// SHAKE256 against the published example values of FIPS 202 and against OpenSSL on
// messages and outputs that cross the 136-byte rate, absorbed and squeezed in pieces.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "shake.h"

using namespace csidh;

namespace {

// Gives two lowercase digits per byte with the leading zero kept (0x0a becomes "0a"), so the
// result compares directly with the expected strings.
std::string hex(std::vector<uint8_t> const &v)
{
    std::string s;
    // Two digits and the terminator that snprintf writes.
    char two[3];
    for (uint8_t c : v) {
        std::snprintf(two, sizeof two, "%02x", c);
        s += two;
    }
    return s;
}

// SHAKE256 of msg, n bytes of output, absorbed in pieces of `piece` bytes and
// squeezed in pieces of `out_piece` bytes.
std::vector<uint8_t> shake(std::vector<uint8_t> const &msg, std::size_t n, std::size_t piece, std::size_t out_piece)
{
    shake256_state s;
    shake256_init(&s);
    // An empty message makes no absorb call at all. piece and out_piece must be nonzero, or these
    // loops never advance.
    for (std::size_t i = 0; i < msg.size(); i += piece)
        shake256_absorb(&s, msg.data() + i, std::min(piece, msg.size() - i));
    std::vector<uint8_t> out(n);
    for (std::size_t i = 0; i < n; i += out_piece)
        shake256_squeeze(&s, out.data() + i, std::min(out_piece, n - i));
    return out;
}

std::vector<uint8_t> openssl_shake(std::vector<uint8_t> const &msg, std::size_t n)
{
    std::vector<uint8_t> out(n);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // The && chain stops at the first failure, including a null ctx; out then keeps its zeros and
    // the expectation records the failure.
    EXPECT_TRUE(ctx && EVP_DigestInit_ex(ctx, EVP_shake256(), nullptr) &&
                EVP_DigestUpdate(ctx, msg.data(), msg.size()) && EVP_DigestFinalXOF(ctx, out.data(), n));
    EVP_MD_CTX_free(ctx);
    return out;
}

TEST(Shake256, MatchesThePublishedExampleValues)
{
    struct Case {
        char const *name;
        std::vector<uint8_t> msg;
        std::size_t n;
        char const *want;
    };
    Case const cases[] = {
        {"empty message", {}, 32, "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f"},
        {"\"abc\"",
         {'a', 'b', 'c'},
         64,
         "483366601360a8771c6863080cc4114d8db44530f8f1e1ee4f94ea37e78b5739"
         "d5a15bef186a5386c75744c0527e1faa9f8726e462a12a4feb06bd8801e751e4"},
        {"200 bytes 0xa3 (longer than the rate)", std::vector<uint8_t>(200, 0xa3), 32,
         "cd8a920ed141aa0407a22d59288652e9d9f1a7ee0c1e7c1ca699424da84a904d"},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        // 1000 exceeds every length here, so this is one absorb and one squeeze; the next line
        // goes byte by byte.
        EXPECT_EQ(hex(shake(c.msg, c.n, 1000, 1000)), c.want);
        EXPECT_EQ(hex(shake(c.msg, c.n, 1, 1)), c.want);
    }
}

TEST(Shake256, AgreesWithOpenSslAcrossBlockBoundaries)
{
    // The fixed seed gives the same messages on every run.
    std::mt19937 rnd(20261225);
    // One below, at and above one and two blocks: 135 leaves a single byte for the padding, while
    // 136 fills the block and pushes the padding into another.
    for (std::size_t len : {0UL, 1UL, 135UL, 136UL, 137UL, 271UL, 272UL, 273UL, 500UL}) {
        std::vector<uint8_t> msg(len);
        for (auto &b : msg)
            b = static_cast<uint8_t>(rnd());
        for (std::size_t n : {1UL, 32UL, 136UL, 137UL, 300UL}) {
            SCOPED_TRACE(std::to_string(len) + " bytes in, " + std::to_string(n) + " out");
            std::vector<uint8_t> const want = openssl_shake(msg, n);
            EXPECT_EQ(shake(msg, n, 1000, 1000), want);
            // Neither size divides 136, so pieces straddle the block edge: 19 pieces of 7 reach
            // 133 and the next runs to 140; 10 of 13 reach 130 and the next runs to 143.
            EXPECT_EQ(shake(msg, n, 7, 13), want);
            EXPECT_EQ(shake(msg, n, 136, 136), want);
        }
    }
}

} // namespace
