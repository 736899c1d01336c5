// Private keys for the key-exchange tests, written and read by the key format alone:
// the exponent of primes[i] is the 4-bit two's-complement nibble of byte i / 2, the
// high nibble for even i and the low nibble for odd i.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>

#include <gmpxx.h>

#include "csidh.h"
#include "gmp_util.h"

using namespace csidh;

using exponents = std::array<int, num_primes>;

// The key with exponents e (each in −8 … 7).
inline private_key make_key(exponents const &e)
{
    private_key k{};
    for (std::size_t i = 0; i < num_primes; ++i) {
        auto const nibble = static_cast<unsigned>(e[i]) & 0xfu;
        k.e[i / 2] = static_cast<uint8_t>(k.e[i / 2] | (i % 2 == 0 ? nibble << 4 : nibble));
    }
    return k;
}

// The exponents that are non-zero only at the given indices.
inline exponents sparse(std::initializer_list<std::pair<std::size_t, int>> entries)
{
    exponents e{};
    for (auto const &[i, v] : entries)
        e[i] = v;
    return e;
}

inline int exponent_of(private_key const &k, std::size_t i)
{
    unsigned const nibble = i % 2 == 0 ? k.e[i / 2] >> 4u : k.e[i / 2] & 0xfu;
    return nibble >= 8 ? static_cast<int>(nibble) - 16 : static_cast<int>(nibble);
}

inline exponents negated(exponents e)
{
    for (int &v : e)
        v = -v;
    return e;
}

// The plain coefficient of a public key.
inline mpz_class plain(public_key const &k)
{
    return gmp_dec(k.A);
}

inline public_key key_of_plain(mpz_class const &a)
{
    return public_key{gmp_enc(a)};
}
