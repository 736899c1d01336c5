// The benchmarks of the baseline library, with its headers only (global names).
#include "baseline.h"

#include <cstring>

#include "csidh.h"
#include "fp.h"
#include "timed.h"

namespace baseline {

double bm_fp_mul3(benchmark::State &state)
{
    fp x, y;
    fp_random(&x);
    fp_random(&y);
    // Each product is an operand of the next, so the ticks measure a dependent chain, not
    // independent multiplications.
    double const ticks = bench::timed(state, [&] { fp_mul3(&x, &x, &y); });
    benchmark::DoNotOptimize(x);
    return ticks;
}

double bm_csidh_public(benchmark::State &state, uint8_t const *key, uint8_t *out)
{
    // The copies below move whole records as raw bytes, so these sizes must match exactly.
    static_assert(sizeof(private_key) == private_key_bytes && sizeof(public_key) == public_key_bytes);
    private_key priv;
    std::memcpy(&priv, key, sizeof priv);
    public_key pub;
    bool ok = true;
    double const ticks = bench::timed(state, [&] { ok &= csidh(&pub, &base, &priv); });
    std::memcpy(out, &pub, sizeof pub);
    // One rejected call makes the result -1; out has been written by then either way.
    return ok ? ticks : -1;
}

} // namespace baseline
