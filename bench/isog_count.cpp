// Field multiplications and squarings of the isogeny formulas with two points pushed,
// from the copy of the library built with counters.
//
// Usage: isog_count   Prints one line per set, formula and degree: mul, sq, mul + sq.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "check.h"
#include "fp.h"
#include "isog.h"
#include "mont.h"

using namespace csidh;

namespace {

// A point of order ell on y² = x³ + x (as in bench_isog.cpp).
template <class S> proj_t<S> kernel_point(proj_t<S> const *E, uint32_t ell)
{
    uint_of<S> cofactor;
    uint_set(&cofactor, 4);
    for (uint32_t l : S::primes)
        if (l != ell)
            uint_mul3_64(&cofactor, &cofactor, l);
    for (;;) {
        proj_t<S> R = {fp_zero<S>, fp_one<S>}, K;
        CHECK(fp_random(&R.x));
        xMUL(&K, E, &R, &cofactor);
        if (std::memcmp(&K.z, &fp_zero<S>, sizeof K.z) != 0)
            return K;
    }
}

template <class S> void count(char const *set, uint32_t ell)
{
    proj_t<S> const E = {fp_zero<S>, fp_one<S>};
    proj_t<S> const K = kernel_point(&E, ell);
    struct Named {
        char const *name;
        void (*f)(proj_t<S> *, proj_t<S>[], std::size_t, proj_t<S> const *, uint32_t);
    };
    Named const formulas[] = {{"velu", isogeny_velu<S>}, {"sqrt_velu", isogeny_sqrt_velu<S>}};
    for (Named const &fm : formulas) {
        proj_t<S> A = E, P[2] = {K, K};
        CHECK(fp_random(&P[0].x));
        CHECK(fp_random(&P[1].x));
        fp_counts = {};
        fm.f(&A, P, 2, &K, ell);
        fp_op_counts const c = fp_counts;
        std::printf("%-5s %-10s %5u %8llu %8llu %8llu\n", set, fm.name, ell, static_cast<unsigned long long>(c.mul),
                    static_cast<unsigned long long>(c.sq), static_cast<unsigned long long>(c.mul + c.sq));
    }
}

} // namespace

int main()
{
    std::printf("# set   formula    degree      mul       sq   mul+sq\n");
    for (uint32_t ell : params512::primes)
        count<params512>("512", ell);
    for (uint32_t ell : {3u, 983u})
        count<params1024>("1024", ell);
    for (uint32_t ell : {3u, 1619u})
        count<params1792>("1792", ell);
    return 0;
}
