"""pykorvane: compact, lossless storage of 2-D segmentation and label masks.

``encode``/``decode`` work on bytes, ``write``/``read``/``info`` on files,
``header``/``check``/``verify``/``metadata`` and the queries ``labels``/``counts``/
``value_counts``/``bboxes`` on either (str and os.PathLike are paths, any other
buffer is a container). ``MAX_PIXELS`` is the default limit of ``read`` and
``decode`` (None: none). ``threads`` caps the threads one ``encode``,
``write``, ``decode`` or ``read`` call uses on its mask (None: chosen from
the mask's size and the cores), never changing its result. ``simd`` names
the kernels in use on this processor: ``"avx2"`` or ``"scalar"``. ``stack``
gives a folder of .kvrn slices as one lazy Dask array.
"""

from typing import Optional

from pykorvane._api import (
    HEADER_SIZE,
    MAGIC,
    MAX_METADATA_BYTES,
    bboxes,
    check,
    counts,
    decode,
    encode,
    header,
    info,
    labels,
    metadata,
    read,
    value_counts,
    verify,
    write,
)
from pykorvane._limits import DEFAULT_MAX_PIXELS, DEFAULT_MAX_ROW_BYTES
from pykorvane._native import DecompressionBombError, Header
from pykorvane._native import simd as _simd
from pykorvane._stack import stack
from pykorvane._types import Mask, MaskInfo, MaskLike, Metadata, PathArg, Region, Source

__version__ = "0.1.0"

#: Largest mask, in pixels, that ``read`` and ``decode`` accept when their
#: ``max_pixels`` is not given: 178,956,970, the size above which Pillow
#: refuses images. None removes the limit.
MAX_PIXELS: Optional[int] = DEFAULT_MAX_PIXELS

#: The kernels in use, chosen once from the processor's features: "avx2"
#: where it has AVX2 and BMI2 (and the build has those kernels), else
#: "scalar".
simd: str = _simd

__all__ = [
    "DEFAULT_MAX_PIXELS",
    "DEFAULT_MAX_ROW_BYTES",
    "HEADER_SIZE",
    "MAGIC",
    "MAX_METADATA_BYTES",
    "MAX_PIXELS",
    "DecompressionBombError",
    "Header",
    "Mask",
    "MaskInfo",
    "MaskLike",
    "Metadata",
    "PathArg",
    "Region",
    "Source",
    "__version__",
    "bboxes",
    "check",
    "counts",
    "decode",
    "encode",
    "header",
    "info",
    "labels",
    "metadata",
    "read",
    "simd",
    "stack",
    "value_counts",
    "verify",
    "write",
]
