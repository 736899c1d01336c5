// The key tool's text formats, for every parameter set: parsing the hexadecimal of
// private and public keys, printing keys and shared secrets, and the one-line
// messages for text that is not a key. No input or output of its own, so that the
// fuzzer runs it in-process. Internal to the key tool: not part of the library and
// not installed.
//
// A text is one run of hexadecimal digits (either case), with white space (space,
// tab, line feed, carriage return, vertical tab, form feed) allowed before and after
// it and nowhere else. The number of digits names the set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "csidh.h"
#include "fp.h"
#include "params.h"
#include "sets.h"
#include "wipe.h"

namespace csidh::keytool {

// A record that holds secret data and is wiped when it goes out of scope, on every
// return path.
template <class T> struct Secret {
    T v{};
    Secret() = default;
    Secret(Secret const &) = delete;
    Secret &operator=(Secret const &) = delete;
    ~Secret() { wipe(&v, sizeof v); }
};

// The sets the tool knows are those of all_sets (sets.h), by their index there:
// num_sets, set_index<S> and set_names come from that list.

// Digits of a private key (two per byte of the record, the padding digit of an odd
// number of primes included) and of a public key or shared secret.
template <class S> inline constexpr std::size_t private_digits = 2 * sizeof(private_key_t<S>);
template <class S> inline constexpr std::size_t public_digits = 2 * sizeof(public_key_t<S>);
static_assert(private_digits<params512> == 74 && private_digits<params1024> == 130 &&
              private_digits<params1792> == 208);
static_assert(public_digits<params512> == 128 && public_digits<params1024> == 256 && public_digits<params1792> == 448);

// The longest text read as one key, white space included: more than eight times the
// longest key (448 digits), so that no sensible spelling of one is refused, and a
// bound on what an endless input costs.
inline constexpr std::size_t max_text = 4096;

enum class kind { private_key, public_key };

enum class problem {
    none,
    not_hex,      // a character that is neither a digit nor white space
    space_inside, // white space between digits
    length,       // no set has a key of this many digits
    other_set,    // the digits of a key of another set than the one asked for
    padding,      // the padding digit of an odd number of primes is not 0
    not_below_p,  // a public key's value is p or more
};

// Why a text is not a key, for describe.
struct parse_error {
    problem what;
    kind of;
    std::size_t set;    // the set asked for, or num_sets when none was (find_set)
    std::size_t pos;    // 1-based index of the character at fault (not_hex, space_inside, padding)
    unsigned char c;    // that character
    std::size_t digits; // the number of digits (length, other_set)
    std::size_t found;  // the set whose length the text has (other_set)
};

// The index of the set whose key of kind k has as many digits as text[0 … n) holds;
// false with *err when the text is not one run of digits or no set has that length.
[[nodiscard]] bool find_set(std::size_t *set, parse_error *err, kind k, char const *text, std::size_t n);

// The parsers and printers of one set, compiled in keytool_parse.cpp; call them
// through the functions below.
template <class S> struct codec {
    static bool parse_private(private_key_t<S> *priv, parse_error *err, char const *text, std::size_t n);
    static bool parse_public(public_key_t<S> *pub, parse_error *err, char const *text, std::size_t n);
    static void print_private(char *line, private_key_t<S> const *priv);
    static void print_element(char *line, fp_t<S> const *a);
};

#define CSIDH_DECLARE(S) extern template struct codec<S>;
CSIDH_FOR_EACH_SET(CSIDH_DECLARE)
#undef CSIDH_DECLARE

// Parses text[0 … n) as a private key of set S into *priv: digit k is the exponent
// of the k-th prime as a 4-bit two's-complement number, every value −8 … 7 accepted;
// for an odd number of primes the last digit is padding and must be 0. A key of
// another set is a failure (other_set). On failure returns false with *err and
// leaves *priv partly written. Branches on the text, digits included.
template <class S>
[[nodiscard]] inline bool parse_private(private_key_t<S> *priv, parse_error *err, char const *text, std::size_t n)
{
    return codec<S>::parse_private(priv, err, text, n);
}

// Parses text[0 … n) as a public key of set S: the plain value of A, most significant
// digit first, which must be below p; *pub holds it in Montgomery form. Whether the
// curve is supersingular is not checked. A key of another set is a failure
// (other_set). On failure returns false with *err. Branches on the text.
template <class S>
[[nodiscard]] inline bool parse_public(public_key_t<S> *pub, parse_error *err, char const *text, std::size_t n)
{
    return codec<S>::parse_public(pub, err, text, n);
}

// line[0 … private_digits<S>] = the lower-case digits of *priv and a line feed, the
// text parse_private reads back. Branch-free, with no table indexed by a digit.
template <class S> inline void print_private(char *line, private_key_t<S> const *priv)
{
    codec<S>::print_private(line, priv);
}

// line[0 … public_digits<S>] = the lower-case digits of the plain value of a (a public
// key or shared secret) and a line feed. Every copy of the value it makes is wiped.
// Branch-free, with no table indexed by a digit.
template <class S> inline void print_element(char *line, fp_t<S> const *a)
{
    codec<S>::print_element(line, a);
}

// The message for *err without the file name, e.g. "character 10 ('g') is not a
// hexadecimal digit", into buf[0 … size), truncated and always terminated (size ≥ 1).
void describe(char *buf, std::size_t size, parse_error const *err);

} // namespace csidh::keytool
