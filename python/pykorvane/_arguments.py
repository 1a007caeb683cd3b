"""Checks of arrays that reach the codec from elsewhere than an argument
(the command line's .npy files), with messages that name them."""

from __future__ import annotations

import numpy as np

#: The codec stores 8-bit values (uint8, int8, bool) and integers of 2, 4
#: and 8 bytes.
MASK_ITEM_SIZES = (1, 2, 4, 8)
MASK_NDIM = 2
_ACCEPTED = "uint8 to uint64, int8 to int64, or bool"


def _describe_dtype(view: memoryview) -> str:
    try:
        return np.dtype(view.format).name
    except TypeError:
        return f"buffer format {view.format!r}"


def _kind(view: memoryview) -> str:
    try:
        return np.dtype(view.format).kind
    except TypeError:
        return "V"


def require_encodable(mask: object, argument: str = "mask") -> None:
    """Raise TypeError/ValueError unless mask is a 2-D buffer of integers of
    1, 2, 4 or 8 bytes or of bools."""
    if isinstance(mask, np.ndarray):
        ndim, shape, itemsize, dtype = mask.ndim, mask.shape, mask.dtype.itemsize, mask.dtype.name
        kind = mask.dtype.kind
    else:
        try:
            view = memoryview(mask)  # type: ignore[arg-type]
        except TypeError:
            raise TypeError(
                f"{argument} must be a 2-D array of {_ACCEPTED}, got {type(mask).__name__}"
            ) from None
        with view:
            ndim, shape, itemsize = view.ndim, view.shape or (), view.itemsize
            dtype = _describe_dtype(view)
            kind = _kind(view)
    if ndim != MASK_NDIM:
        raise ValueError(f"{argument} must be 2-D (height, width), got {ndim}-D with shape {shape}")
    if itemsize not in MASK_ITEM_SIZES or (itemsize > 1 and kind not in "ui"):
        raise ValueError(
            f"{argument} must hold integers of 1, 2, 4 or 8 bytes ({_ACCEPTED}), got {dtype}"
        )
