#!/usr/bin/env python3
"""The page runner on small pages: what passes, what fails and why, so that a
runner that quietly stopped running or checking blocks cannot pass every page.

    run_blocks_test.py WORKDIR
"""

import os
import subprocess
import sys

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_blocks.py")
F = "```"

# (name, page, exit status, text the runner's output must contain)
CASES = [
    ("blocks share the page's directory",
     f"{F}sh\necho 1 > a\n{F}\n\n{F}sh\ntest -f a\n{F}\n", 0, "2 command blocks ran"),
    ("a failing block fails the page",
     f"{F}sh\ntrue\n{F}\n{F}sh\nfalse\n{F}\n", 1, "page.md:4: the block exited with 1"),
    ("a failing command inside a block fails it",
     f"{F}sh\nfalse\necho after\n{F}\n", 1, "exited with 1"),
    ("a failing command inside a pipe fails it",
     f"{F}sh\nfalse | cat\n{F}\n", 1, "exited with 1"),
    ("console and python blocks are not run",
     f"{F}console\nfalse\n{F}\n{F}python\nraise SystemExit(1)\n{F}\n", 0, "0 command blocks ran"),
    ("an output block right after a command block is checked",
     f"{F}sh\necho one; echo two >&2\n{F}\n\n{F}text\none\nthree\n{F}\n", 1,
     "page.md:5: the output shown is not what the block above it prints"),
    ("standard error counts, trailing blanks do not",
     f"{F}sh\necho 'one  '; echo two >&2\n{F}\n{F}text\none\ntwo\n{F}\n", 0, "1 command blocks ran"),
    ("... stands for any text in a line and a line of it for any lines",
     f"{F}sh\necho 'done in 0.01 s'; seq 5\n{F}\n{F}text\ndone in ... s\n1\n...\n5\n{F}\n", 0,
     "1 command blocks ran"),
    ("too few lines do not match",
     f"{F}sh\nseq 3\n{F}\n{F}text\n1\n2\n{F}\n", 1, "not what the block above it prints"),
    ("an output block after prose is not checked",
     f"{F}sh\necho one\n{F}\nOn a terminal:\n{F}text\nsomething else\n{F}\n", 0, "1 command blocks ran"),
    ("a block tagged bash is refused",
     f"{F}bash\necho\n{F}\n", 1, "page.md:1: a block tagged 'bash' is never run"),
    ("an unclosed block is refused",
     f"{F}sh\necho\n", 1, "page.md: line 1: the block opened here is never closed"),
    ("a process left in the background does not hold the page",
     f"{F}sh\nsleep 600 &\necho started\n{F}\n", 0, "1 command blocks ran"),
    ("blocks indented in a list run",
     f"- item\n\n  {F}sh\n  test \"$(echo x)\" = x\n  {F}\n", 0, "1 command blocks ran"),
]


def main(argv):
    work = argv[1]
    os.makedirs(work, exist_ok=True)
    failed = 0
    for name, page, status, expected in CASES:
        path = os.path.join(work, "page.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write(page)
        done = subprocess.run([sys.executable, RUNNER, "page.md", "scratch"], cwd=work,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != status or expected not in done.stdout:
            failed += 1
            print(f"FAILED: {name}: exit {done.returncode} (want {status}), output:\n{done.stdout}")
    print(f"{len(CASES) - failed} of {len(CASES)} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
