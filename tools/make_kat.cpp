// csidh_make_kat: writes the known-answer vectors (tests/vectors/kat.txt) to
// standard output, from a fixed seed, so that the file can be made again:
//
//     build/release/tools/csidh_make_kat > tests/vectors/kat.txt
//
// For each set and vector, two private keys are drawn from SHAKE256 of the seed,
// the space's stream label, the set and the vector's number: a box key exponent by
// exponent (rejection sampling of one byte onto −bound … bound), a batched key (of the
// current record, space batched, or of the first key spaces' nibbles, space
// batched-v1) by the library's batched key generation with that stream as its random
// source. The vector shows the first party's key, both public keys, the shared secret
// and the derived key, computed with the reference exchange for the box key space and
// with the batched action for batched keys. The format is described in
// docs/formats.md.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "check.h"
#include "csidh.h"
#include "csidh_ct_batched.h"
#include "formats.h"
#include "rng.h"
#include "sets.h"
#include "shake.h"

using namespace csidh;

namespace {

char const seed[] = "csidh-kat-v1";

// Vectors per set: fewer for the sets whose exchanges take seconds.
template <class S> constexpr int vectors_of = set_bits<S> <= 512 ? 3 : set_bits<S> < 2048 ? 2 : 1;

// Vectors of the batched key space per set.
constexpr int batched_vectors = 1;

// s = SHAKE256 of the seed, the space's name (none for the box space), the set, the
// vector's number and the party, ready to squeeze.
template <class S> void stream_of(shake256_state *s, char const *space, int v, int party)
{
    char label[64];
    int const n = std::snprintf(label, sizeof label, "%s%s %d %d %d", seed, space, set_bits<S>, v, party);
    CHECK(n > 0 && static_cast<std::size_t>(n) < sizeof label);
    shake256_init(s);
    shake256_absorb(s, label, static_cast<std::size_t>(n));
}

bool squeeze_into(void *context, void *buf, std::size_t len)
{
    shake256_squeeze(static_cast<shake256_state *>(context), static_cast<uint8_t *>(buf), len);
    return true;
}

// The private key of party (0 or 1) of vector v of set S.
template <class S> void key_of(private_key_t<S> *priv, int v, int party)
{
    shake256_state s;
    stream_of<S>(&s, "", v, party);
    constexpr unsigned range = 2 * S::bound + 1;
    constexpr unsigned limit = 256 - 256 % range;
    *priv = {};
    for (std::size_t i = 0; i < set_traits<S>::key_primes;) {
        uint8_t b;
        shake256_squeeze(&s, &b, 1);
        if (b >= limit)
            continue;
        int const e = static_cast<int>(b % range) - S::bound;
        auto const nibble = static_cast<uint8_t>(static_cast<unsigned>(e) & 0xf);
        priv->e[i / 2] = static_cast<uint8_t>(priv->e[i / 2] | (i % 2 ? nibble : nibble << 4));
        ++i;
    }
}

void print_field(char const *name, value_kind k, std::size_t set, uint8_t const *bytes)
{
    char line[max_text_line];
    std::size_t const n = format_text(line, k, set, bytes);
    std::printf("%s = %.*s", name, static_cast<int>(n), line);
}

// The exchange of each key space: the reference for a box key, the batched action for
// a batched key.
template <class S> bool apply(public_key_t<S> *out, public_key_t<S> const *in, private_key_t<S> const *priv)
{
    return static_cast<bool>(csidh::csidh(out, in, priv));
}

template <class S, batched_key_of<S> Key> bool apply(public_key_t<S> *out, public_key_t<S> const *in, Key const *priv)
{
    return static_cast<bool>(csidh_ct_batched(out, in, priv));
}

// Writes the record of vector v of the space: mine is the first party's key (bytes of
// the kind k), theirs the other party's.
template <class S, class K> void emit(char const *space, int v, value_kind k, K const *mine, K const *theirs)
{
    constexpr std::size_t set = set_index<S>;
    public_key_t<S> my_pub, their_pub, shared;
    CHECK(apply(&my_pub, &base_curve<S>, mine));
    CHECK(apply(&their_pub, &base_curve<S>, theirs));
    CHECK(apply(&shared, &their_pub, mine));
    uint8_t a[element_bytes<S>], b[element_bytes<S>], z[element_bytes<S>], key[derived_key_bytes];
    to_bytes(a, &my_pub);
    to_bytes(b, &their_pub);
    to_bytes(z, &shared);
    derive_key(key, &shared, &my_pub, &their_pub);
    char hex[2 * derived_key_bytes];
    format_hex(hex, key, sizeof key);

    std::printf("\nset = %d\nspace = %s\nvector = %d\n", set_bits<S>, space, v);
    print_field("secret-key", k, set, mine->e);
    print_field("public-key", value_kind::pubkey, set, a);
    print_field("other-public-key", value_kind::pubkey, set, b);
    print_field("shared-secret", value_kind::shared, set, z);
    std::printf("derived-key = %.*s\n", static_cast<int>(sizeof hex), hex);
}

template <class S> void vectors()
{
    for (int v = 0; v < vectors_of<S>; ++v) {
        private_key_t<S> mine, theirs;
        key_of(&mine, v, 0);
        key_of(&theirs, v, 1);
        emit<S>("box", v, value_kind::secret, &mine, &theirs);
    }
}

// The vectors of a batched record Key: its space's name and kind in the file, and the
// label of its stream (the first key spaces' vectors keep the label " batched" they
// were made with).
template <class S, class Key> void batched_vectors_of(char const *space, char const *label, value_kind k)
{
    if constexpr (has_batched_keyspace<S>)
        for (int v = 0; v < batched_vectors; ++v) {
            Key keys[2];
            for (int party = 0; party < 2; ++party) {
                shake256_state s;
                stream_of<S>(&s, label, v, party);
                random_source const source = {squeeze_into, &s};
                set_random_source(&source);
                CHECK(csidh_private_batched(&keys[party]));
                set_random_source(nullptr);
            }
            emit<S>(space, v, k, &keys[0], &keys[1]);
        }
}

} // namespace

int main()
{
    std::printf("# CSIDH known-answer vectors, written by: build/release/tools/csidh_make_kat > tests/vectors/kat.txt\n"
                "# (seed \"%s\"). Records of \"name = value\" lines, separated by blank lines; see\n"
                "# docs/formats.md for the fields and for how the derived key is computed.\n",
                seed);
    for_each_set([]<class S>() { vectors<S>(); });
    for_each_set([]<class S>() {
        batched_vectors_of<S, batched_private_key_v1_t<S>>("batched-v1", " batched", value_kind::batched_secret_v1);
    });
    for_each_set([]<class S>() {
        batched_vectors_of<S, batched_private_key_t<S>>("batched", " batched-v2", value_kind::batched_secret);
    });
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
