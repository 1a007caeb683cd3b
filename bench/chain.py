"""kvrn followed by zstd, as a Zarr codec chain stores chunks
(KorvaneCodec as the serializer, ZstdCodec as the compressor), against
kvrn alone, zstd 1 on the raw pixels and PNG.

Each chunk of such a store is zstd's frame of the kvrn container, so the
chain is measured on whole masks as one chunk each: sizes per class of
the corpus, and encode and decode speed over the typical masks (noise left
out, as in the main report). Masks of contour bands (many diagonal
borders, the case that suits PNG's filters best) are measured beside the
corpus, since they are where kvrn is furthest from PNG.

    python3 bench/chain.py [--smoke] [--repeats N] [--output FILE]
"""

from __future__ import annotations

import argparse
import statistics
import sys
from dataclasses import replace
from pathlib import Path
from typing import Any

import numpy as np
from corpus import NOISE, Mask, stored_runs, synthetic_corpus
from peers import Codec, buffer_size, pillow_png, pykorvane_codecs, zstd_codecs
from published import publish
from timing import check_decoded, collector_paused, loop_calls, loop_ns

import pykorvane

CHAIN_LEVELS = (1, 3)
CONTOUR_CLASS = "contour bands"
# Side of the contour-band masks and the width of one band, in pixels.
CONTOUR_SIDES = (512, 1024)
CONTOUR_BAND = 24
CONTOUR_CLASSES = 12


def chain_codecs() -> list[Codec]:
    import zstandard

    def codec(level: int) -> Codec:
        compressor = zstandard.ZstdCompressor(level=level)
        decompressor = zstandard.ZstdDecompressor()
        return Codec(
            f"kvrn + zstd {level}",
            lambda mask: compressor.compress(pykorvane.encode(mask)),
            lambda data, _: pykorvane.decode(decompressor.decompress(data)),
            buffer_size,
        )

    return [codec(level) for level in CHAIN_LEVELS]


def codecs() -> list[Codec]:
    kvrn = [replace(c, name="kvrn") for c in pykorvane_codecs()]
    zstd1 = [c for c in zstd_codecs() if c.name == "zstd 1"]
    return [*kvrn, *chain_codecs(), *zstd1, *pillow_png()]


def contour_bands(side: int, seed: int) -> Mask:
    """Bands of a smooth, tilted field: every border runs diagonally."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:side, 0:side].astype(np.float64)
    phases = rng.uniform(0, 2 * np.pi, 2)
    field = x + 0.7 * y + 40 * np.sin(x / 53 + phases[0]) + 30 * np.cos(y / 37 + phases[1])
    pixels = ((field // CONTOUR_BAND) % CONTOUR_CLASSES).astype(np.uint8)
    return Mask(f"contour bands {side}² s{seed}", CONTOUR_CLASS, pixels, stored_runs(pixels))


def measure(
    masks: list[Mask], chosen: list[Codec], repeats: int, smoke: bool
) -> dict[str, dict[str, tuple[int, float, float]]]:
    """codec -> mask -> (bytes, median encode ns, median decode ns)."""
    encoded = {c.name: {m.name: c.encode(m.pixels) for m in masks} for c in chosen}
    for c in chosen:
        for m in masks:
            check_decoded(c.name, m, c.decode(encoded[c.name][m.name], m.pixels.shape))
    samples: dict[str, dict[str, list[tuple[float, float]]]] = {
        c.name: {m.name: [] for m in masks} for c in chosen
    }
    with collector_paused():
        for repeat in range(repeats):
            # Rotating the codec order spreads the machine's drifts over all codecs.
            shift = repeat % len(chosen)
            for c in chosen[shift:] + chosen[:shift]:
                for m in masks:
                    data = encoded[c.name][m.name]

                    def encode(c: Codec = c, m: Mask = m) -> Any:
                        return c.encode(m.pixels)

                    def decode(c: Codec = c, m: Mask = m, data: Any = data) -> Any:
                        return c.decode(data, m.pixels.shape)

                    timings = (
                        loop_ns(encode, loop_calls(encode, smoke)),
                        loop_ns(decode, loop_calls(decode, smoke)),
                    )
                    samples[c.name][m.name].append(timings)
    return {
        c.name: {
            m.name: (
                c.size(encoded[c.name][m.name]),
                statistics.median(s[0] for s in samples[c.name][m.name]),
                statistics.median(s[1] for s in samples[c.name][m.name]),
            )
            for m in masks
        }
        for c in chosen
    }


def report(masks: list[Mask], names: list[str], results: dict[str, Any]) -> str:
    classes: dict[str, list[Mask]] = {}
    for m in masks:
        classes.setdefault(m.category, []).append(m)
    typical = [m for m in masks if m.category not in (NOISE, CONTOUR_CLASS)]

    def total(codec: str, chosen: list[Mask], field: int) -> float:
        return float(sum(results[codec][m.name][field] for m in chosen))

    others = names[1:]
    lines = [
        "## kvrn followed by zstd",
        "",
        "Bytes against kvrn alone (below 1: smaller than kvrn), summed per class.",
        "",
        "| masks | n | kvrn bytes / raw | " + " | ".join(others) + " |",
        "|---|--:|--:|" + "--:|" * len(others),
    ]
    for category, chosen in classes.items():
        kvrn = total(names[0], chosen, 0)
        raw = sum(m.pixel_count for m in chosen)
        ratios = " | ".join(f"{total(n, chosen, 0) / kvrn:.2f}" for n in others)
        lines.append(f"| {category} | {len(chosen)} | {kvrn / raw:.4f} | {ratios} |")
    pixels = sum(m.pixel_count for m in typical)
    lines += [
        "",
        f"Over the {len(typical)} typical masks (noise and contour bands left out), "
        "one thread, medians of the repeats:",
        "",
        "| codec | bytes / raw | encode GP/s | decode GP/s |",
        "|---|--:|--:|--:|",
    ]
    for name in names:
        size, encode, decode = (total(name, typical, field) for field in range(3))
        lines.append(
            f"| {name} | {size / pixels:.4f} | {pixels / encode:.3g} | {pixels / decode:.3g} |"
        )
    return "\n".join(lines) + "\n"


def main(argv: list[str]) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--smoke", action="store_true", help="tiny masks, one repeat")
    parser.add_argument("--repeats", type=int, default=5, help="timed repeats (default 5)")
    parser.add_argument("--output", type=Path, help="also write the tables to this file")
    options = parser.parse_args(argv)
    masks = synthetic_corpus(options.smoke)
    sides = (64,) if options.smoke else CONTOUR_SIDES
    masks += [contour_bands(side, seed) for seed, side in enumerate(sides)]
    chosen = codecs()
    results = measure(masks, chosen, 1 if options.smoke else options.repeats, options.smoke)
    text = report(masks, [c.name for c in chosen], results)
    publish(text, options.output, __file__, argv)


if __name__ == "__main__":
    main(sys.argv[1:])
