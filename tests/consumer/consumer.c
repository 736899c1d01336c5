/* One key exchange in C through the installed C interface (capi.h): two fresh
   private keys, their public keys, the two shared secrets and the two derived keys,
   which must agree, and a public key written as a typed text and read back. Linked
   by the C compiler, so that it fails when the library needs the C++ runtime. */

#include <csidh/capi.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    uint8_t a[37], b[37], pa[64], pb[64], sa[64], sb[64], ka[32], kb[32], back[64];
    size_t priv_bytes = 0, pub_bytes = 0, length = 0;
    int kind = -1, set = 0;
    char line[200], message[200];
    if (csidh_c_sizes(512, &priv_bytes, &pub_bytes) != CSIDH_C_OK || priv_bytes != sizeof a || pub_bytes != sizeof pa) {
        puts("unexpected sizes");
        return 1;
    }
    if (csidh_c_keygen(512, a) || csidh_c_keygen(512, b) || csidh_c_public(512, 0, pa, a) ||
        csidh_c_public(512, 0, pb, b) || csidh_c_shared(512, 0, sa, a, pb) || csidh_c_shared(512, 0, sb, b, pa) ||
        csidh_c_derive_key(512, ka, sa, pa, pb) || csidh_c_derive_key(512, kb, sb, pb, pa)) {
        puts("a call failed");
        return 1;
    }
    if (memcmp(sa, sb, sizeof sa) != 0 || memcmp(ka, kb, sizeof ka) != 0) {
        puts("shared secrets differ");
        return 1;
    }
    if (csidh_c_format_text(line, sizeof line, &length, CSIDH_C_PUBLIC_KEY, 512, pa) ||
        strncmp(line, "csidh512-public-key:", 20) != 0 ||
        csidh_c_parse_text(&kind, &set, back, sizeof back, message, sizeof message, 1U << CSIDH_C_PUBLIC_KEY, 512, line,
                           length) ||
        kind != CSIDH_C_PUBLIC_KEY || set != 512 || memcmp(back, pa, sizeof pa) != 0) {
        puts("the typed text did not read back");
        return 1;
    }
    puts("shared secrets agree");
    return 0;
}
