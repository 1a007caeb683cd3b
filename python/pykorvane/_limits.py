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

#: Default ``max_row_bytes`` of the queries (``counts``, ``value_counts``,
#: ``bboxes``), which hold one row of the mask and never the mask, so the
#: row is what can grow: 64 MiB, 8,388,608 columns of 64-bit values, far
#: wider than any scanner's image (whole slides reach some 200,000), while a
#: 44-byte container can no longer make a query allocate more.
DEFAULT_MAX_ROW_BYTES: Final = 64 << 20

#: What a caller may pass as ``max_pixels``: a limit, None for no limit, or
#: nothing to follow ``pykorvane.MAX_PIXELS``.
MaxPixels = Union[int, None, _Default]
