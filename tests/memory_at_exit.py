"""The checks that a program leaves no copy of a private key or a shared secret in its
memory at exit, shared by the key tool's (keytool_memory.py) and the Python package's
(python/tests/package_memory.py): one exchange of a set through a command line that
plays the key tool, a core file that gdb writes when the program under test reaches its
exit_group system call, and the search of the core's memory segments (not its register
notes) for every form of the key and the secret.
"""

import os
import re
import struct
import subprocess


def moduli(params_h):
    """{bits of the set's name: p} for every parameter set of params.h."""
    text = open(params_h).read()
    sets = {}
    for name, table in re.findall(r"struct params(\d+) \{.*?primes\[\] = \{(.*?)\};", text, re.S):
        p = 4
        for ell in re.findall(r"\d+", table):
            p *= int(ell)
        sets[int(name)] = p - 1
    return sets


def memory_segments(core):
    """The contents of the core file's PT_LOAD segments, concatenated."""
    phoff = struct.unpack_from("<Q", core, 0x20)[0]
    phentsize, phnum = struct.unpack_from("<HH", core, 0x36)
    parts = []
    for i in range(phnum):
        p_type, _, offset, _, _, filesz, _, _ = struct.unpack_from("<IIQQQQQQ", core, phoff + i * phentsize)
        if p_type == 1:
            parts.append(core[offset:offset + filesz])
    return b"".join(parts)


class Exchange:
    """One exchange of the set through `tool` (the key tool's command line: keygen,
    public, shared, shared --raw), in files under work: key and other_pub are the
    arguments of `shared`; key_hex, secret_hex and derived_hex what it read and printed."""

    def __init__(self, tool, work, bits):
        self.key, other_key, self.other_pub = (os.path.join(work, f"{n}{bits}") for n in ("a.key", "b.key", "b.pub"))
        for f in (self.key, other_key):
            if os.path.exists(f):
                os.remove(f)
        subprocess.run([*tool, "keygen", "--set", str(bits), "-o", self.key], check=True)
        subprocess.run([*tool, "keygen", "--set", str(bits), "-o", other_key], check=True)
        with open(self.other_pub, "w") as out:
            subprocess.run([*tool, "public", other_key], check=True, stdout=out)
        self.secret_hex = subprocess.run([*tool, "shared", "--raw", self.key, self.other_pub], check=True,
                                         capture_output=True, text=True).stdout.strip().split(":")[1]
        self.derived_hex = subprocess.run([*tool, "shared", self.key, self.other_pub], check=True,
                                          capture_output=True, text=True).stdout.strip()
        self.key_hex = open(self.key).read().strip().split(":")[1]


def memory_at_exit(gdb, work, args):
    """The memory of the process args at its exit_group system call, or None when the
    machine does not let gdb trace it (the check is then skipped, not passed)."""
    core_file = os.path.join(work, "memory.core")
    if os.path.exists(core_file):
        os.remove(core_file)
    run = subprocess.run([gdb, "-q", "-nx", "-batch", "-ex", "catch syscall exit_group", "-ex", "run",
                          "-ex", "gcore " + core_file, "-ex", "kill", "--args", *args],
                         capture_output=True, text=True, timeout=300)
    if not os.path.exists(core_file):
        print("gdb wrote no core file:\n" + run.stdout + run.stderr)
        if "ptrace" in run.stdout + run.stderr:
            return None
        raise SystemExit(1)
    memory = memory_segments(open(core_file, "rb").read())
    os.remove(core_file)
    return memory


def pieces_in(memory, raw):
    """The offsets of raw's 8-byte windows found in memory, of those with at least four
    non-zero bytes (a piece a vector register, a word or a partial copy would hold;
    windows of mostly zeros match by chance)."""
    return [i for i in range(len(raw) - 7) if sum(b != 0 for b in raw[i:i + 8]) >= 4 and raw[i:i + 8] in memory]


def leftovers(memory, p, exchange):
    """What of the exchange's key and secret the memory holds: every non-zero 8-byte
    piece of the shared secret (the library's words, little-endian, plain and in
    Montgomery form, and its bytes most significant first), its text, the private key's
    bytes and its text (in UTF-8, UTF-16 and UTF-32), and the derived key's bytes and
    text; pieces of the private key's bytes (any 8 of them in a row) as well."""
    secret_hex, key_hex, derived_hex = exchange.secret_hex, exchange.key_hex, exchange.derived_hex
    secret = int(secret_hex, 16)
    size = len(secret_hex) // 2  # bytes of an element: 64-bit words, R = 2^(8·size)
    found = []
    for form, value, order in (("plain", secret, "little"), ("Montgomery form", secret * 2**(8 * size) % p, "little"),
                               ("bytes", secret, "big")):
        raw = value.to_bytes(size, order)
        for i in range(size // 8):
            word = raw[8 * i:8 * i + 8]
            if word != bytes(8) and word in memory:
                found.append(f"word {i} of the shared secret ({form})")
    if bytes.fromhex(key_hex) in memory:
        found.append("the private key's bytes")
    elif pieces_in(memory, bytes.fromhex(key_hex)):
        found.append(f"pieces of the private key's bytes (at {pieces_in(memory, bytes.fromhex(key_hex))})")
    if any(text in memory for text in (key_hex.encode(), key_hex.upper().encode(), key_hex.encode("utf-16-le"),
                                       key_hex.encode("utf-32-le"))):
        found.append("the private key's text")
    if secret_hex.encode() in memory:
        found.append("the shared secret's text")
    if bytes.fromhex(derived_hex) in memory:
        found.append("the derived key's bytes")
    if derived_hex.encode() in memory:
        found.append("the derived key's text")
    return found


def check_every_set(params_h, check_set):
    """Runs check_set(bits, p) (a list of findings, or None to skip) for every set and
    prints each set's verdict; the exit status: 0 when nothing is found, 1 when
    something is, 77 when a check was skipped."""
    status = 0
    for bits, p in sorted(moduli(params_h).items()):
        found = check_set(bits, p)
        if found is None:
            return 77
        if found:
            print(f"{bits}: left in memory at exit: " + "; ".join(found))
            status = 1
        else:
            print(f"{bits}: no copy of the key or the secret in memory at exit")
    return status
