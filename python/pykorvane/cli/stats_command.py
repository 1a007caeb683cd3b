"""``korvane stats FILE...``: labels, pixel counts and boxes of container files,
answered from their runs without decoding the masks; with -r, of every
container below folders, and their totals."""

from __future__ import annotations

import argparse
import json
import sys
from collections import Counter
from pathlib import Path
from typing import Any

import pykorvane
from pykorvane.cli.failures import EXPECTED_FAILURES, describe_failure, reading, shown_name
from pykorvane.cli.mask_files import FORMAT_SUFFIXES, container_source
from pykorvane.cli.options import add_command, add_max_pixels
from pykorvane.cli.tables import print_table
from pykorvane.cli.tree_walk import given_files

_COLUMNS = ("value", "pixels", "share", "box top,left,bottom,right")
#: Boxes of different masks do not add up: the totals name the files instead.
_TOTAL_COLUMNS = ("value", "pixels", "share", "files")


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = add_command(
        commands,
        "stats",
        "show the labels of .kvrn files with their pixel counts and boxes",
        examples=[
            "korvane stats mask.kvrn",
            "korvane stats --json a.kvrn b.kvrn > stats.json",
            "korvane stats -r store/ | tail -n 20",
        ],
    )
    parser.add_argument(
        "files", nargs="+", type=Path, metavar="FILE", help="a .kvrn file, or with -r a folder"
    )
    parser.add_argument(
        "--recursive",
        "-r",
        action="store_true",
        help="describe every .kvrn file below the folders given too, then the totals of all "
        "the files described",
    )
    parser.add_argument(
        "--json",
        action="store_true",
        help="print a JSON list instead of tables (with -r, an object of the list as "
        '"files" and the totals as "total")',
    )
    add_max_pixels(parser)
    parser.set_defaults(run=run)


def _describe(path: Path, max_pixels: Any, regular_only: bool) -> dict[str, Any]:
    source = container_source(path, regular_only=regular_only)
    with reading():
        header = pykorvane.header(source)
        values, counts = pykorvane.value_counts(source, max_pixels=max_pixels)
        boxes = pykorvane.bboxes(source, max_pixels=max_pixels)
    return {
        "file": str(path),
        "shape": [header.mask_height, header.mask_width],
        "value_type": header.value_type,
        "labels": [
            {"value": int(value), "pixels": int(count), "box": list(boxes[int(value)])}
            for value, count in zip(values, counts)
        ],
    }


def _totals(entries: list[dict[str, Any]]) -> dict[str, Any]:
    """The pixels of each value over all entries, and how many files hold it."""
    pixels: Counter[int] = Counter()
    files: Counter[int] = Counter()
    for entry in entries:
        for label in entry["labels"]:
            pixels[label["value"]] += label["pixels"]
            files[label["value"]] += 1
    return {
        "files": len(entries),
        "pixels": sum(entry["shape"][0] * entry["shape"][1] for entry in entries),
        "labels": [
            {"value": value, "pixels": pixels[value], "files": files[value]}
            for value in sorted(pixels)
        ],
    }


def _share(pixels: int, total: int) -> str:
    return f"{100 * pixels / total:.2f}%" if total else "-"


def _print_tables(entries: list[dict[str, Any]]) -> None:
    for index, entry in enumerate(entries):
        height, width = entry["shape"]
        labels = entry["labels"]
        if index:
            print()
        print(
            f"{shown_name(entry['file'])}: {height} x {width} {entry['value_type']}, "
            f"{len(labels)} labels"
        )
        rows = [_COLUMNS] + [
            (
                str(label["value"]),
                str(label["pixels"]),
                _share(label["pixels"], height * width),
                ",".join(str(edge) for edge in label["box"]),
            )
            for label in labels
        ]
        print_table(rows, right=True, indent="  ")


def _print_totals(totals: dict[str, Any]) -> None:
    labels = totals["labels"]
    print(f"total: {totals['files']} files, {totals['pixels']} pixels, {len(labels)} labels")
    rows = [_TOTAL_COLUMNS] + [
        (
            str(label["value"]),
            str(label["pixels"]),
            _share(label["pixels"], totals["pixels"]),
            str(label["files"]),
        )
        for label in labels
    ]
    print_table(rows, right=True, indent="  ")


def run(arguments: argparse.Namespace) -> int:
    given = given_files(
        arguments.files, arguments.recursive, FORMAT_SUFFIXES["kvrn"], "describe the files below it"
    )
    for line in given.problems + given.skipped:
        print(f"korvane: {line}", file=sys.stderr)
    entries, failed = [], len(given.problems)
    for path in given.files:
        try:
            # Files found in folders must be regular files when opened (a
            # FIFO would wait for a writer); one given by name is read as a file.
            entries.append(_describe(path, arguments.max_pixels, path in given.found))
        except EXPECTED_FAILURES as error:
            print(f"korvane: {describe_failure(path, error)}", file=sys.stderr)
            failed += 1
    if arguments.json:
        listed: Any = entries
        if arguments.recursive:
            listed = {"files": entries, "total": _totals(entries)}
        print(json.dumps(listed, indent=2))
    else:
        _print_tables(entries)
        if arguments.recursive:
            if entries:
                print()
            _print_totals(_totals(entries))
    return 1 if failed else 0
