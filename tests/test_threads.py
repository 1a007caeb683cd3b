"""threads= on encode, write, decode and read: the same bytes and pixels for
every count, argument checks, and threads started after a fork."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest
from conftest import label_map, run_python

import _pykorvane
import pykorvane

#: Automatic, one, two, more than the rows of the smallest masks, and more
#: than this machine's cores.
COUNTS = [None, 1, 2, 3, 8]


def rows_like_labels(height: int, width: int, seed: int = 0) -> np.ndarray:
    """Label rows of every kind the codec tells apart: repeated whole, partly
    repeated, uniform and noisy, so that each block of rows a thread takes
    starts on a different kind of row."""
    mask = label_map(max(height, 1), max(width, 1), seed)[:height, :width].copy()
    rng = np.random.default_rng(seed)
    for row in range(1, height):
        kind = row % 5
        if kind == 1:
            mask[row] = mask[row - 1]
        elif kind == 2:
            kept = rng.random(width) < 0.7
            mask[row, kept] = mask[row - 1, kept]
        elif kind == 3:
            mask[row] = row % 7
    return mask


SHAPES = [
    (1, 1),
    (1, 4000),
    (4000, 1),
    (2, 64),
    (3, 63),
    (5, 65),
    (9, 129),
    (64, 127),
    (255, 33),
    (256, 64),
    (257, 65),
    # Above the size at which the automatic choice uses every core.
    (2900, 2900),
    (0, 0),
    (0, 7),
    (7, 0),
]


@pytest.mark.parametrize("shape", SHAPES, ids=[f"{h}x{w}" for h, w in SHAPES])
def test_every_count_gives_the_single_threaded_bytes_and_pixels(shape: tuple[int, int]) -> None:
    mask = rows_like_labels(*shape)
    expected = _pykorvane.encode(mask)
    sealed = pykorvane.encode(mask, checksum=True, threads=1)
    for threads in COUNTS:
        assert pykorvane.encode(mask, threads=threads) == expected, threads
        assert pykorvane.encode(mask, checksum=True, threads=threads) == sealed, threads
        np.testing.assert_array_equal(pykorvane.decode(expected, threads=threads), mask)
        out = np.full(shape, 99, np.uint8)
        assert pykorvane.decode(sealed, out=out, require_checksum=True, threads=threads) is out
        np.testing.assert_array_equal(out, mask)


WIDE_CASES = [
    (np.uint16, (300, 70)),
    (np.int32, (300, 70)),
    (np.int64, (300, 70)),
    # Large enough to be encoded in row blocks, one per thread.
    (np.uint16, (2900, 2900)),
    (np.int32, (2900, 2900)),
]


@pytest.mark.parametrize(
    "dtype,shape",
    WIDE_CASES,
    ids=[f"{np.dtype(dtype).name}-{h}x{w}" for dtype, (h, w) in WIDE_CASES],
)
def test_wide_masks_take_threads_too(dtype: type, shape: tuple[int, int]) -> None:
    mask = rows_like_labels(*shape).astype(dtype) * 1009 - 5
    expected = pykorvane.encode(mask, threads=1)
    for threads in COUNTS:
        assert pykorvane.encode(mask, threads=threads) == expected, threads
        decoded = pykorvane.decode(expected, threads=threads)
        assert decoded.dtype == mask.dtype
        np.testing.assert_array_equal(decoded, mask)


@pytest.fixture(scope="module")
def wide_blocks() -> np.ndarray:
    """Rows of every kind, every third one speckled: runs enough for two
    blocks of rows at the decoder's default floor, which counts a run as
    many pixels."""
    mask = rows_like_labels(2900, 2900)
    speckles = np.random.default_rng(2).integers(0, 2, mask[::3].shape, dtype=mask.dtype)
    mask[::3] ^= speckles
    return mask


@pytest.mark.parametrize("dtype", [np.uint16, np.int32])
def test_wide_masks_decode_in_blocks_to_the_same_values(
    wide_blocks: np.ndarray, dtype: type
) -> None:
    mask = wide_blocks.astype(dtype) * 1009 - 5
    container = pykorvane.encode(mask, threads=1)
    for threads in [None, 1, 2]:
        np.testing.assert_array_equal(pykorvane.decode(container, threads=threads), mask)
        out = np.full(mask.shape, 7, dtype)
        assert pykorvane.decode(container, out=out, threads=threads) is out
        np.testing.assert_array_equal(out, mask)


def test_wide_masks_fail_alike_on_every_count(wide_blocks: np.ndarray) -> None:
    """A fault anywhere, in the counts the blocks are cut by or in a block's
    runs, is reported as one thread reports it."""
    container = pykorvane.encode(wide_blocks.astype(np.uint16) * 1009, threads=1)
    rng = np.random.default_rng(1)
    for offset in rng.integers(28, len(container), 12):
        damaged = bytearray(container)
        damaged[offset] ^= 0x10
        outcomes = []
        for threads in [1, 2, None]:
            try:
                outcomes.append(pykorvane.decode(bytes(damaged), threads=threads).tobytes())
            except ValueError as error:
                outcomes.append(str(error))
        assert outcomes[1:] == outcomes[:1] * 2, offset


def test_files_and_regions_with_threads(tmp_path: Path) -> None:
    mask = rows_like_labels(700, 300)
    path = tmp_path / "mask.kvrn"
    pykorvane.write(path, mask, threads=2)
    assert path.read_bytes() == _pykorvane.encode(mask)
    np.testing.assert_array_equal(pykorvane.read(path, threads=3), mask)
    out = np.empty_like(mask)
    np.testing.assert_array_equal(pykorvane.read(path, out=out, threads=2), mask)
    region = (100, 7, 650, 299)
    np.testing.assert_array_equal(
        pykorvane.read(path, region=region, threads=2), mask[100:650, 7:299]
    )
    np.testing.assert_array_equal(
        pykorvane.decode(path.read_bytes(), region=region, threads=8), mask[100:650, 7:299]
    )


@pytest.mark.parametrize("threads", [np.int64(2), np.uint8(3), 2**70], ids=repr)
def test_any_positive_integer_is_a_count(threads: object) -> None:
    mask = rows_like_labels(40, 50)
    container = pykorvane.encode(mask, threads=threads)
    assert container == _pykorvane.encode(mask)
    np.testing.assert_array_equal(pykorvane.decode(container, threads=threads), mask)


REFUSED = [
    (0, ValueError, "^threads must be None \\(automatic\\) or at least 1, got 0$"),
    (-2, ValueError, "^threads must be None \\(automatic\\) or at least 1, got -2$"),
    (2.0, TypeError, "^threads must be None or an int, got float$"),
    ("2", TypeError, "^threads must be None or an int, got str$"),
]

SMALL = rows_like_labels(4, 5)
CONTAINER = pykorvane.encode(SMALL)
REGION = (0, 0, 2, 2)


@pytest.mark.parametrize(
    "call",
    [
        lambda path, threads: pykorvane.encode(SMALL, threads=threads),
        lambda path, threads: pykorvane.write(path, SMALL, threads=threads),
        lambda path, threads: pykorvane.decode(CONTAINER, threads=threads),
        lambda path, threads: pykorvane.read(path, threads=threads),
        lambda path, threads: pykorvane.decode(CONTAINER, region=REGION, threads=threads),
        lambda path, threads: pykorvane.read(path, region=REGION, threads=threads),
    ],
    ids=["encode", "write", "decode", "read", "decode-region", "read-region"],
)
def test_counts_below_one_and_non_integers_are_refused(tmp_path: Path, call) -> None:  # type: ignore[no-untyped-def]
    path = tmp_path / "mask.kvrn"
    path.write_bytes(CONTAINER)
    for threads, error, message in REFUSED:
        with pytest.raises(error, match=message):
            call(path, threads)
        assert path.read_bytes() == CONTAINER


FORK_CHILD = """
import os, sys, threading
import numpy as np
import pykorvane

busy = sys.argv[1] == "busy"
mask = np.random.default_rng(0).integers(0, 4, (1500, 1500), dtype=np.uint8)
container = pykorvane.encode(mask, threads=2)
assert (pykorvane.decode(container, threads=2) == mask).all()
stop = threading.Event()

def keep_encoding():
    while not stop.is_set():
        pykorvane.decode(pykorvane.encode(mask, threads=2), threads=2)

worker = threading.Thread(target=keep_encoding)
if busy:
    worker.start()
for _ in range(4):
    pid = os.fork()
    if pid == 0:
        same = pykorvane.encode(mask, threads=2) == container
        same = same and (pykorvane.decode(container, threads=2) == mask).all()
        same = same and pykorvane.encode(mask) == container
        os._exit(0 if same else 1)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, status
stop.set()
if busy:
    worker.join()
print("ok")
"""


@pytest.mark.parametrize("busy", ["idle", "busy"])
def test_a_forked_child_starts_threads_of_its_own(busy: str) -> None:
    """Threads are started per call, so a child forked after threaded calls,
    or while another thread of the parent is in one, has nothing to inherit
    but the thread that forked."""
    child = run_python(FORK_CHILD, busy, timeout=60)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.strip() == "ok"
