// The constant-time exchange under valgrind memcheck: the private key is marked
// undefined before the call, so memcheck reports every conditional jump and every
// memory address that depends on it, through the whole exchange (validation, the
// rounds, the isogenies, the field operations). The library copy this program links
// is built with CSIDH_CT_VALGRIND, which makes the action's two declassifications
// (the key-range verdict and the "kernel point at infinity" bit, both justified
// where they are made) tell memcheck that those values are public.
//
//   ct_csidh            csidh_ct on an undefined key, 512-bit set: memcheck must
//                       report nothing; the shared secret must come out undefined
//                       (the key reached the computation) and, once marked
//                       defined, equal the reference's.
//   ct_csidh reference  the reference csidh on the same undefined key: memcheck
//                       must report a jump that depends on it, which shows the
//                       check is live.
//   ct_csidh batched512, ct_csidh batched1024
//                       csidh_ct_batched on an undefined batched key (the
//                       declassified bits: the key-space verdict and each step's
//                       failure), checked the same way against the reference action
//                       on the same exponents.
//
// Outside valgrind the program refuses to run.

#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>

#include "check.h"
#include "csidh.h"
#include "csidh_ct.h"
#include "csidh_ct_batched.h"

using namespace csidh;

namespace {

template <class T> void make_secret(T *v)
{
    VALGRIND_MAKE_MEM_UNDEFINED(v, sizeof *v);
}

template <class T> void make_public(T *v)
{
    VALGRIND_MAKE_MEM_DEFINED(v, sizeof *v);
}

// True when some bit of *v is undefined; reads memcheck's validity bits, not *v.
template <class T> bool has_undefined_bits(T const *v)
{
    alignas(8) unsigned char vbits[sizeof *v];
    bool undefined = false;
    if (VALGRIND_GET_VBITS(v, vbits, sizeof *v) == 1)
        for (unsigned char b : vbits)
            undefined = undefined || b != 0;
    return undefined;
}

// The batched exchange of set S on an undefined key; 0 when it passes.
template <class S> int batched()
{
    batched_private_key_t<S> other, priv;
    CHECK(csidh_private_batched(&other));
    CHECK(csidh_private_batched(&priv));
    public_key_t<S> pub, expected;
    CHECK(action_ct_batched(&pub, &base_curve<S>, &other));
    private_key_t<S> box;
    static_assert(sizeof box == sizeof priv);
    std::memcpy(&box, &priv, sizeof box);
    CHECK(action(&expected, &pub, &box));

    make_secret(&priv);
    public_key_t<S> shared;
    bool const ok = static_cast<bool>(csidh_ct_batched(&shared, &pub, &priv));
    bool const reached = has_undefined_bits(&shared);
    make_public(&shared);
    int result = 0;
    if (!ok) {
        std::printf("csidh_ct_batched refused a valid exchange\n");
        result = 1;
    }
    if (!reached) {
        std::printf("the shared secret does not depend on the undefined key\n");
        result = 1;
    }
    if (std::memcmp(&shared, &expected, sizeof shared) != 0) {
        std::printf("csidh_ct_batched differs from the reference action\n");
        result = 1;
    }
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (!RUNNING_ON_VALGRIND) {
        std::fprintf(stderr, "ct_csidh: run under valgrind (memcheck)\n");
        return 2;
    }
    if (argc == 2 && std::strcmp(argv[1], "batched512") == 0)
        return batched<params512>();
    if (argc == 2 && std::strcmp(argv[1], "batched1024") == 0)
        return batched<params1024>();
    bool const reference = argc == 2 && std::strcmp(argv[1], "reference") == 0;
    if (argc > 2 || (argc == 2 && !reference)) {
        std::fprintf(stderr, "usage: ct_csidh [reference | batched512 | batched1024]\n");
        return 2;
    }

    // A public key made from a random key, then the secret key of the exchange
    // and its result by the reference, all while everything is defined.
    private_key other, priv;
    CHECK(csidh_private(&other));
    public_key pub, expected;
    CHECK(action(&pub, &base, &other));
    CHECK(csidh_private(&priv));
    if (!csidh::csidh(&expected, &pub, &priv)) {
        std::fprintf(stderr, "ct_csidh: the reference refused a valid public key\n");
        return 1;
    }

    make_secret(&priv);
    public_key shared;
    bool const ok = static_cast<bool>(reference ? csidh::csidh(&shared, &pub, &priv) : csidh_ct(&shared, &pub, &priv));
    if (reference)
        return 0; // the report is what counts

    bool const reached = has_undefined_bits(&shared);
    make_public(&shared);
    int status = 0;
    if (!ok) {
        std::printf("csidh_ct refused a valid exchange\n");
        status = 1;
    }
    if (!reached) {
        std::printf("the shared secret does not depend on the undefined key\n");
        status = 1;
    }
    if (std::memcmp(&shared, &expected, sizeof shared) != 0) {
        std::printf("csidh_ct differs from the reference\n");
        status = 1;
    }
    return status;
}
