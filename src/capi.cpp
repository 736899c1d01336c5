#include "capi.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "check.h"
#include "constants.h"
#include "csidh.h"
#include "csidh_ct.h"
#include "csidh_ct_batched.h"
#include "csidh_internal.h"
#include "formats.h"
#include "fp.h"
#include "params.h"
#include "rng.h"
#include "sets.h"
#include "status.h"
#include "u512.h"
#include "wipe.h"

namespace {

using namespace csidh;

// Calls f.operator()<S>() for the set named set and returns its status.
template <class F> int with_named_set(int set, F f)
{
    return with_set(set, int{CSIDH_C_UNKNOWN_SET}, f);
}

// The position in all_sets of the set named set, or num_sets.
std::size_t text_index_of(int set)
{
    return with_set(set, num_sets, []<class S>() { return set_index<S>; });
}

// The bytes of kind k in set index s are below p (true for a secret key).
bool value_below_p(std::size_t s, value_kind k, uint8_t const *bytes)
{
    if (k != value_kind::pubkey && k != value_kind::shared)
        return true;
    return with_set_at(s, false, [&]<class S>() {
        public_key_t<S> a;
        bool const below = from_bytes(&a, bytes);
        wipe(&a, sizeof a);
        return below;
    });
}

// True when the byte ranges a[0 … na) and b[0 … nb) share a byte.
bool overlaps(void const *a, std::size_t na, void const *b, std::size_t nb)
{
    auto const x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    return na > 0 && nb > 0 && x < y + nb && y < x + na;
}

// The C status of a library status; rejected is the caller's to name.
int c_status(status s, int rejected)
{
    switch (s.code) {
    case status::ok:
        return CSIDH_C_OK;
    case status::rejected:
        return rejected;
    case status::no_random_device:
        return CSIDH_C_NO_RANDOM_DEVICE;
    case status::random_source_failed:
        break;
    }
    return CSIDH_C_RANDOM_FAILED;
}

// out = the action of priv on in after in's validation, by the exchange chosen by
// variable_time. The one place that chooses the exchange function: a key of the
// batched key space goes to its own constant-time exchange, and the reference applies
// the exponents of either record as they are.
template <class S>
status exchange_step(public_key_t<S> *out, public_key_t<S> const *in, private_key_t<S> const *priv, int variable_time)
{
    return variable_time ? csidh::csidh(out, in, priv, validation::one_point) : csidh::csidh_ct(out, in, priv);
}
template <class S, batched_key_of<S> Key>
status exchange_step(public_key_t<S> *out, public_key_t<S> const *in, Key const *priv, int variable_time)
{
    return variable_time ? csidh::csidh(out, in, priv, validation::one_point) : csidh::csidh_ct_batched(out, in, priv);
}

// Whether the padding nibble of a nibble record (the last byte's low one, for an odd
// number of primes) is 0, as the texts require; both exchanges refuse it otherwise.
template <class S> bool padding_clear(private_key_t<S> const *priv)
{
    return set_traits<S>::key_primes % 2 == 0 || (priv->e[sizeof priv->e - 1] & 0xf) == 0;
}
template <class S> bool padding_clear(batched_private_key_t<S> const * /*priv*/)
{
    return true; // a byte per prime: no padding
}
template <class S> bool padding_clear(batched_private_key_v1_t<S> const *priv)
{
    return set_traits<S>::num_primes % 2 == 0 || (priv->e[sizeof priv->e - 1] & 0xf) == 0;
}

// Whether the constant-time exchange of the key's space takes priv.
template <class S> bool key_taken(private_key_t<S> const *priv)
{
    return exponents_in_bound(priv);
}
template <class S> bool key_taken(batched_private_key_t<S> const *priv)
{
    return in_batched_keyspace(priv);
}
template <class S> bool key_taken(batched_private_key_v1_t<S> const *priv)
{
    return in_batched_keyspace(priv);
}

// The exchange of priv (the caller's record, of type K: a key of either key space) and
// in into out (plain bytes), with the key copied into a record of the library's and
// every secret record wiped. other = null acts on the starting curve. Both inputs are
// read before out is written, so out may overlap either. Its own frame, which holds
// the records, is dead when run_exchange scrubs.
template <class S, class K>
[[gnu::noinline]] int exchange_records(int variable_time, uint8_t *out, uint8_t const *priv_bytes, uint8_t const *other)
{
    K priv;
    std::memcpy(&priv, priv_bytes, sizeof priv);
    public_key_t<S> in = base_curve<S>;
    bool const below_p = !other || from_bytes(&in, other);
    std::memset(out, 0, element_bytes<S>);
    int status = CSIDH_C_OK;
    public_key_t<S> result;
    if (!below_p)
        status = CSIDH_C_NOT_BELOW_P;
    else if (!padding_clear<S>(&priv) || (!variable_time && !key_taken(&priv)))
        status = CSIDH_C_EXPONENT_RANGE;
    else if (csidh::status const s = exchange_step(&result, &in, &priv, variable_time); s)
        to_bytes(out, &result);
    else
        status = c_status(s, CSIDH_C_NOT_SUPERSINGULAR);
    // The starting curve always passes validation.
    CHECK(other || status != CSIDH_C_NOT_SUPERSINGULAR);
    wipe(&priv, sizeof priv);
    wipe(&result, sizeof result);
    return status;
}

// The caller's source as installed by csidh_c_set_random, or null; the library's
// source is then the adapter below, which calls it. A draw that finds the adapter
// installed but no record (a draw under way while another thread restores the device)
// reads the device, as the caller asked.
std::atomic<csidh_c_random const *> c_source{nullptr};

bool call_c_source(void * /*context*/, void *buf, std::size_t len)
{
    csidh_c_random const *source = c_source.load(std::memory_order_acquire);
    if (!source)
        return static_cast<bool>(device_randombytes(buf, len));
    return source->fill(source->context, static_cast<uint8_t *>(buf), len) == 0;
}

// Serialises csidh_c_set_random: each call's two stores (the record and the library's
// source) land together, so concurrent calls leave the pair of the last one. A spin on
// an atomic flag, not a mutex: the section is two stores, and a C program links the
// static library without the C++ runtime a mutex needs.
std::atomic_flag set_random_busy = ATOMIC_FLAG_INIT;

constexpr random_source c_adapter = {&call_c_source, nullptr};

// exchange_records, and the dead stack below this frame scrubbed after it.
template <class S, class K = private_key_t<S>>
int run_exchange(int variable_time, uint8_t *out, uint8_t const *priv_bytes, uint8_t const *other)
{
    int const status = exchange_records<S, K>(variable_time, out, priv_bytes, other);
    scrub_stack<exchange_stack_bytes<S>>();
    clear_vector_registers();
    return status;
}

// What the text and key-derivation calls scrub below their frames after the work:
// the parser's, the formatter's and the hash's frames, which hold pieces of a key or
// a secret. The wipe test measures under 3 KB in every set; this allows for more.
constexpr std::size_t text_stack_bytes = std::size_t{8} * 1024;

// priv = a fresh private key, drawn in a record of the library's that is wiped; on
// a failure of the random source, priv = zero and the status says so.
template <class S> [[gnu::noinline]] int keygen_record(uint8_t *priv)
{
    private_key_t<S> key;
    // On failure the key is zero, and so becomes priv.
    int const s = c_status(csidh_private(&key), CSIDH_C_RANDOM_FAILED);
    std::memcpy(priv, &key, sizeof key);
    wipe(&key, sizeof key);
    return s;
}

// The same for a key of the batched key space.
template <class S> [[gnu::noinline]] int keygen_batched_record(uint8_t *priv)
{
    batched_private_key_t<S> key;
    int const s = c_status(csidh_private_batched(&key), CSIDH_C_RANDOM_FAILED);
    std::memcpy(priv, &key, sizeof key);
    wipe(&key, sizeof key);
    return s;
}

// Runs f for a set with a batched key space; CSIDH_C_UNKNOWN_SET for the others.
template <class F> int with_batched_set(int set, F f)
{
    return with_named_set(set, [&]<class S>() -> int {
        if constexpr (has_batched_keyspace<S>)
            return f.template operator()<S>();
        else
            return CSIDH_C_UNKNOWN_SET;
    });
}

// csidh_c_format_text but for the scrub, in a frame of its own that holds the line.
[[gnu::noinline]] int format_line(char *line, size_t line_size, size_t *length, int kind, int set, uint8_t const *bytes)
{
    if (!line || !length || !bytes) {
        if (line)
            std::memset(line, 0, line_size);
        if (length)
            *length = 0;
        return CSIDH_C_NULL_POINTER;
    }
    std::size_t const s = text_index_of(set);
    if (s == num_text_sets || kind < 0 || kind >= static_cast<int>(num_value_kinds)) {
        std::memset(line, 0, line_size);
        *length = 0;
        return s == num_text_sets ? CSIDH_C_UNKNOWN_SET : CSIDH_C_BAD_ARGUMENT;
    }
    auto const k = static_cast<value_kind>(kind);
    char buf[max_text_line];
    std::size_t const n = format_text(buf, k, s, bytes) - 1; // without the line feed
    int status = CSIDH_C_OK;
    // A padding digit that is not 0 makes a text no reader takes.
    bool const bad_padding = pads(text_sets::sets[s], k) && (bytes[text_sets::sets[s].bytes[kind] - 1] & 0xf) != 0;
    if (n >= line_size || bad_padding)
        status = CSIDH_C_BAD_ARGUMENT;
    else if (!value_below_p(s, k, bytes))
        status = CSIDH_C_NOT_BELOW_P;
    if (status == CSIDH_C_OK) {
        std::memcpy(line, buf, n);
        line[n] = 0;
        *length = n;
    } else {
        std::memset(line, 0, line_size);
        *length = 0;
    }
    wipe(buf, sizeof buf);
    return status;
}

// csidh_c_parse_text but for the scrub, in a frame of its own that holds the value
// found.
[[gnu::noinline]] int parse_value(int *kind, int *set, uint8_t *out, size_t out_size, char *message,
                                  size_t message_size, unsigned kinds, int set_wanted, char const *text, size_t n)
{
    if (!kind || !set || !out || (!message && message_size > 0) || (!text && n > 0)) {
        if (out)
            std::memset(out, 0, out_size);
        if (message && message_size > 0)
            message[0] = 0;
        return CSIDH_C_NULL_POINTER;
    }
    // The text is read while out is written.
    if (overlaps(out, out_size, text, n) || overlaps(message, message_size, text, n) ||
        overlaps(out, out_size, message, message_size))
        return CSIDH_C_OVERLAP;
    // Every failure leaves the outputs zero.
    *kind = 0;
    *set = 0;
    std::memset(out, 0, out_size);
    if (message_size > 0)
        message[0] = 0;
    std::size_t const want = set_wanted == 0 ? num_text_sets : text_index_of(set_wanted);
    if ((set_wanted != 0 && want == num_text_sets) || kinds == 0 || kinds >= (1U << num_value_kinds))
        return set_wanted != 0 && want == num_text_sets ? CSIDH_C_UNKNOWN_SET : CSIDH_C_BAD_ARGUMENT;
    // The largest value asked for must fit.
    for (std::size_t s = 0; s < num_text_sets; ++s)
        for (std::size_t k = 0; k < num_value_kinds; ++k)
            if ((want == num_text_sets || want == s) && (kinds & (1U << k)) && text_sets::sets[s].bytes[k] > out_size)
                return CSIDH_C_BAD_ARGUMENT;
    text_value v;
    text_error err;
    bool ok = find_text(&v, &err, kinds, want, text, n);
    if (ok) {
        text_bytes(out, &v, text);
        if (!value_below_p(v.set, v.kind, out)) {
            err.what = text_problem::not_below_p;
            err.kind = v.kind;
            wipe(out, text_sets::sets[v.set].bytes[static_cast<std::size_t>(v.kind)]);
            ok = false;
        }
    }
    if (!ok) {
        if (message_size > 0)
            describe(message, message_size, &err);
        return CSIDH_C_BAD_TEXT;
    }
    *kind = static_cast<int>(v.kind);
    *set = static_cast<int>(text_sets::sets[v.set].number);
    return CSIDH_C_OK;
}

// csidh_c_derive_key but for the scrub, in a frame of its own: the range checks'
// copies of the values (the shared secret among them) and the hash's state live
// below the caller's frame, where the scrub reaches them.
template <class S> [[gnu::noinline]] int derive_key_record(uint8_t *key, uint8_t const *shared, uint8_t const *public_a,
                                                           uint8_t const *public_b)
{
    if (!shared || !public_a || !public_b) {
        std::memset(key, 0, 32);
        return CSIDH_C_NULL_POINTER;
    }
    for (uint8_t const *v : {shared, public_a, public_b})
        if (!value_below_p(text_set_index<S>, value_kind::pubkey, v)) {
            std::memset(key, 0, 32);
            return CSIDH_C_NOT_BELOW_P;
        }
    derive_key_bytes(key, set_number<S>, element_bytes<S>, shared, public_a, public_b);
    return CSIDH_C_OK;
}

// The batched exchanges of either record K.
template <template <class> class K> int public_batched(int set, int variable_time, uint8_t *pub, uint8_t const *priv)
{
    return with_batched_set(set, [&]<class S>() -> int {
        if (!pub)
            return CSIDH_C_NULL_POINTER;
        if (!priv) {
            std::memset(pub, 0, element_bytes<S>);
            return CSIDH_C_NULL_POINTER;
        }
        return run_exchange<S, K<S>>(variable_time, pub, priv, nullptr);
    });
}

template <template <class> class K>
int shared_batched(int set, int variable_time, uint8_t *shared, uint8_t const *priv, uint8_t const *other)
{
    return with_batched_set(set, [&]<class S>() -> int {
        if (!shared)
            return CSIDH_C_NULL_POINTER;
        if (!priv || !other) {
            std::memset(shared, 0, element_bytes<S>);
            return CSIDH_C_NULL_POINTER;
        }
        return run_exchange<S, K<S>>(variable_time, shared, priv, other);
    });
}

} // namespace

extern "C" {

int csidh_c_sizes(int set, size_t *private_bytes, size_t *public_bytes)
{
    if (!private_bytes || !public_bytes) {
        if (private_bytes)
            *private_bytes = 0;
        if (public_bytes)
            *public_bytes = 0;
        return CSIDH_C_NULL_POINTER;
    }
    if (private_bytes == public_bytes)
        return CSIDH_C_OVERLAP;
    return with_named_set(set, [&]<class S>() -> int {
        *private_bytes = sizeof(private_key_t<S>);
        *public_bytes = element_bytes<S>;
        return CSIDH_C_OK;
    });
}

int csidh_c_keygen(int set, uint8_t *priv)
{
    return with_named_set(set, [&]<class S>() -> int {
        if (!priv)
            return CSIDH_C_NULL_POINTER;
        int const s = keygen_record<S>(priv);
        scrub_stack<exchange_stack_bytes<S>>();
        clear_vector_registers();
        return s;
    });
}

int csidh_c_below_p(int set, uint8_t const *pub)
{
    return with_named_set(set, [&]<class S>() -> int {
        if (!pub)
            return CSIDH_C_NULL_POINTER;
        public_key_t<S> in;
        return from_bytes(&in, pub) ? CSIDH_C_OK : CSIDH_C_NOT_BELOW_P;
    });
}

int csidh_c_validate(int set, uint8_t const *pub)
{
    return with_named_set(set, [&]<class S>() -> int {
        if (!pub)
            return CSIDH_C_NULL_POINTER;
        public_key_t<S> in;
        if (!from_bytes(&in, pub))
            return CSIDH_C_NOT_BELOW_P;
        return c_status(validate_fast(&in), CSIDH_C_NOT_SUPERSINGULAR);
    });
}

int csidh_c_public(int set, int variable_time, uint8_t *pub, uint8_t const *priv)
{
    return with_named_set(set, [&]<class S>() -> int {
        if (!pub)
            return CSIDH_C_NULL_POINTER;
        if (!priv) {
            std::memset(pub, 0, element_bytes<S>);
            return CSIDH_C_NULL_POINTER;
        }
        return run_exchange<S>(variable_time, pub, priv, nullptr);
    });
}

int csidh_c_shared(int set, int variable_time, uint8_t *shared, uint8_t const *priv, uint8_t const *other)
{
    return with_named_set(set, [&]<class S>() -> int {
        if (!shared)
            return CSIDH_C_NULL_POINTER;
        if (!priv || !other) {
            std::memset(shared, 0, element_bytes<S>);
            return CSIDH_C_NULL_POINTER;
        }
        return run_exchange<S>(variable_time, shared, priv, other);
    });
}

int csidh_c_set_random(csidh_c_random const *source)
{
    if (source && !source->fill)
        return CSIDH_C_NULL_POINTER;
    // Installing: the record first, then the adapter that reads it; removing: the
    // adapter first. A draw in another thread finds the new record, the old one (until
    // the caller's contract lets it go) or none, and then reads the device.
    while (set_random_busy.test_and_set(std::memory_order_acquire)) {
    }
    if (source) {
        c_source.store(source, std::memory_order_release);
        set_random_source(&c_adapter);
    } else {
        set_random_source(nullptr);
        c_source.store(nullptr, std::memory_order_release);
    }
    set_random_busy.clear(std::memory_order_release);
    return CSIDH_C_OK;
}

int csidh_c_parse_text(int *kind, int *set, uint8_t *out, size_t out_size, char *message, size_t message_size,
                       unsigned kinds, int set_wanted, char const *text, size_t n)
{
    int const status = parse_value(kind, set, out, out_size, message, message_size, kinds, set_wanted, text, n);
    scrub_stack<text_stack_bytes>();
    clear_vector_registers();
    return status;
}

int csidh_c_format_text(char *line, size_t line_size, size_t *length, int kind, int set, uint8_t const *bytes)
{
    int const status = format_line(line, line_size, length, kind, set, bytes);
    scrub_stack<text_stack_bytes>();
    clear_vector_registers();
    return status;
}

int csidh_c_derive_key(int set, uint8_t *key, uint8_t const *shared, uint8_t const *public_a, uint8_t const *public_b)
{
    return with_named_set(set, [&]<class S>() {
        if (!key)
            return int{CSIDH_C_NULL_POINTER};
        int const status = derive_key_record<S>(key, shared, public_a, public_b);
        scrub_stack<text_stack_bytes>();
        clear_vector_registers();
        return status;
    });
}

int csidh_c_batched_key_bytes(int set, size_t *private_bytes)
{
    if (!private_bytes)
        return CSIDH_C_NULL_POINTER;
    return with_batched_set(set, [&]<class S>() -> int {
        *private_bytes = sizeof(batched_private_key_t<S>);
        return CSIDH_C_OK;
    });
}

int csidh_c_keygen_batched(int set, uint8_t *priv)
{
    return with_batched_set(set, [&]<class S>() -> int {
        if (!priv)
            return CSIDH_C_NULL_POINTER;
        int const s = keygen_batched_record<S>(priv);
        scrub_stack<exchange_stack_bytes<S>>();
        clear_vector_registers();
        return s;
    });
}

int csidh_c_public_batched(int set, int variable_time, uint8_t *pub, uint8_t const *priv)
{
    return public_batched<batched_private_key_t>(set, variable_time, pub, priv);
}

int csidh_c_shared_batched(int set, int variable_time, uint8_t *shared, uint8_t const *priv, uint8_t const *other)
{
    return shared_batched<batched_private_key_t>(set, variable_time, shared, priv, other);
}

int csidh_c_batched_v1_key_bytes(int set, size_t *private_bytes)
{
    if (!private_bytes)
        return CSIDH_C_NULL_POINTER;
    *private_bytes = 0;
    return with_batched_set(set, [&]<class S>() -> int {
        *private_bytes = sizeof(batched_private_key_v1_t<S>);
        return CSIDH_C_OK;
    });
}

int csidh_c_public_batched_v1(int set, int variable_time, uint8_t *pub, uint8_t const *priv)
{
    return public_batched<batched_private_key_v1_t>(set, variable_time, pub, priv);
}

int csidh_c_shared_batched_v1(int set, int variable_time, uint8_t *shared, uint8_t const *priv, uint8_t const *other)
{
    return shared_batched<batched_private_key_v1_t>(set, variable_time, shared, priv, other);
}

} // extern "C"
