"""Containers from Python streams, read no further than their header allows.

A stream may be a pipe or a FIFO with no end, or a file with gigabytes after
a small mask: nothing past the bound of ``container_read_bound`` can change
what a reader answers, so nothing past it is read.
"""

from __future__ import annotations

import io
from typing import IO

from pykorvane import _native

#: Bytes asked of the stream at a time: memory grows with what arrives, not
#: with what the header allows.
_CHUNK = 1 << 20
_LONGEST_HEADER = _native.HEADER_SIZE + 8


def read_container(stream: IO[bytes]) -> bytes:
    """The container at the stream's position, up to the most bytes any
    reader of it needs; fewer if the stream ends first."""
    collected = io.BytesIO()
    # The longest header: versions 2 and 3 add a word, and version 3 records
    # its body's length there. Every container's bound reaches past it.
    _copy_up_to(stream, collected, _LONGEST_HEADER)
    with collected.getbuffer() as start:
        bound = _native._read_bound(start)
    _copy_up_to(stream, collected, bound - collected.tell())
    # CPython hands over the buffer without copying it.
    return collected.getvalue()


def _copy_up_to(stream: IO[bytes], collected: io.BytesIO, limit: int) -> None:
    while limit > 0:
        piece = stream.read(min(limit, _CHUNK))
        if not piece:
            return
        collected.write(piece)
        limit -= len(piece)
