// Bounds on the loops that draw random bytes until a draw is usable: rejection
// sampling (a field element below p, an exponent, a coin), the rounds of an action
// (each needs points with the right parts) and the retries of validation. A source
// that returns bytes but never usable ones (constant bytes, say) would keep such a
// loop going for ever; bounded, the loop gives up and the operation reports a failure
// of the random source, never a rejected input.
//
// Every bound is the least one for which a genuine source (uniform, independent bytes)
// reaches it with probability below draw_failure = 2⁻¹⁹²; an operation runs fewer than
// 2³² bounded loops (an exchange of the largest set runs well under 2²⁰), so a genuine
// source makes it fail with probability below 2⁻¹⁶⁰, far below 2⁻¹²⁸. The
// probabilities are computed at compile time in double precision, whose relative
// rounding (some 10⁻¹⁵) is immaterial at this margin. Internal; not installed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace csidh::draw_bounds {

// The probability a genuine source may reach any one bound with, at most.
inline constexpr double draw_failure = 0x1p-192;

// A double scaled by a power of two, x = m·2ᵉ, for the terms of a binomial tail whose
// factors (q^r for a small q, say) leave the range of a double before they meet.
struct scaled {
    double m;
    int e;
    constexpr void times(double f)
    {
        m *= f;
        while (m != 0 && m < 0x1p-256) {
            m *= 0x1p256;
            e -= 256;
        }
        while (m > 0x1p256) {
            m *= 0x1p-256;
            e += 256;
        }
    }
    constexpr void times(scaled f)
    {
        e += f.e;
        times(f.m);
    }
    // The value as a double: 0 when below the least double (immaterial here).
    [[nodiscard]] constexpr double value() const
    {
        double v = m;
        int k = e;
        for (; k <= -256; k += 256)
            if ((v *= 0x1p-256) == 0)
                return 0;
        for (; k >= 256; k -= 256)
            v *= 0x1p256;
        for (; k < 0; ++k)
            v *= 0.5;
        for (; k > 0; --k)
            v *= 2;
        return v;
    }
};

// P(Binomial(r, 1 − q) < k), 0 < q < 1: fewer than k successes in r independent trials
// that fail with probability q each (by monotony, a bound also when each fails with
// probability at most q). The terms C(r, j)·(1 − q)ʲ·q^(r−j), from j = 0 by their ratios.
constexpr double fewer_successes(uint32_t r, double q, uint32_t k)
{
    scaled t{1, 0}, power{q, 0};
    for (uint32_t b = r; b != 0; b >>= 1) {
        if (b & 1)
            t.times(power);
        power.times(power);
    }
    double tail = 0;
    for (uint32_t j = 0; j < k && j <= r; ++j) {
        tail += t.value();
        t.times(static_cast<double>(r - j) / (j + 1) * (1 - q) / q);
    }
    return tail;
}

// No bound beyond this many trials is sought (a caller's static_assert catches it).
inline constexpr uint32_t max_trials = 4096;

// The least r in [lo, max_trials] with fails(r) < budget, for fails decreasing in r;
// max_trials + 1 when there is none.
template <class F> constexpr uint32_t least_trials(uint32_t lo, F fails, double budget = draw_failure)
{
    uint32_t hi = max_trials + 1;
    while (lo < hi) {
        uint32_t const mid = lo + (hi - lo) / 2;
        if (fails(mid) < budget)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The least r for which count·fewer_successes(r, q, k) < budget: the trials after which
// count independent needs of k successes each are all met but with probability below
// budget.
constexpr uint32_t trials_for(double count, double q, uint32_t k, double budget = draw_failure)
{
    return least_trials(
        k, [&](uint32_t r) { return count * fewer_successes(r, q, k); }, budget);
}

// The least t for which q^t < budget: the draws after which a rejection sampler whose
// draws are each rejected with probability at most q has given up but with probability
// below budget.
constexpr uint32_t tries_for(double q, double budget = draw_failure)
{
    uint32_t t = 1;
    double left = q;
    while (left >= budget) {
        left *= q;
        ++t;
    }
    return t;
}

static_assert(tries_for(0.5) == 193 && trials_for(1, 0.5, 1) == 193);

} // namespace csidh::draw_bounds
