"""``python3 -m korvane COMMAND``: the package's commands.

    python3 -m korvane report [-o DIR] [--jobs N] INPUT...
    python3 -m korvane report [-o DIR] --from RESULTS.jsonl [INPUT...]
"""

from __future__ import annotations

import argparse
import sys


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m korvane",
                                     description="Commands of the korvane Python package.")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    report = commands.add_parser(
        "report", help="write a browsable HTML report of measurements",
        description="Classifies measurements and writes DIR/index.html, a sortable table of them, "
                    "with one page of figures per measurement.")
    from korvane import report as report_module

    report_module.add_arguments(report)
    args = parser.parse_args(argv)
    if args.command == "report":
        return report_module.main(args)
    return 2


if __name__ == "__main__":
    sys.exit(main())
