// csidh-keytool: the key exchange one party at a time, for every parameter set. It
// makes a private key, derives the public key of a private key and computes the
// shared secret of a private key and the other party's public key, as typed texts
// (formats.h), and by default the key derived from that secret. Every result is
// complete before anything is written, so a failure leaves standard output empty.
//
// public and shared run the constant-time exchange (csidh_ct.h) unless
// --variable-time asks for the reference, the only one that applies exponents
// outside the set's bound.

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check.h"
#include "cpu.h"
#include "csidh.h"
#include "csidh_ct.h"
#include "csidh_ct_batched.h"
#include "csidh_internal.h"
#include "formats.h"
#include "params.h"
#include "sets.h"
#include "wipe.h"

using namespace csidh;

// --help and --version need no field: the tool checks the processor itself, before
// a command's first field operation (cpu.h), rather than before main.
extern "C" int const csidh_cpu_check_deferred = 1;

namespace {

// A record that holds secret data and is wiped when it goes out of scope, on every
// return path.
template <class T> struct Secret {
    T v{};
    Secret() = default;
    Secret(Secret const &) = delete;
    Secret &operator=(Secret const &) = delete;
    ~Secret() { wipe(&v, sizeof v); }
};

char const program[] = "csidh-keytool";

// Exit statuses: 0 success, 1 the output could not be written, 2 usage or input,
// 3 the random device failed.
constexpr int exit_output = 1;
constexpr int exit_input = 2;
constexpr int exit_random = 3;

char const help_text[] =
    "Usage: csidh-keytool keygen [--set 512|1024|1792|2048|4096] [--keyspace box|batched] [-o FILE]\n"
    "       csidh-keytool public [--variable-time] [KEYFILE]\n"
    "       csidh-keytool shared [--variable-time] [--raw] KEYFILE PUBFILE\n"
    "       csidh-keytool --help | --version\n"
    "\n"
    "CSIDH key exchange, one party at a time, in five parameter sets.\n"
    "\n"
    "  keygen                  print a fresh private key\n"
    "    --set SET             of this set: 512 (the default), 1024, 1792, 2048, 4096\n"
    "    --keyspace box|batched  from this key space (default box; see below)\n"
    "    -o, --output FILE     into FILE, created with mode 600; an existing FILE is\n"
    "                          an error and is left as it is\n"
    "  public [KEYFILE]        print the public key of the private key in KEYFILE\n"
    "                          (standard input when KEYFILE is absent or -)\n"
    "  shared KEYFILE PUBFILE  print the key derived from the shared secret of the\n"
    "                          private key in KEYFILE and the other party's public\n"
    "                          key in PUBFILE: 64 hexadecimal digits (32 bytes)\n"
    "    --raw                 print the shared secret itself instead\n"
    "    --variable-time       compute with the reference exchange, whose time depends\n"
    "                          on the key, instead of the constant-time one; the only\n"
    "                          way to apply exponents outside the set's bound\n"
    "  -h, --help              print this text, also after a command; -- ends the\n"
    "                          options, so that a file may be called -h\n"
    "\n"
    "Example: an exchange; each party keeps its .key file and sends its .pub file.\n"
    "  csidh-keytool keygen -o alice.key           # Alice\n"
    "  csidh-keytool keygen -o bob.key             # Bob\n"
    "  csidh-keytool public alice.key > alice.pub  # Alice sends alice.pub to Bob\n"
    "  csidh-keytool public bob.key > bob.pub      # Bob sends bob.pub to Alice\n"
    "  csidh-keytool shared alice.key bob.pub      # Alice's derived key\n"
    "  csidh-keytool shared bob.key alice.pub      # Bob's: the same\n"
    "\n"
    "Sets, in hexadecimal digits (bytes); public and shared know the set of a key\n"
    "from its prefix, and both keys of shared must be of the same set:\n"
    "  set   primes  exponents  private key   public key, secret  key space\n"
    "  512       74  -5..5       74  (37 B)   128  (64 B)         11^74  ~ 2^256\n"
    "  1024     130  -2..2      130  (65 B)   256 (128 B)         5^130  ~ 2^301\n"
    "  1792     207  -1..1      208 (104 B)   448 (224 B)         3^207  ~ 2^328\n"
    "  2048  162/231  -1..1      162  (81 B)   512 (256 B)         3^162  ~ 2^257\n"
    "  4096  162/417  -1..1      162  (81 B)  1024 (512 B)         3^162  ~ 2^257\n"
    "Published quantum analyses put key recovery for the 512 set's 511-bit prime at\n"
    "about 2^16 evaluations of the group action, well short of what the name\n"
    "promised. The 1024 and 1792 sets are for researchers comparing the sizes. The\n"
    "2048 and 4096 sets are sized for post-quantum use: exponents on the first 162\n"
    "primes of 231 and 417, the others only divide p + 1.\n"
    "\n"
    "Every key and value is written as a typed text: a prefix naming the set and\n"
    "the kind, then the hexadecimal digits, e.g. csidh512-secret-key:<74 digits>,\n"
    "csidh512-public-key:<128 digits>, csidh512-shared-secret:<128 digits>. A value\n"
    "of another kind or set than expected is refused. Files without the prefix (as\n"
    "written before) are still read for 512, 1024 and 1792, the set known from the\n"
    "number of digits; 2048 and 4096 keys are read only with their prefix.\n"
    "\n"
    "A private key has one digit per prime: the 4-bit two's-complement exponent of\n"
    "each prime in turn (for 512, digits 0-5 and b-f are -5..5); keygen makes\n"
    "exponents within the set's bound, which public and shared require; with\n"
    "--variable-time every digit, -8..7, is accepted. The 207\n"
    "exponents of 1792 are followed by a padding digit, which must be 0. A public\n"
    "key or a shared secret is the curve coefficient A, most significant digit\n"
    "first; a public key must be below p and pass the supersingularity check.\n"
    "White space around the digits is ignored; upper-case digits are accepted; an\n"
    "input of more than 4096 bytes is refused.\n"
    "\n"
    "The batched key space (keygen --keyspace batched, csidh512-batched-secret-key:\n"
    "<148 digits>) groups the primes into batches and bounds the sum of the absolute\n"
    "exponents within each batch instead of each exponent (two digits per prime, a\n"
    "two's-complement byte):\n"
    "  512: 16 batches of 1 to 7 primes, 2^256.08 keys; 1024: 26 batches of 3 to 7,\n"
    "  2^256.05 keys; 1792: 34 batches of 6 to 8, 2^256.07 keys; 2048 and 4096: 32\n"
    "  batches of 5 to 7 over the first 162 primes, 2^256.32 and 2^256.21 keys (the\n"
    "  other primes' bytes are 0).\n"
    "public and shared apply such a key with its own constant-time exchange. With\n"
    "this implementation it takes about 0.59 times the box key space's time at 512,\n"
    "0.44 and 0.40 times at 1024 and 1792, 0.65 times at 2048 and 0.73 times at 4096.\n"
    "Keys of the first batched key spaces (one digit per prime, every exponent\n"
    "-7..7; 37 batches of 2 primes, 2^256.02 keys, at 512) are still read and\n"
    "applied as before.\n"
    "\n"
    "Keep private keys unreadable to others: keygen -o FILE creates FILE with mode\n"
    "600. A key file that group or others may access draws a warning, as does\n"
    "keygen writing to such a file on standard output.\n"
    "\n"
    "The derived key is SHAKE256 of a fixed label, the set, both public keys (in\n"
    "increasing order, so both parties get the same) and the shared secret; use it\n"
    "as the key, not the raw shared secret, which is a curve coefficient and not a\n"
    "uniform bit string.\n"

    "\n"
    "Exit status: 0 on success; 2 for a usage error or bad input (one line on\n"
    "standard error, nothing on standard output); 1 when the output cannot be\n"
    "written, a closed pipe and an existing -o FILE included; 3 when the random\n"
    "device cannot be opened or read (one line on standard error).\n"
    "\n"
    "Constant-time by default: public and shared take the same time and make the\n"
    "same memory accesses whatever the private key (they vary only with the random\n"
    "points drawn along the way), and keys and secrets are wiped before exit. Not\n"
    "protected: power consumption and electromagnetic emanations, which an attacker\n"
    "close to the machine may measure. Faults only in part: the real and dummy steps\n"
    "of each prime come in a random order, which makes telling them apart by faults\n"
    "costlier in the 512 and 1024 sets and hides nothing in the others, whose primes\n"
    "take one step each. With --variable-time the running time and memory\n"
    "accesses depend on the private key, and anyone who can time the program\n"
    "learns about the key.\n";

// Writes all n bytes to fd; false (with a message naming the output) when that fails.
bool write_all(int fd, char const *name, char const *s, std::size_t n)
{
    while (n > 0) {
        ssize_t const k = write(fd, s, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            std::fprintf(stderr, "%s: %scannot write the output: %s\n", program, name,
                         k < 0 ? std::strerror(errno) : "nothing written");
            return false;
        }
        s += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

bool write_out(char const *s, std::size_t n)
{
    return write_all(STDOUT_FILENO, "", s, n);
}

// A file name as messages show it, on one line: control bytes and the backslash
// escaped (\n, \t, \r, \xHH, \\), every other byte as it is; truncated to fit.
struct Shown {
    char s[4 * 4096 + 1];
};

void show_name(Shown *out, char const *name)
{
    std::size_t k = 0;
    for (; *name && k + 5 < sizeof out->s; ++name) {
        auto const c = static_cast<unsigned char>(*name);
        char const *escape = c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : nullptr;
        if (escape) {
            out->s[k++] = escape[0];
            out->s[k++] = escape[1];
        } else if (c < 0x20 || c == 0x7f) {
            k += static_cast<std::size_t>(std::snprintf(out->s + k, 5, "\\x%02x", c));
        } else {
            out->s[k++] = static_cast<char>(c);
        }
    }
    out->s[k] = 0;
}

int usage_error(char const *problem)
{
    std::fprintf(stderr, "%s: %s; see '%s --help'\n", program, problem, program);
    return exit_input;
}

// A whole input file, as read: its name for the messages, whether it is a regular
// file and its mode, and its bytes.
struct Text {
    char const *name;
    Shown shown; // the name of a file, escaped
    bool regular;
    mode_t mode;
    std::size_t n;
    char buf[max_text + 1]; // one more than is accepted, to see that there is more
};

// Reads path (standard input for null or "-") into *t, refusing more than max_text
// bytes, so that an endless input ends; false with a message. what names the value
// expected, for the prompt on a terminal.
bool read_text(Text *t, char const *path, char const *what)
{
    bool const is_stdin = !path || !std::strcmp(path, "-");
    if (!is_stdin)
        show_name(&t->shown, path);
    t->name = is_stdin ? "standard input" : t->shown.s;
    int const fd = is_stdin ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s: cannot open: %s\n", program, t->name, std::strerror(errno));
        return false;
    }
    // Someone at a terminal who gave no file would otherwise face a silent wait.
    if (is_stdin && isatty(fd))
        std::fprintf(stderr, "%s: reading the %s from standard input (the terminal); end it with Ctrl-D\n", program,
                     what);
    struct stat st;
    bool const known = fstat(fd, &st) == 0;
    t->regular = known && S_ISREG(st.st_mode);
    t->mode = known ? st.st_mode : 0;
    t->n = 0;
    bool ok = true;
    while (ok && t->n < sizeof t->buf) {
        ssize_t const k = read(fd, t->buf + t->n, sizeof t->buf - t->n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0) {
            std::fprintf(stderr, "%s: %s: cannot read: %s\n", program, t->name, std::strerror(errno));
            ok = false;
        } else if (k == 0) {
            break;
        } else {
            t->n += static_cast<std::size_t>(k);
        }
    }
    if (ok && t->n > max_text) {
        std::fprintf(stderr, "%s: %s: more than %zu bytes, longer than any key\n", program, t->name, max_text);
        ok = false;
    }
    if (ok && is_stdin && t->n == 0) {
        std::fprintf(stderr, "%s: standard input is empty; give the %s there or as a file\n", program, what);
        ok = false;
    }
    if (!is_stdin)
        close(fd);
    return ok;
}

int input_error(Text const *t, text_error const *err)
{
    char message[200];
    describe(message, sizeof message, err);
    std::fprintf(stderr, "%s: %s: %s\n", program, t->name, message);
    return exit_input;
}

// A private key in a regular file that group or others may access is still used,
// with a warning. Pipes and terminals have no such mode.
void warn_if_exposed(Text const *key)
{
    if (key->regular && (key->mode & 077))
        std::fprintf(stderr, "%s: warning: %s is accessible to group or others (mode %03o); chmod 600 it\n", program,
                     key->name, static_cast<unsigned>(key->mode & 0777));
}

// Calls f.operator()<S>() for the set of index set (below num_sets) and returns
// what it returns.
template <class F> int with_set_of_index(std::size_t set, F f)
{
    CHECK(set < num_sets);
    return with_set_at(set, 0, f);
}

// The exchange both commands run: validates in and, if it passes, out = the action
// of priv on it; constant-time unless variable_time. The one place that chooses the
// exchange function: a key of the batched key space goes to its own constant-time
// exchange, and the reference applies the exponents of either record as they are.
template <class S>
status exchange_step(public_key_t<S> *out, public_key_t<S> const *in, private_key_t<S> const *priv, bool variable_time)
{
    return variable_time ? csidh::csidh(out, in, priv, validation::one_point) : csidh_ct(out, in, priv);
}
template <class S, batched_key_of<S> Key>
status exchange_step(public_key_t<S> *out, public_key_t<S> const *in, Key const *priv, bool variable_time)
{
    return variable_time ? csidh::csidh(out, in, priv, validation::one_point) : csidh_ct_batched(out, in, priv);
}

// The message and status for a failure of the random device.
int random_error(status s)
{
    CHECK(s.random_failure());
    std::fprintf(stderr, "%s: /dev/urandom: %s\n", program,
                 s.code == status::no_random_device ? "cannot open the random device"
                                                    : "cannot read the random device");
    return exit_random;
}

// The constant-time exchange refuses exponents outside −bound … bound; say so
// (status 2) rather than report a bad public key.
template <class S> bool key_usable(Text const *key, private_key_t<S> const *priv, bool variable_time)
{
    if (variable_time || exponents_in_bound(priv))
        return true;
    std::fprintf(stderr,
                 "%s: %s: an exponent outside -%d..%d, which the constant-time exchange refuses "
                 "(--variable-time applies it with the reference)\n",
                 program, key->name, S::bound, S::bound);
    return false;
}
// The same for a key of the batched key space, outside it.
template <class Key> bool batched_key_usable(Text const *key, Key const *priv, bool variable_time, bool v1)
{
    if (variable_time || in_batched_keyspace(priv))
        return true;
    std::fprintf(stderr,
                 "%s: %s: not a key of the %sbatched key space (a batch over its bound%s), which its "
                 "constant-time exchange refuses (--variable-time applies it with the reference)\n",
                 program, key->name, v1 ? "first " : "", v1 ? " or an exponent outside -7..7" : "");
    return false;
}
template <class S> bool key_usable(Text const *key, batched_private_key_t<S> const *priv, bool variable_time)
{
    return batched_key_usable(key, priv, variable_time, false);
}
template <class S> bool key_usable(Text const *key, batched_private_key_v1_t<S> const *priv, bool variable_time)
{
    return batched_key_usable(key, priv, variable_time, true);
}

// Writes a public key or shared secret as a typed line on standard output.
template <class S> int emit_element(value_kind k, public_key_t<S> const *a)
{
    Secret<uint8_t[element_bytes<S>]> bytes;
    to_bytes(bytes.v, a);
    Secret<char[max_text_line]> line;
    std::size_t const n = format_text(line.v, k, text_set_index<S>, bytes.v);
    return write_out(line.v, n) ? 0 : exit_output;
}

// Writes the key into a new file of mode 600 (never an existing one), or to
// standard output with a warning when that is a file others may read.
int emit_key(char const *line, std::size_t n, char const *output)
{
    if (!output) {
        if (!write_out(line, n))
            return exit_output;
        struct stat st;
        if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077))
            std::fprintf(stderr,
                         "%s: warning: the key went to a file that group or others may access (mode %03o); "
                         "keygen -o FILE creates it with mode 600\n",
                         program, static_cast<unsigned>(st.st_mode & 0777));
        return 0;
    }
    Shown shown;
    show_name(&shown, output);
    int const fd = open(output, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s: cannot create: %s%s\n", program, shown.s, std::strerror(errno),
                     errno == EEXIST ? " (keygen never overwrites a file)" : "");
        return exit_output;
    }
    char name[sizeof shown.s + 2];
    std::snprintf(name, sizeof name, "%s: ", shown.s);
    bool ok = write_all(fd, name, line, n);
    if (close(fd) != 0 && ok) {
        std::fprintf(stderr, "%s: %s: cannot write the output: %s\n", program, shown.s, std::strerror(errno));
        ok = false;
    }
    // A partial key is worse than none.
    if (!ok)
        unlink(output);
    return ok ? 0 : exit_output;
}

template <class S> int keygen(char const *output, bool batched)
{
    Secret<char[max_text_line]> line;
    std::size_t n = 0;
    if (batched) {
        Secret<batched_private_key_t<S>> priv;
        if (status const s = csidh_private_batched(&priv.v); !s)
            return random_error(s);
        n = format_text(line.v, value_kind::batched_secret, text_set_index<S>, priv.v.e);
    } else {
        Secret<private_key_t<S>> priv;
        if (status const s = csidh_private(&priv.v); !s)
            return random_error(s);
        n = format_text(line.v, value_kind::secret, text_set_index<S>, priv.v.e);
    }
    return emit_key(line.v, n, output);
}

// The private key at *where in the key file, into the record of its key space (K).
template <class K> void read_key(K *priv, Text const *key, text_value const *where)
{
    text_bytes(priv->e, where, key->buf);
}

// Tells someone at a terminal that a command of a large set takes a while: when its
// exchanges would take a second or more on a fast processor, by the medians of the
// constant-time exchange in docs/benchmarks.md and the README (about 60, 300, 900,
// 800 and 4100 ms for the five sets).
template <class S> void announce_if_slow(int exchanges)
{
    constexpr int ms_per_exchange[] = {60, 300, 900, 800, 4100};
    static_assert(std::size(ms_per_exchange) == num_sets);
    if (exchanges * ms_per_exchange[set_index<S>] >= 1000 && isatty(STDERR_FILENO))
        std::fprintf(stderr, "%s: computing %d exchange%s of the %s set; this takes %s\n", program, exchanges,
                     exchanges == 1 ? "" : "s", set_names[set_index<S>],
                     exchanges * ms_per_exchange[set_index<S>] >= 3000 ? "several seconds" : "a second or two");
}

template <class S, class K> int derive_public(Text const *key, text_value const *where, bool variable_time)
{
    Secret<K> priv;
    read_key(&priv.v, key, where);
    if (!key_usable(key, &priv.v, variable_time))
        return exit_input;
    public_key_t<S> pub;
    announce_if_slow<S>(1);
    // The starting curve always passes validation: only the random device can fail.
    if (status const s = exchange_step(&pub, &base_curve<S>, &priv.v, variable_time); !s)
        return random_error(s);
    warn_if_exposed(key);
    return emit_element<S>(value_kind::pubkey, &pub);
}

template <class S, class K>
int derive_shared(Text const *key, text_value const *where, char const *pub_path, bool variable_time, bool raw)
{
    Secret<K> priv;
    read_key(&priv.v, key, where);
    if (!key_usable(key, &priv.v, variable_time))
        return exit_input;
    Text text;
    if (!read_text(&text, pub_path, "public key"))
        return exit_input;
    public_key_t<S> pub;
    text_error err;
    if (!parse_element<S>(&pub, &err, value_kind::pubkey, text.buf, text.n))
        return input_error(&text, &err);
    Secret<public_key_t<S>> shared;
    announce_if_slow<S>(raw ? 1 : 2);
    // The exchange validates pub before it acts, and acts only when it passes.
    if (status const s = exchange_step(&shared.v, &pub, &priv.v, variable_time); !s) {
        if (s.random_failure())
            return random_error(s);
        std::fprintf(stderr, "%s: %s: not a public key: the curve is not supersingular\n", program, text.name);
        return exit_input;
    }
    // The derived key binds both public keys: the own one is derived here again (the
    // starting curve always passes validation: only the random device can fail).
    public_key_t<S> own;
    if (!raw)
        if (status const s = exchange_step(&own, &base_curve<S>, &priv.v, variable_time); !s)
            return random_error(s);
    warn_if_exposed(key);
    if (raw)
        return emit_element<S>(value_kind::shared, &shared.v);
    Secret<uint8_t[derived_key_bytes]> derived;
    derive_key(derived.v, &shared.v, &own, &pub);
    Secret<char[2 * derived_key_bytes + 1]> line;
    format_hex(line.v, derived.v, derived_key_bytes);
    line.v[2 * derived_key_bytes] = '\n';
    return write_out(line.v, sizeof line.v) ? 0 : exit_output;
}

// Reads the private key in path (of either key space) and runs cmd<S> on it for its set.
template <class Cmd> int with_private_key(char const *path, Cmd cmd)
{
    Secret<Text> key;
    if (!read_text(&key.v, path, "private key"))
        return exit_input;
    text_value where;
    text_error err;
    if (!find_text(&where, &err, secret_kinds, num_text_sets, key.v.buf, key.v.n))
        return input_error(&key.v, &err);
    return with_set_of_index(where.set, [&]<class S>() { return cmd.template operator()<S>(&key.v, &where); });
}

bool is_help(char const *arg)
{
    return !std::strcmp(arg, "--help") || !std::strcmp(arg, "-h");
}

// The arguments after a command: keygen's options, and the files.
struct Args {
    char const *set = "512";
    char const *keyspace = "box";
    char const *output = nullptr;
    bool variable_time = false;
    bool raw = false;
    char const *files[2] = {};
    int nfiles = 0; // may exceed 2: counted, not stored
};

// Splits argv[2 … argc) into options and files, "--" ending the options and "-"
// being a file; false after a usage message.
bool split_args(Args *a, char const *cmd, int argc, char **argv)
{
    bool const keygen = !std::strcmp(cmd, "keygen");
    bool options = true;
    char message[300];
    for (int i = 2; i < argc; ++i) {
        char const *const arg = argv[i];
        if (!options || arg[0] != '-' || !arg[1]) {
            if (a->nfiles < 2)
                a->files[a->nfiles] = arg;
            ++a->nfiles;
            continue;
        }
        if (!std::strcmp(arg, "--")) {
            options = false;
            continue;
        }
        if (!keygen && !std::strcmp(arg, "--variable-time")) {
            a->variable_time = true;
            continue;
        }
        if (!std::strcmp(cmd, "shared") && !std::strcmp(arg, "--raw")) {
            a->raw = true;
            continue;
        }
        char const **target = nullptr;
        char const *value = nullptr;
        if (keygen && !std::strcmp(arg, "--set"))
            target = &a->set;
        else if (keygen && !std::strncmp(arg, "--set=", 6))
            target = &a->set, value = arg + 6;
        else if (keygen && !std::strcmp(arg, "--keyspace"))
            target = &a->keyspace;
        else if (keygen && !std::strncmp(arg, "--keyspace=", 11))
            target = &a->keyspace, value = arg + 11;
        else if (keygen && (!std::strcmp(arg, "-o") || !std::strcmp(arg, "--output")))
            target = &a->output;
        else if (keygen && !std::strncmp(arg, "--output=", 9))
            target = &a->output, value = arg + 9;
        if (!target) {
            std::snprintf(message, sizeof message, "%s takes no option '%s'", cmd, arg);
            usage_error(message);
            return false;
        }
        if (!value && i + 1 == argc) {
            std::snprintf(message, sizeof message, "%s needs a value", arg);
            usage_error(message);
            return false;
        }
        *target = value ? value : argv[++i];
    }
    return true;
}

// The index of the set named by name ("512", "1024", …), or num_sets.
std::size_t set_named(char const *name)
{
    std::size_t s = 0;
    while (s < num_sets && std::strcmp(name, set_names[s]) != 0)
        ++s;
    return s;
}

int run_command(char const *cmd, int argc, char **argv)
{
    Args a;
    if (!split_args(&a, cmd, argc, argv))
        return exit_input;
    if (!std::strcmp(cmd, "keygen")) {
        if (a.nfiles)
            return usage_error("keygen takes no file arguments (write the key to one with -o FILE)");
        std::size_t const set = set_named(a.set);
        if (set == num_sets) {
            char message[300];
            std::snprintf(message, sizeof message, "unknown set '%s' (the sets are 512, 1024, 1792, 2048 and 4096)",
                          a.set);
            return usage_error(message);
        }
        bool const batched = !std::strcmp(a.keyspace, "batched");
        if (!batched && std::strcmp(a.keyspace, "box") != 0) {
            char message[300];
            std::snprintf(message, sizeof message, "unknown key space '%s' (the key spaces are box and batched)",
                          a.keyspace);
            return usage_error(message);
        }
        if (a.output && !*a.output)
            return usage_error("the -o file name is empty");
        return with_set_of_index(set, [&]<class S>() { return keygen<S>(a.output, batched); });
    }
    if (!std::strcmp(cmd, "public")) {
        if (a.nfiles > 1)
            return usage_error("public takes at most one file, KEYFILE");
        return with_private_key(a.files[0], [&]<class S>(Text const *key, text_value const *where) {
            if (where->kind == value_kind::batched_secret)
                return derive_public<S, batched_private_key_t<S>>(key, where, a.variable_time);
            if (where->kind == value_kind::batched_secret_v1)
                return derive_public<S, batched_private_key_v1_t<S>>(key, where, a.variable_time);
            return derive_public<S, private_key_t<S>>(key, where, a.variable_time);
        });
    }
    if (a.nfiles != 2)
        return usage_error("shared takes two files, KEYFILE and PUBFILE");
    char const *const pub_path = a.files[1];
    if (!std::strcmp(a.files[0], "-") && !std::strcmp(pub_path, "-")) {
        std::fprintf(stderr, "%s: standard input can hold only one of KEYFILE and PUBFILE\n", program);
        return exit_input;
    }
    return with_private_key(a.files[0], [&]<class S>(Text const *key, text_value const *where) {
        if (where->kind == value_kind::batched_secret)
            return derive_shared<S, batched_private_key_t<S>>(key, where, pub_path, a.variable_time, a.raw);
        if (where->kind == value_kind::batched_secret_v1)
            return derive_shared<S, batched_private_key_v1_t<S>>(key, where, pub_path, a.variable_time, a.raw);
        return derive_shared<S, private_key_t<S>>(key, where, pub_path, a.variable_time, a.raw);
    });
}

} // namespace

int main(int argc, char **argv)
{
    // A reader that has gone away is a failed write (EPIPE, status 1, a message),
    // not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2)
        return usage_error("no command given");
    char const *const cmd = argv[1];
    int const nargs = argc - 2;
    bool const command = !std::strcmp(cmd, "keygen") || !std::strcmp(cmd, "public") || !std::strcmp(cmd, "shared");
    // Help wins over everything else on the line, before a "--".
    bool help = is_help(cmd);
    for (int i = 2; command && i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        help = help || is_help(argv[i]);
    if (help)
        return !command && nargs != 0 ? usage_error("--help takes no arguments")
                                      : (write_out(help_text, sizeof help_text - 1) ? 0 : exit_output);
    if (!std::strcmp(cmd, "--version")) {
        char const version[] = "csidh-keytool " CSIDH_VERSION "\n";
        return nargs == 0 ? (write_out(version, sizeof version - 1) ? 0 : exit_output)
                          : usage_error("--version takes no arguments");
    }
    if (command) {
        check_cpu_for_field();
        int const status = run_command(cmd, argc, argv);
        // The library's temporaries (the exchange's curves and points, among them the
        // shared secret's Montgomery form) lie below main's frame, and only the tool
        // knows when they are dead.
        scrub_stack<exchange_stack_bytes_any>();
        // No exit handlers: libstdc++'s finalizers would go through the lazy binding
        // of the shared libraries (-z now binds only this program's calls), which
        // saves the vector registers, secret words among them, on the stack. Output
        // is written with write, so there is nothing to flush.
        std::_Exit(status);
    }
    std::fprintf(stderr, "%s: unknown command '%s'; see '%s --help'\n", program, cmd, program);
    return exit_input;
}
