// Fuzzes the key tool's parser (keytool_parse.h), the only code that reads untrusted
// text, on arbitrary input.
//
// Input: the whole input is the text of a key file. It is parsed as a private key
// and as a public key of every set, and the verdicts must be those of a reference
// that shares no code with the parser: the text trimmed of white space must be all
// hexadecimal digits, exactly as many as the set's key has, with a 0 padding digit
// for an odd number of primes and, for a public key, a value below p (by GMP from
// the set's prime table). At most one set accepts, the one find_set names. An
// accepted key prints as the trimmed digits in lower case, and the private record
// reads back from what it prints; a public key's Montgomery form decodes (by GMP)
// to the value of the digits. Every rejection names a problem that fits the text,
// and its message fits the buffer. The first bytes of the input, as records of every
// set, must also read back from what the printer makes of them.
#include <gmpxx.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "csidh.h"
#include "fuzz_util.h"
#include "keytool_parse.h"

using namespace csidh;
using namespace csidh::keytool;

namespace {

bool space(unsigned char c)
{
    return std::strchr(" \t\n\r\v\f", c) && c != 0;
}

bool hex_digit(unsigned char c)
{
    return std::isxdigit(c) != 0;
}

// The text as the reference sees it: the part between leading and trailing white
// space, whether that is all digits, and where the first character that is not
// white space or a digit is (0 for none; 1-based).
struct Reference {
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
    Reference r{s.substr(b, e - b), true, 0};
    for (char c : r.digits)
        r.all_hex = r.all_hex && hex_digit(static_cast<unsigned char>(c));
    for (std::size_t i = 0; i < n && !r.first_bad; ++i)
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
void check_rejection(parse_error const &err, Reference const &ref, char const *text, std::size_t n, std::size_t digits)
{
    switch (err.what) {
    case problem::not_hex:
        require(err.pos == ref.first_bad, "not_hex at the first character that is neither digit nor space");
        break;
    case problem::space_inside:
        require(err.pos >= 1 && err.pos <= n && hex_digit(static_cast<unsigned char>(text[err.pos - 1])) &&
                    !ref.all_hex && (!ref.first_bad || ref.first_bad > err.pos),
                "space_inside at a digit, in a text whose trimmed part has white space");
        break;
    case problem::length:
    case problem::other_set:
        require(ref.all_hex && err.digits == ref.digits.size() && err.digits != digits,
                "a length problem only for digits of another length");
        break;
    case problem::padding:
        require(ref.all_hex && ref.digits.size() == digits && ref.digits.back() != '0',
                "padding only for a non-zero last digit");
        break;
    case problem::not_below_p:
        require(ref.all_hex && ref.digits.size() == digits, "not_below_p only for a text of the right length");
        break;
    case problem::none:
        require(false, "a rejection without a problem");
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

// Parses the text as keys of set S, counting acceptances of each kind in accepted.
template <class S> void check_set(Reference const &ref, char const *text, std::size_t n, int accepted[2])
{
    constexpr std::size_t pd = private_digits<S>, ud = public_digits<S>;
    constexpr bool padded = std::size(S::primes) % 2 == 1;

    Secret<private_key_t<S>> priv;
    parse_error err;
    bool const want_private = ref.all_hex && ref.digits.size() == pd && (!padded || ref.digits.back() == '0');
    bool const got_private = parse_private<S>(&priv.v, &err, text, n);
    require(got_private == want_private, std::string("private-key verdict, set ") + set_names[set_index<S>]);
    std::size_t set = num_sets;
    parse_error found;
    if (got_private) {
        ++accepted[0];
        require(find_set(&set, &found, kind::private_key, text, n) && set == set_index<S>,
                "find_set names the set that accepts a private key");
        char line[pd + 1];
        print_private<S>(line, &priv.v);
        require(std::string(line, pd) == ref.digits && line[pd] == '\n', "a private key prints as its digits");
        private_key_t<S> back;
        require(parse_private<S>(&back, &err, line, sizeof line) && !std::memcmp(&back, &priv.v, sizeof back),
                "a private key reads back from its printed form");
    } else {
        check_rejection(err, ref, text, n, pd);
    }

    public_key_t<S> pub;
    bool const want_public = ref.all_hex && ref.digits.size() == ud && mpz_class(ref.digits, 16) < prime<S>();
    bool const got_public = parse_public<S>(&pub, &err, text, n);
    require(got_public == want_public, std::string("public-key verdict, set ") + set_names[set_index<S>]);
    if (got_public) {
        ++accepted[1];
        require(find_set(&set, &found, kind::public_key, text, n) && set == set_index<S>,
                "find_set names the set that accepts a public key");
        require(plain(pub.A) == mpz_class(ref.digits, 16), "a public key holds the value of its digits");
        char line[ud + 1];
        print_element<S>(line, &pub.A);
        require(std::string(line, ud) == ref.digits && line[ud] == '\n', "a public key prints as its digits");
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
    char line[private_digits<S> + 1];
    print_private<S>(line, &priv);
    private_key_t<S> back;
    parse_error err;
    require(parse_private<S>(&back, &err, line, sizeof line) && !std::memcmp(&back, &priv, sizeof back),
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
    check_set<params512>(ref, text, size, accepted);
    check_set<params1024>(ref, text, size, accepted);
    check_set<params1792>(ref, text, size, accepted);
    require(accepted[0] <= 1 && accepted[1] <= 1, "at most one set accepts a text");

    for (kind k : {kind::private_key, kind::public_key}) {
        std::size_t set = num_sets;
        parse_error err;
        bool const found = find_set(&set, &err, k, text, size);
        std::size_t const n = ref.digits.size();
        bool const want =
            ref.all_hex &&
            (k == kind::private_key
                 ? n == private_digits<params512> || n == private_digits<params1024> || n == private_digits<params1792>
                 : n == public_digits<params512> || n == public_digits<params1024> || n == public_digits<params1792>);
        require(found == want, "find_set finds a set exactly for a run of digits of a key's length");
        if (found)
            require(set < num_sets, "find_set names a set");
        if (!found)
            check_rejection(err, ref, text, size, static_cast<std::size_t>(-1));
    }

    check_printer<params512>(data, size);
    check_printer<params1024>(data, size);
    check_printer<params1792>(data, size);
    return 0;
}
