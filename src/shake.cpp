#include "shake.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "check.h"

namespace csidh {

namespace {

// The round constants of ι, from the LFSR of FIPS 202 (x⁸ + x⁶ + x⁵ + x⁴ + 1):
// round i sets bit 2ʲ − 1 of its constant to the LFSR's output at step 7·i + j.
constexpr std::array<uint64_t, 24> round_constants = [] {
    std::array<uint64_t, 24> rc{};
    unsigned r = 1;
    for (auto &c : rc) {
        for (unsigned j = 0; j < 7; ++j) {
            if (r & 1)
                c |= uint64_t{1} << ((1U << j) - 1);
            r = ((r << 1) ^ ((r & 0x80) ? 0x71 : 0)) & 0xff;
        }
    }
    return rc;
}();
static_assert(round_constants[0] == 1 && round_constants[1] == 0x8082 && round_constants[23] == 0x8000000080008008);

// The rotation of lane (x, y) in ρ: the lanes visited from (1, 0) by
// (x, y) ← (y, 2x + 3y mod 5) are rotated by the triangular numbers (t + 1)(t + 2)/2.
constexpr std::array<unsigned, 25> rotations = [] {
    std::array<unsigned, 25> r{};
    unsigned x = 1, y = 0;
    for (unsigned t = 0; t < 24; ++t) {
        r[x + 5 * y] = (t + 1) * (t + 2) / 2 % 64;
        unsigned const nx = y, ny = (2 * x + 3 * y) % 5;
        x = nx, y = ny;
    }
    return r;
}();
static_assert(rotations[0] == 0 && rotations[1] == 1 && rotations[10] == 3 && rotations[24] == 14);

constexpr uint64_t rotl(uint64_t v, unsigned k)
{
    return k == 0 ? v : (v << k) | (v >> (64 - k));
}

void xor_byte(shake256_state *s, std::size_t i, uint8_t b)
{
    s->a[i / 8] ^= static_cast<uint64_t>(b) << (8 * (i % 8));
}

} // namespace

void keccak_f1600(uint64_t a[25])
{
    for (uint64_t const rc : round_constants) {
        // θ: every lane takes the parities of the two neighbouring columns.
        uint64_t c[5], d[5];
        for (unsigned x = 0; x < 5; ++x)
            c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
        for (unsigned x = 0; x < 5; ++x)
            d[x] = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
        for (unsigned i = 0; i < 25; ++i)
            a[i] ^= d[i % 5];
        // ρ and π: lane (x, y) moves, rotated, to (y, 2x + 3y).
        uint64_t b[25];
        for (unsigned x = 0; x < 5; ++x)
            for (unsigned y = 0; y < 5; ++y)
                b[y + 5 * ((2 * x + 3 * y) % 5)] = rotl(a[x + 5 * y], rotations[x + 5 * y]);
        // χ, then ι.
        for (unsigned y = 0; y < 5; ++y)
            for (unsigned x = 0; x < 5; ++x)
                a[x + 5 * y] = b[x + 5 * y] ^ (~b[(x + 1) % 5 + 5 * y] & b[(x + 2) % 5 + 5 * y]);
        a[0] ^= rc;
    }
}

void shake256_init(shake256_state *s)
{
    *s = {};
}

void shake256_absorb(shake256_state *s, void const *data, std::size_t n)
{
    CHECK(!s->squeezing);
    auto const *in = static_cast<uint8_t const *>(data);
    for (std::size_t i = 0; i < n; ++i) {
        xor_byte(s, s->pos, in[i]);
        if (++s->pos == shake256_rate) {
            keccak_f1600(s->a);
            s->pos = 0;
        }
    }
}

void shake256_squeeze(shake256_state *s, uint8_t *out, std::size_t n)
{
    if (!s->squeezing) {
        // The SHAKE domain bits 1111 and the first bit of pad10*1, then its last bit.
        xor_byte(s, s->pos, 0x1f);
        xor_byte(s, shake256_rate - 1, 0x80);
        keccak_f1600(s->a);
        s->pos = 0;
        s->squeezing = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (s->pos == shake256_rate) {
            keccak_f1600(s->a);
            s->pos = 0;
        }
        out[i] = static_cast<uint8_t>(s->a[s->pos / 8] >> (8 * (s->pos % 8)));
        ++s->pos;
    }
}

} // namespace csidh
