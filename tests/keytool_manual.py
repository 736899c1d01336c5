"""The key tool's manual page against its --help text.

usage: keytool_manual.py KEYTOOL MANPAGE WORK_DIR

The page must render without a warning from groff, have the sections a manual
page has, and hold every paragraph of --help word for word (rendered without
hyphenation on long lines, so that words compare whole). The commands of the help
text's example must run as shown, in a scratch directory, and give both parties
the same line. Exits with 77 without groff (Debian: groff-base).
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

SKIPPED = 77
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS AND OPTIONS", "EXIT STATUS", "EXAMPLE", "SEE ALSO"]


def render(page):
    """The page as plain text, one paragraph a line, and groff's warnings."""
    run = subprocess.run(
        ["groff", "-man", "-ww", "-Tascii", "-rHY=0", "-rLL=5000n", "-P-c", "-P-b", "-P-u", "-P-o", str(page)],
        capture_output=True,
        text=True,
    )
    if run.returncode != 0:
        raise SystemExit(f"groff failed with {run.returncode}:\n{run.stderr}")
    return run.stdout, run.stderr


def main():
    keytool, page, work = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    if not shutil.which("groff"):
        print("no groff")
        return SKIPPED
    help_text = subprocess.run([str(keytool), "--help"], check=True, capture_output=True, text=True).stdout
    text, warnings = render(page)
    failures = []
    if warnings:
        failures.append(f"groff warns:\n{warnings}")

    headings = [line for line in text.splitlines() if re.fullmatch(r"[A-Z][A-Z ]+", line)]
    if headings != SECTIONS:
        failures.append(f"sections {headings}, expected {SECTIONS}")

    words = " ".join(text.split())
    for paragraph in help_text.strip("\n").split("\n\n"):
        expected = " ".join(paragraph.split())
        expected = re.sub(r"^(Usage|Exit status): ", "", expected)
        if expected not in words:
            failures.append(f"the page lacks the help paragraph:\n{paragraph}")

    example = re.search(r"^Example.*\n((?:  .*\n)+)", help_text, re.M)
    if not example:
        failures.append("--help has no example")
    else:
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True)
        env = dict(os.environ, PATH=f"{keytool.resolve().parent}{os.pathsep}{os.environ['PATH']}")
        outputs = []
        for line in example.group(1).splitlines():
            run = subprocess.run(["sh", "-c", line], cwd=work, env=env, capture_output=True, text=True)
            if run.returncode != 0:
                failures.append(f"the example's line {line.strip()!r} exited with {run.returncode}: {run.stderr}")
            if " shared " in line:
                outputs.append(run.stdout)
        if len(outputs) != 2 or not outputs[0].strip() or outputs[0] != outputs[1]:
            failures.append(f"the example's two shared commands print {outputs}")

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
