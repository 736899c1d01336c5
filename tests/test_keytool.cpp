// The key tool as a process: a two-party exchange through its commands in every
// set, its results against the library computed in this process (with GMP for the
// hexadecimal of the plain values, OpenSSL's SHAKE256 for the derived key), bad
// input, which must give one line on standard error, status 2 and nothing on
// standard output, and the files and pipes it writes to and reads from.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "csidh.h"
#include "csidh_ct_batched.h"
#include "gmp_util.h"
#include "set_types.h"

using namespace csidh;

// Runs the key tool as child processes and compares exit status, standard output and standard
// error with text built here, mostly character for character. A test describes each run as a Call.
// The fixture's run_all spawns the calls together, points their descriptors at files in a scratch
// directory or at pipes, waits for them and hands back Results in the same order. The expected
// lines come from the helpers above the fixture, which turn exponents into key files and library
// records, and field elements into hexadecimal through GMP. The two must describe the same key, so
// key_digits and key_record have to change together.
extern char **environ;

namespace {

// The status stays at -1 when the tool could not be started or waited for, a value that no
// finished run gives. The out text is filled only when the run's output was captured; for a run
// sent to a file or a descriptor it is empty and says nothing about what the tool wrote.
struct Result {
    int status; // the exit status, or 128 + the signal that ended the process
    std::string out, err;
};

// A file that cannot be opened reads as the empty string, so a comparison of contents does not
// tell a missing file from an empty one. Binary mode keeps NUL bytes and line ends as they are on
// disk.
std::string slurp(std::string const &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string upper(std::string s)
{
    // The lambda takes an unsigned char because std::toupper is undefined for negative values,
    // which a plain char may hold. White space and digits pass through unchanged, so a padded key
    // can be given whole.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// --- The sets, as the tests see them ------------------------------------------------

template <class S> constexpr char const *set_name = "512";
// A set without a specialization here falls back to the primary template and is taken for "512". A
// new set therefore needs its own line, or its expected prefixes would read csidh512.
template <> constexpr char const *set_name<params1024> = "1024";
template <> constexpr char const *set_name<params1792> = "1792";
template <> constexpr char const *set_name<params2048> = "2048";
template <> constexpr char const *set_name<params4096> = "4096";

template <class S> constexpr std::size_t primes_of = set_traits<S>::key_primes; // the exponents of a key
// The number of 64-bit words in a field element. Each word is 16 hexadecimal digits, so the 8
// words of the 512-bit set make a public key of 128 digits.
template <class S> constexpr std::size_t words_of = set_traits<S>::words;
// The digits of a public key or shared secret.
template <class S> constexpr std::size_t public_digits = 16 * words_of<S>;

// p = 4·∏ primes − 1, by GMP from the set's table.
template <class S> mpz_class const &prime()
{
    // The product is computed on the first call for each set and kept until the program ends, so
    // the returned reference stays valid and later calls cost nothing.
    static mpz_class const p = [] {
        mpz_class prod = 4;
        for (uint32_t l : S::primes)
            prod *= l;
        // The explicit mpz_class forces the subtraction to be carried out here. GMP's C++
        // operators return expression objects that refer to their operands, and such an object
        // would outlive the local prod.
        return mpz_class(prod - 1);
    }();
    return p;
}

// The public_digits<S> hexadecimal digits of 0 ≤ v < 2^(64·words), by GMP.
template <class S> std::string hex_of(mpz_class const &v)
{
    // GMP prints no leading zeros, while the tool's texts have a fixed width, so the front is
    // filled: the value 2 of the 512-bit set becomes 127 zeros and a 2. A value with more than
    // public_digits digits would wrap the unsigned subtraction, hence the range given above.
    std::string const s = v.get_str(16);
    return std::string(public_digits<S> - s.size(), '0') + s;
}

// The plain value a·R⁻¹ mod p of a Montgomery representative, R = 2^(64·words).
template <class S> mpz_class plain(fp_t<S> const &a)
{
    // The import reads the words least significant first (-1), each in the machine's own byte
    // order (0) and with no unused bits (0). The inverse of R exists because p is odd and R is a
    // power of two. The last step reduces the product, so the result lies in 0 … p - 1 and fits
    // hex_of.
    mpz_class m, r, rinv;
    mpz_import(m.get_mpz_t(), words_of<S>, -1, sizeof(uint64_t), 0, 0, a.c);
    mpz_ui_pow_ui(r.get_mpz_t(), 2, 64 * words_of<S>);
    mpz_invert(rinv.get_mpz_t(), r.get_mpz_t(), prime<S>().get_mpz_t());
    return mpz_class(m * rinv % prime<S>());
}

// The prefix of a typed text of kind (e.g. "public-key") of set S.
template <class S> std::string prefix(char const *kind)
{
    return std::string("csidh") + set_name<S> + "-" + kind + ":";
}

// A private key line as keygen prints it: digits of the exponents -bound … bound.
template <class S> std::regex private_line()
{
    // Collects one digit per allowed exponent in 4-bit two's complement. With a bound of 5 the
    // loop runs from -5, which gives b, up to 5, and the character class becomes bcdef012345; a
    // digit such as 6 or a then fails the match.
    std::string digits;
    for (int e = -S::bound; e <= S::bound; ++e)
        digits += "0123456789abcdef"[e & 0xf];
    // An odd number of primes leaves half a byte over, which must be 0. The 1792-bit set has 207
    // exponents, so its line is 207 digits from the class, one 0 and the line break. The pattern
    // ends in the line break because regex_match has to cover the whole output.
    return std::regex(prefix<S>("secret-key") + "[" + digits + "]{" + std::to_string(primes_of<S>) + "}" +
                      (primes_of<S> % 2 ? "0" : "") + "\n");
}

// Checks the shape of the line alone: the prefix, the lower-case digits, their number and the
// single line break. Whether the value is the right one is left to comparisons with the library or
// the other party.
template <class S> std::regex element_line(char const *kind)
{
    return std::regex(prefix<S>(kind) + "[0-9a-f]{" + std::to_string(public_digits<S>) + "}\n");
}

// The 32 bytes of a derived key, which is printed without a prefix, unlike the raw shared secret.
std::regex const derived_line("[0-9a-f]{64}\n");

// The derived key's line computed here: SHAKE256 (OpenSSL) of the label, the set, the
// two public keys' digits as bytes in increasing order and the secret's.
std::string derived_key_line(std::string const &set, std::string const &pub_a, std::string const &pub_b,
                             std::string const &secret)
{
    // Turns each pair of digits into one byte, first digit high, so the bytes keep the order of
    // the text with the most significant first. The input needs an even number of digits, which
    // the fixed widths of hex_of give.
    auto bytes = [](std::string const &hex) {
        std::string b;
        for (std::size_t i = 0; i < hex.size(); i += 2)
            b += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return b;
    };
    // Sorting the two public keys lets both parties hash the same message whichever key is their
    // own. Comparing the texts orders them by value because they have equal length and lower-case
    // digits. The NUL characters are appended as single chars, so they become part of the message
    // and separate the label and the set's name from what follows.
    std::string const message = std::string("csidh-derived-key-v1") + '\0' + set + '\0' +
                                bytes(std::min(pub_a, pub_b)) + bytes(std::max(pub_a, pub_b)) + bytes(secret);
    unsigned char key[32];
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // SHAKE256 has no fixed output length, so the XOF form of the final call is needed to ask for
    // exactly the 32 bytes of key. The && chain stops at the first step that fails and reports it
    // as one failed expectation.
    EXPECT_TRUE(ctx && EVP_DigestInit_ex(ctx, EVP_shake256(), nullptr) &&
                EVP_DigestUpdate(ctx, message.data(), message.size()) && EVP_DigestFinalXOF(ctx, key, sizeof key));
    EVP_MD_CTX_free(ctx);
    std::string line;
    char two[3];
    for (unsigned char c : key) {
        std::snprintf(two, sizeof two, "%02x", c);
        line += two;
    }
    return line + "\n";
}

using Exponents = std::vector<int>;

// Builds an exponent vector from a rule on the prime's index. The parameter is a plain function
// pointer, so only lambdas without captures can be passed.
Exponents exponents(std::size_t n, int (*f)(std::size_t))
{
    Exponents e(n);
    for (std::size_t k = 0; k < n; ++k)
        e[k] = f(k);
    return e;
}

// The key file's text: digit k is the 4-bit two's-complement exponent of the k-th
// prime, then a 0 for an odd number of primes.
std::string key_digits(Exponents const &e)
{
    // The mask keeps the low four bits of the two's-complement value: 1 gives "1", -1 gives "f"
    // and -8 gives "8". An exponent outside -8 … 7 would silently become another one.
    std::string s;
    for (int x : e)
        s += "0123456789abcdef"[x & 0xf];
    return e.size() % 2 ? s + "0" : s;
}

// The record: the exponent of the i-th prime in the high nibble of byte i/2 for even i.
template <class S> private_key_t<S> key_record(Exponents const &e)
{
    // The record starts zeroed because the nibbles are ORed in. Exponents 1 and -1 for the first
    // two primes give byte 0 the value 0x1f, the same two digits that key_digits writes for them.
    // With an odd number of primes the last low nibble keeps its 0, which matches the padding
    // digit of the text.
    private_key_t<S> k{};
    for (std::size_t i = 0; i < e.size(); ++i)
        k.e[i / 2] = static_cast<uint8_t>(k.e[i / 2] | (e[i] & 0xf) << (i % 2 ? 0 : 4));
    return k;
}

// --- Running the tool -----------------------------------------------------------------

// One run of the tool: standard input and output are files (by path) or descriptors;
// an empty out captures standard output.
struct Call {
    // The words after the program's name, which run_all puts in front itself.
    std::vector<std::string> args;
    std::string in = "/dev/null";
    std::string out = "";
    // The descriptors stay owned by the caller, who closes them after the run. Setting out_fd also
    // turns capturing off, so Result::out is then empty.
    int in_fd = -1, out_fd = -1; // used instead of in and out when not −1
    std::string cwd = "";
};

// Gives each test a scratch directory of its own, so fixed names such as "key" do not collide
// between tests that run at the same time. Within one test a second write to the same name
// replaces the file, and a second run reuses the capture files.
class KeytoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so it is given the string's own writable
        // buffer and the final name is read back from it. If it fails, the ASSERT ends the set-up
        // and the test body does not run.
        std::string tmpl = ::testing::TempDir() + "keytool-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(std::string const &name) const { return dir_ + "/" + name; }

    std::string write(std::string const &name, std::string const &text, mode_t mode = 0600) const
    {
        std::string const p = path(name);
        // The stream is a temporary that is destroyed at the end of this statement, so the text is
        // flushed and the file closed before the mode changes and before the tool opens it.
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
        // Sets the mode explicitly because the one a new file gets depends on the umask, and a
        // file that already exists keeps its old mode. The default of 0600 matters for private
        // keys: a wider mode draws a warning, and many tests expect an empty standard error.
        chmod(p.c_str(), mode);
        return p;
    }

    // Runs every call at the same time (slot i captures into files of its own) and
    // waits for all of them.
    std::vector<Result> run_all(std::vector<Call> const &calls) const
    {
        // Works in two passes, first starting each call and then waiting for each, so slow
        // commands overlap. The process ids are kept in the order of the calls, with -1 for one
        // that did not start, so that index i means the same call in both passes.
        std::vector<pid_t> pids;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            Call const &c = calls[i];
            std::string const out = c.out.empty() ? slot_file("stdout", i) : c.out, err = slot_file("stderr", i);
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            // File actions are carried out in the order they were added. The change of directory
            // comes first, so relative paths in the later opens, like relative file arguments of
            // the tool, are looked up in cwd.
            if (!c.cwd.empty())
                posix_spawn_file_actions_addchdir_np(&fa, c.cwd.c_str());
            // The copy made by dup2 does not carry the close-on-exec flag. A pipe end created with
            // O_CLOEXEC therefore reaches the tool as descriptor 0 or 1 and under no other number,
            // which the tests with pipes depend on.
            if (c.in_fd >= 0)
                posix_spawn_file_actions_adddup2(&fa, c.in_fd, 0);
            else
                posix_spawn_file_actions_addopen(&fa, 0, c.in.c_str(), O_RDONLY, 0);
            if (c.out_fd >= 0)
                posix_spawn_file_actions_adddup2(&fa, c.out_fd, 1);
            else
                posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // The argv array points into these strings, so the list is completed before the first
            // pointer is taken and must live until posix_spawn has returned. Growing it afterwards
            // could move the strings.
            std::vector<std::string> words = {CSIDH_KEYTOOL};
            words.insert(words.end(), c.args.begin(), c.args.end());
            std::vector<char *> argv;
            for (auto &w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            pid_t pid;
            // posix_spawn returns 0 or an error number and leaves the id unspecified on failure,
            // so the id is used only after a 0. The child inherits this process's environment,
            // umask and ignored signals.
            pids.push_back(posix_spawn(&pid, CSIDH_KEYTOOL, &fa, nullptr, argv.data(), environ) == 0 ? pid : -1);
            posix_spawn_file_actions_destroy(&fa);
        }
        std::vector<Result> results;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            int status = 0;
            Result r{-1, "", ""};
            // The test for a positive id comes first because waitpid with -1 would wait for
            // whichever child ends next and take the status of another call. A tool killed by a
            // signal shows as 128 plus its number, for instance 139 for signal 11, so a crash
            // cannot pass for one of the tool's own statuses 1 or 2.
            if (pids[i] > 0 && waitpid(pids[i], &status, 0) == pids[i])
                r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            bool const captured = calls[i].out.empty() && calls[i].out_fd < 0;
            // The capture files are read only after the process has ended, when they are complete.
            // Their contents are copied into the result because the next run truncates the same
            // files.
            r.out = captured ? slurp(slot_file("stdout", i)) : "";
            r.err = slurp(slot_file("stderr", i));
            results.push_back(r);
        }
        return results;
    }

    Result run(Call const &c) const { return run_all({c})[0]; }
    Result run(std::vector<std::string> const &args, std::string const &in = "/dev/null",
               std::string const &out = "") const
    {
        return run(Call{args, in, out});
    }

    // Builds names such as stdout0 and stderr0 from the call's position, which keeps calls that
    // run together from writing into one file.
    std::string slot_file(char const *what, std::size_t i) const { return path(what + std::to_string(i)); }

    std::string dir_;
};

// --- Every set ------------------------------------------------------------------------

template <class S> class KeytoolSetTest : public KeytoolTest {
};

// GoogleTest calls GetName for each type of the suite, so the tests are listed as Set512 or
// Set1792 instead of by position, and a filter for one set keeps working when the list of types
// changes.
struct SetNames {
    template <class S> static std::string GetName(int) { return std::string("Set") + set_name<S>; }
};
using Sets = csidh_test::AllSets;
TYPED_TEST_SUITE(KeytoolSetTest, Sets, SetNames);

// The one full exchange per set, the parties' commands run side by side: a random
// key of a large set takes seconds per command.
TYPED_TEST(KeytoolSetTest, TwoPartiesReachTheSameSharedSecret)
{
    using S = TypeParam;
    std::string const set = set_name<S>;
    std::string const alice_key = this->path("alice.key"), bob_key = this->path("bob.key");
    // Alice writes her key with -o; Bob redirects standard output, with the default set for 512.
    std::vector<std::string> const bob_keygen =
        set == "512" ? std::vector<std::string>{"keygen"} : std::vector<std::string>{"keygen", "--set=" + set};
    // The runner creates Bob's file with mode 0600, so keygen has no reason to warn that others
    // may read the key, and the empty standard error expected below holds for both parties.
    auto const k = this->run_all({{{"keygen", "--set", set, "-o", alice_key}}, {bob_keygen, "/dev/null", bob_key}});
    for (Result const &r : k) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
    std::string const a = slurp(alice_key), b = slurp(bob_key);
    EXPECT_TRUE(std::regex_match(a, private_line<S>())) << a;
    EXPECT_TRUE(std::regex_match(b, private_line<S>())) << b;
    // Two independent random keys should differ; equal ones would mean that keygen does not draw
    // fresh randomness for each run.
    EXPECT_NE(a, b);

    // Alice names her file, Bob pipes his key in.
    auto const p = this->run_all({{{"public", alice_key}}, {{"public"}, bob_key}});
    for (Result const &r : p) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(std::regex_match(r.out, element_line<S>("public-key"))) << r.out;
    }
    EXPECT_NE(p[0].out, p[1].out);
    // Public keys are stored with mode 0644 on purpose: the runs of shared below must leave
    // standard error empty, so the warning about access by others must not appear for a public
    // key.
    std::string const alice_pub = this->write("alice.pub", p[0].out, 0644);
    std::string const bob_pub = this->write("bob.pub", p[1].out, 0644);

    // The derived key, and the raw secret, both ways.
    auto const s = this->run_all({{{"shared", alice_key, bob_pub}},
                                  {{"shared", "-", alice_pub}, bob_key},
                                  {{"shared", "--raw", alice_key, bob_pub}},
                                  {{"shared", "--raw", "-", alice_pub}, bob_key}});
    // The first two calls print derived keys and the last two raw secrets, hence the split at
    // index 2. Within each pair the first result is Alice's and the second is Bob's.
    for (std::size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s[i].status, 0);
        EXPECT_EQ(s[i].err, "");
        EXPECT_TRUE(std::regex_match(s[i].out, i < 2 ? derived_line : element_line<S>("shared-secret"))) << s[i].out;
    }
    EXPECT_EQ(s[0].out, s[1].out);
    EXPECT_EQ(s[2].out, s[3].out);
    // Only the digits after the prefixes are compared. The two prefixes differ, so whole lines
    // would be unequal even if the tool printed a public key as the secret.
    EXPECT_NE(s[2].out.substr(prefix<S>("shared-secret").size()), p[0].out.substr(prefix<S>("public-key").size()));
    EXPECT_NE(s[2].out.substr(prefix<S>("shared-secret").size()), p[1].out.substr(prefix<S>("public-key").size()));
}

// Cheap keys (three exponents ±1, one of them the last prime's, whose nibble sits
// next to the padding in the 1792 set) against the library in this process.
TYPED_TEST(KeytoolSetTest, PublicAndSharedAgreeWithTheLibrary)
{
    using S = TypeParam;
    constexpr std::size_t n = primes_of<S>;
    Exponents mine(n, 0), other(n, 0);
    // In the 1792-bit set n is 207, so the last exponent has index 206, which is even: it takes
    // the high nibble of byte 103, and the low nibble beside it is the padding. A mix-up of the
    // two nibbles would change the public key.
    mine[0] = 1, mine[1] = -1, mine[n - 1] = 1;
    other[2] = -1, other[n - 2] = 1;
    private_key_t<S> const my_key = key_record<S>(mine), other_key = key_record<S>(other);
    public_key_t<S> my_pub, other_pub, shared;
    // The function has the same name as its namespace, and with the using directive a bare csidh
    // would be ambiguous, so the call is qualified. These three results are the reference for the
    // four runs of the tool below.
    ASSERT_TRUE(csidh::csidh(&my_pub, &base_curve<S>, &my_key));
    ASSERT_TRUE(csidh::csidh(&other_pub, &base_curve<S>, &other_key));
    ASSERT_TRUE(csidh::csidh(&shared, &other_pub, &my_key));

    // Typed and untyped files (the format before the prefix), in either case. The
    // post-quantum sets' private keys have one length for both sets, so those sets
    // are typed-only: there the spelled files keep their prefix, and the untyped key
    // is refused.
    constexpr bool typed_only = set_bits<S> >= 2048;
    std::string const key_prefix = typed_only ? prefix<S>("secret-key") : "";
    std::string const pub_prefix = typed_only ? prefix<S>("public-key") : "";
    std::string const key_file = this->write("key", prefix<S>("secret-key") + key_digits(mine) + "\n");
    // Only the digits are put in upper case, because the tool accepts hexadecimal in either case
    // but a prefix in lower case alone. The white space in front and the missing final line break
    // must make no difference either.
    std::string const spelled_key = this->write("key-spelled", "\r\n " + key_prefix + upper(key_digits(mine)));
    std::string const pub_file = this->write("pub", " " + pub_prefix + upper(hex_of<S>(plain(other_pub.A))) + "\t\n");
    if constexpr (typed_only) {
        // The 162 digits fit the 2048-bit and the 4096-bit set alike, so the length cannot tell
        // which is meant and the tool has to refuse instead of choosing one.
        std::string const untyped = this->write("key-untyped", key_digits(mine));
        Result const x = this->run({"public", untyped});
        EXPECT_EQ(x.status, 2);
        EXPECT_EQ(x.out, "");
        EXPECT_EQ(x.err, "csidh-keytool: " + untyped + ": 162 hexadecimal digits without a prefix, as in a private " +
                             "key of the 2048- or 4096-bit set, read only with its prefix (csidh2048-secret-key: " +
                             "or csidh4096-secret-key:)\n");
    }
    std::string const typed_pub = this->write("typed.pub", prefix<S>("public-key") + hex_of<S>(plain(other_pub.A)));
    auto const r = this->run_all({{{"public", key_file}},
                                  {{"shared", "--raw", spelled_key, pub_file}},
                                  {{"shared", key_file, typed_pub}},
                                  {{"public", spelled_key}}});
    for (Result const &x : r) {
        EXPECT_EQ(x.status, 0);
        EXPECT_EQ(x.err, "");
    }
    // The results follow the order of the calls: 0 and 3 are the public key from the two spellings
    // of one private key, 1 is the raw secret and 2 the derived key. Run 2 needs my_pub in its
    // expected value because both public keys go into the hash.
    EXPECT_EQ(r[0].out, prefix<S>("public-key") + hex_of<S>(plain(my_pub.A)) + "\n");
    EXPECT_EQ(r[3].out, r[0].out);
    EXPECT_EQ(r[1].out, prefix<S>("shared-secret") + hex_of<S>(plain(shared.A)) + "\n");
    EXPECT_EQ(r[2].out, derived_key_line(set_name<S>, hex_of<S>(plain(my_pub.A)), hex_of<S>(plain(other_pub.A)),
                                         hex_of<S>(plain(shared.A))));
}

// --- The 512-bit set in depth ---------------------------------------------------------

// Key files as users may write them; the same spelling is used for the public key
// handed to shared.
// Exponents outside −5 … 5 only the reference applies: those keys need
// --variable-time, and the constant-time default refuses them.
struct SpellingCase {
    // Describes one way of writing a key: exponent gives the value for the k-th prime, and spell
    // turns the bare digits into the file's text. The flag out_of_bound decides whether the test
    // passes --variable-time and then expects the default mode to refuse the key.
    char const *name;
    int (*exponent)(std::size_t k);
    std::string (*spell)(std::string const &digits);
    bool out_of_bound;
};
// The multipliers 7 and 5 have no factor in common with 11 and 16, so the 74 indices run through
// each residue. The first rule starts -5, 2, -2 and reaches all eleven values from -5 to 5; the
// second starts -8, -3, 2, 7 and reaches all sixteen values that a nibble can hold.
SpellingCase const spelling_cases[] = {
    {"exponents -5..5 as keygen prints them", [](std::size_t k) { return static_cast<int>(k * 7 % 11) - 5; },
     [](std::string const &d) { return d + "\n"; }, false},
    {"every exponent -8..7, upper case, white space around, no final line break",
     [](std::size_t k) { return static_cast<int>(k * 5 % 16) - 8; },
     [](std::string const &d) { return " \t\r\n" + upper(d); }, true},
};

TEST_F(KeytoolTest, DenseKeysAgreeWithTheLibrary)
{
    using S = params512;
    // The other party: exponent 1 on every third prime, −1 on the ones after them.
    Exponents const other = exponents(num_primes, [](std::size_t k) { return k % 3 == 0 ? 1 : k % 3 == 1 ? -1 : 0; });
    private_key const other_key = key_record<S>(other);
    public_key other_pub;
    ASSERT_TRUE(csidh::csidh(&other_pub, &base, &other_key));

    for (SpellingCase const &c : spelling_cases) {
        SCOPED_TRACE(c.name);
        Exponents const e = exponents(num_primes, c.exponent);
        private_key const key = key_record<S>(e);
        public_key pub, shared;
        ASSERT_TRUE(csidh::csidh(&pub, &base, &key));
        ASSERT_TRUE(csidh::csidh(&shared, &other_pub, &key));

        // Both files are written without a prefix, so the tool must recognise the 512-bit set by
        // the number of digits, 74 for the private key and 128 for the public key, once the white
        // space is set aside.
        std::string const key_file = write("key", c.spell(key_digits(e)));
        std::string const pub_file = write("pub", c.spell(hex_of<S>(gmp_dec(other_pub.A))));
        // The option is placed between the command and the file names in both argument lists. It
        // is left out for the keys within the bound, which therefore go through the constant-time
        // default.
        std::vector<std::string> const how =
            c.out_of_bound ? std::vector<std::string>{"--variable-time"} : std::vector<std::string>{};
        std::vector<std::string> pub_args = {"public"}, shared_args = {"shared", "--raw"};
        pub_args.insert(pub_args.end(), how.begin(), how.end());
        shared_args.insert(shared_args.end(), how.begin(), how.end());
        pub_args.push_back(key_file);
        shared_args.insert(shared_args.end(), {key_file, pub_file});
        Result const rp = run(pub_args);
        EXPECT_EQ(rp.status, 0);
        EXPECT_EQ(rp.err, "");
        EXPECT_EQ(rp.out, prefix<S>("public-key") + hex_of<S>(gmp_dec(pub.A)) + "\n");
        Result const rs = run(shared_args);
        EXPECT_EQ(rs.status, 0);
        EXPECT_EQ(rs.err, "");
        EXPECT_EQ(rs.out, prefix<S>("shared-secret") + hex_of<S>(gmp_dec(shared.A)) + "\n");
        if (c.out_of_bound) {
            // The constant-time default refuses the key, naming the reason and the way out.
            for (auto const &args : {std::vector<std::string>{"public", key_file},
                                     std::vector<std::string>{"shared", key_file, pub_file}}) {
                Result const r = run(args);
                EXPECT_EQ(r.status, 2) << args[0];
                EXPECT_EQ(r.out, "") << args[0];
                EXPECT_EQ(r.err, "csidh-keytool: " + key_file +
                                     ": an exponent outside -5..5, which the constant-time exchange refuses "
                                     "(--variable-time applies it with the reference)\n")
                    << args[0];
            }
        } else {
            // In the bound, --variable-time (the reference) gives the same bytes.
            EXPECT_EQ(run({"public", "--variable-time", key_file}).out, rp.out);
            EXPECT_EQ(run({"shared", "--variable-time", "--raw", key_file, pub_file}).out, rs.out);
        }
    }
}

// A batched key from keygen --keyspace batched: typed as such, and public and shared
// give what the library's batched exchange gives (and the reference on its exponents
// with --variable-time), for two parties that agree. In 2048 the record has a byte for
// every prime, beyond the box key's 162.
class BatchedKeytoolTest : public KeytoolTest {
protected:
    // A member template, so that the steps can use the fixture's run, path and write for more than
    // one set.
    template <class S> void exchange();
};

// A failed ASSERT leaves only this function, not the test that called it, so the exchange for the
// second set still runs when the first one fails.
template <class S> void BatchedKeytoolTest::exchange()
{
    std::string const set = std::to_string(set_bits<S>);
    std::string const alice = path("alice" + set + ".key"), bob = path("bob" + set + ".key");
    for (std::string const &f : {alice, bob}) {
        Result const r = run({"keygen", "--set", set, "--keyspace", "batched", "-o", f});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string const text = slurp(alice);
    std::string const kind = "csidh" + set + "-batched-secret-key:";
    batched_private_key_t<S> key;
    ASSERT_EQ(text.substr(0, kind.size()), kind);
    // Each byte of the record is two digits, and the 1 stands for the final line break. The length
    // is checked before the loop below, which would otherwise cut pairs from a text that is too
    // short.
    ASSERT_EQ(text.size(), kind.size() + 2 * sizeof key.e + 1);
    for (std::size_t i = 0; i < sizeof key.e; ++i)
        key.e[i] = static_cast<uint8_t>(std::stoi(text.substr(kind.size() + 2 * i, 2), nullptr, 16));
    // Confirms that keygen drew the key from inside the batched key space. A key outside it would
    // be refused by the constant-time exchange, and the failure would then show up in a less
    // obvious place.
    ASSERT_TRUE(in_batched_keyspace(&key));
    public_key_t<S> pub;
    // Alice's public key is computed from the bytes just read from her file, so this also checks
    // that the tool and the library lay out the record in the same way. Bob's result is checked
    // only through the shared key that both sides must reach.
    ASSERT_EQ(action_ct_batched(&pub, &base_curve<S>, &key), status::ok);

    Result const pa = run({"public", alice}), pb = run({"public", bob});
    ASSERT_EQ(pa.status, 0) << pa.err;
    ASSERT_EQ(pb.status, 0) << pb.err;
    EXPECT_EQ(pa.out, prefix<S>("public-key") + hex_of<S>(gmp_dec(pub.A)) + "\n");
    EXPECT_EQ(run({"public", "--variable-time", alice}).out, pa.out);
    std::string const apub = write("alice" + set + ".pub", pa.out), bpub = write("bob" + set + ".pub", pb.out);
    Result const sa = run({"shared", alice, bpub}), sb = run({"shared", bob, apub});
    EXPECT_EQ(sa.status, 0) << sa.err;
    EXPECT_EQ(sa.out, sb.out);
    EXPECT_EQ(run({"shared", "--variable-time", alice, bpub}).out, sa.out);
}

TEST_F(BatchedKeytoolTest, BatchedKeysExchangeAndAgreeWithTheLibrary)
{
    // The set's name is part of each file name in exchange, which matters here: both calls share
    // one scratch directory, and keygen refuses to write to a file that exists.
    exchange<params512>();
    exchange<params2048>();
}

TEST_F(KeytoolTest, BadInputGivesOneLineAndStatusTwo)
{
    using S = params512;
    // The exponents repeat -1, 0, 1, so the text runs f01f01… over 74 digits. It is a valid key,
    // and the damaged variants below each differ from it in one respect.
    std::string const good_key =
        key_digits(exponents(num_primes, [](std::size_t k) { return static_cast<int>(k % 3) - 1; }));
    std::string const base_pub = std::string(128, '0');
    mpz_class const &p = gmp_p();
    gmp_randclass rnd(gmp_randinit_default);
    // A fixed seed gives the same two random field elements in each run. They lie below p, so they
    // pass the range check and must be turned down by the test for supersingularity.
    rnd.seed(20240611);

    // Files the cases refer to by name; "dir" is a directory, "missing" does not exist.
    // All are readable by others, so a warning about that would show in the messages:
    // the tool must warn only about a valid private key.
    std::vector<std::pair<std::string, std::string>> const files = {
        {"key", good_key + "\n"},
        {"pub", base_pub + "\n"},
        {"empty", ""},
        {"blank", " \n\t\n"},
        {"key73", good_key.substr(1)},
        {"key75", good_key + "0"},
        {"key-g", good_key.substr(0, 9) + "g" + good_key.substr(10)},
        {"key-nul", good_key.substr(0, 3) + std::string(1, '\0') + good_key.substr(4)},
        {"key-split", good_key.substr(0, 37) + " " + good_key.substr(37)},
        {"key-0x", "0x" + good_key},
        {"key-long", good_key + std::string(4096 - good_key.size() + 1, ' ')},
        {"pub127", base_pub.substr(1)},
        {"pub129", base_pub + "0"},
        {"pub-z", base_pub.substr(0, 127) + "z"},
        {"pub-p", hex_of<S>(p)},
        {"pub-max", std::string(128, 'f')},
        {"pub-2", hex_of<S>(2)},
        {"pub-minus-2", hex_of<S>(p - 2)},
        {"pub-rand1", hex_of<S>(rnd.get_z_range(p))},
        {"pub-rand2", hex_of<S>(rnd.get_z_range(p))},
        // The larger sets.
        {"key1024", std::string(130, '0')},
        {"pub1024", std::string(256, '0')},
        {"pub1024-p", hex_of<params1024>(prime<params1024>())},
        {"key1792", std::string(208, '0')},
        {"key1792-pad", std::string(207, '0') + "1"},
        {"key1792-pad8", std::string(207, '0') + "8"}, // the padding's sign bit alone
        {"pub1792-z", std::string(447, '0') + "Z"},
        // Typed texts.
        {"typed-secret", "csidh512-secret-key:" + good_key + "\n"},
        {"typed-shared", "csidh512-shared-secret:" + base_pub + "\n"},
        {"typed-pub1024", "csidh1024-public-key:" + std::string(256, '0')},
        {"typed-short", "csidh512-public-key:" + base_pub.substr(1)},
        {"typed-768", "csidh768-public-key:00"},
        {"typed-ssh", "ssh-ed25519:AAAA"},
        {"typed-upper", "CSIDH512-PUBLIC-KEY:" + base_pub},
        {"typed-space", "csidh512-public-key: " + base_pub},
        {"typed-p", "csidh512-public-key:" + hex_of<S>(p)},
        {"batched-over", "csidh512-batched-secret-key:" + std::string(74, '7')},
        {"batched-wide-over", "csidh512-batched-secret-key:7f" + std::string(146, '0')},
    };
    // The texts are written by their length, not up to the first NUL, so the zero byte inside
    // key-nul does reach the tool.
    for (auto const &[name, text] : files)
        write(name, text, 0644);
    mkdir(path("dir").c_str(), 0700);

    struct Case {
        std::vector<std::string> args; // file arguments are names in the scratch directory
        char const *file;              // the file the message names, or null
        char const *problem;
    };
    // The positions in the messages count from 1 and include the prefix and white space. In
    // key-split the blank follows 37 digits and is character 38, so the message names character
    // 39. In typed-space the prefix takes 20 characters and the blank is the 21st, which gives 22.
    Case const cases[] = {
        // Usage.
        {{}, nullptr, "no command given; see 'csidh-keytool --help'"},
        {{"frob"}, nullptr, "unknown command 'frob'; see 'csidh-keytool --help'"},
        {{"keygen", "key"},
         nullptr,
         "keygen takes no file arguments (write the key to one with -o FILE); see 'csidh-keytool --help'"},
        {{"keygen", "--set", "768"},
         nullptr,
         "unknown set '768' (the sets are 512, 1024, 1792, 2048 and 4096); see 'csidh-keytool --help'"},
        {{"keygen", "--set"}, nullptr, "--set needs a value; see 'csidh-keytool --help'"},
        {{"keygen", "-o"}, nullptr, "-o needs a value; see 'csidh-keytool --help'"},
        {{"keygen", "--output="}, nullptr, "the -o file name is empty; see 'csidh-keytool --help'"},
        {{"keygen", "-x"}, nullptr, "keygen takes no option '-x'; see 'csidh-keytool --help'"},
        {{"public", "--set", "512"}, nullptr, "public takes no option '--set'; see 'csidh-keytool --help'"},
        {{"public", "key", "key"}, nullptr, "public takes at most one file, KEYFILE; see 'csidh-keytool --help'"},
        {{"shared", "key"}, nullptr, "shared takes two files, KEYFILE and PUBFILE; see 'csidh-keytool --help'"},
        {{"--version", "x"}, nullptr, "--version takes no arguments; see 'csidh-keytool --help'"},
        {{"--help", "x"}, nullptr, "--help takes no arguments; see 'csidh-keytool --help'"},
        {{"shared", "-", "-"}, nullptr, "standard input can hold only one of KEYFILE and PUBFILE"},
        // Private keys.
        {{"public", "missing"}, "missing", "cannot open: No such file or directory"},
        {{"public", "dir"}, "dir", "cannot read: Is a directory"},
        {{"public", "empty"},
         "empty",
         "0 hexadecimal digits, but a private key has 74, 130 or 208 (the 512-, 1024- and 1792-bit sets)"},
        {{"public", "blank"},
         "blank",
         "0 hexadecimal digits, but a private key has 74, 130 or 208 (the 512-, 1024- and 1792-bit sets)"},
        {{"public", "key73"},
         "key73",
         "73 hexadecimal digits, but a private key has 74, 130 or 208 (the 512-, 1024- and 1792-bit sets)"},
        {{"public", "key75"},
         "key75",
         "75 hexadecimal digits, but a private key has 74, 130 or 208 (the 512-, 1024- and 1792-bit sets)"},
        {{"public", "pub"},
         "pub",
         "128 hexadecimal digits, as in a public key of the 512-bit set; a private key has 74, 130 or 208"},
        {{"public", "pub1024"},
         "pub1024",
         "256 hexadecimal digits, as in a public key of the 1024-bit set; a private key has 74, 130 or 208"},
        {{"public", "key-g"}, "key-g", "character 10 ('g') is not a hexadecimal digit"},
        {{"public", "key-nul"}, "key-nul", "character 4 (byte 0x00) is not a hexadecimal digit"},
        {{"public", "key-split"}, "key-split", "white space inside the private key (before character 39)"},
        {{"public", "key-0x"}, "key-0x", "character 2 ('x') is not a hexadecimal digit"},
        {{"public", "key-long"}, "key-long", "more than 4096 bytes, longer than any key"},
        {{"public", "key1792-pad"},
         "key1792-pad",
         "the last digit (character 208, '1') pads the exponents of a 1792-bit private key and must be 0"},
        {{"public", "--variable-time", "key1792-pad8"},
         "key1792-pad8",
         "the last digit (character 208, '8') pads the exponents of a 1792-bit private key and must be 0"},
        {{"shared", "key75", "pub"},
         "key75",
         "75 hexadecimal digits, but a private key has 74, 130 or 208 (the 512-, 1024- and 1792-bit sets)"},
        // Public keys.
        {{"shared", "key", "missing"}, "missing", "cannot open: No such file or directory"},
        {{"shared", "key", "dir"}, "dir", "cannot read: Is a directory"},
        {{"shared", "key", "key"},
         "key",
         "74 hexadecimal digits, as in a private key of the 512-bit set; a public key has 128, 256 or 448"},
        {{"shared", "key", "pub127"},
         "pub127",
         "127 hexadecimal digits, but a public key has 128, 256 or 448 (the 512-, 1024- and 1792-bit sets)"},
        {{"shared", "key", "pub129"},
         "pub129",
         "129 hexadecimal digits, but a public key has 128, 256 or 448 (the 512-, 1024- and 1792-bit sets)"},
        {{"shared", "key", "pub-z"}, "pub-z", "character 128 ('z') is not a hexadecimal digit"},
        {{"shared", "key", "pub-p"}, "pub-p", "not a public key: the value is not below p"},
        {{"shared", "key", "pub-max"}, "pub-max", "not a public key: the value is not below p"},
        {{"shared", "key", "pub-2"}, "pub-2", "not a public key: the curve is not supersingular"},
        {{"shared", "key", "pub-minus-2"}, "pub-minus-2", "not a public key: the curve is not supersingular"},
        {{"shared", "key", "pub-rand1"}, "pub-rand1", "not a public key: the curve is not supersingular"},
        {{"shared", "key", "pub-rand2"}, "pub-rand2", "not a public key: the curve is not supersingular"},
        {{"shared", "key1024", "pub1024-p"}, "pub1024-p", "not a public key: the value is not below p"},
        {{"shared", "key1792", "pub1792-z"}, "pub1792-z", "character 448 ('Z') is not a hexadecimal digit"},
        // Typed texts of the wrong kind, set, length or prefix.
        {{"public", "typed-shared"},
         "typed-shared",
         "a csidh512-shared-secret, where a secret key or batched secret key of any set is expected"},
        {{"shared", "key", "typed-shared"},
         "typed-shared",
         "a csidh512-shared-secret, where a csidh512-public-key is expected"},
        {{"shared", "typed-secret", "typed-secret"},
         "typed-secret",
         "a csidh512-secret-key, where a csidh512-public-key is expected"},
        {{"shared", "key", "typed-pub1024"},
         "typed-pub1024",
         "a csidh1024-public-key, where a csidh512-public-key is expected"},
        {{"shared", "key", "typed-short"},
         "typed-short",
         "127 hexadecimal digits after 'csidh512-public-key:', which takes 128"},
        {{"shared", "key", "typed-768"},
         "typed-768",
         "unknown set in 'csidh768-public-key:' (the sets are 512, 1024, 1792, 2048 and 4096)"},
        {{"public", "typed-ssh"},
         "typed-ssh",
         "unknown prefix 'ssh-ed25519:' (a typed text begins csidhSET-KIND:, as in csidh512-public-key:)"},
        {{"shared", "key", "typed-upper"},
         "typed-upper",
         "unknown prefix 'CSIDH512-PUBLIC-KEY:' (a typed text begins csidhSET-KIND:, as in csidh512-public-key:)"},
        {{"shared", "key", "typed-space"}, "typed-space", "white space inside the public key (before character 22)"},
        {{"shared", "key", "typed-p"}, "typed-p", "not a public key: the value is not below p"},
        {{"public", "batched-over"},
         "batched-over",
         "not a key of the first batched key space (a batch over its bound or an exponent outside -7..7), which "
         "its constant-time exchange refuses (--variable-time applies it with the reference)"},
        {{"shared", "batched-over", "pub"},
         "batched-over",
         "not a key of the first batched key space (a batch over its bound or an exponent outside -7..7), which "
         "its constant-time exchange refuses (--variable-time applies it with the reference)"},
        {{"public", "batched-wide-over"},
         "batched-wide-over",
         "not a key of the batched key space (a batch over its bound), which its constant-time exchange refuses "
         "(--variable-time applies it with the reference)"},
        {{"keygen", "--keyspace", "cube"},
         nullptr,
         "unknown key space 'cube' (the key spaces are box and batched); see 'csidh-keytool --help'"},
        // Keys of two sets.
        {{"shared", "key", "pub1024"},
         "pub1024",
         "a public key of the 1024-bit set, but the private key is of the 512-bit set"},
        {{"shared", "key1792", "pub"},
         "pub",
         "a public key of the 512-bit set, but the private key is of the 1792-bit set"},
    };
    for (Case const &c : cases) {
        std::vector<std::string> args = c.args;
        std::string shown = "csidh-keytool";
        // Turns file names into paths in the scratch directory. Index 0 is the command and is left
        // alone, as are options and the "-" for standard input. The words after keygen stay as
        // they are too, since a set name like 768 must appear unchanged in the message.
        for (std::size_t i = 1; i < args.size(); ++i)
            if (args[i] != "-" && args[i][0] != '-' && args[0] != "keygen")
                args[i] = path(args[i]);
        for (auto const &a : args)
            shown += " " + a;
        SCOPED_TRACE(shown);
        Result const r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // Compares the whole of standard error, so a second line, a warning or a missing line
        // break fails the case. The file's path appears only where the case names a file; usage
        // errors have the problem directly after the program's name.
        EXPECT_EQ(r.err, "csidh-keytool: " + (c.file ? path(c.file) + ": " : "") + c.problem + "\n");
    }
}

TEST_F(KeytoolTest, KeyFileOthersMayAccessDrawsAWarningButWorks)
{
    using S = params512;
    // The values 2 and -3 lie within the bound of 5, so the constant-time default accepts the key
    // and the warning is the only thing that can vary between the cases.
    Exponents const e = exponents(num_primes, [](std::size_t k) { return k % 2 ? 2 : -3; });
    private_key const key = key_record<S>(e);
    public_key pub;
    ASSERT_TRUE(csidh::csidh(&pub, &base, &key));

    struct Case {
        mode_t mode;
        bool warns;
    };
    // One bit for the group or for others is enough to expect the warning, and 0602 shows that
    // permission to write counts as well as permission to read. A file closed to both, including
    // the read-only 0400, must stay silent.
    Case const cases[] = {{0600, false}, {0400, false}, {0640, true}, {0604, true}, {0602, true}};
    for (Case const &c : cases) {
        SCOPED_TRACE(c.mode);
        std::string const file = write("key", key_digits(e) + "\n", c.mode);
        char mode[8];
        // Prints the mode in octal as the message shows it, so 0640 becomes "640".
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(c.mode));
        Result const r = run({"public", file});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, prefix<S>("public-key") + hex_of<S>(gmp_dec(pub.A)) + "\n");
        EXPECT_EQ(r.err, c.warns ? "csidh-keytool: warning: " + file + " is accessible to group or others (mode " +
                                       mode + "); chmod 600 it\n"
                                 : "");
    }
}

// --- Files, pipes and options -----------------------------------------------------------

TEST_F(KeytoolTest, HelpWorksAfterAnyCommand)
{
    Result const h = run({"--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.err, "");
    for (char const *s :
         {"csidh-keytool keygen [--set 512|1024|1792|2048|4096] [--keyspace box|batched] [-o FILE]\n", "2^256.08 keys",
          "csidh-keytool public [--variable-time] [KEYFILE]\n",
          "csidh-keytool shared [--variable-time] [--raw] KEYFILE PUBFILE\n", "csidh512-public-key:", "SHAKE256",
          "Constant-time by default", "electromagnetic", "11^74", "5^130", "3^207", "2^16", "4096 bytes"})
        EXPECT_NE(h.out.find(s), std::string::npos) << s;

    // A request for help wins over mistakes on the same line: an unknown set, a file that does not
    // exist and too many files would each end with status 2 if -h or --help were not there.
    std::vector<std::vector<std::string>> const lines = {
        {"-h"},
        {"keygen", "--help"},
        {"keygen", "--set", "768", "-h"},
        {"public", "--help"},
        {"public", "missing", "-h"},
        {"shared", "-h"},
        {"shared", "a", "b", "c", "--help"},
    };
    for (auto const &args : lines) {
        SCOPED_TRACE(args.size() > 1 ? args[0] + " … " + args.back() : args[0]);
        Result const r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, h.out);
    }

    // After "--", -h is a file name.
    std::string const key = std::string(74, '0');
    write("-h", key + "\n");
    // The run starts inside the scratch directory so that the argument can be the bare name "-h".
    // A full path would begin with another character and would not show that "--" ends the
    // options.
    Result const r = run(Call{{"public", "--", "-h"}, "/dev/null", "", -1, -1, dir_});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "csidh512-public-key:" + std::string(128, '0') + "\n"); // the zero key leaves the starting curve
}

TEST_F(KeytoolTest, KeygenOutputFileHasModeSixHundredAndIsNeverOverwritten)
{
    std::string const file = path("new.key");
    // The child inherits the umask. With 0 nothing is masked out, so a tool that asked for wider
    // permissions would produce a wider file and fail the check below. The old value is put back
    // straight after the run because it applies to the whole test process.
    mode_t const old_umask = umask(0); // the mode must come from the tool, not the umask
    Result const made = run({"keygen", "-o", file});
    umask(old_umask);
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(made.out, "");
    EXPECT_EQ(made.err, "");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask 07777 takes in the set-user, set-group and sticky bits besides the ordinary
    // permissions, so none of them may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::string const key = slurp(file);
    EXPECT_TRUE(std::regex_match(key, private_line<params512>())) << key;

    // The link points to a name that does not exist. A tool that only looked for an existing
    // target would find none and create the key through the link; the expected refusal requires
    // the link itself to count as an existing file.
    ASSERT_EQ(symlink(path("elsewhere").c_str(), path("link").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string file, problem;
    };
    Case const cases[] = {
        {{"keygen", "--output", file}, file, "File exists (keygen never overwrites a file)"},
        {{"keygen", "--set", "1024", "--output=" + file}, file, "File exists (keygen never overwrites a file)"},
        {{"keygen", "-o", path("link")}, path("link"), "File exists (keygen never overwrites a file)"},
        {{"keygen", "-o", path("nodir/k")}, path("nodir/k"), "No such file or directory"},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.file);
        Result const r = run(c.args);
        // Trouble with creating a file ends with status 1, while bad arguments and bad input end
        // with 2.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "csidh-keytool: " + c.file + ": cannot create: " + c.problem + "\n");
    }
    // The refused attempts must leave the first key as it was, and the check after this one shows
    // that nothing was created at the far end of the link.
    EXPECT_EQ(slurp(file), key);
    EXPECT_NE(access(path("elsewhere").c_str(), F_OK), 0);
}

TEST_F(KeytoolTest, KeygenWarnsWhenStandardOutputIsAFileOthersMayRead)
{
    struct Case {
        mode_t mode;
        bool warns;
    };
    Case const cases[] = {{0600, false}, {0640, true}, {0604, true}, {0644, true}};
    for (Case const &c : cases) {
        SCOPED_TRACE(c.mode);
        // The file is made beforehand with the wanted mode. The runner opens it with 0600, but
        // that applies only to a file being created, so an existing one is emptied and keeps its
        // permissions.
        std::string const file = write("out.key", "", c.mode);
        Result const r = run({"keygen", "--set", "1792"}, "/dev/null", file);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(c.mode));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.warns ? std::string("csidh-keytool: warning: the key went to a file that group or others "
                                               "may access (mode ") +
                                       mode + "); keygen -o FILE creates it with mode 600\n"
                                 : "");
        // The key must be complete in the warned cases too: the warning goes to standard error and
        // must not mix with or replace the output.
        std::string const key = slurp(file);
        EXPECT_TRUE(std::regex_match(key, private_line<params1792>())) << key;
    }
}

TEST_F(KeytoolTest, InputLongerThanAnyKeyIsRefusedWithoutReadingToTheEnd)
{
    // 4096 bytes are the most a key file may hold, white space included.
    std::string const key = std::string(73, '0') + "1";
    struct Case {
        std::size_t size;
        bool accepted;
    };
    for (Case const c : {Case{4096, true}, Case{4097, false}}) {
        SCOPED_TRACE(c.size);
        std::string const file = write("key", key + std::string(c.size - key.size(), '\n'));
        Result const r = run({"public", file});
        EXPECT_EQ(r.status, c.accepted ? 0 : 2);
        EXPECT_EQ(r.err, c.accepted ? "" : "csidh-keytool: " + file + ": more than 4096 bytes, longer than any key\n");
    }

    // Endless digits on a pipe, like `yes 0 | tr -d '\n'`; the writer gives up after
    // 64 MiB, so that a tool that reads to the end fails the test instead of hanging.
    int fds[2];
    // With O_CLOEXEC the tool gets the read end as its standard input and no stray copy of either
    // end. A write end left open in the tool itself would keep it from ever seeing the end of the
    // input.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_t const writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // The writer gives up its own copy of the read end. Otherwise the pipe would still have a
        // reader after the tool and the test have let go, and the writer would block on a full
        // pipe instead of being stopped.
        close(fds[0]);
        char zeros[4096];
        std::memset(zeros, '0', sizeof zeros);
        // 16384 blocks of 4096 bytes are the 64 MiB mentioned above.
        for (int i = 0; i < 16384; ++i)
            if (::write(fds[1], zeros, sizeof zeros) < 0)
                break;
        // Ends the child without running the exit handlers or flushing the buffers it copied from
        // the test process, which would otherwise take effect twice.
        _exit(0);
    }
    // The parent's write end has to go before the tool starts, since a reader sees the end of the
    // input only when no write end is open anywhere.
    close(fds[1]);
    Call c{{"public"}};
    c.in_fd = fds[0];
    Result const r = run(c);
    // This must come before waitpid. The tool stops early, so the writer sits blocked on a full
    // pipe; closing the last read end makes its write fail or ends it with SIGPIPE. In the
    // opposite order the two processes would wait for each other.
    close(fds[0]);
    int status;
    waitpid(writer, &status, 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "csidh-keytool: standard input: more than 4096 bytes, longer than any key\n");
}

TEST_F(KeytoolTest, FailedWritesEndWithStatusOneAndAMessage)
{
    // The zero key needs no isogeny work, and the default mode 0600 keeps the access warning out
    // of the message compared below.
    std::string const key = write("key", std::string(74, '0') + "\n");
    struct Case {
        std::vector<std::string> args;
        char const *out; // a path, or null for a pipe whose reader has gone
        char const *problem;
    };
    // On Linux, writes to /dev/full fail with the error for a full device, which exercises the
    // tool's output checks without filling a disk. The cases cover keys, results and the help
    // text.
    Case const cases[] = {
        {{"keygen"}, "/dev/full", "No space left on device"},
        {{"public", key}, "/dev/full", "No space left on device"},
        {{"keygen"}, nullptr, "Broken pipe"},
        {{"keygen", "--set", "1024"}, nullptr, "Broken pipe"},
        {{"public", key}, nullptr, "Broken pipe"},
        {{"--help"}, nullptr, "Broken pipe"},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.args[0] + (c.out ? std::string(" > ") + c.out : " | (closed)"));
        Call call{c.args};
        int fds[2] = {-1, -1};
        if (c.out) {
            call.out = c.out;
        } else {
            ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
            // The reader is gone before the tool starts, so the first write already meets a broken
            // pipe. The expected status is 1 with a message, which means the tool must not be
            // ended by SIGPIPE; that would show as 128 + 13 = 141.
            close(fds[0]);
            call.out_fd = fds[1];
        }
        Result const r = run(call);
        // Only the pipe cases opened a descriptor; the others still hold -1 here.
        if (fds[1] >= 0)
            close(fds[1]);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("csidh-keytool: cannot write the output: ") + c.problem + "\n");
    }

    Result const v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    // The version is joined to the text as adjacent string literals, so CSIDH_VERSION has to be
    // defined as a quoted string.
    EXPECT_EQ(v.out, "csidh-keytool " CSIDH_VERSION "\n");
}

} // namespace
