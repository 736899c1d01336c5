// Test double for randombytes, linked into the tests in place of the random device:
// it serves scripted bytes first and then a deterministic pseudo-random stream, so
// every test run is reproducible. It never allocates (the no-heap tests rely on it).
#pragma once

#include <cstddef>
#include <cstdint>

// Forgets the script and the request log and restarts the stream from seed.
void rng_reset(uint64_t seed = 1);

// Appends bytes to the script; randombytes serves them, in order, before the stream.
void rng_script(void const *bytes, std::size_t len);

// Number of randombytes calls since the last reset, and the length of call i.
std::size_t rng_calls();
uint64_t rng_call_length(std::size_t i);

// Bytes of the script not served yet.
std::size_t rng_script_left();
