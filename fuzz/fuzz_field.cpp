// Fuzzes the integer and prime-field operations of every parameter set against GMP.
//
// The input is a sequence of commands. The command byte names the operation (its
// value mod 10) and the set (its value / 10 mod 3: 512, 1024, 1792, so that the
// bytes 0 … 9 are the 512-bit commands); then come how its output is placed
// relative to its inputs (a separate record, or the same record as one or both
// inputs) and its operands, 8·N bytes for a raw N-word operand. Every result, carry
// and borrow is compared with GMP's, and inputs that are not the output must keep
// their values. Operands are brought into each operation's contract: field inputs
// are reduced mod p, except the first factor of fp_mul3 and fp_mul2 and the inputs
// of fp_enc and fp_dec, which may be any N-word integer.
#include <gmpxx.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "fp.h"
#include "fuzz_util.h"
#include "scripted_rng.h"
#include "test_util.h"
#include "u512.h"

using namespace csidh;
using namespace csidh_test;

namespace {

template <class S> struct field_fuzz {
    using el = fp_t<S>;
    using uint = uint_of<S>;
    static constexpr std::size_t N = set_traits<S>::words;
    static constexpr unsigned long B = 64 * N;

    static derived_set const &set() { return gmp_set<S>(); }
    static mpz_class const &P() { return set().p; }
    static mpz_class const &R() { return set().R; }

    // The Montgomery product and the map from plain values to representatives.
    static mpz_class mont(mpz_class const &a, mpz_class const &b) { return mod(a * b * set().R_inv, P()); }
    static mpz_class enc(mpz_class const &v) { return mod(v * R(), P()); }

    static std::string name(char const *op) { return "p" + std::to_string(B) + " " + op; }

    // An N-word operand. The first byte picks its shape, so that the values next to
    // 0, p, 2p and 2⁶⁴ᴺ and the representatives of small field elements (one, ±2, −1)
    // turn up without a search for them.
    static mpz_class operand(ByteReader &in)
    {
        uint8_t const tag = in.byte();
        mpz_class v;
        switch (tag % 6) {
        case 0: {
            uint raw;
            in.bytes(&raw, sizeof raw);
            v = to_mpz(raw);
            break;
        }
        case 1:
            v = from_word(in.word());
            break;
        case 2: // k·p + d for k = 0, 1, 2 and |d| ≤ 128 (below zero wraps to just under 2⁶⁴ᴺ)
            v = P() * (tag / 6 % 3) + static_cast<int8_t>(in.byte());
            break;
        case 3:
            v = R() - 1 - from_word(in.word());
            break;
        case 4: { // the representative of ±w
            mpz_class const w = from_word(in.word() >> 1);
            v = enc(tag & 0x80 ? mpz_class(-w) : w);
            break;
        }
        default: { // p with one bit flipped
            mpz_class bit = 0;
            mpz_setbit(bit.get_mpz_t(), in.word() % B);
            v = P() ^ bit;
            break;
        }
        }
        return mod(v, R());
    }

    static mpz_class reduced(ByteReader &in) { return mod(operand(in), P()); }

    // Runs x = f(y, z) in placement m (the index into aliasings) on records of
    // type Rec, and checks the output, the carry or borrow, and the inputs that are
    // not the output. When m makes y and z one record, z is y.
    template <class Rec, class Op> static void run3(std::string const &op, unsigned m, Op call, mpz_class const &y,
                                                    mpz_class const &z, mpz_class const &garbage, mpz_class const &want,
                                                    bool want_flag = false)
    {
        aliasing const &al = aliasings[m];
        auto const o = run_aliased(al, call, from_mpz<Rec>(y), from_mpz<Rec>(z), from_mpz<Rec>(garbage));
        std::string const what = op + " (" + al.name + ") of " + hex(y) + ", " + hex(z);
        require(to_mpz(o.x) == want, what + ": got " + hex(to_mpz(o.x)) + ", want " + hex(want));
        require(o.flag == want_flag, what + ": flag " + std::to_string(o.flag) + ", want " + std::to_string(want_flag));
        require(o.inputs_kept, what + ": an input that is not the output changed");
    }

    // uint_add3 and uint_sub3: the value mod 2⁶⁴ᴺ and the carry or borrow.
    static void integer_add_sub(ByteReader &in, bool sub)
    {
        unsigned const m = in.byte() % 5;
        mpz_class const y = operand(in);
        mpz_class const z = aliasings[m].same_inputs ? y : operand(in);
        mpz_class const exact = sub ? mpz_class(y - z) : mpz_class(y + z);
        bool const flag = sub ? y < z : exact >= R();
        mpz_class const garbage = operand(in);
        if (sub)
            run3<uint>(name("uint_sub3"), m, uint_sub3<N>, y, z, garbage, mod(exact, R()), flag);
        else
            run3<uint>(name("uint_add3"), m, uint_add3<N>, y, z, garbage, mod(exact, R()), flag);
    }

    static void integer_mul_word(ByteReader &in)
    {
        bool const in_place = in.byte() & 1;
        mpz_class const y = operand(in);
        uint64_t const w = in.word();
        uint x = from_mpz<uint>(operand(in)), ry = from_mpz<uint>(y);
        uint *const out = in_place ? &ry : &x;
        uint_mul3_64(out, &ry, w);
        mpz_class const want = mod(y * from_word(w), R());
        std::string const what =
            name("uint_mul3_64") + (in_place ? " in place" : "") + " of " + hex(y) + " by " + hex(from_word(w));
        require(to_mpz(*out) == want, what + ": got " + hex(to_mpz(*out)) + ", want " + hex(want));
        if (!in_place)
            require(to_mpz(ry) == y, what + ": input changed");
    }

    static void integer_set_bit(ByteReader &in)
    {
        mpz_class const old = operand(in);
        uint64_t const v = in.word();
        uint x = from_mpz<uint>(old);
        uint_set(&x, v);
        require(to_mpz(x) == from_word(v), name("uint_set") + "(" + hex(from_word(v)) + ") over " + hex(old));

        uint64_t const k = in.word() % B;
        mpz_class const y = operand(in);
        uint const ry = from_mpz<uint>(y);
        require(uint_bit(&ry, k) == (mpz_tstbit(y.get_mpz_t(), k) != 0),
                name("uint_bit") + "(" + hex(y) + ", " + std::to_string(k) + ")");
    }

    // The two- and one-record forms, shaped as x = f(y, z) for run3.
    static void add2(el *x, el const *y, el const *) { fp_add2(x, y); }
    static void sub2(el *x, el const *, el const *z) { fp_sub2(x, z); }
    static void mul2(el *x, el const *y, el const *) { fp_mul2(x, y); }
    static void sq2(el *x, el const *y, el const *) { fp_sq2(x, y); }
    static void sq1(el *x, el const *, el const *) { fp_sq1(x); }

    static void field_add_sub(ByteReader &in, bool sub)
    {
        unsigned const m = in.byte() % 6; // 5: the two-record form fp_add2 / fp_sub2
        bool const same = m < 5 && aliasings[m].same_inputs;
        mpz_class const y = reduced(in);
        mpz_class const z = same ? y : reduced(in);
        mpz_class const garbage = operand(in);
        constexpr unsigned x_is_y = 1, x_is_z = 2;
        if (m == 5) {
            // fp_add2(x, y): x = x + y; fp_sub2(x, y): x = x − y.
            if (sub)
                run3<el>(name("fp_sub2"), x_is_y, sub2, y, z, garbage, mod(y - z, P()));
            else
                run3<el>(name("fp_add2"), x_is_z, add2, y, z, garbage, mod(z + y, P()));
            return;
        }
        if (sub)
            run3<el>(name("fp_sub3"), m, fp_sub3<S>, y, z, garbage, mod(y - z, P()));
        else
            run3<el>(name("fp_add3"), m, fp_add3<S>, y, z, garbage, mod(y + z, P()));
    }

    static void field_mul(ByteReader &in)
    {
        unsigned const form = in.byte() % 8; // 0 … 4: fp_mul3 placements, 5: fp_mul2, 6: fp_sq2, 7: fp_sq1
        mpz_class const garbage = operand(in);
        constexpr unsigned x_is_z = 2, y_is_z = 3, all_one = 4;
        if (form <= all_one) {
            // The first factor may be any N-word integer unless it is also the second.
            bool const shared = aliasings[form].same_inputs;
            mpz_class const y = shared ? reduced(in) : operand(in);
            mpz_class const z = shared ? y : reduced(in);
            run3<el>(name("fp_mul3"), form, fp_mul3<S>, y, z, garbage, mont(y, z));
        } else if (form == 5) {
            // fp_mul2(x, y): x = y·x, x the second factor (below p), y any N-word integer.
            mpz_class const y = operand(in);
            mpz_class const x = reduced(in);
            run3<el>(name("fp_mul2"), x_is_z, mul2, y, x, garbage, mont(y, x));
        } else if (form == 6) {
            bool const in_place = in.byte() & 1;
            mpz_class const y = reduced(in);
            run3<el>(name("fp_sq2"), in_place ? all_one : y_is_z, sq2, y, y, garbage, mont(y, y));
        } else {
            mpz_class const y = reduced(in);
            run3<el>(name("fp_sq1"), all_one, sq1, y, y, garbage, mont(y, y));
        }
    }

    // fp_enc and fp_dec on separate records (their types differ), any N-word input.
    static void field_enc_dec(ByteReader &in)
    {
        mpz_class const garbage = operand(in);
        mpz_class const y = operand(in);
        if (in.byte() & 1) {
            el const ry = from_mpz<el>(y);
            uint x = from_mpz<uint>(garbage);
            fp_dec(&x, &ry);
            std::string const what = name("fp_dec") + " of " + hex(y);
            require(to_mpz(x) == mont(y, 1), what + ": got " + hex(to_mpz(x)) + ", want " + hex(mont(y, 1)));
            require(to_mpz(ry) == y, what + ": input changed");
        } else {
            uint const ry = from_mpz<uint>(y);
            el x = from_mpz<el>(garbage);
            fp_enc(&x, &ry);
            std::string const what = name("fp_enc") + " of " + hex(y);
            require(to_mpz(x) == enc(y), what + ": got " + hex(to_mpz(x)) + ", want " + hex(enc(y)));
            require(to_mpz(ry) == y, what + ": input changed");
        }
    }

    static void field_copy_set_swap(ByteReader &in)
    {
        mpz_class const y = reduced(in);
        el x = from_mpz<el>(operand(in));
        el const ry = from_mpz<el>(y);
        fp_copy(&x, &ry);
        require(to_mpz(x) == y, name("fp_copy") + " of " + hex(y));

        uint64_t const v = in.word();
        fp_set(&x, v);
        require(to_mpz(x) == enc(from_word(v)), name("fp_set") + "(" + hex(from_word(v)) + ")");

        uint8_t const c = in.byte();
        bool const swap = c & 1, same = c & 2;
        mpz_class const a = reduced(in), b = same ? a : reduced(in);
        el ra = from_mpz<el>(a), rb = from_mpz<el>(b);
        fp_cswap(&ra, same ? &ra : &rb, swap);
        std::string const what = name("fp_cswap") + "(" + hex(a) + ", " + hex(b) + ", " + std::to_string(swap) + ")" +
                                 (same ? " on one record" : "");
        require(to_mpz(ra) == (swap ? b : a), what + ": first");
        if (!same)
            require(to_mpz(rb) == (swap ? a : b), what + ": second");
    }

    // An exponentiation of the larger sets costs as much as hundreds of other
    // commands under the sanitizers; *budget of them run per input, the others are
    // decoded and skipped (their multiplications are fuzzed directly).
    static void field_inv_issquare(ByteReader &in, int *budget)
    {
        mpz_class const y = reduced(in);
        el x = from_mpz<el>(y);
        bool const inverse = in.byte() & 1;
        if (N > 8 && (*budget)-- <= 0)
            return;
        if (inverse) {
            // The representative of (y·R⁻¹)⁻¹ is y⁻¹·R²; zero stays zero.
            mpz_class want = 0;
            if (y != 0) {
                mpz_invert(want.get_mpz_t(), y.get_mpz_t(), P().get_mpz_t());
                want = mod(want * R() * R(), P());
            }
            fp_inv(&x);
            require(to_mpz(x) == want,
                    name("fp_inv") + " of " + hex(y) + ": got " + hex(to_mpz(x)) + ", want " + hex(want));
        } else {
            mpz_class const plain = mont(y, 1);
            int const symbol = mpz_legendre(plain.get_mpz_t(), P().get_mpz_t());
            mpz_class const want = symbol == 0 ? mpz_class(0) : symbol == 1 ? enc(1) : enc(-1);
            bool const square = fp_issquare(&x);
            std::string const what = name("fp_issquare") + " of " + hex(y);
            require(square == (symbol == 1), what + ": result");
            require(to_mpz(x) == want, what + ": left " + hex(to_mpz(x)) + ", want " + hex(want));
        }
    }

    // fp_random on scripted draws: the first draw whose low pbits bits are below p
    // is the result, after one request of 8·N bytes per draw; draws past the script
    // come from the scripted source's own stream and are only checked for being
    // reduced.
    static void field_random(ByteReader &in)
    {
        std::size_t const draws = 1 + in.byte() % 4;
        rng_reset(in.word());
        std::size_t accepted = draws;
        mpz_class want;
        std::string what = name("fp_random") + " on";
        for (std::size_t i = 0; i < draws; ++i) {
            mpz_class const d = operand(in);
            uint const raw = from_mpz<uint>(d);
            rng_script(&raw, sizeof raw);
            mpz_class const low = mod(d, pow2(set().pbits));
            if (accepted == draws && low < P()) {
                accepted = i;
                want = low;
            }
            what += " " + hex(d);
        }
        el x;
        CHECK(fp_random(&x));
        require(to_mpz(x) < P(), what + ": unreduced result " + hex(to_mpz(x)));
        for (std::size_t i = 0; i < rng_calls(); ++i)
            require(rng_call_length(i) == sizeof(el), what + ": a request that is not 8·N bytes");
        if (accepted < draws) {
            require(to_mpz(x) == want, what + ": got " + hex(to_mpz(x)) + ", want " + hex(want));
            require(rng_calls() == accepted + 1, what + ": " + std::to_string(rng_calls()) + " requests");
            require(rng_script_left() == (draws - accepted - 1) * sizeof(el), what + ": draws left over");
        } else {
            require(rng_calls() > draws && rng_script_left() == 0, what + ": accepted a draw of p or more");
        }
    }

    static void command(unsigned op, ByteReader &in, int *budget)
    {
        switch (op) {
        case 0:
            integer_add_sub(in, false);
            break;
        case 1:
            integer_add_sub(in, true);
            break;
        case 2:
            integer_mul_word(in);
            break;
        case 3:
            integer_set_bit(in);
            break;
        case 4:
            field_add_sub(in, false);
            break;
        case 5:
            field_add_sub(in, true);
            break;
        case 6:
            field_mul(in);
            break;
        case 7:
            field_enc_dec(in);
            break;
        case 8:
            field_copy_set_swap(in);
            break;
        default:
            if (in.byte() & 1)
                field_inv_issquare(in, budget);
            else
                field_random(in);
            break;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, std::size_t size)
{
    ByteReader in(data, size);
    int budget = 2;
    for (int commands = 0; commands < 64 && !in.empty(); ++commands) {
        uint8_t const c = in.byte();
        switch (c / 10 % 3) {
        case 0:
            field_fuzz<params512>::command(c % 10, in, &budget);
            break;
        case 1:
            field_fuzz<params1024>::command(c % 10, in, &budget);
            break;
        default:
            field_fuzz<params1792>::command(c % 10, in, &budget);
            break;
        }
    }
    return 0;
}
