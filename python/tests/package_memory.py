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
from keytool_memory import memory_segments, moduli  # noqa: E402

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
again = csidh.PrivateKey(data)
data[:] = bytes(len(data))
again.wipe()
key.wipe()
"""


def core_of(gdb, work, args):
    """The memory of args at its exit, or None when gdb cannot trace it."""
    core_file = os.path.join(work, "python.core")
    if os.path.exists(core_file):
        os.remove(core_file)
    run = subprocess.run([gdb, "-q", "-nx", "-batch", "-ex", "catch syscall exit_group", "-ex", "run",
                          "-ex", "gcore " + core_file, "-ex", "kill", "--args", *args],
                         capture_output=True, text=True, timeout=300)
    if not os.path.exists(core_file):
        print("gdb wrote no core file:\n" + run.stdout + run.stderr)
        # A machine that forbids tracing (ptrace) cannot run the check: skipped.
        if "ptrace" in run.stdout + run.stderr:
            return None
        raise SystemExit(1)
    memory = memory_segments(open(core_file, "rb").read())
    os.remove(core_file)
    return memory


def check_set(python, gdb, work, bits, p):
    module = [python, "-m", "csidh"]
    key, other_key, other_pub = (os.path.join(work, f"{n}{bits}") for n in ("a.key", "b.key", "b.pub"))
    for f in (key, other_key):
        if os.path.exists(f):
            os.remove(f)
    subprocess.run([*module, "keygen", "--set", str(bits), "-o", key], check=True)
    subprocess.run([*module, "keygen", "--set", str(bits), "-o", other_key], check=True)
    with open(other_pub, "w") as out:
        subprocess.run([*module, "public", other_key], check=True, stdout=out)
    secret_hex = subprocess.run([*module, "shared", "--raw", key, other_pub], check=True, capture_output=True,
                                text=True).stdout.strip().split(":")[1]
    derived_hex = subprocess.run([*module, "shared", key, other_pub], check=True, capture_output=True,
                                 text=True).stdout.strip()
    key_hex = open(key).read().strip().split(":")[1]
    secret = int(secret_hex, 16)
    size = len(secret_hex) // 2

    found = []
    runs = [("the program", [python, "-c", PROGRAM, key, other_pub]),
            ("shared", [*module, "shared", key, other_pub]),
            ("shared --raw", [*module, "shared", "--raw", key, other_pub])]
    for name, args in runs:
        memory = core_of(gdb, work, args)
        if memory is None:
            return None
        what = []
        # The library's words (little-endian), and the package's bytes, most
        # significant first, in 8-byte pieces.
        for form, value, order in (("plain", secret, "little"), ("Montgomery form", secret * 2**(8 * size) % p, "little"),
                                   ("bytes", secret, "big")):
            raw = value.to_bytes(size, order)
            for i in range(size // 8):
                word = raw[8 * i:8 * i + 8]
                if word != bytes(8) and word in memory:
                    what.append(f"word {i} of the shared secret ({form})")
        if bytes.fromhex(key_hex) in memory:
            what.append("the private key's bytes")
        if key_hex.encode() in memory or key_hex.encode("utf-16-le") in memory or key_hex.encode("utf-32-le") in memory:
            what.append("the private key's text")
        if secret_hex.encode() in memory:
            what.append("the shared secret's text")
        if bytes.fromhex(derived_hex) in memory or derived_hex.encode() in memory:
            what.append("the derived key")
        found += [f"{name}: {w}" for w in what]
    return found


def main():
    gdb, params_h, work = sys.argv[1:4]
    python = sys.executable
    os.makedirs(work, exist_ok=True)
    status = 0
    for bits, p in sorted(moduli(params_h).items()):
        found = check_set(python, gdb, work, bits, p)
        if found is None:
            return 77
        if found:
            print(f"{bits}: left in memory at exit: " + "; ".join(found))
            status = 1
        else:
            print(f"{bits}: no copy of the key or the secret in memory at exit")
    return status


if __name__ == "__main__":
    sys.exit(main())
