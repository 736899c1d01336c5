// Differential addition chains for the constant-time action's multiplications by
// its primes; internal (not installed), shared with the strategy generator, whose
// cost model counts the same chains.
#pragma once

#include <cstddef>
#include <cstdint>

namespace csidh {

// A chain for an odd ell ≥ 3: from (u, v) = (1, 2) (P and [2]P, one xDBL), step k
// replaces (u, v) by (u, u + v) when bit k of bits is 1 and by (v, u + v) when it is 0,
// each sum one xADD whose difference v − u is already at hand; after len steps v = ell.
// A step costs one xADD against the two-step xDBLADD of a ladder's bit, and the sums
// grow by up to the golden ratio per step, so a chain beats the ladder over ell's bits.
struct ct_chain {
    uint32_t bits;
    uint32_t len;
};

// The shortest such chain for ell ≥ 3 odd whose last pair (r, ell) has
// ell/2 ≤ r ≤ 2·ell/3: from (r, ell) the steps back to (1, 2) are forced (a subtractive
// Euclid), so trying each r finds it. The short chains grow by nearly the golden ratio,
// r ≈ 0.618·ell, and for every prime up to 1619 the window loses nothing against
// trying all r < ell. About ell·len/6 steps of work: too many for a compiler's
// constexpr budget over the larger sets, so the strategy generator tabulates the chains
// (ct_strategy<S>::chains in csidh_ct_strategy.h).
constexpr ct_chain ct_chain_for(uint32_t ell)
{
    ct_chain best{0, 33};
    for (uint32_t r = ell / 2; r <= 2 * ell / 3; ++r) {
        uint32_t a = r, b = ell, bits = 0, len = 0;
        bool ok = true;
        while (!(a == 1 && b == 2)) {
            uint32_t const d = b - a;
            if (len + 1 >= best.len || d == a) {
                ok = false;
                break;
            }
            // The step into (a, b) came from (d, a) with bit 0 when d < a, else
            // from (a, d) with bit 1; it is the first of those found so far.
            bits <<= 1;
            if (d < a) {
                b = a;
                a = d;
            } else {
                bits |= 1;
                b = d;
            }
            ++len;
        }
        if (ok)
            best = {bits, len};
    }
    return best;
}

// Whether c ends at ell. A constexpr check of the generated tables.
constexpr bool ct_chain_reaches(ct_chain c, uint32_t ell)
{
    uint64_t u = 1, v = 2;
    for (uint32_t k = 0; k < c.len; ++k) {
        uint64_t const t = u + v;
        if (((c.bits >> k) & 1) == 0)
            u = v;
        v = t;
    }
    return v == ell;
}

} // namespace csidh
