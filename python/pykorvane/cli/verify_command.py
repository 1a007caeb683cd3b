"""``korvane verify FILE...``: decode every file and report the broken ones."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

import pykorvane
from pykorvane.cli.batch import Outcome, default_jobs, run_batch


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = commands.add_parser("verify", help="decode .kvrn files and report corrupt ones")
    parser.add_argument("files", nargs="+", type=Path, metavar="FILE")
    parser.add_argument("--jobs", "-j", type=int, default=default_jobs(), metavar="N")
    parser.set_defaults(run=run)


def _verify_one(path: Path) -> Outcome:
    pykorvane.read(path)
    return Outcome.DONE


def run(arguments: argparse.Namespace) -> int:
    outcomes = run_batch(arguments.files, _verify_one, arguments.jobs)
    failed = outcomes[Outcome.FAILED]
    print(f"{outcomes[Outcome.DONE]} ok, {failed} corrupt or unreadable", file=sys.stderr)
    return 1 if failed else 0
