"""Runs every shell block of the README and of docs/*.md as a newcomer pastes them.

usage: doc_blocks.py SOURCE_DIR WORK_DIR

The source tree is copied to WORK_DIR/src without its build directories, as a
fresh clone would be. Each Markdown file's ```sh blocks then run in order as one
sh script that starts in the copy's root, so that a variable or a directory set in
one block holds in the next; each line of a block is one command, and the script
stops at the first line whose status is not 0. When a file has shown a ```cmake
and a ```cpp block, they are written as CMakeLists.txt and app.cpp into a fresh
directory, and the file's later blocks run there; a ```c block goes there as app.c. HOME and TMPDIR are scratch
directories, and the whole run is pinned to two processors, as on a small CI
machine.

The copy's .ci/install-deps checks instead of installing: a block whose group is
not installed ends its file's run as skipped (the test then exits with 77).

A block preceded by the line  <!-- docs-test: skip, REASON -->  is not run; the
reason is printed. Keep that for blocks that take minutes or that are this test's
own caller. A reason that names .ci/run is checked: each of the block's commands
must be in .ci/run.

Before running anything, every relative link of these files must name a file of
the tree and, with a #fragment, one of that file's headings.

A failure prints the file's script and output, and at the very end, under the
summary, each failing block's place, its command and the command's first error line.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

SKIPPED = 77
# The line the script prints before each command, kept out of the output shown.
MARK = "\x02docs-test-command "
ERROR_LINE = re.compile(r"(?i)(error|fatal|failed|cannot|not found|no such|unable|denied)")
SKIP_MARK = re.compile(r"^<!-- docs-test: skip, (.+) -->$")
FENCE = re.compile(r"^```(\w*)\s*$")


def blocks_of(path):
    """(language, first line number, text, skip reason or None) of each fenced block."""
    lines = path.read_text(encoding="utf-8").splitlines()
    found = []
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m or not m.group(1):
            i += 1
            continue
        lang, start = m.group(1), i + 1
        j = start
        while j < len(lines) and not lines[j].startswith("```"):
            j += 1
        if j == len(lines):
            raise SystemExit(f"{path}:{i + 1}: a ``` block that is never closed")
        mark = SKIP_MARK.match(lines[i - 1]) if i > 0 else None
        found.append((lang, start + 1, "\n".join(lines[start:j]) + "\n", mark.group(1) if mark else None))
        i = j + 1
    return found


def commands_of(text):
    """The block's lines joined at trailing backslashes, blank lines dropped."""
    commands, pending = [], ""
    for line in text.splitlines():
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        line = pending + line
        pending = ""
        if line.strip():
            commands.append(line)
    return commands


def script_for(name, blocks, src, work):
    """The sh script that runs the file's blocks, and the skip reasons it prints."""
    out = [f"cd '{src}' || exit 1"]
    notes = []
    cmake_seen = cpp_seen = False
    app = work / ("app-" + re.sub(r"\W", "_", name))
    for lang, line, text, skip in blocks:
        if lang in ("cmake", "cpp", "c"):
            app.mkdir(parents=True, exist_ok=True)
            (app / {"cmake": "CMakeLists.txt", "cpp": "app.cpp", "c": "app.c"}[lang]).write_text(text, encoding="utf-8")
            cmake_seen |= lang == "cmake"
            cpp_seen |= lang == "cpp"
            if cmake_seen and cpp_seen:
                out.append(f"cd '{app}' || exit 1")
            continue
        if lang != "sh":
            continue
        if skip:
            notes.append(f"{name}:{line}: not run ({skip})")
            if ".ci/run" in skip:
                ci = (src / ".ci" / "run").read_text(encoding="utf-8")
                missing = [c for c in commands_of(text) if c not in ci]
                if missing:
                    raise SystemExit(f"{name}:{line}: the block says .ci/run runs it, which lacks {missing}")
            continue
        for command in commands_of(text):
            out.append("printf '%s\\n' " + shell_quote(f"{MARK}{name}:{line}: {command}"))
            out.append(command)
            # A failure anywhere in an && list ends the run: sh -e would go on.
            out.append(
                f"s=$?; if [ $s -ne 0 ]; then echo \"docs-test: {name}:{line}: exit status $s\" >&2; exit $s; fi"
            )
    return "\n".join(out) + "\n", notes


def shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def failure_summary(output):
    """The failing command (after the last mark) and its first error line."""
    place, lines = "", output.splitlines()
    start = 0
    for i, l in enumerate(lines):
        if l.startswith(MARK):
            place, start = l[len(MARK):], i + 1
    tail = [l for l in lines[start:] if l.strip() and not l.startswith("docs-test: ")]
    first = next((l for l in tail if ERROR_LINE.search(l)), tail[-1] if tail else "(no output)")
    return place, first.strip()


def shown(output):
    return "\n".join(l for l in output.splitlines() if not l.startswith(MARK)) + "\n"


LINK = re.compile(r"\]\(([^)\s]+)\)")


def slug(heading):
    """The fragment a Markdown renderer gives a heading."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def broken_links(path):
    """The relative links of a Markdown file whose file or heading does not exist."""
    broken = []
    text = path.read_text(encoding="utf-8")
    prose = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    for target in LINK.findall(prose):
        if re.match(r"[a-z]+:", target):
            continue
        file, _, fragment = target.partition("#")
        dest = (path.parent / file).resolve() if file else path
        if not dest.exists():
            broken.append(f"{path.name}: {target}: no such file")
        elif fragment and dest.suffix == ".md":
            headings = re.findall(r"^#+ (.*)$", dest.read_text(encoding="utf-8"), re.M)
            if fragment not in {slug(h) for h in headings}:
                broken.append(f"{path.name}: {target}: no such heading")
    return broken


def install_deps_stub(src):
    real = src / ".ci" / "install-deps.real"
    stub = src / ".ci" / "install-deps"
    stub.rename(real)
    stub.write_text(
        "#!/bin/sh\n"
        "# The documentation test's stand-in: checks, never installs; 77 when a group is missing.\n"
        f"'{real}' --check \"$@\" || exit {SKIPPED}\n"
    )
    stub.chmod(0o755)


def main():
    source, work = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    shutil.rmtree(work, ignore_errors=True)
    src, home, tmp = work / "src", work / "home", work / "tmp"
    ignore = shutil.ignore_patterns("build", "build-*", ".git", "__pycache__", "*.egg-info")
    shutil.copytree(source, src, ignore=ignore, symlinks=True)
    home.mkdir()
    tmp.mkdir()
    install_deps_stub(src)

    cpus = sorted(os.sched_getaffinity(0))[:2]
    os.sched_setaffinity(0, cpus)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("CMAKE_", "CTEST_", "PYTHON", "PKG_CONFIG"))}
    env.update(HOME=str(home), TMPDIR=str(tmp), LC_ALL="C.UTF-8")
    for k in ("MAKEFLAGS", "DESTDIR", "CXX", "CXXFLAGS", "LDFLAGS", "VIRTUAL_ENV"):
        env.pop(k, None)

    files = [src / "README.md"] + sorted((src / "docs").glob("*.md"))
    broken = [b for path in files for b in broken_links(path)]
    for b in broken:
        print(f"broken link: {b}")
    failed = bool(broken)
    skipped = False
    summaries = []
    for path in files:
        name = str(path.relative_to(src))
        blocks = blocks_of(path)
        script, notes = script_for(name, blocks, src, work)
        for note in notes:
            print(note)
        runnable = sum(1 for lang, _, _, skip in blocks if lang == "sh" and not skip)
        if not runnable:
            continue
        result = subprocess.run(["sh", "-c", script], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode == 0:
            print(f"{name}: {runnable} blocks ran on {len(cpus)} processors; their output:")
            print("".join("    " + line + "\n" for line in shown(result.stdout).splitlines()[-30:]))
        elif result.returncode == SKIPPED:
            skipped = True
            print(f"{name}: SKIPPED, a group of packages is missing:\n{shown(result.stdout)}")
        else:
            failed = True
            print(f"{name}: FAILED\n--- script\n{script}--- output\n{shown(result.stdout)}")
            place, first = failure_summary(result.stdout)
            summaries.append(f"docs-test: FAILED at {place or name}\n    exit status {result.returncode}; "
                             f"first error line: {first}")
    for b in broken:
        summaries.append(f"docs-test: broken link: {b}")
    if summaries:
        print("\n=== docs-test: what failed (details above)")
        print("\n".join(summaries))
    return 1 if failed else SKIPPED if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
