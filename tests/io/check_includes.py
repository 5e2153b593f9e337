#!/usr/bin/env python3
"""The include structure of the io library and its front ends: no file
outside cli/ includes a header of cli/, and no two parts of io/ or of cli/
depend on each other (a part is a header and its source file).

    check_includes.py SOURCE_DIR

Prints each offence and exits 1, or exits 0 in silence.
"""

import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def includes(path: Path) -> list:
    return INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace"))


def cycles(graph: dict) -> list:
    """Every cycle found by a depth-first walk, as a list of parts."""
    found, state = [], {}

    def walk(part, path):
        state[part] = "open"
        for dep in sorted(graph.get(part, ())):
            if state.get(dep) == "open":
                found.append(path[path.index(dep):] + [dep])
            elif dep not in state:
                walk(dep, path + [dep])
        state[part] = "done"

    for part in sorted(graph):
        if part not in state:
            walk(part, [part])
    return found


def main(root: Path) -> int:
    problems = []
    cli_headers = {p.name for p in (root / "cli").glob("*.h")}
    for folder in ("io", "python/src", "bindings", "bench", "fuzz", "tests/io", "engine", "managed"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in (".h", ".cpp") and path.is_file():
                for name in includes(path):
                    if name in cli_headers:
                        problems.append(f"{path.relative_to(root)} includes cli/{name}")
    for folder in ("io", "cli"):
        files = [p for p in (root / folder).iterdir() if p.suffix in (".h", ".cpp")]
        parts = {p.stem for p in files}
        graph = {}
        for p in files:
            deps = {Path(n).stem for n in includes(p)} & parts
            graph.setdefault(p.stem, set()).update(deps - {p.stem})
        for cycle in cycles(graph):
            problems.append(f"{folder}/: " + " -> ".join(cycle))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1])))
