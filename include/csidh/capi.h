// A C interface to the key exchange, for callers that cannot use C++ templates: a
// program in C, Python through ctypes or Go through cgo. Every function takes the
// parameter set by its name (512, 1024, 1792, 2048 or 4096), its records as plain
// byte arrays the caller owns, output first, and returns a status code; nothing is
// allocated, and no state is kept between calls but the random source that
// csidh_c_set_random installs.
//
// Formats (formats.h): a private key is the set's record of 4-bit exponents (37, 65,
// 104, 81 and 81 bytes, csidh.h); a public key or shared secret is the plain value of
// the curve coefficient A, most significant byte first (64, 128, 224, 256 and 512
// bytes), which must be below p. The typed texts of the key tool are read and written
// here too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CSIDH_C_OK = 0,
    CSIDH_C_UNKNOWN_SET = 1,       // set is not 512, 1024, 1792, 2048 or 4096
    CSIDH_C_NOT_BELOW_P = 2,       // a public key whose value is p or more
    CSIDH_C_NOT_SUPERSINGULAR = 3, // a public key that fails validation
    CSIDH_C_EXPONENT_RANGE = 4,    // the constant-time exchange and an exponent outside −bound … bound
    CSIDH_C_BAD_TEXT = 5,          // a text that is not a value of the kind and set asked for
    CSIDH_C_BAD_ARGUMENT = 6,      // an unknown kind, or a buffer too small
    CSIDH_C_NULL_POINTER = 7,      // a pointer argument is null
    CSIDH_C_OVERLAP = 8,           // buffers that may not overlap do (csidh_c_sizes, csidh_c_parse_text)
    CSIDH_C_NO_RANDOM_DEVICE = 9,  // the system random device could not be opened
    CSIDH_C_RANDOM_FAILED = 10,    // a read of the device failed, or the caller's source did or
                                   // gave bytes of which no usable point or key could be made
};

// The kinds of values, for the typed texts (csidh512-secret-key:…, formats.h).
enum {
    CSIDH_C_SECRET_KEY = 0,
    CSIDH_C_BATCHED_SECRET_KEY = 1,
    CSIDH_C_PUBLIC_KEY = 2,
    CSIDH_C_SHARED_SECRET = 3,
    // A batched secret key of the first batched key spaces (a nibble per prime): its
    // text has the kind word of CSIDH_C_BATCHED_SECRET_KEY and the length tells it.
    CSIDH_C_BATCHED_SECRET_KEY_V1 = 4,
};

// Every function checks its arguments before it touches a buffer: an unknown set or
// a null pointer is a status, never a crash. On any failure each output buffer that
// is not null is zero, except that with CSIDH_C_UNKNOWN_SET, whose sizes are then
// unknown, nothing is written. Inputs are read into the library's own records before
// any output is written, so an output may overlap any input (the input is then
// overwritten, also on failure, when the output is cleared); the two exceptions,
// csidh_c_sizes and csidh_c_parse_text, refuse overlapping buffers with
// CSIDH_C_OVERLAP and write nothing.

// *private_bytes, *public_bytes = the sizes of the set's private key and public key.
// Both pointers are required and must differ (CSIDH_C_OVERLAP otherwise).
int csidh_c_sizes(int set, size_t *private_bytes, size_t *public_bytes);

// priv = a fresh private key, every exponent uniform on −bound … bound, from the
// random source (csidh_c_set_random). Its failure is CSIDH_C_NO_RANDOM_DEVICE or
// CSIDH_C_RANDOM_FAILED, with priv zero.
int csidh_c_keygen(int set, uint8_t *priv);

// CSIDH_C_OK when pub is below p; no other check (cheap).
int csidh_c_below_p(int set, uint8_t const *pub);

// CSIDH_C_OK when pub is below p and its curve is supersingular, by the one-ladder test
// of validate_fast (a curve that is not supersingular passes with probability below
// 2⁻²⁵¹). Variable-time (the key is public); draws one random point, none for the
// starting curve (so it may also fail as keygen does). Every exchange below validates
// the other party's key the same way.
int csidh_c_validate(int set, uint8_t const *pub);

// pub = the public key of priv. With variable_time = 0 every 4-bit exponent must lie
// in −bound … bound (CSIDH_C_EXPONENT_RANGE otherwise); the reference exchange takes
// them all. Either refuses a record whose padding nibble (the last byte's low one, for
// an odd number of primes, as in 1792) is not 0, with CSIDH_C_EXPONENT_RANGE. Draws random points: fails as keygen does
// when the source fails.
int csidh_c_public(int set, int variable_time, uint8_t *pub, uint8_t const *priv);

// shared = the shared secret of priv and the other party's public key other, which
// is validated first (other is required: NULL is CSIDH_C_NULL_POINTER). Exponents and
// random failures as for csidh_c_public. The library's own copies of the key and the
// secret are wiped before returning, the dead stack below this call included.
int csidh_c_shared(int set, int variable_time, uint8_t *shared, uint8_t const *priv, uint8_t const *other);

// The batched key space (csidh_ct_batched.h), in every set. *private_bytes = the size of
// its key record: a two's-complement byte per prime of the set, 74, 130, 207, 231 and
// 417 bytes (CSIDH_C_NULL_POINTER for a null pointer).
int csidh_c_batched_key_bytes(int set, size_t *private_bytes);

// priv = a fresh key drawn uniformly from the batched key space, a record of that size;
// and pub, shared as csidh_c_public and csidh_c_shared for such a key, by its own
// constant-time exchange (a key outside the batched key space gives
// CSIDH_C_EXPONENT_RANGE) unless variable_time, where the reference applies every
// exponent of the record as it is.
int csidh_c_keygen_batched(int set, uint8_t *priv);
int csidh_c_public_batched(int set, int variable_time, uint8_t *pub, uint8_t const *priv);
int csidh_c_shared_batched(int set, int variable_time, uint8_t *shared, uint8_t const *priv, uint8_t const *other);

// The keys of the first batched key spaces (the record of a nibble per prime, exponents
// within −7 … 7: the private-key size of 512, 1024 and 1792, 116 and 209 bytes in 2048
// and 4096), as the three above; such keys are no longer drawn.
int csidh_c_batched_v1_key_bytes(int set, size_t *private_bytes);
int csidh_c_public_batched_v1(int set, int variable_time, uint8_t *pub, uint8_t const *priv);
int csidh_c_shared_batched_v1(int set, int variable_time, uint8_t *shared, uint8_t const *priv, uint8_t const *other);

// Reads text[0 … n) as one typed text (or, without its prefix, as the first of secret
// key, public key, shared secret in kinds, its set known from its length): kinds is
// a mask of 1 << CSIDH_C_… bits, set is 0 for any set. On success *kind, *set and
// out[0 … bytes) = the value's bytes (out_size must hold the largest value asked for,
// else CSIDH_C_BAD_ARGUMENT). A public key or shared secret must be below p. On
// CSIDH_C_BAD_TEXT message holds the one-line reason (truncated to message_size,
// terminated). Branches on the text; on failure out, *kind and *set are zero and
// message is empty or the reason. out, message and text must not overlap.
int csidh_c_parse_text(int *kind, int *set, uint8_t *out, size_t out_size, char *message, size_t message_size,
                       unsigned kinds, int set_wanted, char const *text, size_t n);

// line = the typed text of a value of the kind and set with the given bytes, lower
// case, terminated, without a line feed; *length = its length. line_size must exceed
// the length, and a private key's padding nibble must be 0 (CSIDH_C_BAD_ARGUMENT
// otherwise). A public key or shared secret must be below p. Branch-free in the bytes
// but for the padding nibble.
int csidh_c_format_text(char *line, size_t line_size, size_t *length, int kind, int set, uint8_t const *bytes);

// key[0 … 32) = the key derived from the shared secret and the two parties' public
// keys (in either order), all three bytes of the set below p: SHAKE256 of a label,
// the set, the public keys in increasing order and the secret (formats.h).
int csidh_c_derive_key(int set, uint8_t *key, uint8_t const *shared, uint8_t const *public_a, uint8_t const *public_b);

// A source of random bytes the caller supplies: fill(context, buf, len) writes len
// bytes to buf and returns 0, or returns anything else when it cannot (the call that
// draws then fails with CSIDH_C_RANDOM_FAILED).
struct csidh_c_random {
    int (*fill)(void *context, uint8_t *buf, size_t len);
    void *context;
};

// Makes *source the library's source of random bytes for every later draw (key
// generation and the points that validation and the exchanges draw), in every
// thread; NULL restores the system random device, the default. The record stays the
// caller's and must outlive every call that may draw from it, including calls under
// way in other threads when it is replaced. fill is called from every thread that
// draws, concurrently when threads run exchanges at once: it must be safe for that.
// CSIDH_C_NULL_POINTER (and no change) when source->fill is null.
int csidh_c_set_random(struct csidh_c_random const *source);

#ifdef __cplusplus
}
#endif
