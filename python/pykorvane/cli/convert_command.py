"""``korvane convert SRC_DIR DST_DIR --to FORMAT``: a whole folder tree.

Resumable: an output at least as new as its source is left alone, and an
output is only ever replaced whole, so an interrupted run leaves no half
files behind and the next run carries on where it stopped.

Stacks go as encode and decode take them: with --to kvrn a multi-page or
3-D TIFF becomes a Zarr store of kvrn chunks (a .zarr folder) beside the
.kvrn files, and .zarr stores below the source folder become multi-page
TIFFs, .npy arrays or (one plane) PNGs with the other formats.
"""

from __future__ import annotations

import argparse
import os
import sys
from collections import Counter
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional

from pykorvane._limits import USE_MODULE_DEFAULT, MaxPixels
from pykorvane.cli.atomic import is_temporary
from pykorvane.cli.batch import Outcome, run_batch
from pykorvane.cli.failures import FileFailure, blamed_on, describe_failure, reading, shown_name
from pykorvane.cli.mask_files import (
    FORMAT_SUFFIXES,
    format_for_suffix,
    load_mask_and_metadata,
    save_mask,
    sync_outputs,
)
from pykorvane.cli.options import (
    add_checksum,
    add_command,
    add_compact,
    add_jobs,
    add_max_pixels,
    add_quiet,
)
from pykorvane.cli.palettes import Colours, colours_from
from pykorvane.cli.pixel_limit import image_pixel_limit
from pykorvane.cli.stack_files import (
    STORE_SUFFIX,
    StackedTiff,
    decode_from_store,
    encode_to_store,
    is_store_name,
)
from pykorvane.cli.tree_walk import walk_files

#: The formats whose outputs take colours: as a palette, or in the container.
_COLOURED_FORMATS = ("kvrn", "png")

#: Why a file below the source folder is not converted.
UNSUPPORTED = "unsupported extension"


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = add_command(
        commands,
        "convert",
        "convert every mask below a folder (.kvrn, .png, .tif, .npy; .zarr stores of kvrn chunks)",
        examples=[
            "korvane convert pngs/ kvrn/ --to kvrn --jobs 4",
            "korvane convert kvrn/ tiffs/ --to tiff --max-pixels none",
            "korvane convert stacks/ kvrn/ --to kvrn     # TIFF stacks become .zarr stores",
            "korvane convert kvrn/ pngs/ --to png --palette-from voc.png",
        ],
    )
    parser.add_argument(
        "source", type=Path, metavar="SRC_DIR", help="the folder whose masks are converted"
    )
    parser.add_argument(
        "target",
        type=Path,
        metavar="DST_DIR",
        help="the folder that receives the outputs, in the same tree of subfolders",
    )
    parser.add_argument(
        "--to",
        required=True,
        choices=sorted(FORMAT_SUFFIXES),
        dest="format",
        help="the format of the outputs",
    )
    add_jobs(parser, "files converted")
    add_quiet(parser)
    parser.add_argument(
        "--force", "-f", action="store_true", help="redo outputs that are up to date"
    )
    add_max_pixels(parser)
    add_checksum(parser)
    add_compact(parser)
    parser.add_argument(
        "--palette-from",
        type=Path,
        metavar="REF",
        help="give every .png or .kvrn output the colour table of this palette PNG, or the "
        "colours this .kvrn stores, instead of its source's own colours",
    )
    parser.set_defaults(run=run)


@dataclass
class SourceScan:
    """What a walk of the source folder found."""

    sources: list[Path] = field(default_factory=list)
    #: Files left out, counted by the reason why.
    skipped: Counter[str] = field(default_factory=Counter)
    #: One line for each file left out, naming it and the reason.
    skipped_files: list[str] = field(default_factory=list)
    #: One line for each folder that could not be read.
    unreadable: list[str] = field(default_factory=list)


def scan_sources(folder: Path, target_format: str, exclude: Optional[Path] = None) -> SourceScan:
    """Mask files below folder to convert to target_format, and what was left out.

    Walked as tree_walk walks; links to files are followed. The files found
    are regular files when looked at here, which the conversion checks
    again on opening them."""
    scan = SourceScan()
    target_suffix = FORMAT_SUFFIXES[target_format]
    # realpath, not Path.resolve, which raises on a symbolic link loop.
    excluded = Path(os.path.realpath(exclude)) if exclude is not None else None

    def report(error: OSError) -> None:
        scan.unreadable.append(describe_failure(error.filename or folder, error))

    def skip(path: Path, reason: str) -> None:
        scan.skipped[reason] += 1
        scan.skipped_files.append(f"{shown_name(path)}: skipped: {reason}")

    def is_pruned(path: Path) -> bool:
        # The outputs of earlier runs: named once, not file by file.
        if excluded is not None and Path(os.path.realpath(path)) == excluded:
            skip(path, "output folder")
            return True
        if is_temporary(path):
            skip(path, "unfinished temporary files")
            return True
        if not is_store_name(path):
            return False
        # A store is one source, not a tree of chunk files.
        if target_format == "kvrn":
            skip(path, f"already kvrn chunks ({STORE_SUFFIX})")
        elif excluded is not None and Path(os.path.realpath(path)).is_relative_to(excluded):
            skip(path, "inside the output folder")
        else:
            scan.sources.append(path)
        return True

    for path in walk_files(folder, report, is_pruned):
        kind = format_for_suffix(path.suffix)
        if is_temporary(path):
            skip(path, "unfinished temporary files")
        elif kind is None:
            skip(path, UNSUPPORTED)
        elif kind == target_format:
            skip(path, f"already {target_suffix}")
        elif excluded is not None and Path(os.path.realpath(path)).is_relative_to(excluded):
            skip(path, "inside the output folder")
        elif path.is_file():
            scan.sources.append(path)
        else:
            skip(path, "not regular files")
    return scan


def find_sources(folder: Path, target_format: str, exclude: Optional[Path] = None) -> list[Path]:
    """Mask files below folder not in the target format, none below exclude."""
    return scan_sources(folder, target_format, exclude).sources


def is_up_to_date(source: Path, target: Path) -> bool:
    try:
        return target.stat().st_mtime_ns >= source.stat().st_mtime_ns
    except FileNotFoundError:
        return False


def converter(
    source_root: Path,
    target_root: Path,
    target_format: str,
    force: bool = False,
    max_pixels: MaxPixels = USE_MODULE_DEFAULT,
    checksum: bool = False,
    threads: Optional[int] = None,
    compact: bool = False,
    palette: Optional[Colours] = None,
) -> Callable[[Path], Outcome]:
    """The job that converts one source file below source_root, its .kvrn
    inputs and outputs on at most threads threads (None: automatic); a
    palette replaces the colours of every output."""
    suffix = FORMAT_SUFFIXES[target_format]

    def convert_one(source: Path) -> Outcome:
        target = (target_root / source.relative_to(source_root)).with_suffix(suffix)
        # A TIFF may be a stack, whose output is a store of that name.
        store = target.with_suffix(STORE_SUFFIX)
        candidates = [target, store] if format_for_suffix(source.suffix) == "tiff" else [target]
        if not force and any(is_up_to_date(source, name) for name in candidates):
            return Outcome.SKIPPED
        with blamed_on(target):
            target.parent.mkdir(parents=True, exist_ok=True)
        if is_store_name(source):
            decode_from_store(source, target, target_format, max_pixels, overwrite=True)
            return Outcome.DONE
        try:
            mask, metadata = load_mask_and_metadata(
                source, max_pixels=max_pixels, threads=threads, regular_only=True
            )
        except StackedTiff:
            if target_format != "kvrn":
                raise
            encode_to_store(
                source,
                store,
                max_pixels=max_pixels,
                kind="tiff",
                checksum=checksum,
                compact=compact,
                overwrite=True,
            )
            return Outcome.DONE
        with blamed_on(target):
            if palette is not None:
                metadata = {**(metadata or {}), "colors": palette}
            save_mask(
                target,
                mask,
                checksum=checksum,
                threads=threads,
                compact=compact,
                fsync=False,
                metadata=metadata,
            )
        return Outcome.DONE

    return convert_one


def _same_target_failures(sources: list[Path], root: Path, suffix: str) -> list[Path]:
    """Sources whose output an earlier source (a.png beside a.npy) already claims."""
    claimed: set[Path] = set()
    clashes = []
    for source in sources:
        target = source.relative_to(root).with_suffix(suffix)
        if target in claimed:
            clashes.append(source)
        claimed.add(target)
    return clashes


def _skipped_text(skipped: Counter[str]) -> str:
    if not skipped:
        return ""
    reasons = ", ".join(f"{count} {reason}" for reason, count in sorted(skipped.items()))
    return f"; skipped {sum(skipped.values())} ({reasons})"


def run(arguments: argparse.Namespace) -> int:
    source_root: Path = arguments.source
    if not source_root.is_dir():
        raise FileFailure(f"{shown_name(source_root)}: not a folder")
    # Every source would count as inside the output folder and be skipped.
    if Path(os.path.realpath(source_root)).is_relative_to(os.path.realpath(arguments.target)):
        raise FileFailure(
            f"{shown_name(arguments.target)}: the output folder is the source folder "
            "or holds it; give one outside it"
        )
    palette = _palette(arguments.palette_from, arguments.format)
    # An output folder inside the source folder is not converted again.
    scan = scan_sources(source_root, arguments.format, exclude=arguments.target)
    for line in scan.unreadable:
        print(f"korvane: {line}", file=sys.stderr)
    if not arguments.quiet:
        for line in scan.skipped_files:
            print(f"korvane: {line}", file=sys.stderr)
    clashes = _same_target_failures(scan.sources, source_root, FORMAT_SUFFIXES[arguments.format])
    for clash in clashes:
        print(
            f"korvane: {shown_name(clash)}: another file converts to the same output; skipped",
            file=sys.stderr,
        )
    sources = [source for source in scan.sources if source not in set(clashes)]
    job = converter(
        source_root,
        arguments.target,
        arguments.format,
        arguments.force,
        arguments.max_pixels,
        arguments.checksum,
        # Files converted side by side already keep the cores busy; more
        # threads per file would only compete with them.
        1 if arguments.jobs > 1 else None,
        arguments.compact,
        palette,
    )
    with image_pixel_limit(arguments.max_pixels):
        outcomes = run_batch(sources, job, arguments.jobs, quiet=arguments.quiet)
    if outcomes[Outcome.DONE]:
        sync_outputs()
    failed = outcomes[Outcome.FAILED] + len(clashes) + len(scan.unreadable)
    if not arguments.quiet:
        _print_summary(outcomes, failed, scan.skipped)
    return 1 if failed else 0


def _palette(reference: Optional[Path], target_format: str) -> Optional[Colours]:
    """The colours of --palette-from, taken once before any file is converted."""
    if reference is None:
        return None
    if target_format not in _COLOURED_FORMATS:
        raise FileFailure(
            f"--palette-from gives colours to .png and .kvrn outputs, not .{target_format}"
        )
    with blamed_on(reference), reading():
        return colours_from(reference)


def _print_summary(outcomes: Counter[Outcome], failed: int, skipped: Counter[str]) -> None:
    print(
        f"converted {outcomes[Outcome.DONE]}, up to date {outcomes[Outcome.SKIPPED]}, "
        f"failed {failed}{_skipped_text(skipped)}",
        file=sys.stderr,
    )
