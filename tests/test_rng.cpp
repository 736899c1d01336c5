// The random device, with open(), read() and close() wrapped at link time (--wrap):
// the wrappers count the opens and closes of the device and can make it fail, return
// nothing, deliver data in small pieces or lose the race to publish its descriptor. Every case runs in a fresh child
// process (death-test style "threadsafe" re-executes the binary), so each starts with the device closed. A failure
// must come back as a status with the buffer cleared, never end the process.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "rng.h"

extern "C" int __real_open(char const *path, int flags, ...);
extern "C" ssize_t __real_read(int fd, void *buf, size_t n);
extern "C" int __real_close(int fd);

namespace {

// The descriptors of the device's opens, in order, and the last one read and closed.
int device_opens = 0;
int device_fds[4] = {-1, -1, -1, -1};
int device_flags = -1;
int device_closes = 0;
int last_read_fd = -1, last_closed_fd = -1;
bool fail_open = false;
// When set, the first open of the device lets a nested first call (standing in for
// another thread) open and publish its own descriptor before it opens its own.
bool lose_race_on_open = false;

bool is_device(int fd)
{
    for (int i = 0; i < device_opens && i < 4; ++i)
        if (fd >= 0 && fd == device_fds[i])
            return true;
    return false;
}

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
    device_flags = flags;
    if (fail_open) {
        ++device_opens;
        errno = ENOENT;
        return -1;
    }
    if (lose_race_on_open) {
        lose_race_on_open = false;
        if (!csidh::randombytes(nullptr, 0))
            std::abort();
    }
    int const fd = __real_open(path, flags);
    if (device_opens < 4)
        device_fds[device_opens] = fd;
    ++device_opens;
    return fd;
}

extern "C" ssize_t __wrap_read(int fd, void *buf, size_t n)
{
    if (!is_device(fd))
        return __real_read(fd, buf, n);
    ++device_reads;
    last_read_fd = fd;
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

extern "C" int __wrap_close(int fd)
{
    if (is_device(fd)) {
        ++device_closes;
        last_closed_fd = fd;
    }
    return __real_close(fd);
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
        bool const ok = static_cast<bool>(csidh::randombytes(b, 0));
        return ok && device_opens == 1 && device_flags == O_RDONLY && device_reads == 0 && device_closes == 0 &&
               b[0] == 0x5a;
    }()));
}

TEST_F(RandomDevice, OpensOnlyOnceOverManyCalls)
{
    EXPECT_IN_CHILD(([] {
        unsigned char b[64];
        bool ok = true;
        for (int i = 0; i < 100; ++i)
            ok = ok && csidh::randombytes(b, i % 3 == 0 ? 0 : sizeof b);
        return ok && device_opens == 1 && device_closes == 0;
    }()));
}

TEST_F(RandomDevice, LoserOfTheFirstOpenClosesItsDescriptorAndUsesTheWinners)
{
    EXPECT_IN_CHILD(([] {
        lose_race_on_open = true;
        unsigned char b[16];
        bool ok = static_cast<bool>(csidh::randombytes(b, sizeof b));
        int const winner = device_fds[0], loser = device_fds[1];
        bool const closed = fcntl(loser, F_GETFD) == -1 && errno == EBADF;
        ok = ok && csidh::randombytes(b, sizeof b);
        return ok && device_opens == 2 && winner >= 0 && loser >= 0 && winner != loser && device_closes == 1 &&
               last_closed_fd == loser && closed && last_read_fd == winner && fcntl(winner, F_GETFD) != -1;
    }()));
}

TEST_F(RandomDevice, ShortReadsAreContinuedUntilTheBufferIsFull)
{
    EXPECT_IN_CHILD(([] {
        script({1, 3, 7, 20, 100});
        unsigned char b[64] = {};
        bool ok = csidh::randombytes(b, sizeof b) && device_reads == 5 && delivered == 64;
        for (unsigned i = 0; i < sizeof b; ++i)
            ok = ok && b[i] == i % 251;
        return ok;
    }()));
}

TEST_F(RandomDevice, RealDeviceFillsTheWholeBuffer)
{
    // Four draws into buffers prefilled with four different bytes: a position the
    // device never writes keeps its prefill in all four, which a written position
    // does with probability 2⁻³². The first two draws, equal, would mean the device
    // repeats itself: probability 2⁻⁵¹².
    unsigned char const prefill[4] = {0x00, 0x5a, 0xa5, 0xff};
    unsigned char draws[4][64];
    for (int k = 0; k < 4; ++k) {
        std::memset(draws[k], prefill[k], sizeof draws[k]);
        ASSERT_TRUE(csidh::randombytes(draws[k], sizeof draws[k]));
    }
    for (unsigned i = 0; i < 64; ++i) {
        bool kept = true;
        for (int k = 0; k < 4; ++k)
            kept = kept && draws[k][i] == prefill[k];
        EXPECT_FALSE(kept) << "byte " << i << " was never written";
    }
    EXPECT_NE(std::memcmp(draws[0], draws[1], sizeof draws[0]), 0);
}

// Every failure: the status that names it, and a buffer cleared of whatever a short
// read had delivered; a failed open is retried by the next call.
TEST_F(RandomDevice, FailedOpenIsReportedAndRetriedLater)
{
    EXPECT_IN_CHILD(([] {
        fail_open = true;
        unsigned char b[8];
        std::memset(b, 0x5a, sizeof b);
        csidh::status const first = csidh::randombytes(b, sizeof b);
        bool const cleared = std::all_of(b, b + sizeof b, [](unsigned char c) { return c == 0; });
        fail_open = false;
        csidh::status const second = csidh::randombytes(b, sizeof b);
        return first == csidh::status::no_random_device && cleared && second == csidh::status::ok && device_opens == 2;
    }()));
}

struct ReadFailure {
    char const *name;
    std::vector<ssize_t> results;
};

TEST_F(RandomDevice, FailedOrEmptyReadIsReportedWithTheBufferCleared)
{
    ReadFailure const cases[] = {
        {"end of file on the first read", {0}},
        {"error on the first read", {-1}},
        {"end of file after a short read", {10, 0}},
        {"error after two short reads", {10, 5, -1}},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_IN_CHILD(([&] {
            script(c.results);
            unsigned char b[64];
            std::memset(b, 0x5a, sizeof b);
            csidh::status const s = csidh::randombytes(b, sizeof b);
            return s == csidh::status::random_source_failed &&
                   std::all_of(b, b + sizeof b, [](unsigned char x) { return x == 0; });
        }()));
    }
}

TEST_F(RandomDevice, FailureOnALaterCallIsReported)
{
    EXPECT_IN_CHILD(([] {
        script({64, 0});
        unsigned char b[64];
        csidh::status const first = csidh::randombytes(b, sizeof b);  // served in full
        csidh::status const second = csidh::randombytes(b, sizeof b); // end of file
        return first == csidh::status::ok && second == csidh::status::random_source_failed;
    }()));
}

} // namespace
