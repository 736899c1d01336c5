#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

    python3 fuzz/make_corpus.py

The seeds put the boundary values in front of the fuzzer from the start: for the
field target and each parameter set (the tables read from src/params.h), the sums,
differences and products at p - 1, p, 2p and 2^(64N) - 1 in every placement of the
output, and the draws of the random element around p; for
the key target, the starting curve, public keys, their unreduced records (plus p),
the coefficients +-2 and records at p and 2^512 - 1; for the key tool's parser,
key files of every set (as keygen writes them, in upper case with white space, one
digit short or long, split, with a non-zero padding digit) and public keys at 0,
p - 1, p and the largest value of their length. The input formats are those that
fuzz_field.cpp, fuzz_csidh.cpp and fuzz_keytool.cpp decode.
"""
import os
import re

PRIMES = [3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67,
          71, 73, 79, 83, 89, 97, 101, 103, 107, 109, 113, 127, 131, 137, 139,
          149, 151, 157, 163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223,
          227, 229, 233, 239, 241, 251, 257, 263, 269, 271, 277, 281, 283, 293,
          307, 311, 313, 317, 331, 337, 347, 349, 353, 359, 367, 373, 587]
P = 4
for ell in PRIMES:
    P *= ell
P -= 1
R = 2**512


def enc(v):
    """The Montgomery representative of the plain value v."""
    return v * R % P


def rec(v):
    """A 512-bit value as its 64-byte little-endian record."""
    return (v % R).to_bytes(64, "little")


def w64(v):
    return (v % 2**64).to_bytes(8, "little")


# --- fuzz_field: commands ---------------------------------------------------

def read_sets():
    """The prime tables of src/params.h, in order: [(name, [primes])]."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "params.h")
    text = open(path).read()
    sets = []
    for m in re.finditer(r"struct (params\d+) \{.*?primes\[\] = \{(.*?)\};", text, re.S):
        sets.append((m.group(1), [int(v) for v in re.findall(r"\d+", m.group(2))]))
    return sets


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
for index, (name, ell) in enumerate(read_sets()):
    suffix = "" if index == 0 else "-" + name[len("params"):]
    for seed, data in field_seeds_of(index, ell).items():
        field_seeds[seed + suffix] = data

# --- fuzz_csidh: key records, an option byte, scripted random bytes -------------

# Public keys (Montgomery records) of three private keys applied to the starting
# curve; fuzz_csidh decides their supersingularity independently.
public_keys = {
    "key-3up-5down": bytes.fromhex(
        "5849ad03624262b78d2385c9c61774734b0c42a40ff68a7e933dcbf7f79f22bc"
        "49ca450a606deedf38ed39d1dd01f26b440cbe921dfb475eee761e8658fe2b41"),
    "key-3up": bytes.fromhex(
        "1f687390370ef914e26c691ab0bedc7b598e18e86804527085af059df8b476f8"
        "e1ace268ca309fca797f8bcc006a45855890a717d6c0118687814bd78b843f4f"),
    "key-mixed": bytes.fromhex(
        "be509019aef9e58983656dc143e0efc52c4516164f11dce7ebffbfc1a1cc64b5"
        "1ba522c77a44c766dadcc9ee5bb559132220aa5df734cadaa65cdc2e962ffd14"),
}


def key_input(record, in_place=False, script=b""):
    return record + bytes([int(in_place)]) + script


csidh_seeds = {
    "base": key_input(rec(0)),
    "base-in-place": key_input(rec(0), True),
    # x = 0, 1, -1 (as field elements) have orders dividing 4 on the starting curve:
    # the first three points decide nothing.
    "base-small-order-points": key_input(rec(0), False, rec(0) + rec(enc(1)) + rec(enc(-1))),
    "record-p": key_input(rec(P)),
    "record-p-minus-1": key_input(rec(P - 1)),
    "record-all-ones": key_input(rec(R - 1)),
    "plus-2": key_input(rec(enc(2))),
    "minus-2": key_input(rec(enc(-2)), True),
    "plain-integer-2": key_input(rec(2)),
}
for name, record in public_keys.items():
    v = int.from_bytes(record, "little")
    csidh_seeds[name] = key_input(record)
    csidh_seeds[name + "-plus-p"] = key_input(rec(v + P))  # unreduced: rejected
    csidh_seeds[name + "-negated-in-place"] = key_input(rec(P - v), True)


def write(target, seeds):
    directory = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


write("fuzz_field", field_seeds)
write("fuzz_csidh", csidh_seeds)


# --- fuzz_keytool: key files as text -------------------------------------------

def set_primes():
    """Each set's table of primes, read from src/params.h: {bits: [primes]}."""
    import re
    source = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "params.h")).read()
    tables = {}
    for bits, body in re.findall(r"struct params(\d+) \{.*?primes\[\] = \{(.*?)\};", source, re.S):
        tables[int(bits)] = [int(x) for x in re.findall(r"\d+", body)]
    return tables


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
for bits, primes in set_primes().items():
    n = len(primes)
    p = 4
    for ell in primes:
        p *= ell
    p -= 1
    public_digits = 16 * ((p.bit_length() + 63) // 64)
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

write("fuzz_keytool", keytool_seeds)
