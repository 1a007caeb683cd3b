"""Single-plane TIFF masks of 8-bit or wider integers, through tifffile.

tifffile is imported on first use: the other commands start without it.
"""

from __future__ import annotations

import importlib.util
import io
import logging
from pathlib import Path
from typing import IO, Any, Union

import numpy as np

import pykorvane
from pykorvane._limits import MaxPixels
from pykorvane.cli.failures import MaskFormatError
from pykorvane.cli.pixel_limit import check_pixels, image_limit_error

#: Deflate is read by every TIFF reader and written by tifffile with zlib
#: alone; uncompressed masks would be as large as the arrays.
_COMPRESSION = "zlib"
#: What tifffile decodes without the optional imagecodecs package: none,
#: the two Deflate codes and PackBits. Other compressions, LZW above all,
#: are left to the image library where imagecodecs is missing.
_PLAIN_COMPRESSIONS = (1, 8, 32773, 32946)
#: Bytes of the integers a mask holds.
_ITEM_SIZES = (1, 2, 4, 8)


def _quiet_tifffile() -> None:
    """tifffile logs its warnings; the command line reports failures itself,
    one line per file."""
    logging.getLogger("tifffile").addHandler(logging.NullHandler())
    logging.getLogger("tifffile").propagate = False


def load_tiff(source: Union[Path, IO[bytes]], max_pixels: MaxPixels) -> pykorvane.Mask:
    """The mask in a single-page TIFF file, in the page's type; a page
    whose compression tifffile does not decode without imagecodecs is
    decoded by the image library, once the page's checks are made."""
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
        through_image_library = (
            page.compression not in _PLAIN_COMPRESSIONS and not _have_imagecodecs()
        )
        pixels = None if through_image_library else page.asarray()
    if pixels is None:
        if not isinstance(source, Path):
            source.seek(0)
        pixels = _decoded_by_image_library(source, dtype, (height, width))
    if pixels.size != height * width:
        raise MaskFormatError(f"TIFF pixels of shape {pixels.shape} do not fill its page")
    # tifffile gives a page without rows as a 1-D array.
    pixels = pixels.reshape(height, width)
    if pixels.dtype.itemsize == 1:
        # int8 and bool are kept, as the library keeps them.
        return pixels if pixels.dtype.kind in "ib" else pixels.view(np.uint8)
    return pixels.astype(pixels.dtype.newbyteorder("="), copy=False)


def _decoded_by_image_library(
    source: Union[Path, IO[bytes]], dtype: np.dtype[Any], shape: tuple[int, int]
) -> pykorvane.Mask:
    """The page's pixels as the image library decodes them, in the page's
    type. The library may hold them in a wider type of the same kind
    (32-bit signed for a 16-bit signed page); another kind (32-bit signed
    for a uint32 page) may have changed them, and is refused."""
    from PIL import Image

    try:
        with Image.open(source) as image:
            pixels = np.asarray(image)
    except Image.DecompressionBombError as error:
        raise image_limit_error() from error
    except OSError as error:
        raise MaskFormatError(f"TIFF compression not decoded here: {error}") from error
    if pixels.shape != shape:
        raise MaskFormatError(
            f"TIFF page of {shape[0]} x {shape[1]} pixels decodes to an image of shape "
            f"{pixels.shape}"
        )
    if dtype.itemsize == pixels.dtype.itemsize == 1:
        return pixels
    native = dtype.newbyteorder("=")
    in_page_type = pixels.astype(native)
    if (
        pixels.dtype.kind != dtype.kind
        or pixels.dtype.itemsize < dtype.itemsize
        or not np.array_equal(in_page_type, pixels)
    ):
        raise MaskFormatError(
            f"TIFF of {dtype} pixels in a compression that the image library reads as "
            f"{pixels.dtype}: install imagecodecs to read it"
        )
    return in_page_type


def _have_imagecodecs() -> bool:
    return importlib.util.find_spec("imagecodecs") is not None


def tiff_bytes(mask: pykorvane.Mask) -> bytes:
    import tifffile

    stream = io.BytesIO()
    tifffile.imwrite(stream, mask, photometric="minisblack", compression=_COMPRESSION)
    return stream.getvalue()
