"""Robustness of the module on hostile input and in hostile conditions.

Failing storage, damaged containers, many repeated calls and concurrent
threads: each must end in a Python exception or a correct result, never in a
crash, a leak, a touched bystander file or a wrong mask.
"""

from __future__ import annotations

import array
import errno
import fcntl
import json
import os
import subprocess
import sys
import textwrap
import threading
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Callable, Iterator, Optional, Type

import numpy as np
import pytest
from conftest import GOLDEN, run_python

import _pykorvane as korvane
import pykorvane


def label_mask(height: int, width: int, seed: int, labels: int = 6) -> np.ndarray:
    """Rectangles of a few labels over a background, like a segmentation."""
    rng = np.random.default_rng(seed)
    mask = np.zeros((height, width), np.uint8)
    for _ in range(12):
        top, left = rng.integers(0, height), rng.integers(0, width)
        bottom = top + rng.integers(1, height // 2 + 2)
        right = left + rng.integers(1, width // 2 + 2)
        mask[top:bottom, left:right] = rng.integers(1, labels)
    return mask


def speckled(mask: np.ndarray, seed: int, fraction: float = 0.02) -> np.ndarray:
    """`mask` with a few random pixels changed: many short runs in every row."""
    rng = np.random.default_rng(seed)
    noisy = mask.copy()
    hit = rng.random(mask.shape) < fraction
    noisy[hit] = rng.integers(0, 256, int(hit.sum()), dtype=np.uint8)
    return noisy


def cut_body(container: bytes) -> bytes:
    """The container with the second half of its body gone: it passes the
    header checks, and the decoder fails part-way, without the lock."""
    return container[: 20 + (len(container) - 20) // 16 * 8]


# --- fault injection -------------------------------------------------------

# Linux inode flags (linux/fs.h). An immutable file or directory refuses
# every change even to root, for whom permission bits do not bind.
FS_IOC_GETFLAGS = 0x80086601
FS_IOC_SETFLAGS = 0x40086602
FS_IMMUTABLE_FL = 0x10


def set_immutable(path: Path, on: bool) -> None:
    fd = os.open(path, os.O_RDONLY)
    try:
        flags = array.array("l", [0])
        fcntl.ioctl(fd, FS_IOC_GETFLAGS, flags, True)
        flags[0] = flags[0] | FS_IMMUTABLE_FL if on else flags[0] & ~FS_IMMUTABLE_FL
        fcntl.ioctl(fd, FS_IOC_SETFLAGS, flags)
    finally:
        os.close(fd)


def lock(paths: list[Path]) -> Callable[[], None]:
    """Makes `paths` unchangeable and returns the function that undoes it.
    Root ignores permission bits, so root gets the immutable flag instead."""
    if os.geteuid() != 0:
        for path in paths:
            path.chmod(0o555 if path.is_dir() else 0o444)

        def restore_modes() -> None:
            for path in paths:
                path.chmod(0o755)

        return restore_modes

    locked: list[Path] = []

    def unlock() -> None:
        for path in reversed(locked):
            set_immutable(path, False)

    try:
        for path in paths:
            set_immutable(path, True)
            locked.append(path)
    except OSError as error:
        unlock()
        pytest.skip(f"this file system cannot make files immutable for root: {error}")
    return unlock


@pytest.fixture
def read_only_dir(tmp_path: Path) -> Iterator[Path]:
    """A directory holding the file "existing" (b"old bytes"); neither the
    directory nor the file can be changed by this process."""
    directory = tmp_path / "locked"
    directory.mkdir()
    existing = directory / "existing"
    existing.write_bytes(b"old bytes")
    unlock = lock([existing, directory])
    try:
        yield directory
    finally:
        unlock()


@pytest.mark.parametrize("name", ["existing", "new"])
def test_write_into_read_only_location_raises_and_touches_nothing(
    read_only_dir: Path, tmp_path: Path, name: str
) -> None:
    bystander = tmp_path / "bystander.kvrn"
    korvane.write(str(bystander), label_mask(20, 20, seed=2))
    bystander_bytes = bystander.read_bytes()
    before = sorted(p.name for p in read_only_dir.iterdir())

    target = str(read_only_dir / name)
    with pytest.raises(OSError) as caught:
        korvane.write(target, label_mask(20, 20, seed=3))
    assert caught.value.errno in (errno.EPERM, errno.EACCES, errno.EROFS)
    assert caught.value.filename == target

    assert (read_only_dir / "existing").read_bytes() == b"old bytes"
    assert sorted(p.name for p in read_only_dir.iterdir()) == before
    assert bystander.read_bytes() == bystander_bytes


# --- damaged containers -----------------------------------------------------

# Runs in a child interpreter so that a crash in the extension fails the test
# with its traceback (faulthandler) instead of killing pytest. Reads
# {"container": hex, "scratch": path} on stdin and prints a JSON summary.
SWEEP_SCRIPT = textwrap.dedent(
    """
    import json, struct, sys
    import numpy as np
    import _pykorvane as korvane

    HEADER = struct.Struct("<4sBBBBIII")
    READ_PREFIX = "Error while reading file "
    MAX_REPORTED = 20

    def mutations(container):
        for length in range(len(container)):
            yield f"truncated to {length}", container[:length]
        for index in range(len(container)):
            for pattern in (0xFF, 0x01):
                damaged = bytearray(container)
                damaged[index] ^= pattern
                yield f"byte {index} ^ {pattern:#04x}", bytes(damaged)

    def problem(data, call, prefix):
        try:
            result = call()
        except ValueError as error:
            if not str(error).startswith(prefix):
                return f"message without {prefix!r}: {error}"
            return None
        except Exception as error:
            return f"{type(error).__name__}: {error}"
        shape = HEADER.unpack_from(data)[6:] if len(data) >= HEADER.size else None
        if not isinstance(result, np.ndarray) or result.dtype != np.uint8:
            return f"returned {type(result).__name__} {getattr(result, 'dtype', '')}"
        if result.shape != shape or not result.flags.c_contiguous:
            return f"returned shape {result.shape}, header says {shape}"
        return "decoded"

    job = json.load(sys.stdin)
    scratch = job["scratch"]
    summary = {"cases": 0, "decoded": 0, "problems": []}
    for label, data in mutations(bytes.fromhex(job["container"])):
        with open(scratch, "wb") as file:
            file.write(data)
        outcomes = {
            "decode": problem(data, lambda: korvane.decode(data), ""),
            "read": problem(data, lambda: korvane.read(scratch), READ_PREFIX + scratch),
        }
        summary["cases"] += 1
        summary["decoded"] += outcomes["decode"] == "decoded"
        for reader, outcome in outcomes.items():
            if outcome not in (None, "decoded") and len(summary["problems"]) < MAX_REPORTED:
                summary["problems"].append(f"{reader}, {label}: {outcome}")
    print(json.dumps(summary))
    """
)

# labels_12x40 holds one width byte whose flip once made the readers try to
# allocate 47.8 GiB for a body that could never fill it (the container is
# fuzz/regressions/container/huge_width_one_flipped_byte).
SWEEP_MASKS = {
    **{name: GOLDEN[name].mask for name in ("rows_2x3", "single_1x1", "unpadded_3x2")},
    "uniform_5x9": np.full((5, 9), 4, np.uint8),
    "labels_12x40": label_mask(12, 40, seed=4),
    "many_values_3x70": (np.arange(3 * 70) * 7 % 251).astype(np.uint8).reshape(3, 70),
}


@pytest.mark.parametrize("name", SWEEP_MASKS)
def test_damaged_container_is_refused_or_decoded_to_its_header_shape(
    name: str, tmp_path: Path
) -> None:
    job = {"container": korvane.encode(SWEEP_MASKS[name]).hex(), "scratch": str(tmp_path / "c")}
    child = run_python(SWEEP_SCRIPT, input=json.dumps(job))
    assert child.returncode == 0, f"the sweep crashed:\n{child.stderr[-4000:]}"
    summary = json.loads(child.stdout)
    assert summary["problems"] == []
    # The sweep must have reached the decoder, not only the header checks.
    assert 0 < summary["decoded"] < summary["cases"]


# --- leaks -------------------------------------------------------------------

WARMUP_CALLS = 200
MEASURED_CALLS = 2000
# Every call below moves at least one 64 KiB mask or container, so a leak of
# any of them grows the process by over 120 MiB; allocator noise stays far
# below this margin.
RSS_MARGIN_BYTES = 32 << 20
LEAK_MASK_SHAPE = (128, 512)


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class LeakInputs:
    """A mask and containers and paths for every success and failure path."""

    def __init__(self, tmp_path: Path) -> None:
        self.mask = label_mask(*LEAK_MASK_SHAPE, seed=5, labels=200)
        self.mask[::3] = np.arange(LEAK_MASK_SHAPE[1]) % 256  # many runs: a large container
        self.container = korvane.encode(self.mask)
        # The output is allocated before the decoder runs out of body.
        self.cut = cut_body(self.container)
        self.bad_magic = b"kvrm" + self.container[4:]
        self.good_file = self.file(tmp_path / "good", self.container)
        self.cut_file = self.file(tmp_path / "cut", self.cut)
        self.bad_magic_file = self.file(tmp_path / "magic", self.bad_magic)
        self.missing = str(tmp_path / "missing" / "file")
        self.out = str(tmp_path / "out")

    @staticmethod
    def file(path: Path, contents: bytes) -> str:
        path.write_bytes(contents)
        return str(path)


# Each case: a call of the module and the exception it must raise (or None).
LEAK_CASES: dict[str, tuple[Callable[[LeakInputs], object], Optional[Type[Exception]]]] = {
    "encode": (lambda x: korvane.encode(x.mask), None),
    "encode-1d": (lambda x: korvane.encode(x.mask.ravel()), ValueError),
    "encode-not-a-buffer": (lambda x: korvane.encode("mask"), TypeError),
    "decode": (lambda x: korvane.decode(x.container), None),
    "decode-cut-body": (lambda x: korvane.decode(x.cut), ValueError),
    "decode-bad-magic": (lambda x: korvane.decode(x.bad_magic), ValueError),
    "write": (lambda x: korvane.write(x.out, x.mask), None),
    "write-missing-dir": (lambda x: korvane.write(x.missing, x.mask), OSError),
    "write-3d": (lambda x: korvane.write(x.out, x.mask[None]), ValueError),
    "read": (lambda x: korvane.read(x.good_file), None),
    "read-cut-body": (lambda x: korvane.read(x.cut_file), ValueError),
    "read-missing": (lambda x: korvane.read(x.missing), OSError),
    "info": (lambda x: korvane.info(x.good_file), None),
    "info-bad-magic": (lambda x: korvane.info(x.bad_magic_file), ValueError),
    "info-missing": (lambda x: korvane.info(x.missing), OSError),
}


def call_repeatedly(
    call: Callable[[], object], raises: Optional[Type[Exception]], times: int
) -> None:
    for _ in range(times):
        if raises is None:
            call()
        else:
            with pytest.raises(raises):
                call()


@pytest.mark.parametrize("name", LEAK_CASES)
def test_repeated_calls_keep_memory_flat(name: str, tmp_path: Path) -> None:
    make_call, raises = LEAK_CASES[name]
    inputs = LeakInputs(tmp_path)
    call = lambda: make_call(inputs)  # noqa: E731
    call_repeatedly(call, raises, WARMUP_CALLS)
    before = resident_bytes()
    call_repeatedly(call, raises, MEASURED_CALLS)
    growth = resident_bytes() - before
    assert growth < RSS_MARGIN_BYTES, f"{name}: RSS grew by {growth >> 20} MiB"


# --- threads -------------------------------------------------------------------

THREADS = 4
ROUNDS = 15
# Far above the size at which the module lets go of the interpreter lock, so
# the codec really runs on several threads at once.
THREAD_MASK_SHAPE = (600, 800)


def roundtrip_in_thread(
    mask: np.ndarray, expected: bytes, path: Path, start: threading.Barrier
) -> None:
    start.wait()
    for _ in range(ROUNDS):
        container = korvane.encode(mask)
        assert container == expected
        np.testing.assert_array_equal(korvane.decode(container), mask)
        with pytest.raises(ValueError, match="^Data is corrupt: "):
            korvane.decode(cut_body(container))
        korvane.write(str(path), mask)
        np.testing.assert_array_equal(korvane.read(str(path)), mask)
        assert korvane.info(str(path))["shape"] == mask.shape


def test_threads_encoding_and_decoding_different_masks_get_their_own_results(
    tmp_path: Path,
) -> None:
    masks = [speckled(label_mask(*THREAD_MASK_SHAPE, seed=10 + i), seed=i) for i in range(THREADS)]
    expected = [korvane.encode(mask) for mask in masks]
    assert len(set(expected)) == THREADS  # the threads really work on different data
    start = threading.Barrier(THREADS)
    with ThreadPoolExecutor(THREADS) as pool:
        futures = [
            pool.submit(roundtrip_in_thread, masks[i], expected[i], tmp_path / f"m{i}", start)
            for i in range(THREADS)
        ]
        for future in futures:
            future.result()


def test_threads_decoding_one_shared_buffer_agree() -> None:
    mask = speckled(label_mask(*THREAD_MASK_SHAPE, seed=20), seed=20)
    container = bytearray(korvane.encode(mask))  # a mutable exporter, shared by all
    start = threading.Barrier(THREADS)

    def decode_many() -> None:
        start.wait()
        for _ in range(ROUNDS):
            np.testing.assert_array_equal(korvane.decode(container), mask)

    with ThreadPoolExecutor(THREADS) as pool:
        for future in [pool.submit(decode_many) for _ in range(THREADS)]:
            future.result()


# --- lying exporters -----------------------------------------------------------

# A memoryview built by hand from a Py_buffer that claims 4096 x 4096 items
# over 16 bytes of memory. Run in a child so that a read past the 16 bytes
# fails the test instead of killing pytest.
LYING_EXPORTER_SCRIPT = textwrap.dedent(
    """
    import ctypes, sys
    import _pykorvane, pykorvane

    class PyBuffer(ctypes.Structure):
        _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.py_object),
                    ("len", ctypes.c_ssize_t), ("itemsize", ctypes.c_ssize_t),
                    ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                    ("format", ctypes.c_char_p), ("shape", ctypes.POINTER(ctypes.c_ssize_t)),
                    ("strides", ctypes.POINTER(ctypes.c_ssize_t)),
                    ("suboffsets", ctypes.c_void_p), ("internal", ctypes.c_void_p)]

    memory = ctypes.create_string_buffer(16)
    shape = (ctypes.c_ssize_t * 2)(4096, 4096)
    strides = (ctypes.c_ssize_t * 2)(4096, 1)
    raw = PyBuffer(ctypes.addressof(memory), None, 16, 1, 1, 2, b"B",
                   ctypes.cast(shape, ctypes.POINTER(ctypes.c_ssize_t)),
                   ctypes.cast(strides, ctypes.POINTER(ctypes.c_ssize_t)), None, None)
    from_buffer = ctypes.pythonapi.PyMemoryView_FromBuffer
    from_buffer.restype, from_buffer.argtypes = ctypes.py_object, [ctypes.POINTER(PyBuffer)]
    liar = from_buffer(ctypes.byref(raw))
    assert liar.shape == (4096, 4096) and liar.nbytes == 16
    for encode in (_pykorvane.encode, pykorvane.encode):
        try:
            encode(liar)
        except ValueError as error:
            print(error)
    """
)


def test_encoder_refuses_a_buffer_shorter_than_its_shape() -> None:
    child = run_python(LYING_EXPORTER_SCRIPT)
    assert child.returncode == 0, child.stderr[-4000:]
    assert child.stdout.splitlines() == ["Buffer length does not match its shape and item size"] * 2


# --- reading no further than the header allows -----------------------------

# Far below what the inputs below would take if read whole, far above what
# the interpreter, NumPy and a 1-pixel mask need.
ADDRESS_SPACE_LIMIT = 512 << 20
BOUNDED_READ_TIMEOUT = 60
SPARSE_HOLE = 1 << 40
ONE_PIXEL = np.array([[9]], np.uint8)

BOUNDED_READ_SCRIPT = textwrap.dedent(
    """
    import contextlib, io, json, resource, sys
    import numpy, _pykorvane, pykorvane, pykorvane.pillow
    from PIL import Image
    from pykorvane.cli import main
    path, limit, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    def pillow_file():
        with open(path, "rb") as stream, Image.open(stream) as image:
            return numpy.asarray(image).tolist()
    def command(name, answer):
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed), contextlib.redirect_stderr(io.StringIO()):
            status = main([name, "--json", path])
        return answer(json.loads(printed.getvalue())[0]) if status == 0 else status
    calls = {
        "read": lambda: pykorvane.read(path).tolist(),
        "verify": lambda: pykorvane.verify(path),
        "labels": lambda: pykorvane.labels(path).tolist(),
        "counts": lambda: int(pykorvane.counts(path)[9]),
        "bboxes": lambda: list(pykorvane.bboxes(path)[9]),
        "header": lambda: pykorvane.header(path).mask_width,
        "module_read": lambda: _pykorvane.read(path).tolist(),
        "module_info": lambda: list(_pykorvane.info(path)["shape"]),
        "pillow_file": pillow_file,
        "cli_info": lambda: command("info", lambda entry: entry["labels"]),
        "cli_stats": lambda: command("stats", lambda entry: entry["labels"][0]["pixels"]),
    }
    results = {}
    for name in names:
        try:
            results[name] = calls[name]()
        except (ValueError, OSError) as error:
            results[name] = str(error)
    print(json.dumps(results))
    """
)
PLAIN_ANSWERS = {
    "read": [[9]],
    "verify": False,
    "labels": [9],
    "counts": 1,
    "bboxes": [0, 0, 1, 1],
    "header": 1,
    "module_read": [[9]],
    "module_info": [1, 1],
    "pillow_file": [[9]],
    "cli_info": [9],
    "cli_stats": 1,
}
#: Pillow itself reads a file object that cannot seek whole, before any
#: plugin sees it.
STREAM_ANSWERS = {name: answer for name, answer in PLAIN_ANSWERS.items() if name != "pillow_file"}


def read_under_limit(path: str, names: list[str]) -> dict[str, object]:
    child = run_python(
        BOUNDED_READ_SCRIPT, path, ADDRESS_SPACE_LIMIT, *names, timeout=BOUNDED_READ_TIMEOUT
    )
    assert child.returncode == 0, child.stderr[-3000:]
    answers: dict[str, object] = json.loads(child.stdout)
    return answers


@pytest.mark.parametrize("sealed", [False, True], ids=["plain", "sealed"])
def test_a_small_mask_before_a_huge_hole_is_read_as_small(tmp_path: Path, sealed: bool) -> None:
    path = tmp_path / "holey.kvrn"
    with open(path, "wb") as file:
        file.write(pykorvane.encode(ONE_PIXEL, checksum=sealed))
        try:
            file.truncate(file.tell() + SPARSE_HOLE)
        except OSError as error:
            pytest.skip(f"the file system takes no {SPARSE_HOLE}-byte file: {error}")
    if path.stat().st_blocks * 512 >= SPARSE_HOLE:
        pytest.skip("the file system did not make the file sparse")
    answers = read_under_limit(str(path), list(PLAIN_ANSWERS))
    expected = dict(PLAIN_ANSWERS)
    if sealed:
        # The hole is data after the trailer, which the checking readers refuse.
        refused = (
            f"Error while reading file {path}: Data is corrupt: data follows the checksum trailer."
        )
        expected.update(read=refused, verify=refused, counts=refused, bboxes=refused)
        expected.update(
            pillow_file=refused.split(": ", 1)[1],
            cli_stats=1,  # the exit status of a failure
        )
    assert answers == expected


@pytest.fixture
def endless_fifo(tmp_path: Path) -> Iterator[Path]:
    """A FIFO that gives a 1-pixel container followed by zeros without end."""
    container = tmp_path / "one.kvrn"
    container.write_bytes(pykorvane.encode(ONE_PIXEL))
    fifo = tmp_path / "endless"
    os.mkfifo(fifo)
    writer = subprocess.Popen(
        ["sh", "-c", 'cat "$1" /dev/zero > "$2"', "sh", str(container), str(fifo)],
        stderr=subprocess.DEVNULL,
    )
    yield fifo
    writer.kill()
    writer.wait()


@pytest.mark.parametrize("name", STREAM_ANSWERS)
def test_an_endless_fifo_is_read_only_as_far_as_its_header_allows(
    endless_fifo: Path, name: str
) -> None:
    assert read_under_limit(str(endless_fifo), [name]) == {name: STREAM_ANSWERS[name]}


def test_an_endless_device_is_refused_from_its_header() -> None:
    answers = read_under_limit("/dev/zero", ["read", "verify", "module_info"])
    assert set(answers.values()) == {
        "Error while reading file /dev/zero: File is not a valid korvane file."
    }


CLI_UNDER_LIMIT = (
    "import resource, sys; "
    f"resource.setrlimit(resource.RLIMIT_AS, ({ADDRESS_SPACE_LIMIT}, {ADDRESS_SPACE_LIMIT})); "
    "from pykorvane.cli import main; sys.exit(main(sys.argv[1:]))"
)


@pytest.mark.parametrize("endless", ["container then zeros", "zeros"])
def test_decode_from_an_endless_standard_input_stays_bounded(tmp_path: Path, endless: str) -> None:
    container = tmp_path / "one.kvrn"
    container.write_bytes(pykorvane.encode(ONE_PIXEL))
    sources = f'"{container}" /dev/zero' if endless == "container then zeros" else "/dev/zero"
    target = tmp_path / "out.npy"
    child = subprocess.run(
        [
            "sh",
            "-c",
            f'cat {sources} | "$0" -c "$1" decode - "$2"',
            sys.executable,
            CLI_UNDER_LIMIT,
            str(target),
        ],
        capture_output=True,
        text=True,
        timeout=BOUNDED_READ_TIMEOUT,
        env={**os.environ, "OPENBLAS_NUM_THREADS": "1"},
        check=False,
    )
    assert "Traceback" not in child.stderr
    if endless == "zeros":
        assert child.returncode == 1 and "File is not a valid korvane file." in child.stderr
    else:
        assert child.returncode == 0, child.stderr
        np.testing.assert_array_equal(np.load(target), ONE_PIXEL)
