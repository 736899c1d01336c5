// The key tool as a process: a two-party exchange through its commands, its results
// against the library computed in this process (with GMP for the hexadecimal of the
// plain values), and bad input, which must give one line on standard error, status 2
// and nothing on standard output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "csidh.h"
#include "gmp_util.h"

using namespace csidh;

extern char **environ;

namespace {

struct Result {
    int status; // the exit status, or 128 + the signal that ended the process
    std::string out, err;
};

std::string slurp(std::string const &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// 128 hexadecimal digits of v, 0 ≤ v < 2⁵¹², computed by GMP.
std::string hex128(mpz_class const &v)
{
    std::string const s = v.get_str(16);
    return std::string(128 - s.size(), '0') + s;
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

using Exponents = std::vector<int>;

// The key file's text: digit k is the 4-bit two's-complement exponent of primes[k].
std::string key_digits(Exponents const &e)
{
    std::string s;
    for (int x : e)
        s += "0123456789abcdef"[x & 0xf];
    return s;
}

// The record: the exponent of primes[i] in the high nibble of byte i/2 for even i.
private_key key_record(Exponents const &e)
{
    private_key k{};
    for (std::size_t i = 0; i < num_primes; ++i)
        k.e[i / 2] = static_cast<uint8_t>(k.e[i / 2] | (e[i] & 0xf) << (i % 2 ? 0 : 4));
    return k;
}

Exponents exponents(int (*f)(std::size_t))
{
    Exponents e(num_primes);
    for (std::size_t k = 0; k < num_primes; ++k)
        e[k] = f(k);
    return e;
}

class KeytoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = ::testing::TempDir() + "keytool-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(std::string const &name) const { return dir_ + "/" + name; }

    std::string write(std::string const &name, std::string const &text, mode_t mode = 0600) const
    {
        std::string const p = path(name);
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
        chmod(p.c_str(), mode);
        return p;
    }

    // Runs the tool with args, standard input from in, standard output to out (a
    // scratch file when empty).
    Result run(std::vector<std::string> const &args, std::string const &in = "/dev/null", std::string out = "") const
    {
        bool const capture = out.empty();
        if (capture)
            out = path("stdout");
        std::string const err = path("stderr");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> words = {CSIDH_KEYTOOL};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_t pid;
        int status = 0;
        Result r{-1, "", ""};
        if (posix_spawn(&pid, CSIDH_KEYTOOL, &fa, nullptr, argv.data(), environ) == 0 &&
            waitpid(pid, &status, 0) == pid)
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        posix_spawn_file_actions_destroy(&fa);
        r.out = capture ? slurp(out) : "";
        r.err = slurp(err);
        return r;
    }

    std::string dir_;
};

std::regex const private_line("[0-5b-f]{74}\n");
std::regex const element_line("[0-6][0-9a-f]{127}\n");

TEST_F(KeytoolTest, TwoPartiesReachTheSameSharedSecret)
{
    Result const ka = run({"keygen"}), kb = run({"keygen"});
    for (Result const *r : {&ka, &kb}) {
        EXPECT_EQ(r->status, 0);
        EXPECT_EQ(r->err, "");
        EXPECT_TRUE(std::regex_match(r->out, private_line)) << r->out;
    }
    EXPECT_NE(ka.out, kb.out);
    std::string const alice_key = write("alice.key", ka.out), bob_key = write("bob.key", kb.out);

    // Alice names her file, Bob pipes his key in.
    Result const pa = run({"public", alice_key}), pb = run({"public"}, bob_key);
    for (Result const *r : {&pa, &pb}) {
        EXPECT_EQ(r->status, 0);
        EXPECT_EQ(r->err, "");
        EXPECT_TRUE(std::regex_match(r->out, element_line)) << r->out;
    }
    EXPECT_NE(pa.out, pb.out);
    std::string const alice_pub = write("alice.pub", pa.out, 0644), bob_pub = write("bob.pub", pb.out, 0644);

    Result const sa = run({"shared", alice_key, bob_pub}), sb = run({"shared", "-", alice_pub}, bob_key);
    for (Result const *r : {&sa, &sb}) {
        EXPECT_EQ(r->status, 0);
        EXPECT_EQ(r->err, "");
        EXPECT_TRUE(std::regex_match(r->out, element_line)) << r->out;
    }
    EXPECT_EQ(sa.out, sb.out);
    EXPECT_NE(sa.out, pa.out);
    EXPECT_NE(sa.out, pb.out);
}

// Key files as users may write them; the same spelling is used for the public key
// handed to shared.
struct SpellingCase {
    char const *name;
    int (*exponent)(std::size_t k);
    std::string (*spell)(std::string const &digits);
};
SpellingCase const spelling_cases[] = {
    {"exponents -5..5 as keygen prints them", [](std::size_t k) { return static_cast<int>(k * 7 % 11) - 5; },
     [](std::string const &d) { return d + "\n"; }},
    {"every exponent -8..7, upper case, white space around, no final line break",
     [](std::size_t k) { return static_cast<int>(k * 5 % 16) - 8; },
     [](std::string const &d) { return " \t\r\n" + upper(d); }},
};

TEST_F(KeytoolTest, PublicAndSharedAgreeWithTheLibrary)
{
    // The other party: exponent 1 on every third prime, −1 on the ones after them.
    Exponents const other = exponents([](std::size_t k) { return k % 3 == 0 ? 1 : k % 3 == 1 ? -1 : 0; });
    private_key const other_key = key_record(other);
    public_key other_pub;
    ASSERT_TRUE(csidh::csidh(&other_pub, &base, &other_key));

    for (SpellingCase const &c : spelling_cases) {
        SCOPED_TRACE(c.name);
        Exponents const e = exponents(c.exponent);
        private_key const key = key_record(e);
        public_key pub, shared;
        ASSERT_TRUE(csidh::csidh(&pub, &base, &key));
        ASSERT_TRUE(csidh::csidh(&shared, &other_pub, &key));

        std::string const key_file = write("key", c.spell(key_digits(e)));
        std::string const pub_file = write("pub", c.spell(hex128(gmp_dec(other_pub.A))));
        Result const rp = run({"public", key_file});
        EXPECT_EQ(rp.status, 0);
        EXPECT_EQ(rp.err, "");
        EXPECT_EQ(rp.out, hex128(gmp_dec(pub.A)) + "\n");
        Result const rs = run({"shared", key_file, pub_file});
        EXPECT_EQ(rs.status, 0);
        EXPECT_EQ(rs.err, "");
        EXPECT_EQ(rs.out, hex128(gmp_dec(shared.A)) + "\n");
    }
}

TEST_F(KeytoolTest, BadInputGivesOneLineAndStatusTwo)
{
    std::string const good_key = key_digits(exponents([](std::size_t k) { return static_cast<int>(k % 3) - 1; }));
    std::string const base_pub = std::string(128, '0');
    mpz_class const &p = gmp_p();
    gmp_randclass rnd(gmp_randinit_default);
    rnd.seed(20240611);

    // Files the cases refer to by name; "dir" is a directory, "missing" does not exist.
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
        {"pub127", base_pub.substr(1)},
        {"pub129", base_pub + "0"},
        {"pub-z", base_pub.substr(0, 127) + "z"},
        {"pub-p", hex128(p)},
        {"pub-max", std::string(128, 'f')},
        {"pub-2", hex128(2)},
        {"pub-minus-2", hex128(p - 2)},
        {"pub-rand1", hex128(rnd.get_z_range(p))},
        {"pub-rand2", hex128(rnd.get_z_range(p))},
    };
    for (auto const &[name, text] : files)
        write(name, text);
    mkdir(path("dir").c_str(), 0700);

    struct Case {
        std::vector<std::string> args; // file arguments are names in the scratch directory
        char const *file;              // the file the message names, or null
        char const *problem;
    };
    Case const cases[] = {
        // Usage.
        {{}, nullptr, "no command given; see 'csidh-keytool --help'"},
        {{"frob"}, nullptr, "unknown command 'frob'; see 'csidh-keytool --help'"},
        {{"keygen", "key"}, nullptr, "keygen takes no arguments; see 'csidh-keytool --help'"},
        {{"public", "key", "key"}, nullptr, "public takes at most one file, KEYFILE; see 'csidh-keytool --help'"},
        {{"shared", "key"}, nullptr, "shared takes two files, KEYFILE and PUBFILE; see 'csidh-keytool --help'"},
        {{"--version", "x"}, nullptr, "--version takes no arguments; see 'csidh-keytool --help'"},
        {{"shared", "-", "-"}, nullptr, "standard input can hold only one of KEYFILE and PUBFILE"},
        // Private keys.
        {{"public", "missing"}, "missing", "cannot open: No such file or directory"},
        {{"public", "dir"}, "dir", "cannot read: Is a directory"},
        {{"public", "empty"}, "empty", "0 hexadecimal digits, but a private key has 74"},
        {{"public", "blank"}, "blank", "0 hexadecimal digits, but a private key has 74"},
        {{"public", "key73"}, "key73", "73 hexadecimal digits, but a private key has 74"},
        {{"public", "key75"}, "key75", "75 hexadecimal digits, but a private key has 74"},
        {{"public", "pub"}, "pub", "128 hexadecimal digits, but a private key has 74"},
        {{"public", "key-g"}, "key-g", "character 10 ('g') is not a hexadecimal digit"},
        {{"public", "key-nul"}, "key-nul", "character 4 (byte 0x00) is not a hexadecimal digit"},
        {{"public", "key-split"}, "key-split", "white space inside the private key (before character 39)"},
        {{"public", "key-0x"}, "key-0x", "character 2 ('x') is not a hexadecimal digit"},
        {{"shared", "key75", "pub"}, "key75", "75 hexadecimal digits, but a private key has 74"},
        // Public keys.
        {{"shared", "key", "missing"}, "missing", "cannot open: No such file or directory"},
        {{"shared", "key", "dir"}, "dir", "cannot read: Is a directory"},
        {{"shared", "key", "key"}, "key", "74 hexadecimal digits, but a public key has 128"},
        {{"shared", "key", "pub127"}, "pub127", "127 hexadecimal digits, but a public key has 128"},
        {{"shared", "key", "pub129"}, "pub129", "129 hexadecimal digits, but a public key has 128"},
        {{"shared", "key", "pub-z"}, "pub-z", "character 128 ('z') is not a hexadecimal digit"},
        {{"shared", "key", "pub-p"}, "pub-p", "not a public key: the value is not below p"},
        {{"shared", "key", "pub-max"}, "pub-max", "not a public key: the value is not below p"},
        {{"shared", "key", "pub-2"}, "pub-2", "not a public key: the curve is not supersingular"},
        {{"shared", "key", "pub-minus-2"}, "pub-minus-2", "not a public key: the curve is not supersingular"},
        {{"shared", "key", "pub-rand1"}, "pub-rand1", "not a public key: the curve is not supersingular"},
        {{"shared", "key", "pub-rand2"}, "pub-rand2", "not a public key: the curve is not supersingular"},
    };
    for (Case const &c : cases) {
        std::vector<std::string> args = c.args;
        std::string shown = "csidh-keytool";
        for (std::size_t i = 1; i < args.size(); ++i)
            if (args[i] != "-")
                args[i] = path(args[i]);
        for (auto const &a : args)
            shown += " " + a;
        SCOPED_TRACE(shown);
        Result const r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "csidh-keytool: " + (c.file ? path(c.file) + ": " : "") + c.problem + "\n");
    }
}

TEST_F(KeytoolTest, KeyFileOthersMayAccessDrawsAWarningButWorks)
{
    Exponents const e = exponents([](std::size_t k) { return k % 2 ? 2 : -3; });
    private_key const key = key_record(e);
    public_key pub;
    ASSERT_TRUE(csidh::csidh(&pub, &base, &key));

    struct Case {
        mode_t mode;
        bool warns;
    };
    Case const cases[] = {{0600, false}, {0400, false}, {0640, true}, {0604, true}, {0602, true}};
    for (Case const &c : cases) {
        SCOPED_TRACE(c.mode);
        std::string const file = write("key", key_digits(e) + "\n", c.mode);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(c.mode));
        Result const r = run({"public", file});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, hex128(gmp_dec(pub.A)) + "\n");
        EXPECT_EQ(r.err, c.warns ? "csidh-keytool: warning: " + file + " is accessible to group or others (mode " +
                                       mode + "); chmod 600 it\n"
                                 : "");
    }
}

TEST_F(KeytoolTest, HelpVersionAndAFailedWrite)
{
    Result const h = run({"--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.err, "");
    for (char const *s : {"csidh-keytool keygen\n", "csidh-keytool public [KEYFILE]\n",
                          "csidh-keytool shared KEYFILE PUBFILE\n", "NOT CONSTANT-TIME"})
        EXPECT_NE(h.out.find(s), std::string::npos) << s;

    Result const v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "csidh-keytool " CSIDH_VERSION "\n");

    Result const full = run({"keygen"}, "/dev/null", "/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "csidh-keytool: cannot write the output: No space left on device\n");
}

} // namespace
