"""csidh-keytool at a terminal, through a pseudo-terminal: a key read from a terminal
is announced (and ends with Ctrl-D), an empty standard input is named as such, and a
command of a large set says on a terminal's standard error that it takes a while,
never on a pipe.

usage: keytool_terminal.py KEYTOOL WORK_DIR
"""

import os
import pty
import subprocess
import sys
import termios
import time
from pathlib import Path

TOOL, WORK = sys.argv[1], Path(sys.argv[2])
PROMPT = "csidh-keytool: reading the private key from standard input (the terminal); end it with Ctrl-D\n"
EMPTY = "csidh-keytool: standard input is empty; give the private key there or as a file\n"
failures = []


def check(name, got, want):
    if got != want:
        failures.append(f"{name}:\n  got  {got!r}\n  want {want!r}")


def run(args, stdin=None, tty_stdin=False, tty_stderr=False, typed=b""):
    """(status, stdout, stderr) of the tool; with tty_stdin the typed bytes go to the
    terminal, with tty_stderr standard error is the terminal (echo off)."""
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[3] &= ~termios.ECHO  # what is typed does not come back with the messages
    attrs[1] &= ~termios.ONLCR
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    proc = subprocess.Popen(
        [TOOL, *args],
        cwd=WORK,
        stdin=slave if tty_stdin else (stdin if stdin is not None else subprocess.DEVNULL),
        stdout=subprocess.PIPE,
        stderr=slave if tty_stderr else subprocess.PIPE,
    )
    os.close(slave)
    if tty_stdin:
        time.sleep(0.2)  # the prompt comes before the key is read, whatever is typed
        os.write(master, typed + b"\x04")
    out, err = proc.communicate(timeout=120)
    terminal = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO: the terminal's last writer has gone
            break
        if not chunk:
            break
        terminal += chunk
    os.close(master)
    err = terminal if tty_stderr else err
    return proc.returncode, out.decode(), err.decode()


WORK.mkdir(parents=True, exist_ok=True)
for name in ("alice.key", "k2048.key"):
    (WORK / name).unlink(missing_ok=True)
subprocess.run([TOOL, "keygen", "-o", "alice.key"], cwd=WORK, check=True)
subprocess.run([TOOL, "keygen", "--set", "2048", "-o", "k2048.key"], cwd=WORK, check=True)
key = (WORK / "alice.key").read_bytes()
public = subprocess.run([TOOL, "public", "alice.key"], cwd=WORK, check=True, capture_output=True).stdout.decode()
# A = 1 is below p but not supersingular: the exchange stops at the validation.
(WORK / "one2048.pub").write_text("csidh2048-public-key:" + "0" * 511 + "1\n")

status, out, err = run(["public"], tty_stdin=True, typed=key)
check("a key typed at the terminal: status", status, 0)
check("a key typed at the terminal: stdout", out, public)
check("a key typed at the terminal: stderr", err, PROMPT)

status, out, err = run(["public", "-"], tty_stdin=True)
check("Ctrl-D at once: status", status, 2)
check("Ctrl-D at once: stderr", err, PROMPT + EMPTY)

status, out, err = run(["public"])
check("an empty standard input: status", status, 2)
check("an empty standard input: stdout", out, "")
check("an empty standard input: stderr", err, EMPTY)

with open(WORK / "alice.key", "rb") as f:
    status, out, err = run(["public"], stdin=f)
check("a key file on standard input: no prompt", (status, out, err), (0, public, ""))

rejected = "csidh-keytool: one2048.pub: not a public key: the curve is not supersingular\n"
status, out, err = run(["shared", "k2048.key", "one2048.pub"], tty_stderr=True)
check("the 2048 set's shared on a terminal: status", status, 2)
check("the 2048 set's shared on a terminal: stderr",
      err, "csidh-keytool: computing 2 exchanges of the 2048 set; this takes a second or two\n" + rejected)
status, out, err = run(["shared", "k2048.key", "one2048.pub"])
check("the 2048 set's shared on a pipe: stderr", (status, err), (2, rejected))
status, out, err = run(["public", "alice.key"], tty_stderr=True)
check("the 512 set's public on a terminal: nothing to announce", (status, out, err), (0, public, ""))

for f in failures:
    print(f)
print(f"{len(failures)} failures" if failures else "the tool at a terminal: every case as expected")
sys.exit(1 if failures else 0)
