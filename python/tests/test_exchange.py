"""The exchange in every set: two parties agree, the group action composes, and
the constant-time and variable-time paths give the same bytes."""

import random

import pytest
from conftest import every_set

import csidh


def key_of(s, exponents):
    """The private key of set s with these exponents (4-bit nibbles, high first)."""
    nibbles = [e & 0xF for e in exponents] + [0] * (len(exponents) % 2)
    return csidh.PrivateKey(bytes(nibbles[i] << 4 | nibbles[i + 1] for i in range(0, len(nibbles), 2)))


def exponents_of(key):
    n = csidh._PARAMS[key.set][0]
    return [int(d, 16) - 16 * (int(d, 16) >= 8) for d in key.hex()[:n]]


# The 2048-bit set too (typed-only, which this test does not see); 4096 is left to
# the key tool's tests, where one exchange of each party takes seconds.
@pytest.mark.parametrize("s", csidh._UNTYPED + (2048,), ids=lambda s: f"set{s}")
def test_two_parties_agree(s):
    # Alice takes the default, constant-time exchange, Bob the reference: their
    # agreement checks one against the other, and Alice's public key is computed
    # both ways.
    with csidh.PrivateKey.generate(s) as alice, csidh.PrivateKey.generate(s) as bob:
        alice_public = alice.public()
        bob_public = bob.public(variable_time=True)
        alice_secret = alice.shared(bob_public)
        bob_secret = bob.shared(alice_public, variable_time=True)
        assert alice.public(variable_time=True) == alice_public
        assert alice_public.validate() and bob_public.validate()
        assert alice_public != bob_public
        assert alice_secret == bob_secret
        assert bytes(alice_secret) not in (bytes(alice_public), bytes(bob_public))
        # Each derives the key with the own public key first: the same 32 bytes.
        key = csidh.derive_key(alice_secret, alice_public, bob_public)
        assert key == csidh.derive_key(bob_secret, bob_public, alice_public) and len(key) == 32


@every_set
def test_the_action_of_two_keys_is_the_action_of_their_sum(s):
    # [a][b]E = [a + b]E, an oracle independent of either party's result. The
    # exponents stay within -3 ... 3 so that their sums fit a nibble; the
    # reference exchange takes every nibble.
    n, bound = csidh._PARAMS[s]
    r = min(bound, 3)
    a = [random.randint(-r, r) for _ in range(n)]
    b = [random.randint(-r, r) for _ in range(n)]
    with key_of(s, a) as ka, key_of(s, b) as kb, key_of(s, [x + y for x, y in zip(a, b)]) as kab:
        assert exponents_of(kab) == [x + y for x, y in zip(a, b)]
        combined = ka.shared(kb.public(variable_time=True), variable_time=True)
        assert bytes(combined) == bytes(kab.public(variable_time=True))


@every_set
def test_the_constant_time_exchange_refuses_exponents_beyond_the_bound(s):
    n, bound = csidh._PARAMS[s]
    exponents = [0] * n
    exponents[n // 2] = -bound - 1
    with key_of(s, exponents) as key:
        reference = key.public(variable_time=True)
        with pytest.raises(ValueError) as e:
            key.public()
        assert str(e.value).startswith(f"an exponent of the private key is outside -{bound} ... {bound}")
        with pytest.raises(ValueError):
            key.shared(reference)


@pytest.mark.parametrize("s", csidh.SETS, ids=lambda s: f"set{s}")
def test_batched_keys_exchange_with_box_keys_and_match_the_reference(s):
    # A batched key's public key and shared secret are the action of its exponents:
    # the reference on the same exponents gives the same bytes (checked up to 2048; at
    # 4096 it takes the longest), and a party with a box key agrees with it.
    with csidh.PrivateKey.generate(s, keyspace="batched") as alice, csidh.PrivateKey.generate(s) as bob:
        assert alice.keyspace == "batched" and bob.keyspace == "box"
        assert len(bytes(alice)) == csidh._PRIMES[s]
        text = alice.to_text()
        assert text.startswith(f"csidh{s}-batched-secret-key:")
        with csidh.PrivateKey.from_text(text) as again:
            assert again.keyspace == "batched" and bytes(again) == bytes(alice)
        with csidh.PrivateKey(bytes(alice), keyspace="batched") as again:
            assert again.set == s
        alice_public = alice.public()
        if s < 4096:
            assert alice.public(variable_time=True) == alice_public
        bob_public = bob.public()
        assert alice.shared(bob_public) == bob.shared(alice_public)


def test_a_key_outside_the_batched_key_space_is_refused_but_the_reference_applies_it():
    with csidh.PrivateKey(bytes([7] * csidh._PRIMES[512]), keyspace="batched") as key:
        reference = key.public(variable_time=True)
        with pytest.raises(ValueError) as e:
            key.public()
        assert "batched key space" in str(e.value)
        assert reference.validate()
    with pytest.raises(ValueError):
        csidh.PrivateKey.generate(512, keyspace="cube")
    # A batched record has a byte for every prime (a batched-v1 record a digit): a box
    # key's length is neither in 2048.
    for keyspace in ("batched", "batched-v1"):
        with pytest.raises(ValueError) as e:
            csidh.PrivateKey(bytes(81), keyspace=keyspace)
        assert "no batched private key" in str(e.value)
    with pytest.raises(ValueError) as e:
        csidh.PrivateKey.generate(512, keyspace="batched-v1")
    assert "no longer drawn" in str(e.value)
    # A key of the first batched key spaces outside theirs: an exponent of 8.
    nibbles = bytes([0x80]) + bytes(36)
    with csidh.PrivateKey(nibbles, keyspace="batched-v1") as key:
        assert key.public(variable_time=True).validate()
        with pytest.raises(ValueError) as e:
            key.public()
        assert "first batched key space" in str(e.value) and "-7 ... 7" in str(e.value)
