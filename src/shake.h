// SHAKE256, the extendable-output function of FIPS 202 (Keccak-f[1600], capacity 512
// bits, rate 136 bytes), for the derived key. Internal to the library; not installed.
//
// Use: shake256_init, any number of shake256_absorb calls, then any number of
// shake256_squeeze calls, whose outputs concatenate to one stream. The state holds
// what was absorbed: the caller wipes it when that was secret.
#pragma once

#include <cstddef>
#include <cstdint>

namespace csidh {

struct shake256_state {
    uint64_t a[25];  // lane (x, y) is a[x + 5·y]; byte i of the state is byte i % 8 of lane i / 8
    std::size_t pos; // bytes of the current block absorbed, or squeezed
    bool squeezing;  // the input has been padded
};

inline constexpr std::size_t shake256_rate = 136;

// *s = the empty sponge.
void shake256_init(shake256_state *s);

// Absorbs data[0 … n). Only before the first squeeze (checked). Branches on n only.
void shake256_absorb(shake256_state *s, void const *data, std::size_t n);

// out[0 … n) = the next n bytes of output; the first call pads the input. out may
// not overlap *s. Branches on n only.
void shake256_squeeze(shake256_state *s, uint8_t *out, std::size_t n);

// Keccak-f[1600] on the 25 lanes, the permutation of every Keccak sponge.
void keccak_f1600(uint64_t a[25]);

} // namespace csidh
