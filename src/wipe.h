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

// Clears the vector registers: xmm0–15, with AVX their upper halves (vzeroall) and
// with AVX-512 zmm16–31. Copies and wipes of secret records (memcpy, memset, the
// compiler's own moves) leave pieces of them there, and the next lazily bound call
// of the caller (a Python interpreter's, say) would save them on the stack. All are
// caller-saved, so a call of this function loses nothing of the caller's.
[[gnu::noinline, gnu::visibility("hidden")]] inline void clear_vector_registers()
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f"))
        asm volatile("vpxord %%zmm16, %%zmm16, %%zmm16\n\tvmovdqa64 %%zmm16, %%zmm17\n\t"
                     "vmovdqa64 %%zmm16, %%zmm18\n\tvmovdqa64 %%zmm16, %%zmm19\n\t"
                     "vmovdqa64 %%zmm16, %%zmm20\n\tvmovdqa64 %%zmm16, %%zmm21\n\t"
                     "vmovdqa64 %%zmm16, %%zmm22\n\tvmovdqa64 %%zmm16, %%zmm23\n\t"
                     "vmovdqa64 %%zmm16, %%zmm24\n\tvmovdqa64 %%zmm16, %%zmm25\n\t"
                     "vmovdqa64 %%zmm16, %%zmm26\n\tvmovdqa64 %%zmm16, %%zmm27\n\t"
                     "vmovdqa64 %%zmm16, %%zmm28\n\tvmovdqa64 %%zmm16, %%zmm29\n\t"
                     "vmovdqa64 %%zmm16, %%zmm30\n\tvmovdqa64 %%zmm16, %%zmm31" ::
                         : "memory");
    if (__builtin_cpu_supports("avx"))
        asm volatile("vzeroall" ::
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                           "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    else
        asm volatile("pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
                     "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
                     "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
                     "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
                     "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
                     "pxor %%xmm15, %%xmm15" ::
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                           "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#endif
}

} // namespace csidh
