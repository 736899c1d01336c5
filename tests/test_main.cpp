// The demonstration program as a process: its report line by line, its exit status,
// and that arguments change nothing.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

struct Run {
    std::vector<std::string> lines; // split at '\n'; the text after the last one is the final element
    int status = -1;
};

Run run_demo(std::string const &args)
{
    std::string const cmd = std::string(CSIDH_DEMO) + " " + args + " 2>&1";
    FILE *f = popen(cmd.c_str(), "r");
    Run r;
    if (!f)
        return r;
    std::string out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0)
        out.append(buf.data(), n);
    r.status = pclose(f);
    std::size_t start = 0;
    for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        r.lines.push_back(out.substr(start, nl - start));
    r.lines.push_back(out.substr(start));
    return r;
}

// "%7.3lf": at least seven characters, right-aligned, three decimals.
std::string label(std::string const &title)
{
    return title + " *\\((?=.{7,} ms)( *[0-9]+\\.[0-9]{3}) ms\\):";
}

std::string const private_digits = "  [0-5b-f]{74}";
std::string const element_digits = "  [0-6][0-9a-f]{127}";

// The 22 lines of a complete run (the 23rd element is the empty rest after the last
// line break).
std::vector<std::string> const expected = {
    "",
    label("Alice's private key"),
    private_digits,
    "",
    label("Bob's private key"),
    private_digits,
    "",
    label("Alice's public key"),
    element_digits,
    "",
    label("Bob's public key"),
    element_digits,
    "",
    label("Alice's shared secret"),
    element_digits,
    "",
    label("Bob's shared secret"),
    element_digits,
    "",
    "    \x1b\\[32mequal\\.\x1b\\[0m",
    "",
    "",
    "",
};

void expect_complete_run(Run const &r)
{
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "status " << r.status;
    ASSERT_EQ(r.lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(std::regex_match(r.lines[i], std::regex(expected[i])))
            << "line " << i + 1 << ": \"" << r.lines[i] << "\" does not match " << expected[i];
    // Titles are padded to 22 characters before the parenthesis.
    for (std::size_t i : std::array<std::size_t, 6>{1, 4, 7, 10, 13, 16})
        EXPECT_EQ(r.lines[i].find('('), 22u) << "line " << i + 1;
    EXPECT_EQ(r.lines[14], r.lines[17]) << "the shared secrets differ";
    EXPECT_NE(r.lines[2], r.lines[5]) << "both parties drew the same private key";
    EXPECT_NE(r.lines[8], r.lines[11]);
}

TEST(Demo, PrintsTheWholeExchangeAndExitsWithZero)
{
    expect_complete_run(run_demo(""));
}

TEST(Demo, IgnoresItsArguments)
{
    expect_complete_run(run_demo("--help -x 42 'two words'"));
}

// A failing random device (made so by a preloaded library): status 1 when it cannot
// be opened, 2 when it gives no data, and nothing printed but the opening line break,
// as from the first versions of the demo on.
TEST(Demo, FailingRandomDeviceEndsWithItsOwnStatusAndNoMessage)
{
#ifndef CSIDH_URANDOM_SHIM
    GTEST_SKIP() << "no library to preload in this build (sanitizers)";
#else
    struct failure_case {
        char const *failure;
        int status;
    };
    for (failure_case const c : {failure_case{"open", 1}, failure_case{"read", 2}}) {
        SCOPED_TRACE(c.failure);
        std::string const env = std::string("CSIDH_URANDOM_FAILURE=") + c.failure + " LD_PRELOAD=" + CSIDH_URANDOM_SHIM;
        std::string const cmd = env + " " + CSIDH_DEMO + " 2>&1";
        FILE *f = popen(cmd.c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::string out;
        std::array<char, 256> buf;
        std::size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), f)) > 0)
            out.append(buf.data(), n);
        int const status = pclose(f);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << "status " << status;
        EXPECT_EQ(out, "\n");
    }
#endif
}

} // namespace
