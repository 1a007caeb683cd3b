"""Times one installed build of pykorvane for compare.py.

Runs under the interpreter of the build's own environment and needs only
NumPy and pykorvane, so that it works with builds of any age. It reads one
JSON request per line on stdin and answers each with one JSON line:

    {"op": "about"}                          -> version and SIMD path
    {"op": "load", "name": N, "path": P}     -> mask from a .npy file, checked
                                                round trip; {"bytes": size}
    {"op": "time", "name": N, "operation": "encode" | "decode", "calls": C}
                                             -> {"calls": C', "ns": per call}
A time request runs LOOPS loops of C calls and answers with the fastest;
with "calls" 0, C is a tenth of what timeit's autorange finds (loops of
about 0.02 s), so that some loops escape other processes' interruptions.
"""

from __future__ import annotations

import gc
import json
import sys
import timeit
from typing import Any, Callable

import numpy as np

import pykorvane

LOOPS = 5
AUTORANGE_SHARE = 10
masks: dict[str, Any] = {}
containers: dict[str, bytes] = {}


def about() -> dict[str, Any]:
    return {
        "version": getattr(pykorvane, "__version__", "unknown"),
        "simd": getattr(pykorvane, "simd", "not reported"),
        "module": getattr(pykorvane, "__file__", "unknown"),
    }


def load(name: str, path: str) -> dict[str, Any]:
    mask = np.load(path)
    container = pykorvane.encode(mask)
    if not np.array_equal(pykorvane.decode(container), mask):
        raise AssertionError(f"this build does not give back mask {name} exactly")
    masks[name], containers[name] = mask, container
    return {"bytes": len(container)}


def time_loop(name: str, operation: str, calls: int) -> dict[str, Any]:
    mask, container = masks[name], containers[name]
    call: Callable[[], Any] = (
        (lambda: pykorvane.encode(mask))
        if operation == "encode"
        else (lambda: pykorvane.decode(container))
    )
    timer = timeit.Timer(call)
    if calls == 0:
        calls = max(1, timer.autorange()[0] // AUTORANGE_SHARE)
    return {"calls": calls, "ns": min(timer.repeat(LOOPS, calls)) * 1e9 / calls}


def answer(request: dict[str, Any]) -> dict[str, Any]:
    if request["op"] == "about":
        return about()
    if request["op"] == "load":
        return load(request["name"], request["path"])
    return time_loop(request["name"], request["operation"], request["calls"])


def main() -> None:
    gc.disable()  # no collection inside a timed loop; the loops allocate no cycles
    for line in sys.stdin:
        try:
            reply = answer(json.loads(line))
        except Exception as error:  # reported to the coordinator, which stops the run
            reply = {"error": f"{type(error).__name__}: {error}"}
        print(json.dumps(reply), flush=True)


if __name__ == "__main__":
    main()
