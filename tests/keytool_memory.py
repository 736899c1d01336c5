#!/usr/bin/env python3
"""The key tool leaves no copy of a private key or a shared secret in its memory
at exit, in every parameter set: runs `csidh-keytool shared` under gdb, stops it at
its exit_group system call, writes a core file, and searches the core's memory
segments for the private key's bytes and text, for every 8-byte piece of the shared
secret (its words, plain and in Montgomery form, and its bytes) and for the derived
key it printed (memory_at_exit.py).
usage: keytool_memory.py KEYTOOL GDB PARAMS_H WORKDIR

Exit status 0 when nothing is found, 1 when something is, 77 (skipped) when the
machine does not let gdb trace the tool.
"""

import os
import sys

from memory_at_exit import Exchange, check_every_set, leftovers, memory_at_exit


def main():
    keytool, gdb, params_h, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)

    def check_set(bits, p):
        exchange = Exchange([keytool], work, bits)
        memory = memory_at_exit(gdb, work, [keytool, "shared", exchange.key, exchange.other_pub])
        return None if memory is None else leftovers(memory, p, exchange)

    return check_every_set(params_h, check_set)


if __name__ == "__main__":
    sys.exit(main())
