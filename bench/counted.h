// The cost that the generators of the constant-time tables (ct_strategy, ct_batches)
// minimise: field operations counted in the copy of the library built with counters
// (CSIDH_COUNT_OPS), weighted mul = sq = 1 and add = add_weight (an addition's time
// relative to a multiplication's, rounded, in the assembly field).
#pragma once

#include "fp.h"

namespace bench {

inline constexpr double add_weight = 0.2;

inline double weighted(csidh::fp_op_counts const &c)
{
    return static_cast<double>(c.mul + c.sq) + add_weight * static_cast<double>(c.add);
}

// The weighted operations of one call of f.
template <class F> double measure(F &&f)
{
    csidh::fp_counts = {};
    f();
    return weighted(csidh::fp_counts);
}

} // namespace bench
