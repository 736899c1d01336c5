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
    assert "unknown set '2048'" in run(MODULE, "keygen", "--set", "2048", status=2).stderr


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
