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
from pykorvane.cli.failures import reading
from pykorvane.cli.mask_files import FORMAT_SUFFIXES, container_source
from pykorvane.cli.options import add_command, add_jobs, add_quiet
from pykorvane.cli.tree_walk import GivenFiles, given_files

#: What verify says it checked, per outcome.
CHECKED_BOTH = "structure and checksum"
CHECKED_STRUCTURE = "structure only (no checksum)"


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = add_command(
        commands,
        "verify",
        "check .kvrn files completely (structure, and checksum when sealed)",
        examples=["korvane verify a.kvrn b.kvrn", "korvane verify -r --require-checksum store/"],
    )
    parser.add_argument(
        "files",
        nargs="+",
        type=Path,
        metavar="FILE",
        help="a .kvrn file, or with -r a folder",
    )
    parser.add_argument(
        "--recursive",
        "-r",
        action="store_true",
        help="check every .kvrn file below the folders given",
    )
    parser.add_argument(
        "--require-checksum",
        action="store_true",
        help="count files without a checksum as failed (catches torn files of stores "
        "written with --checksum)",
    )
    add_jobs(parser, "files checked")
    add_quiet(parser)
    parser.set_defaults(run=run)


def _verifier(require_checksum: bool, found: set[Path]) -> Callable[[Path], Outcome]:
    """The job that verifies one file; those found in folders must be
    regular files when opened (a FIFO would wait for a writer), while a
    FIFO or ``<(...)`` given by name is read like a file."""

    def verify_one(path: Path) -> Outcome:
        source = container_source(path, regular_only=path in found)
        with reading():
            sealed = pykorvane.verify(source, require_checksum=require_checksum)
        # DONE: structure and checksum; SKIPPED: the checksum could not be.
        return Outcome.DONE if sealed else Outcome.SKIPPED

    return verify_one


def _files_to_check(given: list[Path], recursive: bool) -> GivenFiles:
    return given_files(given, recursive, FORMAT_SUFFIXES["kvrn"], "check the files below it")


def run(arguments: argparse.Namespace) -> int:
    check = _files_to_check(arguments.files, arguments.recursive)
    for line in check.problems + ([] if arguments.quiet else check.skipped):
        print(f"korvane: {line}", file=sys.stderr)
    outcomes = run_batch(
        check.files,
        _verifier(arguments.require_checksum, check.found),
        arguments.jobs,
        quiet=arguments.quiet,
    )
    failed = outcomes[Outcome.FAILED] + len(check.problems)
    if arguments.quiet:
        return 1 if failed else 0
    print(
        f"{CHECKED_BOTH} ok: {outcomes[Outcome.DONE]}, {CHECKED_STRUCTURE} ok: "
        f"{outcomes[Outcome.SKIPPED]}, corrupt or unreadable: {failed}",
        file=sys.stderr,
    )
    return 1 if failed else 0
