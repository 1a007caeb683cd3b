"""Running one job per file on a pool of threads, with a progress bar.

Threads suffice: the codec, zlib and file I/O release the interpreter lock.
"""

from __future__ import annotations

import enum
import os
import sys
from collections import Counter
from concurrent.futures import Future, ThreadPoolExecutor, as_completed
from pathlib import Path
from typing import Callable, Sequence

from tqdm import tqdm

from pykorvane.cli.failures import (
    EXPECTED_FAILURES,
    FileFailure,
    describe_failure,
    internal_error_text,
    shown_name,
)


class Outcome(enum.Enum):
    DONE = "done"
    SKIPPED = "skipped"
    FAILED = "failed"


def core_count() -> int:
    """The cores this process may run on (its affinity, where the system
    tells), which a container or taskset may hold below the machine's."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0)) or 1
    return os.cpu_count() or 1


def default_jobs() -> int:
    """One thread per core: the work is CPU-bound once files are cached."""
    return core_count()


def _run_one(job: Callable[[Path], Outcome], path: Path) -> tuple[Outcome, str]:
    try:
        return job(path), ""
    except FileFailure as failure:
        return Outcome.FAILED, str(failure)
    except EXPECTED_FAILURES as error:
        return Outcome.FAILED, describe_failure(path, error)
    except Exception as error:  # a fault of this program, reported as one
        # Reported as such, with its traceback; the other files go on, as
        # they would not depend on the one that met the fault.
        return Outcome.FAILED, f"{shown_name(path)}: {internal_error_text(error)}"


def run_batch(
    paths: Sequence[Path],
    job: Callable[[Path], Outcome],
    jobs: int,
    unit: str = "file",
    quiet: bool = False,
) -> Counter[Outcome]:
    """Run job on every path; report each failure on stderr as one line.

    The progress bar shows on a terminal only, and never when quiet.
    """
    outcomes: Counter[Outcome] = Counter()
    pool = ThreadPoolExecutor(max_workers=max(1, jobs))
    try:
        with tqdm(
            total=len(paths),
            unit=unit,
            file=sys.stderr,
            disable=True if quiet else None,
            leave=False,
        ) as bar:
            futures: list[Future[tuple[Outcome, str]]] = [
                pool.submit(_run_one, job, path) for path in paths
            ]
            for future in as_completed(futures):
                outcome, message = future.result()
                outcomes[outcome] += 1
                if message:
                    bar.write(f"korvane: {message}", file=sys.stderr)
                bar.update(1)
    finally:
        # On Ctrl-C, files not started yet are dropped; those under way finish
        # (or remove their temporary file) before the interrupt goes on.
        pool.shutdown(wait=True, cancel_futures=True)
    return outcomes
