"""``korvane stats FILE...``: labels, pixel counts and boxes of container files,
answered from their runs without decoding the masks."""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path
from typing import Any

import pykorvane
from pykorvane.cli.failures import EXPECTED_FAILURES, describe_failure, reading, shown_name
from pykorvane.cli.mask_files import container_source
from pykorvane.cli.options import add_command, add_max_pixels

_COLUMNS = ("value", "pixels", "share", "box top,left,bottom,right")


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = add_command(
        commands,
        "stats",
        "show the labels of .kvrn files with their pixel counts and boxes",
        examples=["korvane stats mask.kvrn", "korvane stats --json a.kvrn b.kvrn > stats.json"],
    )
    parser.add_argument("files", nargs="+", type=Path, metavar="FILE", help="a .kvrn file")
    parser.add_argument("--json", action="store_true", help="print a JSON list instead of tables")
    add_max_pixels(parser)
    parser.set_defaults(run=run)


def _describe(path: Path, max_pixels: Any) -> dict[str, Any]:
    source = container_source(path)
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
        total = height * width
        rows = [_COLUMNS] + [
            (
                str(label["value"]),
                str(label["pixels"]),
                f"{100 * label['pixels'] / total:.2f}%",
                ",".join(str(edge) for edge in label["box"]),
            )
            for label in labels
        ]
        widths = [max(len(row[i]) for row in rows) for i in range(len(_COLUMNS))]
        for row in rows:
            print("  " + "  ".join(cell.rjust(size) for cell, size in zip(row, widths)).rstrip())


def run(arguments: argparse.Namespace) -> int:
    entries, failed = [], 0
    for path in arguments.files:
        try:
            entries.append(_describe(path, arguments.max_pixels))
        except EXPECTED_FAILURES as error:
            print(f"korvane: {describe_failure(path, error)}", file=sys.stderr)
            failed += 1
    if arguments.json:
        print(json.dumps(entries, indent=2))
    else:
        _print_tables(entries)
    return 1 if failed else 0
