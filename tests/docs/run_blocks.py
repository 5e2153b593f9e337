#!/usr/bin/env python3
"""Runs the command blocks of one Markdown page, so that the page cannot drift.

    run_blocks.py PAGE WORKDIR

Every fenced block whose info string starts with ``sh`` is a command block:
the blocks run in page order, each in its own ``bash -e -o pipefail`` in
WORKDIR, which is emptied first, so the blocks of one page share files but
not shell variables. Each must exit 0. Blocks tagged ``console`` (commands a
reader runs but a test must not, such as installs and long builds) or
anything else are not run. A block tagged ``bash``, ``shell`` or ``zsh`` is
an error: it looks runnable but would not run, so tag it ``sh`` or
``console``.

A ``text`` block is an output example. When it follows a command block with
nothing but blank lines between them, it is that block's output (standard
output and standard error together) and must match it line by line, trailing
blanks aside: ``...`` inside a line stands for any text, a line of only
``...`` for any number of lines. Put a sentence between the two blocks to
show output that is not checked.

The environment is the caller's; the docs test gives the built ``korvane`` on
PATH, PYTHONPATH at the build's Python package and KORVANE_PREFIX at an
installed copy of the project.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

OPENING = re.compile(r"^( {0,3})(`{3,}|~{3,})(.*)$")
SHELL_LOOKALIKES = {"bash", "shell", "zsh"}
BLOCK_TIMEOUT_S = 120


def fenced_blocks(text):
    """(first line, last line, tag, body) of every fenced block, the lines
    counted from 1 and those of its fences."""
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
        yield start, i + 1, tag, "\n".join(body) + "\n"
        i += 1


def expected_outputs(blocks, lines):
    """{index of a command block: the text block that shows its output}."""
    shown = {}
    for k in range(len(blocks) - 1):
        (_, end, tag, _), (start, _, next_tag, _) = blocks[k], blocks[k + 1]
        if tag == "sh" and next_tag == "text" and not "".join(lines[end:start - 1]).strip():
            shown[k] = k + 1
    return shown


def line_pattern(expected):
    return re.compile(".*".join(re.escape(piece) for piece in expected.split("...")) + r"\Z", re.S)


def matches(expected, actual):
    """Whether the lines of `actual` match those of `expected`."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    return (bool(actual) and line_pattern(expected[0]).match(actual[0]) is not None
            and matches(expected[1:], actual[1:]))


def significant_lines(text):
    lines = [line.rstrip() for line in text.split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def run_block(body, workdir):
    """(exit status or None after the time limit, output) of one block. The
    output goes to a file, not a pipe, so that a process the block left in the
    background cannot hold the runner; whatever is left of the block's process
    group is ended when the block is done."""
    with tempfile.TemporaryFile() as out:
        block = subprocess.Popen(["bash", "-e", "-o", "pipefail", "-c", body], cwd=workdir,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                 start_new_session=True)
        try:
            returncode = block.wait(timeout=BLOCK_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            returncode = None
        try:
            os.killpg(block.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        block.wait()
        out.seek(0)
        return returncode, out.read().decode("utf-8", "replace")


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

    bad = [(line, tag) for line, _, tag, _ in blocks if tag in SHELL_LOOKALIKES]
    for line, tag in bad:
        print(f"{page}:{line}: a block tagged '{tag}' is never run; tag commands "
              "'sh' (run by the docs test) or 'console' (not run)", file=sys.stderr)
    if bad:
        return 1

    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    shown = expected_outputs(blocks, text.splitlines())
    ran = 0
    for k, (line, _, tag, body) in enumerate(blocks):
        if tag != "sh":
            continue
        print(f"--- {page}:{line}\n{body}", end="", flush=True)
        returncode, output = run_block(body, workdir)
        print("--- output:")
        sys.stdout.write(output)
        if returncode is None:
            print(f"{page}:{line}: the block did not finish within {BLOCK_TIMEOUT_S} s")
            return 1
        if returncode != 0:
            print(f"{page}:{line}: the block exited with {returncode}")
            return 1
        if k in shown:
            example_line, _, _, example = blocks[shown[k]]
            expected, actual = significant_lines(example), significant_lines(output)
            if not matches(expected, actual):
                print(f"{page}:{example_line}: the output shown is not what the block "
                      "above it prints; expected:")
                print("\n".join(expected))
                return 1
        ran += 1
    print(f"{page}: {ran} command blocks ran")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
