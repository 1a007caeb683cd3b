"""Wide label maps (16- and 32-bit values): kvrn against 16-bit PNG, zstd 1,
lz4 frame and blosc2 lz4 with byte shuffle, and the queries against
decoding plus ``np.unique(..., return_counts=True)``.

The masks are generated (bench/wide_masks.py). Sizes per mask; encode and
decode speed summed over the masks, one thread, medians of the repeats; the
speed of kvrn on the superpixel, watershed and connected-component maps as
16-, 32- and 64-bit values against the same maps recoloured into 8 bits,
whose runs are the same; then the encoder's peak memory per stored run
(bench/wide_memory.py).
PNG holds at most 16 bits, so its columns cover the 16-bit masks only, and
the size comparison is summed over those. A peer whose package is not
installed is left out with a note.

    python3 bench/wide.py [--smoke] [--repeats N] [--output FILE] [--queries | --against-8-bit]
"""

from __future__ import annotations

import argparse
import io
import os
import statistics
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Optional

import machine
import numpy as np
from peers import BLOSC_LEVEL
from published import publish
from timing import DecodeMismatch, collector_paused, loop_calls, loop_ns
from wide_masks import WideMask, eight_bit_colouring, wide_masks
from wide_memory import memory_report

import pykorvane

SUBJECT = "kvrn"
#: The general-purpose compressors whose fastest the codec's speed is held to.
FAST_PEERS = ("blosc2 lz4 shuffle", "lz4 frame", "zstd 1")
PNG_BITS = 16


@dataclass(frozen=True)
class WideCodec:
    name: str
    encode: Callable[[np.ndarray], Any]
    decode: Callable[[Any, np.ndarray], np.ndarray]  # (data, like) -> pixels
    png: bool = False  # holds 16-bit values at most

    def applies_to(self, mask: WideMask) -> bool:
        return not self.png or mask.pixels.dtype.itemsize * 8 <= PNG_BITS


def _raw(data: Any, like: np.ndarray) -> np.ndarray:
    return np.frombuffer(data, like.dtype).reshape(like.shape)


def kvrn() -> list[WideCodec]:
    return [WideCodec(SUBJECT, pykorvane.encode, lambda data, _: pykorvane.decode(data))]


def pillow_png16() -> list[WideCodec]:
    from PIL import Image

    def encode(mask: np.ndarray) -> bytes:
        stream = io.BytesIO()
        Image.fromarray(mask).save(stream, format="PNG")
        return stream.getvalue()

    def decode(data: bytes, like: np.ndarray) -> np.ndarray:
        with Image.open(io.BytesIO(data)) as image:
            return np.asarray(image).astype(like.dtype, copy=False)

    return [WideCodec("PNG-16 Pillow", encode, decode, png=True)]


def opencv_png16() -> list[WideCodec]:
    import cv2

    cv2.setNumThreads(1)

    def encode(mask: np.ndarray) -> Any:
        ok, data = cv2.imencode(".png", mask.view(np.uint16))
        if not ok:
            raise RuntimeError("OpenCV refused to encode a PNG")
        return data

    def decode(data: Any, like: np.ndarray) -> np.ndarray:
        return cv2.imdecode(data, cv2.IMREAD_UNCHANGED).view(like.dtype)

    return [WideCodec("PNG-16 OpenCV default", encode, decode, png=True)]


def zstd1() -> list[WideCodec]:
    import zstandard

    compressor, decompressor = zstandard.ZstdCompressor(level=1), zstandard.ZstdDecompressor()
    return [
        WideCodec(
            "zstd 1",
            compressor.compress,
            lambda data, like: _raw(decompressor.decompress(data), like),
        )
    ]


def lz4_frame() -> list[WideCodec]:
    import lz4.frame

    return [
        WideCodec(
            "lz4 frame",
            lz4.frame.compress,
            lambda data, like: _raw(lz4.frame.decompress(data), like),
        )
    ]


def blosc2_lz4_shuffle() -> list[WideCodec]:
    import blosc2

    blosc2.set_nthreads(1)

    def encode(mask: np.ndarray) -> Any:
        return blosc2.compress(
            mask,
            typesize=mask.dtype.itemsize,
            clevel=BLOSC_LEVEL,
            filter=blosc2.Filter.SHUFFLE,
            codec=blosc2.Codec.LZ4,
        )

    return [
        WideCodec(
            "blosc2 lz4 shuffle", encode, lambda data, like: _raw(blosc2.decompress(data), like)
        )
    ]


FACTORIES = [kvrn, opencv_png16, pillow_png16, zstd1, lz4_frame, blosc2_lz4_shuffle]


def available(notes: list[str]) -> list[WideCodec]:
    chosen = []
    for factory in FACTORIES:
        try:
            chosen += factory()
        except ImportError as error:
            notes.append(f"{factory.__name__} left out: {error}")
    return chosen


Result = dict[str, dict[str, tuple[int, float, float]]]


def _check(name: str, mask: WideMask, decoded: np.ndarray) -> None:
    if decoded.dtype != mask.pixels.dtype or not np.array_equal(decoded, mask.pixels):
        raise DecodeMismatch(f"{name} did not give back {mask.name} exactly")


def measure_codecs(
    masks: list[WideMask], codecs: list[WideCodec], repeats: int, smoke: bool
) -> Result:
    """codec -> mask -> (bytes, median encode ns, median decode ns)."""
    encoded = {
        c.name: {m.name: c.encode(m.pixels) for m in masks if c.applies_to(m)} for c in codecs
    }
    samples: dict[str, dict[str, list[tuple[float, float]]]] = {
        c.name: {name: [] for name in encoded[c.name]} for c in codecs
    }
    for c in codecs:
        for m in masks:
            if c.applies_to(m):
                _check(c.name, m, c.decode(encoded[c.name][m.name], m.pixels))
    with collector_paused():
        for repeat in range(repeats):
            shift = repeat % len(codecs)  # spreads the machine's drifts over all codecs
            for c in codecs[shift:] + codecs[:shift]:
                for m in masks:
                    if not c.applies_to(m):
                        continue
                    data = encoded[c.name][m.name]

                    def encode(c: WideCodec = c, m: WideMask = m) -> Any:
                        return c.encode(m.pixels)

                    def decode(c: WideCodec = c, m: WideMask = m, data: Any = data) -> Any:
                        return c.decode(data, m.pixels)

                    samples[c.name][m.name].append(
                        (
                            loop_ns(encode, loop_calls(encode, smoke)),
                            loop_ns(decode, loop_calls(decode, smoke)),
                        )
                    )
    return {
        c.name: {
            name: (
                memoryview(encoded[c.name][name]).nbytes,
                statistics.median(s[0] for s in timings),
                statistics.median(s[1] for s in timings),
            )
            for name, timings in samples[c.name].items()
        }
        for c in codecs
    }


def _decode_and_unique(data: bytes) -> Any:
    return np.unique(pykorvane.decode(data, max_pixels=None), return_counts=True)


def _value_counts(data: bytes) -> Any:
    return pykorvane.value_counts(data, max_pixels=None)


def _bboxes(data: bytes) -> Any:
    return pykorvane.bboxes(data, max_pixels=None)


QUERIES: dict[str, Callable[[bytes], Any]] = {
    "value_counts": _value_counts,
    "bboxes": _bboxes,
    "decode + np.unique": _decode_and_unique,
}


def measure_queries(
    masks: list[WideMask], repeats: int, smoke: bool
) -> dict[str, dict[str, float]]:
    """query -> mask -> median ns, each answer checked against np.unique."""
    times: dict[str, dict[str, list[float]]] = {q: {m.name: [] for m in masks} for q in QUERIES}
    for m in masks:
        data = pykorvane.encode(m.pixels)
        values, counts = np.unique(m.pixels, return_counts=True)
        answered, tallied = _value_counts(data)
        if not (np.array_equal(answered, values) and np.array_equal(tallied, counts)):
            raise DecodeMismatch(f"value_counts miscounted {m.name}")
        if sorted(_bboxes(data)) != values.tolist():
            raise DecodeMismatch(f"bboxes missed labels of {m.name}")
    with collector_paused():
        for repeat in range(repeats):
            order = list(QUERIES.items())
            for name, query in order if repeat % 2 == 0 else order[::-1]:
                for m in masks:
                    data = pykorvane.encode(m.pixels)

                    def call(query: Callable[[bytes], Any] = query, data: bytes = data) -> Any:
                        return query(data)

                    times[name][m.name].append(loop_ns(call, loop_calls(call, smoke)))
    return {
        q: {m: statistics.median(t) for m, t in by_mask.items()} for q, by_mask in times.items()
    }


def query_report(masks: list[WideMask], queries: dict[str, dict[str, float]]) -> list[str]:
    """The query table: medians per mask and summed, and what bboxes spends
    per label beyond value_counts (the boxes' walk and the dict)."""
    lines = [
        "Queries from the container against `np.unique(pykorvane.decode(data), "
        "return_counts=True)`, medians per mask:",
        "",
        "| mask | "
        + " | ".join(f"{q} ms" for q in QUERIES)
        + " | value_counts × faster | bboxes × faster | bboxes ns per label over value_counts |",
        "|---|" + "--:|" * (len(QUERIES) + 3),
    ]
    for m in [*masks, None]:
        chosen = masks if m is None else [m]
        spent = {q: sum(queries[q][x.name] for x in chosen) for q in QUERIES}
        labels = sum(x.label_count for x in chosen)
        name = f"all {len(masks)}" if m is None else m.name
        lines.append(
            f"| {name} | "
            + " | ".join(f"{spent[q] / 1e6:.2f}" for q in QUERIES)
            + f" | {spent['decode + np.unique'] / spent['value_counts']:.1f} "
            f"| {spent['decode + np.unique'] / spent['bboxes']:.1f} "
            f"| {(spent['bboxes'] - spent['value_counts']) / labels:.0f} |"
        )
    return lines


#: The maps held against their 8-bit recolouring: superpixels, a watershed's
#: nuclei and connected components, as wide_masks names them.
AGAINST_8_BIT = ("superpixels uint16", "nuclei uint16", "page components uint16")
WIDE_DTYPES = (np.uint16, np.uint32, np.uint64)
#: Ratios the wide path aims at, wide speed over 8-bit speed, per width.
DECODE_TARGETS = {16: 0.8, 32: 0.6, 64: 0.4}
ENCODE_TARGETS = {16: 0.6, 32: 0.5, 64: 0.4}


def measure_against_8_bit(
    masks: list[WideMask], repeats: int, smoke: bool
) -> dict[str, dict[int, tuple[float, float]]]:
    """map -> bits -> (encode, decode) median ns, bits 8 being the
    recolouring. Decoding writes into one reused array, on one thread."""
    cases: dict[str, dict[int, np.ndarray]] = {}
    for m in masks:
        if m.name in AGAINST_8_BIT:
            by_bits = {8: eight_bit_colouring(m.pixels)}
            by_bits.update({np.dtype(t).itemsize * 8: m.pixels.astype(t) for t in WIDE_DTYPES})
            cases[m.name] = by_bits
    times: dict[str, dict[int, list[tuple[float, float]]]] = {
        name: {bits: [] for bits in by_bits} for name, by_bits in cases.items()
    }
    with collector_paused():
        for repeat in range(repeats):
            for name, by_bits in cases.items():
                order = list(by_bits.items())
                for bits, pixels in order if repeat % 2 == 0 else order[::-1]:
                    data = pykorvane.encode(pixels, threads=1)
                    out = np.empty_like(pixels)
                    if not np.array_equal(pykorvane.decode(data, out=out, threads=1), pixels):
                        raise DecodeMismatch(f"{name} as {bits} bits did not decode back")

                    def encode(pixels: np.ndarray = pixels) -> Any:
                        return pykorvane.encode(pixels, threads=1)

                    def decode(data: bytes = data, out: np.ndarray = out) -> Any:
                        return pykorvane.decode(data, out=out, max_pixels=None, threads=1)

                    times[name][bits].append(
                        (
                            loop_ns(encode, loop_calls(encode, smoke)),
                            loop_ns(decode, loop_calls(decode, smoke)),
                        )
                    )
    return {
        name: {
            bits: (
                statistics.median(s[0] for s in samples),
                statistics.median(s[1] for s in samples),
            )
            for bits, samples in by_bits.items()
        }
        for name, by_bits in times.items()
    }


def against_8_bit_report(
    masks: list[WideMask], times: dict[str, dict[int, tuple[float, float]]]
) -> list[str]:
    pixels = {m.name: m.pixel_count for m in masks}
    lines = [
        "kvrn on the same maps as 16-, 32- and 64-bit values and recoloured into 8 bits "
        "(touching labels apart, so the runs are the same), one thread, decoding into a "
        "reused array: gigapixels per second, and the wide speed over the 8-bit one "
        f"(decode aims at {', '.join(f'{v}x for {b}-bit' for b, v in DECODE_TARGETS.items())}; "
        f"encode at {', '.join(f'{v}x' for v in ENCODE_TARGETS.values())}):",
        "",
        "| map | bits | encode GP/s | decode GP/s | encode / 8-bit | decode / 8-bit |",
        "|---|--:|--:|--:|--:|--:|",
    ]
    for name, by_bits in times.items():
        base_encode, base_decode = by_bits[8]
        for bits, (encode, decode) in by_bits.items():
            ratios = (
                "| – | –"
                if bits == 8
                else (f"| {base_encode / encode:.2f} | {base_decode / decode:.2f}")
            )
            lines.append(
                f"| {name.split(' uint')[0]} | {bits} | {pixels[name] / encode:.3g} "
                f"| {pixels[name] / decode:.3g} {ratios} |"
            )
    return lines


def report(
    masks: list[WideMask],
    codecs: list[WideCodec],
    results: Result,
    queries: dict[str, dict[str, float]],
    against: dict[str, dict[int, tuple[float, float]]],
    notes: list[str],
) -> str:
    narrow = [m for m in masks if m.pixels.dtype.itemsize * 8 <= PNG_BITS]
    lines = [
        "## Wide label maps",
        "",
        "Bytes of each codec against the raw array (lower is better); PNG only for 16-bit masks.",
        "",
        "| mask | dtype | shape | labels | " + " | ".join(c.name for c in codecs) + " |",
        "|---|---|---|--:|" + "--:|" * len(codecs),
    ]
    for m in masks:
        cells = [
            f"{results[c.name][m.name][0] / m.pixels.nbytes:.4f}"
            if m.name in results[c.name]
            else "–"
            for c in codecs
        ]
        height, width = m.pixels.shape
        lines.append(
            f"| {m.name} | {m.pixels.dtype} | {height} x {width} | {m.label_count} | "
            + " | ".join(cells)
            + " |"
        )

    def total(codec: str, chosen: list[WideMask], field: int) -> float:
        return float(sum(results[codec][m.name][field] for m in chosen))

    kvrn_narrow = total(SUBJECT, narrow, 0)
    lines += [
        "",
        f"Summed over the {len(narrow)} 16-bit masks, bytes of each codec against kvrn's "
        "(below 1: smaller than kvrn):",
        "",
        "| codec | codec bytes / kvrn bytes |",
        "|---|--:|",
        *(f"| {c.name} | {total(c.name, narrow, 0) / kvrn_narrow:.2f} |" for c in codecs[1:]),
        "",
        f"Speed summed over all {len(masks)} masks (PNG: over the 16-bit ones), one thread, "
        "in gigapixels per second:",
        "",
        "| codec | encode GP/s | decode GP/s | kvrn encodes × faster | kvrn decodes × faster |",
        "|---|--:|--:|--:|--:|",
    ]
    for c in codecs:
        chosen = [m for m in masks if c.applies_to(m)]
        pixels = sum(m.pixel_count for m in chosen)
        encode, decode = total(c.name, chosen, 1), total(c.name, chosen, 2)
        ours_encode, ours_decode = total(SUBJECT, chosen, 1), total(SUBJECT, chosen, 2)
        lines.append(
            f"| {c.name} | {pixels / encode:.3g} | {pixels / decode:.3g} "
            f"| {encode / ours_encode:.1f} | {decode / ours_decode:.1f} |"
        )
    lines += ["", *against_8_bit_report(masks, against), "", *query_report(masks, queries)]
    if notes:
        lines += ["", *(f"- {note}" for note in notes)]
    return "\n".join(lines) + "\n"


def main(argv: Optional[list[str]] = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--smoke", action="store_true", help="small masks, one repeat")
    parser.add_argument("--repeats", type=int, default=5, help="timed repeats (default 5)")
    parser.add_argument("--output", type=Path, help="also write the tables to this file")
    choice = parser.add_mutually_exclusive_group()
    choice.add_argument("--queries", action="store_true", help="the query table only")
    choice.add_argument(
        "--against-8-bit", action="store_true", help="the table against 8-bit maps only"
    )
    options = parser.parse_args(argv)
    repeats = 1 if options.smoke else options.repeats
    notes: list[str] = []
    load_at_start = machine.load_average()
    masks = wide_masks(options.smoke)
    if options.queries:
        queries = measure_queries(masks, repeats, options.smoke)
        text = "\n".join(["## Wide label maps: queries", "", *query_report(masks, queries)]) + "\n"
    elif options.against_8_bit:
        against = measure_against_8_bit(masks, repeats, options.smoke)
        lines = ["## Wide label maps against 8-bit ones", "", *against_8_bit_report(masks, against)]
        lines += [
            "",
            f"- {machine.cpu_model()}, {os.cpu_count()} cores (one used), {repeats} repeats, "
            f"kernel set {pykorvane.simd}, load average {load_at_start} at the start and "
            f"{machine.load_average()} at the end.",
        ]
        text = "\n".join(lines) + "\n"
    else:
        codecs = available(notes)
        results = measure_codecs(masks, codecs, repeats, options.smoke)
        queries = measure_queries(masks, repeats, options.smoke)
        against = measure_against_8_bit(masks, repeats, options.smoke)
        notes.append(
            f"Measured on {machine.cpu_model()}, {os.cpu_count()} cores (one used), "
            f"{repeats} repeats, codecs interleaved, medians, load average {load_at_start} at the "
            f"start and {machine.load_average()} at the end."
        )
        text = report(masks, codecs, results, queries, against, notes)
        text += "\n" + "\n".join(memory_report(options.smoke)) + "\n"
    publish(text, options.output, __file__, argv)


if __name__ == "__main__":
    main(sys.argv[1:])
