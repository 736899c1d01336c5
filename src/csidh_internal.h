// Internal to the key exchange, declared for its tests; not installed.
#pragma once

#include <cstddef>

#include "mont.h"

namespace csidh {

// For every index i in [lower, upper), points[i] = [∏ primes[j], j in [lower, upper),
// j ≠ i]·points[lower] on the curve A (primes of the set S). Slots outside the
// range are untouched. Checks lower < upper ≤ the number of primes.
template <class S>
void cofactor_multiples(proj_t<S> points[], proj_t<S> const *A, std::size_t lower, std::size_t upper);

} // namespace csidh
