"""``korvane verify FILE...``: check every file completely, without decoding.

Each file's structure is walked field by field against its header (no
memory of the mask's size, so no pixel limit), and a sealed file's checksum
is compared. A file without a checksum is reported as such: its structure
can be sound while its pixels are not what was written.
"""

from __future__ import annotations

import argparse
import os
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import pykorvane
from pykorvane.cli.batch import Outcome, run_batch
from pykorvane.cli.failures import describe_failure, reading, shown_name
from pykorvane.cli.mask_files import FORMAT_SUFFIXES, container_source
from pykorvane.cli.options import add_command, add_jobs, add_quiet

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


@dataclass
class FilesToCheck:
    files: list[Path] = field(default_factory=list)
    #: Those of files found below the folders given.
    found: set[Path] = field(default_factory=set)
    #: One line for each argument or folder that gives none: a folder
    #: without -r, or a folder that cannot be read.
    problems: list[str] = field(default_factory=list)
    #: One line for each container name below the folders that is not a
    #: regular file (a FIFO, a device, a link that leads nowhere or in a loop).
    skipped: list[str] = field(default_factory=list)


def _files_to_check(given: list[Path], recursive: bool) -> FilesToCheck:
    """The files to verify: those given, and with recursive the regular
    container files below the folders given, whose links to folders are not
    followed."""
    check = FilesToCheck()
    problems = check.problems

    def report(error: OSError) -> None:
        problems.append(describe_failure(error.filename, error))

    for path in given:
        if not path.is_dir():
            check.files.append(path)
        elif not recursive:
            problems.append(f"{shown_name(path)}: is a folder; give -r to check the files below it")
        else:
            for directory, subdirectories, names in os.walk(path, onerror=report):
                subdirectories.sort()
                for name in sorted(names):
                    if not name.lower().endswith(FORMAT_SUFFIXES["kvrn"]):
                        continue
                    found = Path(directory) / name
                    if found.is_file():
                        check.files.append(found)
                        check.found.add(found)
                    else:
                        check.skipped.append(f"{shown_name(found)}: skipped: not a regular file")
    return check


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
