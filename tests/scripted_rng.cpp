#include "scripted_rng.h"

#include <cstring>
#include <stdexcept>

#include "csidh_internal.h"
#include "rng.h"

using namespace csidh;

namespace {

constexpr std::size_t script_capacity = 1 << 20;
constexpr std::size_t log_capacity = 1 << 16;

unsigned char script[script_capacity];
std::size_t script_len = 0, script_pos = 0;
uint64_t lengths[log_capacity];
std::size_t calls = 0;
uint64_t state = 1;

// splitmix64: a fixed, well-mixed stream; quality beyond that does not matter here.
uint64_t next()
{
    uint64_t z = (state += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
}

} // namespace

void rng_reset(uint64_t seed)
{
    script_len = script_pos = 0;
    calls = 0;
    state = seed;
}

void rng_script(void const *bytes, std::size_t len)
{
    // Bytes already served still count against the capacity, since only rng_reset takes script_len
    // back.
    if (script_len + len > script_capacity)
        throw std::length_error("rng_script: script too long");
    std::memcpy(script + script_len, bytes, len);
    script_len += len;
}

std::size_t rng_calls()
{
    return calls;
}

uint64_t rng_call_length(std::size_t i)
{
    return i < calls && i < log_capacity ? lengths[i] : 0;
}

std::size_t rng_script_left()
{
    return script_len - script_pos;
}

csidh::status csidh::randombytes(void *x, uint64_t len)
{
    if (calls < log_capacity)
        lengths[calls] = len;
    ++calls;
    auto *dst = static_cast<unsigned char *>(x);
    for (uint64_t i = 0; i < len; ++i) {
        if (script_pos < script_len) {
            dst[i] = script[script_pos++];
        } else {
            // One generator step per byte keeps the stream independent of how it is split into
            // requests.
            uint64_t const w = next();
            std::memcpy(dst + i, &w, 1);
        }
    }
    return status::ok;
}

// The C interface's calls (capi.cpp) link these too: in the tests that script the
// random bytes, an installed source is ignored and the device is the script.
void csidh::set_random_source(random_source const * /*source*/) {}

csidh::status csidh::device_randombytes(void *x, uint64_t len)
{
    return randombytes(x, len);
}
