#!/usr/bin/env python3
"""The Python package leaves no copy of a private key or a shared secret in the
interpreter's memory at exit, in every parameter set: runs a program that reads a
key, computes the shared secret with the reference exchange and wipes both, and
`python3 -m csidh shared` (the derived key, and with --raw the secret itself), each
under gdb, stopped at its exit_group system call; searches the core's memory
segments for the private key's bytes and text, every 8-byte piece of the shared
secret (the library's words, plain and in Montgomery form, and the package's bytes),
its text and the derived key, printed or not.
usage: package_memory.py GDB PARAMS_H WORKDIR (PYTHONPATH names the package; the
interpreter is the one running this script, an executable gdb can start)

Exit status 0 when nothing is found, 1 when something is, 77 (skipped) when the
machine does not let gdb trace the interpreter.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from memory_at_exit import Exchange, check_every_set, leftovers, memory_at_exit  # noqa: E402

# Reads the key into a buffer it wipes, the public key, and computes the secret
# with the reference exchange (the variable-time path), then wipes key and secret;
# makes the key again from its bytes (PrivateKey(data)) and wipes it.
PROGRAM = """
import os, sys, csidh
buf = bytearray(4096)
fd = os.open(sys.argv[1], os.O_RDONLY)
n = os.readv(fd, [buf])
os.close(fd)
key = csidh.PrivateKey.from_text(memoryview(buf)[:n])
buf[:] = bytes(len(buf))
public = csidh.PublicKey.from_text(open(sys.argv[2]).read())
secret = key.shared(public, variable_time=True)
secret.wipe()
# The key again from its bytes, in a buffer wiped after.
data = bytearray(len(key._buf))
data[:] = memoryview(key._buf).cast("B")
again = csidh.PrivateKey(data, set=key.set)
data[:] = bytes(len(data))
again.wipe()
key.wipe()
"""


# from_text of every kind of secret, each from a buffer it wipes, the value wiped and
# collected: a box key, a batched key and a shared secret. The process then ends at
# once (os._exit), so that nothing overwrites what a copy left, on the stack included.
FROM_TEXT = """
import gc, os, sys, csidh
for path, kind in zip(sys.argv[1:], (csidh.PrivateKey, csidh.PrivateKey, csidh.SharedSecret)):
    buf = bytearray(4096)
    fd = os.open(path, os.O_RDONLY)
    n = os.readv(fd, [buf])
    os.close(fd)
    value = kind.from_text(memoryview(buf)[:n])
    buf[:] = bytes(len(buf))
    value.wipe()
    del value
gc.collect()
os._exit(0)
"""


def batched_leftovers(memory, key_hex):
    """What of the batched key memory holds: its bytes, or its text. Whole: a byte per
    prime of small exponents (mostly 0 and ±1 in 1024 and 1792) is too plain for pieces
    of it to be told from chance."""
    found = []
    if bytes.fromhex(key_hex) in memory:
        found.append("the batched key's bytes")
    if key_hex.encode() in memory:
        found.append("the batched key's text")
    return found


def main():
    gdb, params_h, work = sys.argv[1:4]
    python = sys.executable
    module = [python, "-m", "csidh"]
    os.makedirs(work, exist_ok=True)

    def check_set(bits, p):
        exchange = Exchange(module, work, bits)
        key, other_pub = exchange.key, exchange.other_pub
        batched, secret = os.path.join(work, f"batched{bits}"), os.path.join(work, f"secret{bits}")
        for f in (batched, secret):
            if os.path.exists(f):
                os.remove(f)
        subprocess.run([*module, "keygen", "--set", str(bits), "--keyspace", "batched", "-o", batched], check=True)
        batched_hex = open(batched).read().strip().split(":")[1]
        with open(secret, "w") as out:
            out.write(f"csidh{bits}-shared-secret:{exchange.secret_hex}\n")
        found = []
        runs = [("the program", [python, "-c", PROGRAM, key, other_pub]),
                ("from_text", [python, "-c", FROM_TEXT, key, batched, secret]),
                ("shared", [*module, "shared", key, other_pub]),
                ("shared --raw", [*module, "shared", "--raw", key, other_pub])]
        for name, args in runs:
            memory = memory_at_exit(gdb, work, args)
            if memory is None:
                return None
            found += [f"{name}: {w}" for w in leftovers(memory, p, exchange) + batched_leftovers(memory, batched_hex)]
        return found

    return check_every_set(params_h, check_set)


if __name__ == "__main__":
    sys.exit(main())
