// The wipe promise of every secret entry point, in every set: after the call returns,
// every byte of the stack below its caller is either untouched or zero, and for the C
// interface's calls no piece of a secret is left in the vector registers. The test
// paints a region far deeper than any call goes, makes the call from a fixed frame,
// copies the registers and then the region into static buffers at once (a leaf function
// that calls nothing, so that no frame overwrites the region before it is read), and
// then reads the copies.
//
// The entry points are a table per set: a further one is one more line there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capi.h"
#include "csidh.h"
#include "csidh_ct.h"
#include "csidh_ct_batched.h"
#include "formats.h"
#include "set_types.h"
#include "sets.h"

using namespace csidh;

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define WIPE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WIPE_TEST_ASAN 1
#endif
#endif
#ifndef WIPE_TEST_ASAN
#define WIPE_TEST_ASAN 0
#endif

constexpr unsigned char paint = 0x5a;
// Deeper than any entry point goes (over 1 MB for the 4096 set's batched exchange).
constexpr std::size_t painted = std::size_t{2} << 20;
// At the top, the frames of the call itself, which the entry's scrub cannot reach:
// return addresses and saved registers, and in an unoptimised build the frames of
// the wrappers around the entry (the set's dispatch, holding pointers to the
// caller's records). Up to 72 bytes in optimised builds, 304 unoptimised. Not
// required to be clean, but searched for any piece of the key and the result.
constexpr std::size_t entry_frames = 512;
unsigned char dead_copy[painted];
// xmm0–15 as the call left them.
unsigned char vector_copy[16 * 16];

[[gnu::noinline]] void paint_dead_stack()
{
    unsigned char area[painted];
    std::memset(area, paint, sizeof area);
    asm volatile("" : : "r"(area) : "memory"); // the stores must happen
}

// Copies the painted bytes below this frame, which begins where the frame of the
// caller's previous callee began: dead_copy[painted − k] is the byte k below it.
[[gnu::noinline]] void copy_dead_stack()
{
    auto const *top = static_cast<unsigned char const volatile *>(__builtin_frame_address(0));
    for (std::size_t i = 0; i < painted; ++i)
        dead_copy[i] = top[static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(painted)];
}

// Copies xmm0–15 into vector_copy (nothing where there are none).
[[gnu::noinline]] void copy_vector_registers()
{
#if defined(__x86_64__)
    asm volatile("movdqu %%xmm0, 0(%0)\n\tmovdqu %%xmm1, 16(%0)\n\tmovdqu %%xmm2, 32(%0)\n\t"
                 "movdqu %%xmm3, 48(%0)\n\tmovdqu %%xmm4, 64(%0)\n\tmovdqu %%xmm5, 80(%0)\n\t"
                 "movdqu %%xmm6, 96(%0)\n\tmovdqu %%xmm7, 112(%0)\n\tmovdqu %%xmm8, 128(%0)\n\t"
                 "movdqu %%xmm9, 144(%0)\n\tmovdqu %%xmm10, 160(%0)\n\tmovdqu %%xmm11, 176(%0)\n\t"
                 "movdqu %%xmm12, 192(%0)\n\tmovdqu %%xmm13, 208(%0)\n\tmovdqu %%xmm14, 224(%0)\n\t"
                 "movdqu %%xmm15, 240(%0)"
                 :
                 : "r"(vector_copy)
                 : "memory");
#endif
}

[[gnu::noinline]] void call_then_copy_dead_stack(void (*call)())
{
    paint_dead_stack();
    call();
    copy_vector_registers();
    copy_dead_stack();
}

// Whether any 8 bytes of the record lie in the copy's top `entry_frames` bytes.
// Windows with fewer than four non-zero bytes are not searched: the frames hold small
// integers and pointers (a 1 in a word is 01 00 00 00 00 00 00 00), which such a
// window matches by chance, as at the zero-padded end of a private key in a larger
// output buffer.
bool piece_in(unsigned char const *area, std::size_t area_len, void const *record, std::size_t len)
{
    auto const *r = static_cast<unsigned char const *>(record);
    for (std::size_t k = 0; k + 8 <= len; ++k) {
        if (std::count_if(r + k, r + k + 8, [](unsigned char b) { return b != 0; }) < 4)
            continue;
        for (std::size_t i = 0; i + 8 <= area_len; ++i)
            if (std::memcmp(area + i, r + k, 8) == 0)
                return true;
    }
    return false;
}

bool piece_in_entry_frames(void const *record, std::size_t len)
{
    return piece_in(dead_copy + painted - entry_frames, entry_frames, record, len);
}

// The records of one set's calls; static, so that the calls are plain functions.
template <class S> struct records {
    static constexpr int bits = set_bits<S>;
    static inline private_key_t<S> key;
    static inline batched_private_key_t<S> batched_key;
    static inline public_key_t<S> curve, out, secret;
    static inline uint8_t c_key[sizeof(private_key_t<S>)], c_curve[sizeof(fp_t<S>)], c_out[sizeof(fp_t<S>)];
    static inline uint8_t c_batched_key[sizeof(batched_private_key_t<S>)], c_key_out[sizeof(batched_private_key_t<S>)];
    // The key and a shared secret as typed texts, and a derived key.
    static inline char key_text[1024], text_out[1024];
    static inline uint8_t c_shared[sizeof(fp_t<S>)], derived[32];
    // The scalar outputs and the message of the text calls.
    static inline int kind, set;
    static inline std::size_t length;
    static inline char message[128];
};

struct entry {
    char const *name;
    void (*call)();
    bool clears_registers; // the C interface's calls clear the vector registers too
};

// Every entry point that handles a private key or a secret, with the set's records.
template <class S> std::vector<entry> entries()
{
    using r = records<S>;
    return {
        {"csidh_private", [] { (void)csidh_private(&r::key); }, false},
        {"csidh_private_batched", [] { (void)csidh_private_batched(&r::batched_key); }, false},
        {"action_ct", [] { (void)action_ct(&r::out, &r::curve, &r::key); }, false},
        {"csidh_ct", [] { (void)csidh_ct(&r::out, &r::curve, &r::key); }, false},
        {"action_ct_batched", [] { (void)action_ct_batched(&r::out, &r::curve, &r::batched_key); }, false},
        {"csidh_ct_batched", [] { (void)csidh_ct_batched(&r::out, &r::curve, &r::batched_key); }, false},
        {"to_bytes", [] { to_bytes(r::c_out, &r::secret); }, false},
        {"derive_key", [] { derive_key(r::derived, &r::secret, &r::curve, &r::curve); }, false},
        {"derive_key_bytes",
         [] { derive_key_bytes(r::derived, r::bits, sizeof r::c_shared, r::c_shared, r::c_curve, r::c_curve); }, false},
        {"csidh_c_keygen", [] { csidh_c_keygen(r::bits, r::c_key_out); }, true},
        {"csidh_c_keygen_batched", [] { csidh_c_keygen_batched(r::bits, r::c_key_out); }, true},
        {"csidh_c_public", [] { csidh_c_public(r::bits, 0, r::c_out, r::c_key); }, true},
        {"csidh_c_public, variable time", [] { csidh_c_public(r::bits, 1, r::c_out, r::c_key); }, true},
        {"csidh_c_shared", [] { csidh_c_shared(r::bits, 0, r::c_out, r::c_key, r::c_curve); }, true},
        {"csidh_c_shared, variable time", [] { csidh_c_shared(r::bits, 1, r::c_out, r::c_key, r::c_curve); }, true},
        {"csidh_c_public_batched", [] { csidh_c_public_batched(r::bits, 0, r::c_out, r::c_batched_key); }, true},
        {"csidh_c_shared_batched", [] { csidh_c_shared_batched(r::bits, 0, r::c_out, r::c_batched_key, r::c_curve); },
         true},
        {"csidh_c_derive_key", [] { csidh_c_derive_key(r::bits, r::derived, r::c_shared, r::c_curve, r::c_curve); },
         true},
        {"csidh_c_format_text of a private key",
         [] {
             csidh_c_format_text(r::text_out, sizeof r::text_out, &r::length, CSIDH_C_SECRET_KEY, r::bits, r::c_key);
         },
         true},
        {"csidh_c_parse_text of a private key",
         [] {
             csidh_c_parse_text(&r::kind, &r::set, r::c_out, sizeof r::c_out, r::message, sizeof r::message,
                                1U << CSIDH_C_SECRET_KEY, r::bits, r::key_text, std::strlen(r::key_text));
         },
         true},
    };
}

// A key and a supersingular curve of its own (the public key of another key).
template <class S> void prepare()
{
    using r = records<S>;
    private_key_t<S> other;
    ASSERT_TRUE(csidh_private(&other));
    ASSERT_TRUE(action(&r::curve, &base_curve<S>, &other));
    ASSERT_TRUE(csidh_private(&r::key));
    std::memcpy(r::c_key, &r::key, sizeof r::key);
    ASSERT_TRUE(csidh_private_batched(&r::batched_key));
    std::memcpy(r::c_batched_key, &r::batched_key, sizeof r::batched_key);
    ASSERT_EQ(csidh_c_public(r::bits, 1, r::c_curve, reinterpret_cast<uint8_t const *>(&other)), CSIDH_C_OK);
    ASSERT_EQ(csidh_c_shared(r::bits, 1, r::c_shared, r::c_key, r::c_curve), CSIDH_C_OK);
    ASSERT_TRUE(action(&r::secret, &r::curve, &r::key));
    std::size_t n = 0;
    ASSERT_EQ(csidh_c_format_text(r::key_text, sizeof r::key_text, &n, CSIDH_C_SECRET_KEY, r::bits, r::c_key),
              CSIDH_C_OK);
}

template <class S> void expect_clean_dead_stack()
{
    prepare<S>();
    for (entry const &e : entries<S>()) {
        SCOPED_TRACE(testing::Message() << records<S>::bits << ", " << e.name);
        call_then_copy_dead_stack(e.call);
        // dead_copy[i] is painted − i bytes below the caller.
        std::size_t deepest = 0, dirty = 0, first_dirty = 0;
        for (std::size_t i = 0; i < painted; ++i) {
            std::size_t const below = painted - i;
            if (dead_copy[i] != paint && below > deepest)
                deepest = below;
            if (dead_copy[i] != paint && dead_copy[i] != 0 && below > entry_frames && dirty++ == 0)
                first_dirty = below;
        }
        // The call must have stayed inside the painted region, or the rest means nothing.
        ASSERT_LT(deepest, painted - 4096) << "the call went below the painted region";
        ASSERT_GT(deepest, 0u) << "the call left no trace: the probe does not see its frames";
        EXPECT_EQ(dirty, 0u) << "bytes neither painted nor zero, the deepest " << first_dirty
                             << " bytes below the caller (the call went " << deepest << " deep)";
        using r = records<S>;
        struct secret {
            char const *what;
            void const *p;
            std::size_t n;
        };
        secret const secrets[] = {
            {"the key", &r::key, sizeof r::key},
            {"the batched key", &r::batched_key, sizeof r::batched_key},
            {"a key made", r::c_key_out, sizeof r::c_key_out},
            {"the result", &r::out, sizeof r::out},
            {"the result", r::c_out, sizeof r::c_out},
            {"the shared secret", &r::secret, sizeof r::secret},
            {"the shared secret", r::c_shared, sizeof r::c_shared},
            {"the derived key", r::derived, sizeof r::derived},
        };
        for (secret const &s : secrets) {
            EXPECT_FALSE(piece_in_entry_frames(s.p, s.n)) << "a piece of " << s.what;
            if (e.clears_registers) {
                EXPECT_FALSE(piece_in(vector_copy, sizeof vector_copy, s.p, s.n))
                    << "a piece of " << s.what << " in the vector registers";
            }
        }
    }
}

template <class S> class Wipe : public testing::Test {
};
TYPED_TEST_SUITE(Wipe, csidh_test::AllSets);

TYPED_TEST(Wipe, EveryEntryPointLeavesTheDeadStackPaintedOrZero)
{
    if (WIPE_TEST_ASAN)
        GTEST_SKIP() << "AddressSanitizer keeps frames and poisoned redzones of its own";
    expect_clean_dead_stack<TypeParam>();
}

} // namespace
