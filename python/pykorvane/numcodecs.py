"""The codec for numcodecs and Zarr v2: ``Korvane``, codec id "korvane".

Registered through the ``numcodecs.codecs`` entry point, so
``numcodecs.get_codec({"id": "korvane"})`` finds it once pykorvane is
installed. Chunks of uint8, int8 or bool of any dimensionality are folded
to 2-D (see pykorvane._folding); decoding returns the pixels as a flat uint8
array in the chunk's memory order, like every numcodecs codec, for Zarr to
reshape.
"""

from __future__ import annotations

from typing import Any, Optional

import numpy as np
from numcodecs.abc import Codec  # type: ignore[import-untyped]
from numcodecs.compat import ensure_ndarray, ndarray_copy  # type: ignore[import-untyped]

import pykorvane
from pykorvane import _native
from pykorvane._api import container_shape
from pykorvane._folding import fold, require_byte_dtype


class Korvane(Codec):  # type: ignore[misc]
    """Lossless codec for label chunks: runs and row-to-row differences."""

    codec_id = "korvane"

    def encode(self, buf: Any) -> bytes:
        chunk = ensure_ndarray(buf)
        require_byte_dtype(chunk.dtype)
        return pykorvane.encode(_in_memory_order(chunk))

    def decode(self, buf: Any, out: Optional[Any] = None) -> Any:
        if out is None:
            return pykorvane.decode(buf).reshape(-1)
        target = _in_place_target(buf, ensure_ndarray(out))
        if target is None:
            return ndarray_copy(pykorvane.decode(buf).reshape(-1), out)
        _native.decode_into(buf, target)
        return out

    def __repr__(self) -> str:
        return "Korvane()"


def _in_memory_order(chunk: np.ndarray[Any, Any]) -> np.ndarray[Any, Any]:
    """chunk folded to 2-D in the order of its bytes in memory.

    numcodecs codecs work on a chunk's bytes as laid out ("A" order): Zarr v2
    hands Fortran-ordered chunks over that way and expects their bytes back
    in that order. The transpose of a Fortran array is C-ordered, no copy.
    """
    if chunk.flags.f_contiguous and not chunk.flags.c_contiguous:
        chunk = chunk.T
    return fold(chunk)


def _in_place_target(buf: Any, out: np.ndarray[Any, Any]) -> Optional[np.ndarray[Any, Any]]:
    """out as the 2-D uint8 view the decoder can fill, or None if it has none."""
    if out.flags.f_contiguous and not out.flags.c_contiguous:
        out = out.T  # same bytes, C order: see _in_memory_order
    usable = (
        out.flags.c_contiguous and out.flags.writeable and out.dtype.itemsize == 1
    )
    height, width = container_shape(buf)
    if not usable or out.size != height * width:
        return None
    return out.reshape(-1).view(np.uint8).reshape(height, width)
