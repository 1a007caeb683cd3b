"""The codec for numcodecs and Zarr v2: ``Korvane``, codec id "korvane".

Registered through the ``numcodecs.codecs`` entry point, so
``numcodecs.get_codec({"id": "korvane"})`` finds it once pykorvane is
installed. Chunks of integers of 1, 2, 4 or 8 bytes, or of bool, of any
dimensionality are folded to 2-D (see pykorvane._folding); decoding returns
the pixels as a flat array in the chunk's memory order, like every numcodecs
codec, for Zarr to reshape, in the chunk's own dtype (int8 and bool
included; chunks that releases before those had a type of their own wrote
decode as uint8). Wider values must be in the host's byte order: a codec
hands bytes back, and the container keeps values, not their order.

Zarr v2 decodes a chunk without ``out`` and without its shape, so the
codec has nothing to bound a chunk by: ``decode`` without ``out`` applies
no pixel limit (as zstd's and zlib's codecs apply none), so every chunk it
wrote reads back whatever its size. ``Korvane(max_pixels=N)`` sets a limit
for this codec object; it is a reader's choice, not a property of the data,
so it is kept out of the configuration and the store. With ``out``, the
size of ``out`` bounds the decode and no limit applies.

``Korvane(checksum=True)`` seals every chunk with a CRC-32C trailer and
refuses chunks without one when decoding, so a torn chunk is caught. The
option enters the codec's configuration only when it is on, so that stores
written without it stay readable by versions that do not know it.
``Korvane(compact=True)`` stores every chunk as a compact container, for
size; decoding takes either kind whatever the option. It too is stored only
when on.

Every chunk is encoded and decoded on one thread (``threads=1``): Zarr and
Dask already work on chunks in parallel, and threads within each chunk would
only compete with theirs. The count is no option of the codec: a
configuration is stored with the data, while the cores belong to whichever
machine reads it.
"""

from __future__ import annotations

from typing import Any, Optional

import numpy as np
from numcodecs.abc import Codec  # type: ignore[import-untyped]
from numcodecs.compat import ensure_ndarray, ndarray_copy  # type: ignore[import-untyped]

import pykorvane
from pykorvane._codec_options import (
    checked_checksum,
    checked_flag,
    checked_limit,
    checked_options,
    stored_flags,
)
from pykorvane._folding import fold, require_mask_dtype, require_no_objects

#: Threads per chunk: see the module's documentation.
_THREADS = 1


class Korvane(Codec):  # type: ignore[misc]
    """Lossless codec for label chunks: runs and row-to-row differences."""

    codec_id = "korvane"

    def __init__(
        self, checksum: bool = False, compact: bool = False, *, max_pixels: Optional[int] = None
    ) -> None:
        self.checksum = checked_checksum(checksum)
        self.compact = checked_flag("compact", compact)
        self.max_pixels = checked_limit(max_pixels)

    @classmethod
    def from_config(cls, config: dict[str, Any]) -> Korvane:
        options = dict(config)
        # numcodecs removes the id before calling this; a config passed here
        # directly may still hold it.
        if options.get("id", cls.codec_id) != cls.codec_id:
            raise ValueError(f"not a korvane configuration: id {options['id']!r}")
        options.pop("id", None)
        return cls(**checked_options(options))

    def get_config(self) -> dict[str, Any]:
        return {"id": self.codec_id, **stored_flags(self.checksum, self.compact)}

    def encode(self, buf: Any) -> bytes:
        chunk = ensure_ndarray(buf)
        require_no_objects(chunk.dtype)
        require_mask_dtype(chunk.dtype)
        if not chunk.dtype.isnative:
            raise ValueError(
                f"korvane stores values in the host's byte order, got {chunk.dtype.str}; "
                "convert the array with astype first"
            )
        return pykorvane.encode(
            _in_memory_order(chunk),
            checksum=self.checksum,
            compact=self.compact,
            threads=_THREADS,
        )

    def decode(self, buf: Any, out: Optional[Any] = None) -> Any:
        required = self.checksum
        if out is None:
            return pykorvane.decode(
                buf, max_pixels=self.max_pixels, require_checksum=required, threads=_THREADS
            ).reshape(-1)
        destination = ensure_ndarray(out)
        require_no_objects(destination.dtype)
        header = pykorvane.header(buf)
        height, width = header.mask_height, header.mask_width
        stored = np.dtype(header.value_type)
        size = height * width * stored.itemsize
        # Compared before decoding: out's size is what bounds the work, so a
        # container claiming a huge mask costs nothing.
        if destination.nbytes != size:
            raise ValueError(
                f"out holds {destination.nbytes} bytes, but the chunk decodes to "
                f"{height} x {width} {stored} values = {size} bytes"
            )
        target = _in_place_target(destination, height, width, stored)
        if target is None:
            decoded = pykorvane.decode(
                buf, max_pixels=None, require_checksum=required, threads=_THREADS
            )
            return ndarray_copy(decoded.reshape(-1), out)
        pykorvane.decode(buf, out=target, require_checksum=required, threads=_THREADS)
        return out

    def __repr__(self) -> str:
        options = [f"{name}=True" for name in stored_flags(self.checksum, self.compact)]
        if self.max_pixels is not None:
            options.append(f"max_pixels={self.max_pixels!r}")
        return f"Korvane({', '.join(options)})"


def _in_memory_order(chunk: np.ndarray[Any, Any]) -> np.ndarray[Any, Any]:
    """chunk folded to 2-D in the order of its bytes in memory.

    numcodecs codecs work on a chunk's bytes as laid out ("A" order): Zarr v2
    hands Fortran-ordered chunks over that way and expects their bytes back
    in that order. The transpose of a Fortran array is C-ordered, no copy.
    """
    if chunk.flags.f_contiguous and not chunk.flags.c_contiguous:
        chunk = chunk.T
    return fold(chunk)


def _in_place_target(
    out: np.ndarray[Any, Any], height: int, width: int, stored: np.dtype[Any]
) -> Optional[np.ndarray[Any, Any]]:
    """out's bytes as the 2-D view of the stored dtype that the decoder can
    fill, or None if it has none."""
    if out.flags.f_contiguous and not out.flags.c_contiguous:
        out = out.T  # same bytes, C order: see _in_memory_order
    if not (out.flags.c_contiguous and out.flags.writeable):
        return None
    target = out.reshape(-1).view(np.uint8).view(stored).reshape(height, width)
    # A byte buffer need not start on a boundary of the wider values.
    return target if target.flags.aligned else None
