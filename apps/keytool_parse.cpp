/*
 * Turns hexadecimal text into private and public keys and back, for each parameter set. Both
 * parsers first call locate, which checks the characters, insists on one unbroken run of digits
 * and identifies the set by the length of that run; only then do they convert digits. A failure
 * fills a parse_error, from which describe later builds the message. Printing runs the other way
 * and ends the digits with a newline, without a terminating zero.
 */
#include "keytool_parse.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "constants.h"
#include "csidh.h"
#include "fp.h"
#include "u512.h"

namespace csidh::keytool {

namespace {

// Evaluated at compile time: for_each_set visits the sets and each stores its length at its own
// set_index, so the result doesn't depend on the order of the visits.
template <template <class> class Digits> constexpr std::array<std::size_t, num_sets> per_set()
{
    std::array<std::size_t, num_sets> a{};
    for_each_set([&]<class S>() { a[set_index<S>] = Digits<S>::value; });
    return a;
}

// A variable template can't be passed as a template argument, so these two structs wrap the digit
// counts for per_set.
template <class S> struct private_of {
    static constexpr std::size_t value = private_digits<S>;
};
template <class S> struct public_of {
    static constexpr std::size_t value = public_digits<S>;
};

constexpr std::array<std::size_t, num_sets> private_lengths = per_set<private_of>();
constexpr std::array<std::size_t, num_sets> public_lengths = per_set<public_of>();

constexpr std::size_t const *lengths(kind k)
{
    return k == kind::private_key ? private_lengths.data() : public_lengths.data();
}

constexpr char const *kind_name(kind k)
{
    return k == kind::private_key ? "private key" : "public key";
}

// Spelled out rather than left to isspace, whose answer depends on the locale.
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

// The lower-case digit of v & 0xf, without a branch or a table indexed by v.
char hex_digit(uint64_t v)
{
    // For d = 10, 9 − d wraps around, the shift leaves the low 24 bits set and the mask keeps 39:
    // 48 + 10 + 39 = 97, 'a'. For d = 9 the difference is 0 and the result is '9'.
    auto const d = static_cast<unsigned>(v & 0xf);
    // (9 − d) >> 8 is all ones exactly when d > 9, which moves d past '9' to 'a'.
    return static_cast<char>('0' + d + (((9 - d) >> 8) & ('a' - '0' - 10)));
}

// Finds the run of digits in text[0 … n): its offset in *start and the index of the
// set whose key of kind k has that many digits in *set. With want < num_sets, the
// length of another set's key fails with other_set.
bool locate(std::size_t *set, std::size_t *start, parse_error *err, kind k, std::size_t want, char const *text,
            std::size_t n)
{
    *err = {problem::none, k, want, 0, 0, 0, 0};
    // Empty or all-blank input leaves found at 0 and is reported as a length problem.
    std::size_t first = 0, found = 0;
    bool after = false; // white space has followed digits
    for (std::size_t i = 0; i < n; ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (is_space(c)) {
            // White space before the first digit doesn't count, and trailing white space does no
            // harm unless another digit follows.
            after = found > 0;
            continue;
        }
        // In "ab cd" the c is reported as space_inside at position 4; in "ab xy" the x is not_hex,
        // since a wrong character takes precedence over the gap.
        if (nibble(c) < 0 || after) {
            err->what = after && nibble(c) >= 0 ? problem::space_inside : problem::not_hex;
            // Positions count from 1 and include white space.
            err->pos = i + 1;
            err->c = c;
            return false;
        }
        // Since a gap is refused, the digits lie at first … first + found − 1, and the parsers can
        // index from the start without skipping anything.
        if (found++ == 0)
            first = i;
    }
    err->digits = found;
    std::size_t s = 0;
    while (s < num_sets && lengths(k)[s] != found)
        ++s;
    if (s == num_sets) {
        err->what = problem::length;
        return false;
    }
    // A want of num_sets accepts a key of any set.
    if (want < num_sets && s != want) {
        err->what = problem::other_set;
        err->found = s;
        return false;
    }
    *set = s;
    *start = first;
    return true;
}

} // namespace

bool find_set(std::size_t *set, parse_error *err, kind k, char const *text, std::size_t n)
{
    std::size_t start;
    return locate(set, &start, err, k, num_sets, text, n);
}

template <class S>
bool codec<S>::parse_private(private_key_t<S> *priv, parse_error *err, char const *text, std::size_t n)
{
    std::size_t set, start;
    if (!locate(&set, &start, err, kind::private_key, set_index<S>, text, n))
        return false;
    char const *const d = text + start;
    // The first digit of each pair is the high half of the byte. nibble can't return −1 here,
    // because locate has accepted every digit.
    for (std::size_t i = 0; i < sizeof priv->e; ++i)
        priv->e[i] = static_cast<uint8_t>(nibble(static_cast<unsigned char>(d[2 * i])) << 4 |
                                          nibble(static_cast<unsigned char>(d[2 * i + 1])));
    // With an odd number of primes the last low half-byte belongs to no exponent. At this point
    // priv is already filled, so callers must go by the return value.
    if constexpr (set_traits<S>::num_primes % 2 == 1) {
        if (priv->e[sizeof priv->e - 1] & 0xf) {
            err->what = problem::padding;
            err->pos = start + private_digits<S>;
            err->c = static_cast<unsigned char>(d[private_digits<S> - 1]);
            return false;
        }
    }
    return true;
}

template <class S> bool codec<S>::parse_public(public_key_t<S> *pub, parse_error *err, char const *text, std::size_t n)
{
    constexpr std::size_t digits = public_digits<S>;
    std::size_t set, start;
    if (!locate(&set, &start, err, kind::public_key, set_index<S>, text, n))
        return false;
    uint_of<S> v = {};
    for (std::size_t k = 0; k < digits; ++k) {
        // The first digit is the most significant: with 128 digits, k = 0 gives bit 508, which is
        // limb 7 shifted by 60. The digits are ORed in, so v has to start at zero.
        std::size_t const bit = 4 * (digits - 1 - k);
        v.c[bit / 64] |= static_cast<uint64_t>(nibble(static_cast<unsigned char>(text[start + k]))) << (bit % 64);
    }
    uint_of<S> difference;
    // A value equal to p leaves no borrow either and is refused. Passing shows only that the value
    // is in range, not that the curve is valid.
    if (!uint_sub3(&difference, &v, &set_traits<S>::p)) { // no borrow: v ≥ p
        err->what = problem::not_below_p;
        return false;
    }
    fp_enc(&pub->A, &v);
    return true;
}

template <class S> void codec<S>::print_private(char *line, private_key_t<S> const *priv)
{
    for (std::size_t i = 0; i < sizeof priv->e; ++i) {
        line[2 * i] = hex_digit(priv->e[i] >> 4);
        line[2 * i + 1] = hex_digit(priv->e[i]);
    }
    // The caller's buffer needs private_digits<S> + 1 bytes.
    line[private_digits<S>] = '\n';
}

template <class S> void codec<S>::print_element(char *line, fp_t<S> const *a)
{
    constexpr std::size_t digits = public_digits<S>;
    // a·1·R⁻¹ is the plain value. fp_dec would compute the same in a temporary of
    // its own, which it leaves on the stack; the product lands in wiped storage.
    fp_t<S> one = {};
    // This is the plain integer 1, not the Montgomery form of one, which would leave a unchanged.
    one.c[0] = 1;
    Secret<fp_t<S>> v;
    fp_mul3(&v.v, a, &one);
    for (std::size_t k = 0; k < digits; ++k) {
        std::size_t const bit = 4 * (digits - 1 - k);
        line[k] = hex_digit(v.v.c[bit / 64] >> (bit % 64));
    }
    line[digits] = '\n';
}

// The member templates are defined in this source file, so other translation units can link only
// to the sets instantiated here.
#define CSIDH_INSTANTIATE(S) template struct codec<S>;
CSIDH_FOR_EACH_SET(CSIDH_INSTANTIATE)
#undef CSIDH_INSTANTIATE

void describe(char *buf, std::size_t size, parse_error const *err)
{
    std::size_t const *const len = lengths(err->of);
    char const *const what = kind_name(err->of);
    switch (err->what) {
    case problem::none:
        std::snprintf(buf, size, "no problem");
        return;
    case problem::not_hex:
        // Control bytes, blanks and bytes above 0x7e are shown as numbers, so that they can't
        // garble the message.
        if (err->c >= 0x21 && err->c <= 0x7e)
            std::snprintf(buf, size, "character %zu ('%c') is not a hexadecimal digit", err->pos, err->c);
        else
            std::snprintf(buf, size, "character %zu (byte 0x%02x) is not a hexadecimal digit", err->pos, err->c);
        return;
    case problem::space_inside:
        std::snprintf(buf, size, "white space inside the %s (before character %zu)", what, err->pos);
        return;
    case problem::length: {
        // A key of the other kind is the likely mistake; say so.
        kind const other = err->of == kind::private_key ? kind::public_key : kind::private_key;
        // For example, 128 digits given as a private key are described as a public key of the
        // 512-bit set.
        for (std::size_t s = 0; s < num_sets; ++s)
            if (lengths(other)[s] == err->digits) {
                std::snprintf(buf, size,
                              "%zu hexadecimal digits, as in a %s of the %s-bit set; a %s has %zu, %zu or %zu",
                              err->digits, kind_name(other), set_names[s], what, len[0], len[1], len[2]);
                return;
            }
        std::snprintf(buf, size, "%zu hexadecimal digit%s, but a %s has %zu, %zu or %zu (the %s-, %s- and %s-bit sets)",
                      err->digits, err->digits == 1 ? "" : "s", what, len[0], len[1], len[2], set_names[0],
                      set_names[1], set_names[2]);
        return;
    }
    // err->set is a valid index here, because locate reports other_set only when a particular set
    // was wanted.
    case problem::other_set:
        if (err->of == kind::public_key)
            std::snprintf(buf, size, "a public key of the %s-bit set, but the private key is of the %s-bit set",
                          set_names[err->found], set_names[err->set]);
        else
            std::snprintf(buf, size, "a private key of the %s-bit set, where the %s-bit set's is needed",
                          set_names[err->found], set_names[err->set]);
        return;
    case problem::padding:
        std::snprintf(buf, size,
                      "the last digit (character %zu, '%c') pads the exponents of a %s-bit private key and must be 0",
                      err->pos, err->c, set_names[err->set]);
        return;
    case problem::not_below_p:
        std::snprintf(buf, size, "not a public key: the value is not below p");
        return;
    }
    // Reached only by a value without a case above; with no default label, a compiler can warn
    // about a new enumerator that lacks a message.
    std::snprintf(buf, size, "unknown problem");
}

} // namespace csidh::keytool
