"""python3 -m csidh: the key tool's commands over the Python package.

    python3 -m csidh keygen [--set 512|1024|1792|2048|4096] [--keyspace box|batched] [-o FILE]
    python3 -m csidh public [--variable-time] [KEYFILE]
    python3 -m csidh shared [--variable-time] [--raw] KEYFILE PUBFILE

The same typed texts, files and exit statuses as csidh-keytool (shared prints the
derived key, or with --raw the shared secret): 0 on success, 2 for
a usage error or bad input (one line on standard error, nothing on standard
output), 1 when the output cannot be written, 3 when the random source fails.
Messages go to standard error only, file names in them with control characters
escaped, so that each is one line. public and shared run the constant-time
exchange; --variable-time asks for the reference exchange.
"""

import argparse
import errno
import os
import stat
import sys

import csidh

PROGRAM = "python3 -m csidh"
EXIT_OUTPUT = 1
EXIT_INPUT = 2
EXIT_RANDOM = 3
# The longest input read as one key, as in the key tool.
MAX_TEXT = 4096


class _Failure(Exception):
    """A message for standard error and an exit status."""

    def __init__(self, message, status):
        super().__init__(message)
        self.status = status


def _shown(name):
    """name for a message, on one line: control characters and the backslash
    escaped as the key tool escapes them (\\n, \\t, \\xHH, \\\\)."""
    out = []
    for b in os.fsencode(name):
        if b == 0x5C:
            out.append("\\\\")
        elif b in (0x09, 0x0A, 0x0D):
            out.append({0x09: "\\t", 0x0A: "\\n", 0x0D: "\\r"}[b])
        elif b < 0x20 or b == 0x7F:
            out.append(f"\\x{b:02x}")
        else:
            out.append(chr(b) if b < 0x80 else bytes([b]).decode("utf-8", "surrogateescape"))
    return "".join(out)


def _say(message):
    """One line on standard error (file descriptor 2), never elsewhere; nothing
    when it is closed."""
    data = f"{PROGRAM}: {message}\n".encode("utf-8", "surrogateescape")
    try:
        while data:
            data = data[os.write(2, data) :]
    except OSError:
        pass


def _write_out(text):
    _write_view(memoryview(text.encode("ascii")))


def _write_view(view):
    """Writes the bytes of view to descriptor 1, without a copy of them."""
    try:
        while view:
            view = view[os.write(1, view) :]
    except OSError as e:
        raise _Failure(f"cannot write the output: {os.strerror(e.errno)}", EXIT_OUTPUT) from None


def _hex_line(key):
    """The hex digits of the bytes in the ctypes buffer key and a line feed, in a
    bytearray the caller wipes; key is wiped."""
    digits = b"0123456789abcdef"
    line = bytearray(2 * len(key) + 1)
    for i, b in enumerate(key):
        line[2 * i] = digits[b >> 4]
        line[2 * i + 1] = digits[b & 15]
    line[-1] = 0x0A
    csidh._wipe(key)
    return line


class _Text:
    """A whole input file (standard input for None or '-'), at most MAX_TEXT
    bytes, in a bytearray that wipe() clears; what names the value expected."""

    def __init__(self, path, what):
        is_stdin = path is None or path == "-"
        self.name = "standard input" if is_stdin else _shown(path)
        try:
            fd = 0 if is_stdin else os.open(path, os.O_RDONLY | os.O_CLOEXEC)
        except OSError as e:
            raise _Failure(f"{self.name}: cannot open: {os.strerror(e.errno)}", EXIT_INPUT) from None
        if is_stdin and os.isatty(fd):
            _say(f"reading the {what} from standard input (the terminal); end it with Ctrl-D")
        try:
            st = os.fstat(fd)
            self.regular, self.mode = stat.S_ISREG(st.st_mode), st.st_mode
            # One byte more than is accepted, to see that there is more; read into
            # the buffer itself, so that no unwipeable copy of a key is made.
            self.buf = bytearray(MAX_TEXT + 1)
            n = 0
            while n < len(self.buf):
                k = os.readv(fd, [memoryview(self.buf)[n:]])
                if k == 0:
                    break
                n += k
        except OSError as e:
            raise _Failure(f"{self.name}: cannot read: {os.strerror(e.errno)}", EXIT_INPUT) from None
        finally:
            if not is_stdin:
                os.close(fd)
        if n > MAX_TEXT:
            self.wipe()
            raise _Failure(f"{self.name}: more than {MAX_TEXT} bytes, longer than any key", EXIT_INPUT)
        if is_stdin and n == 0:
            raise _Failure(f"standard input is empty; give the {what} there or as a file", EXIT_INPUT)
        self.text = memoryview(self.buf)[:n]

    def wipe(self):
        self.buf[:] = bytes(len(self.buf))

    def warn_if_exposed(self):
        if self.regular and self.mode & 0o077:
            _say(f"warning: {self.name} is accessible to group or others (mode {self.mode & 0o777:03o}); chmod 600 it")


def _read_private_key(path):
    text = _Text(path, "private key")
    try:
        return text, csidh.PrivateKey.from_text(text.text)
    except ValueError as e:
        raise _Failure(f"{text.name}: {e}", EXIT_INPUT) from None
    finally:
        text.wipe()


def _emit_key(line, output):
    if output is None:
        _write_out(line)
        st = os.fstat(1)
        if stat.S_ISREG(st.st_mode) and st.st_mode & 0o077:
            _say(
                f"warning: the key went to a file that group or others may access "
                f"(mode {st.st_mode & 0o777:03o}); keygen -o FILE creates it with mode 600"
            )
        return
    try:
        fd = os.open(output, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    except OSError as e:
        hint = " (keygen never overwrites a file)" if e.errno == errno.EEXIST else ""
        raise _Failure(f"{_shown(output)}: cannot create: {os.strerror(e.errno)}{hint}", EXIT_OUTPUT) from None
    error = None
    try:
        view = memoryview(line.encode("ascii"))
        while view:
            view = view[os.write(fd, view) :]
    except OSError as e:
        error = e
    try:
        os.close(fd)
    except OSError as e:
        error = error or e
    if error is not None:
        # A partial key is worse than none.
        os.unlink(output)
        raise _Failure(f"{_shown(output)}: cannot write the output: {os.strerror(error.errno)}", EXIT_OUTPUT)


def _keygen(args):
    with csidh.PrivateKey.generate(args.set, keyspace=args.keyspace) as key:
        _emit_key(key.to_text() + "\n", args.output)


def _public(args):
    text, key = _read_private_key(args.keyfile)
    with key:
        try:
            public = key.public(variable_time=args.variable_time)
        except ValueError as e:
            raise _Failure(f"{text.name}: {e}", EXIT_INPUT) from None
    text.warn_if_exposed()
    _write_out(public.to_text() + "\n")


def _shared(args):
    if args.keyfile == "-" and args.pubfile == "-":
        raise _Failure("standard input can hold only one of KEYFILE and PUBFILE", EXIT_INPUT)
    text, key = _read_private_key(args.keyfile)
    with key:
        # The own public key first: the derived key binds both, and an error here
        # (an exponent the constant-time exchange refuses) is the key file's, found
        # before the other file is read, as the key tool does.
        try:
            own = key.public(variable_time=args.variable_time)
        except ValueError as e:
            raise _Failure(f"{text.name}: {e}", EXIT_INPUT) from None
        pub_text = _Text(args.pubfile, "public key")
        try:
            public = csidh.PublicKey.from_text(pub_text.text, set=key.set)
            # The line is made and written from buffers that are wiped after.
            with key.shared(public, variable_time=args.variable_time) as secret:
                if args.raw:
                    line, n = csidh._format_line(csidh._SHARED_SECRET, secret.set, secret._live())
                else:
                    line = _hex_line(csidh._derive_into(secret, own, public))
                    n = len(line)
        except ValueError as e:
            raise _Failure(f"{pub_text.name}: {e}", EXIT_INPUT) from None
        finally:
            pub_text.wipe()
    try:
        text.warn_if_exposed()
        _write_view(memoryview(line).cast("B")[:n])
    finally:
        if isinstance(line, bytearray):
            line[:] = bytes(len(line))
        else:
            csidh._wipe(line)


class _Parser(argparse.ArgumentParser):
    """argparse with the key tool's one-line usage errors, and its help and
    version written to file descriptor 1 (a failed write is status 1)."""

    def error(self, message):
        raise _Failure(f"{message}; see '{PROGRAM} --help'", EXIT_INPUT)

    def _print_message(self, message, file=None):
        if message:
            _write_out(message)


def _parser():
    parser = _Parser(
        prog=PROGRAM,
        description="CSIDH key exchange, one party at a time, in five parameter sets, "
        "in the formats of csidh-keytool.",
        epilog="Exit status: 0 on success; 2 for a usage error or bad input; 1 when the output cannot be written; "
        "3 when the random device cannot be opened or read.",
    )
    parser.add_argument("--version", action="version", version=f"{PROGRAM} {csidh.__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="keygen|public|shared")
    keygen = commands.add_parser("keygen", help="print a fresh private key")
    keygen.add_argument("--set", default="512", help="of this set: 512 (the default), 1024, 1792, 2048 or 4096")
    keygen.add_argument("--keyspace", default="box", help="from this key space: box (the default) or batched")
    keygen.add_argument(
        "-o", "--output", metavar="FILE", help="into FILE, created with mode 600; an existing FILE is an error"
    )
    keygen.set_defaults(run=_keygen)
    vt_help = "the variable-time reference exchange (the default is the constant-time one when the library has it)"
    public = commands.add_parser("public", help="print the public key of the private key in KEYFILE")
    public.add_argument("--variable-time", action="store_true", help=vt_help)
    public.add_argument("keyfile", nargs="?", metavar="KEYFILE", help="standard input when absent or -")
    public.set_defaults(run=_public)
    shared = commands.add_parser(
        "shared", help="print the key derived from the shared secret of KEYFILE and the other party's PUBFILE"
    )
    shared.add_argument("--variable-time", action="store_true", help=vt_help)
    shared.add_argument("--raw", action="store_true", help="print the shared secret itself instead")
    shared.add_argument("keyfile", metavar="KEYFILE")
    shared.add_argument("pubfile", metavar="PUBFILE")
    shared.set_defaults(run=_shared)
    return parser


def main(argv=None):
    """Runs the command line argv (sys.argv[1:] when None); returns the exit status."""
    try:
        args = _parser().parse_args(argv)
        if args.command == "keygen":
            try:
                args.set = csidh._set_named(args.set)
            except ValueError as e:
                raise _Failure(f"{e}; see '{PROGRAM} --help'", EXIT_INPUT) from None
            if args.keyspace not in ("box", "batched"):
                raise _Failure(
                    f"unknown key space '{args.keyspace}' (the key spaces are box and batched); see '{PROGRAM} --help'",
                    EXIT_INPUT,
                )
            if args.output == "":
                raise _Failure(f"the -o file name is empty; see '{PROGRAM} --help'", EXIT_INPUT)
        args.run(args)
    except _Failure as f:
        _say(str(f))
        return f.status
    except csidh.RandomSourceError as e:
        _say(str(e))
        return EXIT_RANDOM
    except SystemExit as e:
        # --help and --version end here, after their text.
        return e.code if isinstance(e.code, int) else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
