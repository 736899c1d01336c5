#!/usr/bin/env python3
"""The key tool leaves no copy of a private key or a shared secret in its memory
at exit, in every parameter set: runs `csidh-keytool shared` under gdb, stops it at
its exit_group system call, writes a core file, and searches the core's memory
segments (not its register notes) for the private key's bytes and text, for every
8-byte word of the shared secret, plain and in Montgomery form, and for the derived
key it printed.
mory.py KEYTOOL GDB PARAMS_H WORKDIR

Exit status 0 when nothing is found, 1 when something is, 77 (skipped) when the
machine does not let gdb trace the tool.
"""

import os
import re
import struct
import subprocess
import sys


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


def check_set(keytool, gdb, work, bits, p):
    """The findings in the tool's memory at the end of one exchange of the set."""
    key, other_key, other_pub = (os.path.join(work, f"{n}{bits}") for n in ("a.key", "b.key", "b.pub"))
    for f in (key, other_key):
        if os.path.exists(f):
            os.remove(f)
    subprocess.run([keytool, "keygen", "--set", str(bits), "-o", key], check=True)
    subprocess.run([keytool, "keygen", "--set", str(bits), "-o", other_key], check=True)
    with open(other_pub, "w") as out:
        subprocess.run([keytool, "public", other_key], check=True, stdout=out)
    secret_text = subprocess.run([keytool, "shared", "--raw", key, other_pub], check=True, capture_output=True,
                                 text=True).stdout.strip()
    secret_hex = secret_text.split(":")[1]
    derived_hex = subprocess.run([keytool, "shared", key, other_pub], check=True, capture_output=True,
                                 text=True).stdout.strip()

    core_file = os.path.join(work, "keytool.core")
    if os.path.exists(core_file):
        os.remove(core_file)
    run = subprocess.run([gdb, "-q", "-nx", "-batch", "-ex", "catch syscall exit_group", "-ex", "run",
                          "-ex", "gcore " + core_file, "-ex", "kill", "--args", keytool, "shared", key,
                          other_pub], capture_output=True, text=True, timeout=300)
    if not os.path.exists(core_file):
        print("gdb wrote no core file:\n" + run.stdout + run.stderr)
        # A machine that forbids tracing (ptrace) cannot run the check: skipped, not passed.
        return None if "ptrace" in run.stdout + run.stderr else ["no core file"]
    memory = memory_segments(open(core_file, "rb").read())
    os.remove(core_file)

    key_text = open(key).read().strip()
    key_hex = key_text.split(":")[1]
    secret = int(secret_hex, 16)
    size = len(secret_hex) // 2  # bytes of an element: 64-bit words, R = 2^(8·size)
    found = []
    for form, value in (("plain", secret), ("Montgomery form", secret * 2**(8 * size) % p)):
        raw = value.to_bytes(size, "little")
        for i in range(size // 8):
            word = raw[8 * i:8 * i + 8]
            if word != bytes(8) and word in memory:
                found.append(f"word {i} of the shared secret ({form})")
    if bytes.fromhex(key_hex) in memory:
        found.append("the private key's bytes")
    if key_hex.encode() in memory or key_hex.upper().encode() in memory:
        found.append("the private key's text")
    if secret_hex.encode() in memory:
        found.append("the shared secret's text")
    if bytes.fromhex(derived_hex) in memory:
        found.append("the derived key's bytes")
    if derived_hex.encode() in memory:
        found.append("the derived key's text")
    return found


def main():
    keytool, gdb, params_h, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    status = 0
    for bits, p in sorted(moduli(params_h).items()):
        found = check_set(keytool, gdb, work, bits, p)
        if found is None:
            return 77
        if found:
            print(f"{bits}: left in memory at exit: " + ", ".join(found))
            status = 1
        else:
            print(f"{bits}: no copy of the key or the secret in memory at exit")
    return status


if __name__ == "__main__":
    sys.exit(main())
