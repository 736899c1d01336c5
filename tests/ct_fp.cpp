// Branch-freedom of the integer and field operations, checked by valgrind memcheck:
// the inputs are marked undefined, so that memcheck reports every conditional jump
// and every memory address that depends on them.
//
//   ct_fp          runs every branch-free operation on undefined inputs; memcheck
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

constexpr u512 words(uint64_t a, uint64_t b)
{
    return {{a, b, a ^ b, a + b, b - a, a * 3, b * 5, (a ^ b) >> 2}};
}

// Elements of both sizes relative to each other, so that sums reduce or not and
// differences borrow or not; all below p (top words below p's 0x65b4…).
fp element(uint64_t seed)
{
    u512 const u = words(seed * 0x9e3779b97f4a7c15, seed + 0x0123456789abcdef);
    fp x;
    fp_enc(&x, &u);
    return x;
}

void run_operations()
{
    u512 const y_words[] = {words(~uint64_t{0}, 7), words(1, ~uint64_t{0} >> 1)};
    for (int k = 0; k < 2; ++k) {
        u512 y = y_words[k], z = y_words[1 - k], x;
        uint64_t w = 0xfedcba9876543210 + static_cast<uint64_t>(k);
        make_secret(&y);
        make_secret(&z);
        make_secret(&w);

        bool c = u512_add3(&x, &y, &z);
        expect_secret_result("u512_add3", &x);
        expect_secret_result("u512_add3 carry", &c);
        c = u512_sub3(&x, &y, &z);
        expect_secret_result("u512_sub3", &x);
        expect_secret_result("u512_sub3 borrow", &c);
        u512_mul3_64(&x, &y, w);
        expect_secret_result("u512_mul3_64", &x);
        u512_set(&x, w);
        expect_secret_result("u512_set", &x);
        c = u512_bit(&y, 300); // a public index into secret bits
        expect_secret_result("u512_bit", &c);

        fp a = element(static_cast<uint64_t>(3 + k)), b = element(static_cast<uint64_t>(4 - k)), r;
        make_secret(&a);
        make_secret(&b);
        fp_add3(&r, &a, &b);
        expect_secret_result("fp_add3", &r);
        r = a;
        fp_add2(&r, &b);
        expect_secret_result("fp_add2", &r);
        fp_sub3(&r, &a, &b);
        expect_secret_result("fp_sub3", &r);
        r = a;
        fp_sub2(&r, &b);
        expect_secret_result("fp_sub2", &r);
        fp_mul3(&r, &a, &b);
        expect_secret_result("fp_mul3", &r);
        r = a;
        fp_mul2(&r, &b);
        expect_secret_result("fp_mul2", &r);
        fp_sq2(&r, &a);
        expect_secret_result("fp_sq2", &r);
        r = a;
        fp_sq1(&r);
        expect_secret_result("fp_sq1", &r);
        fp_enc(&r, &y); // any 512-bit integer
        expect_secret_result("fp_enc", &r);
        fp_dec(&x, &a);
        expect_secret_result("fp_dec", &x);
        fp_copy(&r, &a);
        expect_secret_result("fp_copy", &r);
        fp_set(&r, w);
        expect_secret_result("fp_set", &r);
        r = a;
        fp_inv(&r);
        expect_secret_result("fp_inv", &r);
        r = a;
        bool sq = fp_issquare(&r);
        expect_secret_result("fp_issquare", &r);
        expect_secret_result("fp_issquare result", &sq);

        // A secret condition over public, distinct records.
        fp s = element(5), t = element(6);
        bool swap = k == 1;
        make_secret(&swap);
        fp_cswap(&s, &t, swap);
        expect_secret_result("fp_cswap first", &s);
        expect_secret_result("fp_cswap second", &t);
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
    if (argc == 1) {
        run_operations();
        return failed ? 1 : 0;
    }
    u512 secret = words(0x1234567890abcdef, 41);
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
    std::fprintf(stderr, "usage: ct_fp [branch | index]\n");
    return 2;
}
