"""``korvane info FILE...``: the headers of container files."""

from __future__ import annotations

import argparse
import json
import os
import sys
from pathlib import Path
from typing import Any, Optional

import pykorvane
from pykorvane.cli.failures import EXPECTED_FAILURES, describe_failure, reading, shown_name
from pykorvane.cli.mask_files import container_source
from pykorvane.cli.options import add_command
from pykorvane.cli.tables import print_table

_BITS_PER_BYTE = 8
_COLUMNS = (
    "file",
    "shape",
    "type",
    "labels",
    "bit widths symbol/count/line",
    "bytes",
    "bits/pixel",
    "metadata",
)


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = add_command(
        commands,
        "info",
        "show the headers of .kvrn files",
        examples=["korvane info a.kvrn b.kvrn", "korvane info --json masks/*.kvrn"],
    )
    parser.add_argument("files", nargs="+", type=Path, metavar="FILE", help="a .kvrn file")
    parser.add_argument(
        "--json",
        action="store_true",
        help="print a JSON list instead of a table, each file's metadata whole",
    )
    parser.set_defaults(run=run)


def _describe(path: Path) -> dict[str, Any]:
    source = container_source(path)
    with reading():
        header = pykorvane.header(source)
        # The library's answer, so that info never lists labels that labels()
        # and verify would refuse.
        labels = pykorvane.labels(source)
        metadata = pykorvane.metadata(source)
    size = len(source) if isinstance(source, bytes) else os.path.getsize(path)
    height, width = header.mask_height, header.mask_width
    pixels = height * width
    return {
        "file": str(path),
        "symbol_bit_width": header.symbol_bit_width,
        "count_bit_width": header.count_bit_width,
        "unique_symbols_count": header.unique_symbols_count,
        "line_count_bit_width": header.line_count_bit_width,
        "shape": [height, width],
        "value_type": header.value_type,
        "compact": header.compact,
        "labels": [int(value) for value in labels],
        "bytes": size,
        "bits_per_pixel": size * _BITS_PER_BYTE / pixels if pixels else None,
        "metadata": metadata,
    }


def _metadata_summary(metadata: Optional[dict[str, Any]]) -> str:
    """A few words for the table: what the metadata holds, not all of it."""
    if not metadata:
        return "-"
    parts = [
        f"{len(metadata[key])} {word}"
        for key, word in (("colors", "colours"), ("names", "names"))
        if key in metadata
    ]
    if "spacing" in metadata:
        (height, y_unit), (width, x_unit) = metadata["spacing"]["y"], metadata["spacing"]["x"]
        unit = f" {y_unit}" if y_unit == x_unit else f" {y_unit} x {x_unit}"
        parts.append(f"spacing {height:g} x {width:g}{unit}")
    if "extra" in metadata:
        parts.append("extra")
    return ", ".join(parts)


def _table_row(entry: dict[str, Any]) -> tuple[str, ...]:
    height, width = entry["shape"]
    # A compact body has no field widths.
    widths = (
        "compact"
        if entry["compact"]
        else "/".join(
            str(entry[key])
            for key in ("symbol_bit_width", "count_bit_width", "line_count_bit_width")
        )
    )
    density = entry["bits_per_pixel"]
    return (
        shown_name(entry["file"]),
        f"{height} x {width}",
        entry["value_type"],
        str(len(entry["labels"])),
        widths,
        str(entry["bytes"]),
        "-" if density is None else f"{density:.4f}",
        _metadata_summary(entry["metadata"]),
    )


def run(arguments: argparse.Namespace) -> int:
    entries, failed = [], 0
    for path in arguments.files:
        try:
            entries.append(_describe(path))
        except EXPECTED_FAILURES as error:
            print(f"korvane: {describe_failure(path, error)}", file=sys.stderr)
            failed += 1
    if arguments.json:
        print(json.dumps(entries, indent=2))
    elif entries:
        print_table([_COLUMNS, *(_table_row(entry) for entry in entries)])
    return 1 if failed else 0
