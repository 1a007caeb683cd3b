"""Refusing containers whose header promises more pixels than the caller allows.

A container describes repeated rows in about one bit each, so a few kilobytes
can claim terabytes of output. The header is checked before anything is
allocated, the way Pillow guards against decompression bombs.
"""

from __future__ import annotations

import enum
from typing import Final, Optional, Union

#: Default for ``pykorvane.MAX_PIXELS``: 2**32 one-byte pixels is a 4 GiB
#: array, e.g. a 65536 x 65536 slide, beyond any single mask we expect; a
#: larger claim from untrusted input is far more likely hostile than real.
DEFAULT_MAX_PIXELS: Final = 1 << 32


class DecompressionBombError(ValueError):
    """The container would decode to more pixels than ``max_pixels`` allows."""


class _Default(enum.Enum):
    """Marks a ``max_pixels`` argument that was not given."""

    MAX_PIXELS = enum.auto()

    def __repr__(self) -> str:
        return "pykorvane.MAX_PIXELS"


USE_MODULE_DEFAULT: Final = _Default.MAX_PIXELS

#: What a caller may pass as ``max_pixels``: a limit, None for no limit, or
#: nothing to follow ``pykorvane.MAX_PIXELS``.
MaxPixels = Union[int, None, _Default]


def resolve_max_pixels(max_pixels: MaxPixels) -> Optional[int]:
    """The limit in force for one call."""
    if not isinstance(max_pixels, _Default):
        return max_pixels
    # Read at call time so that assigning pykorvane.MAX_PIXELS takes effect,
    # as PIL.Image.MAX_IMAGE_PIXELS does.
    import pykorvane

    return pykorvane.MAX_PIXELS


def check_pixel_count(height: int, width: int, max_pixels: MaxPixels) -> None:
    """Raise DecompressionBombError if height x width exceeds the limit."""
    limit = resolve_max_pixels(max_pixels)
    if limit is None or height * width <= limit:
        return
    raise DecompressionBombError(
        f"Mask of {height} x {width} = {height * width} pixels exceeds the limit of "
        f"{limit} pixels; pass max_pixels=None (or a larger limit) if the data is trusted"
    )
