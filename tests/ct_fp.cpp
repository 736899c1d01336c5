// Branch-freedom of the integer and field operations of every set, checked by valgrind memcheck:
// the inputs are marked undefined, so that memcheck reports every conditional jump
// and every memory address that depends on them.
//
//   ct_fp [SET]    runs every branch-free operation of the set (512, 1024 or 1792;
//                  all three without an argument) on undefined inputs; memcheck
//                  must report nothing, and every result must still be undefined
//                  (which shows that the marked inputs reached the operation).
//   ct_fp branch   branches on an undefined bit: memcheck must report the jump.
//   ct_fp index    loads from a table at an undefined index: memcheck must report
//                  the address.
//
// Conditional moves are not reported by memcheck (they only pass undefinedness on),
// so a select compiled to cmov counts as branch-free, as it should. Outside valgrind
// the program refuses to run, so that a registration that lost the tool cannot pass.

#include <valgrind/memcheck.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fp.h"
#include "u512.h"

using namespace csidh;

namespace {

template <class T> void make_secret(T *v)
{
    VALGRIND_MAKE_MEM_UNDEFINED(v, sizeof *v);
}

// Must precede every look at a result's value.
template <class T> void make_public(T *v)
{
    VALGRIND_MAKE_MEM_DEFINED(v, sizeof *v);
}

bool failed = false;

// Checks that some bit of *v is undefined, then marks *v defined. Reads memcheck's
// validity bits, not the value, so the check itself branches on nothing secret.
template <class T> void expect_secret_result(char const *what, T *v)
{
    alignas(8) unsigned char vbits[sizeof *v];
    bool undefined = false;
    if (VALGRIND_GET_VBITS(v, vbits, sizeof *v) == 1)
        for (unsigned char b : vbits)
            undefined = undefined || b != 0;
    make_public(v);
    if (!undefined) {
        std::printf("%s: the result does not depend on the undefined inputs\n", what);
        failed = true;
    }
}

// Words built from two seeds; for 8 words the pattern itself, for more words the
// pattern again with each repetition changed, so that no two words repeat.
template <std::size_t N> constexpr uint_t<N> words(uint64_t a, uint64_t b)
{
    uint64_t const pattern[8] = {a, b, a ^ b, a + b, b - a, a * 3, b * 5, (a ^ b) >> 2};
    uint_t<N> u{};
    for (std::size_t i = 0; i < N; ++i)
        u.c[i] = pattern[i % 8] ^ (i / 8 * 0x9e3779b97f4a7c15);
    return u;
}

// Elements of both sizes relative to each other, so that sums reduce or not and
// differences borrow or not; fp_enc reduces any integer below p.
template <class S> fp_t<S> element(uint64_t seed)
{
    uint_of<S> const u = words<set_traits<S>::words>(seed * 0x9e3779b97f4a7c15, seed + 0x0123456789abcdef);
    fp_t<S> x;
    fp_enc(&x, &u);
    return x;
}

// Every branch-free operation of set S on undefined inputs; the messages name the
// set by its word count.
template <class S> void run_operations()
{
    using el = fp_t<S>;
    using uint = uint_of<S>;
    constexpr std::size_t N = set_traits<S>::words;
    std::string const set = "p" + std::to_string(64 * N) + " ";
    auto expect = [&](char const *what, auto *v) { expect_secret_result((set + what).c_str(), v); };

    uint const y_words[] = {words<N>(~uint64_t{0}, 7), words<N>(1, ~uint64_t{0} >> 1)};
    for (int k = 0; k < 2; ++k) {
        uint y = y_words[k], z = y_words[1 - k], x;
        uint64_t w = 0xfedcba9876543210 + static_cast<uint64_t>(k);
        make_secret(&y);
        make_secret(&z);
        make_secret(&w);

        bool c = uint_add3(&x, &y, &z);
        expect("uint_add3", &x);
        expect("uint_add3 carry", &c);
        c = uint_sub3(&x, &y, &z);
        expect("uint_sub3", &x);
        expect("uint_sub3 borrow", &c);
        uint_mul3_64(&x, &y, w);
        expect("uint_mul3_64", &x);
        uint_set(&x, w);
        expect("uint_set", &x);
        c = uint_bit(&y, 64 * N - 212); // a public index into secret bits
        expect("uint_bit", &c);

        el a = element<S>(static_cast<uint64_t>(3 + k)), b = element<S>(static_cast<uint64_t>(4 - k)), r;
        make_secret(&a);
        make_secret(&b);
        fp_add3(&r, &a, &b);
        expect("fp_add3", &r);
        r = a;
        fp_add2(&r, &b);
        expect("fp_add2", &r);
        fp_sub3(&r, &a, &b);
        expect("fp_sub3", &r);
        r = a;
        fp_sub2(&r, &b);
        expect("fp_sub2", &r);
        fp_mul3(&r, &a, &b);
        expect("fp_mul3", &r);
        el wide; // the first factor may be any N-word integer
        std::memcpy(&wide, &y, sizeof wide);
        fp_mul3(&r, &wide, &b);
        expect("fp_mul3 of an unreduced factor", &r);
        r = a;
        fp_mul2(&r, &b);
        expect("fp_mul2", &r);
        fp_sq2(&r, &a);
        expect("fp_sq2", &r);
        r = a;
        fp_sq1(&r);
        expect("fp_sq1", &r);
        fp_enc(&r, &y); // any N-word integer
        expect("fp_enc", &r);
        fp_dec(&x, &a);
        expect("fp_dec", &x);
        fp_copy(&r, &a);
        expect("fp_copy", &r);
        fp_set(&r, w);
        expect("fp_set", &r);
        r = a;
        fp_inv(&r);
        expect("fp_inv", &r);
        r = a;
        bool sq = fp_issquare(&r);
        expect("fp_issquare", &r);
        expect("fp_issquare result", &sq);

        // A secret condition over public, distinct records.
        el s = element<S>(5), t = element<S>(6);
        bool swap = k == 1;
        make_secret(&swap);
        fp_cswap(&s, &t, swap);
        expect("fp_cswap first", &s);
        expect("fp_cswap second", &t);
        el u = element<S>(7);
        uint64_t pick = static_cast<uint64_t>(k);
        make_secret(&pick);
        fp_select(&u, &a, pick);
        expect("fp_select", &u);
        uint64_t zero = fp_is_zero(&a);
        expect("fp_is_zero", &zero);
    }
}

// The two probes do on purpose what the operations must never do. They are not
// inlined, so the reports name them, and their effects (a call, a store that the
// caller publishes) keep the optimiser from removing the secret-dependent step.
[[gnu::noinline]] void probe_branch_on_secret_bit(u512 const *x)
{
    if (x->c[0] & 1)
        std::puts("the secret word is odd");
}

[[gnu::noinline]] void probe_load_at_secret_index(uint64_t *out, u512 const *x)
{
    static uint64_t const table[16] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53};
    *out = table[x->c[0] & 15];
}

} // namespace

int main(int argc, char **argv)
{
    if (!RUNNING_ON_VALGRIND) {
        std::fprintf(stderr, "ct_fp: run under valgrind (memcheck)\n");
        return 2;
    }
    char const *const arg = argc == 2 ? argv[1] : "";
    if (argc == 1 || std::strcmp(arg, "512") == 0)
        run_operations<params512>();
    if (argc == 1 || std::strcmp(arg, "1024") == 0)
        run_operations<params1024>();
    if (argc == 1 || std::strcmp(arg, "1792") == 0)
        run_operations<params1792>();
    if (argc == 1 || std::strcmp(arg, "512") == 0 || std::strcmp(arg, "1024") == 0 || std::strcmp(arg, "1792") == 0)
        return failed ? 1 : 0;
    u512 secret = words<8>(0x1234567890abcdef, 41);
    make_secret(&secret);
    if (argc == 2 && std::strcmp(argv[1], "branch") == 0) {
        probe_branch_on_secret_bit(&secret);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "index") == 0) {
        uint64_t v;
        probe_load_at_secret_index(&v, &secret);
        make_public(&v);
        return 0;
    }
    std::fprintf(stderr, "usage: ct_fp [512 | 1024 | 1792 | branch | index]\n");
    return 2;
}
