"""Threads on one mask: threads=1 against threads=2 and the automatic choice.

Three masks: an 8192² mostly uniform one with a few hundred blobs, 4096²
uniform noise of 4 values, where every pixel is nearly a run of its own, and
an 8192² uint16 label map, a mask of wider values.
encode, decode into a new array and decode into a reused array run with each
count in rotating order, so that a slow spell of the shared machine falls on
every count alike; medians of the repeats, with the load average before and
after each mask. Every container must equal the one-thread container and
every decoded mask the mask, whatever the count.

A sweep of sizes (the same picture at every resolution, 2^16 to 2^26 pixels)
then shows from which size two threads pay, for the automatic choice's
threshold, and the automatic choice against one thread at every size, which
must never be slower: the sizes reach past the last-level cache, where calm
masks start to gain.

    python bench/threads.py [--smoke] [--repeats N] [--out FILE]

The figures are measurements only; nothing here judges them.
"""

from __future__ import annotations

import argparse
import math
import os
import statistics
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Optional

import machine
import numpy as np
from published import publish
from timing import DecodeMismatch, collector_paused, rotated

import pykorvane

#: The counts compared: one thread, two, and the automatic choice.
COUNTS: tuple[Optional[int], ...] = (1, 2, None)
BLOB_COUNT = 300
#: Blob radii as fractions of the mask's side: from small objects to large.
RADII = (1 / 400, 1 / 40)
#: Labels the blobs take (0 is the background).
BLOB_LABELS = 12
NOISE_VALUES = 4
#: Side of a cell of the label map, in pixels: superpixels' usual size.
LABEL_CELL = 16

#: Side of each square mask of the sweep: 2^16 to 2^26 pixels, by half octaves.
SWEEP_SIDES = (256, 362, 512, 724, 1024, 1448, 2048, 2896, 4096, 5792, 8192)
SMOKE_SWEEP_SIDES = (32, 64)
#: A sample of the sweep lasts at least this long on one thread: short calls
#: are timed over a loop, so that the clock's and the loop's costs stay small.
MIN_SAMPLE_NS = 20_000_000

DEFAULT_REPEATS = 15
DEFAULT_SWEEP_REPEATS = 9


def paint_blobs(mask: np.ndarray, count: int, seed: int) -> np.ndarray:
    """Paints `count` elliptic blobs into mask in place, each through its own
    bounding box, so that no temporary is larger than the largest blob's box
    (a whole slide's mask is the only large array)."""
    height, width = mask.shape
    side = min(height, width)
    rng = np.random.default_rng(seed)
    for _ in range(count):
        ry, rx = (max(1.5, side * rng.uniform(*RADII)) for _ in range(2))
        cy, cx = rng.uniform(0, height), rng.uniform(0, width)
        top, bottom = max(0, int(cy - ry)), min(height, int(cy + ry) + 1)
        left, right = max(0, int(cx - rx)), min(width, int(cx + rx) + 1)
        if top >= bottom or left >= right:
            continue
        ys = ((np.arange(top, bottom, dtype=np.float32) - cy) / ry) ** 2
        xs = ((np.arange(left, right, dtype=np.float32) - cx) / rx) ** 2
        inside = ys[:, None] + xs[None, :] < 1
        mask[top:bottom, left:right][inside] = rng.integers(1, BLOB_LABELS + 1)
    return mask


def blobs(side: int, seed: int = 0) -> np.ndarray:
    return paint_blobs(np.zeros((side, side), np.uint8), BLOB_COUNT, seed)


def cell_labels(side: int) -> np.ndarray:
    """Cells of LABEL_CELL pixels whose borders wave, numbered row by row as
    uint16 (wrapping past 65,535): a label map with a run per cell in every
    row, made in a second where bench/wide_masks.py's take minutes at 8192²."""
    y = np.arange(side, dtype=np.int32)[:, None]
    x = np.arange(side, dtype=np.int32)[None, :]
    bent_y = y + (4 * np.sin(x * 0.05)).astype(np.int32)
    bent_x = x + (4 * np.cos(y * 0.05)).astype(np.int32)
    return ((bent_y // LABEL_CELL) * (side // LABEL_CELL + 1) + bent_x // LABEL_CELL).astype(
        np.uint16
    )


def noise(side: int, seed: int = 0) -> np.ndarray:
    return np.random.default_rng(seed).integers(0, NOISE_VALUES, (side, side), dtype=np.uint8)


def load_now() -> str:
    """The 1-minute load average: the other work of a shared machine slows
    every count, and two threads most."""
    try:
        return f"{os.getloadavg()[0]:.2f}"
    except OSError:
        return "unknown"


def count_name(threads: Optional[int]) -> str:
    return "automatic" if threads is None else f"threads={threads}"


class Operations:
    """encode, decode and decode into a reused array of one mask, for any
    count, each checked against the one-thread result."""

    NAMES = ("encode", "decode", "decode into out")

    def __init__(self, mask: np.ndarray) -> None:
        self.mask = mask
        self.container = pykorvane.encode(mask, threads=1)
        self.out = np.empty_like(mask)

    def call(self, name: str, threads: Optional[int]) -> Callable[[], Any]:
        if name == "encode":
            return lambda: pykorvane.encode(self.mask, threads=threads)
        if name == "decode":
            return lambda: pykorvane.decode(self.container, max_pixels=None, threads=threads)
        return lambda: pykorvane.decode(self.container, out=self.out, threads=threads)

    def check(self, name: str, threads: Optional[int], result: Any) -> None:
        if name == "encode":
            same = result == self.container
        else:
            same = np.array_equal(result, self.mask)
            if name == "decode into out":
                self.out.fill(0xFF)  # a decode that wrote nothing must not pass next time
        if not same:
            raise DecodeMismatch(
                f"{name} of a {self.mask.shape} mask with {count_name(threads)} "
                "differs from one thread's"
            )


def sample_ns(call: Callable[[], Any], calls: int) -> tuple[float, Any]:
    """Mean duration of one of `calls` back-to-back calls, and the last result."""
    start = time.perf_counter_ns()
    for _ in range(calls):
        result = call()
    return (time.perf_counter_ns() - start) / calls, result


def calls_per_sample(call: Callable[[], Any], smoke: bool) -> int:
    if smoke:
        return 1
    once, _ = sample_ns(call, 1)
    return max(1, math.ceil(MIN_SAMPLE_NS / max(once, 1.0)))


@dataclass
class Medians:
    """Median ns per operation and count, with the load around the run."""

    times: dict[str, dict[Optional[int], float]] = field(default_factory=dict)
    load_before: str = ""
    load_after: str = ""

    def ratio(self, name: str, threads: Optional[int]) -> float:
        """How many times faster than one thread."""
        return self.times[name][1] / self.times[name][threads]


def measure(
    mask: np.ndarray, repeats: int, smoke: bool, names: tuple[str, ...] = Operations.NAMES
) -> Medians:
    operations = Operations(mask)
    jobs = [(name, threads) for name in names for threads in COUNTS]
    # Calibrated on one thread, the slowest: every count of an operation
    # then runs as many calls per sample.
    calls = {name: calls_per_sample(operations.call(name, 1), smoke) for name in names}
    samples: dict[tuple[str, Optional[int]], list[float]] = {job: [] for job in jobs}
    medians = Medians(load_before=load_now())
    with collector_paused():
        for repeat in range(repeats):
            for name, threads in rotated(jobs, repeat):
                elapsed, result = sample_ns(operations.call(name, threads), calls[name])
                operations.check(name, threads, result)
                samples[(name, threads)].append(elapsed)
    medians.load_after = load_now()
    for (name, threads), times in samples.items():
        medians.times.setdefault(name, {})[threads] = statistics.median(times)
    return medians


def main_table(results: dict[str, Medians]) -> list[str]:
    lines = [
        "| mask | operation | threads=1 ms | threads=2 ms | automatic ms "
        "| 2 vs 1 | automatic vs 1 | load (1 min) before / after |",
        "|---|---|---:|---:|---:|---:|---:|---|",
    ]
    for label, medians in results.items():
        for name, times in medians.times.items():
            lines.append(
                f"| {label} | {name} | {times[1] / 1e6:.2f} | {times[2] / 1e6:.2f} "
                f"| {times[None] / 1e6:.2f} | {medians.ratio(name, 2):.2f}x "
                f"| {medians.ratio(name, None):.2f}x "
                f"| {medians.load_before} / {medians.load_after} |"
            )
    return lines


#: The operations of the sweep.
SWEEP_NAMES = Operations.NAMES


def sweep_table(kind: str, rows: list[tuple[int, Medians]]) -> list[str]:
    heads = " | ".join(f"{name} 1 / 2 / auto µs | 2 vs 1 | auto vs 1" for name in SWEEP_NAMES)
    lines = [
        f"**{kind}**",
        "",
        f"| pixels | side | {heads} | load (1 min) before / after |",
        "|---:|---:|" + "---:|---:|---:|" * len(SWEEP_NAMES) + "---|",
    ]
    for side, medians in rows:
        cells = []
        for name in SWEEP_NAMES:
            times = medians.times[name]
            cells.append(
                f"{times[1] / 1e3:.0f} / {times[2] / 1e3:.0f} / {times[None] / 1e3:.0f} "
                f"| {medians.ratio(name, 2):.2f}x | {medians.ratio(name, None):.2f}x"
            )
        lines.append(
            f"| {side * side:,} | {side} | {' | '.join(cells)} "
            f"| {medians.load_before} / {medians.load_after} |"
        )
    return lines


def first_paying_size(rows: list[tuple[int, Medians]]) -> Optional[int]:
    """The smallest pixel count from which two threads beat one on encode and
    decode at that size and every larger one of the sweep."""
    found = None
    for side, medians in reversed(rows):
        if min(medians.ratio(name, 2) for name in ("encode", "decode")) <= 1.0:
            break
        found = side * side
    return found


def slowest_automatic(rows: list[tuple[int, Medians]]) -> tuple[float, int, str]:
    """The automatic choice's lowest speed against one thread in the sweep,
    with the size and operation where it was."""
    return min(
        (medians.ratio(name, None), side * side, name)
        for side, medians in rows
        for name in SWEEP_NAMES
    )


def report(
    results: dict[str, Medians],
    sweep: dict[str, list[tuple[int, Medians]]],
    repeats: int,
    sweep_repeats: int,
) -> str:
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    lines = [
        "## Threads on one mask",
        "",
        f"{machine.cpu_model()}, {cores} usable cores, kernels {pykorvane.simd}, "
        f"CPython {sys.version.split()[0]}. "
        f"Medians of {repeats} interleaved repeats; containers and decoded masks were "
        "identical for every count. Decoding into a new array includes its page faults.",
        "",
        *main_table(results),
        "",
        "### From which size two threads pay",
        "",
        f"The mostly uniform picture and 4-value noise at each size; medians of "
        f"{sweep_repeats} interleaved repeats, each the mean of calls lasting at least "
        f"{MIN_SAMPLE_NS // 1_000_000} ms.",
        "",
    ]
    for kind, rows in sweep.items():
        paying = first_paying_size(rows)
        lines += [*sweep_table(kind, rows), ""]
        lines.append(
            f"Two threads faster on both operations from {paying:,} pixels on."
            if paying is not None
            else "Two threads were not faster on both operations at the largest size."
        )
        ratio, pixels, name = slowest_automatic(rows)
        lines.append(
            f"The automatic choice at its slowest against one thread: {ratio:.2f}x "
            f"({name}, {pixels:,} pixels)."
        )
        lines.append("")
    return "\n".join(lines)


def main(argv: Optional[list[str]] = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--smoke", action="store_true", help="small masks, one repeat")
    parser.add_argument("--repeats", type=int, default=DEFAULT_REPEATS, metavar="N")
    parser.add_argument("--sweep-repeats", type=int, default=DEFAULT_SWEEP_REPEATS, metavar="N")
    parser.add_argument("--out", type=Path, help="also write the report to this file")
    args = parser.parse_args(argv)
    repeats = 1 if args.smoke else args.repeats
    sweep_repeats = 1 if args.smoke else args.sweep_repeats
    blob_side, noise_side = (192, 96) if args.smoke else (8192, 4096)
    masks = {
        f"{blob_side}² with {BLOB_COUNT} blobs": blobs(blob_side),
        f"{noise_side}² noise of {NOISE_VALUES} values": noise(noise_side),
        f"{blob_side}² uint16 labels": cell_labels(blob_side),
    }
    results = {}
    for label, mask in masks.items():
        print(f"measuring {label} ...", file=sys.stderr)
        results[label] = measure(mask, repeats, args.smoke)
    del masks, mask
    sweep: dict[str, list[tuple[int, Medians]]] = {"mostly uniform": [], "noise": []}
    sides = SMOKE_SWEEP_SIDES if args.smoke else SWEEP_SIDES
    for side in sides:
        print(f"sweep: {side}² ...", file=sys.stderr)
        for kind, make in (("mostly uniform", blobs), ("noise", noise)):
            medians = measure(make(side), sweep_repeats, args.smoke, SWEEP_NAMES)
            sweep[kind].append((side, medians))
    text = report(results, sweep, repeats, sweep_repeats)
    publish(text, args.out, __file__, argv)


if __name__ == "__main__":
    main()
