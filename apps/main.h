// The demonstration driver's printers.
#pragma once

#include "fp.h"
#include "u512.h"

// Prints the plain value of x as 128 lowercase hexadecimal digits, most significant
// first, with no line break.
void fp_print(csidh::fp const *x);

// Prints x as 128 lowercase hexadecimal digits, most significant first, with no line break.
void u512_print(csidh::u512 const *x);
