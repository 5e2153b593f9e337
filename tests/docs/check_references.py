#!/usr/bin/env python3
"""Checks that every test, fuzz target and file a page names still exists, so
that a renamed or removed test or a moved page cannot leave the page
pointing at nothing.

    check_references.py SOURCE_DIR PAGE...

Links: every Markdown link or image `[text](target)` whose target is not a
URL must name an existing file or folder, relative to the page.

A page names a GoogleTest test as `Suite.Name` and a fuzz target as
`fuzz_name`, in backticks; `A.B` is taken for a test when A is a suite that
exists or ends in "Test" (so `OrvFFT.OrvFFT`, a class, is not). Tests are looked up in SOURCE_DIR/tests/**/*.cpp
(TEST, TEST_F, TEST_P, TYPED_TEST), fuzz targets as SOURCE_DIR/fuzz/name.cpp.
"""

import pathlib
import re
import sys

NAMED_TEST = re.compile(r"`([A-Z][A-Za-z0-9]*)\.([A-Z][A-Za-z0-9_]*)`")
NAMED_FUZZER = re.compile(r"`fuzz_([a-z0-9_]+)`")
LINK = re.compile(r"\]\(([^)\s#]+)(?:#[^)]*)?\)")
DEFINED_TEST = re.compile(r"\b(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\(\s*(\w+)\s*,\s*(\w+)\s*\)")


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1])
    defined = set()
    for source in (root / "tests").rglob("*.cpp"):
        defined.update(DEFINED_TEST.findall(source.read_text(encoding="utf-8", errors="replace")))
    suites = {suite for suite, _ in defined}
    missing = []
    for page in argv[2:]:
        text = pathlib.Path(page).read_text(encoding="utf-8")
        for number, line in enumerate(text.splitlines(), 1):
            missing += [f"{page}:{number}: no test {suite}.{name} under tests/"
                        for suite, name in NAMED_TEST.findall(line)
                        if (suite in suites or suite.endswith("Test")) and (suite, name) not in defined]
            missing += [f"{page}:{number}: no fuzz target fuzz_{name} (fuzz/{name}.cpp)"
                        for name in NAMED_FUZZER.findall(line)
                        if not (root / "fuzz" / f"{name}.cpp").is_file()]
            missing += [f"{page}:{number}: the link target {target} does not exist"
                        for target in LINK.findall(line)
                        if not re.match(r"[a-z]+:", target)
                        and not (pathlib.Path(page).parent / target).exists()]
    for m in missing:
        print(m)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
