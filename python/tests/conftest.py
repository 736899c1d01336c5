"""Shared fixtures of the package's tests: the parameter sets as test ids, each
set's prime p computed here from its primes, and the table of bad inputs."""

import pytest

import csidh

# Each set's last prime; the others are the first n - 1 odd primes (README).
LAST_PRIME = {512: (74, 587), 1024: (130, 983), 1792: (207, 1619), 2048: (231, 2269), 4096: (417, 4153)}


def odd_primes(count):
    found, k = [], 3
    while len(found) < count:
        if all(k % q for q in found if q * q <= k):
            found.append(k)
        k += 2
    return found


def prime_p(s):
    n, last = LAST_PRIME[s]
    product = last
    for q in odd_primes(n - 1):
        product *= q
    return 4 * product - 1


def public_hex(s, value):
    return f"{value:0{2 * csidh._SIZES[s][1]}x}"


# The sets whose values are also read without their prefix (the others are typed-only).
every_set = pytest.mark.parametrize("s", csidh._UNTYPED, ids=lambda s: f"set{s}")

PRIVATE_512 = "0" * 74
P512 = prime_p(512)

# (what the row shows, kind, text, set asked for, the key tool's message).
BAD_INPUTS = [
    ("private key one digit short", "private", "1" * 73, None,
     "73 hexadecimal digits, but a private key has 74, 130 or 208 (the 512-, 1024- and 1792-bit sets)"),
    ("a single digit", "public", "7", None,
     "1 hexadecimal digit, but a public key has 128, 256 or 448 (the 512-, 1024- and 1792-bit sets)"),
    ("empty text", "private", "  \n", None,
     "0 hexadecimal digits, but a private key has 74, 130 or 208 (the 512-, 1024- and 1792-bit sets)"),
    ("a public key where a private key belongs", "private", "0" * 256, None,
     "256 hexadecimal digits, as in a public key of the 1024-bit set; a private key has 74, 130 or 208"),
    ("a private key where a public key belongs", "public", PRIVATE_512, None,
     "74 hexadecimal digits, as in a private key of the 512-bit set; a public key has 128, 256 or 448"),
    ("a printable character that is not hex", "private", "0" * 9 + "g" + "0" * 64, None,
     "character 10 ('g') is not a hexadecimal digit"),
    ("a control byte", "public", "\x01" + "0" * 128, None,
     "character 1 (byte 0x01) is not a hexadecimal digit"),
    ("a non-ASCII character, reported by its first UTF-8 byte", "private", "00é" + "0" * 71, None,
     "character 3 (byte 0xc3) is not a hexadecimal digit"),
    ("white space between the digits", "private", "0" * 37 + " " + "0" * 37, None,
     "white space inside the private key (before character 39)"),
    ("the 1792 set's padding digit not 0", "private", "0" * 207 + "a", None,
     "the last digit (character 208, 'a') pads the exponents of a 1792-bit private key and must be 0"),
    ("the 1792 set's padding digit 8, its sign bit alone", "private", "0" * 207 + "8", None,
     "the last digit (character 208, '8') pads the exponents of a 1792-bit private key and must be 0"),
    ("p itself", "public", public_hex(512, P512), None, "not a public key: the value is not below p"),
    ("all digits f", "public", "F" * 128, None, "not a public key: the value is not below p"),
    ("a public key of another set than the private key's", "public", "0" * 256, 512,
     "a public key of the 1024-bit set, but the private key is of the 512-bit set"),
    ("a key in more than 4096 bytes", "private", PRIVATE_512 + " " * (4097 - 74), None,
     "more than 4096 bytes, longer than any key"),
]

# Each kind of typed text: its prefix word and its bytes per set.
KIND_WORDS = ("secret-key", "batched-secret-key", "public-key", "shared-secret")


def typed_text(kind_word, s, digit="0"):
    """A typed text of the kind and set s whose digits are all digit."""
    index = 0 if "secret-key" in kind_word else 1
    return f"csidh{s}-{kind_word}:" + digit * (2 * csidh._SIZES[s][index])


def _wrong_typed():
    """(id, text, slot, message): every typed text of the wrong kind or set for the
    key tool's KEYFILE (a secret key of any set) and PUBFILE (a public key of the
    512-bit private key's set), with the message both the tool and the package give."""
    rows = []
    for s in csidh.SETS:
        for word in KIND_WORDS:
            text = typed_text(word, s)
            if word not in ("secret-key", "batched-secret-key"):
                rows.append((f"keyfile-{word}-{s}", text, "keyfile",
                             f"a csidh{s}-{word}, where a secret key or batched secret key of any set is expected"))
            if (word, s) != ("public-key", 512):
                rows.append((f"pubfile-{word}-{s}", text, "pubfile",
                             f"a csidh{s}-{word}, where a csidh512-public-key is expected"))
    return rows


WRONG_TYPED = _wrong_typed()
