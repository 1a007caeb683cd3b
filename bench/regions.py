"""One rectangle of a large mask against decoding all of it.

On the large mostly uniform mask (8192², see corpus.large_mask), a full
decode against the top-left and the bottom-right 256 x 256 regions: rows
above a region cost their runs only, and nothing below it is read, so the
top region should cost a small fraction of the full decode and the
bottom-right one well under it. The three calls alternate in rotating
order; the medians of the repeats are reported with the load average, and
every region is compared with the decoded mask sliced.

    python bench/regions.py [--smoke] [--repeat N] [--output FILE]
"""

from __future__ import annotations

import argparse
import functools
import statistics
import sys
from pathlib import Path
from typing import Callable, Optional

import corpus
import machine
import numpy as np
from corpus import Mask
from published import publish
from timing import DecodeMismatch, collector_paused, timed

import pykorvane

#: The side of the square regions, as a reader of tiles would ask for.
REGION_SIDE = 256
SMOKE_REGION_SIDE = 16
DEFAULT_REPEATS = 15

#: call name -> median time in ns
RegionTimes = dict[str, float]


def _regions(mask: Mask, side: int) -> dict[str, Optional[tuple[int, int, int, int]]]:
    height, width = mask.pixels.shape
    return {
        "full decode": None,
        f"top-left {side}x{side}": (0, 0, side, side),
        f"bottom-right {side}x{side}": (height - side, width - side, height, width),
    }


def measure_regions(
    mask: Mask, repeats: int, smoke: bool, advance: Callable[[], None] = lambda: None
) -> RegionTimes:
    side = SMOKE_REGION_SIDE if smoke else REGION_SIDE
    data = pykorvane.encode(mask.pixels)
    calls = list(_regions(mask, side).items())
    samples: dict[str, list[float]] = {name: [] for name, _ in calls}
    with collector_paused():
        for repeat in range(repeats):
            shift = repeat % len(calls)
            for name, region in calls[shift:] + calls[:shift]:
                decode = functools.partial(pykorvane.decode, max_pixels=None, region=region)
                elapsed, result = timed(decode, data)
                expected = (
                    mask.pixels
                    if region is None
                    else mask.pixels[region[0] : region[2], region[1] : region[3]]
                )
                if not np.array_equal(result, expected):
                    raise DecodeMismatch(f"{name} of {mask.name} differs from the mask")
                samples[name].append(elapsed)
            advance()
    return {name: statistics.median(times) for name, times in samples.items()}


def section(mask: Mask, times: RegionTimes, load_average: str) -> str:
    if not times:
        return ""
    full = times["full decode"]
    rows = [
        f"| {name} | {elapsed / 1e6:.3f} | {elapsed / full:.3f}x |"
        for name, elapsed in times.items()
    ]
    return "\n".join(
        [
            "## A region without the rest",
            "",
            f"`pykorvane.decode(data, region=...)` on the {mask.name} mask "
            f"({mask.pixels.shape[0]}x{mask.pixels.shape[1]}), against decoding it all; "
            f"medians of interleaved repeats. Load average: {load_average}.",
            "",
            "| call | ms | of a full decode |",
            "|---|---:|---:|",
            *rows,
        ]
    )


def main(argv: list[str]) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--smoke", action="store_true", help="a small mask, to check the paths")
    parser.add_argument("--repeat", type=int, default=DEFAULT_REPEATS, metavar="N")
    parser.add_argument("--output", type=Path, help="also write the section to this file")
    args = parser.parse_args(argv)
    mask = corpus.large_mask(args.smoke)
    times = measure_regions(mask, args.repeat, args.smoke)
    publish(section(mask, times, machine.load_average()), args.output, __file__, argv)


if __name__ == "__main__":
    main(sys.argv[1:])
