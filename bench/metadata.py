"""What a metadata section costs: its bytes for typical label legends, and
decoding a container with one against the same container without, side by
side in one run on one thread; and what reading it back (metadata(),
header()) takes from memory and from a file, against decoding.

The two decodes are timed side by side, forwards and backwards in turn, and
the readers of the section apart from them; the best times are reported,
and every decode is compared with its mask.
"""

from __future__ import annotations

import argparse
import sys
import tempfile
from pathlib import Path
from typing import Any, Callable

import machine
import numpy as np
from published import publish
from timing import DecodeMismatch, collector_paused, timed

import pykorvane

DEFAULT_REPEATS = 15

# The 21 classes of a VOC-style segmentation, with their palette.
VOC = [
    "background", "aeroplane", "bicycle", "bird", "boat", "bottle", "bus", "car", "cat", "chair",
    "cow", "diningtable", "dog", "horse", "motorbike", "person", "pottedplant", "sheep", "sofa",
    "train", "tvmonitor",
]  # fmt: skip


def voc_color(index: int) -> tuple[int, int, int]:
    red = green = blue = 0
    for shift in range(7, -1, -1):
        red |= ((index >> 0) & 1) << shift
        green |= ((index >> 1) & 1) << shift
        blue |= ((index >> 2) & 1) << shift
        index >>= 3
    return red, green, blue


SPACING = {"y": (0.325, "um"), "x": (0.325, "um")}


def legends() -> dict[str, tuple[str, dict[str, Any]]]:
    """name -> (dtype, metadata)."""
    voc = {
        "colors": {i: voc_color(i) for i in range(len(VOC))},
        "names": dict(enumerate(VOC)),
    }
    cells = {
        "colors": {v: (v * 37 % 256, v * 91 % 256, v * 53 % 256) for v in range(1, 5001)},
        "names": {v: f"cell {v}" for v in range(1, 5001)},
        "spacing": SPACING,
    }
    return {
        "spacing only": ("uint8", {"spacing": SPACING}),
        "3 class names": ("uint8", {"names": {0: "background", 1: "tumour", 2: "stroma"}}),
        "VOC palette and names (21)": ("uint8", voc),
        "5,000 cells: colours, names, spacing": ("uint16", cells),
        "every uint16 value: RGBA and name": (
            "uint16",
            {
                "colors": {v: (v % 256, v // 256, 0, 255) for v in range(65536)},
                "names": {v: f"label {v}" for v in range(65536)},
            },
        ),
    }


def section_bytes(dtype: str, metadata: dict[str, Any]) -> int:
    mask = np.zeros((4, 4), dtype)
    return len(pykorvane.encode(mask, metadata=metadata)) - len(pykorvane.encode(mask))


def masks(smoke: bool) -> dict[str, np.ndarray]:
    random = np.random.default_rng(31)
    side = 128 if smoke else 2048
    blobs = np.zeros((side, side), np.uint8)
    for _ in range(60):
        y, x = random.integers(0, side - side // 8, 2)
        blobs[y : y + side // 10, x : x + side // 12] = random.integers(1, 21)
    cells = np.zeros((side, side), np.uint16)
    step = 16
    for index, (y, x) in enumerate(np.ndindex(side // step, side // step)):
        cells[y * step + 2 : y * step + 13, x * step + 3 : x * step + 12] = index % 5000 + 1
    return {
        f"{side}x{side} VOC-like blobs (uint8)": blobs,
        f"{side}x{side} cells (uint16)": cells,
        "64x64 small (uint8)": blobs[:64, :64].copy(),
    }


def measure(
    calls: dict[str, Callable[[], Any]], repeats: int, check: Callable[[str, Any], None]
) -> dict[str, float]:
    """The best time of each call, the calls run forwards in even repeats and
    backwards in odd ones, so that each follows each of its neighbours (and
    their effect on the caches) equally often."""
    samples: dict[str, list[float]] = {name: [] for name in calls}
    names = list(calls)
    with collector_paused():
        for repeat in range(repeats):
            for name in names if repeat % 2 == 0 else names[::-1]:
                elapsed, result = timed(calls[name])
                check(name, result)
                samples[name].append(elapsed)
    # The best: on a loaded machine the other processes' noise swamps a difference of medians.
    return {name: min(times) for name, times in samples.items()}


def decode_rows(repeats: int, smoke: bool, folder: Path) -> list[str]:
    rows = []
    legend = legends()
    for name, mask in masks(smoke).items():
        metadata = legend[
            "VOC palette and names (21)"
            if mask.dtype == np.uint8
            else "5,000 cells: colours, names, spacing"
        ][1]
        for sealed in (False, True):
            plain = pykorvane.encode(mask, checksum=sealed)
            carrying = pykorvane.encode(mask, checksum=sealed, metadata=metadata)
            path = folder / "m.kvrn"
            path.write_bytes(carrying)

            def check(call: str, result: Any, mask: np.ndarray = mask) -> None:
                if call.startswith("decode") and not np.array_equal(result, mask):
                    raise DecodeMismatch(f"{call} differs from the mask")

            # Into one array: the allocator's page faults would swamp the difference.
            out = np.empty_like(mask)
            decodes: dict[str, Callable[[], Any]] = {
                "decode without": lambda p=plain, o=out: pykorvane.decode(p, out=o, threads=1),
                "decode with": lambda c=carrying, o=out: pykorvane.decode(c, out=o, threads=1),
            }
            # Apart from the decodes, whose caches the parsing of the JSON would cool.
            readers: dict[str, Callable[[], Any]] = {
                "metadata(bytes)": lambda c=carrying: pykorvane.metadata(c),
                "metadata(file)": lambda p=path: pykorvane.metadata(p),
                "header(file)": lambda p=path: pykorvane.header(p),
            }
            times = measure(decodes, repeats, check) | measure(readers, repeats, check)
            without = times["decode without"]
            rows.append(
                f"| {name} | {'yes' if sealed else 'no'} | {len(plain):,} | "
                f"{len(carrying) - len(plain):,} | {without / 1e3:.1f} | "
                f"{times['decode with'] / 1e3:.1f} | {times['decode with'] / without:.3f}x | "
                f"{times['metadata(bytes)'] / 1e3:.1f} | {times['metadata(file)'] / 1e3:.1f} | "
                f"{times['header(file)'] / 1e3:.1f} |"
            )
    return rows


def report(repeats: int, smoke: bool) -> str:
    size_rows = [
        f"| {name} | {dtype} | {section_bytes(dtype, metadata):,} |"
        for name, (dtype, metadata) in legends().items()
    ]
    with tempfile.TemporaryDirectory() as folder:
        rows = decode_rows(repeats, smoke, Path(folder))
    return "\n".join(
        [
            "## The metadata section",
            "",
            "Bytes the section adds (its two words, the JSON and its padding):",
            "",
            "| metadata | mask type | section bytes |",
            "|---|---|---:|",
            *size_rows,
            "",
            f"Decoding on one thread into one array with and without the section, and reading "
            f"it back, "
            f"in microseconds, the best of {repeats} interleaved repeats; the masks carry the "
            f"VOC legend (uint8) or the 5,000-cell legend (uint16). "
            f"Load average at the end: {machine.load_average()}.",
            "",
            "| mask | sealed | container bytes | section bytes | decode without, us | "
            "decode with, us | ratio | metadata(bytes), us | metadata(file), us | "
            "header(file), us |",
            "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|",
            *rows,
        ]
    )


def main(argv: list[str]) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--smoke", action="store_true", help="small masks, to check the paths")
    parser.add_argument("--repeat", type=int, default=DEFAULT_REPEATS, metavar="N")
    parser.add_argument("--output", type=Path, help="also write the report to this file")
    args = parser.parse_args(argv)
    publish(report(args.repeat, args.smoke), args.output, __file__, argv)


if __name__ == "__main__":
    main(sys.argv[1:])
