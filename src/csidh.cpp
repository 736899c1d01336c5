#include "csidh.h"

#include <cstddef>

#include <cstring>
#include <string.h> // memcmp unqualified, as the check in action spells it

#include "check.h"
#include "csidh_internal.h"
#include "draw_bounds.h"
#include "rng.h"
#include "wipe.h"

namespace csidh {

namespace {

template <class S> bool is_infinity(proj_t<S> const *P)
{
    return !std::memcmp(&P->z, &fp_zero<S>, sizeof(fp_t<S>));
}

// True when the record of A, read as an integer, is below p: the only representative
// of its element.
template <class S> bool is_reduced(fp_t<S> const *A)
{
    uint_of<S> v;
    std::memcpy(&v, A, sizeof v);
    return fp_below_p<S>(&v);
}

// True for A = 2 and A = −2, where x³ + A·x² + x = x·(x ± 1)² is singular.
template <class S> bool is_singular(fp_t<S> const *A)
{
    fp_t<S> two, minus_two;
    fp_set(&two, 2);
    fp_sub3(&minus_two, &fp_zero<S>, &two);
    return !std::memcmp(A, &two, sizeof two) || !std::memcmp(A, &minus_two, sizeof minus_two);
}

} // namespace

template <class S> status exchange<S>::csidh_private(private_key_t<S> *priv)
{
    constexpr int bound = S::bound;
    constexpr std::size_t n_primes = set_traits<S>::key_primes;
    // A byte is refused with probability 1 − (2·bound + 1)/256: a run of that many
    // refused bytes is taken for a failing source (a genuine one: below draw_failure,
    // draw_bounds.h, for each of the n exponents, the run before each being bounded).
    constexpr uint32_t longest_run = draw_bounds::tries_for(1 - (2.0 * bound + 1) / 256);
    std::memset(priv->e, 0, sizeof priv->e);
    std::size_t k = 0;
    uint32_t run = 0;
    uint8_t buf[64];
    for (;;) {
        if (status const s = randombytes(buf, sizeof buf); !s) {
            // The exponents drawn so far are part of no key now: clear them.
            wipe(priv->e, sizeof priv->e);
            return s;
        }
        for (uint8_t const b : buf) {
            // Accept the bytes −bound … bound as signed values (for the bound 5: 0 … 5
            // and 251 … 255).
            if (static_cast<uint8_t>(b + bound) > 2 * bound) {
                if (++run == longest_run) {
                    wipe(priv->e, sizeof priv->e);
                    wipe(buf, sizeof buf);
                    return status::random_source_failed;
                }
                continue;
            }
            run = 0;
            // Drawn values fill each byte low nibble first; for an odd number of
            // primes the last value goes to the high nibble, the last prime's, and
            // the padding nibble stays 0.
            unsigned const shift = k % 2 == 1 || k + 1 == n_primes ? 4 : 0;
            priv->e[k / 2] |= static_cast<uint8_t>((b & 0xf) << shift);
            if (++k == n_primes) {
                // The last batch holds the key's exponents in plain bytes: clear it.
                wipe(buf, sizeof buf);
                return status::ok;
            }
        }
    }
}

template <class S> void cofactor_multiples(proj_t<S> points[], proj_t<S> const *A, std::size_t lower, std::size_t upper)
{
    CHECK(lower < upper);
    CHECK(upper <= set_traits<S>::num_primes);
    constexpr auto const &ell = S::primes;

    if (upper - lower == 1)
        return;

    std::size_t const mid = lower + (upper - lower + 1) / 2;

    uint_of<S> cl, cu;
    uint_set(&cl, 1);
    uint_set(&cu, 1);
    for (std::size_t i = lower; i < mid; ++i)
        uint_mul3_64(&cl, &cl, ell[i]);
    for (std::size_t i = mid; i < upper; ++i)
        uint_mul3_64(&cu, &cu, ell[i]);

    xMUL(&points[mid], A, &points[lower], &cl);
    xMUL(&points[lower], A, &points[lower], &cu);

    cofactor_multiples(points, A, lower, mid);
    cofactor_multiples(points, A, mid, upper);
}

template <class S> status exchange<S>::validate(public_key_t<S> const *in)
{
    constexpr std::size_t n_primes = set_traits<S>::num_primes;
    constexpr auto const &ell = S::primes;
    // Not a field element, or a singular cubic whose smooth points number p + 1
    // on one side: neither describes a supersingular curve.
    if (!is_reduced(&in->A) || is_singular(&in->A))
        return status::rejected;

    proj_t<S> const A = {in->A, fp_one<S>};

    // A point leaves the question open only when its order divides p + 1 and is at most
    // √p. On a supersingular curve (group of order p + 1, odd part cyclic) [4]R lacks
    // the parts of a set M of primes, each with probability 1/ℓ, and the order is at
    // most √p only if ∏_M ℓ ≥ (p + 1)/(4√p); as E[∏_M ℓ] = ∏(2 − 1/ℓ) < 2ⁿ, that has
    // probability below 2ⁿ⁺²/√p ≤ 2⁻¹⁷⁸ (n = 74 primes, √p > 2²⁵⁵ in the smallest set).
    // On any other curve or twist E, the points whose order divides p + 1 number at most
    // 2·gcd(p + 1, #E) ≤ 4√p (full rational n-torsion needs n | p − 1), a fraction below
    // 2⁻²⁵⁰. So eight points in a row that decide nothing come from a failing source (a
    // genuine one: below 2⁻¹⁴²⁴); eight, not fewer, so that a few points of tiny order
    // (x = 0, 1, −1 on the base curve) are still simply replaced.
    constexpr int undecided_points = 8;
    for (int attempt = 0; attempt < undecided_points; ++attempt) {
        proj_t<S> P[n_primes];
        proj_t<S> R;
        if (status const s = fp_random(&R.x); !s)
            return s;
        fp_copy(&R.z, &fp_one<S>);

        // [4]R removes the factor 4 of p + 1.
        xDBL(&P[0], &A, &R);
        xDBL(&P[0], &A, &P[0]);

        cofactor_multiples(P, &A, 0, n_primes);

        uint_of<S> order;
        uint_set(&order, 1);
        for (std::size_t i = n_primes; i-- > 0;) {
            if (is_infinity(&P[i]))
                continue;

            uint_of<S> prime;
            uint_set(&prime, ell[i]);
            xMUL(&P[i], &A, &P[i], &prime);

            if (!is_infinity(&P[i]))
                return status::rejected; // [p + 1]R ≠ ∞: the wrong number of points

            uint_mul3_64(&order, &order, ell[i]);

            uint_of<S> diff;
            if (uint_sub3(&diff, &set_traits<S>::sqrt_p, &order))
                return status::ok; // order > ⌊√p⌋: only a supersingular curve fits
        }
        // The point's order was too small to decide: draw another.
    }
    return status::random_source_failed;
}

// Why one point suffices. Let E be the curve (A ∉ {2, −2}, so E is elliptic) and E′
// its quadratic twist, of traces t and −t: #E(F_p) = p + 1 − t and #E′(F_p) = p + 1 + t,
// |t| ≤ 2√p (Hasse). For p > 3, E is supersingular exactly when t = 0.
// - Supersingular: both groups have order p + 1, so [p + 1]P = ∞ for every point of
//   either, and every x passes.
// - Not supersingular (t ≠ 0): E(F_p) ≅ Z/n₁ × Z/n₂ with n₁ | n₂ and n₁ | p − 1, so
//   the points killed by p + 1 number gcd(p + 1, n₁)·gcd(p + 1, n₂), where
//   gcd(p + 1, n₁) | gcd(p + 1, p − 1) = 2 and gcd(p + 1, n₂) | gcd(p + 1, p + 1 − t),
//   which divides t: at most 2|t| ≤ 4√p points; the same on E′. Every x of F_p is the
//   x-coordinate of a point of E or of E′ (both when x³ + A·x² + x = 0), so at most
//   8√p values of x pass, and a uniform x ≠ 0 passes with probability below
//   8√p/(p − 1) < 9/√p: below 2⁻²⁵¹ for the 511-bit p, less for the larger ones, far
//   below 2⁻¹²⁸ for every curve, over the library's randomness alone.
// - The ladder is exact here. xMUL's steps are xDBL, exact on every point when
//   A ≠ ±2 (its output is never (0 : 0): that needs X = ±Z and then A = ∓2), and the
//   differential addition of two multiples Q, R of P with R − Q = P. That addition
//   gives (4(X_Q·X_R − Z_Q·Z_R)² : 4x_P(X_Q·Z_R − Z_Q·X_R)²), which is x(Q + R) for
//   Q, R finite with x_Q ≠ x_R, ∞ (Z = 0, X ≠ 0) when x_Q = x_R (then R = −Q, as
//   R ≠ Q), and x(Q + R) when either is ∞ (R = P or Q = −P), provided x_P ∉ {0, ∞}.
//   Its output is (0 : 0) only if x_Q·x_R = 1 and x_Q = x_R = ±1; then [2]R = (0, 0),
//   so P = R − Q = [2]R has x_P = 0. Hence, for x_P ≠ 0, every intermediate point is
//   exact, points of small order included, and Z = 0 at the end exactly when
//   [p + 1]P = ∞ on E or on E′ (the x-only formulas are the same on both).
// - x = 0 is the point (0, 0), of order 2, which passes on every curve: it proves
//   nothing, and with it the ladder's differences would have x_P = 0, where the
//   addition above always yields Z = 0. It is drawn again (a caller's source that keeps
//   giving 0 is a failed source, not a verdict).
// - A = ±2 are singular: their smooth points form groups of order p + 1 or p − 1 on
//   either side, and the curve side passes; A ≥ p is no element. Both are refused
//   before any draw.
template <class S> status exchange<S>::validate_fast(public_key_t<S> const *in)
{
    if (!std::memcmp(in, &base_curve<S>, sizeof *in))
        return status::ok; // y² = x³ + x is supersingular (p ≡ 3 mod 4)
    if (!is_reduced(&in->A) || is_singular(&in->A))
        return status::rejected;

    // A true source gives x = 0 with probability 1/p: a few draws of 0 in a row
    // are a source that gives no usable points.
    constexpr int zero_draws = 4;
    proj_t<S> P;
    for (int draw = 0;; ++draw) {
        if (draw == zero_draws)
            return status::random_source_failed;
        if (status const s = fp_random(&P.x); !s)
            return s;
        if (std::memcmp(&P.x, &fp_zero<S>, sizeof P.x) != 0)
            break;
    }
    fp_copy(&P.z, &fp_one<S>);

    proj_t<S> const A = {in->A, fp_one<S>};
    xMUL(&P, &A, &P, &set_traits<S>::p_plus_1);
    return is_infinity(&P) ? status::ok : status::rejected;
}

namespace {

// The iterations after which act gives up, as a failure of the random source (one that
// gives no usable points, constant bytes say). An iteration draws a uniform x and serves
// the curve's side or the twist's, each with probability at least (p − 3)/(2p) > 0.49;
// on its side, each prime with steps left takes one unless the point lacks its part,
// with probability at most 1/ℓ + 2⁻⁴⁰⁰ ≤ 1/3 + 2⁻⁴⁰⁰ (uniform points of a group whose odd
// part is cyclic: independent parts), independently across iterations. A prime needs
// at most 8 steps (an exponent −8 … 7). So both sides' rounds_per_side rounds meet all
// 2n needs but with probability below draw_failure, and max_iterations give each side
// that many rounds but with probability below draw_failure (draw_bounds.h).
template <std::size_t n_primes>
constexpr uint32_t rounds_per_side = draw_bounds::trials_for(2.0 * n_primes, 1.0 / 3 + 0x1p-400, 8);
template <std::size_t n_primes>
constexpr uint32_t max_iterations = draw_bounds::trials_for(2, 0.51, rounds_per_side<n_primes>);

// The action of the exponents of priv's first n_primes primes (a box key's key primes,
// or every prime for a batched key); the other primes are a cofactor of the points.
// Inlined into each exchange<S>::action, the frame the memcheck probe names.
template <class S, class Key, std::size_t n_primes>
[[gnu::always_inline]] inline status act(public_key_t<S> *out, public_key_t<S> const *in, Key const *priv)
{
    static_assert(n_primes <= set_traits<S>::num_primes &&
                  ((n_primes + 1) / 2 == sizeof priv->e || n_primes == sizeof priv->e));
    constexpr auto const &ell = S::primes;
    uint8_t e[2][n_primes];
    // The scalars that leave a random point with the parts of the primes still to
    // be used on its side: 4, the primes without exponents, and those done.
    uint_of<S> k[2];
    uint_set(&k[0], 4);
    for (std::size_t i = n_primes; i < set_traits<S>::num_primes; ++i)
        uint_mul3_64(&k[0], &k[0], ell[i]);
    k[1] = k[0];

    for (std::size_t i = 0; i < n_primes; ++i) {
        int const t = exponent_of(priv, i);
        if (t > 0) {
            e[0][i] = static_cast<uint8_t>(t);
            e[1][i] = 0;
            uint_mul3_64(&k[1], &k[1], ell[i]);
        } else if (t < 0) {
            e[0][i] = 0;
            e[1][i] = static_cast<uint8_t>(-t);
            uint_mul3_64(&k[0], &k[0], ell[i]);
        } else {
            e[0][i] = 0;
            e[1][i] = 0;
            uint_mul3_64(&k[0], &k[0], ell[i]);
            uint_mul3_64(&k[1], &k[1], ell[i]);
        }
    }

    proj_t<S> A = {in->A, fp_one<S>};
    bool done[2] = {false, false};

    static_assert(max_iterations<n_primes> <= draw_bounds::max_trials);
    for (uint32_t iteration = 0; !(done[0] && done[1]); ++iteration) {
        CHECK(!memcmp(&A.z, &fp_one<S>, sizeof A.z));
        if (iteration == max_iterations<n_primes>) {
            std::memset(out, 0, sizeof *out);
            return status::random_source_failed;
        }

        proj_t<S> P;
        if (status const s = fp_random(&P.x); !s) {
            std::memset(out, 0, sizeof *out);
            return s;
        }
        // x = 0 is the point (0, 0), of order 2, which serves no step on either side: the
        // iteration is skipped without the work (a genuine source draws it with
        // probability 1/p; a source of zeros reaches the bound at once).
        if (!std::memcmp(&P.x, &fp_zero<S>, sizeof P.x))
            continue;
        fp_copy(&P.z, &fp_one<S>);

        fp_t<S> rhs;
        fp_sq2(&rhs, &P.x);
        fp_t<S> t;
        fp_mul3(&t, &A.x, &P.x);
        fp_add2(&rhs, &t);
        fp_add2(&rhs, &fp_one<S>);
        fp_mul2(&rhs, &P.x);

        // Points of the curve serve the positive exponents, points of the twist
        // (and the roots of the right-hand side) the negative ones.
        std::size_t const s = !fp_issquare(&rhs);

        if (done[s])
            continue;

        xMUL(&P, &A, &P, &k[s]);

        done[s] = true;

        for (std::size_t i = 0; i < n_primes; ++i) {
            if (e[s][i]) {
                uint_of<S> cof;
                uint_set(&cof, 1);
                for (std::size_t j = i + 1; j < n_primes; ++j)
                    if (e[s][j])
                        uint_mul3_64(&cof, &cof, ell[j]);

                proj_t<S> K;
                xMUL(&K, &A, &P, &cof);

                if (!is_infinity(&K)) {
                    xISOG(&A, &P, &K, ell[i]);
                    if (!--e[s][i])
                        uint_mul3_64(&k[s], &k[s], ell[i]);
                }
            }
            done[s] &= !e[s][i];
        }

        fp_inv(&A.z);
        fp_mul2(&A.x, &A.z);
        fp_copy(&A.z, &fp_one<S>);
    }

    fp_copy(&out->A, &A.x);
    return status::ok;
}

template <class S, class Key>
status validate_and_act(public_key_t<S> *out, public_key_t<S> const *in, Key const *priv, validation v)
{
    // The base curve is public and supersingular: nothing to prove.
    bool const from_base = !std::memcmp(in, &base_curve<S>, sizeof *in);
    status const valid = from_base                      ? status::ok
                         : v == validation::certificate ? exchange<S>::validate(in)
                                                        : exchange<S>::validate_fast(in);
    if (status const s = valid; !s) {
        if (s.random_failure()) {
            std::memset(out, 0, sizeof *out);
            return s;
        }
        // A random element, whose own draw may fail (out is then zero).
        if (status const r = fp_random(&out->A); !r)
            return r;
        return s;
    }
    return exchange<S>::action(out, in, priv);
}

} // namespace

template <class S>
status exchange<S>::action(public_key_t<S> *out, public_key_t<S> const *in, private_key_t<S> const *priv)
{
    return act<S, private_key_t<S>, set_traits<S>::key_primes>(out, in, priv);
}

template <class S>
status exchange<S>::action(public_key_t<S> *out, public_key_t<S> const *in, batched_private_key_t<S> const *priv)
{
    return act<S, batched_private_key_t<S>, set_traits<S>::num_primes>(out, in, priv);
}

template <class S>
status exchange<S>::action(public_key_t<S> *out, public_key_t<S> const *in, batched_private_key_v1_t<S> const *priv)
{
    return act<S, batched_private_key_v1_t<S>, set_traits<S>::num_primes>(out, in, priv);
}

template <class S>
status exchange<S>::csidh(public_key_t<S> *out, public_key_t<S> const *in, private_key_t<S> const *priv, validation v)
{
    return validate_and_act(out, in, priv, v);
}

template <class S> status exchange<S>::csidh(public_key_t<S> *out, public_key_t<S> const *in,
                                             batched_private_key_t<S> const *priv, validation v)
{
    return validate_and_act(out, in, priv, v);
}

template <class S> status exchange<S>::csidh(public_key_t<S> *out, public_key_t<S> const *in,
                                             batched_private_key_v1_t<S> const *priv, validation v)
{
    return validate_and_act(out, in, priv, v);
}

#define CSIDH_INSTANTIATE(S) template struct exchange<S>;
CSIDH_FOR_EACH_SET(CSIDH_INSTANTIATE)
#undef CSIDH_INSTANTIATE

#define CSIDH_INSTANTIATE(S) template void cofactor_multiples(proj_t<S>[], proj_t<S> const *, std::size_t, std::size_t);
CSIDH_FOR_EACH_SET(CSIDH_INSTANTIATE)
#undef CSIDH_INSTANTIATE

} // namespace csidh
