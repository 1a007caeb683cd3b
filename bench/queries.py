"""Answers without decoding: pykorvane.counts against decoding the mask and
counting its pixels with np.bincount, both with this build; and on noise,
where nearly every pixel is a run of its own, counts and bboxes against
decode alone.

Every call is timed on every mask in every repeat, in alternating order,
and the counts are compared.
"""

from __future__ import annotations

from typing import Callable

import numpy as np
from corpus import NOISE, Mask
from timing import DecodeMismatch, collector_paused, timed

import pykorvane

#: mask name -> (best counts time, best decode + bincount time), in ns; and
#: noise mask name -> (best counts, bboxes and decode times), in ns
QueryTimes = dict[str, tuple[float, ...]]

#: Square noise masks of this side, of each of these numbers of values.
NOISE_SIDE = 1024
NOISE_VALUES = (256, 2)


def _noise_name(values: int) -> str:
    return f"{NOISE_SIDE}x{NOISE_SIDE} noise of {values} values"


def _decode_and_count(data: bytes) -> np.ndarray:
    return np.bincount(pykorvane.decode(data, max_pixels=None).ravel(), minlength=256)


def _counts(data: bytes) -> np.ndarray:
    return pykorvane.counts(data, max_pixels=None)


def _bboxes(data: bytes) -> dict[int, tuple[int, int, int, int]]:
    return pykorvane.bboxes(data, max_pixels=None)


def _decode(data: bytes) -> np.ndarray:
    return pykorvane.decode(data, max_pixels=None)


def _measure_noise(repeats: int) -> QueryTimes:
    random = np.random.default_rng(20)
    best: dict[str, list[float]] = {}
    for values in NOISE_VALUES:
        pixels = random.integers(0, values, (NOISE_SIDE, NOISE_SIDE), dtype=np.uint8)
        name = _noise_name(values)
        data = pykorvane.encode(pixels)
        expected = np.bincount(pixels.ravel(), minlength=256)
        best[name] = [float("inf")] * 3
        order = [(0, _counts), (1, _bboxes), (2, _decode)]
        for repeat in range(repeats):
            for slot, function in order if repeat % 2 == 0 else order[::-1]:
                elapsed, answer = timed(function, data)
                if slot == 0 and not np.array_equal(answer, expected):
                    raise DecodeMismatch(f"counts miscounted {name}")
                best[name][slot] = min(best[name][slot], elapsed)
    return {name: tuple(times) for name, times in best.items()}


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
        noise = _measure_noise(repeats)
    return {**{name: (times[0], times[1]) for name, times in best.items()}, **noise}


def _noise_section(times: QueryTimes) -> list[str]:
    rows = []
    for values in NOISE_VALUES:
        name = _noise_name(values)
        if name not in times:
            continue
        counts, bboxes, decoded = times[name]
        rows.append(
            f"| {name} | {decoded / 1e6:.2f} | {counts / 1e6:.2f} | {counts / decoded:.2f}x "
            f"| {bboxes / 1e6:.2f} | {bboxes / decoded:.2f}x |"
        )
    if not rows:
        return []
    return [
        "",
        "On noise nearly every pixel is a run of its own, so a query walks as many runs as "
        "`decode`: `counts` and `bboxes` against `pykorvane.decode(data)`, best of the repeats.",
        "",
        "| mask | decode ms | counts ms | counts / decode | bboxes ms | bboxes / decode |",
        "|---|---:|---:|---:|---:|---:|",
        *rows,
    ]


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
            *_noise_section(times),
        ]
    )
