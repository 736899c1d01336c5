// Internal to the key exchange (the reference and the constant-time one), declared
// here for each other and for the tests; not installed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "csidh.h"
#include "mont.h"

namespace csidh {

// The exponent of the i-th prime, −8 … 7: the signed nibble of the private key (high
// nibble for even i, low for odd i). Which nibble is read depends on i alone; no
// branch on the key's value.
template <class S> int exponent_of(private_key_t<S> const *priv, std::size_t i)
{
    uint8_t byte = priv->e[i / 2];
    if (i % 2 == 1)
        byte = static_cast<uint8_t>(byte << 4);
    // The arithmetic shift of the signed byte sign-extends its high nibble.
    return static_cast<int8_t>(byte) >> 4;
}

// For every index i in [lower, upper), points[i] = [∏ primes[j], j in [lower, upper),
// j ≠ i]·points[lower] on the curve A (primes of the set S). Slots outside the
// range are untouched. Checks lower < upper ≤ the number of primes.
template <class S>
void cofactor_multiples(proj_t<S> points[], proj_t<S> const *A, std::size_t lower, std::size_t upper);

} // namespace csidh
