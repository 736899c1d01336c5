// The key exchange allocates nothing. This executable replaces the global operator
// new and delete and interposes malloc, calloc and realloc (under AddressSanitizer,
// whose allocator owns malloc, the sanitizer's allocation hook counts instead), and
// counts every allocation made while `counting` is set.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>

#include "csidh.h"
#include "csidh_ct.h"
#include "scripted_rng.h"
#include "test_util.h"

using namespace csidh;
using namespace csidh_test;

#if defined(__SANITIZE_ADDRESS__)
#define HEAP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check is nested because a preprocessor without __has_feature could not parse the call, even
// behind a defined() test in the same condition.
#define HEAP_TEST_ASAN 1
#endif
#endif
#ifndef HEAP_TEST_ASAN
// Defined as 0 rather than left undefined, so a plain #if on the value selects the branch below.
#define HEAP_TEST_ASAN 0
#endif

namespace {

// Both variables have constant initialisers, so they are already valid for allocations made during
// start-up, before dynamic initialisation has run.
bool counting = false;
std::size_t allocations = 0;

// Runs inside the allocator itself, so it must not allocate: with counting on, that would recurse.
void note_allocation()
{
    if (counting)
        ++allocations;
}

} // namespace

#if HEAP_TEST_ASAN

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(void const volatile *, std::size_t),
                                                         void (*free_hook)(void const volatile *));

namespace {

void on_malloc(void const volatile *, std::size_t)
{
    note_allocation();
}
// Frees are not counted; the function exists because the installer takes a pair of hooks.
void on_free(void const volatile *) {}

// Initialising this constant is what registers the hooks, so no test has to do it.
int const hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);

} // namespace

#else

// glibc's own entry points. The replacements below forward to them because calling std::malloc
// there would re-enter the replacement.
extern "C" void *__libc_malloc(std::size_t n);
extern "C" void *__libc_calloc(std::size_t n, std::size_t size);
extern "C" void *__libc_realloc(void *q, std::size_t n);
extern "C" void __libc_free(void *q);

extern "C" void *malloc(std::size_t n) noexcept
{
    note_allocation();
    return __libc_malloc(n);
}

extern "C" void *calloc(std::size_t n, std::size_t size) noexcept
{
    note_allocation();
    return __libc_calloc(n, size);
}

// Counts one per call, whether the block is new, moved or resized in place.
extern "C" void *realloc(void *q, std::size_t n) noexcept
{
    note_allocation();
    return __libc_realloc(q, n);
}

extern "C" void free(void *q) noexcept
{
    __libc_free(q);
}

#endif

namespace {

void *counted_new(std::size_t n)
{
    // A successful operator new counts twice, here and again in the malloc beneath it. The tests
    // therefore rely on zero versus non-zero, not on exact totals.
    note_allocation();
    // A request for 0 bytes becomes 1, since malloc(0) may return null and that would be mistaken
    // for exhaustion.
    if (void *q = std::malloc(n ? n : 1))
        return q;
    throw std::bad_alloc();
}

void *counted_new(std::size_t n, std::align_val_t a)
{
    note_allocation();
    auto const align = static_cast<std::size_t>(a);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 24 bytes at
    // alignment 64 become 64, and 65 become 128.
    if (void *q = std::aligned_alloc(align, (n + align - 1) / align * align))
        return q;
    throw std::bad_alloc();
}

} // namespace

void *operator new(std::size_t n)
{
    return counted_new(n);
}
void *operator new[](std::size_t n)
{
    return counted_new(n);
}
// The nothrow forms report failure by returning null, so they bypass counted_new, which throws.
void *operator new(std::size_t n, std::nothrow_t const &) noexcept
{
    note_allocation();
    return std::malloc(n ? n : 1);
}
void *operator new[](std::size_t n, std::nothrow_t const &) noexcept
{
    note_allocation();
    return std::malloc(n ? n : 1);
}
void *operator new(std::size_t n, std::align_val_t a)
{
    return counted_new(n, a);
}
void *operator new[](std::size_t n, std::align_val_t a)
{
    return counted_new(n, a);
}
// All the delete forms end in std::free, because every block above comes from malloc or
// aligned_alloc; the size and alignment arguments are not needed.
void operator delete(void *q) noexcept
{
    std::free(q);
}
void operator delete[](void *q) noexcept
{
    std::free(q);
}
void operator delete(void *q, std::size_t) noexcept
{
    std::free(q);
}
void operator delete[](void *q, std::size_t) noexcept
{
    std::free(q);
}
void operator delete(void *q, std::align_val_t) noexcept
{
    std::free(q);
}
void operator delete[](void *q, std::align_val_t) noexcept
{
    std::free(q);
}
void operator delete(void *q, std::size_t, std::align_val_t) noexcept
{
    std::free(q);
}
void operator delete[](void *q, std::size_t, std::align_val_t) noexcept
{
    std::free(q);
}

namespace {

// The caller builds the std::function before the count is reset, so storage for its captures is
// not charged to f. The flag is global, so f's allocations count at any call depth.
std::size_t allocations_in(std::function<void()> const &f)
{
    allocations = 0;
    counting = true;
    f();
    counting = false;
    return allocations;
}

// Called through volatile pointers, so that the compiler cannot drop an allocation
// whose result is unused.
void *(*volatile call_new)(std::size_t) = static_cast<void *(*)(std::size_t)>(::operator new);
void *(*volatile call_new_array)(std::size_t) = static_cast<void *(*)(std::size_t)>(::operator new[]);
void *(*volatile call_malloc)(std::size_t) = std::malloc;
void *(*volatile call_calloc)(std::size_t, std::size_t) = std::calloc;
void *(*volatile call_realloc)(void *, std::size_t) = std::realloc;

// Shows that the counter is not blind; without this, the zero expected by the next test would
// prove nothing. Each case also releases its block.
TEST(NoHeap, CounterSeesEveryKindOfAllocation)
{
    struct {
        char const *name;
        std::function<void()> allocate;
    } const cases[] = {
        {"operator new", [] { ::operator delete(call_new(24)); }},
        {"operator new[]", [] { ::operator delete[](call_new_array(24)); }},
        {"malloc", [] { std::free(call_malloc(24)); }},
        {"calloc", [] { std::free(call_calloc(3, 8)); }},
        {"realloc", [] { std::free(call_realloc(nullptr, 24)); }},
    };
    for (auto const &c : cases)
        EXPECT_GE(allocations_in(c.allocate), 1u) << c.name;
}

TEST(NoHeap, KeyExchangeAllocatesNothing)
{
    // The inputs are prepared outside the counted region, so whatever their helpers allocate does
    // not matter.
    public_key const bad = {gmp_enc(12345)};
    private_key const small = make_key(sparse<params512>({{0, -1}, {73, 1}}));
    private_key full;
    public_key pub, secret, rejected, pub_ct, secret_ct, rejected_ct;
    // The results are only recorded inside the lambda and checked afterwards, so reporting a
    // failure cannot add to the count. If key generation fails, the ASSERT leaves only the lambda,
    // and the flags still false make the test fail.
    bool valid = false, made = false, shared = false, refused = true;
    bool made_ct = false, shared_ct = false, refused_ct = true;

    rng_reset(2);
    std::size_t const n = allocations_in([&] {
        ASSERT_TRUE(csidh_private(&full));
        valid = validate(&base) == status::ok;
        made = csidh::csidh(&pub, &base, &full) == status::ok;
        // Uses the public key from the line before as its input curve, so the order matters; the
        // constant-time calls below chain through pub_ct in the same way.
        shared = csidh::csidh(&secret, &pub, &small) == status::ok;
        // The refusal path is measured too, as it must also run without allocating.
        refused = csidh::csidh(&rejected, &bad, &small) == status::rejected;
        made_ct = csidh_ct(&pub_ct, &base, &full) == status::ok;
        shared_ct = csidh_ct(&secret_ct, &pub_ct, &small) == status::ok;
        refused_ct = csidh_ct(&rejected_ct, &bad, &small) == status::rejected;
    });
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(valid);
    EXPECT_TRUE(made);
    EXPECT_TRUE(shared);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(made_ct);
    EXPECT_TRUE(shared_ct);
    EXPECT_TRUE(refused_ct);
}

} // namespace
