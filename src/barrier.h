// The value barrier of the branch-free code (the field module's selects, the
// constant-time actions' masks and comparisons). Internal; not installed.
#pragma once

#include <cstdint>

namespace csidh {

// v, with the optimiser's knowledge of its value taken away: a mask or a bit passed
// through here cannot be turned back into a comparison and a jump (knowing that a
// mask is 0 or all ones, Clang vectorises a long loop with a branch on it instead of
// the masks).
inline uint64_t value_barrier(uint64_t v)
{
    asm("" : "+r"(v));
    return v;
}

} // namespace csidh
