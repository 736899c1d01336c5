// A random source supplied by the caller (rng.h), with the library's own rng module
// linked (not the scripted stand-in of the other tests): a deterministic source makes
// key generation and every exchange reproducible and keeps the system device closed,
// and a source that fails at any draw makes the operation under way report it, with
// its output cleared, and stop drawing. Each test case runs in a fresh process
// (CTest starts each separately), so the device starts closed.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "csidh.h"
#include "csidh_ct.h"
#include "csidh_ct_batched.h"
#include "fp.h"
#include "rng.h"

using namespace csidh;

namespace {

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

// A splitmix64 stream that logs the length of every request and fails the requests
// from the fail_at-th on (counting from 0). After 64 failures it serves bytes again,
// so that an operation that ignores failures ends (with the wrong count of draws)
// instead of retrying for ever.
struct stream {
    explicit stream(uint64_t seed, std::size_t fail_from = SIZE_MAX) : state(seed), fail_at(fail_from) {}
    uint64_t state;
    std::size_t fail_at;
    std::vector<std::size_t> requests;

    static bool fill(void *context, void *buf, std::size_t len)
    {
        auto *s = static_cast<stream *>(context);
        s->requests.push_back(len);
        if (s->requests.size() > s->fail_at && s->requests.size() <= s->fail_at + 64)
            return false;
        auto *out = static_cast<unsigned char *>(buf);
        for (std::size_t i = 0; i < len; ++i) {
            uint64_t z = (s->state += 0x9e3779b97f4a7c15);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
            z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
            out[i] = static_cast<unsigned char>(z ^ (z >> 31));
        }
        return true;
    }
};

// Installs a source for the life of the object, and the device again after it.
class installed {
public:
    explicit installed(stream *s) : source_{&stream::fill, s} { set_random_source(&source_); }
    installed(installed const &) = delete;
    installed &operator=(installed const &) = delete;
    ~installed() { set_random_source(nullptr); }

private:
    random_source source_;
};

// Everything one two-party exchange produces, and the requests made for each step.
template <class S> struct transcript {
    private_key_t<S> a, b;
    public_key_t<S> pa, pb, sa, sb;
    std::vector<std::size_t> requests;
};

// Keys for both parties, then one party on the constant-time exchange and the other
// on the reference, from the stream seeded with seed.
template <class S> transcript<S> run_exchange(uint64_t seed)
{
    stream s{seed};
    transcript<S> t;
    installed const guard(&s);
    EXPECT_EQ(csidh_private(&t.a), status::ok);
    EXPECT_EQ(csidh_private(&t.b), status::ok);
    std::size_t const keygen_requests = s.requests.size();
    EXPECT_EQ(csidh_ct(&t.pa, &base_curve<S>, &t.a), status::ok);
    EXPECT_EQ(csidh::csidh(&t.pb, &base_curve<S>, &t.b), status::ok);
    EXPECT_EQ(csidh_ct(&t.sa, &t.pb, &t.a), status::ok);
    EXPECT_EQ(csidh::csidh(&t.sb, &t.pa, &t.b), status::ok);
    // The exchanges drew their points from the stream too.
    EXPECT_GT(s.requests.size(), keygen_requests + 4);
    t.requests = s.requests;
    return t;
}

template <class T> bool same(T const &x, T const &y)
{
    return std::memcmp(&x, &y, sizeof x) == 0;
}

template <class S> class DeterministicSource : public ::testing::Test {
};
using Sets = ::testing::Types<params512, params1024, params1792>;
TYPED_TEST_SUITE(DeterministicSource, Sets);

TYPED_TEST(DeterministicSource, SameSeedGivesTheSameKeysAndResultsAndLeavesTheDeviceClosed)
{
    using S = TypeParam;
    transcript<S> const first = run_exchange<S>(11);
    transcript<S> const again = run_exchange<S>(11);
    private_key_t<S> other;
    {
        stream s{12};
        installed const guard(&s);
        ASSERT_EQ(csidh_private(&other), status::ok);
    }
    EXPECT_TRUE(same(first.sa, first.sb)) << "the parties disagree";
    EXPECT_TRUE(same(first.a, again.a) && same(first.b, again.b));
    EXPECT_TRUE(same(first.pa, again.pa) && same(first.pb, again.pb) && same(first.sa, again.sa));
    EXPECT_EQ(first.requests, again.requests);
    EXPECT_FALSE(same(first.a, other)) << "the keys do not come from the stream";
    EXPECT_EQ(open_random_devices(), 0);
}

// One operation of the 512 set on fixed inputs; its output (if any) is out[0 … n).
struct operation {
    char const *name;
    std::function<status()> run;
    void *out;
    std::size_t n;
};

TEST(FailingSource, EveryOperationReportsAFailureAtAnyDrawAndStopsDrawing)
{
    // Inputs made with a source that works.
    private_key key;
    public_key pub;
    {
        stream s{5};
        installed const guard(&s);
        ASSERT_EQ(csidh_private(&key), status::ok);
        ASSERT_EQ(csidh_ct(&pub, &base, &key), status::ok);
    }
    batched_private_key batched, batched_fresh;
    {
        stream s{6};
        installed const guard(&s);
        ASSERT_EQ(csidh_private_batched(&batched), status::ok);
    }
    private_key fresh;
    public_key out;
    fp element;
    std::vector<operation> const ops = {
        {"csidh_private", [&] { return csidh_private(&fresh); }, &fresh, sizeof fresh},
        {"fp_random", [&] { return fp_random(&element); }, &element, sizeof element},
        {"validate", [&] { return validate(&pub); }, nullptr, 0},
        {"action", [&] { return action(&out, &pub, &key); }, &out, sizeof out},
        {"csidh", [&] { return csidh::csidh(&out, &pub, &key); }, &out, sizeof out},
        {"action_ct", [&] { return action_ct(&out, &pub, &key); }, &out, sizeof out},
        {"csidh_ct", [&] { return csidh_ct(&out, &pub, &key); }, &out, sizeof out},
        {"csidh_private_batched", [&] { return csidh_private_batched(&batched_fresh); }, &batched_fresh,
         sizeof batched_fresh},
        {"action, batched", [&] { return action(&out, &pub, &batched); }, &out, sizeof out},
        {"action_ct_batched", [&] { return action_ct_batched(&out, &pub, &batched); }, &out, sizeof out},
        {"csidh_ct_batched", [&] { return csidh_ct_batched(&out, &pub, &batched); }, &out, sizeof out},
    };
    for (operation const &op : ops) {
        std::size_t draws;
        {
            stream s{9};
            installed const guard(&s);
            ASSERT_EQ(op.run(), status::ok) << op.name;
            draws = s.requests.size();
        }
        ASSERT_GT(draws, 0u) << op.name;
        // The first draw, one in the middle (for the exchanges, among the points of
        // the action) and the last.
        for (std::size_t const cut : {std::size_t{0}, draws / 2, draws - 1}) {
            SCOPED_TRACE(std::string(op.name) + ", failing from draw " + std::to_string(cut) + " of " +
                         std::to_string(draws));
            stream s{9, cut};
            if (op.out)
                std::memset(op.out, 0xa5, op.n);
            {
                installed const guard(&s);
                EXPECT_EQ(op.run(), status::random_source_failed);
            }
            EXPECT_EQ(s.requests.size(), cut + 1) << "drew again after the failure";
            auto const *bytes = static_cast<unsigned char const *>(op.out);
            for (std::size_t i = 0; i < op.n; ++i)
                ASSERT_EQ(bytes[i], 0) << "output byte " << i << " not cleared";
        }
    }
    EXPECT_EQ(open_random_devices(), 0);
}

TEST(FailingSource, RemovingTheSourceRestoresTheDevice)
{
    stream s{1, 0};
    private_key key;
    {
        installed const guard(&s);
        EXPECT_EQ(csidh_private(&key), status::random_source_failed);
    }
    EXPECT_EQ(csidh_private(&key), status::ok);
    EXPECT_EQ(s.requests.size(), 1u);
    EXPECT_EQ(open_random_devices(), 1);
}

} // namespace
