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
//   ct_csidh batched512, ct_csidh batched1024, ct_csidh batched512_v1
//                       csidh_ct_batched on an undefined batched key (v1: of the
//                       first key space's record and table; the
//                       declassified bits: the key-space verdict and each step's
//                       failure), checked the same way against the reference action
//                       on the same exponents.
//   ct_csidh batched512_rejected_coins
//                       the same at 512 with every step's coins refused at their first
//                       draw (coin_rejecting_source), so that their rejection path,
//                       rare with fresh draws, runs under memcheck at every step.
//   ct_csidh masked_isogeny
//                       the masked √élu (isogeny_sqrt_velu_masked) for every degree of
//                       a batch of the 512-bit set's largest primes and one of the
//                       1024-bit set's, on an undefined degree, kernel point and points:
//                       memcheck must report nothing, the results must come out
//                       undefined and, once marked defined, equal √élu's at that degree.
//   ct_csidh plain_isogeny
//                       the plain √élu on an undefined degree: memcheck must report a
//                       jump that depends on it, which shows that check is live.
//
// Outside valgrind the program refuses to run.

#include <valgrind/memcheck.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "check.h"
#include "csidh.h"
#include "csidh_ct.h"
#include "csidh_ct_batched.h"
#include "isog.h"
#include "mont.h"
#include "rng.h"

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

// A random source for the batched exchange that sends every step's coins down their
// rejection path, which fresh draws take in about one exchange in two hundred: a draw of
// several words but less than a field element (a batch's coins, one word per prime and
// one for a dummy) is answered with all ones, which every coin refuses, and every other
// draw (Elligator's field elements, the coins' single-word redraws) comes from the
// system device.
struct coin_rejecting_source {
    std::size_t element_bytes = 0;
    long forced = 0;
    static bool fill(void *context, void *buf, std::size_t len)
    {
        auto *self = static_cast<coin_rejecting_source *>(context);
        if (len > sizeof(uint32_t) && len < self->element_bytes) {
            std::memset(buf, 0xff, len);
            ++self->forced;
            return true;
        }
        std::FILE *const device = std::fopen("/dev/urandom", "rb");
        bool const ok = device != nullptr && std::fread(buf, 1, len, device) == len;
        if (device != nullptr)
            std::fclose(device);
        return ok;
    }
};

// The batched exchange of set S on an undefined key; 0 when it passes. With
// reject_coins, under coin_rejecting_source, which must have forced some draws.
template <class S, class Key = batched_private_key_t<S>> int batched(bool reject_coins = false)
{
    Key other, priv;
    CHECK(csidh_private_batched(&other));
    CHECK(csidh_private_batched(&priv));
    public_key_t<S> pub, expected;
    CHECK(action_ct_batched(&pub, &base_curve<S>, &other));
    CHECK(action(&expected, &pub, &priv));

    coin_rejecting_source rejecting;
    rejecting.element_bytes = sizeof(fp_t<S>);
    random_source const source = {coin_rejecting_source::fill, &rejecting};
    if (reject_coins)
        set_random_source(&source);
    make_secret(&priv);
    public_key_t<S> shared;
    bool const ok = static_cast<bool>(csidh_ct_batched(&shared, &pub, &priv));
    bool const reached = has_undefined_bits(&shared);
    make_public(&shared);
    set_random_source(nullptr);
    int result = 0;
    if (!ok) {
        std::printf("csidh_ct_batched refused a valid exchange\n");
        result = 1;
    }
    if (reject_coins && rejecting.forced == 0) {
        std::printf("no coin was drawn through the rejecting source\n");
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

// A point of order ell on the starting curve or its twist: a random x times every other
// prime and 4, drawn again while that is infinity.
template <class S> proj_t<S> point_of_order(proj_t<S> const *E, uint32_t ell)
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

// The masked √élu for every degree of the batch of primes lo … hi of set S, everything
// secret undefined; 0 when it passes.
template <class S> int masked_isogeny(std::size_t lo, std::size_t hi)
{
    int result = 0;
    proj_t<S> const E = {fp_zero<S>, fp_one<S>};
    for (std::size_t i = lo; i <= hi; ++i) {
        uint32_t ell = S::primes[i];
        proj_t<S> K = point_of_order(&E, ell), pts[3];
        for (proj_t<S> &P : pts) {
            P = {fp_zero<S>, fp_one<S>};
            CHECK(fp_random(&P.x));
        }
        proj_t<S> A_ref = E, ref[3] = {pts[0], pts[1], pts[2]};
        isogeny_sqrt_velu(&A_ref, ref, 3, &K, ell);

        proj_t<S> A = E;
        make_secret(&ell);
        make_secret(&K);
        make_secret(&pts);
        isogeny_sqrt_velu_masked(&A, pts, 3, &K, S::primes[lo], S::primes[hi], ell);
        bool const reached = has_undefined_bits(&A) && has_undefined_bits(&pts);
        make_public(&A);
        make_public(&pts);
        make_public(&ell);
        if (!reached) {
            std::printf("degree %u: the results do not depend on the undefined inputs\n", ell);
            result = 1;
        }
        // The same curve and points projectively: X·Z' = X'·Z.
        auto same = [](proj_t<S> const &P, proj_t<S> const &Q) {
            fp_t<S> l, r;
            fp_mul3(&l, &P.x, &Q.z);
            fp_mul3(&r, &Q.x, &P.z);
            return std::memcmp(&l, &r, sizeof l) == 0 && fp_is_zero(&P.z) == 0;
        };
        bool ok = same(A, A_ref);
        for (std::size_t k = 0; k < 3; ++k)
            ok = ok && same(pts[k], ref[k]);
        if (!ok) {
            std::printf("degree %u: the masked isogeny differs from the plain one\n", ell);
            result = 1;
        }
    }
    return result;
}

// The plain √élu on an undefined degree (memcheck must report it).
int plain_isogeny()
{
    proj_point const E = {fp_zero<params512>, fp_one<params512>};
    uint32_t ell = params512::primes[70];
    proj_point K = point_of_order(&E, ell), A = E;
    make_secret(&ell);
    isogeny_sqrt_velu<params512>(&A, nullptr, 0, &K, ell);
    return 0;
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
    if (argc == 2 && std::strcmp(argv[1], "batched512_v1") == 0)
        return batched<params512, batched_private_key_v1_t<params512>>();
    if (argc == 2 && std::strcmp(argv[1], "batched512_rejected_coins") == 0)
        return batched<params512>(true);
    if (argc == 2 && std::strcmp(argv[1], "masked_isogeny") == 0) {
        std::size_t const n512 = set_traits<params512>::num_primes, n1024 = set_traits<params1024>::num_primes;
        return masked_isogeny<params512>(n512 - 6, n512 - 1) | masked_isogeny<params1024>(n1024 - 9, n1024 - 6);
    }
    if (argc == 2 && std::strcmp(argv[1], "plain_isogeny") == 0)
        return plain_isogeny();
    bool const reference = argc == 2 && std::strcmp(argv[1], "reference") == 0;
    if (argc > 2 || (argc == 2 && !reference)) {
        std::fprintf(
            stderr,
            "usage: ct_csidh [reference | batched512 | batched1024 | batched512_v1 | batched512_rejected_coins | "
            "masked_isogeny | plain_isogeny]\n");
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
