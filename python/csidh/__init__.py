"""The CSIDH key exchange in five parameter sets (512, 1024, 1792, 2048, 4096), over the
library's C interface (capi.h) through ctypes; nothing outside the standard
library is needed.

Two parties in one process, each with a fresh private key; they exchange public
keys over any authentic channel and arrive at the same shared secret:

>>> import csidh
>>> with csidh.PrivateKey.generate() as alice, csidh.PrivateKey.generate() as bob:
...     alice_public = alice.public()        # Alice sends this to Bob
...     bob_public = bob.public()            # Bob sends this to Alice
...     alice_secret = alice.shared(bob_public)
...     bob_secret = bob.shared(alice_public)
...     alice_secret == bob_secret
True
>>> len(alice_public.hex()), len(bytes(alice_secret))
(128, 64)
>>> alice_public.to_text()[:20]
'csidh512-public-key:'
>>> key = csidh.derive_key(alice_secret, alice_public, bob_public)
>>> key == csidh.derive_key(bob_secret, bob_public, alice_public), len(key)
(True, 32)

The formats are those of csidh-keytool: to_text() writes the typed texts its
files hold (csidh512-secret-key:..., csidh512-public-key:...,
csidh512-shared-secret:...) and from_text() reads them, refusing a value of
another kind or set; untyped digits (the files written before the prefix) are
read too. hex() is the bare digits, and bytes() the same as bytes (for a private
key the library's record of 4-bit exponents; for a public key or shared secret
the value of the curve coefficient, most significant byte first).
derive_key(secret, public_a, public_b) is the 32-byte key the key tool's
``shared`` prints: SHAKE256 of a label, the set, both public keys in increasing
order and the secret.

Constant time: ``public`` and ``shared`` run the constant-time exchange;
``variable_time=True`` asks for the reference exchange, whose running time
depends on the private key.

Secrets: a PrivateKey and a SharedSecret keep their bytes in a buffer of their
own, which is wiped when the object is garbage-collected, when its ``with``
block ends or when ``wipe()`` is called; the library wipes its own copies. The
copies Python makes are the caller's: a ``bytes`` or ``str`` passed in, and
what ``bytes()`` and ``hex()`` return, cannot be wiped.

Bad input raises ValueError with the key tool's message; a wrong type raises
TypeError. A failure of the random source raises RandomSourceError (an OSError),
never ValueError.

Randomness: keys and the points the exchanges draw come from the system's random
device, or from a function installed with set_random_source (a deterministic
stream for tests, say). The objects are read-only: their set and bytes cannot be
reassigned, and every buffer's length is checked against its set before the
library sees it.
"""

import ctypes
import hmac
import os
import threading
import weakref

__all__ = [
    "PrivateKey",
    "PublicKey",
    "SharedSecret",
    "SETS",
    "derive_key",
    "DERIVED_KEY_BYTES",
    "RandomSourceError",
    "set_random_source",
]
__version__ = "0.1.0"

# Each set's number of primes with exponents and exponent bound.
_PARAMS = {512: (74, 5), 1024: (130, 2), 1792: (207, 1), 2048: (162, 1), 4096: (162, 1)}
# Each set's number of primes: a key of the batched key space has a byte for each (a
# key of the first batched key spaces, keyspace "batched-v1", a nibble).
_PRIMES = {512: 74, 1024: 130, 1792: 207, 2048: 231, 4096: 417}
SETS = tuple(_PARAMS)
_SET_LIST = ", ".join(str(s) for s in SETS[:-1]) + f" and {SETS[-1]}"

(_OK, _UNKNOWN_SET, _NOT_BELOW_P, _NOT_SUPERSINGULAR, _EXPONENT_RANGE, _BAD_TEXT, _BAD_ARGUMENT, _NULL_POINTER,
 _OVERLAP, _NO_RANDOM_DEVICE, _RANDOM_FAILED) = range(11)
# The kinds of values of the typed texts, as the C interface numbers them.
_SECRET_KEY, _BATCHED_SECRET_KEY, _PUBLIC_KEY, _SHARED_SECRET, _BATCHED_SECRET_KEY_V1 = range(5)
DERIVED_KEY_BYTES = 32

_lib = ctypes.CDLL(os.path.join(os.path.dirname(os.path.abspath(__file__)), "_libcsidh.so"))
_u8p = ctypes.POINTER(ctypes.c_uint8)
for _name, _args in {
    "csidh_c_sizes": [ctypes.c_int, ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_size_t)],
    "csidh_c_keygen": [ctypes.c_int, _u8p],
    "csidh_c_below_p": [ctypes.c_int, ctypes.c_char_p],
    "csidh_c_validate": [ctypes.c_int, ctypes.c_char_p],
    "csidh_c_public": [ctypes.c_int, ctypes.c_int, _u8p, _u8p],
    "csidh_c_shared": [ctypes.c_int, ctypes.c_int, _u8p, _u8p, ctypes.c_char_p],
    "csidh_c_batched_key_bytes": [ctypes.c_int, ctypes.POINTER(ctypes.c_size_t)],
    "csidh_c_keygen_batched": [ctypes.c_int, _u8p],
    "csidh_c_public_batched": [ctypes.c_int, ctypes.c_int, _u8p, _u8p],
    "csidh_c_shared_batched": [ctypes.c_int, ctypes.c_int, _u8p, _u8p, ctypes.c_char_p],
    "csidh_c_batched_v1_key_bytes": [ctypes.c_int, ctypes.POINTER(ctypes.c_size_t)],
    "csidh_c_public_batched_v1": [ctypes.c_int, ctypes.c_int, _u8p, _u8p],
    "csidh_c_shared_batched_v1": [ctypes.c_int, ctypes.c_int, _u8p, _u8p, ctypes.c_char_p],
    "csidh_c_parse_text": [ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int), _u8p, ctypes.c_size_t,
                           ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint, ctypes.c_int, _u8p, ctypes.c_size_t],
    "csidh_c_format_text": [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t), ctypes.c_int,
                            ctypes.c_int, _u8p],
    "csidh_c_derive_key": [ctypes.c_int, _u8p, _u8p, ctypes.c_char_p, ctypes.c_char_p],
    "csidh_c_set_random": [ctypes.c_void_p],
}.items():
    getattr(_lib, _name).argtypes = _args
    getattr(_lib, _name).restype = ctypes.c_int


def _sizes(s):
    priv, pub = ctypes.c_size_t(), ctypes.c_size_t()
    if _lib.csidh_c_sizes(s, ctypes.byref(priv), ctypes.byref(pub)) != _OK:
        raise ValueError(f"unknown set '{s}' (the sets are {_SET_LIST})")
    return priv.value, pub.value


def _batched_bytes(s, function):
    n = ctypes.c_size_t()
    if function(s, ctypes.byref(n)) != _OK:
        raise ValueError(f"unknown set '{s}' (the sets are {_SET_LIST})")
    return n.value


# Bytes of a private key and of a public key (or shared secret), per set; of a key of
# the batched key space and of the first batched key spaces.
_SIZES = {s: _sizes(s) for s in SETS}
assert all(_SIZES[s][0] == (_PARAMS[s][0] + 1) // 2 for s in SETS)
_BATCHED_BYTES = {s: _batched_bytes(s, _lib.csidh_c_batched_key_bytes) for s in SETS}
assert all(_BATCHED_BYTES[s] == _PRIMES[s] for s in SETS)
_BATCHED_V1_BYTES = {s: _batched_bytes(s, _lib.csidh_c_batched_v1_key_bytes) for s in SETS}
assert all(_BATCHED_V1_BYTES[s] == (_PRIMES[s] + 1) // 2 for s in SETS)

# Per key space: the index of its record for _sized, its kind of text, and its
# exchanges in the C interface.
_KEYSPACES = {
    "box": (0, _SECRET_KEY, _lib.csidh_c_public, _lib.csidh_c_shared),
    "batched": (2, _BATCHED_SECRET_KEY, _lib.csidh_c_public_batched, _lib.csidh_c_shared_batched),
    "batched-v1": (3, _BATCHED_SECRET_KEY_V1, _lib.csidh_c_public_batched_v1, _lib.csidh_c_shared_batched_v1),
}
_KEYSPACE_OF_KIND = {_KEYSPACES[k][1]: k for k in _KEYSPACES}


def _record_bytes(s, index):
    """The bytes of the set's record: private key (index 0), public key (1), batched
    private key (2), batched private key of the first key spaces (3)."""
    return (_SIZES[s][0], _SIZES[s][1], _BATCHED_BYTES[s], _BATCHED_V1_BYTES[s])[index]


def _key_bytes(s, keyspace):
    """The bytes of a private key of the set in the key space."""
    return _record_bytes(s, _KEYSPACES[keyspace][0])
# The sets a value's length names: those whose private keys have a length of their
# own (512, 1024, 1792). The 2048 and 4096 sets' keys have one length, so their
# values are typed texts, or bytes with the set named.
_UNTYPED = tuple(s for s in SETS if sum(_SIZES[t][0] == _SIZES[s][0] for t in SETS) == 1)


def _set_named(name):
    """The set named by name (512, '1024', ...); ValueError for any other."""
    if isinstance(name, bool) or not isinstance(name, (int, str)):
        raise TypeError(f"a set is one of {_SET_LIST}, not {type(name).__name__}")
    for s in SETS:
        if name == s or name == str(s):
            return s
    raise ValueError(f"unknown set '{name}' (the sets are {_SET_LIST})")


# --- The random source ------------------------------------------------------------


class RandomSourceError(OSError):
    """The random source failed: the system's random device cannot be opened or
    read, or the function given to set_random_source failed (its exception is the
    __cause__)."""


_FILL = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, _u8p, ctypes.c_size_t)


class _CRandom(ctypes.Structure):
    _fields_ = [("fill", _FILL), ("context", ctypes.c_void_p)]


# The installed source: the C record and the callback it points to, kept alive here;
# and the exception of the last failed call of the caller's function.
_installed = None
_source_error = None
# The library may still draw from a replaced record in a call that was under way when
# it was replaced (capi.h): such records are kept in _retired until no call that draws
# is under way (_drawing counts them), all under _source_lock.
_source_lock = threading.Lock()
_drawing = 0
_retired = []


def _draw(function, *args):
    """function(*args), a C call that may draw from the random source, counted in
    _drawing while it runs."""
    global _drawing
    with _source_lock:
        _drawing += 1
    try:
        return function(*args)
    finally:
        with _source_lock:
            _drawing -= 1
            if _drawing == 0:
                _retired.clear()


def _install(record):
    """Makes record (None for the device) the library's source; the replaced one is
    kept while calls that may draw from it are under way."""
    global _installed
    with _source_lock:
        if _lib.csidh_c_set_random(ctypes.byref(record) if record is not None else None) != _OK:
            raise RuntimeError("the library refused the random source")
        if _installed is not None and _drawing > 0:
            _retired.append(_installed)
        _installed = record


def set_random_source(fill):
    """Makes fill the source of every later draw (key generation and the points
    validation and the exchanges draw), in every thread; None restores the system's
    random device. fill(n) must return n bytes (bytes-like); if it raises or
    returns anything else, the call drawing raises RandomSourceError. The library
    calls fill from every thread that runs an exchange, with the interpreter lock
    held, so calls never overlap, but their order across threads is not fixed.
    """
    if fill is None:
        _install(None)
        return
    if not callable(fill):
        raise TypeError(f"a random source is a function of n, not {type(fill).__name__}")

    def call(_context, buf, n):
        global _source_error
        try:
            data = memoryview(fill(n)).cast("B")
            if len(data) != n:
                raise ValueError(f"the random source returned {len(data)} bytes for {n}")
            _copy_into(buf, data)
            return 0
        except BaseException as e:  # noqa: B036 - nothing may unwind through the C library
            _source_error = e
            return 1

    _install(_CRandom(_FILL(call), None))


def _random_error(status):
    """The RandomSourceError for status, or None when it is no random failure."""
    global _source_error
    if status == _NO_RANDOM_DEVICE:
        return RandomSourceError("/dev/urandom: cannot open the random device")
    if status == _RANDOM_FAILED:
        cause, _source_error = _source_error, None
        if _installed is None:
            return RandomSourceError("/dev/urandom: cannot read the random device")
        error = RandomSourceError("the random source failed")
        error.__cause__ = cause
        return error
    return None


def _sized(buf, s, index):
    """buf, after checking that s is a set and that buf holds exactly the set's
    record of index (_record_bytes): the C calls trust both."""
    if s not in _SIZES:
        raise RuntimeError(f"not a parameter set: {s!r}")
    n = ctypes.sizeof(buf) if isinstance(buf, ctypes.Array) else len(buf)
    want = _record_bytes(s, index)
    if n != want:
        raise RuntimeError(f"a buffer of {n} bytes where the {s}-bit set's record has {want}")
    return buf


def _copy_into(buf, view):
    """buf[0 ... len(view)) = view, byte by byte: no temporary copy of a secret."""
    for i, b in enumerate(view):
        buf[i] = b


# --- The key tool's messages --------------------------------------------------------

_KINDS = {"private": "private key", "public": "public key"}


def _lengths(kind, unit):
    """The lengths of a key of kind in every set, in hex digits or bytes."""
    index = 0 if kind == "private" else 1
    return [_SIZES[s][index] * (2 if unit == "digits" else 1) for s in _UNTYPED]


def _length_message(kind, n, unit):
    """The message for a key of kind that has n digits (or bytes) no set's key has."""
    what = _KINDS[kind]
    lens = _lengths(kind, unit)
    noun = "hexadecimal digit" if unit == "digits" else "byte"
    other = "public" if kind == "private" else "private"
    for s, length in zip(_UNTYPED, _lengths(other, unit)):
        if length == n:
            return f"{n} {noun}s, as in a {_KINDS[other]} of the {s}-bit set; a {what} has {lens[0]}, {lens[1]} or {lens[2]}"
    plural = "" if n == 1 else "s"
    return f"{n} {noun}{plural}, but a {what} has {lens[0]}, {lens[1]} or {lens[2]} (the 512-, 1024- and 1792-bit sets)"


def _other_set_message(kind, found, wanted):
    if kind == "public":
        return f"a public key of the {found}-bit set, but the private key is of the {wanted}-bit set"
    return f"a private key of the {found}-bit set, where the {wanted}-bit set's is needed"


_NOT_BELOW_P_MESSAGE = "not a public key: the value is not below p"
_NOT_SUPERSINGULAR_MESSAGE = "not a public key: the curve is not supersingular"

# The longest text read, as by the key tool (formats.h, max_text).
_MAX_TEXT = 4096
_TOO_LONG_MESSAGE = f"more than {_MAX_TEXT} bytes, longer than any key"


def _utf8(ch):
    """The bytes of the character ch as the key tool would read them from a file: UTF-8,
    the surrogates that stand for undecodable bytes (U+DC80 ... U+DCFF) as those bytes,
    and any other lone surrogate by its three-byte form, which no key has."""
    try:
        return ch.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        return ch.encode("utf-8", "surrogatepass")


def _text_buffer(text):
    """text (str or bytes-like) as a ctypes buffer of its bytes, which the caller
    wipes; a str is taken as UTF-8, as the key tool reads a file. ValueError, as the
    key tool's, for a text of more than _MAX_TEXT bytes."""
    if isinstance(text, str):
        if len(text) > _MAX_TEXT:
            raise ValueError(_TOO_LONG_MESSAGE)
        buf = (ctypes.c_uint8 * (4 * len(text) + 1))()
        n = 0
        try:
            for ch in text:
                c = ord(ch)
                if c < 0x80:
                    buf[n] = c
                    n += 1
                else:
                    for b in _utf8(ch):
                        buf[n] = b
                        n += 1
        except BaseException:
            _wipe(buf)
            raise
        if n > _MAX_TEXT:
            _wipe(buf)
            raise ValueError(_TOO_LONG_MESSAGE)
        return buf, n
    try:
        view = memoryview(text).cast("B")
    except TypeError:
        raise TypeError(f"a key text is a str or bytes-like, not {type(text).__name__}") from None
    if len(view) > _MAX_TEXT:
        raise ValueError(_TOO_LONG_MESSAGE)
    buf = (ctypes.c_uint8 * (len(view) + 1))()
    _copy_into(buf, view)
    return buf, len(view)


def _parse_text(text, kinds, want, out):
    """Reads text as a value of one of kinds (a list of kind numbers) of the set want
    (None for any) into the buffer out; (kind, set), or ValueError with the key
    tool's message."""
    buf, n = _text_buffer(text)
    try:
        kind, s = ctypes.c_int(), ctypes.c_int()
        message = ctypes.create_string_buffer(300)
        mask = sum(1 << k for k in kinds)
        status = _lib.csidh_c_parse_text(
            ctypes.byref(kind), ctypes.byref(s), out, len(out), message, len(message), mask, want or 0, buf, n
        )
    finally:
        _wipe(buf)
    if status == _BAD_TEXT:
        raise ValueError(message.value.decode("utf-8", "backslashreplace"))
    if status != _OK:
        raise RuntimeError(f"the library returned status {status}")
    return kind.value, s.value


def _format_line(kind, s, buf):
    """(line, n): the typed text of the value of kind and set s in the buffer buf,
    and a line feed, in line[0 ... n), a buffer the caller wipes."""
    line = ctypes.create_string_buffer(2048)
    length = ctypes.c_size_t()
    index = {_SECRET_KEY: 0, _BATCHED_SECRET_KEY: 2, _BATCHED_SECRET_KEY_V1: 3}.get(kind, 1)
    status = _lib.csidh_c_format_text(line, len(line), ctypes.byref(length), kind, s, _sized(buf, s, index))
    if status != _OK:
        _wipe(line)
        raise RuntimeError(f"the library returned status {status}")
    line[length.value] = b"\n"
    return line, length.value + 1


def _format_text(kind, s, buf):
    """The typed text of the value of kind and set s in the buffer buf."""
    line, n = _format_line(kind, s, buf)
    text = line.raw[: n - 1].decode("ascii")
    _wipe(line)
    return text


def _set_of_length(kind, n, want, keyspace="box"):
    """The set whose key of kind (and, for a private key, key space) has n bytes;
    ValueError with the message."""
    index = 0 if kind == "private" else 1
    if kind == "private" and keyspace != "box":
        sizes = {t: _key_bytes(t, keyspace) for t in SETS}
        found = [s for s in SETS if sizes[s] == n]
        if not found:
            what = "batched private key" if keyspace == "batched" else "batched private key of the first key spaces"
            raise ValueError(f"{n} bytes, which no {what} has (the sets' have "
                             f"{', '.join(str(sizes[t]) for t in SETS)})")
    else:
        found = [s for s in SETS if _SIZES[s][index] == n]
    if want is not None and want in found:
        return want
    if len(found) > 1:
        # The post-quantum sets' private keys: one length for both.
        names = " or ".join(f"{s}-" for s in found)
        raise ValueError(f"{n} bytes, as in a {_KINDS[kind]} of the {names}bit set; name the set "
                         f"({' or '.join(f'set={s}' for s in found)})")
    if found:
        if want is not None:
            raise ValueError(_other_set_message(kind, found[0], want))
        return found[0]
    raise ValueError(_length_message(kind, n, "bytes"))


def _wipe(buf):
    ctypes.memset(buf, 0, ctypes.sizeof(buf))


class _ReadOnly:
    """Attributes set once, by _init, and never again."""

    __slots__ = ()

    def _init(self, **attributes):
        for name, value in attributes.items():
            object.__setattr__(self, name, value)

    def __setattr__(self, name, value):
        raise AttributeError(f"a {type(self).__name__} is read-only")

    def __delattr__(self, name):
        raise AttributeError(f"a {type(self).__name__} is read-only")


class _Secret(_ReadOnly):
    """A buffer of secret bytes, wiped when the object goes away, when its with
    block ends, or by wipe(). Not to be wiped while another thread uses it."""

    __slots__ = ("_buf", "_finalizer", "set", "__weakref__")

    def __init__(self, n, s):
        buf = (ctypes.c_uint8 * n)()
        self._init(_buf=buf, set=s, _finalizer=weakref.finalize(self, _wipe, buf))

    def _live(self):
        if not self._finalizer.alive:
            raise ValueError(f"this {type(self).__name__} has been wiped")
        if isinstance(self, PrivateKey):
            return _sized(self._buf, self.set, _KEYSPACES[self.keyspace][0])
        return _sized(self._buf, self.set, 1)

    def wipe(self):
        """Zeroes the secret bytes; the object is unusable afterwards."""
        self._finalizer()

    def __enter__(self):
        self._live()
        return self

    def __exit__(self, *exc):
        self.wipe()
        return False

    def __bytes__(self):
        """A copy of the secret bytes, which the caller must look after."""
        return bytes(memoryview(self._live()))

    def hex(self):
        """The secret in the key tool's lower-case hex digits (the caller's copy)."""
        return memoryview(self._live()).hex()

    def __reduce__(self):
        raise TypeError(f"a {type(self).__name__} is not pickled: write hex() where it belongs")


def _keyspace_named(keyspace):
    """ValueError unless keyspace is "box", "batched" or "batched-v1"."""
    if keyspace not in _KEYSPACES:
        raise ValueError(
            f"unknown key space {keyspace!r} (the key spaces are 'box', 'batched' and 'batched-v1')"
        )


class PrivateKey(_Secret):
    """A private key of one of the key spaces (keyspace): "box", a 4-bit exponent
    per prime of its set, every exponent within the set's bound; "batched", the
    primes grouped into batches with a bound on the sum of the absolute exponents
    within each batch, a two's-complement byte per prime, which its own
    constant-time exchange applies; or "batched-v1", a key of the first batched
    key spaces (a nibble per prime, every exponent -7 ... 7), still applied by
    that exchange with the results it always gave.

    PrivateKey(data, keyspace="box") takes the key's bytes (37, 65 or 104, which
    name the set; bytes.fromhex of a key file's digits; a batched key has a byte
    for every prime: 74, 130, 207, 231 or 417 bytes; a batched-v1 key a nibble:
    37, 65, 104, 116 or 209 bytes). Every exponent the record holds is accepted,
    as by the key tool; the constant-time exchange needs the key within its key
    space (for the box: the set's bound, -5 ... 5, -2 ... 2, -1 ... 1), which
    generate() always gives.
    The object's buffer is wiped when it goes away (see the module's notes);
    data itself is the caller's.
    """

    __slots__ = ("keyspace",)

    def __init__(self, data, set=None, keyspace="box"):
        want = None if set is None else _set_named(set)
        try:
            view = memoryview(data).cast("B")
        except TypeError:
            raise TypeError(f"a private key's bytes are bytes-like, not {type(data).__name__}") from None
        _keyspace_named(keyspace)
        s = _set_of_length("private", len(view), want, keyspace)
        super().__init__(len(view), s)
        self._init(keyspace=keyspace)
        _copy_into(self._buf, view)
        self._check_padding(f"the low nibble of the last byte (0x{view[-1]:02x})")

    def _check_padding(self, what):
        if self.keyspace == "batched":
            return
        digits = _PRIMES[self.set] if self.keyspace == "batched-v1" else _PARAMS[self.set][0]
        if digits % 2 == 1 and self._buf[-1] & 0xF:
            self.wipe()
            raise ValueError(f"{what} pads the exponents of a {self.set}-bit private key and must be 0")

    @classmethod
    def generate(cls, set=512, keyspace="box"):
        """A fresh private key of the set (512, 1024, 1792, 2048 or 4096) drawn
        uniformly from the key space ("box": every exponent uniform on the set's
        bound; "batched": uniform over the batched key space), from the system's
        random device. Keys of the first batched key spaces ("batched-v1") are no
        longer drawn."""
        s = _set_named(set)
        _keyspace_named(keyspace)
        if keyspace == "batched-v1":
            raise ValueError("keys of the first batched key spaces are no longer drawn: use keyspace='batched'")
        key = cls.__new__(cls)
        _Secret.__init__(key, _key_bytes(s, keyspace), s)
        key._init(keyspace=keyspace)
        status = _draw(_lib.csidh_c_keygen_batched if keyspace == "batched" else _lib.csidh_c_keygen, s, key._live())
        if status != _OK:
            key.wipe()
            raise _random_error(status) or RuntimeError(f"the library returned status {status}")
        return key

    @classmethod
    def from_text(cls, text, set=None):
        """The private key in text (str or bytes-like), as the key tool writes it:
        csidhSET-secret-key: (or csidhSET-batched-secret-key:, a key of the batched
        key space, of keyspace "batched" with two digits per prime or "batched-v1"
        with one) and the hex digits, white space around them allowed;
        without the prefix the set is known from the number of digits. A value of
        another kind, or of another set than set if given, is refused."""
        want = None if set is None else _set_named(set)
        buf = (ctypes.c_uint8 * max(max(_SIZES[s][0], _BATCHED_BYTES[s], _BATCHED_V1_BYTES[s]) for s in SETS))()
        try:
            kind, s = _parse_text(text, (_SECRET_KEY, _BATCHED_SECRET_KEY, _BATCHED_SECRET_KEY_V1), want, buf)
            keyspace = _KEYSPACE_OF_KIND[kind]
            key = cls.__new__(cls)
            _Secret.__init__(key, _key_bytes(s, keyspace), s)
            key._init(keyspace=keyspace)
            # Byte by byte: memmove would leave the key in vector registers, which a later
            # call of the interpreter's saves on the stack.
            _copy_into(key._buf, memoryview(buf).cast("B")[: _key_bytes(s, keyspace)])
        finally:
            _wipe(buf)
        return key

    from_hex = from_text

    def to_text(self):
        """The key tool's typed text of the key, csidhSET-secret-key:<digits> or
        csidhSET-batched-secret-key:<digits> (the caller's copy)."""
        return _format_text(_KEYSPACES[self.keyspace][1], self.set, self._live())

    def _exchange(self, function, out, other, variable_time):
        """Runs function (csidh_c_public or csidh_c_shared) into the buffer out;
        ValueError with the key tool's message when it fails."""
        buf = self._live()
        _sized(out, self.set, 1)
        if other is not None:
            _sized(other, self.set, 1)
        args = (self.set, 1 if variable_time else 0, out, buf) + ((other,) if other is not None else ())
        status = _draw(function, *args)
        if status == _OK:
            return
        error = _random_error(status)
        if error is not None:
            raise error
        if status == _NOT_SUPERSINGULAR:
            raise ValueError(_NOT_SUPERSINGULAR_MESSAGE)
        if status == _NOT_BELOW_P:
            raise ValueError(_NOT_BELOW_P_MESSAGE)
        if status == _EXPONENT_RANGE and self.keyspace != "box":
            first = self.keyspace == "batched-v1"
            raise ValueError(
                f"the private key is not in the {self.set}-bit set's {'first ' if first else ''}batched key "
                f"space (a batch over its bound{' or an exponent outside -7 ... 7' if first else ''}), which its "
                f"constant-time exchange refuses (variable_time=True takes every digit)"
            )
        if status == _EXPONENT_RANGE:
            b = _PARAMS[self.set][1]
            raise ValueError(
                f"an exponent of the private key is outside -{b} ... {b}, the range of the "
                f"{self.set}-bit set's constant-time exchange (variable_time=True takes every digit)"
            )
        raise RuntimeError(f"the library returned status {status}")

    def public(self, variable_time=False):
        """The public key: the action of this key on the starting curve."""
        self._live()
        out = (ctypes.c_uint8 * _SIZES[self.set][1])()
        self._exchange(_KEYSPACES[self.keyspace][2], out, None, variable_time)
        return PublicKey(out)

    def shared(self, public, variable_time=False):
        """The shared secret of this key and the other party's public key, which
        is validated first (ValueError when its curve is not supersingular)."""
        if not isinstance(public, PublicKey):
            raise TypeError(f"shared takes a PublicKey, not {type(public).__name__}")
        self._live()
        if public.set != self.set:
            raise ValueError(_other_set_message("public", public.set, self.set))
        secret = SharedSecret._empty(self.set)
        try:
            self._exchange(_KEYSPACES[self.keyspace][3], secret._live(), public._data, variable_time)
        except BaseException:
            secret.wipe()
            raise
        return secret

    def __repr__(self):
        state = "" if self._finalizer.alive else ", wiped"
        space = {"box": "", "batched": ", batched key space", "batched-v1": ", first batched key space"}[self.keyspace]
        return f"<csidh.PrivateKey of the {self.set}-bit set{space}{state}>"


class SharedSecret(_Secret):
    """A shared secret: the curve coefficient both parties arrive at, as bytes
    most significant first (hex() prints what the key tool's shared prints).
    It is not a uniform bit string: hash it before using it as a key. Equality
    compares in constant time. Wiped when it goes away (see the module's notes).
    """

    __slots__ = ()

    @classmethod
    def _empty(cls, s):
        secret = cls.__new__(cls)
        _Secret.__init__(secret, _SIZES[s][1], s)
        return secret

    @classmethod
    def from_text(cls, text, set=None):
        """The shared secret in text, as the key tool's shared --raw writes it:
        csidhSET-shared-secret: and the hex digits, most significant first."""
        want = None if set is None else _set_named(set)
        buf = (ctypes.c_uint8 * max(_SIZES[s][1] for s in SETS))()
        try:
            _, s = _parse_text(text, (_SHARED_SECRET,), want, buf)
            secret = cls._empty(s)
            _copy_into(secret._buf, memoryview(buf).cast("B")[: _SIZES[s][1]])
        finally:
            _wipe(buf)
        return secret

    def to_text(self):
        """The key tool's typed text of the secret, csidhSET-shared-secret:<digits>
        (the caller's copy)."""
        return _format_text(_SHARED_SECRET, self.set, self._live())

    def __eq__(self, other):
        if not isinstance(other, SharedSecret):
            return NotImplemented
        return hmac.compare_digest(memoryview(self._live()), memoryview(other._live()))

    __hash__ = None

    def __repr__(self):
        state = "" if self._finalizer.alive else ", wiped"
        return f"<csidh.SharedSecret of the {self.set}-bit set{state}>"


class PublicKey(_ReadOnly):
    """A public key: the curve coefficient A, below p, most significant byte first.

    PublicKey(data) takes 64, 128 or 224 bytes, which name the set. Whether the
    curve is supersingular is checked by validate() and by PrivateKey.shared.
    """

    __slots__ = ("set", "_bytes")

    def __init__(self, data, set=None):
        want = None if set is None else _set_named(set)
        try:
            data = bytes(memoryview(data).cast("B"))
        except TypeError:
            raise TypeError(f"a public key's bytes are bytes-like, not {type(data).__name__}") from None
        s = _set_of_length("public", len(data), want)
        if _lib.csidh_c_below_p(s, data) != _OK:
            raise ValueError(_NOT_BELOW_P_MESSAGE)
        self._init(set=s, _bytes=data)

    @property
    def _data(self):
        """The key's bytes, checked against its set: what the C calls are given."""
        return _sized(self._bytes, self.set, 1)

    @classmethod
    def from_text(cls, text, set=None):
        """The public key in text (str or bytes-like), as the key tool writes it:
        csidhSET-public-key: and the hex digits of A, most significant first, white
        space around it allowed; without the prefix the set is known from the
        number of digits. A value of another kind or set is refused."""
        want = None if set is None else _set_named(set)
        buf = (ctypes.c_uint8 * max(_SIZES[s][1] for s in SETS))()
        _, s = _parse_text(text, (_PUBLIC_KEY,), want, buf)
        return cls(bytes(buf)[: _SIZES[s][1]])

    from_hex = from_text

    def to_text(self):
        """The key tool's typed text of the key, csidhSET-public-key:<digits>."""
        data = self._data
        return _format_text(_PUBLIC_KEY, self.set, (ctypes.c_uint8 * len(data)).from_buffer_copy(data))

    def validate(self):
        """True when the curve is supersingular: a key the exchange accepts.
        Variable-time (the key is public); draws random points."""
        status = _draw(_lib.csidh_c_validate, self.set, self._data)
        error = _random_error(status)
        if error is not None:
            raise error
        return status == _OK

    def __bytes__(self):
        return self._data

    def hex(self):
        """The key tool's lower-case hex digits of the key."""
        return self._data.hex()

    def __eq__(self, other):
        if not isinstance(other, PublicKey):
            return NotImplemented
        return self._data == other._data

    def __hash__(self):
        return hash(self._data)

    def __repr__(self):
        return f"PublicKey.from_hex('{self.hex()}')"


def derive_key(secret, public_a, public_b):
    """The 32-byte key derived from the shared secret and the two parties' public
    keys (either order: both parties get the same), as the key tool's shared prints
    it: SHAKE256 of "csidh-derived-key-v1", 0, the set, 0, the two public keys in
    increasing order and the secret. Returned as bytes, the caller's copy."""
    if not isinstance(secret, SharedSecret):
        raise TypeError(f"derive_key takes a SharedSecret, not {type(secret).__name__}")
    for public in (public_a, public_b):
        if not isinstance(public, PublicKey):
            raise TypeError(f"derive_key takes two PublicKey, not {type(public).__name__}")
        if public.set != secret.set:
            raise ValueError(f"a public key of the {public.set}-bit set, but the secret is of the {secret.set}-bit set")
    out = _derive_into(secret, public_a, public_b)
    key = bytes(out)
    _wipe(out)
    return key


def _derive_into(secret, public_a, public_b):
    """derive_key's bytes in a buffer the caller wipes."""
    out = (ctypes.c_uint8 * DERIVED_KEY_BYTES)()
    status = _lib.csidh_c_derive_key(secret.set, out, secret._live(), public_a._data, public_b._data)
    if status != _OK:
        raise RuntimeError(f"the library returned status {status}")
    return out
