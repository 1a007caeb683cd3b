"""The wide encoder's peak memory beyond its input and its container, per
stored run, on masks where almost every pixel is a run of its own: the
case where the run tables and the palette's own tables are largest
against the mask.

Each mask is generated and encoded (one thread) in a fresh process, whose
peak resident size is reset just before the call (bench/memory.py), so the
figure is what the process held at its fullest: the run tables, the
palette, the container and the ``bytes`` object it is copied into.

Twice: once with glibc's malloc told to map every block of 32 KiB or more
by itself, so that what the encoder frees leaves the process at once and
the figure is the most it held at one time; and once with malloc as it
comes, which keeps blocks of the tables' size on its heap once the
process has freed larger ones (NumPy's temporaries, making the mask), so
that memory the encoder freed may stay resident while it allocates the
container's copy. A process that encodes many masks reuses that memory.

    python3 bench/wide_memory.py [--smoke] [--output FILE]
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import numpy as np
from corpus import stored_runs
from memory import peak_of_call
from published import publish

import pykorvane

SHAPE = (512, 2048)
SMOKE_SHAPE = (64, 256)
PROBE_TIMEOUT_S = 600
#: Probes per case: malloc as it comes varies with the heap's layout.
PROBES = 3
#: Every block of a run table's chunk size or more mapped by itself (both
#: spellings of glibc's tunable).
MAPPED_BLOCKS = {
    "MALLOC_MMAP_THRESHOLD_": "32768",
    "GLIBC_TUNABLES": "glibc.malloc.mmap_threshold=32768",
}


@dataclass(frozen=True)
class MemoryCase:
    dtype: str
    #: "N": N values drawn from the type's whole range; "dense N": labels
    #: 0 .. N-1; "below N": values drawn from 0 .. N-1; "all": any value.
    values: str
    description: str


CASES = [
    MemoryCase("uint16", "all", "any value (65,536)"),
    MemoryCase("uint32", "4096", "4,096 values"),
    MemoryCase("uint32", "all", "any value (all but unique)"),
    MemoryCase("int64", "dense 262144", "labels 0 .. 262,143 (every run ~4 of a label)"),
    MemoryCase("uint64", "4096", "4,096 values"),
    MemoryCase("uint64", "below 1048576", "values below 2^20 (~0.63 M distinct)"),
    MemoryCase("uint64", "all", "any value (all but unique)"),
]


def make_mask(case: MemoryCase, shape: tuple[int, int]) -> np.ndarray:
    rng = np.random.default_rng(5)
    dtype = np.dtype(case.dtype)
    info = np.iinfo(dtype)
    kind, _, count = case.values.partition(" ")
    if kind == "all":
        return rng.integers(info.min, info.max, size=shape, dtype=dtype, endpoint=True)
    if kind in ("dense", "below"):
        return rng.integers(0, int(count), size=shape).astype(dtype)
    table = rng.integers(info.min, info.max, size=int(kind), dtype=dtype, endpoint=True)
    return table[rng.integers(0, table.size, size=shape)]


def probe(case: MemoryCase, shape: tuple[int, int]) -> dict[str, float]:
    """In the probe process: one encode's peak beyond input and container."""
    pixels = make_mask(case, shape)
    pykorvane.encode(np.zeros((16, 16), dtype=pixels.dtype), threads=1)
    holder: list[bytes] = []
    extra, method = peak_of_call(lambda: holder.append(pykorvane.encode(pixels, threads=1)))
    container = len(holder[0])
    runs = stored_runs(pixels)
    return {
        "runs": runs,
        "distinct": int(np.unique(pixels).size),
        "container": container,
        "per_run": (extra - container) / runs,
        "method": method,
    }


def run_probe(case: MemoryCase, shape: tuple[int, int], mapped: bool) -> dict[str, float]:
    command = [sys.executable, __file__, "--probe", case.dtype, case.values, *map(str, shape)]
    env = {**os.environ, **MAPPED_BLOCKS} if mapped else None
    done = subprocess.run(command, capture_output=True, text=True, timeout=PROBE_TIMEOUT_S, env=env)
    if done.returncode != 0:
        raise RuntimeError(f"memory probe of {case} failed:\n{done.stderr}")
    result: dict[str, float] = json.loads(done.stdout.strip().splitlines()[-1])
    return result


def memory_report(smoke: bool) -> list[str]:
    shape = SMOKE_SHAPE if smoke else SHAPE
    probes = 1 if smoke else PROBES
    lines = [
        "### Encoder memory",
        "",
        "Peak resident memory of one encode beyond the input and the container, per stored run, "
        f"on {shape[0]} x {shape[1]} masks of random values (almost every pixel a run of its own), "
        f"one thread, the most of {probes} fresh processes each; with every freed block leaving "
        "the process at once (the most the encoder held at one time) and with malloc as it comes:",
        "",
        "| dtype | values | distinct | bytes a run, blocks mapped | bytes a run, malloc as is |",
        "|---|---|--:|--:|--:|",
    ]
    methods = set()
    for case in CASES:
        runs = {
            mapped: [run_probe(case, shape, mapped) for _ in range(probes)]
            for mapped in (True, False)
        }
        methods.update(str(r["method"]) for probes in runs.values() for r in probes)
        distinct = int(runs[True][0]["distinct"])
        mapped, default = (max(r["per_run"] for r in runs[way]) for way in (True, False))
        lines.append(
            f"| {case.dtype} | {case.description} | {distinct:,} | {mapped:.1f} | {default:.1f} |"
        )
    lines += [
        "",
        f"- Measured by {', '.join(sorted(methods))}.",
        "- With malloc as is, memory the encoder freed may stay resident while the container is "
        "copied into its `bytes` object (glibc keeps blocks of the tables' size on its heap once "
        "the process has freed larger ones); a process encoding many masks reuses it.",
    ]
    return lines


def main(argv: Optional[list[str]] = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--smoke", action="store_true", help="small masks")
    parser.add_argument("--output", type=Path, help="also write the table to this file")
    parser.add_argument(
        "--probe", nargs=4, metavar=("DTYPE", "VALUES", "ROWS", "COLUMNS"), help=argparse.SUPPRESS
    )
    options = parser.parse_args(argv)
    if options.probe:
        dtype, values, rows, columns = options.probe
        print(json.dumps(probe(MemoryCase(dtype, values, ""), (int(rows), int(columns)))))
        return
    text = "\n".join(memory_report(options.smoke)) + "\n"
    publish(text, options.output, __file__, argv)


if __name__ == "__main__":
    main(sys.argv[1:])
