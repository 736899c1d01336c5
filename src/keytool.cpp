// csidh-keytool: the key exchange one party at a time. It makes a private key,
// derives the public key of a private key and computes the shared secret of a
// private key and the other party's public key, all in the demo's hexadecimal
// formats. Every result is complete before anything is written, so a failure
// leaves standard output empty.
//
// Not constant-time: the group action's running time depends on the private key.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check.h"
#include "csidh.h"
#include "fp.h"
#include "u512.h"

using namespace csidh;

namespace {

char const program[] = "csidh-keytool";

// Exit statuses: 0 success, 1 the output could not be written, 2 usage or input.
constexpr int exit_output = 1;
constexpr int exit_input = 2;

constexpr std::size_t private_digits = 2 * sizeof(private_key);
constexpr std::size_t public_digits = 2 * sizeof(fp);
static_assert(private_digits == 74 && public_digits == 128);

char const help_text[] = "Usage: csidh-keytool keygen\n"
                         "       csidh-keytool public [KEYFILE]\n"
                         "       csidh-keytool shared KEYFILE PUBFILE\n"
                         "       csidh-keytool --help | --version\n"
                         "\n"
                         "CSIDH-512 key exchange, one party at a time.\n"
                         "\n"
                         "  keygen                  print a fresh private key\n"
                         "  public [KEYFILE]        print the public key of the private key in KEYFILE\n"
                         "                          (standard input when KEYFILE is absent or -)\n"
                         "  shared KEYFILE PUBFILE  print the shared secret of the private key in KEYFILE\n"
                         "                          and the other party's public key in PUBFILE\n"
                         "\n"
                         "A private key is 74 hexadecimal digits, the 4-bit two's-complement exponent of\n"
                         "each of the 74 small primes in turn. keygen makes exponents -5..5 (digits 0-5\n"
                         "and b-f); every digit, -8..7, is accepted. A public key or a shared secret is\n"
                         "the curve coefficient A, 128 hexadecimal digits, most significant first; a\n"
                         "public key must be below p and pass the supersingularity check. White space\n"
                         "around the digits is ignored; upper-case digits are accepted.\n"
                         "\n"
                         "Keep private keys unreadable to others, e.g.\n"
                         "  (umask 077 && csidh-keytool keygen > alice.key)\n"
                         "a key file that group or others may access draws a warning. Hash the shared\n"
                         "secret before using it as a key.\n"
                         "\n"
                         "Exit status: 0 on success; 2 for a usage error or bad input (one line on\n"
                         "standard error, nothing on standard output); 1 when the output cannot be\n"
                         "written. A failing random device ends the program with 1 or 2 and no message.\n"
                         "\n"
                         "NOT CONSTANT-TIME: the running time and memory accesses depend on the private\n"
                         "key, so anyone who can time the program learns about the key. For research\n"
                         "and study, not for protecting real secrets.\n";

// Zeroes n bytes at p through volatile stores, which the compiler must keep even
// when the memory is never read again.
void wipe(void *p, std::size_t n)
{
    auto *v = static_cast<unsigned char volatile *>(p);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = 0;
}

// A record that holds secret data and is wiped when it goes out of scope, on every
// return path.
template <class T> struct Secret {
    T v{};
    Secret() = default;
    Secret(Secret const &) = delete;
    Secret &operator=(Secret const &) = delete;
    ~Secret() { wipe(&v, sizeof v); }
};

// Writes all n bytes to standard output; false (with a message) when that fails.
bool write_out(char const *s, std::size_t n)
{
    while (n > 0) {
        ssize_t const k = write(STDOUT_FILENO, s, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            std::fprintf(stderr, "%s: cannot write the output: %s\n", program,
                         k < 0 ? std::strerror(errno) : "nothing written");
            return false;
        }
        s += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

char hex_digit(unsigned v)
{
    return "0123456789abcdef"[v & 0xf];
}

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

bool is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// An input file opened for reading: a path, or standard input for null or "-".
struct Input {
    char const *name; // as the messages show it
    int fd;
    bool owned;
};

bool open_input(Input *in, char const *path)
{
    if (!path || !std::strcmp(path, "-")) {
        *in = {"standard input", STDIN_FILENO, false};
        return true;
    }
    int const fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s: cannot open: %s\n", program, path, std::strerror(errno));
        return false;
    }
    *in = {path, fd, true};
    return true;
}

void close_input(Input const *in)
{
    if (in->owned)
        close(in->fd);
}

// A private key in a regular file that group or others may access is still used,
// with a warning. Pipes and terminals have no such mode.
void warn_if_exposed(Input const *in)
{
    struct stat st;
    if (fstat(in->fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077))
        std::fprintf(stderr, "%s: warning: %s is accessible to group or others (mode %03o); chmod 600 it\n", program,
                     in->name, static_cast<unsigned>(st.st_mode & 0777));
}

// Reads the whole input as exactly `digits` hexadecimal digits, optionally surrounded
// by white space, into nibbles[0 … digits). what names the value in messages. The
// input is read in fixed chunks, so its size is not limited; the chunk buffer may
// hold key material and is wiped.
bool read_hex(Input const *in, char const *what, unsigned char *nibbles, std::size_t digits)
{
    Secret<unsigned char[256]> chunk;
    std::size_t found = 0;      // hexadecimal digits seen, also past `digits`
    unsigned long long pos = 0; // characters read, for the messages
    bool after = false;         // white space has followed the digits
    for (;;) {
        ssize_t const n = read(in->fd, chunk.v, sizeof chunk.v);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::fprintf(stderr, "%s: %s: cannot read: %s\n", program, in->name, std::strerror(errno));
            return false;
        }
        if (n == 0)
            break;
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            unsigned char const c = chunk.v[i];
            ++pos;
            if (is_space(c)) {
                after = found > 0;
                continue;
            }
            int const v = nibble(c);
            if (v < 0) {
                if (c >= 0x21 && c <= 0x7e)
                    std::fprintf(stderr, "%s: %s: character %llu ('%c') is not a hexadecimal digit\n", program,
                                 in->name, pos, c);
                else
                    std::fprintf(stderr, "%s: %s: character %llu (byte 0x%02x) is not a hexadecimal digit\n", program,
                                 in->name, pos, c);
                return false;
            }
            if (after) {
                std::fprintf(stderr, "%s: %s: white space inside the %s (before character %llu)\n", program, in->name,
                             what, pos);
                return false;
            }
            if (found < digits)
                nibbles[found] = static_cast<unsigned char>(v);
            ++found;
        }
    }
    if (found != digits) {
        std::fprintf(stderr, "%s: %s: %zu hexadecimal digit%s, but a %s has %zu\n", program, in->name, found,
                     found == 1 ? "" : "s", what, digits);
        return false;
    }
    return true;
}

// Reads a private key: byte i holds digits 2i (high nibble) and 2i + 1 (low), the
// order keygen prints.
bool read_private(private_key *priv, char const *path)
{
    Input in;
    if (!open_input(&in, path))
        return false;
    warn_if_exposed(&in);
    Secret<unsigned char[private_digits]> nib;
    bool const ok = read_hex(&in, "private key", nib.v, private_digits);
    close_input(&in);
    if (!ok)
        return false;
    for (std::size_t i = 0; i < sizeof priv->e; ++i)
        priv->e[i] = static_cast<uint8_t>(nib.v[2 * i] << 4 | nib.v[2 * i + 1]);
    return true;
}

// Reads a public key: the plain value of A, most significant digit first. It must be
// below p, which holds exactly when decoding its encoding gives it back (both reduce
// mod p). Whether it is a supersingular curve is for csidh to decide.
bool read_public(public_key *pub, char const **name, char const *path)
{
    Input in;
    if (!open_input(&in, path))
        return false;
    *name = in.name;
    unsigned char nib[public_digits];
    bool const ok = read_hex(&in, "public key", nib, public_digits);
    close_input(&in);
    if (!ok)
        return false;
    u512 v = {};
    for (std::size_t k = 0; k < public_digits; ++k) {
        std::size_t const bit = 4 * (public_digits - 1 - k);
        v.c[bit / 64] |= uint64_t{nib[k]} << (bit % 64);
    }
    u512 back;
    fp_enc(&pub->A, &v);
    fp_dec(&back, &pub->A);
    if (std::memcmp(&back, &v, sizeof v) != 0) {
        std::fprintf(stderr, "%s: %s: not a public key: the value is not below p\n", program, in.name);
        return false;
    }
    return true;
}

// Writes the plain value of a as 128 digits and a line break.
bool print_element(fp const *a)
{
    Secret<u512> v;
    fp_dec(&v.v, a);
    Secret<char[public_digits + 1]> line;
    for (std::size_t k = 0; k < public_digits; ++k) {
        std::size_t const bit = 4 * (public_digits - 1 - k);
        line.v[k] = hex_digit(static_cast<unsigned>(v.v.c[bit / 64] >> (bit % 64)));
    }
    line.v[public_digits] = '\n';
    return write_out(line.v, sizeof line.v);
}

int cmd_keygen()
{
    Secret<private_key> priv;
    csidh_private(&priv.v);
    Secret<char[private_digits + 1]> line;
    for (std::size_t i = 0; i < sizeof priv.v.e; ++i) {
        line.v[2 * i] = hex_digit(static_cast<unsigned>(priv.v.e[i] >> 4));
        line.v[2 * i + 1] = hex_digit(priv.v.e[i]);
    }
    line.v[private_digits] = '\n';
    return write_out(line.v, sizeof line.v) ? 0 : exit_output;
}

int cmd_public(char const *key_path)
{
    Secret<private_key> priv;
    if (!read_private(&priv.v, key_path))
        return exit_input;
    public_key pub;
    // The starting curve always passes validation.
    CHECK(csidh::csidh(&pub, &base, &priv.v));
    return print_element(&pub.A) ? 0 : exit_output;
}

int cmd_shared(char const *key_path, char const *pub_path)
{
    bool const key_stdin = !std::strcmp(key_path, "-");
    if (key_stdin && !std::strcmp(pub_path, "-")) {
        std::fprintf(stderr, "%s: standard input can hold only one of KEYFILE and PUBFILE\n", program);
        return exit_input;
    }
    Secret<private_key> priv;
    public_key pub;
    char const *pub_name;
    if (!read_private(&priv.v, key_path) || !read_public(&pub, &pub_name, pub_path))
        return exit_input;
    Secret<public_key> shared;
    // csidh validates pub before it acts, and acts only when it passes.
    if (!csidh::csidh(&shared.v, &pub, &priv.v)) {
        std::fprintf(stderr, "%s: %s: not a public key: the curve is not supersingular\n", program, pub_name);
        return exit_input;
    }
    return print_element(&shared.v.A) ? 0 : exit_output;
}

int usage_error(char const *problem)
{
    std::fprintf(stderr, "%s: %s; see '%s --help'\n", program, problem, program);
    return exit_input;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage_error("no command given");
    char const *const cmd = argv[1];
    int const nargs = argc - 2;
    if (!std::strcmp(cmd, "--help") || !std::strcmp(cmd, "-h"))
        return nargs == 0 ? (write_out(help_text, sizeof help_text - 1) ? 0 : exit_output)
                          : usage_error("--help takes no arguments");
    if (!std::strcmp(cmd, "--version")) {
        char const version[] = "csidh-keytool " CSIDH_VERSION "\n";
        return nargs == 0 ? (write_out(version, sizeof version - 1) ? 0 : exit_output)
                          : usage_error("--version takes no arguments");
    }
    if (!std::strcmp(cmd, "keygen"))
        return nargs == 0 ? cmd_keygen() : usage_error("keygen takes no arguments");
    if (!std::strcmp(cmd, "public"))
        return nargs <= 1 ? cmd_public(nargs == 1 ? argv[2] : nullptr)
                          : usage_error("public takes at most one file, KEYFILE");
    if (!std::strcmp(cmd, "shared"))
        return nargs == 2 ? cmd_shared(argv[2], argv[3]) : usage_error("shared takes two files, KEYFILE and PUBFILE");
    std::fprintf(stderr, "%s: unknown command '%s'; see '%s --help'\n", program, cmd, program);
    return exit_input;
}
