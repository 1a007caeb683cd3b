"""How a codec's throughput grows when several Python threads call it at
once: a batch of independent masks is shared out by a thread pool of one and
then of several workers. Only codecs that let go of the interpreter lock while
they work can gain, and decoding into new arrays also meets the kernel's
page-fault path, which threads of one process share.
"""

from __future__ import annotations

import math
import statistics
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import Any, Callable, Optional

import numpy as np
from corpus import Mask, MaskArray
from peers import Codec
from timing import check_decoded, collector_paused, rotated

WORKER_COUNTS = (1, 2)
OPERATIONS = ("encode", "decode", "decode_into")
# A measured batch lasts at least this long on one thread, so that thread
# start-up and scheduling noise stay small against it; fast codecs run the
# masks of the batch several times over.
MIN_BATCH_NS = 200_000_000
SMOKE_MIN_BATCH_NS = 1_000_000


@dataclass
class ScalingSamples:
    """Wall time in nanoseconds of the whole batch, per operation and worker
    count, and how many masks the batch held."""

    masks: int = 0
    times: dict[str, dict[int, list[float]]] = field(default_factory=dict)

    def add(self, operation: str, workers: int, ns: float) -> None:
        self.times.setdefault(operation, {}).setdefault(workers, []).append(ns)

    def median_ns(self, operation: str, workers: int) -> float:
        return float(statistics.median(self.times[operation][workers]))

    def speedup(self, operation: str) -> Optional[float]:
        """Throughput with the most workers over throughput with one."""
        if operation not in self.times:
            return None
        return self.median_ns(operation, WORKER_COUNTS[0]) / self.median_ns(
            operation, WORKER_COUNTS[-1]
        )


class BatchTasks:
    """The three operations of one codec on one mask each, by batch index.
    Results are dropped at once, as a consumer of a stream of masks would."""

    def __init__(self, codec: Codec, batch: list[Mask]) -> None:
        self.codec = codec
        self.pixels = [mask.pixels for mask in batch]
        self.encoded = [codec.encode(p) for p in self.pixels]
        self.outputs = threading.local()  # one reused output per thread

    def encode(self, index: int) -> None:
        self.codec.encode(self.pixels[index % len(self.pixels)])

    def decode(self, index: int) -> None:
        source = self.pixels[index % len(self.pixels)]
        self.codec.decode(self.encoded[index % len(self.pixels)], source.shape)

    def decode_into(self, index: int) -> None:
        assert self.codec.decode_into is not None
        source = self.pixels[index % len(self.pixels)]
        out: Optional[MaskArray] = getattr(self.outputs, "array", None)
        if out is None or out.shape != source.shape:
            out = self.outputs.array = np.zeros_like(source)
        self.codec.decode_into(self.encoded[index % len(self.pixels)], out)

    def operations(self) -> list[str]:
        return [op for op in OPERATIONS if op != "decode_into" or self.codec.decode_into]

    def check(self, batch: list[Mask]) -> None:
        for mask, encoded in zip(batch, self.encoded):
            check_decoded(self.codec.name, mask, self.codec.decode(encoded, mask.pixels.shape))
            if self.codec.decode_into is not None:
                out = np.zeros_like(mask.pixels)
                self.codec.decode_into(encoded, out)
                check_decoded(self.codec.name, mask, out)


def run_batch(pool: ThreadPoolExecutor, task: Callable[[int], Any], count: int) -> int:
    start = time.perf_counter_ns()
    for _ in pool.map(task, range(count)):
        pass
    return time.perf_counter_ns() - start


def batch_lengths(
    tasks: BatchTasks, pool: ThreadPoolExecutor, masks: int, min_ns: int
) -> dict[str, int]:
    """Masks per measured batch for each operation: whole rounds of the batch
    enough to last `min_ns` on one thread."""
    lengths = {}
    for operation in tasks.operations():
        once = run_batch(pool, getattr(tasks, operation), masks)
        lengths[operation] = masks * max(1, math.ceil(min_ns / max(once, 1)))
    return lengths


def measure_scaling(
    codecs: list[Codec], batch: list[Mask], repeats: int, smoke: bool, advance: Callable[[], None]
) -> dict[str, ScalingSamples]:
    usable = [c for c in codecs if all(c.applies_to(m.pixels) for m in batch)]
    tasks = {c.name: BatchTasks(c, batch) for c in usable}
    for codec_tasks in tasks.values():
        codec_tasks.check(batch)
    samples = {c.name: ScalingSamples() for c in usable}
    pools = {workers: ThreadPoolExecutor(workers) for workers in WORKER_COUNTS}
    min_ns = SMOKE_MIN_BATCH_NS if smoke else MIN_BATCH_NS
    try:
        lengths = {
            name: batch_lengths(t, pools[1], len(batch), min_ns) for name, t in tasks.items()
        }
        with collector_paused():
            for turn in range(repeats):
                for codec in rotated(usable, turn):
                    for operation, count in lengths[codec.name].items():
                        for workers, pool in pools.items():
                            task = getattr(tasks[codec.name], operation)
                            ns = run_batch(pool, task, count)
                            samples[codec.name].add(operation, workers, ns / count)
                    advance()
    finally:
        for pool in pools.values():
            pool.shutdown()
    for codec_samples in samples.values():
        codec_samples.masks = len(batch)
    return samples
