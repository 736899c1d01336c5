#include "isog.h"

#include "check.h"

namespace csidh {

// Interim: one reference xISOG per point (each recomputes the kernel's multiples).
template <class S> void isog<S>::velu(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell)
{
    pt const domain = *A;
    pt dummy = *K;
    if (n == 0)
        xISOG(A, &dummy, K, ell);
    for (std::size_t i = 0; i < n; ++i) {
        *A = domain;
        xISOG(A, &pts[i], K, ell);
    }
}

template <class S> void isog<S>::sqrt_velu(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell)
{
    velu(A, pts, n, K, ell);
}

template <class S> void isog<S>::points(pt *A, pt pts[], std::size_t n, pt const *K, uint32_t ell)
{
    velu(A, pts, n, K, ell);
}

template struct isog<params512>;
template struct isog<params1024>;
template struct isog<params1792>;

} // namespace csidh
