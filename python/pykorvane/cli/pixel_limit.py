"""The pixel limit of the command line (``--max-pixels``), for every input format.

Containers are limited by the library, TIFF inputs by their page header,
and PNG inputs by Pillow's own limit, set for the duration of a command.
"""

from __future__ import annotations

import contextlib
import warnings
from typing import Iterator, Optional

from PIL import Image

import pykorvane
from pykorvane._limits import USE_MODULE_DEFAULT, MaxPixels

#: How the command line says that the limit can be lifted.
_HOW_TO_LIFT = "give --max-pixels none (or a larger limit) if the file is trusted"


class PixelLimitError(ValueError):
    """An input holds more pixels than --max-pixels allows."""


def resolved(max_pixels: MaxPixels) -> Optional[int]:
    return pykorvane.MAX_PIXELS if max_pixels is USE_MODULE_DEFAULT else max_pixels


def too_many_pixels(what: str, height: int, width: int, limit: int) -> PixelLimitError:
    return PixelLimitError(
        f"{what} of {height} x {width} = {height * width} pixels exceeds the limit of "
        f"{limit} pixels; {_HOW_TO_LIFT}"
    )


def check_pixels(what: str, height: int, width: int, max_pixels: MaxPixels) -> None:
    limit = resolved(max_pixels)
    if limit is not None and height * width > limit:
        raise too_many_pixels(what, height, width, limit)


def in_command_terms(message: str) -> str:
    """The library's limit message, with the command line's way to lift it
    in place of the Python argument."""
    figures, _, _ = message.partition(";")
    return f"{figures}; {_HOW_TO_LIFT}"


@contextlib.contextmanager
def image_pixel_limit(max_pixels: MaxPixels) -> Iterator[None]:
    """Pillow refuses images beyond twice Image.MAX_IMAGE_PIXELS (and only
    warns beyond it once): within the block it refuses exactly those beyond
    max_pixels, silently. Set once per command, not per thread: both are
    global to the process."""
    limit = resolved(max_pixels)
    saved = Image.MAX_IMAGE_PIXELS
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", Image.DecompressionBombWarning)
        Image.MAX_IMAGE_PIXELS = None if limit is None else limit / 2  # type: ignore[assignment]
        try:
            yield
        finally:
            Image.MAX_IMAGE_PIXELS = saved


def image_limit_error() -> PixelLimitError:
    """Pillow's refusal of an image, in the command line's terms (Pillow's
    error gives no dimensions)."""
    limit = round(2 * (Image.MAX_IMAGE_PIXELS or 0))
    return PixelLimitError(f"Image exceeds the limit of {limit} pixels; {_HOW_TO_LIFT}")
