// A C interface to the key exchange, for callers that cannot use C++ templates: a
// program in C, or Python through ctypes. Every function takes the parameter set
// by its name (512, 1024 or 1792), its records as plain byte arrays the caller
// owns, output first, and returns a status code; nothing is allocated and no state
// is kept between calls.
//
// Formats (formats.h): a private key is the set's record of 4-bit exponents (37, 65
// or 104 bytes, csidh.h); a public key or shared secret is the plain value of the
// curve coefficient A, most significant byte first (64, 128 or 224 bytes), which must
// be below p. The typed texts of the key tool are read and written here too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CSIDH_C_OK = 0,
    CSIDH_C_UNKNOWN_SET = 1,       // set is not 512, 1024 or 1792
    CSIDH_C_NOT_BELOW_P = 2,       // a public key whose value is p or more
    CSIDH_C_NOT_SUPERSINGULAR = 3, // a public key that fails validation
    CSIDH_C_EXPONENT_RANGE = 4,    // the constant-time exchange and an exponent outside −bound … bound
    CSIDH_C_BAD_TEXT = 5,          // a text that is not a value of the kind and set asked for
    CSIDH_C_BAD_ARGUMENT = 6,      // an unknown kind, or a buffer too small
};

// The kinds of values, for the typed texts (csidh512-secret-key:…, formats.h).
enum {
    CSIDH_C_SECRET_KEY = 0,
    CSIDH_C_BATCHED_SECRET_KEY = 1,
    CSIDH_C_PUBLIC_KEY = 2,
    CSIDH_C_SHARED_SECRET = 3,
};

// *private_bytes, *public_bytes = the sizes of the set's private key and public key.
int csidh_c_sizes(int set, size_t *private_bytes, size_t *public_bytes);

// priv = a fresh private key, every exponent uniform on −bound … bound.
int csidh_c_keygen(int set, uint8_t *priv);

// CSIDH_C_OK when pub is below p; no other check (cheap).
int csidh_c_below_p(int set, uint8_t const *pub);

// CSIDH_C_OK when pub is below p and its curve is supersingular. Variable-time
// (the key is public); draws random points.
int csidh_c_validate(int set, uint8_t const *pub);

// pub = the public key of priv. With variable_time = 0 and the constant-time
// exchange built in, every 4-bit exponent must lie in −bound … bound
// (CSIDH_C_EXPONENT_RANGE otherwise); the reference exchange takes them all.
// On failure pub is zero.
int csidh_c_public(int set, int variable_time, uint8_t *pub, uint8_t const *priv);

// shared = the shared secret of priv and the other party's public key other, which
// is validated first. Exponents as for csidh_c_public. shared may not overlap priv
// or other; on failure it is zero. The library's own copies of the key and the
// secret are wiped before returning, the dead stack below this call included.
int csidh_c_shared(int set, int variable_time, uint8_t *shared, uint8_t const *priv, uint8_t const *other);

// Reads text[0 … n) as one typed text (or, without its prefix, as the first of secret
// key, public key, shared secret in kinds, its set known from its length): kinds is
// a mask of 1 << CSIDH_C_… bits, set is 0 for any set. On success *kind, *set and
// out[0 … bytes) = the value's bytes (out_size must hold the largest value asked for,
// else CSIDH_C_BAD_ARGUMENT). A public key or shared secret must be below p. On
// CSIDH_C_BAD_TEXT message holds the one-line reason (truncated to message_size,
// terminated). Branches on the text; on failure out holds no part of the value.
int csidh_c_parse_text(int *kind, int *set, uint8_t *out, size_t out_size, char *message, size_t message_size,
                       unsigned kinds, int set_wanted, char const *text, size_t n);

// line = the typed text of a value of the kind and set with the given bytes, lower
// case, terminated, without a line feed; *length = its length. line_size must exceed
// the length (CSIDH_C_BAD_ARGUMENT otherwise). A public key or shared secret must be
// below p. Branch-free in the bytes.
int csidh_c_format_text(char *line, size_t line_size, size_t *length, int kind, int set, uint8_t const *bytes);

// key[0 … 32) = the key derived from the shared secret and the two parties' public
// keys (in either order), all three bytes of the set below p: SHAKE256 of a label,
// the set, the public keys in increasing order and the secret (formats.h).
int csidh_c_derive_key(int set, uint8_t *key, uint8_t const *shared, uint8_t const *public_a, uint8_t const *public_b);

#ifdef __cplusplus
}
#endif
