"""Single-plane TIFF masks of 8-bit or wider integers, through tifffile.

tifffile is imported on first use: the other commands start without it.
"""

from __future__ import annotations

import importlib.util
import io
import logging
from pathlib import Path
from typing import IO, Union

import numpy as np

import pykorvane
from pykorvane._limits import MaxPixels
from pykorvane.cli.failures import MaskFormatError
from pykorvane.cli.pixel_limit import check_pixels

#: Deflate is read by every TIFF reader and written by tifffile with zlib
#: alone; uncompressed masks would be as large as the arrays.
_COMPRESSION = "zlib"
#: What tifffile decodes without the optional imagecodecs package: none and
#: the two Deflate codes. LZW and PackBits, which many tools write, are
#: left to the image library, which reads them itself.
_PLAIN_COMPRESSIONS = (1, 8, 32946)
#: Bytes of the integers a mask holds.
_ITEM_SIZES = (1, 2, 4, 8)


class NeedsImageLibrary(Exception):
    """The page is compressed in a way that only the image library decodes here."""


def _quiet_tifffile() -> None:
    """tifffile logs its warnings; the command line reports failures itself,
    one line per file."""
    logging.getLogger("tifffile").addHandler(logging.NullHandler())
    logging.getLogger("tifffile").propagate = False


def load_tiff(source: Union[Path, IO[bytes]], max_pixels: MaxPixels) -> pykorvane.Mask:
    """The mask in a single-page TIFF file; NeedsImageLibrary if its
    compression is one that tifffile does not decode without imagecodecs
    (the checks of the page are made before that)."""
    import tifffile

    _quiet_tifffile()
    # A file opened from a descriptor is named by its number, which
    # tifffile would take for a path.
    name = None if isinstance(source, Path) else "stream"
    with tifffile.TiffFile(source, name=name) as tiff:
        if not tiff.pages:
            raise MaskFormatError("TIFF holds no image")
        if len(tiff.pages) != 1:
            raise MaskFormatError(
                f"TIFF of {len(tiff.pages)} pages: only single-page masks are read; "
                "split it into one file per plane first"
            )
        page = tiff.pages.first
        # A damaged tag may hold text or a list where a count belongs.
        if not all(isinstance(side, (int, np.integer)) for side in page.shape):
            raise MaskFormatError(f"TIFF dimensions {page.shape} are not whole numbers")
        if page.samplesperpixel != 1:
            raise MaskFormatError(
                f"TIFF of {page.samplesperpixel} samples per pixel is not a single-channel mask"
            )
        if page.ndim != 2:
            raise MaskFormatError(f"TIFF plane of shape {page.shape} is not 2-D")
        dtype = page.dtype
        if dtype is None or (
            dtype != np.bool_ and (dtype.kind not in "ui" or dtype.itemsize not in _ITEM_SIZES)
        ):
            raise MaskFormatError(
                f"TIFF of {dtype} pixels is not a mask: masks hold integers of "
                "1, 2, 4 or 8 bytes (uint8 to uint64, int8 to int64)"
            )
        height, width = page.shape
        check_pixels("Image", height, width, max_pixels)
        if page.compression not in _PLAIN_COMPRESSIONS and not _have_imagecodecs():
            raise NeedsImageLibrary
        pixels = page.asarray()
    if pixels.size != height * width:
        raise MaskFormatError(f"TIFF pixels of shape {pixels.shape} do not fill its page")
    # tifffile gives a page without rows as a 1-D array.
    pixels = pixels.reshape(height, width)
    if pixels.dtype.itemsize == 1:
        return pixels.view(np.uint8)
    return pixels.astype(pixels.dtype.newbyteorder("="), copy=False)


def _have_imagecodecs() -> bool:
    return importlib.util.find_spec("imagecodecs") is not None


def tiff_bytes(mask: pykorvane.Mask) -> bytes:
    import tifffile

    stream = io.BytesIO()
    tifffile.imwrite(stream, mask, photometric="minisblack", compression=_COMPRESSION)
    return stream.getvalue()
