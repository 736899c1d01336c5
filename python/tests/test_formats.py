"""The key formats, the bad-input messages and the wiping of secrets, without
the cost of an exchange (validation at most)."""

import ctypes
import gc
import hashlib
import os
import random

import pytest
from conftest import BAD_INPUTS, P512, PRIVATE_512, every_set, prime_p, public_hex, typed_text

import csidh


@every_set
def test_private_keys_round_trip_through_hex_and_bytes(s):
    with csidh.PrivateKey.generate(s) as key:
        text = key.hex()
        assert len(text) == 2 * csidh._SIZES[s][0] and text == text.lower()
        # A key file's line, in upper case, with white space around it.
        again = csidh.PrivateKey.from_hex(f" \t{text.upper()}\r\n")
        assert again.set == s and again.hex() == text
        assert bytes(again) == bytes.fromhex(text) == bytes(key)
        assert csidh.PrivateKey(bytearray(bytes(key))).hex() == text
        assert csidh.PrivateKey.from_hex(text.encode(), set=str(s)).hex() == text


@every_set
def test_typed_texts_round_trip_for_every_kind(s):
    p = prime_p(s)
    with csidh.PrivateKey.generate(s) as key:
        text = key.to_text()
        assert text == f"csidh{s}-secret-key:{key.hex()}"
        assert csidh.PrivateKey.from_text(f" {text}\r\n").hex() == key.hex()
        assert csidh.PrivateKey.from_text(text.encode(), set=s).hex() == key.hex()
        # The untyped digits, as files written before the prefix hold them.
        assert csidh.PrivateKey.from_text(key.hex()).to_text() == text
    public = csidh.PublicKey.from_hex(public_hex(s, random.randrange(p)))
    text = public.to_text()
    assert text == f"csidh{s}-public-key:{public.hex()}"
    assert csidh.PublicKey.from_text(text.upper().replace("CSIDH", "csidh").replace("-PUBLIC-KEY", "-public-key")) == public
    secret_text = f"csidh{s}-shared-secret:{public.hex()}"
    with csidh.SharedSecret.from_text(secret_text) as secret:
        assert secret.to_text() == secret_text and secret.set == s and bytes(secret) == bytes(public)
    with pytest.raises(ValueError, match="^not a shared secret: the value is not below p$"):
        csidh.SharedSecret.from_text(f"csidh{s}-shared-secret:{public_hex(s, p)}")


def _hashlib_derived(s, secret, a, b):
    low, high = sorted((bytes(a), bytes(b)))
    return hashlib.shake_256(b"csidh-derived-key-v1\0" + str(s).encode() + b"\0" + low + high + secret).digest(32)


@every_set
def test_the_derived_key_is_hashlibs_shake256_of_the_inputs(s):
    p = prime_p(s)
    a, b = (csidh.PublicKey.from_hex(public_hex(s, random.randrange(p))) for _ in range(2))
    z = public_hex(s, random.randrange(p))
    with csidh.SharedSecret.from_text(f"csidh{s}-shared-secret:{z}") as secret:
        key = csidh.derive_key(secret, a, b)
        assert key == _hashlib_derived(s, bytes.fromhex(z), a, b)
        assert csidh.derive_key(secret, b, a) == key
        assert csidh.derive_key(secret, a, a) != key
    with pytest.raises(ValueError, match="^a public key of the"):
        other = 1024 if s == 512 else 512
        csidh.derive_key(csidh.SharedSecret.from_text(typed_text("shared-secret", other)), a, b)


@every_set
def test_public_keys_round_trip_through_hex_and_bytes(s):
    p = prime_p(s)
    for value in (0, 1, p - 1, random.randrange(p)):
        key = csidh.PublicKey.from_hex(public_hex(s, value))
        assert key.set == s and int(key.hex(), 16) == value
        assert bytes(key) == value.to_bytes(csidh._SIZES[s][1], "big")
        assert csidh.PublicKey(bytes(key)) == key and csidh.PublicKey.from_hex(key.hex().upper()) == key
        assert eval(repr(key), {"PublicKey": csidh.PublicKey}) == key
    with pytest.raises(ValueError, match="^not a public key: the value is not below p$"):
        csidh.PublicKey(p.to_bytes(csidh._SIZES[s][1], "big"))


@pytest.mark.parametrize("s", (2048, 4096), ids=lambda s: f"set{s}")
def test_post_quantum_sets_are_typed_only(s):
    """Both sets' private keys have 81 bytes: the typed text or a named set tells them apart."""
    assert csidh._SIZES[s] == (81, 256 if s == 2048 else 512)
    with csidh.PrivateKey.generate(set=s) as key:
        text = key.to_text()
        assert text == f"csidh{s}-secret-key:{key.hex()}" and len(key.hex()) == 162
        assert csidh.PrivateKey.from_text(text).set == s
        assert csidh.PrivateKey(bytes(key), set=s).hex() == key.hex()
        with pytest.raises(ValueError) as e:
            csidh.PrivateKey.from_text(key.hex())
        assert str(e.value) == ("162 hexadecimal digits without a prefix, as in a private key of the 2048- or "
                                "4096-bit set, read only with its prefix (csidh2048-secret-key: or "
                                "csidh4096-secret-key:)")
        with pytest.raises(ValueError, match=r"^81 bytes, as in a private key of the 2048- or 4096-bit set; name the set \(set=2048 or set=4096\)$"):
            csidh.PrivateKey(bytes(key))
    public = csidh.PublicKey.from_text(typed_text("public-key", s))
    assert public.set == s and csidh.PublicKey(bytes(public), set=s) == public


def test_generated_exponents_lie_within_the_bound():
    for s in csidh.SETS:
        n, bound = csidh._PARAMS[s]
        seen = set()
        for _ in range(20):
            with csidh.PrivateKey.generate(s) as key:
                digits = key.hex()
            exponents = [int(d, 16) - 16 * (int(d, 16) >= 8) for d in digits]
            assert all(-bound <= e <= bound for e in exponents[:n]) and exponents[n:] in ([], [0])
            seen.update(exponents[:n])
        assert seen == set(range(-bound, bound + 1))


@pytest.mark.parametrize("row", BAD_INPUTS, ids=[row[0] for row in BAD_INPUTS])
def test_bad_text_raises_the_key_tool_message(row):
    _, kind, text, want, message = row
    parse = csidh.PrivateKey.from_hex if kind == "private" else csidh.PublicKey.from_hex
    for spelling in (text, text.encode("utf-8")):
        with pytest.raises(ValueError) as e:
            if want is None:
                parse(spelling)
            else:
                csidh.PrivateKey.from_hex(PRIVATE_512).shared(csidh.PublicKey.from_hex(spelling))
        assert str(e.value) == message


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: csidh.PrivateKey(bytes(36)),
         "36 bytes, but a private key has 37, 65 or 104 (the 512-, 1024- and 1792-bit sets)"),
        (lambda: csidh.PrivateKey(bytes(64)),
         "64 bytes, as in a public key of the 512-bit set; a private key has 37, 65 or 104"),
        (lambda: csidh.PublicKey(b""), "0 bytes, but a public key has 64, 128 or 224 (the 512-, 1024- and 1792-bit sets)"),
        (lambda: csidh.PrivateKey(bytes(103) + b"\x01"),
         "the low nibble of the last byte (0x01) pads the exponents of a 1792-bit private key and must be 0"),
        # The padding nibble's sign bit alone: a check of its low three bits lets it through.
        (lambda: csidh.PrivateKey(bytes(103) + b"\x08"),
         "the low nibble of the last byte (0x08) pads the exponents of a 1792-bit private key and must be 0"),
        (lambda: csidh.PrivateKey(bytes(37), set=1024),
         "a private key of the 512-bit set, where the 1024-bit set's is needed"),
        (lambda: csidh.PrivateKey.from_hex("0" * 130, set=512),
         "a private key of the 1024-bit set, where the 512-bit set's is needed"),
        (lambda: csidh.PrivateKey.generate(256), "unknown set '256' (the sets are 512, 1024, 1792, 2048 and 4096)"),
        (lambda: csidh.PublicKey.from_hex("0" * 128, set="1793"), "unknown set '1793' (the sets are 512, 1024, 1792, 2048 and 4096)"),
    ],
)
def test_bad_bytes_and_sets_raise_value_error(call, message):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == message


@pytest.mark.parametrize(
    "call",
    [
        lambda: csidh.PrivateKey(None),
        lambda: csidh.PrivateKey.from_hex(512),
        lambda: csidh.PublicKey("00" * 64),
        lambda: csidh.PrivateKey.generate(512.0),
        lambda: csidh.PrivateKey.generate(True),
        lambda: csidh.PrivateKey.from_hex(PRIVATE_512).shared(bytes(64)),
    ],
)
def test_wrong_types_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize(
    "value, why",
    [(2, "A = 2 is singular"), (P512 - 2, "A = -2 is singular"), (1, "an ordinary curve")],
)
def test_curves_that_are_not_supersingular_are_refused(value, why):
    key = csidh.PublicKey.from_hex(public_hex(512, value))
    assert not key.validate(), why
    with csidh.PrivateKey.from_hex(PRIVATE_512) as priv, pytest.raises(ValueError) as e:
        priv.shared(key, variable_time=True)
    assert str(e.value) == "not a public key: the curve is not supersingular"


@every_set
def test_the_starting_curve_is_valid(s):
    assert csidh.PublicKey(bytes(csidh._SIZES[s][1])).validate()


def test_a_key_left_by_its_with_block_is_wiped_and_unusable():
    with csidh.PrivateKey.generate() as key:
        buf = key._buf
        assert any(buf)
    assert not any(buf)
    for use in (key.hex, key.public, lambda: bytes(key), lambda: key.shared(csidh.PublicKey(bytes(64)))):
        with pytest.raises(ValueError, match="has been wiped"):
            use()
    assert "wiped" in repr(key)


def test_a_collected_key_and_secret_are_wiped():
    key = csidh.PrivateKey(os.urandom(37))
    secret = key.shared(csidh.PublicKey(bytes(64)), variable_time=True)
    buffers = [key._buf, secret._buf]
    assert all(any(b) for b in buffers)
    del key, secret
    gc.collect()
    assert not any(any(b) for b in buffers)


def test_secrets_are_not_pickled():
    import pickle

    with csidh.PrivateKey.generate() as key, pytest.raises(TypeError):
        pickle.dumps(key)


def test_shared_secrets_compare_by_value():
    zero = csidh.PublicKey(bytes(64))
    with csidh.PrivateKey(bytes(37)) as identity:
        # The zero key acts trivially: both secrets are the starting curve.
        one = identity.shared(zero, variable_time=True)
        two = identity.shared(zero, variable_time=True)
        assert one == two and bytes(one) == bytes(64) and one.hex() == "0" * 128
    with csidh.PrivateKey(b"\x10" + bytes(36)) as key:
        assert key.shared(zero, variable_time=True) != one


def test_the_c_interface_refuses_an_unknown_set():
    out = (ctypes.c_uint8 * 64)()
    assert csidh._lib.csidh_c_keygen(511, out) == csidh._UNKNOWN_SET
    assert csidh._lib.csidh_c_validate(0, bytes(64)) == csidh._UNKNOWN_SET


def test_the_c_interface_refuses_what_its_text_and_key_functions_cannot_do():
    lib, c_int, c_size_t = csidh._lib, ctypes.c_int, ctypes.c_size_t
    kind, s, length = c_int(), c_int(), c_size_t()
    message = ctypes.create_string_buffer(200)
    text = ("csidh512-public-key:" + "0" * 128).encode()
    buf = (ctypes.c_uint8 * len(text)).from_buffer_copy(text)
    public = 1 << csidh._PUBLIC_KEY
    big, small = (ctypes.c_uint8 * 224)(), (ctypes.c_uint8 * 63)()
    zero, p512 = bytes(64), P512.to_bytes(64, "big")
    zero_buf, p512_buf = ((ctypes.c_uint8 * 64).from_buffer_copy(b) for b in (zero, p512))
    line = ctypes.create_string_buffer(300)
    cases = [
        ("the output cannot hold the largest value asked for",
         lambda: lib.csidh_c_parse_text(kind, s, small, len(small), message, len(message), public, 0, buf, len(text)),
         csidh._BAD_ARGUMENT),
        ("no kind asked for",
         lambda: lib.csidh_c_parse_text(kind, s, big, len(big), message, len(message), 0, 0, buf, len(text)),
         csidh._BAD_ARGUMENT),
        ("an unknown set asked for",
         lambda: lib.csidh_c_parse_text(kind, s, big, len(big), message, len(message), public, 768, buf, len(text)),
         csidh._UNKNOWN_SET),
        ("a line one byte too short for the text and its terminator",
         lambda: lib.csidh_c_format_text(line, len(text), length, csidh._PUBLIC_KEY, 512, zero_buf), csidh._BAD_ARGUMENT),
        ("an unknown kind", lambda: lib.csidh_c_format_text(line, len(line), length, 5, 512, zero_buf), csidh._BAD_ARGUMENT),
        ("a public key of p", lambda: lib.csidh_c_format_text(line, len(line), length, csidh._PUBLIC_KEY, 512, p512_buf),
         csidh._NOT_BELOW_P),
        ("a derived key of a secret of p", lambda: lib.csidh_c_derive_key(512, big, p512_buf, zero, zero),
         csidh._NOT_BELOW_P),
        ("a derived key of a public key of p", lambda: lib.csidh_c_derive_key(512, big, zero_buf, zero, p512),
         csidh._NOT_BELOW_P),
        ("a derived key of an unknown set", lambda: lib.csidh_c_derive_key(511, big, zero_buf, zero, zero),
         csidh._UNKNOWN_SET),
    ]
    for what, call, status in cases:
        assert call() == status, what
    # The largest value fits exactly, and the text with its terminator exactly.
    exact = (ctypes.c_uint8 * 64)()
    assert lib.csidh_c_parse_text(kind, s, exact, 64, message, len(message), public, 512, buf, len(text)) == csidh._OK
    assert lib.csidh_c_format_text(line, len(text) + 1, length, csidh._PUBLIC_KEY, 512, zero_buf) == csidh._OK
    assert line.value == text and length.value == len(text)
