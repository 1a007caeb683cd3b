"""A whole-slide mask: 50,000 x 50,000 pixels (2.5 GB) with a few hundred blobs.

Encoding and decoding it on one thread and on two, and counting its values
from the container, each in a fresh process, so that its peak resident size
(ru_maxrss) belongs to that one call: it is set beside what the call must
hold anyway, the mask and the container, above the interpreter's own size
before either existed. Every container must be the one-thread container, and
every decoded mask must encode back to it (an encoding is lossless, so only
the mask itself does). The mask is generated blob by blob in place: no
temporary beyond the largest blob's box. The default pixel limit refuses
such a mask, which the run shows; max_pixels=None reads it.

    python bench/whole_slide.py [--smoke] [--out FILE]

The figures are measurements only; nothing here judges them.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Any, Callable, Optional

import numpy as np
from memory import reset_peak, status_kib
from published import publish
from threads import BLOB_COUNT, load_now, paint_blobs

import pykorvane

SIDE = 50_000
SMOKE_SIDE = 1_500
MIB = 2**20
KIB = 1024
WARM_UP_SHAPE = (16, 16)
#: The probes run one after another: two masks of 2.5 GB at once would
#: crowd a small machine and each other's figures.
PROBES = (("encode", 1), ("encode", 2), ("decode", 1), ("decode", 2), ("counts", None))


def status_bytes(field: str) -> int:
    return status_kib(field) * KIB


def resident_bytes() -> int:
    """The process's resident size now."""
    return status_bytes("VmRSS")


def peak_bytes(reset: bool) -> int:
    """The peak since reset_peak, or over the process's life (ru_maxrss)."""
    if reset:
        return status_bytes("VmHWM")
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * KIB


def slide(side: int) -> np.ndarray:
    """The mask, resident: every page written, as a slide's mask read from
    somewhere would be."""
    mask = np.empty((side, side), np.uint8)
    mask.fill(0)
    return paint_blobs(mask, BLOB_COUNT, seed=7)


def measured(call: Callable[[], Any]) -> tuple[Any, dict[str, Any]]:
    """call's result, with its time and the process's peak resident size
    while it ran (over the process's life where no reset is possible)."""
    reset = reset_peak()
    before = resident_bytes()
    start = time.perf_counter()
    result = call()
    seconds = time.perf_counter() - start
    peak = peak_bytes(reset)
    return result, {
        "seconds": seconds,
        "before": before,
        "peak": peak,
        "maxrss": peak_bytes(reset=False),
        "peak method": "VmHWM after a reset" if reset else "ru_maxrss",
    }


def probe(
    operation: str, threads: Optional[int], side: int, container_path: Path
) -> dict[str, Any]:
    """One call in this process, with its time and memory."""
    # Code and tables a first call pages in are no cost of the call.
    tiny = pykorvane.encode(np.zeros(WARM_UP_SHAPE, np.uint8), threads=threads)
    pykorvane.decode(tiny, threads=threads)
    pykorvane.counts(tiny)
    found: dict[str, Any] = {"operation": operation, "threads": threads}
    if operation == "encode":
        mask = slide(side)
        container, figures = measured(lambda: pykorvane.encode(mask, threads=threads))
        found.update(figures, mask=mask.nbytes, container=len(container), output=len(container))
        found["sha256"] = hashlib.sha256(container).hexdigest()
        if threads == 1:
            container_path.write_bytes(container)
        return found
    data = container_path.read_bytes()
    if operation == "decode":
        decoded, figures = measured(
            lambda: pykorvane.decode(data, max_pixels=None, threads=threads)
        )
        found.update(figures, mask=decoded.nbytes, container=len(data), output=decoded.nbytes)
        found["same"] = pykorvane.encode(decoded, threads=threads) == data
        return found
    counts, figures = measured(lambda: pykorvane.counts(data, max_pixels=None))
    found.update(figures, mask=0, container=len(data), output=counts.nbytes)
    present = set(np.flatnonzero(counts).tolist())
    found["same"] = int(counts.sum()) == side * side and present == set(
        pykorvane.labels(data).tolist()
    )
    return found


def run_probe(
    operation: str, threads: Optional[int], side: int, container_path: Path
) -> dict[str, Any]:
    argv = [sys.executable, __file__, "--probe", operation, "--side", str(side)]
    argv += ["--container", str(container_path)]
    if threads is not None:
        argv += ["--threads", str(threads)]
    done = subprocess.run(argv, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"{operation} probe failed:\n{done.stderr[-3000:]}")
    found: dict[str, Any] = json.loads(done.stdout)
    return found


def mib(size: int) -> str:
    return f"{size / MIB:,.1f}"


def refusals(container_path: Path) -> list[str]:
    """What the readers say with their default limit."""
    lines = []
    for call in (pykorvane.read, lambda path: pykorvane.decode(Path(path).read_bytes())):
        try:
            call(container_path)
        except pykorvane.DecompressionBombError as error:
            lines.append(str(error).replace(str(container_path), "slide.kvrn"))
        else:
            raise RuntimeError("the default limit let the whole mask through")
    return lines


def report(side: int, found: list[dict[str, Any]], refused: list[str], load: str) -> str:
    rows = [
        "| call | threads | seconds | peak MiB | ru_maxrss MiB | mask + container MiB "
        "| resident before MiB | new during the call MiB | beyond its result MiB |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for probe_found in found:
        new = probe_found["peak"] - probe_found["before"]
        threads = probe_found["threads"] if probe_found["threads"] is not None else "-"
        rows.append(
            f"| {probe_found['operation']} | {threads} | {probe_found['seconds']:.2f} "
            f"| {mib(probe_found['peak'])} | {mib(probe_found['maxrss'])} "
            f"| {mib(probe_found['mask'] + probe_found['container'])} "
            f"| {mib(probe_found['before'])} | {mib(new)} "
            f"| {mib(new - probe_found['output'])} |"
        )
    return "\n".join(
        [
            "## A whole-slide mask",
            "",
            f"{side:,} x {side:,} pixels ({mib(side * side)} MiB) with {BLOB_COUNT} blobs, "
            f"max_pixels=None; each call in a fresh process, one at a time. Load (1 min) at "
            f"the start: {load}. The containers of every count were identical, and each "
            "decoded mask encoded back to the container. Peak is the process's peak resident "
            f"size during the call ({found[0]['peak method']}), interpreter and inputs "
            "included, beside the process's ru_maxrss (which the reset, where there is one, "
            "also lowers); what the call added to the resident size before it is shown whole "
            "and beyond its result (the container of an encode, the mask of a decode).",
            "",
            *rows,
            "",
            f"With a limit of {pykorvane.MAX_PIXELS:,} pixels (`pykorvane.MAX_PIXELS`, "
            f"by default {pykorvane.DEFAULT_MAX_PIXELS:,}):",
            "",
            *(f"- `{line}`" for line in refused),
        ]
    )


def main(argv: Optional[list[str]] = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--smoke", action="store_true", help="a small mask, to check the paths")
    parser.add_argument("--out", type=Path, help="also write the report to this file")
    parser.add_argument("--probe", choices=("encode", "decode", "counts"), help=argparse.SUPPRESS)
    parser.add_argument("--threads", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--side", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--container", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.probe is not None:
        print(json.dumps(probe(args.probe, args.threads, args.side, args.container)))
        return
    side = SMOKE_SIDE if args.smoke else SIDE
    load = load_now()
    with tempfile.TemporaryDirectory() as folder:
        container_path = Path(folder) / "slide.kvrn"
        found = []
        for operation, threads in PROBES:
            print(f"{operation}, threads={threads} ...", file=sys.stderr)
            found.append(run_probe(operation, threads, side, container_path))
        digests = {probe_found["sha256"] for probe_found in found if "sha256" in probe_found}
        if len(digests) != 1:
            raise RuntimeError("the containers of one and two threads differ")
        if not all(probe_found.get("same", True) for probe_found in found):
            raise RuntimeError("a decoded mask or its counts differ from the mask's")
        if args.smoke:
            # The mask is within the default limit: the refusal is shown by one it is not within.
            pykorvane.MAX_PIXELS = side * side - 1
        refused = refusals(container_path)
    text = report(side, found, refused, load)
    publish(text, args.out, __file__, argv)


if __name__ == "__main__":
    main()
