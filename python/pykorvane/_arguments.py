"""Checks of the public functions' arguments, with messages that name them.

The compiled module would refuse the same inputs, but with messages that say
nothing about which argument was wrong or what it held.
"""

from __future__ import annotations

import os
from typing import Union

import numpy as np

from pykorvane._types import PathArg

#: The codec stores 8-bit values; uint8, int8 and bool all have this size.
MASK_ITEM_SIZE = 1
MASK_NDIM = 2


def file_name(filename: PathArg) -> Union[str, bytes, bytearray]:
    """What the compiled module accepts as a file name."""
    if isinstance(filename, bytearray):
        return filename  # not a path object, but the module takes it as is
    return os.fspath(filename)


def _describe_dtype(view: memoryview) -> str:
    try:
        return np.dtype(view.format).name
    except TypeError:
        return f"buffer format {view.format!r}"


def require_encodable(mask: object, argument: str = "mask") -> None:
    """Raise TypeError/ValueError unless mask is a 2-D buffer of 1-byte items."""
    if isinstance(mask, np.ndarray):
        ndim, shape, itemsize, dtype = mask.ndim, mask.shape, mask.dtype.itemsize, mask.dtype.name
    else:
        try:
            view = memoryview(mask)  # type: ignore[arg-type]
        except TypeError:
            raise TypeError(
                f"{argument} must be a 2-D array of uint8, int8 or bool, "
                f"got {type(mask).__name__}"
            ) from None
        with view:
            ndim, shape, itemsize = view.ndim, view.shape or (), view.itemsize
            dtype = _describe_dtype(view)
    if ndim != MASK_NDIM:
        raise ValueError(f"{argument} must be 2-D (height, width), got {ndim}-D with shape {shape}")
    if itemsize != MASK_ITEM_SIZE:
        raise ValueError(f"{argument} must hold 1-byte items (uint8, int8 or bool), got {dtype}")


def require_output_array(out: object) -> None:
    """Refuse anything but an ndarray as ``out`` before NumPy could copy it."""
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy.ndarray of dtype uint8, got {type(out).__name__}")
