"""``korvane demo``: the folder conversion on generated masks, then sizes and
speeds of kvrn next to PNG."""

from __future__ import annotations

import argparse
import io
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable, Optional

import numpy as np
from PIL import Image

import pykorvane
from pykorvane import _synthetic
from pykorvane.cli.batch import Outcome, default_jobs, run_batch
from pykorvane.cli.convert_command import converter, find_sources
from pykorvane.cli.mask_files import save_mask
from pykorvane.cli.options import add_command
from pykorvane.cli.tables import print_table

DEMO_SHAPE = (2048, 2048)  # a typical tile; all three masks take ~2 s in all
_SEED = 20240601
_TIMING_REPEATS = 3  # best of three hides one-off page faults and caches
_MEGABYTE = 1e6
_MASKS: dict[str, Callable[[int, int, int], pykorvane.Mask]] = {
    "semantic": _synthetic.semantic_scene,
    "instances": lambda height, width, seed: _synthetic.instance_map(height, width, seed, 120),
    "binary": _synthetic.binary_mask,
}


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = add_command(
        commands,
        "demo",
        "convert generated masks and compare with PNG",
        examples=["korvane demo", "korvane demo --keep demo-files"],
    )
    parser.add_argument(
        "--keep",
        type=Path,
        metavar="DIR",
        help="leave the generated PNG and .kvrn files in DIR (else they go in a temporary "
        "folder that is removed at the end)",
    )
    parser.set_defaults(run=run)


def _best_time(action: Callable[[], object]) -> float:
    best = float("inf")
    for _ in range(_TIMING_REPEATS):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def _png_bytes(mask: pykorvane.Mask) -> bytes:
    stream = io.BytesIO()
    Image.fromarray(mask).save(stream, format="PNG")
    return stream.getvalue()


def _measure(name: str, mask: pykorvane.Mask) -> tuple[str, ...]:
    container, png = pykorvane.encode(mask), _png_bytes(mask)
    megabytes = mask.size / _MEGABYTE
    speeds = [
        megabytes / _best_time(lambda: pykorvane.encode(mask)),
        megabytes / _best_time(lambda: _png_bytes(mask)),
        megabytes / _best_time(lambda: pykorvane.decode(container)),
        megabytes / _best_time(lambda: np.asarray(Image.open(io.BytesIO(png)))),
    ]
    return (
        name,
        str(len(np.unique(mask))),
        f"{len(container):,}",
        f"{len(png):,}",
        f"{len(png) / len(container):.1f}x",
        *(f"{speed:,.0f}" for speed in speeds),
    )


_HEADINGS = (
    "mask",
    "labels",
    "kvrn bytes",
    "PNG bytes",
    "PNG/kvrn",
    "enc kvrn",
    "enc PNG",
    "dec kvrn",
    "dec PNG",
)


def _print_table(rows: list[tuple[str, ...]]) -> None:
    print_table([_HEADINGS, *rows], right=True)
    print(
        "speeds in MB/s of mask pixels (1 byte each), best of "
        f"{_TIMING_REPEATS}; PNG through Pillow at its default level"
    )


def _convert_folder(work: Path, masks: dict[str, pykorvane.Mask], kept: bool) -> None:
    pngs, containers = work / "png", work / "kvrn"
    sources = find_sources(pngs, "kvrn")
    outcomes = run_batch(sources, converter(pngs, containers, "kvrn"), default_jobs())
    if outcomes[Outcome.FAILED]:
        raise RuntimeError("the demo's own conversion failed")
    for name, mask in masks.items():
        if not np.array_equal(pykorvane.read(containers / f"{name}.kvrn"), mask):
            raise RuntimeError(f"{name} did not survive the round trip")
    where = (
        f"in {pngs} to .kvrn in {containers}"
        if kept
        else "to .kvrn in a temporary folder (removed at the end; --keep DIR keeps them)"
    )
    print(f"converted {len(sources)} PNG files {where}; all read back identical\n")


def run(arguments: argparse.Namespace) -> int:
    masks = {
        name: make(*DEMO_SHAPE, _SEED + index) for index, (name, make) in enumerate(_MASKS.items())
    }
    keep: Optional[Path] = arguments.keep
    with tempfile.TemporaryDirectory() as scratch:
        work = keep if keep is not None else Path(scratch)
        (work / "png").mkdir(parents=True, exist_ok=True)
        for name, mask in masks.items():
            save_mask(work / "png" / f"{name}.png", mask)
        _convert_folder(work, masks, kept=keep is not None)
    print(f"{DEMO_SHAPE[0]} x {DEMO_SHAPE[1]} masks:", file=sys.stdout)
    _print_table([_measure(name, mask) for name, mask in masks.items()])
    return 0
