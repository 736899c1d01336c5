// Inputs shared by the timing program and the counting program, built on whichever
// copy of the library the program links.
#pragma once

#include <cstdint>

#include "csidh.h"
#include "mont.h"
#include "u512.h"

using namespace csidh;

// The starting curve y² = x³ + x as (A : C) = (0 : 1).
proj_point base_curve();

// (x : 1) for a uniformly random x: a point of the curve or of its twist.
proj_point random_point();

// A random scalar of exactly 511 bits (bit 510 set): a ladder of 511 steps.
u512 random_scalar_511();

// A point of order exactly ell on the supersingular curve A (C = 1), ell one of
// primes: [4·(p + 1)/(4·ell)] of random points until one is not at infinity.
// Aborts if the result is not killed by ell.
proj_point kernel_point(proj_point const *A, uint32_t ell);

// The public key of a fresh random private key.
public_key random_public_key();
