// Shared pieces of the fuzz targets: a reader that turns the fuzzer's bytes into
// operands, and the report that ends a run when the library disagrees with GMP.
#pragma once

#include <gmpxx.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gmp_util.h"
#include "test_util.h"

// The oracle helpers the targets share with the tests.
using csidh_test::hex;
using csidh_test::mod;
using csidh_test::pow2;

// Reads the input front to back; past its end every byte reads as zero, so any
// input decodes to a complete sequence of commands.
class ByteReader {
public:
    ByteReader(uint8_t const *data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    // n bytes into out, zero-padded at the end of the input.
    void bytes(void *out, std::size_t n)
    {
        std::size_t const have = pos_ < size_ ? (size_ - pos_ < n ? size_ - pos_ : n) : 0;
        std::memset(out, 0, n);
        if (have)
            std::memcpy(out, data_ + pos_, have);
        pos_ += have;
    }

    uint64_t word()
    {
        uint8_t b[8];
        bytes(b, sizeof b);
        uint64_t w = 0;
        for (int i = 7; i >= 0; --i)
            w = (w << 8) | b[i];
        return w;
    }

    // The rest of the input, consumed.
    uint8_t const *rest(std::size_t *n)
    {
        uint8_t const *const p = data_ + (pos_ < size_ ? pos_ : size_);
        *n = pos_ < size_ ? size_ - pos_ : 0;
        pos_ = size_;
        return p;
    }

private:
    uint8_t const *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Ends the run with a report when ok is false; libFuzzer keeps the input that did it.
inline void require(bool ok, std::string const &what)
{
    if (ok)
        return;
    std::fprintf(stderr, "MISMATCH: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// 2⁻⁵¹² mod p, for the oracle of the 512-bit Montgomery product.
inline mpz_class const &gmp_R_inv()
{
    return csidh_test::gmp_set<csidh::params512>().R_inv;
}
