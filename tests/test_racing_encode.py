"""Encoding a mask while another thread writes it.

The encoder reads the pixels while the writer changes them, so it sees
masks that never existed as a whole. Whatever it sees, it must not crash
and must return a container that verify accepts, on one thread or on
several, each reading its own rows. Each case runs in a child process, so
that a crash fails the test instead of ending the run.
"""

from __future__ import annotations

import textwrap

import pytest
from conftest import run_python

# Per case: the cases race for about 4 s in all.
RACE_SECONDS = 0.7

CHILD = textwrap.dedent(
    """
    import sys, threading, time
    import numpy as np
    import pykorvane

    shape, values, one_pixel, threads = {shape}, {values}, {one_pixel}, {threads}
    compact = {compact}
    dtype = np.{dtype}
    blank = np.zeros(shape, dtype)
    busy = np.random.default_rng(0).integers(0, values, shape, dtype=dtype)
    mask = blank.copy()
    stop = threading.Event()

    def writer():
        flat, changes = mask.reshape(-1), np.flatnonzero(busy)
        while not stop.is_set():
            if one_pixel:
                for source in (busy, blank):
                    for i in changes[:4096]:
                        flat[i] = source.flat[i]
            else:
                mask[:] = busy
                mask[:] = blank

    thread = threading.Thread(target=writer, daemon=True)
    thread.start()
    encodes = 0
    until = time.monotonic() + {seconds}
    try:
        while time.monotonic() < until:
            container = pykorvane.encode(mask, threads=threads, compact=compact)
            pykorvane.verify(container)
            decoded = pykorvane.decode(container)
            assert decoded.shape == shape and decoded.dtype == dtype
            encodes += 1
    finally:
        stop.set()
        thread.join()
    print(encodes)
    """
)


@pytest.mark.parametrize(
    ("shape", "values", "one_pixel", "dtype"),
    [
        ((256, 256), 4, False, "uint8"),  # whole-mask flips, as first seen
        ((256, 256), 4, True, "uint8"),  # one pixel at a time
        ((500, 40), 2, False, "uint8"),  # rows between one and two vectors wide
        # Wide values, the mask large enough for a block of rows per thread.
        ((2100, 2000), 300, False, "uint16"),
        # More distinct values than the encoder hashes: each run's value is
        # read twice, and the writer changes it in between.
        ((1100, 2000), 2**62, False, "uint64"),
    ],
    ids=["flips", "one-pixel", "narrow-rows", "wide-blocks", "wide-noise"],
)
@pytest.mark.parametrize("threads", [1, 2])
def test_encode_survives_a_racing_writer(shape, values, one_pixel, dtype, threads):
    race(shape, values, one_pixel, dtype, threads, compact=False)


@pytest.mark.parametrize(
    ("shape", "values", "one_pixel", "dtype"),
    [
        ((256, 256), 4, False, "uint8"),
        ((256, 256), 4, True, "uint8"),
        ((1100, 2000), 300, False, "uint32"),
    ],
    ids=["flips", "one-pixel", "wide"],
)
def test_compact_encode_survives_a_racing_writer(shape, values, one_pixel, dtype):
    race(shape, values, one_pixel, dtype, threads=2, compact=True)


def race(shape, values, one_pixel, dtype, threads, compact):
    code = CHILD.format(
        shape=shape,
        values=values,
        one_pixel=one_pixel,
        dtype=dtype,
        threads=threads,
        compact=compact,
        seconds=RACE_SECONDS,
    )
    child = run_python(code, timeout=60)
    assert child.returncode == 0, child.stderr[-2000:]
    assert int(child.stdout) > 0
