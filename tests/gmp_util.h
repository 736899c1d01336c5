// The names the 512-bit tests use from test_util.h, at global scope: to_mpz,
// from_mpz<T>, gmp_p(), gmp_R(), gmp_enc and gmp_dec (the 512-bit set by default).
#pragma once

#include "test_util.h"

using csidh_test::from_mpz;
using csidh_test::gmp_dec;
using csidh_test::gmp_enc;
using csidh_test::gmp_p;
using csidh_test::gmp_R;
using csidh_test::to_mpz;
