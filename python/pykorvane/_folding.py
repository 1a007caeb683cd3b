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

#: The codec stores 8-bit values; wider items would have to be split.
CHUNK_ITEM_SIZE = 1
_BYTE_KINDS = "uib"  # unsigned, signed, bool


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


def require_byte_dtype(dtype: np.dtype[Any]) -> None:
    """Refuse data types the codec cannot store losslessly."""
    if dtype.itemsize != CHUNK_ITEM_SIZE or dtype.kind not in _BYTE_KINDS:
        raise ValueError(f"korvane stores 1-byte data types (uint8, int8, bool), got {dtype}")
