"""Containers from Python streams, read no further than their header allows,
and to them.

A stream may be a pipe or a FIFO with no end, or a file with gigabytes after
a small mask: nothing past the bound of ``container_read_bound`` can change
what a reader answers, so nothing past it is read.
"""

from __future__ import annotations

import io
from typing import Any

from pykorvane import _native
from pykorvane._types import ReadableStream

#: Bytes asked of the stream at a time: memory grows with what arrives, not
#: with what the header allows.
_CHUNK = 1 << 20
_LONGEST_HEADER = _native.HEADER_SIZE + 8


def require_binary(stream: Any) -> None:
    """Refuse text streams: a container is bytes."""
    if isinstance(stream, io.TextIOBase):
        raise TypeError(
            f"a container is bytes: open the file in binary mode ('rb' or 'wb'), got {stream!r}"
        )


def write_all(stream: Any, data: bytes) -> None:
    """All of ``data`` to the stream: a raw stream may take part of it a
    call. A raw stream that takes none (None when non-blocking, or 0) is an
    error; a writer of another kind that returns no count took it all, as
    file objects do."""
    require_binary(stream)
    raw = isinstance(stream, io.RawIOBase)
    with memoryview(data) as view:
        while view:
            written = stream.write(view)
            if written is None and not raw:
                return
            if written is None:
                raise BlockingIOError("the stream would block: it took none of the container")
            if written <= 0:
                raise OSError(f"the stream took none of the {len(view)} bytes left to write")
            view = view[written:]


def read_container(stream: ReadableStream) -> bytes:
    """The container at the stream's position, up to the most bytes any
    reader of it needs; fewer if the stream ends first."""
    require_binary(stream)
    collected = io.BytesIO()
    # The longest header: versions 2 and 3 add a word, and version 3 records
    # its body's length there. Every container's bound reaches past it.
    _copy_up_to(stream, collected, _LONGEST_HEADER)
    with collected.getbuffer() as start:
        bound = _native._read_bound(start)
    _copy_up_to(stream, collected, bound - collected.tell())
    # CPython hands over the buffer without copying it.
    return collected.getvalue()


def _copy_up_to(stream: ReadableStream, collected: io.BytesIO, limit: int) -> None:
    while limit > 0:
        piece = stream.read(min(limit, _CHUNK))
        if not piece:
            return
        if not isinstance(piece, (bytes, bytearray, memoryview)):
            raise TypeError(f"a container is bytes, the stream gave {type(piece).__name__}")
        collected.write(piece)
        limit -= len(piece)
