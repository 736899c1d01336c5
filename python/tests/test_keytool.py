"""The package against csidh-keytool: the same key files work both ways, the
same bad input gets the same message, and python3 -m csidh behaves as the tool."""

import os
import stat
import subprocess
import sys

import pytest
from conftest import BAD_INPUTS, PRIVATE_512, WRONG_TYPED, every_set

import csidh

KEYTOOL = os.environ["CSIDH_KEYTOOL"]
MODULE = [sys.executable, "-m", "csidh"]


def run(command, *args, status=0):
    done = subprocess.run([*command, *args], capture_output=True, text=True, env=dict(os.environ))
    assert done.returncode == status, done.stderr
    return done


def write_key(path, text):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, text.encode())
    os.close(fd)


@every_set
def test_key_files_work_both_ways(s, tmp_path):
    a_key, b_key, a_pub, b_pub = (str(tmp_path / f) for f in ("a.key", "b.key", "a.pub", "b.pub"))
    # Alice uses the key tool; Bob the package (his public key by python3 -m csidh).
    run([KEYTOOL], "keygen", "--set", str(s), "-o", a_key)
    with open(a_pub, "w") as f:
        f.write(run([KEYTOOL], "public", a_key).stdout)
    with csidh.PrivateKey.generate(s) as bob:
        write_key(b_key, bob.to_text() + "\n")
        with open(b_pub, "w") as f:
            f.write(run(MODULE, "public", "--variable-time", b_key).stdout)
        with open(a_key) as f, csidh.PrivateKey.from_text(f.read()) as alice:
            assert alice.set == s
            alice_public = alice.public(variable_time=True)
        with open(a_pub) as f:
            assert f.read() == alice_public.to_text() + "\n"
        theirs = run([KEYTOOL], "shared", a_key, b_pub).stdout
        raw = run([KEYTOOL], "shared", "--raw", a_key, b_pub).stdout
        with bob.shared(alice_public, variable_time=True) as ours:
            assert raw == ours.to_text() + "\n"
            assert theirs == csidh.derive_key(ours, bob.public(variable_time=True), alice_public).hex() + "\n"
        assert run(MODULE, "shared", "--variable-time", b_key, a_pub).stdout == theirs


@pytest.mark.parametrize("row", BAD_INPUTS, ids=[row[0] for row in BAD_INPUTS])
def test_bad_input_gets_the_key_tools_message(row, tmp_path):
    _, kind, text, want, message = row
    bad = tmp_path / "bad"
    bad.write_bytes(text.encode())
    bad.chmod(0o600)
    key = tmp_path / "key"
    write_key(str(key), PRIVATE_512 + "\n")
    args = ["public", str(bad)] if kind == "private" else ["shared", str(key), str(bad)]
    tool = run([KEYTOOL], *args, status=2)
    assert tool.stderr == f"csidh-keytool: {bad}: {message}\n"
    ours = run(MODULE, *args, status=2)
    assert ours.stdout == "" and ours.stderr == f"python3 -m csidh: {bad}: {message}\n"


@pytest.mark.parametrize("row", WRONG_TYPED, ids=[row[0] for row in WRONG_TYPED])
def test_a_typed_text_of_the_wrong_kind_or_set_gets_one_message_everywhere(row, tmp_path):
    _, text, slot, message = row
    bad = tmp_path / "bad"
    bad.write_text(text + "\n")
    bad.chmod(0o600)
    key = tmp_path / "key"
    write_key(str(key), f"csidh512-secret-key:{PRIVATE_512}\n")
    args = ["public", str(bad)] if slot == "keyfile" else ["shared", str(key), str(bad)]
    for program, name in (([KEYTOOL], "csidh-keytool"), (MODULE, "python3 -m csidh")):
        done = run(program, *args, status=2)
        assert done.stdout == "" and done.stderr == f"{name}: {bad}: {message}\n"
    # The package's readers, as the two files are read.
    with pytest.raises(ValueError) as e:
        if slot == "keyfile":
            csidh.PrivateKey.from_text(text)
        else:
            csidh.PublicKey.from_text(text, set=512)
    assert str(e.value) == message


@pytest.mark.parametrize("program", [[KEYTOOL], MODULE], ids=["keytool", "module"])
def test_a_curve_that_is_not_supersingular_is_refused(program, tmp_path):
    key, pub = tmp_path / "key", tmp_path / "pub"
    write_key(str(key), PRIVATE_512)
    pub.write_text(f"{2:0128x}\n")
    done = run(program, "shared", str(key), str(pub), status=2)
    assert done.stdout == "" and done.stderr.endswith(f": {pub}: not a public key: the curve is not supersingular\n")


def test_keygen_writes_a_private_file_and_never_overwrites(tmp_path):
    out = tmp_path / "k.key"
    run(MODULE, "keygen", "--set", "1792", "-o", str(out))
    assert stat.S_IMODE(out.stat().st_mode) == 0o600
    text = out.read_text()
    assert len(text) == len("csidh1792-secret-key:") + 209 and csidh.PrivateKey.from_text(text).set == 1792
    done = run(MODULE, "keygen", "-o", str(out), status=1)
    assert "(keygen never overwrites a file)" in done.stderr and out.read_text() == text
    assert run(MODULE, "keygen").stdout.endswith("\n")
    assert "unknown set '768'" in run(MODULE, "keygen", "--set", "768", status=2).stderr


def test_the_command_line_refuses_what_the_key_tool_refuses(tmp_path):
    big = tmp_path / "big"
    big.write_text(" " * 4097)
    for program in ([KEYTOOL], MODULE):
        name = "csidh-keytool" if program == [KEYTOOL] else "python3 -m csidh"
        assert run(program, "public", str(big), status=2).stderr == (
            f"{name}: {big}: more than 4096 bytes, longer than any key\n"
        )
        assert run(program, "public", str(tmp_path / "none"), status=2).stderr == (
            f"{name}: {tmp_path / 'none'}: cannot open: No such file or directory\n"
        )
        run(program, "shared", "-", "-", status=2)
        run(program, "shared", str(big), status=2)


def run_with(program, args, close=(), env=None, limit_file_size=None, cwd=None, timeout=None):
    """program with args, the descriptors in close closed (0, 1 or 2) and optionally
    a file size limit (SIGXFSZ ignored, so that a write past it fails with EFBIG) and a
    time limit (subprocess.TimeoutExpired past it)."""
    import resource
    import signal

    def setup():
        for fd in close:
            os.close(fd)
        if limit_file_size is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))

    return subprocess.run([*program, *args], capture_output=True, preexec_fn=setup, cwd=cwd,
                          env={**os.environ, **(env or {})}, timeout=timeout)


PROGRAMS = [("keytool", [KEYTOOL], "csidh-keytool"), ("module", MODULE, "python3 -m csidh")]


def one_line(done, name):
    """The one message line of a failed run, without the program's name."""
    lines = done.stderr.decode("utf-8", "surrogateescape").split("\n")
    assert len(lines) == 2 and lines[1] == "", done.stderr
    assert lines[0].startswith(name + ": "), done.stderr
    assert done.stdout == b""
    return lines[0][len(name) + 2:]


@pytest.mark.parametrize("program,name", [p[1:] for p in PROGRAMS], ids=[p[0] for p in PROGRAMS])
def test_every_failure_is_one_line_on_standard_error_with_the_tools_status(program, name, tmp_path):
    out_of_range = tmp_path / "range.key"
    write_key(out_of_range, "csidh512-secret-key:7" + "0" * 73 + "\n")
    cases = [
        # (what, args, descriptors closed, status, text the message holds)
        ("an unknown option", ["public", "--bogus"], (), 2, "--bogus"),
        ("no command", [], (), 2, "--help"),
        ("an exponent the constant-time exchange refuses", ["public", str(out_of_range)], (), 2,
         f"{out_of_range}: an exponent"),
        ("standard input closed", ["public"], (0,), 2, "standard input: cannot read: Bad file descriptor"),
        ("standard output closed", ["keygen"], (1,), 1, "cannot write the output: Bad file descriptor"),
        ("a file name with a line feed", ["public", str(tmp_path / "two\nlines")], (), 2,
         f"{tmp_path}/two\\nlines: cannot open: No such file or directory"),
        ("a file name with a tab and a backslash", ["public", str(tmp_path / "a\tb\\c")], (), 2,
         f"{tmp_path}/a\\tb\\\\c: cannot open"),
    ]
    for what, args, close, status, text in cases:
        done = run_with(program, args, close)
        assert done.returncode == status, (what, done.stderr)
        assert text in one_line(done, name), what
    done = subprocess.run([*program, "public"], stdin=subprocess.DEVNULL, capture_output=True)
    assert done.returncode == 2, done.stderr
    assert one_line(done, name) == "standard input is empty; give the private key there or as a file"


@pytest.mark.parametrize("program,name", [p[1:] for p in PROGRAMS], ids=[p[0] for p in PROGRAMS])
def test_with_standard_error_closed_nothing_goes_to_standard_output(program, name, tmp_path):
    for args in (["public", str(tmp_path / "none")], ["public", "--bogus"], []):
        done = run_with(program, args, (2,))
        assert done.returncode == 2 and done.stdout == b"", args


@pytest.mark.parametrize("program,name", [p[1:] for p in PROGRAMS], ids=[p[0] for p in PROGRAMS])
def test_shared_names_the_file_at_fault(program, name, tmp_path):
    good = tmp_path / "good.key"
    write_key(good, csidh.PrivateKey.generate(512).to_text() + "\n")
    other = csidh.PrivateKey.generate(512).public()
    files = {
        "good.key": None,
        "range.key": "csidh512-secret-key:7" + "0" * 73,
        "bad.key": "csidh512-secret-key:" + "g" * 74,
        "good.pub": other.to_text(),
        "bad.pub": "csidh512-public-key:" + "0" * 127 + "g",
        "curve.pub": "csidh512-public-key:" + "0" * 127 + "1",  # A = 1: not supersingular
        "other-set.pub": csidh.PrivateKey.generate(1024).public().to_text(),
    }
    for file, text in files.items():
        if text is not None:
            write_key(tmp_path / file, text + "\n")
    cases = [("bad.key", "good.pub", "bad.key"), ("range.key", "good.pub", "range.key"),
             ("range.key", "bad.pub", "range.key"), ("good.key", "bad.pub", "bad.pub"),
             ("good.key", "curve.pub", "curve.pub"), ("good.key", "other-set.pub", "other-set.pub"),
             ("good.key", "missing.pub", "missing.pub")]
    for key, pub, blamed in cases:
        done = run_with(program, ["shared", key, pub], cwd=tmp_path)
        assert done.returncode == 2, (key, pub, done.stderr)
        assert one_line(done, name).startswith(blamed + ": "), (key, pub)


@pytest.mark.parametrize("program,name", [p[1:] for p in PROGRAMS], ids=[p[0] for p in PROGRAMS])
def test_keygen_leaves_no_partial_file_when_a_write_fails(program, name, tmp_path):
    out = tmp_path / "k.key"
    done = run_with(program, ["keygen", "-o", str(out)], limit_file_size=16)
    assert done.returncode == 1, done.stderr
    assert f"{out}: cannot write the output: File too large" in one_line(done, name)
    assert not out.exists()


SHIM = os.environ.get("CSIDH_URANDOM_SHIM")


@pytest.mark.skipif(not SHIM, reason="no library to preload in this build")
@pytest.mark.parametrize("program,name", [p[1:] for p in PROGRAMS], ids=[p[0] for p in PROGRAMS])
def test_a_failing_random_device_is_one_line_and_status_three(program, name, tmp_path):
    key = tmp_path / "k.key"
    write_key(key, csidh.PrivateKey.generate(512).to_text() + "\n")
    for failure, message in [("open", "/dev/urandom: cannot open the random device"),
                             ("read", "/dev/urandom: cannot read the random device")]:
        for args in (["keygen"], ["public", str(key)]):
            done = run_with(program, args, env={"LD_PRELOAD": SHIM, "CSIDH_URANDOM_FAILURE": failure})
            assert done.returncode == 3, (failure, args, done.stderr)
            assert one_line(done, name) == message


def test_a_lone_surrogate_reads_as_its_bytes_with_the_key_tools_message(tmp_path, monkeypatch):
    # The three-byte form of U+D800, which no key has, as the key tool reads it from a
    # file; the package's text buffer is wiped as after any other refused text.
    text = "1" * 37 + "\ud800" + "1" * 36
    message = "character 38 (byte 0xed) is not a hexadecimal digit"
    wiped = []
    real_wipe = csidh._wipe
    monkeypatch.setattr(csidh, "_wipe", lambda buf: (wiped.append(bytes(buf)), real_wipe(buf)))
    with pytest.raises(ValueError) as e:
        csidh.PrivateKey.from_text(text)
    assert str(e.value) == message
    assert any(b"1" * 37 in w for w in wiped), "the text's buffer was not wiped"
    bad = tmp_path / "bad"
    bad.write_bytes(text.encode("utf-8", "surrogatepass"))
    assert run([KEYTOOL], "public", str(bad), status=2).stderr == f"csidh-keytool: {bad}: {message}\n"


# The batched key spaces as the library's tables have them: per record ("batched", a
# byte per prime, and "batched-v1", a nibble) and set, each batch's primes and bound.
BATCHES_H = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "csidh_ct_batches.h")


def batches():
    import re
    text = open(BATCHES_H).read()
    found = {"batched": {}, "batched-v1": {}}
    for name, s, base, body in re.findall(r"struct (ct_batches(?:_v1)?)<params(\d+)>( : ct_batches_v1<params\d+>)? \{(.*?)\n\};",
                                          text, re.S):
        record = "batched-v1" if name.endswith("_v1") else "batched"
        if base:
            found[record][int(s)] = found["batched-v1"][int(s)]
            continue
        size = [int(v) for v in re.search(r"size\[\] = \{(.*?)\}", body, re.S).group(1).replace(",", " ").split()]
        bound = [int(v) for v in re.search(r"bound\[\] = \{(.*?)\}", body, re.S).group(1).replace(",", " ").split()]
        found[record][int(s)] = list(zip(size, bound))
    assert all(sorted(found[r]) == list(csidh.SETS) for r in found), found.keys()
    return found


def limit_keys(s, record, table):
    """(name, digits, inside): keys just inside and outside the record's batched key
    space of set s, as the C++ test of the limits makes them, as the text's digits."""
    primes = csidh._PRIMES[s]
    cap, width = (7, 1) if record == "batched-v1" else (127, 2)
    digits_of = 2 * (csidh._BATCHED_V1_BYTES if record == "batched-v1" else csidh._BATCHED_BYTES)[s]
    first = [sum(n for n, _ in table[:b]) for b in range(len(table) + 1)]

    def key(exponents):
        text = "".join(f"{e & (16 ** width - 1):0{width}x}" for e in exponents)
        return text + "0" * (digits_of - len(text))

    def spread(b, m, sign):
        e = [0] * primes
        for q in range(table[b][0]):
            take = min(m, cap)
            e[first[b] + q] = sign * take
            m -= take
        return e if m == 0 else None

    rows = [("the zero key", key([0] * primes), True)]
    at_bound = [0] * primes
    for b, (_, bound) in enumerate(table):
        for i, v in enumerate(spread(b, bound, 1 if b % 2 == 0 else -1)):
            at_bound[i] += v
    rows.append(("every batch at its bound", key(at_bound), True))
    for b, (_, bound) in enumerate(table):
        over = spread(b, bound + 1, -1)
        if over is not None:
            rows.append((f"batch {b} one over its bound", key(over), False))
    for b, (_, bound) in enumerate(table):
        if bound > cap:
            e = [0] * primes
            e[first[b]] = -cap - 1
            rows.append((f"-{cap + 1} in batch {b}", key(e), False))
            break
    if first[-1] < primes:
        e = [0] * primes
        e[first[-1]] = 1
        rows.append((f"prime {first[-1]} after the last batch", key(e), False))
    if digits_of > width * primes:
        rows.append(("the padding digit", key([0] * primes)[:-1] + "1", False))
    return rows


LIMIT_ROWS = [(s, record, *row) for record, sets in batches().items() for s, table in sets.items()
              for row in limit_keys(s, record, table)]


@pytest.mark.parametrize("s,record,name,digits,inside", LIMIT_ROWS,
                         ids=[f"{r[0]}-{r[1]}-{r[2]}" for r in LIMIT_ROWS])
def test_batched_keys_at_the_limits_in_the_package_and_the_key_tool(s, record, name, digits, inside, tmp_path):
    text = f"csidh{s}-batched-secret-key:{digits}"
    path = tmp_path / "k.key"
    write_key(str(path), text + "\n")
    if name == "the padding digit":
        # Refused as a text, and as the record.
        with pytest.raises(ValueError, match="pads the exponents"):
            csidh.PrivateKey.from_text(text)
        with pytest.raises(ValueError, match="pads the exponents"):
            csidh.PrivateKey(bytes.fromhex(digits), set=s, keyspace=record)
        run([KEYTOOL], "public", str(path), status=2)
        return
    key = csidh.PrivateKey.from_text(text)
    assert key.keyspace == record
    if not inside:
        with pytest.raises(ValueError, match="batched key space"):
            key.public()
        assert "batched key space" in run([KEYTOOL], "public", str(path), status=2).stderr
    elif s == 512:
        # The exchanges of keys inside are long in the larger sets: only 512's run.
        public = key.public()
        assert public == key.public(variable_time=True)
        assert run([KEYTOOL], "public", str(path)).stdout.strip() == public.to_text()


@pytest.mark.skipif(not SHIM, reason="no library to preload in this build")
@pytest.mark.parametrize("byte", [0x00, 0x02, 0x10, 0x42, 0xFF], ids=lambda b: f"0x{b:02x}")
def test_a_device_of_constant_bytes_gives_the_result_or_status_three(byte, tmp_path):
    # A device that reads but gives nothing usable: every command that draws ends with
    # its result (a key, or the right public key and shared secret) or with the random
    # device's status 3, never blames an input and never hangs (the test's time limit).
    key, other = csidh.PrivateKey.generate(512), csidh.PrivateKey.generate(512)
    batched = csidh.PrivateKey.generate(512, keyspace="batched")
    files = {}
    for name, k in (("key", key), ("batched", batched), ("other", other)):
        files[name] = tmp_path / f"{name}.key"
        write_key(str(files[name]), k.to_text() + "\n")
    pub = tmp_path / "other.pub"
    pub.write_text(other.public().to_text() + "\n")
    commands = {
        "keygen": (["keygen"], None),
        "keygen batched": (["keygen", "--keyspace", "batched"], None),
        "public": (["public", str(files["key"])], key.public().to_text()),
        "public, variable time": (["public", "--variable-time", str(files["key"])], key.public().to_text()),
        "public, batched": (["public", str(files["batched"])], batched.public().to_text()),
        "shared --raw": (["shared", "--raw", str(files["key"]), str(pub)], key.shared(other.public()).to_text()),
    }
    env = {"LD_PRELOAD": SHIM, "CSIDH_URANDOM_FAILURE": f"constant:{byte:02x}"}
    for program, name in ((p[1], p[2]) for p in PROGRAMS):
        for what, (args, expected) in commands.items():
            done = run_with(program, args, env=env, timeout=120)
            if done.returncode == 3:
                assert one_line(done, name) == "/dev/urandom: cannot read the random device", (name, what)
                continue
            assert done.returncode == 0, (name, what, done.stderr)
            out = done.stdout.decode().strip()
            if expected is not None:
                assert out == expected, (name, what)
            else:
                made = csidh.PrivateKey.from_text(out)
                assert made.public() == made.public(variable_time=True), (name, what)
