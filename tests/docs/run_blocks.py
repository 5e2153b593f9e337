#!/usr/bin/env python3
"""Runs the command blocks of one Markdown page, so that the page cannot drift.

    run_blocks.py PAGE WORKDIR

Every fenced block whose info string starts with ``sh`` is a command block:
the blocks run in page order, each in its own ``bash -e -o pipefail`` in
WORKDIR, which is emptied first, so the blocks of one page share files but
not shell variables. Each must exit 0. Blocks tagged ``text`` (output
examples), ``console`` (commands a reader runs but a test must not, such as
installs and long builds) or anything else are not run. A block tagged
``bash``, ``shell`` or ``zsh`` is an error: it looks runnable but would not
run, so tag it ``sh`` or ``console``.

The environment is the caller's; the docs test gives the built ``korvane`` on
PATH, PYTHONPATH at the build's Python package and KORVANE_PREFIX at an
installed copy of the project.
"""

import os
import re
import shutil
import subprocess
import sys

OPENING = re.compile(r"^( {0,3})(`{3,}|~{3,})(.*)$")
SHELL_LOOKALIKES = {"bash", "shell", "zsh"}
BLOCK_TIMEOUT_S = 120


def fenced_blocks(text):
    """(line number of the opening fence, tag, body) of every fenced block."""
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        m = OPENING.match(lines[i])
        if not m or (m.group(2)[0] == "`" and "`" in m.group(3)):
            i += 1
            continue
        indent, fence, info = len(m.group(1)), m.group(2), m.group(3).strip()
        tag = info.split()[0].lower() if info else ""
        start = i + 1
        closing = re.compile(r"^ {0,3}" + re.escape(fence[0]) + "{" + str(len(fence)) + r",}\s*$")
        body = []
        i += 1
        while i < len(lines) and not closing.match(lines[i]):
            line = lines[i]
            # Content is indented like its opening fence (blocks inside lists).
            strip = len(line) - len(line.lstrip(" "))
            body.append(line[min(indent, strip):])
            i += 1
        if i == len(lines):
            raise ValueError(f"line {start}: the block opened here is never closed")
        yield start, tag, "\n".join(body) + "\n"
        i += 1


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    page, workdir = argv[1], argv[2]
    with open(page, encoding="utf-8") as f:
        text = f.read()
    try:
        blocks = list(fenced_blocks(text))
    except ValueError as e:
        print(f"{page}: {e}", file=sys.stderr)
        return 1

    bad = [(line, tag) for line, tag, _ in blocks if tag in SHELL_LOOKALIKES]
    for line, tag in bad:
        print(f"{page}:{line}: a block tagged '{tag}' is never run; tag commands "
              "'sh' (run by the docs test) or 'console' (not run)", file=sys.stderr)
    if bad:
        return 1

    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    ran = 0
    for line, tag, body in blocks:
        if tag != "sh":
            continue
        print(f"--- {page}:{line}\n{body}", end="", flush=True)
        try:
            done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", body], cwd=workdir,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=BLOCK_TIMEOUT_S)
        except subprocess.TimeoutExpired as e:
            sys.stdout.write((e.output or b"").decode("utf-8", "replace"))
            print(f"{page}:{line}: the block did not finish within {BLOCK_TIMEOUT_S} s")
            return 1
        print("--- output:")
        sys.stdout.write(done.stdout.decode("utf-8", "replace"))
        if done.returncode != 0:
            print(f"{page}:{line}: the block exited with {done.returncode}")
            return 1
        ran += 1
    print(f"{page}: {ran} command blocks ran")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
