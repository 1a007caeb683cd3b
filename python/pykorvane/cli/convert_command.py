"""``korvane convert SRC_DIR DST_DIR --to FORMAT``: a whole folder tree.

Resumable: an output at least as new as its source is left alone, and an
output is only ever replaced whole, so an interrupted run leaves no half
files behind and the next run carries on where it stopped.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path
from typing import Callable, Optional

from pykorvane.cli.atomic import is_temporary
from pykorvane.cli.batch import Outcome, default_jobs, run_batch
from pykorvane.cli.failures import FileFailure, blamed_on
from pykorvane.cli.mask_files import FORMAT_SUFFIXES, load_mask, save_mask


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = commands.add_parser(
        "convert", help="convert every mask below a folder (.kvrn, .png, .npy)"
    )
    parser.add_argument("source", type=Path, metavar="SRC_DIR")
    parser.add_argument("target", type=Path, metavar="DST_DIR")
    parser.add_argument("--to", required=True, choices=sorted(FORMAT_SUFFIXES), dest="format")
    parser.add_argument(
        "--jobs", "-j", type=int, default=default_jobs(), metavar="N",
        help="files converted at once (default: number of cores)",
    )
    parser.add_argument("--force", action="store_true", help="redo outputs that are up to date")
    parser.set_defaults(run=run)


def find_sources(folder: Path, target_format: str, exclude: Optional[Path] = None) -> list[Path]:
    """Mask files below folder not in the target format, none below exclude."""
    wanted = {suffix for name, suffix in FORMAT_SUFFIXES.items() if name != target_format}
    excluded = exclude.resolve() if exclude is not None else None
    return sorted(
        path for path in folder.rglob("*")
        if path.suffix.lower() in wanted and path.is_file() and not is_temporary(path)
        and not (excluded is not None and path.resolve().is_relative_to(excluded))
    )


def is_up_to_date(source: Path, target: Path) -> bool:
    try:
        return target.stat().st_mtime_ns >= source.stat().st_mtime_ns
    except FileNotFoundError:
        return False


def converter(source_root: Path, target_root: Path, target_format: str,
              force: bool = False) -> Callable[[Path], Outcome]:
    """The job that converts one source file below source_root."""
    suffix = FORMAT_SUFFIXES[target_format]

    def convert_one(source: Path) -> Outcome:
        target = (target_root / source.relative_to(source_root)).with_suffix(suffix)
        if not force and is_up_to_date(source, target):
            return Outcome.SKIPPED
        mask = load_mask(source)
        with blamed_on(target):
            target.parent.mkdir(parents=True, exist_ok=True)
            save_mask(target, mask)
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


def run(arguments: argparse.Namespace) -> int:
    source_root: Path = arguments.source
    if not source_root.is_dir():
        raise FileFailure(f"{source_root}: not a folder")
    # An output folder inside the source folder is not converted again.
    sources = find_sources(source_root, arguments.format, exclude=arguments.target)
    clashes = _same_target_failures(sources, source_root, FORMAT_SUFFIXES[arguments.format])
    for clash in clashes:
        print(f"korvane: {clash}: another file converts to the same output; skipped",
              file=sys.stderr)
    sources = [source for source in sources if source not in set(clashes)]
    job = converter(source_root, arguments.target, arguments.format, arguments.force)
    outcomes = run_batch(sources, job, arguments.jobs)
    failed = outcomes[Outcome.FAILED] + len(clashes)
    print(
        f"converted {outcomes[Outcome.DONE]}, up to date {outcomes[Outcome.SKIPPED]}, "
        f"failed {failed}",
        file=sys.stderr,
    )
    return 1 if failed else 0
