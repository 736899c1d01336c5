// The CSIDH-512 key exchange: parameters, private keys, validation of public keys
// and the class-group action on supersingular Montgomery curves.
//
// Nothing here is constant-time: the group action branches and draws points in ways
// that depend on the private key. For research and study, not for protecting secrets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "fp.h"
#include "mont.h"
#include "u512.h"

inline constexpr std::size_t num_primes = 74;
inline constexpr int max_exponent = 5;

// The odd primes 3 … 373, then 587: p + 1 = 4·∏ primes.
inline constexpr std::array<uint32_t, num_primes> primes = {
    3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,  67,  71,
    73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151, 157, 163, 167,
    173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251, 257, 263, 269, 271,
    277, 281, 283, 293, 307, 311, 313, 317, 331, 337, 347, 349, 353, 359, 367, 373, 587};

static_assert(primes.size() == num_primes);
static_assert(primes[0] == 3 && primes[72] == 373 && primes[num_primes - 1] == 587);

// 74 exponents as 4-bit two's-complement nibbles: the exponent of primes[i] is the
// high nibble of e[i / 2] for even i and the low nibble for odd i.
struct private_key {
    uint8_t e[(num_primes + 1) / 2];
};
static_assert(sizeof(private_key) == 37);

// A Montgomery coefficient A (Montgomery form, fully reduced): a public key or a
// shared secret.
struct public_key {
    fp A;
};

// The starting curve y² = x³ + x (A = 0).
inline constexpr public_key base = {};

// The acceptance threshold of validate: ⌊√p⌋.
inline constexpr u512 four_sqrt_p = {
    {0x85e2579c786882cf, 0x4e3433657e18da95, 0x850ae5507965a0b3, 0xa15bc4e676475964, 0, 0, 0, 0}};

// Overwrites *priv with a fresh key whose exponents are uniform on −5 … 5, drawn by
// rejection sampling from 64-byte batches of random bytes.
void csidh_private(private_key *priv);

// True when the curve y² = x³ + A·x² + x is supersingular, decided by random points
// whose order is shown to exceed √p. Rejects A ≥ p and the singular A = ±2 outright.
// Variable-time; draws random field elements.
bool validate(public_key const *in);

// out = the class-group action of priv on the supersingular curve in (which must
// pass validate; not tested). out may be in. Variable-time: branches on the key.
void action(public_key *out, public_key const *in, private_key const *priv);

// Validates in and, if it passes, out = action(in, priv) and returns true; otherwise
// out = a random field element and returns false. out may be in.
bool csidh(public_key *out, public_key const *in, private_key const *priv);

// Internal to the key exchange, declared here for its tests: for every index i in
// [lower, upper), points[i] = [∏ primes[j], j in [lower, upper), j ≠ i]·points[lower]
// on the curve A. Slots outside the range are untouched. Checks lower < upper.
void cofactor_multiples(proj_point points[], proj_point const *A, std::size_t lower, std::size_t upper);
