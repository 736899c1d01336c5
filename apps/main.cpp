// One complete key exchange between Alice and Bob in one process: both private keys,
// both public keys and both shared secrets, each with the processor time its stage
// took, then whether the shared secrets agree. Arguments are ignored.

#include "main.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "check.h"
#include "csidh.h"

using namespace csidh;

void u512_print(u512 const *x)
{
    auto const *bytes = reinterpret_cast<unsigned char const *>(x->c);
    for (int i = 63; i >= 0; --i)
        std::printf("%02hhx", bytes[i]);
}

void fp_print(fp const *x)
{
    u512 plain;
    fp_dec(&plain, x);
    u512_print(&plain);
}

namespace {

// Prints a stage's label line with its processor time in milliseconds; the format
// leaves the cursor where the value goes.
void print_label(char const *format, clock_t start, clock_t end)
{
    std::printf(format, static_cast<double>(end - start) * 1000.0 / 1000000.0);
}

void print_private(private_key const *priv)
{
    for (uint8_t const b : priv->e)
        std::printf("%02hhx", b);
}

// The exit status for a failed stage: 1 when the random device cannot be opened, 2
// when a read of it fails or gives no data; nothing is printed for it. Nothing else
// can fail: the starting curve and the public keys made here pass validation.
int failure_status(status s)
{
    CHECK(s.random_failure());
    return s.code == status::no_random_device ? 1 : 2;
}

} // namespace

int main()
{
    using csidh::csidh; // the exchange, not its namespace
    private_key priv_alice, priv_bob;
    public_key pub_alice, pub_bob, shared_alice, shared_bob;
    clock_t t0, t1;

    // Each stage reads the clock right before and right after its operation (and its
    // check), so nothing printed is counted in a stage's time.
    std::printf("\n");

    t0 = clock();
    if (status const s = csidh_private(&priv_alice); !s)
        return failure_status(s);
    t1 = clock();
    print_label("Alice's private key   (%7.3lf ms):\n  ", t0, t1);
    print_private(&priv_alice);
    std::printf("\n\n");

    t0 = clock();
    if (status const s = csidh_private(&priv_bob); !s)
        return failure_status(s);
    t1 = clock();
    print_label("Bob's private key     (%7.3lf ms):\n  ", t0, t1);
    print_private(&priv_bob);
    std::printf("\n\n");

    t0 = clock();
    if (status const s = csidh(&pub_alice, &base, &priv_alice); !s)
        return failure_status(s);
    t1 = clock();
    print_label("Alice's public key    (%7.3lf ms):\n  ", t0, t1);
    fp_print(&pub_alice.A);
    std::printf("\n\n");

    t0 = clock();
    if (status const s = csidh(&pub_bob, &base, &priv_bob); !s)
        return failure_status(s);
    t1 = clock();
    print_label("Bob's public key      (%7.3lf ms):\n  ", t0, t1);
    fp_print(&pub_bob.A);
    std::printf("\n\n");

    t0 = clock();
    if (status const s = csidh(&shared_alice, &pub_bob, &priv_alice); !s)
        return failure_status(s);
    t1 = clock();
    print_label("Alice's shared secret (%7.3lf ms):\n  ", t0, t1);
    fp_print(&shared_alice.A);
    std::printf("\n\n");

    t0 = clock();
    if (status const s = csidh(&shared_bob, &pub_alice, &priv_bob); !s)
        return failure_status(s);
    t1 = clock();
    print_label("Bob's shared secret   (%7.3lf ms):\n  ", t0, t1);
    fp_print(&shared_bob.A);
    std::printf("\n\n");

    std::printf("    ");
    if (!std::memcmp(&shared_alice, &shared_bob, sizeof(public_key)))
        std::printf("\33[32mequal.\33[0m\n");
    else
        std::printf("\33[31mNOT EQUAL!\33[0m\n");
    std::printf("\n");
    std::printf("\n");

    return 0;
}
