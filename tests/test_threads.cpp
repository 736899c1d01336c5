// The library under concurrent calls, built and run under ThreadSanitizer by the
// tsan preset (label "tsan"), which reports any data race: the random device's first
// calls, and whole key exchanges on distinct records. Every case runs in a fresh
// process (CTest starts each separately), so the device starts closed.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capi.h"
#include "csidh.h"
#include "csidh_ct.h"
#include "rng.h"

namespace {

// Number of this process's descriptors that refer to the random device.
int open_random_devices()
{
    int n = 0;
    for (auto const &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) == "/dev/urandom")
            ++n;
    }
    return n;
}

TEST(RandomDeviceThreads, ConcurrentFirstCallsKeepExactlyOneDescriptor)
{
    ASSERT_EQ(open_random_devices(), 0);
    constexpr int threads = 8;
    std::array<std::array<unsigned char, 64>, threads> out{};
    std::array<bool, threads> drawn{};
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // All threads start their first call together, to widen the race.
            ready.fetch_add(1);
            while (ready.load() < threads) {
            }
            auto const i = static_cast<std::size_t>(t);
            drawn[i] = static_cast<bool>(csidh::randombytes(out[i].data(), out[0].size()));
        });
    for (auto &th : pool)
        th.join();
    EXPECT_EQ(open_random_devices(), 1);
    for (int t = 0; t < threads; ++t)
        EXPECT_TRUE(drawn[static_cast<std::size_t>(t)]) << "thread " << t;
    // Each thread got its own bytes: two equal 64-byte draws have probability 2⁻⁵¹².
    for (int a = 0; a < threads; ++a)
        for (int b = a + 1; b < threads; ++b)
            EXPECT_NE(out[static_cast<std::size_t>(a)], out[static_cast<std::size_t>(b)]) << a << " and " << b;
}

// Several threads each run a two-party exchange from their first call on, so their
// first draws race for the device; every exchange must agree and the device must be
// open once.
TEST(ExchangeThreads, ConcurrentExchangesAgree)
{
    ASSERT_EQ(open_random_devices(), 0);
    constexpr int threads = 4;
    std::array<bool, threads> agreed{};
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threads) {
            }
            csidh::private_key a, b;
            csidh::public_key pa, pb, sa, sb;
            // One party on each exchange: the reference and the constant-time one agree.
            bool const ok = csidh::csidh_private(&a) && csidh::csidh_private(&b) &&
                            csidh::csidh(&pa, &csidh::base, &a) && csidh::csidh_ct(&pb, &csidh::base, &b) &&
                            csidh::csidh(&sa, &pb, &a) && csidh::csidh_ct(&sb, &pa, &b);
            agreed[static_cast<std::size_t>(t)] = ok && !std::memcmp(&sa, &sb, sizeof sa);
        });
    for (auto &th : pool)
        th.join();
    EXPECT_EQ(open_random_devices(), 1);
    for (int t = 0; t < threads; ++t)
        EXPECT_TRUE(agreed[static_cast<std::size_t>(t)]) << "thread " << t;
}

// A caller's source shared by concurrent exchanges: called from every thread (here a
// counter stream, safe for that through one atomic), it serves every draw and the
// device is never opened; every exchange agrees.
std::atomic<uint64_t> counter{1};

bool counter_fill(void * /*context*/, void *buf, std::size_t len)
{
    auto *out = static_cast<unsigned char *>(buf);
    for (std::size_t i = 0; i < len; i += 8) {
        uint64_t z = counter.fetch_add(0x9e3779b97f4a7c15) * 0xbf58476d1ce4e5b9;
        z ^= z >> 31;
        std::memcpy(out + i, &z, len - i < 8 ? len - i : 8);
    }
    return true;
}

TEST(ExchangeThreads, ACallersSourceServesConcurrentExchanges)
{
    ASSERT_EQ(open_random_devices(), 0);
    csidh::random_source const source = {&counter_fill, nullptr};
    csidh::set_random_source(&source);
    constexpr int threads = 4;
    std::array<bool, threads> agreed{};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            csidh::private_key a, b;
            csidh::public_key pa, pb, sa, sb;
            bool const ok = csidh::csidh_private(&a) && csidh::csidh_private(&b) &&
                            csidh::csidh_ct(&pa, &csidh::base, &a) && csidh::csidh_ct(&pb, &csidh::base, &b) &&
                            csidh::csidh_ct(&sa, &pb, &a) && csidh::csidh_ct(&sb, &pa, &b);
            agreed[static_cast<std::size_t>(t)] = ok && !std::memcmp(&sa, &sb, sizeof sa);
        });
    for (auto &th : pool)
        th.join();
    csidh::set_random_source(nullptr);
    EXPECT_EQ(open_random_devices(), 0);
    for (int t = 0; t < threads; ++t)
        EXPECT_TRUE(agreed[static_cast<std::size_t>(t)]) << "thread " << t;
}

// The C interface's sources replaced while exchanges run: threads that install two
// sources and the device (null) in turn, beside threads that run exchanges. Every
// draw finds a source (the record installed, one being replaced, or the device), so
// every exchange succeeds with the one result the key has, whatever the interleaving.
int c_counter_fill(void * /*context*/, uint8_t *buf, size_t len)
{
    return counter_fill(nullptr, buf, len) ? 0 : 1;
}

TEST(ExchangeThreads, SourcesReplacedDuringExchangesNeverFailADraw)
{
    static csidh_c_random const sources[2] = {{&c_counter_fill, nullptr}, {&c_counter_fill, nullptr}};
    uint8_t priv[37], expected[64];
    ASSERT_EQ(csidh_c_keygen(512, priv), CSIDH_C_OK);
    ASSERT_EQ(csidh_c_public(512, 1, expected, priv), CSIDH_C_OK);
    std::atomic<bool> stop{false};
    std::vector<std::thread> switchers;
    for (std::size_t t = 0; t < 2; ++t)
        switchers.emplace_back([&, t] {
            for (unsigned k = 0; !stop.load(); ++k)
                csidh_c_set_random(k % 2 == 0 ? &sources[t] : nullptr);
        });
    constexpr int threads = 3, exchanges = 100;
    std::array<int, threads> failed{}, wrong{};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int k = 0; k < exchanges; ++k) {
                uint8_t out[64];
                int const status = csidh_c_public(512, k % 2, out, priv);
                failed[static_cast<std::size_t>(t)] += status != CSIDH_C_OK;
                wrong[static_cast<std::size_t>(t)] += status == CSIDH_C_OK && std::memcmp(out, expected, 64) != 0;
            }
        });
    for (auto &th : pool)
        th.join();
    stop = true;
    for (auto &th : switchers)
        th.join();
    csidh_c_set_random(nullptr);
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failed[static_cast<std::size_t>(t)], 0) << "thread " << t << ": exchanges that failed";
        EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "thread " << t << ": wrong results";
    }
}

} // namespace
