"""The package's defences: objects whose set and bytes cannot be changed, buffers
checked against their set before every C call (so that memory the objects do not
own is never read or written, even when the attributes are forced), and the random
source: a deterministic one reproduces every result, a failing one is reported."""

import hashlib
import os
import subprocess
import sys

import pytest

import csidh


@pytest.fixture(scope="module")
def pair():
    key = csidh.PrivateKey.generate(512)
    other = csidh.PrivateKey.generate(512)
    public = other.public()
    return key, public, key.shared(public)


def test_set_and_bytes_cannot_be_assigned_or_deleted(pair):
    key, public, secret = pair
    for obj in (key, public, secret):
        for name, value in [("set", 1792), ("_buf", None), ("_bytes", b"x" * 224), ("_data", b"x" * 224),
                            ("_finalizer", None), ("anything", 1)]:
            with pytest.raises(AttributeError):
                setattr(obj, name, value)
        with pytest.raises(AttributeError):
            del obj.set
    assert key.set == public.set == secret.set == 512


# Forced changes (object.__setattr__ gets past the read-only objects): each must be
# refused before the library sees a buffer that does not fit the set.
TAMPERED = [
    ("a 512-bit key relabelled 1792", "key", "set", 1792),
    ("a key relabelled as no set", "key", "set", 511),
    ("a key's buffer shortened", "key", "_buf", "short"),
    ("a public key relabelled 1792", "public", "set", 1792),
    ("a public key's bytes shortened", "public", "_bytes", b"\x00" * 10),
    ("a secret relabelled 1024", "secret", "set", 1024),
]

CALLS = {
    "key": [lambda k, p, s: k.public(variable_time=True), lambda k, p, s: k.public(),
            lambda k, p, s: k.to_text()],
    "public": [lambda k, p, s: p.validate(), lambda k, p, s: p.to_text(),
               lambda k, p, s: csidh.derive_key(s, p, p)],
    "secret": [lambda k, p, s: s.to_text(), lambda k, p, s: s.hex()],
}


@pytest.mark.parametrize("row", TAMPERED, ids=[row[0] for row in TAMPERED])
def test_forced_attributes_are_refused_before_the_library_call(row):
    what, target, name, value = row
    key = csidh.PrivateKey.generate(512)
    public = csidh.PrivateKey.generate(512).public()
    secret = key.shared(public)
    obj = {"key": key, "public": public, "secret": secret}[target]
    if value == "short":
        value = type(key._buf)._type_ * 5
        value = value()
    object.__setattr__(obj, name, value)
    for call in CALLS[target]:
        with pytest.raises((RuntimeError, ValueError)):
            call(key, public, secret)
    if target == "public":
        # The exchange with the forced public key is refused too.
        with pytest.raises((RuntimeError, ValueError)):
            key.shared(public)


def stream(seed):
    """A deterministic source: SHAKE256 of the seed and a counter."""
    count = [0]

    def fill(n):
        count[0] += 1
        return hashlib.shake_256(f"{seed}/{count[0]}".encode()).digest(n)

    fill.count = count
    return fill


@pytest.fixture
def source():
    """Installs sources for one test, and the device again after it."""
    yield csidh.set_random_source
    csidh.set_random_source(None)


def run(s, install, seed):
    source = stream(seed)
    install(source)
    a, b = csidh.PrivateKey.generate(s), csidh.PrivateKey.generate(s)
    pa, pb = a.public(), b.public(variable_time=True)
    sa, sb = a.shared(pb), b.shared(pa, variable_time=True)
    assert sa == sb
    draws = source.count[0]
    return a.hex(), b.hex(), pa.hex(), pb.hex(), sa.hex(), draws


@pytest.mark.parametrize("s", [512, 1024])
def test_a_deterministic_source_reproduces_keys_and_results(s, source):
    first = run(s, source, "seed")
    assert run(s, source, "seed") == first
    # Keys and the exchanges' points came from the source: two draws per key at
    # least, and more for the four exchanges.
    assert first[-1] > 4 + 4
    assert run(s, source, "other seed")[0] != first[0]


def test_a_failing_source_raises_random_source_error_everywhere(pair, source):
    key, public, _ = pair

    def broken(n):
        raise OSError("no entropy today")

    calls = {
        "generate": lambda: csidh.PrivateKey.generate(512),
        "public": lambda: key.public(),
        "public, reference": lambda: key.public(variable_time=True),
        "shared": lambda: key.shared(public),
        "validate": lambda: public.validate(),
    }
    for fill, cause in [(broken, OSError), (lambda n: b"\x00" * (n - 1), ValueError), (lambda n: 42, TypeError)]:
        source(fill)
        for name, call in calls.items():
            with pytest.raises(csidh.RandomSourceError) as raised:
                call()
            assert isinstance(raised.value.__cause__, cause), name
    source(None)
    assert public.validate()


def test_set_random_source_takes_only_functions(source):
    with pytest.raises(TypeError):
        source(b"not a function")
    assert csidh.PrivateKey.generate().public().validate()


# A constant source reports success but gives the same element at every draw (0 for
# 0x00; above p for 0xff) and the same key bytes (none acceptable for 0x42): every call
# that draws returns the result a genuine source gives, or raises RandomSourceError;
# never ValueError (a refused key) or anything else, and it returns (CTest's time limit).
@pytest.mark.parametrize("byte", [0x00, 0x02, 0x10, 0x42, 0xFF], ids=lambda b: f"0x{b:02x}")
def test_a_constant_source_gives_the_result_or_random_source_error(byte, source):
    key = csidh.PrivateKey.generate(512)
    batched = csidh.PrivateKey.generate(512, keyspace="batched")
    other = csidh.PrivateKey.generate(512).public()
    expected = {
        "public": key.public(variable_time=True),
        "public, reference": key.public(variable_time=True),
        "public, batched": batched.public(variable_time=True),
        "shared": key.shared(other, variable_time=True),
        "shared, batched": batched.shared(other, variable_time=True),
        "validate": True,
    }
    calls = {
        "public": lambda: key.public(),
        "public, reference": lambda: key.public(variable_time=True),
        "public, batched": lambda: batched.public(),
        "shared": lambda: key.shared(other),
        "shared, batched": lambda: batched.shared(other),
        "validate": lambda: other.validate(),
    }
    source(lambda n: bytes([byte]) * n)
    for keyspace in ("box", "batched"):
        try:
            made = csidh.PrivateKey.generate(512, keyspace=keyspace)
        except csidh.RandomSourceError:
            continue
        # A key made of constant bytes is still one of its key space (here: exchanged).
        source(None)
        assert made.public() == made.public(variable_time=True), keyspace
        source(lambda n: bytes([byte]) * n)
    for name, call in calls.items():
        try:
            result = call()
        except csidh.RandomSourceError:
            continue
        assert result == expected[name], name


# Sources replaced in one thread while another runs exchanges: the library may still
# draw from a replaced source in a call under way, so the package keeps it alive for
# as long. Run in a process of its own, whose crash is the failure.
SWAPPING = """
import os, threading, csidh
key = csidh.PrivateKey.generate(512)
expected = key.public(variable_time=True)
stop = threading.Event()
def swap():
    while not stop.is_set():
        csidh.set_random_source(lambda n: os.urandom(n))
threads = [threading.Thread(target=swap) for _ in range(2)]
for t in threads:
    t.start()
try:
    for k in range(60):
        assert key.public(variable_time=k % 2 == 1) == expected
finally:
    stop.set()
    for t in threads:
        t.join()
csidh.set_random_source(None)
print("done")
"""


def test_sources_replaced_during_exchanges_in_other_threads():
    done = subprocess.run([sys.executable, "-c", SWAPPING], capture_output=True, text=True, env=dict(os.environ),
                          timeout=240)
    assert done.returncode == 0 and done.stdout == "done\n", done.stderr

