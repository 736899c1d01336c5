// The random device, with open() and read() wrapped at link time (--wrap): the
// wrappers count the opens of the device and can make it fail, return nothing or
// deliver data in small pieces. Every case runs in a fresh child process (death-test
// style "threadsafe" re-executes the binary), so each starts with the device closed.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "rng.h"

extern "C" int __real_open(char const *path, int flags, ...);
extern "C" ssize_t __real_read(int fd, void *buf, size_t n);

namespace {

int device_opens = 0;
int device_fd = -1;
int device_flags = -1;
bool fail_open = false;

// Scripted results of the reads on the device: n > 0 delivers up to n bytes (each
// byte its running offset, mod 251), 0 reports end of file, −1 an error. Past the
// script, reads go to the real device.
ssize_t read_script[16];
int script_len = 0, script_pos = 0;
int device_reads = 0;
unsigned delivered = 0;

} // namespace

extern "C" int __wrap_open(char const *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (std::strcmp(path, "/dev/urandom") != 0)
        return __real_open(path, flags, mode);
    ++device_opens;
    device_flags = flags;
    if (fail_open) {
        errno = ENOENT;
        return -1;
    }
    device_fd = __real_open(path, flags);
    return device_fd;
}

extern "C" ssize_t __wrap_read(int fd, void *buf, size_t n)
{
    if (fd != device_fd || device_fd < 0)
        return __real_read(fd, buf, n);
    ++device_reads;
    if (script_pos == script_len)
        return __real_read(fd, buf, n);
    ssize_t const r = read_script[script_pos++];
    if (r < 0) {
        errno = EIO;
        return -1;
    }
    size_t const k = static_cast<size_t>(r) < n ? static_cast<size_t>(r) : n;
    for (size_t i = 0; i < k; ++i)
        static_cast<unsigned char *>(buf)[i] = static_cast<unsigned char>(delivered++ % 251);
    return static_cast<ssize_t>(k);
}

namespace {

void script(std::vector<ssize_t> const &results)
{
    for (ssize_t r : results)
        read_script[script_len++] = r;
}

// Runs body in a fresh process; the child exits 0 when body returns true.
#define EXPECT_IN_CHILD(body) EXPECT_EXIT(std::exit((body) ? 0 : 3), ::testing::ExitedWithCode(0), "")

class RandomDevice : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RandomDevice, FirstCallOpensReadOnlyEvenForZeroLength)
{
    EXPECT_IN_CHILD(([] {
        unsigned char b[1] = {0x5a};
        csidh::randombytes(b, 0);
        return device_opens == 1 && device_flags == O_RDONLY && device_reads == 0 && b[0] == 0x5a;
    }()));
}

TEST_F(RandomDevice, OpensOnlyOnceOverManyCalls)
{
    EXPECT_IN_CHILD(([] {
        unsigned char b[64];
        for (int i = 0; i < 100; ++i)
            csidh::randombytes(b, i % 3 == 0 ? 0 : sizeof b);
        return device_opens == 1;
    }()));
}

TEST_F(RandomDevice, ShortReadsAreContinuedUntilTheBufferIsFull)
{
    EXPECT_IN_CHILD(([] {
        script({1, 3, 7, 20, 100});
        unsigned char b[64] = {};
        csidh::randombytes(b, sizeof b);
        bool ok = device_reads == 5 && delivered == 64;
        for (unsigned i = 0; i < sizeof b; ++i)
            ok = ok && b[i] == i % 251;
        return ok;
    }()));
}

TEST_F(RandomDevice, RealDeviceFillsTheWholeBuffer)
{
    // Two 64-byte draws from the real device agree only with probability 2⁻⁵¹².
    unsigned char a[64], b[64];
    csidh::randombytes(a, sizeof a);
    csidh::randombytes(b, sizeof b);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST_F(RandomDevice, FailedOpenExitsWithStatusOneSilently)
{
    EXPECT_EXIT(
        {
            fail_open = true;
            unsigned char b[8];
            csidh::randombytes(b, 0);
        },
        ::testing::ExitedWithCode(1), "^$");
}

struct ReadFailure {
    char const *name;
    std::vector<ssize_t> results;
};

TEST_F(RandomDevice, FailedOrEmptyReadExitsWithStatusTwoSilently)
{
    ReadFailure const cases[] = {
        {"end of file on the first read", {0}},
        {"error on the first read", {-1}},
        {"end of file after a short read", {10, 0}},
        {"error after two short reads", {10, 5, -1}},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                script(c.results);
                unsigned char b[64];
                csidh::randombytes(b, sizeof b);
            },
            ::testing::ExitedWithCode(2), "^$");
    }
}

TEST_F(RandomDevice, FailureOnALaterCallExitsWithStatusTwo)
{
    EXPECT_EXIT(
        {
            script({64, 0});
            unsigned char b[64];
            csidh::randombytes(b, sizeof b); // served in full
            csidh::randombytes(b, sizeof b); // end of file
        },
        ::testing::ExitedWithCode(2), "^$");
}

} // namespace
