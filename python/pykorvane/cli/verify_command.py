"""``korvane verify FILE...``: check every file completely, without decoding.

Each file's structure is walked field by field against its header (no
memory of the mask's size, so no pixel limit), and a sealed file's checksum
is compared. A file without a checksum is reported as such: its structure
can be sound while its pixels are not what was written.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path
from typing import Callable

import pykorvane
from pykorvane.cli.batch import Outcome, run_batch
from pykorvane.cli.options import add_jobs, add_quiet

#: What verify says it checked, per outcome.
CHECKED_BOTH = "structure and checksum"
CHECKED_STRUCTURE = "structure only (no checksum)"


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = commands.add_parser(
        "verify", help="check .kvrn files completely (structure, and checksum when sealed)"
    )
    parser.add_argument("files", nargs="+", type=Path, metavar="FILE")
    parser.add_argument(
        "--require-checksum",
        action="store_true",
        help="count files without a checksum as failed (catches torn files of stores "
        "written with --checksum)",
    )
    add_jobs(parser, "files checked")
    add_quiet(parser)
    parser.set_defaults(run=run)


def _verifier(require_checksum: bool) -> Callable[[Path], Outcome]:
    def verify_one(path: Path) -> Outcome:
        sealed = pykorvane.verify(path, require_checksum=require_checksum)
        # DONE: structure and checksum; SKIPPED: the checksum could not be.
        return Outcome.DONE if sealed else Outcome.SKIPPED

    return verify_one


def run(arguments: argparse.Namespace) -> int:
    outcomes = run_batch(
        arguments.files,
        _verifier(arguments.require_checksum),
        arguments.jobs,
        quiet=arguments.quiet,
    )
    failed = outcomes[Outcome.FAILED]
    if arguments.quiet:
        return 1 if failed else 0
    print(
        f"{CHECKED_BOTH} ok: {outcomes[Outcome.DONE]}, {CHECKED_STRUCTURE} ok: "
        f"{outcomes[Outcome.SKIPPED]}, corrupt or unreadable: {failed}",
        file=sys.stderr,
    )
    return 1 if failed else 0
