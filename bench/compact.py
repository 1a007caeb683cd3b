"""Label codecs compared for size: kvrn, its compact container where this
build has it, kvrn + zstd 19, crackle (Markov order 3, alone and with lzma 9
or zstd 19 after it), compresso (alone and with lzma 9), JPEG-XL lossless
(efforts 1, 7 and 9), WebP lossless, Pillow's optimised PNG and zstd 1 on
the raw array, per class of mask: binary, semantic and instance masks of
8 bits, wide label maps, and the text pages and thin structures beside them.

    python bench/compact.py                  # full run, bench/results/compact.md + .png
    python bench/compact.py --smoke          # tiny masks, one repeat: every path, no timing judged
    python bench/compact.py --corpus DIR     # add your own .png/.npy masks (8-bit or wide)

Per class: bytes summed against kvrn's, the geometric mean of each mask's
bytes over crackle + lzma 9's, and encode and decode speed (decode into a
new array, allocation included) over the class, one thread, medians of
interleaved repeats; then the chart of size against decode speed. Every
decode is compared with its source; the run stops at the first that differs.
A peer whose package is missing is left out with a note.
"""

from __future__ import annotations

import os

# Before NumPy and the codecs load: pools sized from these at start-up stay
# at one thread; threadpoolctl, where installed, holds them there.
for _variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_variable, "1")

import argparse  # noqa: E402
import math  # noqa: E402
import statistics  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402
from contextlib import ExitStack  # noqa: E402
from dataclasses import dataclass, field  # noqa: E402
from importlib import metadata  # noqa: E402
from pathlib import Path  # noqa: E402
from typing import Any, Callable, Optional  # noqa: E402

import corpus  # noqa: E402
import machine  # noqa: E402
import numpy as np  # noqa: E402
import peers  # noqa: E402
from corpus import Mask, stored_runs  # noqa: E402
from numpy.typing import NDArray  # noqa: E402
from peers import LabelCodec  # noqa: E402
from published import publish  # noqa: E402
from report import number, table  # noqa: E402
from timing import (  # noqa: E402
    CallSamples,
    DecodeMismatch,
    LoopCalls,
    collector_paused,
    looped,
    rotated,
)
from wide_masks import large_superpixels, wide_masks  # noqa: E402

KVRN = "kvrn"
COMPACT = "kvrn compact"
REFERENCE = f"crackle order {peers.CRACKLE_MARKOV_ORDER} + lzma {peers.LZMA_PRESET}"
ZSTD_RAW = f"zstd {peers.FAST_ZSTD_LEVEL} raw"
JPEG_XL_STRONGEST = f"JPEG-XL lossless effort {max(peers.JPEG_XL_EFFORTS)}"
WIDE = "wide"
#: The classes the targets are set for, and those measured beside them.
TARGET_CLASSES = ("binary", "semantic", "instance", WIDE)
EXTRA_CLASSES = ("text", "thin")
EIGHT_BIT_CLASSES = tuple(c for c in TARGET_CLASSES + EXTRA_CLASSES if c != WIDE)
USER, USER_WIDE = "user", "user wide"
DEFAULT_REPEATS = 5
#: A codec whose one pass over the masks takes longer than this many
#: seconds is timed in fewer repeats (JPEG-XL at effort 9 takes about a
#: minute a pass), so that a full run stays within minutes; never fewer than one.
SLOW_CODEC_SECONDS = 20.0
DEFAULT_OUTPUT = corpus.REPO_ROOT / "bench" / "results" / "compact.md"
#: The peer packages whose versions decide the figures.
PEER_DISTRIBUTIONS = (
    "crackle-codec",
    "compresso",
    "imagecodecs",
    "zstandard",
    "Pillow",
    "threadpoolctl",
)
#: A codec whose process time exceeds its wall time by more than this
#: share used more than one thread, which the report says.
THREAD_SLACK = 1.15

# Targets of the compact container, per class.
GEOMEAN_LIMIT = 1.0  # of its bytes over crackle + lzma 9's
KVRN_SHARE_LIMIT = 0.25  # of kvrn's bytes, summed
PEER_SPEED_FACTOR = 20.0  # over crackle + lzma 9's encode and decode
LARGE_MAP_DECODE_GPS = 1.0


@dataclass
class Measured:
    """codec -> mask -> samples, with the repeats each codec was timed in
    and its process time against its wall time."""

    timings: dict[str, dict[str, CallSamples]]
    repeats: dict[str, int]
    cpu_ns: dict[str, float] = field(default_factory=dict)
    wall_ns: dict[str, float] = field(default_factory=dict)


@dataclass(frozen=True)
class Figures:
    """One codec over one class."""

    masks: int  # the masks of the class it applies to
    pixels: int
    encoded_bytes: int
    kvrn_bytes: int  # kvrn's over the same masks
    geomean_over_reference: Optional[float]
    encode_ns: float
    decode_ns: float

    @property
    def over_kvrn(self) -> float:
        return self.encoded_bytes / self.kvrn_bytes

    @property
    def encode_gps(self) -> float:
        return self.pixels / self.encode_ns

    @property
    def decode_gps(self) -> float:
        return self.pixels / self.decode_ns


# ---------------------------------------------------------------- masks


def eight_bit_masks(smoke: bool) -> list[Mask]:
    recipes = corpus.smoke_recipes() if smoke else corpus.full_recipes()
    return [r.make() for r in recipes if r.category in EIGHT_BIT_CLASSES]


def wide_label_masks(smoke: bool) -> tuple[list[Mask], Mask]:
    """The wide corpus, and its large superpixel map (also in the list)."""
    maps = [*wide_masks(smoke), large_superpixels(smoke)]
    masks = [Mask(m.name, WIDE, m.pixels, stored_runs(m.pixels)) for m in maps]
    return masks, masks[-1]


#: The integer types the package stores, as read from the user's files.
STORED_TYPES = {np.dtype(t) for t in (np.uint8, np.int8, np.uint16, np.int16)} | {
    np.dtype(t) for t in (np.uint32, np.int32, np.uint64, np.int64)
}
#: PNG modes that hold labels rather than colours: 8-bit gray, palette
#: indices (as many datasets store classes), 1-bit, and 16- and 32-bit gray.
LABEL_PNG_MODES = ("L", "P", "1", "I;16", "I")


def read_label_file(path: Path) -> Optional[NDArray[Any]]:
    """The file's 2-D label map, or None when it holds no such thing."""
    if path.suffix.lower() == ".npy":
        array: NDArray[Any] = np.load(path, allow_pickle=False)
    else:
        from PIL import Image

        with Image.open(path) as image:
            if image.mode not in LABEL_PNG_MODES:
                return None
            array = np.asarray(image)
    if array.dtype == np.bool_:
        array = array.astype(np.uint8)
    if array.ndim != 2 or array.size == 0 or array.dtype not in STORED_TYPES:
        return None
    return np.ascontiguousarray(array)


def user_masks(folder: Path) -> tuple[list[Mask], list[str]]:
    """The .png and .npy label maps under `folder`, 8-bit ones in class
    "user" and wider ones in "user wide", and a note for each file skipped."""
    masks: list[Mask] = []
    notes: list[str] = []
    files = sorted(p for p in folder.rglob("*") if p.suffix.lower() in (".png", ".npy"))
    for path in files:
        pixels = read_label_file(path)
        if pixels is None:
            notes.append(f"skipped {path}: not a 2-D single-channel map of integers")
            continue
        category = USER if pixels.dtype.itemsize == 1 else USER_WIDE
        masks.append(Mask(str(path.relative_to(folder)), category, pixels, stored_runs(pixels)))
    if not files:
        notes.append(f"no .png or .npy files under {folder}")
    return masks, notes


# ---------------------------------------------------------------- timing


def check_decoded(codec: str, mask: Mask, decoded: NDArray[Any]) -> None:
    if decoded.dtype != mask.pixels.dtype or not np.array_equal(decoded, mask.pixels):
        raise DecodeMismatch(
            f"{codec} did not give back {mask.name} exactly "
            f"(got {decoded.dtype} {decoded.shape} for {mask.pixels.dtype} {mask.pixels.shape})"
        )


def measure_one(
    codec: LabelCodec, mask: Mask, samples: CallSamples, calls: LoopCalls, measured: Measured
) -> None:
    """Times an encode loop and a decode loop of its result, the decode
    into a new array each call as the codec returns it, and checks it."""
    shape, dtype = mask.pixels.shape, mask.pixels.dtype
    cpu, wall = time.process_time_ns(), time.perf_counter_ns()
    encode_ns, encoded = looped(codec.encode, calls.encode, mask.pixels)
    decode_ns, decoded = looped(codec.decode, calls.decode, encoded, shape, dtype)
    measured.cpu_ns[codec.name] = measured.cpu_ns.get(codec.name, 0) + (
        time.process_time_ns() - cpu
    )
    measured.wall_ns[codec.name] = measured.wall_ns.get(codec.name, 0) + (
        time.perf_counter_ns() - wall
    )
    samples.encoded_bytes = codec.size(encoded)
    samples.encode.append(encode_ns)
    samples.decode.append(decode_ns)
    check_decoded(codec.name, mask, decoded)


def repeats_within(pass_ns: float, repeats: int) -> int:
    """The repeats a codec whose pass over the masks took pass_ns gets."""
    return max(1, min(repeats, int(SLOW_CODEC_SECONDS * 1e9 // max(pass_ns, 1.0))))


def measure(
    codecs: list[LabelCodec],
    masks: list[Mask],
    repeats: int,
    smoke: bool,
    advance: Callable[[str], None],
) -> Measured:
    """An untimed warm-up pass sets each loop's length and each codec's
    repeats; then the repeats, every mask with every codec in an order that
    rotates from repeat to repeat."""
    loops: dict[tuple[str, str], LoopCalls] = {}
    pass_ns: dict[str, float] = {c.name: 0.0 for c in codecs}
    warm = Measured({c.name: {} for c in codecs}, {})
    measured = Measured({c.name: {} for c in codecs}, {})
    with collector_paused():
        for mask in masks:
            for codec in codecs:
                if codec.applies_to(mask.pixels):
                    samples = CallSamples()
                    measure_one(codec, mask, samples, LoopCalls(), warm)
                    loops[codec.name, mask.name] = LoopCalls.from_warm_up(samples, smoke)
                    pass_ns[codec.name] += samples.encode[0] + samples.decode[0]
            advance(f"warm-up {mask.name}")
        measured.repeats = {c.name: repeats_within(pass_ns[c.name], repeats) for c in codecs}
        for turn in range(repeats):
            for mask in masks:
                for codec in rotated(codecs, turn):
                    if turn < measured.repeats[codec.name] and codec.applies_to(mask.pixels):
                        samples = measured.timings[codec.name].setdefault(mask.name, CallSamples())
                        measure_one(codec, mask, samples, loops[codec.name, mask.name], measured)
                advance(f"repeat {turn + 1} {mask.name}")
    return measured


# ---------------------------------------------------------------- figures


def class_masks(masks: list[Mask]) -> dict[str, list[Mask]]:
    order = [*TARGET_CLASSES, *EXTRA_CLASSES, USER, USER_WIDE]
    found = {c: [m for m in masks if m.category == c] for c in order}
    return {c: chosen for c, chosen in found.items() if chosen}


def figures(measured: Measured, masks: list[Mask], codec: str) -> Optional[Figures]:
    by_mask = measured.timings.get(codec, {})
    chosen = [m for m in masks if m.name in by_mask]
    if not chosen:
        return None
    kvrn = measured.timings[KVRN]
    reference = measured.timings.get(REFERENCE, {})
    ratios = [
        by_mask[m.name].encoded_bytes / reference[m.name].encoded_bytes
        for m in chosen
        if m.name in reference
    ]
    geomean = (
        math.exp(statistics.fmean(math.log(r) for r in ratios))
        if ratios and len(ratios) == len(chosen)
        else None
    )
    return Figures(
        masks=len(chosen),
        pixels=sum(m.pixel_count for m in chosen),
        encoded_bytes=sum(by_mask[m.name].encoded_bytes for m in chosen),
        kvrn_bytes=sum(kvrn[m.name].encoded_bytes for m in chosen),
        geomean_over_reference=geomean,
        encode_ns=sum(statistics.median(by_mask[m.name].encode) for m in chosen),
        decode_ns=sum(statistics.median(by_mask[m.name].decode) for m in chosen),
    )


Table = dict[str, dict[str, Figures]]  # class -> codec -> figures


def class_figures(measured: Measured, masks: list[Mask], codecs: list[str]) -> Table:
    result: Table = {}
    for category, chosen in class_masks(masks).items():
        found = {c: figures(measured, chosen, c) for c in codecs}
        result[category] = {c: f for c, f in found.items() if f is not None}
    return result


# ---------------------------------------------------------------- report


def class_section(category: str, chosen: list[Mask], by_codec: dict[str, Figures]) -> str:
    pixels = sum(m.pixel_count for m in chosen)
    raw = sum(m.pixels.nbytes for m in chosen)
    rows = []
    for codec, f in by_codec.items():
        partial = "" if f.masks == len(chosen) else f" ({f.masks} of {len(chosen)} masks)"
        rows.append(
            [
                codec + partial,
                f"{f.over_kvrn:.3f}",
                "-" if f.geomean_over_reference is None else f"{f.geomean_over_reference:.3f}",
                f"{f.encoded_bytes / raw:.5f}",
                number(f.encode_gps),
                number(f.decode_gps),
            ]
        )
    return f"### {category}: {len(chosen)} masks, {pixels / 1e6:.3g} Mpixels\n\n" + table(
        [
            "codec",
            "bytes / kvrn (summed)",
            f"geo. mean / {REFERENCE}",
            "bytes / raw",
            "encode GP/s",
            "decode GP/s",
        ],
        rows,
    )


def overview_section(figures_by_class: Table) -> str:
    """The classes side by side: bytes against kvrn and decode speed."""
    categories = list(figures_by_class)
    codecs = list(dict.fromkeys(c for by in figures_by_class.values() for c in by))
    rows = []
    for codec in codecs:
        row = [codec]
        for category in categories:
            f = figures_by_class[category].get(codec)
            row.append("-" if f is None else f"{f.over_kvrn:.2f} @ {number(f.decode_gps)}")
        rows.append(row)
    return (
        "## Overview: bytes against kvrn @ decode GP/s\n\n"
        "Bytes summed per class over kvrn's on the same masks, and decode speed in 10^9 "
        "pixels per second (into a new array, one thread).\n\n"
        + table(["codec", *categories], rows)
    )


def verdict(met: bool) -> str:
    return "met" if met else "**missed**"


def target_rows(figures_by_class: Table, large: Optional[Figures]) -> list[list[str]]:
    rows = []
    for category in TARGET_CLASSES:
        by = figures_by_class.get(category, {})
        compact, reference = by.get(COMPACT), by.get(REFERENCE)
        if compact is None:
            continue
        geomean = compact.geomean_over_reference
        if geomean is not None:
            rows.append(
                [category, f"geo. mean of bytes / {REFERENCE}'s", "≤ 1.0", f"{geomean:.3f}"]
            )
            rows[-1].append(verdict(geomean <= GEOMEAN_LIMIT))
        rows.append(
            [
                category,
                "bytes / kvrn, summed",
                f"≤ {KVRN_SHARE_LIMIT}",
                f"{compact.over_kvrn:.3f}",
                verdict(compact.over_kvrn <= KVRN_SHARE_LIMIT),
            ]
        )
        strongest = by.get(JPEG_XL_STRONGEST)
        if strongest is not None and strongest.masks == compact.masks:
            share = compact.encoded_bytes / strongest.encoded_bytes
            rows.append(
                [category, f"bytes / {JPEG_XL_STRONGEST}", "< 1", f"{share:.3f}"]
                + [verdict(share < 1)]
            )
        raw = by.get(ZSTD_RAW)
        if raw is not None and category != WIDE:
            speed = compact.decode_gps / raw.decode_gps
            rows.append(
                [category, f"decode / {ZSTD_RAW}'s", "≥ 1", f"{speed:.2f}", verdict(speed >= 1)]
            )
        if reference is not None:
            for operation in ("decode", "encode"):
                speed = getattr(compact, f"{operation}_gps") / getattr(
                    reference, f"{operation}_gps"
                )
                rows.append(
                    [
                        category,
                        f"{operation} / {REFERENCE}'s",
                        f"≥ {PEER_SPEED_FACTOR:.0f}",
                        f"{speed:.1f}",
                        verdict(speed >= PEER_SPEED_FACTOR),
                    ]
                )
    if large is not None:
        rows.append(
            [
                "large superpixel map",
                "decode GP/s",
                f"≥ {LARGE_MAP_DECODE_GPS}",
                number(large.decode_gps),
                verdict(large.decode_gps >= LARGE_MAP_DECODE_GPS),
            ]
        )
    return rows


def targets_section(figures_by_class: Table, large: Optional[Figures], present: bool) -> str:
    title = "## The compact container's targets\n\n"
    if not present:
        return title + (
            "This build's `pykorvane.encode` takes no `compact=True`: no compact column. "
            "Rerun on a build that has it."
        )
    return title + table(
        ["class", "figure", "target", "measured", ""], target_rows(figures_by_class, large)
    )


def large_map_section(mask: Mask, measured: Measured, codecs: list[str]) -> str:
    rows = []
    for codec in codecs:
        samples = measured.timings.get(codec, {}).get(mask.name)
        if samples is None:
            continue
        rows.append(
            [
                codec,
                f"{samples.encoded_bytes:,}",
                number(mask.pixel_count / statistics.median(samples.encode)),
                number(mask.pixel_count / statistics.median(samples.decode)),
            ]
        )
    labels = int(np.unique(mask.pixels).size)
    return f"## The large superpixel map: {mask.name}, {labels:,} labels\n\n" + table(
        ["codec", "bytes", "encode GP/s", "decode GP/s"], rows
    )


def per_mask_section(masks: list[Mask], measured: Measured, codecs: list[str]) -> str:
    kvrn = measured.timings[KVRN]
    others = [c for c in codecs if c != KVRN]
    rows = []
    for m in masks:
        height, width = m.pixels.shape
        row = [
            m.name,
            m.category,
            str(m.pixels.dtype),
            f"{height}x{width}",
            f"{kvrn[m.name].encoded_bytes:,}",
        ]
        for codec in others:
            samples = measured.timings[codec].get(m.name)
            row.append(
                "-"
                if samples is None
                else f"{samples.encoded_bytes / kvrn[m.name].encoded_bytes:.3f}"
            )
        rows.append(row)
    return "## Bytes per mask, against kvrn's\n\n" + table(
        ["mask", "class", "type", "size", "kvrn bytes", *others], rows
    )


def peer_versions() -> str:
    found = []
    for name in PEER_DISTRIBUTIONS:
        try:
            found.append(f"{name} {metadata.version(name)}")
        except metadata.PackageNotFoundError:
            continue
    try:
        import imagecodecs

        found += [imagecodecs.jpegxl_version(), imagecodecs.webp_version()]
    except (ImportError, AttributeError):
        pass
    return ", ".join(found)


def thread_notes(measured: Measured) -> list[str]:
    busy = [
        f"{codec} ({measured.cpu_ns[codec] / wall:.2f})"
        for codec, wall in measured.wall_ns.items()
        if wall > 0 and measured.cpu_ns[codec] > THREAD_SLACK * wall
    ]
    if not busy:
        return [
            "Every codec's process time stayed within its wall time (one thread each, "
            f"checked over the timed calls with a slack of {THREAD_SLACK})."
        ]
    return ["Process time over wall time above one thread: " + ", ".join(busy) + "."]


def notes_section(notes: list[str], measured: Measured) -> str:
    repeats = ", ".join(f"{c} {r}" for c, r in measured.repeats.items())
    lines = [
        *notes,
        "Repeats are interleaved: each visits every mask with every codec, the order of the "
        "codecs rotating; a figure is the median of a mask's repeats, summed over the class. "
        "A repeat times each call as the mean of back-to-back calls lasting about 10 ms (one "
        "call where one takes longer). Every decode is compared with its source, type included.",
        f"Timed repeats per codec (a codec whose pass takes over {SLOW_CODEC_SECONDS:.0f} s "
        f"gets fewer): {repeats}.",
        *thread_notes(measured),
        "Threads: pykorvane threads=1, crackle parallel=1, JPEG-XL numthreads=1, WebP without "
        "numthreads (imagecodecs starts libwebp's second thread for any count given); zstd, "
        "lzma, compresso and Pillow run on the calling thread; OpenMP and BLAS pools capped "
        "at one thread (environment, and threadpoolctl where installed).",
        "crackle is given signed masks as the unsigned type of their width (it takes no signed "
        "labels), as is compresso; both decode a slice of depth 1, reshaped and viewed back.",
        "lzma after crackle or compresso is the .lzma format (13-byte header), preset 9.",
        "Image formats: 8-bit masks as 8-bit gray; wider masks whose values lie in 0..65535 as "
        "16-bit gray (converted back to their type after decoding); others as the bytes of each "
        "value in 8-bit RGB or RGBA channels, lowest byte first, as COCO's panoptic PNGs store "
        "ids. WebP has no gray and no 16 bits: 8-bit masks go in all three channels, wider ones "
        "as bytes in RGB (masks needing more than 3 bytes skip it, since WebP may drop the "
        "colour of transparent pixels). Conversions are part of the timed calls.",
        "zstd 1 raw decodes into a new bytes object viewed as an array (no copy).",
    ]
    return "## Notes\n\n" + "\n".join(f"- {line}" for line in lines)


def machine_section(facts: dict[str, str], settings: dict[str, str]) -> str:
    rows = [[k, v] for k, v in facts.items()] + [[k, v] for k, v in settings.items()]
    return "## Machine and settings\n\n" + table(["", ""], rows)


def markdown(
    command: str,
    masks: list[Mask],
    measured: Measured,
    codecs: list[str],
    facts: dict[str, str],
    settings: dict[str, str],
    notes: list[str],
    large: Optional[Mask],
) -> str:
    by_class = class_figures(measured, masks, codecs)
    chosen = class_masks(masks)
    large_figures = (
        None if large is None or COMPACT not in codecs else figures(measured, [large], COMPACT)
    )
    sections = [
        f"<!-- {command} -->\n# Label codecs by class: size and speed",
        "Bytes summed per class over kvrn's (below 1: smaller than kvrn), the geometric mean "
        f"over the masks of each mask's bytes over {REFERENCE}'s (the smallest peer), bytes "
        "over the raw array, and encode and decode speed in 10^9 pixels per second over the "
        "class (decode into a new array, allocation included), one thread. Chart: compact.png "
        "beside this file.",
        targets_section(by_class, large_figures, COMPACT in codecs),
        overview_section(by_class),
        "## By class\n\n" + "\n\n".join(class_section(c, chosen[c], by_class[c]) for c in by_class),
    ]
    if large is not None:
        sections.append(large_map_section(large, measured, codecs))
    sections += [
        per_mask_section(masks, measured, codecs),
        machine_section(facts, settings),
        notes_section(notes, measured),
    ]
    return "\n\n".join(sections) + "\n"


# ---------------------------------------------------------------- chart


def write_chart(by_class: Table, path: Path, caption: str) -> Path:
    """One panel per class: bytes against kvrn over decode speed."""
    import plot
    from matplotlib import pyplot as plt
    from matplotlib import ticker

    names = list(dict.fromkeys(c for by in by_class.values() for c in by))
    styles = plot.codec_styles(names)
    for name, colour, size in ((KVRN, "crimson", 260), (COMPACT, "darkred", 340)):
        styles[name] = plot.Style(colour, "*", size)
    styles[f"{KVRN} + zstd {peers.STRONG_ZSTD_LEVEL}"] = plot.Style("lightcoral", "*", 200)
    columns = 2
    rows = -(-len(by_class) // columns)
    figure, panels = plt.subplots(
        rows, columns, figsize=(14, 4.8 * rows), constrained_layout=True, squeeze=False
    )
    for axes, (category, by_codec) in zip(panels.flat, by_class.items()):
        for name, f in by_codec.items():
            style = styles[name]
            axes.scatter(
                f.decode_gps,
                f.over_kvrn,
                label=name,
                color=style.colour,
                marker=style.marker,
                s=style.size,
                edgecolors="black",
                linewidths=0.5,
                zorder=3,
            )
        axes.set_xscale("log")
        axes.set_yscale("log")
        for axis in (axes.xaxis, axes.yaxis):
            axis.set_major_locator(ticker.LogLocator(subs=(1.0, 2.0, 5.0)))
            axis.set_major_formatter(ticker.FuncFormatter(lambda value, _: f"{value:g}"))
            axis.set_minor_formatter(ticker.NullFormatter())
        axes.margins(0.15)
        axes.set_xlabel("decode speed (10^9 pixels/s, new array, one thread)")
        axes.set_ylabel("bytes / kvrn's, summed")
        axes.set_title(category, fontsize=10)
        axes.grid(True, which="both", alpha=0.25)
    for axes in list(panels.flat)[len(by_class) :]:
        axes.set_visible(False)
    handles: dict[str, Any] = {}
    for axes in panels.flat:
        for handle, label in zip(*axes.get_legend_handles_labels()):
            handles.setdefault(label, handle)
    figure.legend(list(handles.values()), list(handles), loc="outside right center", fontsize=9)
    figure.suptitle(
        f"Label codecs by class — lower is smaller, right is faster\n{caption}", fontsize=11
    )
    figure.savefig(path, dpi=plot.DPI)
    plt.close(figure)
    return path


# ---------------------------------------------------------------- run


def parse_arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--smoke", action="store_true", help="tiny masks, one repeat")
    parser.add_argument(
        "--repeat",
        type=int,
        metavar="N",
        help=f"interleaved repeats (default {DEFAULT_REPEATS}, smoke 1)",
    )
    parser.add_argument(
        "--output",
        type=Path,
        default=DEFAULT_OUTPUT,
        help=f"the report; the chart goes beside it as .png (default {DEFAULT_OUTPUT})",
    )
    parser.add_argument(
        "--corpus", type=Path, metavar="DIR", help="also measure the .png and .npy masks under DIR"
    )
    parser.add_argument(
        "--corpus-only", action="store_true", help="measure only the masks of --corpus"
    )
    parser.add_argument(
        "--codecs",
        metavar="NAMES",
        help="measure only these codecs and kvrn: names as the report gives them, "
        "comma-separated (to compare builds side by side; leave out for a full report)",
    )
    args = parser.parse_args(argv)
    if args.corpus_only and args.corpus is None:
        parser.error("--corpus-only needs --corpus DIR")
    if args.repeat is None:
        args.repeat = 1 if args.smoke else DEFAULT_REPEATS
    if args.repeat < 1:
        parser.error("--repeat must be at least 1")
    return args


def chosen_codecs(codecs: list[LabelCodec], names: str) -> list[LabelCodec]:
    """The codecs named in `names` (comma-separated), in the usual order, and
    kvrn, which every other's bytes are reported against."""
    wanted = [name.strip() for name in names.split(",") if name.strip()]
    known = {c.name for c in codecs}
    unknown = [name for name in wanted if name not in known]
    if unknown or not wanted:
        sys.exit(
            f"--codecs: no codec {', '.join(unknown) or '(none named)'}; "
            f"these are available: {', '.join(c.name for c in codecs)}"
        )
    return [c for c in codecs if c.name in wanted or c.name == KVRN]


def gather_masks(args: argparse.Namespace, notes: list[str]) -> tuple[list[Mask], Optional[Mask]]:
    masks: list[Mask] = []
    large = None
    if not args.corpus_only:
        wide, large = wide_label_masks(args.smoke)
        masks = eight_bit_masks(args.smoke) + wide
    if args.corpus is not None:
        found, found_notes = user_masks(args.corpus)
        masks += found
        notes += found_notes
    if not masks:
        sys.exit("no masks to measure")
    return masks, large


def thread_limits(stack: ExitStack, notes: list[str]) -> None:
    try:
        from threadpoolctl import threadpool_limits
    except ImportError:
        notes.append("threadpoolctl is not installed: pools capped by environment only")
        return
    stack.enter_context(threadpool_limits(limits=1))


def main(argv: list[str]) -> None:
    started = time.monotonic()
    args = parse_arguments(argv)
    codecs, notes = peers.available_label_codecs()
    if args.codecs is not None:
        codecs = chosen_codecs(codecs, args.codecs)
        notes.append(f"only the codecs asked for: {args.codecs}")
    for note in notes:
        print(f"note: {note}", file=sys.stderr)
    if REFERENCE not in {c.name for c in codecs}:
        notes.append(f"{REFERENCE} is missing: no geometric means")
    if COMPACT not in {c.name for c in codecs}:
        notes.append("this build's encode takes no compact=True: no compact column")
    masks, large = gather_masks(args, notes)
    facts = machine.describe(corpus.REPO_ROOT)
    command = " ".join(["python", "bench/compact.py", *sys.argv[1:]])

    def advance(step: str) -> None:
        print(f"  {time.monotonic() - started:6.1f} s  {step}", file=sys.stderr)

    with ExitStack() as stack:
        thread_limits(stack, notes)
        measured = measure(codecs, masks, args.repeat, args.smoke, advance)
    names = [c.name for c in codecs]
    settings = {
        "command": command,
        "smoke": str(args.smoke),
        "repeats": str(args.repeat),
        "peer packages": peer_versions(),
        "load average at end": machine.load_average(),
        "seconds": f"{time.monotonic() - started:.0f}",
    }
    text = markdown(command, masks, measured, names, facts, settings, notes, large)
    publish(text, args.output)
    caption = f"{facts['CPU']}, one thread, {facts['date (UTC)']}"
    by_class = class_figures(measured, masks, names)
    chart = write_chart(by_class, args.output.with_suffix(".png"), caption)
    if args.smoke:
        print("smoke run: every path exercised and every decode checked; timings not judged")
    print(f"\nwrote {args.output} and {chart} in {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    main(sys.argv[1:])
