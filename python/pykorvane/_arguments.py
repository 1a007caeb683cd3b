"""Checks of arrays that reach the codec from elsewhere than an argument
(the command line's .npy files), with messages that name them."""

from __future__ import annotations

import numpy as np

#: The codec stores 8-bit values; uint8, int8 and bool all have this size.
MASK_ITEM_SIZE = 1
MASK_NDIM = 2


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
                f"{argument} must be a 2-D array of uint8, int8 or bool, got {type(mask).__name__}"
            ) from None
        with view:
            ndim, shape, itemsize = view.ndim, view.shape or (), view.itemsize
            dtype = _describe_dtype(view)
    if ndim != MASK_NDIM:
        raise ValueError(f"{argument} must be 2-D (height, width), got {ndim}-D with shape {shape}")
    if itemsize != MASK_ITEM_SIZE:
        raise ValueError(f"{argument} must hold 1-byte items (uint8, int8 or bool), got {dtype}")
