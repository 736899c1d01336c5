"""csidh-keytool's --help, --version and manual page need no field: under valgrind,
whose CPUID hides ADX, they work as natively (the manual page's build step too),
while a command that computes stops with the processor check's status 70.

usage: keytool_no_adx.py KEYTOOL VALGRIND CMAKE MAN_SCRIPT BUILT_MAN VERSION WORK_DIR
"""

import os
import subprocess
import sys
from pathlib import Path

tool, valgrind, cmake, man_script, built_man, version, work = sys.argv[1:]
work = Path(work)
work.mkdir(parents=True, exist_ok=True)
env = {k: v for k, v in os.environ.items() if k != "CSIDH_ASSUME_BMI2_ADX"}
emulated = [valgrind, "-q", "--error-exitcode=99"]


def run(args):
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=300)


keygen = run(emulated + [tool, "keygen"])
if keygen.returncode == 0:
    print("valgrind reports ADX on this machine: no processor without it to emulate")
    sys.exit(77)
failures = []
if keygen.returncode != 70 or "needs a processor with BMI2 and ADX" not in keygen.stderr or keygen.stdout:
    failures.append(f"keygen without ADX: status {keygen.returncode}, {keygen.stderr!r}")
for args in (["--help"], ["public", "--help"], ["--version"]):
    native, without = run([tool] + args), run(emulated + [tool] + args)
    if (without.returncode, without.stdout, without.stderr) != (0, native.stdout, ""):
        failures.append(f"{' '.join(args)} without ADX: status {without.returncode}, {without.stderr!r}")
man = work / "csidh-keytool.1"
step = run([cmake, f"-DKEYTOOL={';'.join(emulated + [tool])}", f"-DVERSION={version}", f"-DOUTPUT={man}",
            "-P", man_script])
if step.returncode != 0 or man.read_bytes() != Path(built_man).read_bytes():
    failures.append(f"the manual page's build step without ADX: status {step.returncode}, {step.stderr!r}")
for f in failures:
    print(f)
print(f"{len(failures)} failures" if failures else "--help, --version and the manual page need no ADX")
sys.exit(1 if failures else 0)
