"""The published known-answer vectors (tests/vectors/kat.txt) through the package
and through csidh-keytool: each vector's public key, raw shared secret and derived
key, from its private key and the other party's public key, in both key spaces."""

import os
import subprocess

import pytest

import csidh

KAT = os.environ["CSIDH_KAT"]
KEYTOOL = os.environ["CSIDH_KEYTOOL"]


def records():
    found, record = [], {}
    with open(KAT) as f:
        for line in f.read().splitlines() + [""]:
            if line.startswith("#"):
                continue
            if not line:
                if record:
                    found.append(record)
                record = {}
                continue
            name, value = line.split(" = ", 1)
            record[name] = value
    return found


VECTORS = records()


def test_the_vectors_cover_every_set_and_the_batched_key_spaces():
    for space in ("box", "batched", "batched-v1"):
        assert {int(r["set"]) for r in VECTORS if r["space"] == space} == set(csidh.SETS)


@pytest.mark.parametrize("r", VECTORS, ids=[f"set{r['set']}-{r['space']}-{r['vector']}" for r in VECTORS])
def test_a_vector_through_the_package_and_the_key_tool(r, tmp_path):
    assert r["space"] in ("box", "batched", "batched-v1")
    check_in_package(r)
    check_in_key_tool(r, tmp_path)


def check_in_package(r):
    with csidh.PrivateKey.from_text(r["secret-key"]) as key:
        assert key.set == int(r["set"]) and key.keyspace == r["space"]
        assert key.to_text() == r["secret-key"]
        public = key.public()
        assert public.to_text() == r["public-key"]
        other = csidh.PublicKey.from_text(r["other-public-key"], set=key.set)
        with key.shared(other) as secret:
            assert secret.to_text() == r["shared-secret"]
            assert csidh.derive_key(secret, public, other).hex() == r["derived-key"]


def check_in_key_tool(r, tmp_path):
    key_file, other_file = tmp_path / "key", tmp_path / "other.pub"
    fd = os.open(key_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, (r["secret-key"] + "\n").encode())
    os.close(fd)
    other_file.write_text(r["other-public-key"] + "\n")

    def tool(*args):
        done = subprocess.run([KEYTOOL, *args], capture_output=True, text=True)
        assert done.returncode == 0 and done.stderr == "", done.stderr
        return done.stdout

    assert tool("public", str(key_file)) == r["public-key"] + "\n"
    assert tool("shared", "--raw", str(key_file), str(other_file)) == r["shared-secret"] + "\n"
    assert tool("shared", str(key_file), str(other_file)) == r["derived-key"] + "\n"
