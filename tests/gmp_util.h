// Conversions between the library's records and GMP integers, for the oracles.
#pragma once

#include <gmpxx.h>

#include <cstring>

#include "fp.h"
#include "u512.h"

using namespace csidh;

inline mpz_class to_mpz(uint64_t const (&w)[8])
{
    mpz_class r;
    mpz_import(r.get_mpz_t(), 8, -1, sizeof(uint64_t), 0, 0, w);
    return r;
}
inline mpz_class to_mpz(u512 const &x)
{
    return to_mpz(x.c);
}
inline mpz_class to_mpz(fp const &x)
{
    return to_mpz(x.c);
}

// The low 512 bits of v (v must be non-negative).
template <class T> inline T from_mpz(mpz_class const &v)
{
    T r{};
    mpz_class m = v;
    mpz_fdiv_r_2exp(m.get_mpz_t(), m.get_mpz_t(), 512);
    std::size_t n = 0;
    mpz_export(r.c, &n, -1, sizeof(uint64_t), 0, 0, m.get_mpz_t());
    return r;
}

// p = 4·∏ primes − 1, computed independently of the field module's constant.
inline mpz_class const &gmp_p()
{
    static mpz_class const p = [] {
        static unsigned const ell[] = {3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,
                                       59,  61,  67,  71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127,
                                       131, 137, 139, 149, 151, 157, 163, 167, 173, 179, 181, 191, 193, 197, 199,
                                       211, 223, 227, 229, 233, 239, 241, 251, 257, 263, 269, 271, 277, 281, 283,
                                       293, 307, 311, 313, 317, 331, 337, 347, 349, 353, 359, 367, 373, 587};
        mpz_class prod = 4;
        for (unsigned l : ell)
            prod *= l;
        return mpz_class(prod - 1);
    }();
    return p;
}

// R = 2⁵¹² and the Montgomery maps between plain integers and representatives.
inline mpz_class gmp_R()
{
    mpz_class r;
    mpz_ui_pow_ui(r.get_mpz_t(), 2, 512);
    return r;
}
inline fp gmp_enc(mpz_class const &v)
{
    mpz_class r = (v * gmp_R()) % gmp_p();
    if (r < 0)
        r += gmp_p();
    return from_mpz<fp>(r);
}
inline mpz_class gmp_dec(fp const &x)
{
    mpz_class rinv;
    mpz_class const R = gmp_R();
    mpz_invert(rinv.get_mpz_t(), R.get_mpz_t(), gmp_p().get_mpz_t());
    return mpz_class((to_mpz(x) * rinv) % gmp_p());
}
