"""Files: names as open() takes them, writes that never destroy data, reads
that check the header before the body, and I/O that never holds up other
threads."""

from __future__ import annotations

import errno
import os
import stat
import threading
from pathlib import Path
from typing import Callable

import numpy as np
import pytest
from conftest import container_header, run_python

import _pykorvane
import pykorvane

MASK = np.kron(np.arange(12, dtype=np.uint8).reshape(3, 4), np.ones((8, 8), np.uint8))
OTHER = np.full((5, 6), 7, np.uint8)
# A name that is not UTF-8, as os.listdir and pathlib return it: with a
# surrogate escape for the byte 0xFF.
UNDECODABLE = os.fsdecode(b"m-\xff.kvrn")


def temporaries(folder: Path) -> list[str]:
    return [p.name for p in folder.iterdir() if p.name.endswith(".part")]


# --- names -------------------------------------------------------------------

NAME_KINDS = {"str": str, "bytes": os.fsencode, "bytearray": lambda n: bytearray(os.fsencode(n))}
FILE_CALLS: dict[str, Callable[[object], object]] = {
    "_pykorvane.read": _pykorvane.read,
    "_pykorvane.info": _pykorvane.info,
    "_pykorvane.write": lambda name: _pykorvane.write(name, MASK),
    "pykorvane.read": pykorvane.read,
    "pykorvane.write": lambda name: pykorvane.write(name, MASK),
}


@pytest.mark.parametrize("kind", NAME_KINDS)
@pytest.mark.parametrize("call", FILE_CALLS)
def test_a_zero_byte_in_a_name_is_refused_not_cut(tmp_path: Path, call: str, kind: str) -> None:
    good = tmp_path / "good.kvrn"
    _pykorvane.write(str(good), OTHER)
    before = good.read_bytes()
    with pytest.raises(ValueError, match="^embedded null byte$"):
        FILE_CALLS[call](NAME_KINDS[kind](f"{good}\0junk"))
    assert good.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["good.kvrn"]


@pytest.mark.parametrize("call", [pykorvane.check, pykorvane.header, pykorvane.info])
def test_a_zero_byte_in_a_path_is_refused_by_the_inspectors(tmp_path: Path, call) -> None:
    good = tmp_path / "good.kvrn"
    pykorvane.write(good, OTHER)
    with pytest.raises(ValueError, match="^embedded null byte$"):
        call(f"{good}\0junk")


@pytest.mark.parametrize("as_name", [str, Path, os.fsencode], ids=["str", "Path", "bytes"])
def test_names_that_are_not_utf8_work_everywhere_in_the_package(tmp_path, as_name) -> None:
    name = as_name(os.path.join(tmp_path, UNDECODABLE))
    pykorvane.write(name, MASK)
    assert os.listdir(os.fsencode(tmp_path)) == [b"m-\xff.kvrn"]
    np.testing.assert_array_equal(pykorvane.read(name), MASK)
    if not isinstance(name, bytes):  # bytes are a container, not a path, to these three
        assert pykorvane.check(name) and pykorvane.header(name).mask_width == MASK.shape[1]
        assert pykorvane.info(name)["shape"] == MASK.shape
    with pytest.raises(FileNotFoundError) as caught:
        pykorvane.read(as_name(os.path.join(tmp_path, "x-" + UNDECODABLE)))
    assert type(caught.value.filename) is type(as_name("x"))


def test_the_fixed_module_still_takes_utf8_names_only(tmp_path: Path) -> None:
    with pytest.raises(TypeError, match="incompatible function arguments"):
        _pykorvane.read(os.path.join(tmp_path, UNDECODABLE))


# --- safe writes ----------------------------------------------------------------


def test_write_keeps_the_permission_bits_of_the_file_it_replaces(tmp_path: Path) -> None:
    path = tmp_path / "m.kvrn"
    pykorvane.write(path, OTHER)
    path.chmod(0o640)
    pykorvane.write(path, MASK)
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    np.testing.assert_array_equal(pykorvane.read(path), MASK)
    assert temporaries(tmp_path) == []


def test_a_new_file_gets_the_usual_mode_under_the_umask(tmp_path: Path) -> None:
    old = os.umask(0o027)
    try:
        pykorvane.write(tmp_path / "m.kvrn", MASK)
    finally:
        os.umask(old)
    assert stat.S_IMODE((tmp_path / "m.kvrn").stat().st_mode) == 0o640


@pytest.mark.parametrize("target_exists", [True, False], ids=["existing", "dangling"])
def test_write_goes_through_a_symbolic_link(tmp_path: Path, target_exists: bool) -> None:
    (tmp_path / "data").mkdir()
    target = tmp_path / "data" / "real.kvrn"
    if target_exists:
        pykorvane.write(target, OTHER)
    link = tmp_path / "link.kvrn"
    link.symlink_to(os.path.join("data", "real.kvrn"))
    pykorvane.write(link, MASK)
    assert link.is_symlink()
    np.testing.assert_array_equal(pykorvane.read(target), MASK)
    assert temporaries(tmp_path) == [] and temporaries(tmp_path / "data") == []


def test_special_files_are_written_directly() -> None:
    pykorvane.write("/dev/null", MASK)
    assert temporaries(Path("/dev")) == []
    if os.path.exists("/dev/full"):
        with pytest.raises(OSError) as caught:
            pykorvane.write("/dev/full", MASK)
        assert caught.value.errno == errno.ENOSPC


def test_write_into_a_fifo_delivers_the_container(tmp_path: Path) -> None:
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    received: list[bytes] = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
    reader.start()
    pykorvane.write(fifo, MASK)
    reader.join(timeout=30)
    assert received == [pykorvane.encode(MASK)]


def test_write_to_a_directory_or_a_missing_folder_raises(tmp_path: Path) -> None:
    with pytest.raises(IsADirectoryError):
        pykorvane.write(tmp_path, MASK)
    with pytest.raises(FileNotFoundError) as caught:
        pykorvane.write(tmp_path / "missing" / "m.kvrn", MASK)
    assert caught.value.filename == tmp_path / "missing" / "m.kvrn"


# Under a file-size limit every write of a large container fails part-way,
# as on a full disk. The limit lives in a child interpreter only.
SIZE_LIMIT_SCRIPT = """
    import errno, os, resource, sys
    import numpy as np
    import _pykorvane, pykorvane

    folder = sys.argv[1] if len(sys.argv) > 1 else {folder!r}
    old = os.path.join(folder, "old.kvrn")
    small = np.zeros((4, 4), np.uint8)
    big = np.random.default_rng(0).integers(0, 255, (256, 256), dtype=np.uint8)
    pykorvane.write(old, small)
    good = open(old, "rb").read()
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))
    for write, name in [(pykorvane.write, old), (_pykorvane.write, os.path.join(folder, "new"))]:
        try:
            write(name, big)
        except OSError as error:
            print(write.__module__, errno.errorcode[error.errno])
    assert open(old, "rb").read() == good, "the old file was damaged"
    print(sorted(os.listdir(folder)))
"""


def test_a_failed_write_leaves_the_old_file_and_no_partial_container(tmp_path: Path) -> None:
    child = run_python(SIZE_LIMIT_SCRIPT.format(folder=str(tmp_path)))
    assert child.returncode == 0, child.stderr[-3000:]
    assert child.stdout.splitlines() == ["pykorvane._api EFBIG", "_pykorvane EFBIG", "['old.kvrn']"]


# --- header first, lock-free I/O -------------------------------------------------


def test_the_pixel_limit_is_checked_before_the_body_is_read(tmp_path: Path) -> None:
    # A sparse 8 GiB file whose header claims 2**40 pixels: refused from its
    # header, without reading or allocating the body.
    path = tmp_path / "sparse.kvrn"
    header = container_header(2**20, 2**20)
    with open(path, "wb") as file:
        file.write(header)
        file.truncate(20 + 8 * 2**30)
    child = run_python(f"""
        import resource, pykorvane
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        try:
            pykorvane.read({str(path)!r}, max_pixels=1000)
        except pykorvane.DecompressionBombError as error:
            print(error)
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
    """)
    assert child.returncode == 0, child.stderr[-3000:]
    message, grown_mib = child.stdout.splitlines()
    assert message.startswith(
        f"Error while reading file {path}: Mask of 1048576 x 1048576 = 1099511627776 pixels exceeds"
    )
    assert int(grown_mib) < 64


# A FIFO with no writer blocks open() until one comes. Other threads must go
# on meanwhile; the child hangs (and the test times out) if they do not.
FIFO_SCRIPT = """
    import os, threading, time
    import numpy as np
    import _pykorvane, pykorvane

    fifo = {fifo!r}
    mask = np.arange(12, dtype=np.uint8).reshape(3, 4)
    for read in (_pykorvane.read, pykorvane.read, _pykorvane.info, pykorvane.info):
        results = []
        reader = threading.Thread(target=lambda: results.append(read(fifo)))
        reader.start()
        time.sleep(0.2)
        started = time.monotonic()
        counted = sum(range(100_000))  # needs the interpreter lock
        assert time.monotonic() - started < 5
        container = pykorvane.encode(mask)
        with open(fifo, "wb") as pipe:  # two pieces: read to the end, not one read
            pipe.write(container[:11])
            pipe.flush()
            time.sleep(0.05)
            pipe.write(container[11:])
        reader.join()
        result = results[0]
        ok = result["shape"] == (3, 4) if isinstance(result, dict) else (result == mask).all()
        print(read.__module__, ok)
"""


def test_reading_a_fifo_holds_up_no_other_thread(tmp_path: Path) -> None:
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    child = run_python(FIFO_SCRIPT.format(fifo=str(fifo)), timeout=60)
    assert child.returncode == 0, child.stderr[-3000:]
    assert child.stdout.split() == ["_pykorvane", "True", "pykorvane._api", "True"] * 2


def test_a_stream_is_refused_from_its_header_before_its_end(tmp_path: Path) -> None:
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    bomb = container_header(2**20, 2**20)
    done = threading.Event()

    def write_and_hold() -> None:
        with open(fifo, "wb") as pipe:
            pipe.write(bomb)
            pipe.flush()
            done.wait(30)  # keeps the stream open: its end never comes

    writer = threading.Thread(target=write_and_hold)
    writer.start()
    try:
        with pytest.raises(pykorvane.DecompressionBombError):
            pykorvane.read(fifo, max_pixels=1000)
    finally:
        done.set()
        writer.join()
