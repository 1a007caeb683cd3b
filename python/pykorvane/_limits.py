"""The default limit on the size of masks that the readers decode.

A container describes repeated rows in about one bit each, so a few bytes
can claim gigabytes of output. The readers check the header against the
limit before anything is allocated, the way Pillow guards against
decompression bombs; the error, DecompressionBombError, is raised by the
compiled back end with the header's figures.
"""

from __future__ import annotations

import enum
from typing import Final, Union

#: Default for ``pykorvane.MAX_PIXELS``: the pixel count above which Pillow
#: refuses an image (twice its warning threshold of 89,478,485), so that
#: both libraries accept the same masks; 171 MiB at one byte per pixel.
DEFAULT_MAX_PIXELS: Final = 178_956_970


class _Default(enum.Enum):
    """Marks a ``max_pixels`` argument that was not given."""

    MAX_PIXELS = enum.auto()

    def __repr__(self) -> str:
        return "pykorvane.MAX_PIXELS"


USE_MODULE_DEFAULT: Final = _Default.MAX_PIXELS

#: What a caller may pass as ``max_pixels``: a limit, None for no limit, or
#: nothing to follow ``pykorvane.MAX_PIXELS``.
MaxPixels = Union[int, None, _Default]
