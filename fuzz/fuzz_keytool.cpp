// Fuzzes the reader of typed texts (formats.h), which the key tool and the Python
// package run on untrusted text, on arbitrary input.
//
// Input: the whole input is the text of a key file. It is parsed as a private key
// and as a public key of every set, and the verdicts must be those of a reference
// that shares no code with the parser: the text trimmed of white space, less the
// prefix csidhSET-secret-key: or csidhSET-public-key: of the set if it has one, must
// be all hexadecimal digits, exactly as many as the set's key has, with a 0 padding
// digit for an odd number of primes and, for a public key, a value below p (by GMP
// from the set's prime table). At most one set accepts, the one find_text names. An
// accepted key prints as its prefix and the digits in lower case, and the private
// record reads back from what it prints; a public key's Montgomery form decodes (by
// GMP) to the value of the digits. Every rejection names a problem that fits the
// text, and its message fits the buffer. The first bytes of the input, as records of
// every set, must also read back from what the printer makes of them.
#include <gmpxx.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "csidh.h"
#include "formats.h"
#include "fuzz_util.h"
#include "sets.h"

using namespace csidh;

namespace {

bool space(unsigned char c)
{
    return std::strchr(" \t\n\r\v\f", c) && c != 0;
}

bool hex_digit(unsigned char c)
{
    return std::isxdigit(c) != 0;
}

// The text as the reference sees it: the prefix (up to and with the first colon of
// the part between leading and trailing white space, when no white space comes
// before that colon; empty otherwise), the
// part after it, whether that is all digits, and where the first character that is
// not white space or a digit is (0 for none; 1-based).
struct Reference {
    std::string prefix;
    std::string digits;
    bool all_hex;
    std::size_t first_bad;
};

Reference reference(char const *text, std::size_t n)
{
    std::string const s(text, n);
    std::size_t b = 0, e = n;
    while (b < e && space(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && space(static_cast<unsigned char>(s[e - 1])))
        --e;
    std::string const trimmed = s.substr(b, e - b);
    std::size_t const colon = trimmed.find(':');
    Reference r{"", trimmed, true, 0};
    bool spaced = false;
    for (std::size_t i = 0; colon != std::string::npos && i < colon; ++i)
        spaced = spaced || space(static_cast<unsigned char>(trimmed[i]));
    if (colon != std::string::npos && !spaced) {
        r.prefix = trimmed.substr(0, colon + 1);
        r.digits = trimmed.substr(colon + 1);
    }
    for (char c : r.digits)
        r.all_hex = r.all_hex && hex_digit(static_cast<unsigned char>(c));
    for (std::size_t i = b + (r.prefix.empty() ? 0 : r.prefix.size()); i < n && !r.first_bad; ++i)
        if (!space(static_cast<unsigned char>(s[i])) && !hex_digit(static_cast<unsigned char>(s[i])))
            r.first_bad = i + 1;
    for (char &c : r.digits)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

template <class S> mpz_class const &prime()
{
    static mpz_class const p = [] {
        mpz_class prod = 4;
        for (uint32_t l : S::primes)
            prod *= l;
        return mpz_class(prod - 1);
    }();
    return p;
}

template <class S> mpz_class plain(fp_t<S> const &a)
{
    constexpr std::size_t words = sizeof a.c / sizeof a.c[0];
    mpz_class m, r, rinv;
    mpz_import(m.get_mpz_t(), words, -1, sizeof(uint64_t), 0, 0, a.c);
    mpz_ui_pow_ui(r.get_mpz_t(), 2, 64 * words);
    mpz_invert(rinv.get_mpz_t(), r.get_mpz_t(), prime<S>().get_mpz_t());
    return mpz_class(m * rinv % prime<S>());
}

// The rejection err fits the text: the problem is one the text has, and the message
// is a terminated line that fits its buffer.
void check_rejection(text_error const &err, Reference const &ref, char const *text, std::size_t n, std::size_t digits)
{
    bool const untyped = ref.prefix.empty();
    switch (err.what) {
    case text_problem::not_hex:
        require(err.pos == ref.first_bad || !untyped, "not_hex at the first character that is neither digit nor space");
        break;
    case text_problem::space_inside:
        require(err.pos >= 1 && err.pos <= n && hex_digit(static_cast<unsigned char>(text[err.pos - 1])) &&
                    !ref.all_hex && (!ref.first_bad || ref.first_bad > err.pos),
                "space_inside at a digit, in a text whose trimmed part has white space");
        break;
    case text_problem::length:
    case text_problem::other_set:
        require(untyped && ref.all_hex && err.digits == ref.digits.size() && err.digits != digits,
                "a length problem only for digits of another length");
        break;
    case text_problem::typed_only:
        require(untyped && ref.all_hex, "typed_only only for untyped hex digits");
        break;
    case text_problem::padding:
        require(ref.all_hex && ref.digits.size() == digits && ref.digits.back() != '0',
                "padding only for a non-zero last digit");
        break;
    case text_problem::not_below_p:
        require(ref.all_hex && ref.digits.size() == digits, "not_below_p only for a text of the right length");
        break;
    case text_problem::unknown_prefix:
    case text_problem::unknown_set:
    case text_problem::typed_length:
    case text_problem::other_typed:
        require(!untyped, "a problem of the prefix only for a text with one");
        break;
    case text_problem::needs_prefix: {
        // The reader sees no prefix in a text with none, with a character before the
        // colon that no prefix has, or with a longer one than any.
        std::string const prefix_chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
        bool const seen_untyped = untyped || ref.prefix.size() > max_prefix ||
                                  ref.prefix.find_first_not_of(prefix_chars) != ref.prefix.size() - 1;
        require((err.kinds & ~batched_kinds) == 0 && seen_untyped,
                "needs_prefix only where only batched keys are read, for a text without a prefix");
        break;
    }
    case text_problem::none:
        require(false, "a rejection without a problem the reader was asked about");
    }
    char message[200];
    std::memset(message, 'x', sizeof message);
    describe(message, sizeof message, &err);
    require(std::memchr(message, 0, sizeof message) != nullptr && message[0] != 0, "describe writes a message");
    char tiny[8];
    std::memset(tiny, 'x', sizeof tiny);
    describe(tiny, sizeof tiny, &err);
    require(tiny[sizeof tiny - 1] == 0, "describe truncates a long message and terminates it");
}

// The prefix of kind k in set S, with its colon.
template <class S> std::string prefix_text(value_kind k)
{
    char p[max_prefix + 1];
    prefix_of(p, sizeof p, k, text_set_index<S>);
    return std::string(p) + ":";
}

// Parses the text as keys of set S, counting acceptances of each kind in accepted.
template <class S> void check_set(Reference const &ref, char const *text, std::size_t n, int accepted[2])
{
    constexpr std::size_t pd = 2 * secret_key_bytes<S>, ud = 2 * element_bytes<S>;
    bool const padded = text_sets::sets[text_set_index<S>].padded;
    std::string const name = std::to_string(set_number<S>);

    private_key_t<S> priv;
    text_error err;
    // Untyped digits are values of the sets read untyped only.
    bool const untyped_ok = ref.prefix.empty() && text_set_index<S> < num_untyped_sets;
    bool const private_prefix = untyped_ok || ref.prefix == prefix_text<S>(value_kind::secret);
    bool const want_private =
        private_prefix && ref.all_hex && ref.digits.size() == pd && (!padded || ref.digits.back() == '0');
    bool const got_private = parse_private<S>(&priv, &err, text, n);
    require(got_private == want_private, "private-key verdict, set " + name);
    text_value found;
    text_error found_err;
    if (got_private) {
        ++accepted[0];
        require(find_text(&found, &found_err, secret_kinds, num_text_sets, text, n) && found.set == text_set_index<S> &&
                    found.kind == value_kind::secret,
                "find_text names the set that accepts a private key");
        char line[max_text_line];
        std::size_t const len = format_text(line, value_kind::secret, text_set_index<S>, priv.e);
        require(std::string(line, len) == prefix_text<S>(value_kind::secret) + ref.digits + "\n",
                "a private key prints as its prefix and digits");
        private_key_t<S> back;
        require(parse_private<S>(&back, &err, line, len) && !std::memcmp(&back, &priv, sizeof back),
                "a private key reads back from its printed form");
    } else {
        check_rejection(err, ref, text, n, pd);
    }

    public_key_t<S> pub;
    bool const public_prefix = untyped_ok || ref.prefix == prefix_text<S>(value_kind::pubkey);
    bool const want_public =
        public_prefix && ref.all_hex && ref.digits.size() == ud && mpz_class(ref.digits, 16) < prime<S>();
    bool const got_public = parse_element<S>(&pub, &err, value_kind::pubkey, text, n);
    require(got_public == want_public, "public-key verdict, set " + name);
    if (got_public) {
        ++accepted[1];
        require(find_text(&found, &found_err, kind_bit(value_kind::pubkey), num_text_sets, text, n) &&
                    found.set == text_set_index<S>,
                "find_text names the set that accepts a public key");
        require(plain(pub.A) == mpz_class(ref.digits, 16), "a public key holds the value of its digits");
        uint8_t bytes[element_bytes<S>];
        to_bytes(bytes, &pub);
        char line[max_text_line];
        std::size_t const len = format_text(line, value_kind::pubkey, text_set_index<S>, bytes);
        require(std::string(line, len) == prefix_text<S>(value_kind::pubkey) + ref.digits + "\n",
                "a public key prints as its prefix and digits");
    } else {
        check_rejection(err, ref, text, n, ud);
    }
}

// A record of set S from the input's first bytes prints as digits that read back
// to it (the padding nibble cleared, as the format requires).
template <class S> void check_printer(uint8_t const *data, std::size_t size)
{
    ByteReader in(data, size);
    private_key_t<S> priv;
    in.bytes(&priv, sizeof priv);
    if constexpr (std::size(S::primes) % 2 == 1)
        priv.e[sizeof priv.e - 1] &= 0xf0;
    char line[max_text_line];
    std::size_t const len = format_text(line, value_kind::secret, text_set_index<S>, priv.e);
    private_key_t<S> back;
    text_error err;
    require(parse_private<S>(&back, &err, line, len) && !std::memcmp(&back, &priv, sizeof back),
            "a printed record reads back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, std::size_t size)
{
    if (size > max_text) // the tool refuses longer input before parsing
        return -1;
    auto const *text = reinterpret_cast<char const *>(data);
    Reference const ref = reference(text, size);
    int accepted[2] = {0, 0};
    for_each_set([&]<class S>() { check_set<S>(ref, text, size, accepted); });
    require(accepted[0] <= 1 && accepted[1] <= 1, "at most one set accepts a text");

    for (std::size_t kk = 0; kk < num_value_kinds; ++kk) {
        auto const k = static_cast<value_kind>(kk);
        text_value v;
        text_error err;
        bool const found = find_text(&v, &err, kind_bit(k), num_text_sets, text, size);
        std::size_t const n = ref.digits.size();
        bool want = false;
        for (std::size_t s = 0; s < num_text_sets; ++s) {
            char p[max_prefix + 1];
            prefix_of(p, sizeof p, k, s);
            // Keys of the batched key space, and every value of the sets read typed
            // only, are always typed.
            bool const typed_kind = (kind_bit(k) & batched_kinds) != 0;
            bool const prefix_fits =
                (ref.prefix.empty() && !typed_kind && s < num_untyped_sets) || ref.prefix == std::string(p) + ":";
            bool const padding_fits = !pads(text_sets::sets[s], k) || (!ref.digits.empty() && ref.digits.back() == '0');
            want = want || (prefix_fits && ref.all_hex &&
                            n == 2 * text_sets::sets[s].bytes[static_cast<std::size_t>(k)] && padding_fits);
        }
        require(found == want, "find_text finds a set exactly for a run of digits of a key's length");
        if (found)
            require(v.set < num_text_sets && v.kind == k, "find_text names a set and the kind");
        // Any set's length is a right one; only the padding check compares with it.
        if (!found)
            check_rejection(err, ref, text, size,
                            err.what == text_problem::padding ? ref.digits.size() : static_cast<std::size_t>(-1));
    }

    for_each_set([&]<class S>() { check_printer<S>(data, size); });
    return 0;
}
