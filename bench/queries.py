"""Answers without decoding: pykorvane.counts against decoding the mask and
counting its pixels with np.bincount, both with this build.

Both are timed on every mask in every repeat, in alternating order, and the
answers are compared.
"""

from __future__ import annotations

from typing import Callable

import numpy as np
from corpus import NOISE, Mask
from timing import DecodeMismatch, collector_paused, timed

import pykorvane

#: mask name -> (best counts time, best decode + bincount time), in ns
QueryTimes = dict[str, tuple[float, float]]


def _decode_and_count(data: bytes) -> np.ndarray:
    return np.bincount(pykorvane.decode(data, max_pixels=None).ravel(), minlength=256)


def _counts(data: bytes) -> np.ndarray:
    return pykorvane.counts(data, max_pixels=None)


def measure_queries(masks: list[Mask], repeats: int, advance: Callable[[], None]) -> QueryTimes:
    containers = {mask.name: pykorvane.encode(mask.pixels) for mask in masks}
    expected = {mask.name: np.bincount(mask.pixels.ravel(), minlength=256) for mask in masks}
    best: dict[str, list[float]] = {mask.name: [float("inf"), float("inf")] for mask in masks}
    with collector_paused():
        for repeat in range(repeats):
            for mask in masks:
                data = containers[mask.name]
                order = [(0, _counts), (1, _decode_and_count)]
                for slot, function in order if repeat % 2 == 0 else order[::-1]:
                    elapsed, answer = timed(function, data)
                    if not np.array_equal(answer, expected[mask.name]):
                        raise DecodeMismatch(f"{function.__name__} miscounted {mask.name}")
                    best[mask.name][slot] = min(best[mask.name][slot], elapsed)
            advance()
    return {name: (times[0], times[1]) for name, times in best.items()}


def section(masks: list[Mask], times: QueryTimes) -> str:
    if not times:
        return ""
    scopes: dict[str, list[Mask]] = {}
    for mask in masks:
        scopes.setdefault(mask.category, []).append(mask)
    scopes["all but noise"] = [m for m in masks if m.category != NOISE]
    scopes["all"] = masks
    rows = []
    for scope, chosen in scopes.items():
        counts = sum(times[m.name][0] for m in chosen)
        decoded = sum(times[m.name][1] for m in chosen)
        pixels = sum(m.pixel_count for m in chosen)
        rows.append(
            f"| {scope} | {len(chosen)} | {counts / 1e6:.2f} | {decoded / 1e6:.2f} "
            f"| {decoded / counts:.1f}x | {pixels / counts:.2f} |"
        )
    return "\n".join(
        [
            "## Label counts without decoding",
            "",
            "`pykorvane.counts(data)` against `np.bincount(pykorvane.decode(data).ravel(), "
            "minlength=256)`, same build, best of the repeats per mask, summed per class.",
            "",
            "| masks | n | counts ms | decode + bincount ms | speedup | counts GP/s |",
            "|---|---:|---:|---:|---:|---:|",
            *rows,
        ]
    )
