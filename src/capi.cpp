#include "capi.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "check.h"
#include "constants.h"
#include "csidh.h"
#include "csidh_ct.h"
#include "fp.h"
#include "params.h"
#include "sets.h"
#include "u512.h"
#include "wipe.h"

namespace {

using namespace csidh;

// Calls f.operator()<S>() for the set named set and returns its status.
template <class F> int with_named_set(int set, F f)
{
    return with_set(set, int{CSIDH_C_UNKNOWN_SET}, f);
}

template <class S> constexpr std::size_t element_bytes = sizeof(public_key_t<S>);

// *pub = the big-endian plain value in[0 … element_bytes) in Montgomery form; false
// (with *pub untouched) when the value is p or more. Branches only on the outcome.
template <class S> bool decode_element(public_key_t<S> *pub, uint8_t const *in)
{
    constexpr std::size_t n = element_bytes<S>;
    uint_of<S> v = {};
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t const byte = n - 1 - k; // counted from the least significant
        v.c[byte / 8] |= static_cast<uint64_t>(in[k]) << (8 * (byte % 8));
    }
    uint_of<S> difference;
    if (!uint_sub3(&difference, &v, &set_traits<S>::p)) // no borrow: v ≥ p
        return false;
    fp_enc(&pub->A, &v);
    return true;
}

// out[0 … element_bytes) = the big-endian plain value of a. The plain value is
// computed as a·1·R⁻¹ into a record that is wiped (fp_dec would leave its own
// temporary). Branch-free.
template <class S> void encode_element(uint8_t *out, fp_t<S> const *a)
{
    constexpr std::size_t n = element_bytes<S>;
    fp_t<S> one = {};
    one.c[0] = 1;
    fp_t<S> v;
    fp_mul3(&v, a, &one);
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t const byte = n - 1 - k;
        out[k] = static_cast<uint8_t>(v.c[byte / 8] >> (8 * (byte % 8)));
    }
    wipe(&v, sizeof v);
}

// out = the action of priv on in after in's validation, by the exchange chosen by
// variable_time; false when in fails validation. The one place that chooses the
// exchange function.
template <class S>
bool exchange_step(public_key_t<S> *out, public_key_t<S> const *in, private_key_t<S> const *priv, int variable_time)
{
    if (!variable_time)
        return csidh::csidh_ct(out, in, priv);
    return csidh::csidh(out, in, priv);
}

// The exchange of priv (the caller's record) and in into out (plain bytes), with
// the key copied into a record of the library's and every secret record wiped,
// the dead stack included. other = null acts on the starting curve.
template <class S> int run_exchange(int variable_time, uint8_t *out, uint8_t const *priv_bytes, uint8_t const *other)
{
    std::memset(out, 0, element_bytes<S>);
    public_key_t<S> in = base_curve<S>;
    if (other && !decode_element(&in, other))
        return CSIDH_C_NOT_BELOW_P;
    private_key_t<S> priv;
    std::memcpy(&priv, priv_bytes, sizeof priv);
    int status = CSIDH_C_OK;
    public_key_t<S> result;
    if (!variable_time && !exponents_in_bound(&priv))
        status = CSIDH_C_EXPONENT_RANGE;
    else if (exchange_step(&result, &in, &priv, variable_time))
        encode_element(out, &result.A);
    else
        status = CSIDH_C_NOT_SUPERSINGULAR;
    // The starting curve always passes validation.
    CHECK(other || status != CSIDH_C_NOT_SUPERSINGULAR);
    wipe(&priv, sizeof priv);
    wipe(&result, sizeof result);
    scrub_stack<exchange_stack_bytes>();
    return status;
}

} // namespace

extern "C" {

int csidh_c_sizes(int set, size_t *private_bytes, size_t *public_bytes)
{
    return with_named_set(set, [&]<class S>() {
        *private_bytes = sizeof(private_key_t<S>);
        *public_bytes = element_bytes<S>;
        return CSIDH_C_OK;
    });
}

int csidh_c_keygen(int set, uint8_t *priv)
{
    return with_named_set(set, [&]<class S>() {
        private_key_t<S> key;
        csidh_private(&key);
        std::memcpy(priv, &key, sizeof key);
        wipe(&key, sizeof key);
        scrub_stack<exchange_stack_bytes>();
        return CSIDH_C_OK;
    });
}

int csidh_c_below_p(int set, uint8_t const *pub)
{
    return with_named_set(set, [&]<class S>() {
        public_key_t<S> in;
        return decode_element(&in, pub) ? CSIDH_C_OK : CSIDH_C_NOT_BELOW_P;
    });
}

int csidh_c_validate(int set, uint8_t const *pub)
{
    return with_named_set(set, [&]<class S>() {
        public_key_t<S> in;
        if (!decode_element(&in, pub))
            return CSIDH_C_NOT_BELOW_P;
        return validate(&in) ? CSIDH_C_OK : CSIDH_C_NOT_SUPERSINGULAR;
    });
}

int csidh_c_public(int set, int variable_time, uint8_t *pub, uint8_t const *priv)
{
    return with_named_set(set, [&]<class S>() { return run_exchange<S>(variable_time, pub, priv, nullptr); });
}

int csidh_c_shared(int set, int variable_time, uint8_t *shared, uint8_t const *priv, uint8_t const *other)
{
    return with_named_set(set, [&]<class S>() { return run_exchange<S>(variable_time, shared, priv, other); });
}

} // extern "C"
