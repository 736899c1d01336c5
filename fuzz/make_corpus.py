#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

    python3 fuzz/make_corpus.py

The seeds put the boundary values in front of the fuzzer from the start, for every
parameter set (the tables read from include/csidh/params.h): for the field target, the sums,
differences and products at p - 1, p, 2p and 2^(64N) - 1 in every placement of the
output, and the draws of the random element around p; for the key target, the
starting curve, public keys, their unreduced records (plus p), the coefficients
+-2 and records at p and at 2^(64N) - 1; for the key tool's parser, key files of
every set (as keygen writes them, in upper case with white space, one digit short
or long, split, with a non-zero padding digit) and public keys at 0, p - 1, p and
the largest value of their length. The input formats are those that
fuzz_field.cpp, fuzz_csidh.cpp and fuzz_keytool.cpp decode.
"""
import math
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))


def read_sets(path):
    """The parameter sets of the C++ header, by size: (exponent bound, primes)."""
    with open(path) as f:
        text = f.read()
    sets = {}
    for m in re.finditer(r"struct params(\d+) \{(.*?)\n\};", text, re.S):
        body = m.group(2)
        bound = int(re.search(r"bound = (\d+);", body).group(1))
        table = re.search(r"primes\[\] = \{(.*?)\};", body, re.S).group(1)
        sets[int(m.group(1))] = (bound, [int(t) for t in table.replace(",", " ").split()])
    # The fuzzers cover the sets 512, 1024 and 1792; the larger ones are left to the tests.
    if not {512, 1024, 1792} <= set(sets):
        raise SystemExit("include/csidh/params.h: expected the sets 512, 1024 and 1792, found %s" % sorted(sets))
    return {bits: sets[bits] for bits in (512, 1024, 1792)}


class Set:
    """A parameter set: p = 4 * prod(primes) - 1, its records of `words` 64-bit words."""

    def __init__(self, bits, index, primes):
        self.bits, self.index, self.primes = bits, index, primes
        self.p = 4 * math.prod(primes) - 1
        self.words = (self.p.bit_length() + 63) // 64
        self.R = 2 ** (64 * self.words)

    def enc(self, v):
        """The Montgomery representative of the plain value v."""
        return v * self.R % self.p

    def rec(self, v):
        """A value as its little-endian record of the set's size."""
        return (v % self.R).to_bytes(8 * self.words, "little")


SETS = [Set(bits, i, primes) for i, (bits, (_, primes)) in
        enumerate(sorted(read_sets(os.path.join(HERE, "..", "include", "csidh", "params.h")).items()))]
S512 = SETS[0]


def w64(v):
    return (v % 2**64).to_bytes(8, "little")


# --- fuzz_field: commands ---------------------------------------------------

def field_seeds_of(index, ell):
    """The field seeds of one set; its commands are the bytes 10*index + op."""
    p = 4
    for e in ell:
        p *= e
    p -= 1
    words = (p.bit_length() + 63) // 64
    r = 2**(64 * words)
    size = 8 * words
    pbits = p.bit_length()

    def cmd(op):
        return bytes([10 * index + op])

    def record(v):
        return (v % r).to_bytes(size, "little")

    # Operand shapes (the tag byte's value mod 6 picks the shape).
    def raw(v):
        return bytes([0]) + record(v)

    def word(v):
        return bytes([1]) + w64(v)

    def near_p(k, d):
        """k*p + d, k in 0..2, -128 <= d <= 127."""
        return bytes([2 + 6 * k]) + (d % 256).to_bytes(1, "little")

    def top(w):
        """2^(64N) - 1 - w."""
        return bytes([3]) + w64(w)

    def rep(w, negative=False):
        """The representative of +-w."""
        return bytes([130 if negative else 4]) + w64(w << 1)

    def add(y, z, placement=SEPARATE, garbage=top(0)):
        return cmd(0) + bytes([placement]) + y + (b"" if placement >= Y_IS_Z else z) + garbage

    def sub(y, z, placement=SEPARATE, garbage=top(0)):
        return cmd(1) + bytes([placement]) + y + (b"" if placement >= Y_IS_Z else z) + garbage

    def mul_word(y, w, in_place=False):
        return cmd(2) + bytes([int(in_place)]) + y + w64(w) + top(0)

    def set_bit(old, v, k, y):
        return cmd(3) + old + w64(v) + w64(k) + y

    def fadd(y, z, placement=SEPARATE):  # placement 5: fp_add2
        return cmd(4) + bytes([placement]) + y + (b"" if placement in (Y_IS_Z, ALL_ONE) else z) + top(0)

    def fsub(y, z, placement=SEPARATE):  # placement 5: fp_sub2
        return cmd(5) + bytes([placement]) + y + (b"" if placement in (Y_IS_Z, ALL_ONE) else z) + top(0)

    def fmul(form, *operands):  # forms 0-4: fp_mul3 placements, 5: fp_mul2, 6: fp_sq2, 7: fp_sq1
        return cmd(6) + bytes([form]) + top(0) + b"".join(operands)

    def enc_dec(y, dec):
        return cmd(7) + top(0) + y + bytes([int(dec)])

    def copy_set_swap(y, v, swap, same, a, b):
        return cmd(8) + y + top(0) + w64(v) + bytes([int(swap) | 2 * int(same)]) + a + (b"" if same else b)

    def inv(y):
        return cmd(9) + bytes([1]) + y + bytes([1])

    def issquare(y):
        return cmd(9) + bytes([1]) + y + bytes([0])

    def random(seed, *draws):
        return cmd(9) + bytes([0, len(draws) - 1]) + w64(seed) + b"".join(draws)

    p_minus_1 = near_p(1, -1)
    fp_1 = rep(1)
    minus_one = rep(1, True)
    B = 64 * words
    above = r - 2**pbits  # every bit from pbits up
    mid = 64 * (words - 2)  # the second-highest word

    return {
        "integer-carries": b"".join([
            add(top(0), word(1)),                     # 2^(64N) - 1 + 1: zero, carry
            add(word(0), word(0), ALL_ONE),
            add(top(0), top(0), OUT_IS_Y),
            add(top(0), word(1), OUT_IS_Z),
            sub(word(0), word(1)),                    # 0 - 1: all ones, borrow
            sub(near_p(1, 0), near_p(1, 0), Y_IS_Z),  # v - v, one record
            sub(word(2**64), word(2**64 - 1), OUT_IS_Z),
            mul_word(raw(2**(B - 1)), 2),             # 2^(64N - 1) * 2 wraps to zero
            mul_word(raw(2**64 - 1), 2**64 - 1, True),
            mul_word(top(0), 0),
            set_bit(top(0), 7, B - 1, raw(2**(B - 1))),
            set_bit(top(0), 0, 64, raw(2**64)),
        ]),
        "field-add-sub": b"".join([
            fadd(p_minus_1, word(1)),                 # p - 1 + 1 = 0
            fadd(p_minus_1, p_minus_1, OUT_IS_Y),     # 2p - 2 needs one subtraction
            fadd(p_minus_1, p_minus_1, ALL_ONE),
            fadd(fp_1, minus_one, 5),
            fsub(word(0), word(1)),                   # 0 - 1 = p - 1
            fsub(word(0), word(0), OUT_IS_Z),
            fsub(p_minus_1, p_minus_1, Y_IS_Z),
            fsub(word(1), p_minus_1, 5),
        ]),
        "field-mul": b"".join([
            fmul(0, p_minus_1, p_minus_1),            # (p - 1)^2 = 1: R^-1 mod p
            fmul(0, top(0), p_minus_1),               # the largest first factor
            fmul(1, near_p(2, 5), fp_1),              # unreduced first factor, x = y
            fmul(2, fp_1, minus_one),
            fmul(3, p_minus_1),
            fmul(4, minus_one),
            fmul(5, top(0), p_minus_1),
            fmul(6, b"\x01", p_minus_1),
            fmul(7, minus_one),
        ]),
        "field-enc-dec": b"".join([
            enc_dec(word(0), False),
            enc_dec(word(1), False),
            enc_dec(top(0), False),                   # (2^(64N) - 1) * R mod p
            enc_dec(near_p(1, 0), True),              # dec of the unreduced p is 0
            enc_dec(fp_1, True),
            enc_dec(top(0), True),
            copy_set_swap(p_minus_1, 2, False, False, fp_1, minus_one),
            copy_set_swap(fp_1, 0, True, False, fp_1, minus_one),
            copy_set_swap(minus_one, 2**64 - 1, True, True, p_minus_1, b""),
        ]),
        "field-inv-square": b"".join([
            inv(word(0)), inv(fp_1), inv(p_minus_1), inv(rep(2, True)),
            issquare(word(0)), issquare(fp_1), issquare(minus_one), issquare(rep(4)),
        ]),
        "field-random": b"".join([
            random(1, near_p(1, 0), near_p(1, -1)),              # p rejected, p - 1 accepted
            random(2, raw(above + 5)),                           # the bits from pbits up are ignored: 5
            random(3, near_p(1, 0), raw(9)),                     # two requests, 9
            random(4, near_p(1, 0), near_p(1, 1), raw(p + above), top(0)),  # all rejected
            random(5, raw(p + (1 << mid)), raw(p - (1 << mid))),  # equal in the top word, decided in the next
        ]),
    }


SEPARATE, OUT_IS_Y, OUT_IS_Z, Y_IS_Z, ALL_ONE = range(5)

# The 512-bit seeds keep their names; the other sets' carry the set's size.
field_seeds = {}
for s in SETS:
    suffix = "" if s is S512 else "-%d" % s.bits
    for seed, data in field_seeds_of(s.index, s.primes).items():
        field_seeds[seed + suffix] = data

# --- fuzz_csidh: key records, an option byte, scripted random bytes -------------

def step_up_by_3(s):
    """The plain coefficient of the curve one 3-isogeny up from y^2 = x^3 + x, by Velu's
    formulas (the kernel is the 3-torsion pair with y in F_p), as the action tests
    compute it; the fuzzer decides its supersingularity independently."""
    p = s.p
    sqrt = lambda a: pow(a % p, (p + 1) // 4, p)
    square = lambda a: pow(a % p, (p - 1) // 2, p) == 1
    inv = lambda a: pow(a % p, -1, p)
    r48 = sqrt(48)
    xs = [x for t in ((r48 - 6) * inv(6), (-r48 - 6) * inv(6)) if square(t)
          for x in (sqrt(t), p - sqrt(t)) if square(x ** 3 + x)]
    assert len(xs) == 1 and (3 * xs[0] ** 4 + 6 * xs[0] ** 2 - 1) % p == 0
    xk = xs[0]
    v, u = 2 * (3 * xk * xk + 1) % p, 4 * (xk ** 3 + xk) % p
    a2 = (1 - 5 * v) % p
    alpha = (-v * inv(xk) + u * inv(xk * xk)) % p
    lam = sqrt(3 * alpha * alpha + a2)
    if not square(lam):
        lam = p - lam
    return 3 * alpha * inv(lam) % p


# Public keys (Montgomery records) of two more private keys of the 512-bit set applied
# to the starting curve, computed by the library.
public_keys_512 = {
    "key-3up-5down": bytes.fromhex(
        "5849ad03624262b78d2385c9c61774734b0c42a40ff68a7e933dcbf7f79f22bc"
        "49ca450a606deedf38ed39d1dd01f26b440cbe921dfb475eee761e8658fe2b41"),
    "key-mixed": bytes.fromhex(
        "be509019aef9e58983656dc143e0efc52c4516164f11dce7ebffbfc1a1cc64b5"
        "1ba522c77a44c766dadcc9ee5bb559132220aa5df734cadaa65cdc2e962ffd14"),
}


def key_input(s, record, in_place=False, script=b""):
    """The record's first 64 bytes, the option byte (bit 0: in place, bits 1-2: the
    set), the rest of the record, then the scripted random bytes."""
    option = int(in_place) | s.index << 1
    return record[:64] + bytes([option]) + record[64:] + script


csidh_seeds = {}
for s in SETS:
    prefix = "" if s is S512 else "%d-" % s.bits
    seeds = {
        "base": key_input(s, s.rec(0)),
        "base-in-place": key_input(s, s.rec(0), True),
        # x = 0, 1, -1 (as field elements) have orders dividing 4 on the starting
        # curve: the first three points decide nothing.
        "base-small-order-points": key_input(s, s.rec(0), False, s.rec(0) + s.rec(s.enc(1)) + s.rec(s.enc(-1))),
        "record-p": key_input(s, s.rec(s.p)),
        "record-p-minus-1": key_input(s, s.rec(s.p - 1)),
        "record-all-ones": key_input(s, s.rec(s.R - 1)),
        "plus-2": key_input(s, s.rec(s.enc(2))),
        "minus-2": key_input(s, s.rec(s.enc(-2)), True),
        "plain-integer-2": key_input(s, s.rec(2)),
    }
    keys = {"key-3up": s.rec(s.enc(step_up_by_3(s)))}
    if s is S512:
        keys.update(public_keys_512)
    for name, record in keys.items():
        v = int.from_bytes(record, "little")
        seeds[name] = key_input(s, record)
        seeds[name + "-plus-p"] = key_input(s, s.rec(v + s.p))  # unreduced: rejected
        seeds[name + "-negated-in-place"] = key_input(s, s.rec(s.p - v), True)
    csidh_seeds.update({prefix + name: data for name, data in seeds.items()})


def write(target, seeds):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


write("fuzz_field", field_seeds)
write("fuzz_csidh", csidh_seeds)


# --- fuzz_keytool: key files as text -------------------------------------------

def key_text(n, pattern):
    """The digits of a private key of n primes, exponent pattern(k) for prime k."""
    digits = "".join("0123456789abcdef"[pattern(k) % 16] for k in range(n))
    return digits + "0" * (n % 2)


keytool_seeds = {
    "empty": b"",
    "white-space": b" \t\n\r\v\f",
    "nul": b"\0",
    "not-hex": b"0x1f",
    "space-inside": b"12 34\n",
}
for s in SETS:
    bits, n, p = s.bits, len(s.primes), s.p
    public_digits = 16 * s.words
    key = key_text(n, lambda k: (k * 7) % 11 - 5)
    keytool_seeds[f"private{bits}"] = (key + "\n").encode()
    keytool_seeds[f"private{bits}-spelled"] = (" \t" + key.upper() + "\r\n").encode()
    keytool_seeds[f"private{bits}-short"] = key[1:].encode()
    keytool_seeds[f"private{bits}-long"] = (key + "0").encode()
    keytool_seeds[f"private{bits}-split"] = (key[:9] + "\n" + key[9:]).encode()
    if n % 2:
        keytool_seeds[f"private{bits}-padding"] = (key[:-1] + "1\n").encode()
    for name, v in (("zero", 0), ("p-minus-1", p - 1), ("p", p), ("max", 16**public_digits - 1)):
        keytool_seeds[f"public{bits}-{name}"] = (f"{v:0{public_digits}x}\n").encode()
    # Typed texts: the right ones, another kind's prefix, an unknown set.
    keytool_seeds[f"typed-private{bits}"] = f"csidh{bits}-secret-key:{key}\n".encode()
    keytool_seeds[f"typed-public{bits}"] = f"csidh{bits}-public-key:{p - 1:0{public_digits}x}\n".encode()
    keytool_seeds[f"typed-shared{bits}"] = f"csidh{bits}-shared-secret:{0:0{public_digits}x}\n".encode()
    keytool_seeds[f"typed-batched{bits}"] = f"csidh{bits}-batched-secret-key:{key}\n".encode()
keytool_seeds["typed-unknown-set"] = b"csidh768-public-key:00\n"
keytool_seeds["typed-unknown-prefix"] = b"AGE-SECRET-KEY-1:00\n"

write("fuzz_keytool", keytool_seeds)
