// The library of an earlier commit (the CMake option CSIDH_BENCH_BASELINE), built
// as a second library beside the current one: its names are global, the current
// library's are in namespace csidh, so both link into one program. baseline.cpp is
// the only file that sees its headers; this interface uses neither library's types.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

namespace baseline {

// The 512-bit set's key sizes, the same in both libraries.
inline constexpr std::size_t private_key_bytes = 37, public_key_bytes = 64;

// Times the old fp_mul3 as csidh_bench times the current one (x = x·y on random
// elements); returns TSC ticks per call.
double bm_fp_mul3(benchmark::State &state);

// Times the old csidh(out, base, key), the public key of a private key (37 bytes,
// the current library's layout); writes the key to out (64 bytes) and returns TSC
// ticks per call, or a negative value when the old csidh rejected the base curve.
double bm_csidh_public(benchmark::State &state, uint8_t const *key, uint8_t *out);

} // namespace baseline
