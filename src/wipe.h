// Clearing memory that held secrets: a wipe the compiler cannot drop, and a scrub
// of the dead stack below the caller. Internal to the library and its programs;
// not installed.
#pragma once

#include <cstddef>
#include <cstring>

namespace csidh {

// Clears n bytes at p. The empty asm that takes p and clobbers memory makes the
// stores observable, so the compiler cannot drop them as stores to dead memory.
inline void wipe(void *p, std::size_t n)
{
    std::memset(p, 0, n);
    asm volatile("" : : "r"(p) : "memory");
}

// More stack than one exchange of any set uses below its caller, the 1792 set's
// arrays of points included: what a program scrubs after a secret operation.
inline constexpr std::size_t exchange_stack_bytes = std::size_t{256} * 1024;

// Clears n bytes of the stack below the caller's frame, where the frames of the
// functions it called before lay: the field, curve and isogeny operations leave
// copies of secret values there (temporaries, spilled registers) that no wipe of a
// caller's own records reaches. n must exceed the deepest those calls go.
template <std::size_t n> [[gnu::noinline]] void scrub_stack()
{
    unsigned char area[n];
    wipe(area, n);
}

} // namespace csidh
