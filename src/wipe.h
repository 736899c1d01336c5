// Clearing memory that held secrets: a wipe the compiler cannot drop, and a scrub
// of the dead stack below the caller. Internal to the library and its programs;
// not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace csidh {

// Clears n bytes at p. The empty asm that takes p and clobbers memory makes the
// stores observable, so the compiler cannot drop them as stores to dead memory.
inline void wipe(void *p, std::size_t n)
{
    std::memset(p, 0, n);
    asm volatile("" : : "r"(p) : "memory");
}

// Clears n bytes of the stack below the caller's frame, where the frames of the
// functions it called before lay: the field, curve and isogeny operations leave
// copies of secret values there (temporaries, spilled registers) that no wipe of a
// caller's own records reaches. n must exceed the deepest those calls go. Word
// stores in a loop, not a call to memset, which would leave its return address
// below the area.
template <std::size_t n> [[gnu::noinline, gnu::visibility("hidden")]] void scrub_stack()
{
    uint64_t area[(n + 7) / 8];
    uint64_t volatile *const p = area;
    for (std::size_t i = 0; i < (n + 7) / 8; ++i)
        p[i] = 0;
}

} // namespace csidh
