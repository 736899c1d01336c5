// The formats of keys and values outside the library, for every parameter set: the
// canonical bytes of a public key or shared secret, the typed texts the key tool and
// the Python package read and write, and the derived key of an exchange.
//
// Bytes. A private key's bytes are its record (csidh.h: two 4-bit exponents per
// byte, storage order). A public key or shared secret is the plain value of the
// curve coefficient A (not its Montgomery form), element_bytes<S> bytes, most
// significant byte first; a valid one is below p.
//
// Texts. A typed text is a prefix naming the set and the kind of value, then the
// value's bytes as hexadecimal digits (two per byte, in byte order):
//
//     text    = [space] ["csidh" set "-" kind ":"] digits [space]
//     set     = "512" | "1024" | "1792" | "2048" | "4096"   (the set's name, sets.h)
//     kind    = "secret-key" | "batched-secret-key" | "public-key" | "shared-secret"
//     digits  = exactly 2·bytes hexadecimal digits, either case
//
// A batched secret key's number of digits tells its record: two per prime of the set
// (batched_private_key_t), or one per prime, padded to an even number, for a key of
// the first batched key spaces (batched_private_key_v1_t), read as value_kind
// batched_secret_v1. The two lengths differ in every set.
//
// e.g. csidh512-public-key:<128 digits>. The prefix is lower-case; white space (space,
// tab, line feed, carriage return, vertical tab, form feed) is allowed around the text
// and nowhere inside it. Texts are written lower-case with the prefix and a line feed.
// A text without the prefix (the format before typed texts) is read as the one kind
// the reader expects, its set known from its number of digits, for the sets whose
// secret keys have a length of their own (512, 1024, 1792); the other sets and the
// batched key space are always typed.
//
// The derived key of an exchange is SHAKE256 (FIPS 202) of
//     "csidh-derived-key-v1" ‖ 0x00 ‖ set (ASCII decimal, e.g. "512") ‖ 0x00 ‖ P ‖ Q ‖ Z
// for 32 bytes of output, where P ≤ Q are the two parties' public keys as bytes, in
// increasing order (so that both parties hash the same input), and Z is the shared
// secret as bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "csidh.h"
#include "params.h"
#include "sets.h"

namespace csidh {

// --- The sets and kinds of values --------------------------------------------------

enum class value_kind { secret, batched_secret, pubkey, shared, batched_secret_v1 };
inline constexpr std::size_t num_value_kinds = 5;

// The bit of kind k in a mask of kinds a reader accepts.
constexpr unsigned kind_bit(value_kind k)
{
    return 1U << static_cast<unsigned>(k);
}
inline constexpr unsigned batched_kinds =
    kind_bit(value_kind::batched_secret) | kind_bit(value_kind::batched_secret_v1);
inline constexpr unsigned secret_kinds = kind_bit(value_kind::secret) | batched_kinds;

// A set's name in texts and in the C interface (512, 1024, 1792; sets.h).
template <class S> inline constexpr unsigned set_number = static_cast<unsigned>(set_bits<S>);

// The bytes of each kind of value of a set. A key of the batched key space has a byte
// for every prime of the set (batched_private_key_t); one of the first batched key
// spaces a nibble (batched_private_key_v1_t), as many bytes as the box key where every
// prime carries an exponent (512, 1024, 1792), more in 2048 and 4096.
template <class S> inline constexpr std::size_t secret_key_bytes = sizeof(private_key_t<S>);
template <class S> inline constexpr std::size_t batched_secret_key_bytes = sizeof(batched_private_key_t<S>);
template <class S> inline constexpr std::size_t batched_v1_secret_key_bytes = sizeof(batched_private_key_v1_t<S>);
static_assert(batched_secret_key_bytes<params512> != batched_v1_secret_key_bytes<params512>);
template <class S> inline constexpr std::size_t element_bytes = sizeof(public_key_t<S>);

// What a text of a set looks like.
struct text_set {
    unsigned number;                    // set_number
    std::size_t bytes[num_value_kinds]; // by value_kind
    bool padded;                        // the secret key's last nibble pads an odd number of key primes
    bool batched_padded;                // the v1 batched key's last nibble pads an odd number of primes
    bool untyped;                       // its values may be read without the prefix
};

// Whether the last digit of a value of kind k of set t is padding, which must be 0.
constexpr bool pads(text_set const &t, value_kind k)
{
    return k == value_kind::secret ? t.padded : k == value_kind::batched_secret_v1 && t.batched_padded;
}

namespace detail {
// Whether no other set's secret key has as many bytes as S's.
template <class S, class... T> constexpr bool secret_length_unique(set_list<T...>)
{
    return ((secret_key_bytes<T> == secret_key_bytes<S> ? 1 : 0) + ...) == 1;
}
} // namespace detail

// An untyped text names its set by its length, so only the sets whose secret keys
// have a length of their own are read untyped (the first three); the others (2048
// and 4096, with 162 exponents each) are typed-only, in every kind.
template <class S> constexpr text_set text_set_of()
{
    return {set_number<S>,
            {secret_key_bytes<S>, batched_secret_key_bytes<S>, element_bytes<S>, element_bytes<S>,
             batched_v1_secret_key_bytes<S>},
            set_traits<S>::key_primes % 2 == 1,
            set_traits<S>::num_primes % 2 == 1,
            detail::secret_length_unique<S>(all_sets{})};
}

namespace detail {
template <class... S> constexpr std::array<text_set, sizeof...(S)> text_sets_of(set_list<S...>)
{
    return {text_set_of<S>()...};
}
} // namespace detail

// What the texts of each set look like, in the order of all_sets.
struct text_sets {
    static constexpr std::array<text_set, num_sets> sets = detail::text_sets_of(all_sets{});
};
inline constexpr std::size_t num_text_sets = num_sets;
// The sets read untyped come first in all_sets: indices below num_untyped_sets.
inline constexpr std::size_t num_untyped_sets = [] {
    std::size_t k = 0;
    while (k < num_text_sets && text_sets::sets[k].untyped)
        ++k;
    for (std::size_t s = k; s < num_text_sets; ++s)
        if (text_sets::sets[s].untyped)
            return std::size_t{0};
    return k;
}();
static_assert(num_untyped_sets == 3, "the sets read untyped are the first three, 512, 1024 and 1792");
template <class S> inline constexpr std::size_t text_set_index = set_index<S>;
static_assert(text_sets::sets[text_set_index<params512>].number == 512 &&
              text_sets::sets[text_set_index<params1792>].number == 1792);

// The most bytes of any value of any set, and the longest line format_text writes
// (prefix, digits and line feed).
inline constexpr std::size_t max_value_bytes = [] {
    std::size_t m = 0;
    for (text_set const &s : text_sets::sets)
        for (std::size_t b : s.bytes)
            m = b > m ? b : m;
    return m;
}();
inline constexpr std::size_t max_prefix = 32;
inline constexpr std::size_t max_text_line = max_prefix + 2 * max_value_bytes + 1;

// The longest text read as one value, white space included: room for the longest
// typed text of any set with as much white space again, so that no sensible
// spelling is refused, and a bound on what an endless input costs.
inline constexpr std::size_t max_text = 4096;
static_assert(max_text >= 2 * max_text_line);

// --- Bytes ----------------------------------------------------------------------------

// out[0 … element_bytes<S>) = the plain value of a, most significant byte first. Every
// copy of the value it makes is wiped, the dead stack below the caller scrubbed.
// Branch-free.
template <class S> void to_bytes(uint8_t *out, public_key_t<S> const *a);

// *a = the value in[0 … element_bytes<S>) in Montgomery form; false, with *a
// untouched, when it is p or more. Whether the curve is supersingular is not checked.
// Branches only on the outcome.
template <class S> [[nodiscard]] bool from_bytes(public_key_t<S> *a, uint8_t const *in);

// --- The derived key ------------------------------------------------------------------

inline constexpr std::size_t derived_key_bytes = 32;

// key[0 … 32) = the derived key of the shared secret z (bytes) of the set numbered
// set between the parties with public keys a and b (bytes; either order), each n
// bytes. Branches on a and b (public), not on z; wipes its state, the dead stack below
// the caller and the vector registers.
void derive_key_bytes(uint8_t *key, unsigned set, std::size_t n, uint8_t const *z, uint8_t const *a, uint8_t const *b);

// The same for records of set S: key = the derived key of shared between a and b,
// with the same wipes.
template <class S>
void derive_key(uint8_t *key, public_key_t<S> const *shared, public_key_t<S> const *a, public_key_t<S> const *b);

// --- Texts ----------------------------------------------------------------------------

enum class text_problem {
    none,
    not_hex,        // a character that is neither a digit nor white space
    space_inside,   // white space between digits, or after the prefix
    length,         // an untyped text whose length no set's value of the kind has
    other_set,      // an untyped text of another set's length than the one asked for
    padding,        // the padding digit of an odd number of primes is not 0
    unknown_prefix, // a prefix that is not csidh<set>-<kind>
    unknown_set,    // csidh<set>-<kind> with a set that is not known
    typed_length,   // a typed text with the wrong number of digits
    other_typed,    // a typed text of another kind or set than the one asked for
    needs_prefix,   // an untyped text where only kinds that are always typed are asked for
    not_below_p,    // a public key or shared secret whose value is p or more
    typed_only,     // an untyped text of the length of a typed-only set's value (found)
};

// Why a text is not a value, for describe.
struct text_error {
    text_problem what;
    unsigned kinds;              // the kinds asked for (kind_bit mask)
    std::size_t set;             // the set asked for, or num_text_sets for any
    std::size_t pos;             // 1-based index of the character at fault (not_hex, space_inside, padding)
    unsigned char c;             // that character
    std::size_t digits;          // the number of digits (length, other_set, typed_length)
    std::size_t found;           // the set the text has (other_set, other_typed, typed_length)
    value_kind kind;             // the kind the text has (other_typed, typed_length)
    char prefix[max_prefix + 1]; // the prefix as given (unknown_prefix, unknown_set), terminated
};

// Where a value is in a text and what it is.
struct text_value {
    value_kind kind;
    std::size_t set;   // index into text_sets::sets
    std::size_t start; // offset of the first digit
    bool typed;        // the text has the prefix
};

// Finds in text[0 … n) one value whose kind is in kinds and whose set is set (or any
// for num_text_sets); an untyped text is read as the first of secret, pubkey,
// shared in kinds. False with *err when the text is not such a value; the
// padding digit of a secret key is checked, the value of an element is not.
// Branches on the text, digits included.
[[nodiscard]] bool find_text(text_value *v, text_error *err, unsigned kinds, std::size_t set, char const *text,
                             std::size_t n);

// out[0 … bytes) = the bytes of the value find_text found in text.
void text_bytes(uint8_t *out, text_value const *v, char const *text);

// line = the typed text of the value of kind k and set index set whose bytes are
// bytes, lower-case, with a line feed; returns its length (at most max_text_line).
// Branch-free in the bytes, with no table indexed by a digit.
std::size_t format_text(char *line, value_kind k, std::size_t set, uint8_t const *bytes);

// line[0 … 2n) = the lower-case digits of bytes[0 … n), without prefix or line feed.
// Branch-free, with no table indexed by a digit.
void format_hex(char *line, uint8_t const *bytes, std::size_t n);

// The prefix of kind k in set index set, e.g. "csidh512-public-key", terminated.
void prefix_of(char *buf, std::size_t size, value_kind k, std::size_t set);

// The message for *err without a file name, e.g. "character 10 ('g') is not a
// hexadecimal digit", into buf[0 … size), truncated and always terminated (size ≥ 1).
void describe(char *buf, std::size_t size, text_error const *err);

// --- Typed conveniences for one set ------------------------------------------------------

// Parses text[0 … n) as a secret key of set S (typed or not) into *priv. On failure
// returns false with *err and leaves *priv partly written. Branches on the text.
template <class S>
[[nodiscard]] bool parse_private(private_key_t<S> *priv, text_error *err, char const *text, std::size_t n);

// Parses text[0 … n) as a value of kind k (pubkey or shared) of set S into
// *a; its value must be below p (not_below_p). Whether the curve is supersingular is
// not checked. Branches on the text.
template <class S>
[[nodiscard]] bool parse_element(public_key_t<S> *a, text_error *err, value_kind k, char const *text, std::size_t n);

} // namespace csidh
