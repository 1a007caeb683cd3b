"""Peak extra memory of one encode and one decode call.

tracemalloc sees only Python's allocator, not the buffers a codec allocates
in C, so memory is read from the kernel instead: each measurement runs in a
fresh process that loads its input, warms the codec up on a tiny mask (one-
time setup is not a per-call cost), resets the process's peak resident size
(writing 5 to /proc/self/clear_refs), makes the one call, and reports peak
minus the resident size just before the call. The figure thus includes
everything the call touched and still holds or held: temporaries, the
container for an encode and the output array for a decode. Where the reset
is not available it falls back to the growth of the lifetime peak
(getrusage maxrss), a lower bound.

Run as a script this file is the probe itself; imported it runs probes.
"""

from __future__ import annotations

import argparse
import gc
import json
import pickle
import resource
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable

import numpy as np
from corpus import Mask
from peers import Codec, rebuild_codec

KIB = 1024
# Memory figures of one process do not disturb another's, and two probes
# at a time keep both cores busy.
PARALLEL_PROBES = 2
WARM_UP_SHAPE = (16, 16)
PROBE_TIMEOUT_S = 600


@dataclass(frozen=True)
class MemoryResult:
    codec: str
    mask: str
    mask_bytes: int
    runs: int
    container_bytes: int
    encode_extra_bytes: int
    decode_extra_bytes: int
    method: str


# --- inside the probe process -------------------------------------------------


def status_kib(field: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def reset_peak() -> bool:
    try:
        with open("/proc/self/clear_refs", "w") as control:
            control.write("5")
        return True
    except OSError:
        return False


def peak_of_call(call: Callable[[], Any]) -> tuple[int, str]:
    """Bytes the process's resident size rose to during `call`, above the
    resident size before it, and the method that measured it."""
    gc.collect()
    if reset_peak():
        before = status_kib("VmRSS")
        result = call()
        extra = status_kib("VmHWM") - before
        method = "peak RSS reset"
    else:
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        result = call()
        extra = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        method = "maxrss growth (lower bound)"
    del result
    return max(extra, 0) * KIB, method


def probe(family: str, name: str, operation: str, input_path: Path) -> dict[str, Any]:
    codec = rebuild_codec(family, name)
    tiny = np.zeros(WARM_UP_SHAPE, dtype=np.uint8)
    codec.decode(codec.encode(tiny), WARM_UP_SHAPE)
    if operation == "encode":
        mask = np.load(input_path)
        extra, method = peak_of_call(lambda: codec.encode(mask))
    else:
        with open(input_path, "rb") as stored:
            shape, encoded = pickle.load(stored)
        extra, method = peak_of_call(lambda: codec.decode(encoded, shape))
    return {"extra_bytes": extra, "method": method}


def probe_main() -> None:
    parser = argparse.ArgumentParser(description="one memory probe (used by run.py)")
    parser.add_argument("--family", required=True)
    parser.add_argument("--codec", required=True)
    parser.add_argument("--operation", choices=("encode", "decode"), required=True)
    parser.add_argument("--input", type=Path, required=True)
    args = parser.parse_args()
    print(json.dumps(probe(args.family, args.codec, args.operation, args.input)))


# --- in the benchmark process -------------------------------------------------


def run_probe(codec: Codec, operation: str, input_path: Path) -> dict[str, Any]:
    command = [
        sys.executable,
        __file__,
        "--family",
        codec.family,
        "--codec",
        codec.name,
        "--operation",
        operation,
        "--input",
        str(input_path),
    ]
    done = subprocess.run(command, capture_output=True, text=True, timeout=PROBE_TIMEOUT_S)
    if done.returncode != 0:
        raise RuntimeError(f"memory probe of {codec.name} {operation} failed:\n{done.stderr}")
    result: dict[str, Any] = json.loads(done.stdout.strip().splitlines()[-1])
    return result


def prepare_inputs(codec: Codec, mask: Mask, folder: Path) -> tuple[Path, Path, int]:
    """The mask as .npy and its encoding as a pickle, for the probes to load."""
    stem = folder / "".join(ch if ch.isalnum() else "_" for ch in f"{codec.name}-{mask.name}")
    mask_path = stem.with_suffix(".npy")
    np.save(mask_path, mask.pixels)
    encoded = codec.encode(mask.pixels)
    encoded_path = stem.with_suffix(".pickle")
    with open(encoded_path, "wb") as stored:
        pickle.dump((mask.pixels.shape, encoded), stored)
    return mask_path, encoded_path, codec.size(encoded)


def measure_codec(codec: Codec, mask: Mask, folder: Path) -> MemoryResult:
    mask_path, encoded_path, container_bytes = prepare_inputs(codec, mask, folder)
    encode = run_probe(codec, "encode", mask_path)
    decode = run_probe(codec, "decode", encoded_path)
    return MemoryResult(
        codec.name,
        mask.name,
        mask.pixels.nbytes,
        mask.runs,
        container_bytes,
        encode["extra_bytes"],
        decode["extra_bytes"],
        encode["method"],
    )


def measure_memory(
    probes: list[tuple[Codec, Mask]], advance: Callable[[], None]
) -> list[MemoryResult]:
    """Peak extra memory of each codec on its mask."""

    def one(probe: tuple[Codec, Mask]) -> MemoryResult:
        result = measure_codec(*probe, Path(folder))
        advance()
        return result

    with tempfile.TemporaryDirectory(prefix="bench-memory-") as folder:
        with ThreadPoolExecutor(PARALLEL_PROBES) as pool:
            return list(pool.map(one, probes))


if __name__ == "__main__":
    probe_main()
