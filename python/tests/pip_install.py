"""pip install of the source tree, offline, into a fresh virtual environment.

usage: pip_install.py SOURCE_DIR WORK_DIR PYTHON_DOC

Builds a wheel with pip from SOURCE_DIR/python (no index, so nothing can be
downloaded) and checks it against the wheel format: every file listed in RECORD
once with its SHA-256 and size, and a WHEEL file that marks it platform-specific.
Then installs it and, from outside the source tree and without PYTHONPATH, checks
that the environment's copy is the one imported and runs the examples of
PYTHON_DOC and the command line against it. Exits with 77 when this Python cannot
make a virtual environment with pip (Debian: python3-venv).
"""

import base64
import csv
import hashlib
import io
import os
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

SKIPPED = 77


def run(*args, **kw):
    print("+", " ".join(str(a) for a in args), flush=True)
    return subprocess.run([str(a) for a in args], check=True, **kw)


def check_wheel(path):
    """The wheel's RECORD against its members, and its WHEEL tags."""
    with zipfile.ZipFile(path) as wheel:
        names = wheel.namelist()
        (record_name,) = [n for n in names if n.endswith(".dist-info/RECORD")]
        rows = list(csv.reader(io.StringIO(wheel.read(record_name).decode())))
        listed = [row[0] for row in rows]
        if sorted(listed) != sorted(names) or len(set(listed)) != len(listed):
            raise SystemExit(f"RECORD lists {sorted(listed)}, the wheel holds {sorted(names)}")
        for name, digest, size in rows:
            if name == record_name:
                continue
            data = wheel.read(name)
            want = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            if digest != want or size != str(len(data)):
                raise SystemExit(f"RECORD entry of {name}: {digest},{size}; the member: {want},{len(data)}")
        info = wheel.read(record_name.replace("RECORD", "WHEEL")).decode()
        if "Root-Is-Purelib: false" not in info or "Tag: py3-none-" not in info:
            raise SystemExit(f"WHEEL:\n{info}")
        if not any(n.endswith("/_libcsidh.so") for n in names):
            raise SystemExit(f"no _libcsidh.so in {names}")


def main():
    source, work, doc = (Path(a).resolve() for a in sys.argv[1:4])
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PIP_INDEX_URL", "VIRTUAL_ENV")}
    env.update(PYTHONDONTWRITEBYTECODE="1", CMAKE_BUILD_PARALLEL_LEVEL="2", PIP_DISABLE_PIP_VERSION_CHECK="1")

    venv = work / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", str(venv)], env=env, capture_output=True, text=True)
    if made.returncode != 0:
        print(f"no virtual environment with pip for {sys.executable}:\n{made.stdout}{made.stderr}")
        return SKIPPED
    python = venv / "bin" / "python"
    run(python, "-m", "pip", "wheel", "--no-index", "--wheel-dir", work / "wheels", source / "python", cwd=work, env=env)
    (wheel,) = (work / "wheels").glob("csidh-*.whl")
    check_wheel(wheel)
    run(python, "-m", "pip", "install", "--no-index", wheel, cwd=work, env=env)

    where = run(python, "-c", "import csidh; print(csidh.__file__)", cwd=work, env=env, capture_output=True, text=True)
    package = Path(where.stdout.strip()).parent
    if venv not in package.parents:
        raise SystemExit(f"imported {package}, not the environment's copy")
    if sorted(p.name for p in package.iterdir() if p.name != "__pycache__") != ["__init__.py", "__main__.py", "_libcsidh.so"]:
        raise SystemExit(f"unexpected files in {package}: {sorted(os.listdir(package))}")

    examples = (
        "import doctest, re, sys\n"
        "page = open(sys.argv[1], encoding='utf-8').read()\n"
        "blocks = re.findall(r'^```pycon\\n(.*?)^```', page, re.S | re.M)\n"
        "assert blocks\n"
        "test = doctest.DocTestParser().get_doctest('\\n'.join(blocks), {}, 'python.md', None, 0)\n"
        "runner = doctest.DocTestRunner()\n"
        "runner.run(test)\n"
        "sys.exit(1 if runner.failures or not runner.tries else 0)\n"
    )
    run(python, "-c", examples, doc, cwd=work, env=env)
    key = run(python, "-m", "csidh", "keygen", cwd=work, env=env, capture_output=True, text=True).stdout
    run(python, "-m", "csidh", "public", cwd=work, env=env, input=key, capture_output=True, text=True)

    print("pip wheel, install and use: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
