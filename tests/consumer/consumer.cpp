// One key exchange through the installed headers and library: two fresh private
// keys, their public keys, and the two shared secrets, which must agree. Built as a
// program, or with CONSUMER_MODULE as a shared object whose consumer_run a program
// calls (module_main.cpp).

#include <csidh/csidh.h>

#include <cstdio>
#include <cstring>

#ifndef CSIDH_FP_ASM
#error "the package did not pass on CSIDH_FP_ASM"
#endif
static_assert(CSIDH_FP_ASM == EXPECTED_FP_ASM, "CSIDH_FP_ASM differs from the installed build's");

#ifdef CONSUMER_MODULE
extern "C" int consumer_run()
#else
int main()
#endif
{
    using namespace csidh;
    private_key a, b;
    if (!csidh_private(&a) || !csidh_private(&b)) {
        std::puts("the random device failed");
        return 1;
    }
    if (!std::memcmp(&a, &b, sizeof a)) {
        std::puts("two fresh private keys are equal");
        return 1;
    }
    public_key pa, pb, sa, sb;
    if (!csidh::csidh(&pa, &base, &a) || !csidh::csidh(&pb, &base, &b) || !csidh::csidh(&sa, &pb, &a) ||
        !csidh::csidh(&sb, &pa, &b)) {
        std::puts("a public key was rejected");
        return 1;
    }
    if (std::memcmp(&sa, &sb, sizeof sa) || !std::memcmp(&sa, &base, sizeof sa)) {
        std::puts("the shared secrets differ or are the starting curve");
        return 1;
    }
    std::puts("shared secrets agree");
    return 0;
}
