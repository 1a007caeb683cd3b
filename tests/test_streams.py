"""read, write and decode on binary file objects: io.BytesIO, open files,
pipes and raw streams that take a few bytes a call."""

from __future__ import annotations

import io
import mmap
import os
import threading
from pathlib import Path

import numpy as np
import pytest
from conftest import label_map

import pykorvane

MASKS = {"8-bit": label_map(), "int32": label_map().astype(np.int32) * -70_001}


@pytest.mark.parametrize("mask", MASKS.values(), ids=MASKS.keys())
def test_bytesio_round_trips_from_the_streams_position(mask: np.ndarray) -> None:
    stream = io.BytesIO()
    stream.write(b"before")
    pykorvane.write(stream, mask, checksum=True)
    end = stream.tell()
    stream.seek(len(b"before"))
    read_back = pykorvane.read(stream, require_checksum=True)
    np.testing.assert_array_equal(read_back, mask)
    assert read_back.dtype == mask.dtype and stream.tell() == end
    stream.seek(len(b"before"))
    out = np.empty_like(mask)
    assert pykorvane.decode(stream, out=out) is out
    np.testing.assert_array_equal(out, mask)
    stream.seek(len(b"before"))
    np.testing.assert_array_equal(pykorvane.read(stream, region=(3, 4, 9, 20)), mask[3:9, 4:20])
    assert stream.getvalue()[len(b"before") : end] == pykorvane.encode(mask, checksum=True)


def test_open_files_and_pipes(tmp_path: Path) -> None:
    mask = label_map()
    with open(tmp_path / "m.kvrn", "wb") as target:
        pykorvane.write(target, mask)
    assert (tmp_path / "m.kvrn").read_bytes() == pykorvane.encode(mask)
    with open(tmp_path / "m.kvrn", "rb") as source:
        np.testing.assert_array_equal(pykorvane.read(source), mask)
    # A pipe: the writer closes its end, after which the reader knows that
    # no trailer follows.
    reading, writing = os.pipe()
    with os.fdopen(reading, "rb") as pipe_in:

        def write_and_close() -> None:
            with os.fdopen(writing, "wb", buffering=0) as pipe_out:
                pykorvane.write(pipe_out, mask)

        writer = threading.Thread(target=write_and_close)
        writer.start()
        np.testing.assert_array_equal(pykorvane.decode(pipe_in), mask)
        writer.join()


class Trickle(io.RawIOBase):
    """A raw stream that takes at most a few bytes a call, or none."""

    def __init__(self, per_call: int) -> None:
        self.per_call, self.taken = per_call, bytearray()

    def writable(self) -> bool:
        return True

    def write(self, data) -> int | None:  # type: ignore[override]
        if self.per_call == 0:
            return None  # non-blocking, and full
        piece = bytes(data[: self.per_call])
        self.taken += piece
        return len(piece)


def test_raw_streams_get_the_whole_container_or_an_error() -> None:
    mask = label_map()
    trickle = Trickle(per_call=7)
    pykorvane.write(trickle, mask)
    assert bytes(trickle.taken) == pykorvane.encode(mask)
    with pytest.raises(BlockingIOError):
        pykorvane.write(Trickle(per_call=0), mask)


@pytest.mark.parametrize(
    "call",
    [
        lambda: pykorvane.read(io.StringIO("kvrn")),
        lambda: pykorvane.decode(io.StringIO("kvrn")),
        lambda: pykorvane.write(io.StringIO(), label_map()),
    ],
    ids=["read", "decode", "write"],
)
def test_text_streams_are_refused_by_name(call) -> None:
    with pytest.raises(TypeError, match="binary mode"):
        call()


def test_a_stream_ends_with_its_container_and_is_read_no_further_than_its_header_allows() -> None:
    """As for a file, what follows the container is the container's: no
    length field says where it ends, so a stream holds one to its end."""
    container = pykorvane.encode(label_map())
    with pytest.raises(ValueError):
        pykorvane.read(io.BytesIO(container[:-8]))
    with pytest.raises(ValueError, match="Header is missing"):
        pykorvane.decode(io.BytesIO(container[:10]))
    # Zero words after the body read as its padding, as in a file.
    endless = io.BytesIO(container + bytes(pykorvane.MAX_METADATA_BYTES + (1 << 20)))
    np.testing.assert_array_equal(pykorvane.decode(endless), label_map())
    # The bound of this header and of the largest metadata section, not the megabyte after.
    assert endless.tell() < pykorvane.MAX_METADATA_BYTES + (1 << 16)


def test_an_mmap_is_a_buffer_not_a_stream(tmp_path: Path) -> None:
    mask = label_map()
    (tmp_path / "m.kvrn").write_bytes(pykorvane.encode(mask))
    with (
        open(tmp_path / "m.kvrn", "rb") as file,
        mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped,
    ):
        mapped.seek(0, os.SEEK_END)  # a stream at its end would hold nothing
        np.testing.assert_array_equal(pykorvane.decode(mapped), mask)
