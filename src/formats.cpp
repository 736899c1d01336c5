#include "formats.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "check.h"
#include "constants.h"
#include "csidh.h"
#include "fp.h"
#include "shake.h"
#include "u512.h"
#include "wipe.h"

namespace csidh {

namespace {

// The two records of batched keys share their word; the number of digits tells them apart.
constexpr char const *kind_words[num_value_kinds] = {"secret-key", "batched-secret-key", "public-key", "shared-secret",
                                                     "batched-secret-key"};
// As the messages name the kinds of untyped texts.
constexpr char const *kind_names[num_value_kinds] = {"private key", "batched secret key", "public key", "shared secret",
                                                     "batched secret key"};

constexpr std::size_t bytes_of(std::size_t set, value_kind k)
{
    return text_sets::sets[set].bytes[static_cast<std::size_t>(k)];
}

bool is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The value of a hexadecimal digit, or −1. Branches on c.
int nibble(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A character that may appear in a prefix, as far as recognising one goes.
bool is_prefix_char(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The lower-case digit of v & 0xf, without a branch or a table indexed by v.
char hex_digit(unsigned v)
{
    unsigned const d = v & 0xf;
    // (9 − d) >> 8 is all ones exactly when d > 9, which moves d past '9' to 'a'.
    return static_cast<char>('0' + d + (((9 - d) >> 8) & ('a' - '0' - 10)));
}

// The untyped kind a reader of kinds takes an untyped text for: the first of these
// it accepts.
bool untyped_kind(value_kind *k, unsigned kinds)
{
    constexpr value_kind untyped[] = {value_kind::secret, value_kind::pubkey, value_kind::shared};
    auto const *const it = std::ranges::find_if(untyped, [&](value_kind c) { return (kinds & kind_bit(c)) != 0; });
    if (it == std::end(untyped))
        return false;
    *k = *it;
    return true;
}

// Reads p[0 … n) as "csidh" set "-" kind; false when it is not one.
bool parse_prefix(std::size_t *set, value_kind *kind, bool *set_known, char const *p, std::size_t n)
{
    *set_known = false;
    if (n < 6 || std::memcmp(p, "csidh", 5) != 0)
        return false;
    std::size_t i = 5;
    unsigned number = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9' && number < 100000)
        number = 10 * number + static_cast<unsigned>(p[i++] - '0');
    if (i == 5 || i >= n || p[i] != '-' || p[5] == '0')
        return false;
    ++i;
    std::size_t k = 0;
    while (k < num_value_kinds && !(std::strlen(kind_words[k]) == n - i && !std::memcmp(p + i, kind_words[k], n - i)))
        ++k;
    if (k == num_value_kinds)
        return false;
    *kind = static_cast<value_kind>(k);
    for (std::size_t s = 0; s < num_text_sets; ++s)
        if (text_sets::sets[s].number == number) {
            *set = s;
            *set_known = true;
        }
    return true;
}

// Appends the formatted text to buf[*used … size), keeping it terminated. C-style
// variadic so that the format attribute checks every call's arguments.
// NOLINTNEXTLINE(cert-dcl50-cpp)
[[gnu::format(printf, 4, 5)]] void append(char *buf, std::size_t size, std::size_t *used, char const *fmt, ...)
{
    if (*used >= size)
        return;
    std::va_list args;
    va_start(args, fmt);
    int const k = std::vsnprintf(buf + *used, size - *used, fmt, args);
    va_end(args);
    if (k > 0)
        *used += static_cast<std::size_t>(k);
}

// "74, 130 or 208": the lengths of kind k in every set, in digits.
void append_lengths(char *buf, std::size_t size, std::size_t *used, value_kind k)
{
    for (std::size_t s = 0; s < num_untyped_sets; ++s)
        append(buf, size, used, "%s%zu", s == 0 ? "" : s + 1 == num_untyped_sets ? " or " : ", ", 2 * bytes_of(s, k));
}

// "512-, 1024- and 1792-bit sets".
void append_set_names(char *buf, std::size_t size, std::size_t *used)
{
    for (std::size_t s = 0; s < num_untyped_sets; ++s)
        append(buf, size, used, "%s%u-",
               s == 0                      ? ""
               : s + 1 == num_untyped_sets ? " and "
                                           : ", ",
               text_sets::sets[s].number);
    append(buf, size, used, "bit sets");
}

// What the reader asked for: "a csidh512-public-key", or "a secret key or batched
// secret key of any set".
void append_expected(char *buf, std::size_t size, std::size_t *used, unsigned kinds, std::size_t set)
{
    char const *sep = "a ";
    // The two batched records have one name.
    if (kinds & kind_bit(value_kind::batched_secret))
        kinds &= ~kind_bit(value_kind::batched_secret_v1);
    for (std::size_t k = 0; k < num_value_kinds; ++k) {
        if (!(kinds & kind_bit(static_cast<value_kind>(k))))
            continue;
        if (set < num_text_sets)
            append(buf, size, used, "%scsidh%u-%s", sep, text_sets::sets[set].number, kind_words[k]);
        else
            append(buf, size, used, "%s%s", sep, k == 0 ? "secret key" : kind_names[k]);
        sep = " or ";
    }
    if (set >= num_text_sets)
        append(buf, size, used, " of any set");
}

} // namespace

// --- Bytes ----------------------------------------------------------------------------

namespace {

// to_bytes but for the scrub, in a frame of its own that holds the plain value.
template <class S> [[gnu::noinline]] void plain_bytes(uint8_t *out, public_key_t<S> const *a)
{
    constexpr std::size_t n = element_bytes<S>;
    uint_of<S> v;
    fp_dec(&v, &a->A);
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t const byte = n - 1 - k; // counted from the least significant
        out[k] = static_cast<uint8_t>(v.c[byte / 8] >> (8 * (byte % 8)));
    }
    wipe(&v, sizeof v);
}

} // namespace

template <class S> void to_bytes(uint8_t *out, public_key_t<S> const *a)
{
    plain_bytes(out, a);
    // The conversion's frames (the Montgomery reduction's temporaries, under 2 KB in the
    // wipe test) and plain_bytes' own.
    scrub_stack<std::size_t{4} * 1024 + 8 * sizeof(public_key_t<S>)>();
}

template <class S> bool from_bytes(public_key_t<S> *a, uint8_t const *in)
{
    constexpr std::size_t n = element_bytes<S>;
    uint_of<S> v = {};
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t const byte = n - 1 - k;
        v.c[byte / 8] |= static_cast<uint64_t>(in[k]) << (8 * (byte % 8));
    }
    bool const below = fp_below_p<S>(&v);
    if (below)
        fp_enc(&a->A, &v);
    wipe(&v, sizeof v);
    return below;
}

// --- The derived key ------------------------------------------------------------------

namespace {

// What derive_key_bytes scrubs below its frame: the hash's frames and the number's
// formatting, which hold pieces of the secret's state (the wipe test measures under
// 2 KB).
constexpr std::size_t derive_stack_bytes = std::size_t{8} * 1024;

} // namespace

void derive_key_bytes(uint8_t *key, unsigned set, std::size_t n, uint8_t const *z, uint8_t const *a, uint8_t const *b)
{
    static char const label[] = "csidh-derived-key-v1";
    char number[16];
    int const digits = std::snprintf(number, sizeof number, "%u", set);
    CHECK(digits > 0 && static_cast<std::size_t>(digits) < sizeof number);
    // The public keys in increasing order: as big-endian numbers of one length, that is
    // the order of their bytes.
    bool const swap = std::memcmp(a, b, n) > 0;
    uint8_t const zero = 0;
    shake256_state s;
    shake256_init(&s);
    shake256_absorb(&s, label, sizeof label - 1);
    shake256_absorb(&s, &zero, 1);
    shake256_absorb(&s, number, static_cast<std::size_t>(digits));
    shake256_absorb(&s, &zero, 1);
    shake256_absorb(&s, swap ? b : a, n);
    shake256_absorb(&s, swap ? a : b, n);
    shake256_absorb(&s, z, n);
    shake256_squeeze(&s, key, derived_key_bytes);
    // The hash's frames below this one; the state in this frame is wiped here.
    scrub_stack<derive_stack_bytes>();
    wipe(&s, sizeof s);
    clear_vector_registers();
}

namespace {

// derive_key but for the scrub, in a frame of its own that holds the values' bytes.
template <class S> [[gnu::noinline]] void derive_records(uint8_t *key, public_key_t<S> const *shared,
                                                         public_key_t<S> const *a, public_key_t<S> const *b)
{
    constexpr std::size_t n = element_bytes<S>;
    uint8_t z[n], pa[n], pb[n];
    to_bytes(z, shared);
    to_bytes(pa, a);
    to_bytes(pb, b);
    derive_key_bytes(key, set_number<S>, n, z, pa, pb);
    wipe(z, sizeof z);
}

} // namespace

template <class S>
void derive_key(uint8_t *key, public_key_t<S> const *shared, public_key_t<S> const *a, public_key_t<S> const *b)
{
    derive_records(key, shared, a, b);
    // The frames of the conversions and the hash, and derive_records' own.
    scrub_stack<derive_stack_bytes + 3 * max_value_bytes>();
}

// --- Texts ----------------------------------------------------------------------------

bool find_text(text_value *v, text_error *err, unsigned kinds, std::size_t set, char const *text, std::size_t n)
{
    *err = {};
    err->what = text_problem::none;
    err->kinds = kinds;
    err->set = set;
    std::size_t i = 0;
    while (i < n && is_space(static_cast<unsigned char>(text[i])))
        ++i;

    // A prefix is a run of letters, digits and dashes ended by a colon, max_prefix
    // characters at most with the colon (so that err->prefix holds it).
    std::size_t end = i;
    while (end < n && end - i < max_prefix && is_prefix_char(static_cast<unsigned char>(text[end])))
        ++end;
    bool const typed = end < n && text[end] == ':' && end - i < max_prefix;
    value_kind kind = value_kind::secret;
    std::size_t found = num_text_sets;
    if (typed) {
        bool set_known = false;
        bool const parsed = parse_prefix(&found, &kind, &set_known, text + i, end - i);
        if (!parsed || !set_known) {
            err->what = parsed ? text_problem::unknown_set : text_problem::unknown_prefix;
            std::memcpy(err->prefix, text + i, end - i + 1); // with the colon
            err->prefix[end - i + 1] = 0;
            return false;
        }
        i = end + 1;
    } else if (!untyped_kind(&kind, kinds)) {
        // Only kinds that are always typed are asked for (the batched secret key).
        err->what = text_problem::needs_prefix;
        return false;
    }

    // One run of digits, white space after it only.
    std::size_t const first = i;
    std::size_t digits = 0;
    bool after = false;
    for (; i < n; ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (is_space(c)) {
            after = digits > 0 || typed;
            continue;
        }
        if (nibble(c) < 0 || after) {
            err->what = after && nibble(c) >= 0 ? text_problem::space_inside : text_problem::not_hex;
            err->pos = i + 1;
            err->c = c;
            err->kind = kind;
            return false;
        }
        ++digits;
    }
    err->digits = digits;
    err->kind = kind;

    if (typed) {
        err->found = found;
        // A batched secret key of the first key spaces' length is of their record.
        if (kind == value_kind::batched_secret && digits == 2 * bytes_of(found, value_kind::batched_secret_v1))
            kind = value_kind::batched_secret_v1;
        err->kind = kind;
        if (!(kinds & kind_bit(kind)) || (set < num_text_sets && found != set)) {
            err->what = text_problem::other_typed;
            return false;
        }
        if (digits != 2 * bytes_of(found, kind)) {
            err->what = text_problem::typed_length;
            return false;
        }
    } else {
        std::size_t s = 0;
        while (s < num_untyped_sets && 2 * bytes_of(s, kind) != digits)
            ++s;
        if (s == num_untyped_sets) {
            err->what = text_problem::length;
            for (std::size_t t = num_untyped_sets; t < num_text_sets; ++t)
                if (2 * bytes_of(t, kind) == digits) {
                    err->what = text_problem::typed_only;
                    err->found = t;
                }
            return false;
        }
        if (set < num_text_sets && s != set) {
            err->what = text_problem::other_set;
            err->found = s;
            return false;
        }
        found = s;
    }
    if (pads(text_sets::sets[found], kind)) {
        std::size_t const last = first + digits - 1;
        if (nibble(static_cast<unsigned char>(text[last])) != 0) {
            err->what = text_problem::padding;
            err->pos = last + 1;
            err->c = static_cast<unsigned char>(text[last]);
            err->found = found;
            return false;
        }
    }
    *v = {kind, found, first, typed};
    return true;
}

void text_bytes(uint8_t *out, text_value const *v, char const *text)
{
    char const *const d = text + v->start;
    for (std::size_t k = 0; k < bytes_of(v->set, v->kind); ++k)
        out[k] = static_cast<uint8_t>(nibble(static_cast<unsigned char>(d[2 * k])) << 4 |
                                      nibble(static_cast<unsigned char>(d[2 * k + 1])));
}

void format_hex(char *line, uint8_t const *bytes, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k) {
        line[2 * k] = hex_digit(static_cast<unsigned>(bytes[k] >> 4));
        line[2 * k + 1] = hex_digit(bytes[k]);
    }
}

void prefix_of(char *buf, std::size_t size, value_kind k, std::size_t set)
{
    CHECK(set < num_text_sets);
    std::snprintf(buf, size, "csidh%u-%s", text_sets::sets[set].number, kind_words[static_cast<std::size_t>(k)]);
}

std::size_t format_text(char *line, value_kind k, std::size_t set, uint8_t const *bytes)
{
    char prefix[max_prefix + 1];
    prefix_of(prefix, sizeof prefix, k, set);
    std::size_t const p = std::strlen(prefix);
    std::copy_n(prefix, p, line);
    line[p] = ':';
    std::size_t const n = bytes_of(set, k);
    format_hex(line + p + 1, bytes, n);
    line[p + 1 + 2 * n] = '\n';
    return p + 2 * n + 2;
}

void describe(char *buf, std::size_t size, text_error const *err)
{
    CHECK(size >= 1);
    buf[0] = 0;
    std::size_t used = 0;
    value_kind untyped = value_kind::secret;
    static_cast<void>(untyped_kind(&untyped, err->kinds));
    char const *const what = kind_names[static_cast<std::size_t>(untyped)];
    auto const set_name = [](std::size_t s) { return text_sets::sets[s].number; };
    switch (err->what) {
    case text_problem::none:
        append(buf, size, &used, "no problem");
        return;
    case text_problem::not_hex:
        if (err->c >= 0x21 && err->c <= 0x7e)
            append(buf, size, &used, "character %zu ('%c') is not a hexadecimal digit", err->pos, err->c);
        else
            append(buf, size, &used, "character %zu (byte 0x%02x) is not a hexadecimal digit", err->pos, err->c);
        return;
    case text_problem::space_inside:
        append(buf, size, &used, "white space inside the %s (before character %zu)",
               kind_names[static_cast<std::size_t>(err->kind)], err->pos);
        return;
    case text_problem::typed_only: {
        // Every typed-only set whose value of this kind has that length.
        std::size_t match[num_text_sets], count = 0;
        for (std::size_t s = num_untyped_sets; s < num_text_sets; ++s)
            if (2 * bytes_of(s, untyped) == err->digits)
                match[count++] = s;
        append(buf, size, &used, "%zu hexadecimal digits without a prefix, as in a %s of the ", err->digits, what);
        for (std::size_t j = 0; j < count; ++j)
            append(buf, size, &used, "%s%u-", j == 0 ? "" : j + 1 == count ? " or " : ", ", set_name(match[j]));
        append(buf, size, &used, "bit set, read only with its prefix (");
        for (std::size_t j = 0; j < count; ++j)
            append(buf, size, &used, "%scsidh%u-%s:",
                   j == 0           ? ""
                   : j + 1 == count ? " or "
                                    : ", ",
                   set_name(match[j]), kind_words[static_cast<std::size_t>(untyped)]);
        append(buf, size, &used, ")");
        return;
    }
    case text_problem::length: {
        // A value of the other kind is the likely mistake; say so.
        value_kind const other = untyped == value_kind::secret ? value_kind::pubkey : value_kind::secret;
        for (std::size_t s = 0; s < num_untyped_sets; ++s)
            if (2 * bytes_of(s, other) == err->digits) {
                append(buf, size, &used, "%zu hexadecimal digits, as in a %s of the %u-bit set; a %s has ", err->digits,
                       kind_names[static_cast<std::size_t>(other)], set_name(s), what);
                append_lengths(buf, size, &used, untyped);
                return;
            }
        append(buf, size, &used, "%zu hexadecimal digit%s, but a %s has ", err->digits, err->digits == 1 ? "" : "s",
               what);
        append_lengths(buf, size, &used, untyped);
        append(buf, size, &used, " (the ");
        append_set_names(buf, size, &used);
        append(buf, size, &used, ")");
        return;
    }
    case text_problem::other_set:
        if (untyped == value_kind::pubkey)
            append(buf, size, &used, "a public key of the %u-bit set, but the private key is of the %u-bit set",
                   set_name(err->found), set_name(err->set));
        else
            append(buf, size, &used, "a %s of the %u-bit set, where the %u-bit set's is needed", what,
                   set_name(err->found), set_name(err->set));
        return;
    case text_problem::padding:
        append(buf, size, &used,
               "the last digit (character %zu, '%c') pads the exponents of a %u-bit private key and must be 0",
               err->pos, err->c, set_name(err->found));
        return;
    case text_problem::unknown_prefix:
        append(buf, size, &used, "unknown prefix '%s' (a typed text begins csidhSET-KIND:, as in csidh512-public-key:)",
               err->prefix);
        return;
    case text_problem::unknown_set:
        append(buf, size, &used, "unknown set in '%s' (the sets are ", err->prefix);
        for (std::size_t s = 0; s < num_text_sets; ++s)
            append(buf, size, &used, "%s%u", s == 0 ? "" : s + 1 == num_text_sets ? " and " : ", ", set_name(s));
        append(buf, size, &used, ")");
        return;
    case text_problem::typed_length:
        append(buf, size, &used, "%zu hexadecimal digit%s after 'csidh%u-%s:', which takes %zu", err->digits,
               err->digits == 1 ? "" : "s", set_name(err->found), kind_words[static_cast<std::size_t>(err->kind)],
               2 * bytes_of(err->found, err->kind));
        if (err->kind == value_kind::batched_secret)
            append(buf, size, &used, " (or %zu in a key of the first batched key space)",
                   2 * bytes_of(err->found, value_kind::batched_secret_v1));
        return;
    case text_problem::other_typed:
        append(buf, size, &used, "a csidh%u-%s", set_name(err->found), kind_words[static_cast<std::size_t>(err->kind)]);
        // The two batched records share their word: say which one the text is.
        if ((kind_bit(err->kind) & batched_kinds) && (err->kinds & batched_kinds) &&
            !(err->kinds & kind_bit(err->kind)))
            append(buf, size, &used, " of %zu digits (%s)", err->digits,
                   err->kind == value_kind::batched_secret_v1 ? "a nibble per prime, the first batched key spaces"
                                                              : "a byte per prime");
        append(buf, size, &used, ", where ");
        append_expected(buf, size, &used, err->kinds, err->set);
        append(buf, size, &used, " is expected");
        return;
    case text_problem::needs_prefix:
        append(buf, size, &used, "a value without a prefix, where ");
        append_expected(buf, size, &used, err->kinds, err->set);
        append(buf, size, &used, " (with its prefix) is expected");
        return;
    case text_problem::not_below_p:
        append(buf, size, &used, "not a %s: the value is not below p", kind_names[static_cast<std::size_t>(err->kind)]);
        return;
    }
    append(buf, size, &used, "unknown problem");
}

// --- Typed conveniences -----------------------------------------------------------------

template <class S> bool parse_private(private_key_t<S> *priv, text_error *err, char const *text, std::size_t n)
{
    text_value v;
    if (!find_text(&v, err, kind_bit(value_kind::secret), text_set_index<S>, text, n))
        return false;
    text_bytes(priv->e, &v, text);
    return true;
}

template <class S>
bool parse_element(public_key_t<S> *a, text_error *err, value_kind k, char const *text, std::size_t n)
{
    CHECK(k == value_kind::pubkey || k == value_kind::shared);
    text_value v;
    if (!find_text(&v, err, kind_bit(k), text_set_index<S>, text, n))
        return false;
    uint8_t bytes[element_bytes<S>] = {};
    text_bytes(bytes, &v, text);
    bool const below = from_bytes(a, bytes);
    wipe(bytes, sizeof bytes);
    if (!below) {
        err->what = text_problem::not_below_p;
        err->kind = k;
    }
    return below;
}

// Each set's instances.
#define CSIDH_FORMATS_OF(S)                                                                                            \
    template void to_bytes<S>(uint8_t *, public_key_t<S> const *);                                                     \
    template bool from_bytes<S>(public_key_t<S> *, uint8_t const *);                                                   \
    template void derive_key<S>(uint8_t *, public_key_t<S> const *, public_key_t<S> const *, public_key_t<S> const *); \
    template bool parse_private<S>(private_key_t<S> *, text_error *, char const *, std::size_t);                       \
    template bool parse_element<S>(public_key_t<S> *, text_error *, value_kind, char const *, std::size_t);
CSIDH_FOR_EACH_SET(CSIDH_FORMATS_OF)
#undef CSIDH_FORMATS_OF

} // namespace csidh
