"""The benchmark's written results: a Markdown report for people and a JSON
file of every raw number for tools (not kept in git: the report and the plot
are the record)."""

from __future__ import annotations

import json
from dataclasses import asdict, dataclass, field
from pathlib import Path
from typing import Any, Callable, Optional, Sequence

import numpy as np
import queries
import regions
from corpus import Mask
from memory import MemoryResult
from queries import QueryTimes
from regions import RegionTimes
from scaling import OPERATIONS, WORKER_COUNTS, ScalingSamples
from summary import Aggregate, Comparison, Latency
from timing import Timings

MIB = 2**20


@dataclass(frozen=True)
class Results:
    """Everything one run measured, and what it was measured on."""

    machine: dict[str, str]
    settings: dict[str, Any]
    corpus: list[Mask]
    overall: dict[str, Aggregate]
    typical: dict[str, Aggregate]  # without the incompressible worst case
    by_category: dict[str, dict[str, Aggregate]]  # category -> codec -> aggregate
    binary: dict[str, Aggregate]
    class_comparisons: list[Comparison]  # by class, then without noise, then all
    run_comparisons: list[Comparison]  # one per mask of the cost per run
    large_mask: Mask
    large: dict[str, Aggregate]  # pykorvane and numpy copy on large_mask
    timings: Timings
    latency_timings: Timings
    latency: dict[str, list[Latency]]
    scaling: dict[str, ScalingSamples]
    scaling_mask_pixels: int
    memory: list[MemoryResult]
    notes: list[str]
    queries: QueryTimes = field(default_factory=dict)  # counts vs decode + bincount
    regions: RegionTimes = field(default_factory=dict)  # regions of large_mask vs all of it
    regions_load_average: str = ""


def table(headers: Sequence[str], rows: Sequence[Sequence[str]]) -> str:
    lines = [
        "| " + " | ".join(headers) + " |",
        "|" + "|".join("---" if i == 0 else "--:" for i in range(len(headers))) + "|",
    ]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def number(value: Optional[float], digits: int = 3) -> str:
    if value is None:
        return "-"
    return f"{value:.{digits}g}" if abs(value) < 10**digits else f"{value:.0f}"


def ratio(value: float) -> str:
    return f"{value:.4f}" if value < 1 else f"{value:.3f}"


def machine_section(results: Results) -> str:
    rows = [[key, value] for key, value in results.machine.items()]
    rows += [[key, str(value)] for key, value in results.settings.items()]
    return "## Machine and settings\n\n" + table(["", ""], rows)


def corpus_section(masks: list[Mask]) -> str:
    rows = [
        [
            m.name,
            m.category,
            f"{m.pixels.shape[0]}x{m.pixels.shape[1]}",
            str(len(np.unique(m.pixels))),
            f"{m.runs:,}",
        ]
        for m in masks
    ]
    total = sum(m.pixel_count for m in masks)
    return f"## Corpus\n\n{len(masks)} masks, {total / 1e6:.3g} Mpixels.\n\n" + table(
        ["mask", "class", "height x width", "distinct values", "stored runs"], rows
    )


def throughput_rows(summaries: dict[str, Aggregate]) -> list[list[str]]:
    return [
        [
            name,
            ratio(a.size_ratio),
            number(a.encode_gps),
            number(a.decode_gps),
            number(a.decode_into_gps),
        ]
        for name, a in summaries.items()
    ]


THROUGHPUT_HEADERS = [
    "codec",
    "size / raw",
    "encode GP/s",
    "decode GP/s (new array)",
    "decode GP/s (reused output)",
]


def overall_section(results: Results) -> str:
    return (
        "## Size and speed over the whole corpus\n\n"
        "Size: total compressed bytes over total raw bytes. Speed: 10^9 pixels per second, "
        "total pixels over the sum of per-mask median times, one thread. "
        '"-": the codec cannot decode into an existing array.\n\n'
        + table(THROUGHPUT_HEADERS, throughput_rows(results.overall))
    )


def typical_section(results: Results) -> str:
    return (
        "## Size and speed over typical masks (noise masks left out)\n\n"
        "The same without the noise masks, whose every pixel is a run of its own and "
        "whose time can dominate the totals of a run-length codec.\n\n"
        + table(THROUGHPUT_HEADERS, throughput_rows(results.typical))
    )


def category_section(results: Results) -> str:
    categories = list(results.by_category)
    codecs = list(results.overall)
    parts = ["## By kind of mask"]
    views: list[tuple[str, Callable[[Aggregate], str]]] = [
        ("Size / raw", lambda a: ratio(a.size_ratio)),
        ("Encode GP/s", lambda a: number(a.encode_gps)),
        ("Decode GP/s (new array)", lambda a: number(a.decode_gps)),
    ]
    for title, pick in views:
        rows = [
            [codec]
            + [
                pick(results.by_category[c][codec]) if codec in results.by_category[c] else "-"
                for c in categories
            ]
            for codec in codecs
        ]
        parts.append(f"### {title}\n\n" + table(["codec", *categories], rows))
    return "\n\n".join(parts)


def binary_section(results: Results) -> str:
    return "## Binary masks only (values 0 and 1, where pycocotools RLE applies)\n\n" + table(
        THROUGHPUT_HEADERS, throughput_rows(results.binary)
    )


def latency_section(results: Results) -> str:
    sides = sorted({lat.side for lats in results.latency.values() for lat in lats})
    headers = ["codec"]
    for side in sides:
        headers += [
            f"{side}² encode",
            f"{side}² decode",
            f"{side}² decode into",
            f"{side}² round trip",
        ]
    rows = []
    for codec, lats in results.latency.items():
        by_side = {lat.side: lat for lat in lats}
        row = [codec]
        for side in sides:
            lat = by_side.get(side)
            row += (
                [
                    number(lat.encode_us),
                    number(lat.decode_us),
                    number(lat.decode_into_us),
                    number(lat.round_trip_us),
                ]
                if lat
                else ["-"] * 4
            )
        rows.append(row)
    return (
        "## Per-call latency on small masks (microseconds, through Python)\n\n"
        "Round trip: encode plus decode into a new array.\n\n" + table(headers, rows)
    )


def memory_section(results: Results) -> str:
    rows = [
        [
            r.codec,
            r.mask,
            f"{r.mask_bytes / MIB:.1f}",
            f"{r.container_bytes / MIB:.3f}",
            f"{r.runs:,}",
            f"{r.encode_extra_bytes / MIB:.1f}",
            f"{(r.encode_extra_bytes - r.container_bytes) / r.runs:.1f}",
            f"{r.decode_extra_bytes / MIB:.1f}",
        ]
        for r in results.memory
    ]
    methods = sorted({r.method for r in results.memory})
    return (
        "## Peak extra memory of one call (MiB)\n\n"
        f"Measured in a fresh process per call ({', '.join(methods)}): peak resident size "
        "during the call minus resident size before it, after a warm-up call on a tiny "
        "mask. Encode includes the container, decode includes the new output array; "
        "bytes per run is the encode's extra memory beyond its container over the "
        "mask's stored runs.\n\n"
        + table(
            [
                "codec",
                "mask",
                "mask",
                "container",
                "stored runs",
                "encode extra",
                "encode bytes/run",
                "decode extra",
            ],
            rows,
        )
    )


def scaling_section(results: Results) -> str:
    pixels = results.scaling_mask_pixels
    rows = []
    for codec, samples in results.scaling.items():
        row = [codec]
        for operation in OPERATIONS:
            if operation not in samples.times:
                row += ["-"] * 3
                continue
            row += [
                number(pixels / samples.median_ns(operation, workers)) for workers in WORKER_COUNTS
            ]
            row.append(f"{samples.speedup(operation):.2f}x")
        rows.append(row)
    headers = ["codec"]
    for operation in OPERATIONS:
        name = operation.replace("_", " ")
        headers += [f"{name} 1 thread", f"{name} 2 threads", f"{name} speedup"]
    return (
        "## Scaling with threads (GP/s)\n\n"
        f"A batch of {results.settings['scaling batch']} shared out by a thread pool of 1, "
        "then 2 threads (fast codecs run the batch several times over, so each measurement "
        "lasts at least 0.2 s); speedup is the throughput with 2 threads over 1. "
        "Decoding into new arrays also waits on the kernel's page faults, which the threads "
        "of a process share.\n\n" + table(headers, rows)
    )


def comparison_rows(comparisons: list[Comparison]) -> list[list[str]]:
    def times(value: Optional[float]) -> str:
        return "-" if value is None else f"{value:.2f}x"

    return [
        [
            c.scope,
            str(c.masks),
            f"{c.runs:,}",
            f"{times(c.encode_over_peer)} ({c.encode_peer})",
            f"{times(c.decode_over_peer)} ({c.decode_peer})",
            times(c.encode_over_copy),
            times(c.decode_over_copy),
            times(c.decode_into_over_copy),
            f"{c.encode_ns_per_run:.2f}",
            f"{c.decode_ns_per_run:.2f}",
        ]
        for c in comparisons
    ]


COMPARISON_HEADERS = [
    "masks",
    "stored runs",
    "encode / fastest peer",
    "decode / fastest peer",
    "encode / copy",
    "decode / copy",
    "decode into reused / copyto",
    "encode ns/run",
    "decode ns/run",
]


def comparison_section(results: Results) -> str:
    return (
        "## pykorvane against the fastest general-purpose compressor, by class\n\n"
        "Speed of pykorvane over the speed of the fastest of blosc2 lz4, lz4 frame and "
        "zstd 1 on the same masks (named beside each figure), and over numpy's copy; above "
        "1 pykorvane is faster. Decode means pykorvane.decode into a new array, against the "
        "peer's decode and against a copy into a new array; decode into reused passes "
        "`out=` and is set against np.copyto into a reused array. A stored run is a run of "
        "the first row or a changed run of a later row; ns/run is the total median time "
        "over the total stored runs.\n\n"
        + table(["class", *COMPARISON_HEADERS], comparison_rows(results.class_comparisons))
        + "\n\n### The masks of the cost per run\n\n"
        "Noise of 256 values and binary noise from `numpy.random.default_rng(7)`, and "
        "blocks of 3x5 pixels valued by a hash of their diagonal, each 1024x1024.\n\n"
        + table(["mask", *COMPARISON_HEADERS], comparison_rows(results.run_comparisons))
    )


def large_section(results: Results) -> str:
    if "pykorvane" not in results.large or "numpy copy" not in results.large:
        return ""
    subject, copy = results.large["pykorvane"], results.large["numpy copy"]
    rows = [
        [
            "new array",
            number(subject.decode_gps),
            number(copy.decode_gps),
            f"{subject.decode_gps / copy.decode_gps:.2f}x",
        ]
    ]
    if subject.decode_into_gps is not None and copy.decode_into_gps is not None:
        rows.append(
            [
                "reused output",
                number(subject.decode_into_gps),
                number(copy.decode_into_gps),
                f"{subject.decode_into_gps / copy.decode_into_gps:.2f}x",
            ]
        )
    mask = results.large_mask
    return (
        "## Decoding a large, mostly uniform mask\n\n"
        f"{mask.name}: {mask.pixel_count / 1e6:.0f} Mpixels, {mask.runs:,} stored runs, "
        f"container {100 * subject.size_ratio:.2f}% of raw. GP/s, median of the repeats: "
        "pykorvane.decode against numpy's copy into an array of the same size.\n\n"
        + table(["output", "pykorvane GP/s", "numpy copy GP/s", "pykorvane / copy"], rows)
    )


def notes_section(results: Results) -> str:
    notes = results.notes + [
        "Repeats are interleaved: each visits every mask with every codec, the codec order "
        "rotating, and figures are medians. On the corpus a repeat times each call as the "
        "mean of back-to-back calls lasting about 10 ms (one call where one takes longer). "
        "Every decode is compared with its source.",
        "OpenCV and blosc2 are pinned to one thread; parallelism is measured only in the "
        "thread-scaling table.",
        "pycocotools encode includes the conversion to Fortran order it requires; its size "
        "counts the counts string plus 8 bytes for the size field.",
        "zstd, lz4 and blosc2 decode into a new bytes object viewed as an array (no copy).",
    ]
    return "## Notes\n\n" + "\n".join(f"- {note}" for note in notes)


def markdown(results: Results) -> str:
    sections = [
        "# pykorvane benchmark",
        machine_section(results),
        comparison_section(results),
        queries.section(results.corpus, results.queries),
        overall_section(results),
        typical_section(results),
        large_section(results),
        regions.section(results.large_mask, results.regions, results.regions_load_average),
        latency_section(results),
        memory_section(results),
        scaling_section(results),
        category_section(results),
        binary_section(results),
        corpus_section(results.corpus),
        notes_section(results),
    ]
    return "\n\n".join(s for s in sections if s) + "\n"


def raw_numbers(results: Results) -> dict[str, Any]:
    def timings(raw: Timings) -> dict[str, Any]:
        return {
            codec: {mask: asdict(s) for mask, s in by_mask.items()}
            for codec, by_mask in raw.items()
        }

    return {
        "machine": results.machine,
        "settings": results.settings,
        "corpus": [
            {"name": m.name, "category": m.category, "shape": list(m.pixels.shape), "runs": m.runs}
            for m in results.corpus
        ],
        "overall": {k: asdict(v) for k, v in results.overall.items()},
        "typical": {k: asdict(v) for k, v in results.typical.items()},
        "by_category": {
            c: {k: asdict(v) for k, v in a.items()} for c, a in results.by_category.items()
        },
        "binary": {k: asdict(v) for k, v in results.binary.items()},
        "latency_us": {k: [asdict(lat) for lat in v] for k, v in results.latency.items()},
        "scaling": {
            k: {
                "mask_pixels": results.scaling_mask_pixels,
                **asdict(v),
                "speedup": {op: v.speedup(op) for op in v.times},
            }
            for k, v in results.scaling.items()
        },
        "memory": [asdict(r) for r in results.memory],
        "comparisons": [asdict(c) for c in results.class_comparisons + results.run_comparisons],
        "large": {
            "mask": results.large_mask.name,
            **{k: asdict(v) for k, v in results.large.items()},
        },
        "notes": results.notes,
        "counts_vs_decode_bincount_ns": results.queries,
        "regions_median_ns": results.regions,
        "raw_timings_ns": timings(results.timings),
        "raw_latency_ns": timings(results.latency_timings),
    }


def write_reports(results: Results, folder: Path) -> list[Path]:
    folder.mkdir(parents=True, exist_ok=True)
    md_path, json_path = folder / "results.md", folder / "results.json"
    md_path.write_text(markdown(results))
    json_path.write_text(json.dumps(raw_numbers(results), indent=1) + "\n")
    return [md_path, json_path]
