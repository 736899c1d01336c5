// Fuzzes the 512-bit integer and prime-field operations against GMP.
//
// The input is a sequence of commands. Each names an operation, how its output is
// placed relative to its inputs (a separate record, or the same record as one or
// both inputs) and its operands; every result, carry and borrow is compared with
// GMP's, and inputs that are not the output must keep their values. Operands are
// brought into each operation's contract: field inputs are reduced mod p, except the
// first factor of fp_mul3 and fp_mul2 and the inputs of fp_enc and fp_dec, which may
// be any 512-bit integer.
#include <gmpxx.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "fp.h"
#include "fuzz_util.h"
#include "scripted_rng.h"
#include "u512.h"

using namespace csidh;

namespace {

mpz_class const &P = gmp_p();
mpz_class const R = pow2(512);
mpz_class const R_inv = gmp_R_inv();

mpz_class from_word(uint64_t w)
{
    return mpz_class(static_cast<unsigned long>(w));
}

// The Montgomery product and the maps between plain values and representatives.
mpz_class mont(mpz_class const &a, mpz_class const &b)
{
    return mod(a * b * R_inv, P);
}
mpz_class enc(mpz_class const &v)
{
    return mod(v * R, P);
}

// A 512-bit operand. The first byte picks its shape, so that the values next to
// 0, p, 2p and 2⁵¹² and the representatives of small field elements (one, ±2, −1)
// turn up without a search for them.
mpz_class operand(ByteReader &in)
{
    uint8_t const tag = in.byte();
    mpz_class v;
    switch (tag % 6) {
    case 0: {
        u512 raw;
        in.bytes(&raw, sizeof raw);
        v = to_mpz(raw);
        break;
    }
    case 1:
        v = from_word(in.word());
        break;
    case 2: // k·p + d for k = 0, 1, 2 and |d| ≤ 128 (below zero wraps to just under 2⁵¹²)
        v = P * (tag / 6 % 3) + static_cast<int8_t>(in.byte());
        break;
    case 3:
        v = R - 1 - from_word(in.word());
        break;
    case 4: { // the representative of ±w
        mpz_class const w = from_word(in.word() >> 1);
        v = enc(tag & 0x80 ? mpz_class(-w) : w);
        break;
    }
    default: { // p with one bit flipped
        mpz_class bit = 0;
        mpz_setbit(bit.get_mpz_t(), in.word() % 512);
        v = P ^ bit;
        break;
    }
    }
    return mod(v, R);
}

mpz_class reduced(ByteReader &in)
{
    return mod(operand(in), P);
}

// Where the output of a three-record operation x = f(y, z) goes.
enum Placement : unsigned { separate, out_is_y, out_is_z, y_is_z, all_one };

char const *placement_name(unsigned m)
{
    static char const *const names[] = {"x, y, z distinct", "x = y", "x = z", "y = z", "x = y = z"};
    return names[m];
}

// One run of x = f(y, z): the placement of the output, the operands, the value
// x holds before the call, and the expected result and carry or borrow.
struct Case {
    char const *name;
    unsigned placement;
    mpz_class y, z, garbage, want;
    bool flag = false;
};

// Runs call(x, y, z) on records laid out as the case's placement says and checks
// the output and (if call returns one) the carry or borrow. When the placement
// makes y and z one record, the caller has already given them the same value.
template <class Out, class In, class Call> void run3(Case const &c, Call call)
{
    Out out = from_mpz<Out>(c.garbage);
    In ry = from_mpz<In>(c.y), rz = from_mpz<In>(c.z);
    // Out and In differ only for fp_enc and fp_dec, which are run on separate records.
    Out *x = &out;
    In *py = &ry, *pz = &rz;
    if constexpr (std::is_same_v<Out, In>) {
        if (c.placement == out_is_y || c.placement == all_one)
            x = &ry;
        if (c.placement == out_is_z)
            x = &rz;
        if (c.placement == y_is_z || c.placement == all_one)
            pz = py;
    }
    bool flag = false;
    if constexpr (std::is_void_v<decltype(call(x, py, pz))>)
        call(x, py, pz);
    else
        flag = call(x, py, pz);
    std::string const what =
        std::string(c.name) + " (" + placement_name(c.placement) + ") of " + hex(c.y) + ", " + hex(c.z);
    require(to_mpz(*x) == c.want, what + ": got " + hex(to_mpz(*x)) + ", want " + hex(c.want));
    require(flag == c.flag, what + ": flag " + std::to_string(flag) + ", want " + std::to_string(c.flag));
    if (static_cast<void *>(py) != static_cast<void *>(x))
        require(to_mpz(*py) == c.y, what + ": first input changed");
    if (static_cast<void *>(pz) != static_cast<void *>(x))
        require(to_mpz(*pz) == c.z, what + ": second input changed");
}

// The two- and one-record forms and the conversions, shaped as x = f(y, z) for run3.
void add2(fp *x, fp const *y, fp const *)
{
    fp_add2(x, y);
}
void sub2(fp *x, fp const *, fp const *z)
{
    fp_sub2(x, z);
}
void mul2(fp *x, fp const *y, fp const *)
{
    fp_mul2(x, y);
}
void sq2(fp *x, fp const *y, fp const *)
{
    fp_sq2(x, y);
}
void sq1(fp *x, fp const *, fp const *)
{
    fp_sq1(x);
}
void enc3(fp *x, u512 const *y, u512 const *)
{
    fp_enc(x, y);
}
void dec3(u512 *x, fp const *y, fp const *)
{
    fp_dec(x, y);
}

// u512_add3 and u512_sub3: the value mod 2⁵¹² and the carry or borrow.
void integer_add_sub(ByteReader &in, bool sub)
{
    unsigned const m = in.byte() % 5;
    mpz_class const y = operand(in);
    mpz_class const z = m >= y_is_z ? y : operand(in);
    mpz_class const exact = sub ? mpz_class(y - z) : mpz_class(y + z);
    bool const flag = sub ? y < z : exact >= R;
    if (sub)
        run3<u512, u512>({"u512_sub3", m, y, z, operand(in), mod(exact, R), flag}, u512_sub3);
    else
        run3<u512, u512>({"u512_add3", m, y, z, operand(in), mod(exact, R), flag}, u512_add3);
}

void integer_mul_word(ByteReader &in)
{
    bool const in_place = in.byte() & 1;
    mpz_class const y = operand(in);
    uint64_t const w = in.word();
    u512 x = from_mpz<u512>(operand(in)), ry = from_mpz<u512>(y);
    u512 *const out = in_place ? &ry : &x;
    u512_mul3_64(out, &ry, w);
    mpz_class const want = mod(y * from_word(w), R);
    std::string const what =
        std::string("u512_mul3_64") + (in_place ? " in place" : "") + " of " + hex(y) + " by " + hex(from_word(w));
    require(to_mpz(*out) == want, what + ": got " + hex(to_mpz(*out)) + ", want " + hex(want));
    if (!in_place)
        require(to_mpz(ry) == y, what + ": input changed");
}

void integer_set_bit(ByteReader &in)
{
    mpz_class const old = operand(in);
    uint64_t const v = in.word();
    u512 x = from_mpz<u512>(old);
    u512_set(&x, v);
    require(to_mpz(x) == from_word(v), "u512_set(" + hex(from_word(v)) + ") over " + hex(old));

    uint64_t const k = in.word() % 512;
    mpz_class const y = operand(in);
    u512 const ry = from_mpz<u512>(y);
    require(u512_bit(&ry, k) == (mpz_tstbit(y.get_mpz_t(), k) != 0),
            "u512_bit(" + hex(y) + ", " + std::to_string(k) + ")");
}

void field_add_sub(ByteReader &in, bool sub)
{
    unsigned const m = in.byte() % 6; // 5: the two-record form fp_add2 / fp_sub2
    mpz_class const y = reduced(in);
    mpz_class const z = m == y_is_z || m == all_one ? y : reduced(in);
    mpz_class const garbage = operand(in);
    if (m == 5) {
        // fp_add2(x, y): x = x + y; fp_sub2(x, y): x = x − y.
        mpz_class const want = sub ? mod(y - z, P) : mod(z + y, P);
        if (sub)
            run3<fp, fp>({"fp_sub2", out_is_y, y, z, garbage, want}, sub2);
        else
            run3<fp, fp>({"fp_add2", out_is_z, y, z, garbage, want}, add2);
        return;
    }
    if (sub)
        run3<fp, fp>({"fp_sub3", m, y, z, garbage, mod(y - z, P)}, fp_sub3);
    else
        run3<fp, fp>({"fp_add3", m, y, z, garbage, mod(y + z, P)}, fp_add3);
}

void field_mul(ByteReader &in)
{
    unsigned const form = in.byte() % 8; // 0 … 4: fp_mul3 placements, 5: fp_mul2, 6: fp_sq2, 7: fp_sq1
    mpz_class const garbage = operand(in);
    if (form <= all_one) {
        // The first factor may be any 512-bit integer unless it is also the second.
        bool const shared = form == y_is_z || form == all_one;
        mpz_class const y = shared ? reduced(in) : operand(in);
        mpz_class const z = shared ? y : reduced(in);
        run3<fp, fp>({"fp_mul3", form, y, z, garbage, mont(y, z)}, fp_mul3);
    } else if (form == 5) {
        // fp_mul2(x, y): x = y·x, x the second factor (below p), y any 512-bit integer.
        mpz_class const y = operand(in);
        mpz_class const x = reduced(in);
        run3<fp, fp>({"fp_mul2", out_is_z, y, x, garbage, mont(y, x)}, mul2);
    } else if (form == 6) {
        bool const in_place = in.byte() & 1;
        mpz_class const y = reduced(in);
        run3<fp, fp>({"fp_sq2", in_place ? all_one : y_is_z, y, y, garbage, mont(y, y)}, sq2);
    } else {
        mpz_class const y = reduced(in);
        run3<fp, fp>({"fp_sq1", all_one, y, y, garbage, mont(y, y)}, sq1);
    }
}

void field_enc_dec(ByteReader &in)
{
    mpz_class const garbage = operand(in);
    mpz_class const y = operand(in);
    if (in.byte() & 1)
        run3<u512, fp>({"fp_dec", separate, y, 0, garbage, mont(y, 1)}, dec3);
    else
        run3<fp, u512>({"fp_enc", separate, y, 0, garbage, enc(y)}, enc3);
}

void field_copy_set_swap(ByteReader &in)
{
    mpz_class const y = reduced(in);
    fp x = from_mpz<fp>(operand(in));
    fp const ry = from_mpz<fp>(y);
    fp_copy(&x, &ry);
    require(to_mpz(x) == y, "fp_copy of " + hex(y));

    uint64_t const v = in.word();
    fp_set(&x, v);
    require(to_mpz(x) == enc(from_word(v)), "fp_set(" + hex(from_word(v)) + ")");

    uint8_t const c = in.byte();
    bool const swap = c & 1, same = c & 2;
    mpz_class const a = reduced(in), b = same ? a : reduced(in);
    fp ra = from_mpz<fp>(a), rb = from_mpz<fp>(b);
    fp_cswap(&ra, same ? &ra : &rb, swap);
    std::string const what =
        "fp_cswap(" + hex(a) + ", " + hex(b) + ", " + std::to_string(swap) + ")" + (same ? " on one record" : "");
    require(to_mpz(ra) == (swap ? b : a), what + ": first");
    if (!same)
        require(to_mpz(rb) == (swap ? a : b), what + ": second");
}

void field_inv_issquare(ByteReader &in)
{
    mpz_class const y = reduced(in);
    fp x = from_mpz<fp>(y);
    if (in.byte() & 1) {
        // The representative of (y·R⁻¹)⁻¹ is y⁻¹·R²; zero stays zero.
        mpz_class want = 0;
        if (y != 0) {
            mpz_invert(want.get_mpz_t(), y.get_mpz_t(), P.get_mpz_t());
            want = mod(want * R * R, P);
        }
        fp_inv(&x);
        require(to_mpz(x) == want, "fp_inv of " + hex(y) + ": got " + hex(to_mpz(x)) + ", want " + hex(want));
    } else {
        mpz_class const plain = mont(y, 1);
        int const symbol = mpz_legendre(plain.get_mpz_t(), P.get_mpz_t());
        mpz_class const want = symbol == 0 ? mpz_class(0) : symbol == 1 ? enc(1) : enc(-1);
        bool const square = fp_issquare(&x);
        std::string const what = "fp_issquare of " + hex(y);
        require(square == (symbol == 1), what + ": result");
        require(to_mpz(x) == want, what + ": left " + hex(to_mpz(x)) + ", want " + hex(want));
    }
}

// fp_random on scripted draws: the first draw whose low 511 bits are below p is the
// result, after one 64-byte request per draw; draws past the script come from the
// scripted source's own stream and are only checked for being reduced.
void field_random(ByteReader &in)
{
    std::size_t const draws = 1 + in.byte() % 4;
    rng_reset(in.word());
    std::size_t accepted = draws;
    mpz_class want;
    std::string what = "fp_random on";
    for (std::size_t i = 0; i < draws; ++i) {
        mpz_class const d = operand(in);
        u512 const raw = from_mpz<u512>(d);
        rng_script(&raw, sizeof raw);
        mpz_class const low = mod(d, pow2(511));
        if (accepted == draws && low < P) {
            accepted = i;
            want = low;
        }
        what += " " + hex(d);
    }
    fp x;
    fp_random(&x);
    require(to_mpz(x) < P, what + ": unreduced result " + hex(to_mpz(x)));
    for (std::size_t i = 0; i < rng_calls(); ++i)
        require(rng_call_length(i) == sizeof(fp), what + ": a request that is not 64 bytes");
    if (accepted < draws) {
        require(to_mpz(x) == want, what + ": got " + hex(to_mpz(x)) + ", want " + hex(want));
        require(rng_calls() == accepted + 1, what + ": " + std::to_string(rng_calls()) + " requests");
        require(rng_script_left() == (draws - accepted - 1) * sizeof(fp), what + ": draws left over");
    } else {
        require(rng_calls() > draws && rng_script_left() == 0, what + ": accepted a draw of p or more");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, std::size_t size)
{
    ByteReader in(data, size);
    for (int commands = 0; commands < 64 && !in.empty(); ++commands) {
        switch (in.byte() % 10) {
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
                field_inv_issquare(in);
            else
                field_random(in);
            break;
        }
    }
    return 0;
}
