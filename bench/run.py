"""Benchmark of pykorvane against the codecs masks are stored with today.

    python bench/run.py                  # full run, results in bench/results/
    python bench/run.py --smoke          # tiny masks, one repeat: checks, no timing judged
    python bench/run.py --corpus DIR     # add your own .png/.npy masks
    python bench/run.py --codecs zstd png --repeat 3
    python bench/compare.py facea9e      # cost per run beside another commit's build

Writes results.md (tables), results.json (every raw number; not kept in git)
and results.png (size against speed) to the output folder. Exits with an
error as soon as any codec decodes a mask into anything but the original.
"""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path
from typing import Any, Callable

import compare
import corpus
import machine
import memory
import peers
import plot
import queries
import regions
import report
import scaling
import summary
import timing
from corpus import NOISE, Mask
from peers import SUBJECT
from tqdm import tqdm

DEFAULT_REPEATS = 5
SMOKE_REPEATS = 1
DEFAULT_OUTPUT = corpus.REPO_ROOT / "bench" / "results"


def parse_arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument(
        "--smoke",
        action="store_true",
        help="tiny masks and one repeat, to check that every path works",
    )
    parser.add_argument(
        "--output",
        type=Path,
        default=DEFAULT_OUTPUT,
        help=f"folder for results.md/.json/.png (default {DEFAULT_OUTPUT})",
    )
    parser.add_argument(
        "--corpus", type=Path, metavar="DIR", help="also measure the .png and .npy masks under DIR"
    )
    parser.add_argument(
        "--corpus-only",
        action="store_true",
        help="measure only the masks of --corpus, no synthetic ones",
    )
    parser.add_argument(
        "--repeat",
        type=int,
        metavar="N",
        help=f"interleaved repeats (default {DEFAULT_REPEATS}, smoke {SMOKE_REPEATS})",
    )
    parser.add_argument(
        "--codecs",
        nargs="+",
        metavar="NAME",
        help="only codecs whose name contains one of these (numpy copy always runs)",
    )
    args = parser.parse_args(argv)
    if args.corpus_only and args.corpus is None:
        parser.error("--corpus-only needs --corpus DIR")
    if args.repeat is None:
        args.repeat = SMOKE_REPEATS if args.smoke else DEFAULT_REPEATS
    if args.repeat < 1:
        parser.error("--repeat must be at least 1")
    return args


def gather_masks(args: argparse.Namespace, notes: list[str]) -> list[Mask]:
    masks = [] if args.corpus_only else corpus.synthetic_corpus(args.smoke)
    if args.corpus is not None:
        user_masks, user_notes = corpus.load_user_corpus(args.corpus)
        masks += user_masks
        notes += user_notes
    if not masks:
        sys.exit("no masks to measure")
    return masks


def progress(description: str, total: int) -> tuple["tqdm[Any]", Callable[[], None]]:
    # disable=None: no bar when stderr is not a terminal (logs, CI).
    bar: "tqdm[Any]" = tqdm(
        total=total, desc=description, unit="step", leave=False, file=sys.stderr, disable=None
    )

    def advance() -> None:
        bar.update(1)

    return bar, advance


def by_category(
    timings: timing.Timings, masks: list[Mask], codecs: list[peers.Codec]
) -> dict[str, dict[str, summary.Aggregate]]:
    categories = list(dict.fromkeys(m.category for m in masks))
    return {
        category: summary.aggregates(timings, [m for m in masks if m.category == category], codecs)
        for category in categories
    }


def comparisons(
    timings: timing.Timings,
    masks: list[Mask],
    codecs: list[peers.Codec],
    scopes: dict[str, list[Mask]],
) -> list[summary.Comparison]:
    found = (
        summary.compare(scope, summary.aggregates(timings, chosen, codecs))
        for scope, chosen in scopes.items()
    )
    return [c for c in found if c is not None]


def memory_probes(codecs: list[peers.Codec], smoke: bool) -> list[tuple[peers.Codec, Mask]]:
    """Every codec on a typical large mask, and pykorvane also on a mask of
    many short rows and on one of a single long row, where per-row and
    per-run costs show."""
    masks = corpus.memory_probe_masks(smoke)
    probes = [(c, masks["binary" if c.binary_only else "general"]) for c in codecs]
    shapes = (corpus.many_rows_mask(smoke), corpus.one_row_mask(smoke))
    return probes + [(c, mask) for c in codecs if c.name == SUBJECT for mask in shapes]


def measure(
    args: argparse.Namespace,
    codecs: list[peers.Codec],
    masks: list[Mask],
    notes: list[str],
    machine_facts: dict[str, str],
) -> report.Results:
    repeats = args.repeat
    bar, advance = progress("corpus", repeats * len(masks) * len(codecs))
    with bar:
        timings = timing.measure_corpus(codecs, masks, repeats, args.smoke, advance)
    large = corpus.large_mask(args.smoke)
    large_codecs = [c for c in codecs if c.name in (SUBJECT, peers.COPY)]
    bar, advance = progress("large mask", repeats * len(large_codecs))
    with bar:
        large_timings = timing.measure_corpus(large_codecs, [large], repeats, args.smoke, advance)
    bar, advance = progress("regions", regions.DEFAULT_REPEATS)
    with bar:
        region_times = regions.measure_regions(large, regions.DEFAULT_REPEATS, args.smoke, advance)
    regions_load_average = machine.load_average()
    small = corpus.latency_masks()
    bar, advance = progress("small masks", repeats * len(small) * len(codecs))
    with bar:
        latency_timings = timing.measure_latency(codecs, small, repeats, args.smoke, advance)
    batch = corpus.scaling_batch(args.smoke)
    bar, advance = progress("threads", repeats * len(codecs))
    with bar:
        scaled = scaling.measure_scaling(codecs, batch, repeats, args.smoke, advance)
    bar, advance = progress("counts", repeats)
    with bar:
        query_times = queries.measure_queries(masks, repeats, advance)
    probes = memory_probes(codecs, args.smoke)
    bar, advance = progress("memory", len(probes))
    with bar:
        memory_results = memory.measure_memory(probes, advance)

    general = [c for c in codecs if not c.binary_only]
    typical_masks = [m for m in masks if m.category != NOISE]
    categories = by_category(timings, masks, general)
    binary_masks = [m for m in masks if m.pixels.max(initial=0) <= 1]
    first = batch[0].pixels.shape
    settings = {
        "command": " ".join(["python", "bench/run.py", *sys.argv[1:]]),
        "smoke": args.smoke,
        "repeats": repeats,
        "scaling batch": f"{len(batch)} masks of {first[0]}x{first[1]}",
    }
    scopes = {category: [m for m in masks if m.category == category] for category in categories}
    scopes.update({"all but noise": typical_masks, "all": masks})
    per_run = {name: [m for m in masks if m.name == name] for name in corpus.per_run_names(masks)}
    return report.Results(
        machine={**machine_facts, "load average at end": machine.load_average()},
        settings=settings,
        corpus=masks,
        overall=summary.aggregates(timings, masks, general),
        typical=summary.aggregates(timings, typical_masks, general),
        by_category=categories,
        binary=summary.aggregates(timings, binary_masks, codecs),
        class_comparisons=comparisons(timings, masks, general, scopes),
        run_comparisons=comparisons(timings, masks, general, per_run),
        large_mask=large,
        large=summary.aggregates(large_timings, [large], large_codecs),
        timings=timings,
        latency_timings=latency_timings,
        latency=summary.latencies(latency_timings, small),
        scaling=scaled,
        scaling_mask_pixels=batch[0].pixel_count,
        memory=memory_results,
        notes=notes,
        queries=query_times,
        regions=region_times,
        regions_load_average=regions_load_average,
    )


def smoke_side_by_side(output: Path) -> Path:
    """The side-by-side machinery of compare.py, with this build in both
    workers: everything but installing another commit."""
    masks = [recipe.make() for recipe in corpus.smoke_recipes()[-3:]]
    builds = [compare.current_build("first"), compare.current_build("second")]
    compare.compare_builds(builds, masks, repeats=1, smoke=True)
    path = output / "side-by-side-smoke.md"
    path.write_text(compare.markdown(builds, masks, repeats=1))
    return path


def main(argv: list[str]) -> None:
    started = time.monotonic()
    args = parse_arguments(argv)
    codecs, notes = peers.available_codecs(args.codecs)
    for note in notes:
        print(f"note: {note}", file=sys.stderr)
    masks = gather_masks(args, notes)
    machine_facts = machine.describe(corpus.REPO_ROOT)
    results = measure(args, codecs, masks, notes, machine_facts)
    written = report.write_reports(results, args.output)
    caption = f"{results.machine['CPU']}, {results.machine['cores (nproc)']} cores"
    corpora = {
        "whole corpus": results.overall,
        "typical masks (no noise)": results.typical,
        "binary masks": results.binary,
    }
    written.append(
        plot.write_plot(
            {k: v for k, v in corpora.items() if v}, args.output / "results.png", caption
        )
    )
    if args.smoke:
        written.append(smoke_side_by_side(args.output))
        print("smoke run: every path exercised and every decode checked; timings not judged")
    else:
        print(report.comparison_section(results))
    print(
        f"\nwrote {', '.join(str(path) for path in written)} in {time.monotonic() - started:.0f} s"
    )


if __name__ == "__main__":
    main(sys.argv[1:])
