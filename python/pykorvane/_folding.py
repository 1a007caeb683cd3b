"""Chunks of any number of dimensions as the 2-D masks the codec stores.

A chunk of shape (d0, ..., dn) is stored as (d0 * ... * dn-1, dn): rows of
the last axis, which keeps neighbouring rows of a label volume's slices
next to each other so the row-to-row differences stay small. Trailing axes
of length 1 (a channel axis, say) are dropped first: folding (8, 512, 512, 1)
as written would make a 2 Mi x 1 column, whose every pixel is a row of its
own, instead of 4096 rows of 512.

Readers accept any container of the chunk's size, whatever its 2-D shape,
so chunks folded another way stay readable.
"""

from __future__ import annotations

import math
from typing import Any, Sequence

import numpy as np
import numpy.typing as npt

#: Item sizes the codec stores: 8-bit values, and 16-, 32- and 64-bit
#: integers as wide containers.
CHUNK_ITEM_SIZES = (1, 2, 4, 8)
_INTEGER_KINDS = "ui"  # unsigned, signed


def folded_shape(shape: Sequence[int]) -> tuple[int, int]:
    """The 2-D shape a chunk of this shape is stored as; 0-d is one pixel."""
    kept = len(shape)
    while kept > 0 and shape[kept - 1] == 1:
        kept -= 1
    if kept == 0:
        return 1, 1
    return math.prod(shape[: kept - 1]), shape[kept - 1]


def fold(chunk: npt.NDArray[Any]) -> npt.NDArray[Any]:
    """chunk as 2-D; a view whenever its layout allows."""
    return chunk.reshape(folded_shape(chunk.shape))


def require_no_objects(dtype: np.dtype[Any]) -> None:
    """Refuse arrays of Python objects with TypeError, as numcodecs' codecs
    do: their items are references, which no codec can store or fill."""
    if dtype.hasobject:
        raise TypeError(f"korvane stores integers and bool, not Python objects ({dtype})")


def require_mask_dtype(dtype: np.dtype[Any]) -> None:
    """Refuse data types the codec cannot store losslessly."""
    integer = dtype.kind in _INTEGER_KINDS and dtype.itemsize in CHUNK_ITEM_SIZES
    if not (integer or dtype.kind == "b"):
        raise ValueError(
            "korvane stores integers of 1, 2, 4 or 8 bytes (uint8 to uint64, int8 to int64) "
            f"and bool, got {dtype}"
        )


def in_native_order(chunk: npt.NDArray[Any]) -> npt.NDArray[Any]:
    """chunk with its values in the host's byte order, which the codec reads."""
    if chunk.dtype.isnative:
        return chunk
    return chunk.astype(chunk.dtype.newbyteorder("="))
