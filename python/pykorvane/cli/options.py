"""Options that several commands share."""

from __future__ import annotations

import argparse
from typing import Optional, Sequence

import pykorvane
from pykorvane.cli.batch import core_count, default_jobs


def _jobs(text: str) -> int:
    try:
        jobs = int(text)
    except ValueError:
        jobs = 0
    if jobs < 1:
        raise argparse.ArgumentTypeError(f"must be a whole number of at least 1, got {text!r}")
    return jobs


def _threads(text: str) -> int:
    """A thread count; 0 stands for every core, as for zstd -T0."""
    try:
        threads = int(text)
    except ValueError:
        threads = -1
    if threads < 0:
        raise argparse.ArgumentTypeError(f"must be a whole number, 0 for every core, got {text!r}")
    return threads or core_count()


def _max_pixels(text: str) -> Optional[int]:
    if text.lower() == "none":
        return None
    try:
        limit = int(text)
    except ValueError:
        limit = -1
    if limit < 0:
        raise argparse.ArgumentTypeError(f"must be a pixel count or 'none', got {text!r}")
    return limit


#: The bounds --region takes, in the order bboxes gives them.
_REGION_BOUNDS = 4


def _region(text: str) -> tuple[int, int, int, int]:
    parts = text.split(",")
    if len(parts) != _REGION_BOUNDS or not all(part.strip().isdigit() for part in parts):
        raise argparse.ArgumentTypeError(
            f"must be four whole numbers TOP,LEFT,BOTTOM,RIGHT, got {text!r}"
        )
    top, left, bottom, right = (int(part) for part in parts)
    return top, left, bottom, right


def add_command(
    commands: "argparse._SubParsersAction[argparse.ArgumentParser]",
    name: str,
    summary: str,
    examples: Sequence[str],
) -> argparse.ArgumentParser:
    """A command whose help ends with examples of its use."""
    return commands.add_parser(
        name,
        help=summary,
        description=summary[0].upper() + summary[1:] + ".",
        epilog="examples:\n" + "\n".join(f"  {example}" for example in examples),
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )


def add_jobs(parser: argparse.ArgumentParser, what: str) -> None:
    parser.add_argument(
        "--jobs",
        "-j",
        type=_jobs,
        default=default_jobs(),
        metavar="N",
        help=f"{what} at once (default: number of cores)",
    )


def add_threads(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--threads",
        "-T",
        type=_threads,
        default=None,
        metavar="N",
        help="encode or decode the mask on at most N threads, 0 for every core; the output is "
        "the same for any N (default: chosen from the mask's size and the cores, one for small "
        "masks)",
    )


def add_max_pixels(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--max-pixels",
        type=_max_pixels,
        default=pykorvane.DEFAULT_MAX_PIXELS,
        metavar="N|none",
        help="refuse input masks of more pixels, whatever their format "
        f"(default: {pykorvane.DEFAULT_MAX_PIXELS:,}; 'none' for no limit)",
    )


def add_region(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--region",
        type=_region,
        metavar="T,L,B,R",
        help="decode only rows T to B and columns L to R, B and R exclusive, as 'korvane stats' "
        "gives boxes; the rest of the mask is not decoded",
    )


def add_checksum(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--checksum",
        action="store_true",
        help="seal .kvrn outputs with a CRC-32C trailer (see 'korvane verify')",
    )


def add_compact(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--compact",
        action="store_true",
        help="store .kvrn outputs for size rather than speed (compact containers)",
    )


def add_quiet(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--quiet",
        "-q",
        action="store_true",
        help="print failures only: no progress bar, no summary",
    )
