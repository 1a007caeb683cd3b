"""TIFF masks of 8-bit or wider integers, through tifffile: single planes,
and stacks of planes (multi-page or 3-D TIFFs), read a plane at a time.

tifffile is imported on first use: the other commands start without it.
"""

from __future__ import annotations

import contextlib
import importlib.util
import io
import logging
import math
from pathlib import Path
from typing import IO, Any, Iterator, Union

import numpy as np

import pykorvane
from pykorvane._limits import MaxPixels
from pykorvane.cli.failures import MaskFormatError, blamed_on, reading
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


#: Axes of a page that holds a volume (its ImageDepth tag above 1).
_VOLUME_AXES = 3


class StackedTiff(MaskFormatError):
    """A TIFF holds a stack of planes, which a .kvrn file does not: a Zarr
    store of kvrn chunks does."""

    def __init__(self, what: str) -> None:
        super().__init__(
            f"{what} is a stack of planes, which a .kvrn file does not hold: give an output "
            "ending in .zarr for a Zarr store of kvrn chunks"
        )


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
            raise StackedTiff(f"TIFF of {len(tiff.pages)} pages")
        page = tiff.pages.first
        if page.ndim == _VOLUME_AXES and page.samplesperpixel == 1:
            raise StackedTiff(f"TIFF page of shape {page.shape}")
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


class TiffStack:
    """The planes of a multi-page or 3-D TIFF as an array that gives one
    plane (of the last two axes) for each index of its leading axes, read
    from the file when asked for: the shape of its one series of pages
    (an ImageJ or OME hyperstack keeps its leading axes), in its pages'
    type. Every page must be a single-channel mask of one shape and type,
    and max_pixels limits each page; open while the TiffFile is."""

    def __init__(self, tiff: Any, max_pixels: MaxPixels, name: Any = "-") -> None:
        self._name = name
        if not tiff.pages or not tiff.series:
            raise MaskFormatError("TIFF holds no image")
        if len(tiff.series) != 1:
            raise MaskFormatError(
                f"TIFF of {len(tiff.series)} images (pages of different shapes or types); "
                "a stack is pages of one shape and type"
            )
        series = tiff.series[0]
        page = series.keyframe
        if page.samplesperpixel != 1:
            raise MaskFormatError(
                f"TIFF of {page.samplesperpixel} samples per pixel is not a single-channel mask"
            )
        if not all(isinstance(side, (int, np.integer)) for side in series.shape):
            raise MaskFormatError(f"TIFF dimensions {series.shape} are not whole numbers")
        # Kept as it is, int8 and bool too: a store holds any mask type.
        self.dtype = _mask_dtype(series.dtype).newbyteorder("=")
        self.shape: tuple[int, ...] = tuple(int(side) for side in series.shape)
        if len(self.shape) < 2:
            raise MaskFormatError(f"TIFF of shape {self.shape} holds no plane")
        # A 3-D page is read whole: its every plane counts.
        height, width = math.prod(page.shape[:-1]), page.shape[-1]
        check_pixels("Page", int(height), int(width), max_pixels)
        if page.compression not in _PLAIN_COMPRESSIONS and not _have_imagecodecs():
            raise MaskFormatError(
                f"TIFF stack in compression {page.compression}: install imagecodecs to read it"
            )
        self._pages = list(series.pages)
        self._planes = math.prod(self.shape[:-2])
        if None in self._pages or self._planes % len(self._pages):
            raise MaskFormatError(f"TIFF pages do not fill its stack of shape {self.shape}")
        self._held: tuple[int, Any] = (-1, None)

    def __getitem__(self, index: tuple[int, ...]) -> pykorvane.Mask:
        flat = int(np.ravel_multi_index(index, self.shape[:-2])) if index else 0
        per_page = self._planes // len(self._pages)
        number, within = divmod(flat, per_page)
        if self._held[0] != number:  # a 3-D page is read once for all its planes
            # Read while the store is written: its failures are the file's own.
            with blamed_on(self._name), reading():
                pixels = self._pages[number].asarray()
                if pixels.size != per_page * math.prod(self.shape[-2:]):
                    raise MaskFormatError(f"TIFF page of shape {pixels.shape} is not a plane")
            self._held = (number, pixels.reshape(per_page, *self.shape[-2:]))
        plane: pykorvane.Mask = self._held[1][within]
        return plane.astype(self.dtype, copy=False)


@contextlib.contextmanager
def open_tiff_stack(
    source: Union[Path, IO[bytes]], max_pixels: MaxPixels, name: Any = "-"
) -> Iterator[TiffStack]:
    """The TIFF in source as a TiffStack, within the block; name is the one
    its read failures are blamed on."""
    import tifffile

    _quiet_tifffile()
    with reading():
        tiff = tifffile.TiffFile(source, name=None if isinstance(source, Path) else "stream")
    with tiff:
        with reading():
            stack = TiffStack(tiff, max_pixels, name)
        yield stack


def _mask_dtype(dtype: Any) -> np.dtype[Any]:
    if dtype is None or (
        dtype != np.bool_ and (dtype.kind not in "ui" or dtype.itemsize not in _ITEM_SIZES)
    ):
        raise MaskFormatError(
            f"TIFF of {dtype} pixels is not a mask: masks hold integers of "
            "1, 2, 4 or 8 bytes (uint8 to uint64, int8 to int64)"
        )
    checked: np.dtype[Any] = np.dtype(dtype)
    return checked


def stack_tiff_bytes(shape: tuple[int, ...], dtype: Any, planes: Iterator[Any]) -> bytes:
    """A TIFF of one page for each plane, written as they come, so that only
    the compressed file and one plane are held; tifffile records the
    leading axes in its description, and reads them back."""
    import tifffile

    stream = io.BytesIO()
    tifffile.imwrite(
        stream,
        planes,
        shape=shape,
        dtype=dtype,
        photometric="minisblack",
        compression=_COMPRESSION,
    )
    return stream.getvalue()


def _have_imagecodecs() -> bool:
    return importlib.util.find_spec("imagecodecs") is not None


def tiff_bytes(mask: pykorvane.Mask) -> bytes:
    import tifffile

    stream = io.BytesIO()
    tifffile.imwrite(stream, mask, photometric="minisblack", compression=_COMPRESSION)
    return stream.getvalue()
