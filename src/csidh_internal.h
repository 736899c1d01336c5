// Internal to the key exchange (the reference and the constant-time one), declared
// here for each other and for the tests; not installed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "csidh.h"
#include "mont.h"
#include "sets.h"
#include "wipe.h"

namespace csidh {

// Fills x[0 … len) from the system random device, whatever source is installed (the
// C interface's adapter falls back on it); otherwise as randombytes. Exported: the
// Python package's library compiles the C interface apart from the shared library.
status device_randombytes(void *x, uint64_t len);

// The exponent of the i-th prime, −8 … 7: the signed nibble of the private key (high
// nibble for even i, low for odd i) or of the nibbles e. Which nibble is read depends on i alone; no
// branch on the key's value.
inline int nibble_exponent(uint8_t const *e, std::size_t i)
{
    uint8_t byte = e[i / 2];
    if (i % 2 == 1)
        byte = static_cast<uint8_t>(byte << 4);
    // The arithmetic shift of the signed byte sign-extends its high nibble.
    return static_cast<int8_t>(byte) >> 4;
}
template <class S> int exponent_of(private_key_t<S> const *priv, std::size_t i)
{
    return nibble_exponent(priv->e, i);
}
// The same for the keys of the batched key spaces, whose records cover every prime: a
// signed byte (−128 … 127) or, in the first key spaces' record, a nibble.
template <class S> int exponent_of(batched_private_key_t<S> const *priv, std::size_t i)
{
    return static_cast<int8_t>(priv->e[i]);
}
template <class S> int exponent_of(batched_private_key_v1_t<S> const *priv, std::size_t i)
{
    return nibble_exponent(priv->e, i);
}

// For every index i in [lower, upper), points[i] = [∏ primes[j], j in [lower, upper),
// j ≠ i]·points[lower] on the curve A (primes of the set S). Slots outside the
// range are untouched. Checks lower < upper ≤ the number of primes.
template <class S> [[gnu::visibility("hidden")]] void cofactor_multiples(proj_t<S> points[], proj_t<S> const *A,
                                                                         std::size_t lower, std::size_t upper);

// Whether a step of a prime is a real one, in the constant-time action: with
// magnitude real steps still to take among left ≥ magnitude steps (left ≥ 1), a step
// is real with probability magnitude/left, decided by a fresh uniform 32-bit draw.
// Over a prime's steps this picks which of them are real uniformly among all the
// ways, with exactly as many real ones as the exponent's magnitude. 1 or 0;
// branch-free in magnitude and draw.
inline uint32_t real_step(uint32_t magnitude, uint32_t left, uint32_t draw)
{
    // u = ⌊draw·left/2³²⌋ is uniform on 0 … left − 1 to within left/2³²; both it and
    // magnitude are below 2³¹, so the sign of their difference is u < magnitude.
    auto const u = static_cast<uint32_t>((uint64_t{draw} * left) >> 32);
    return (u - magnitude) >> 31;
}

// The stack that the field, curve and isogeny operations' frames take below the
// records of the exchange of set S that calls them, at most. Their temporaries are
// field elements: the wipe test (which fails when a scrub falls short) measures 6.5,
// 11 and 18 KB in the 512, 1024 and 1792 sets built with optimisation, 9, 15 and 24 KB
// without, under 150 elements' worth; this allows 256 and 8 KiB more. The scrubs add
// it to the records they know of.
template <class S> inline constexpr std::size_t frames_bytes = 256 * sizeof(fp_t<S>) + std::size_t{8} * 1024;

// What a caller of the exchanges of set S scrubs after one (scrub_stack) to leave
// nothing of it below its frame: the reference's deepest records, validation's point
// per prime, and the frames below them. The constant-time exchange scrubs its own
// state, which lies deeper, before it returns.
template <class S>
inline constexpr std::size_t exchange_stack_bytes = sizeof(proj_t<S>) * set_traits<S>::num_primes + frames_bytes<S>;

// The same for a caller that does not know the set: the largest of the sets'.
inline constexpr std::size_t exchange_stack_bytes_any = [] {
    std::size_t m = 0;
    for_each_set([&]<class S>() { m = exchange_stack_bytes<S> > m ? exchange_stack_bytes<S> : m; });
    return m;
}();

} // namespace csidh
