"""Masks in files: kvrn containers, PNG images and NumPy .npy arrays.

The format follows from the file name's suffix.
"""

from __future__ import annotations

import io
from pathlib import Path

import numpy as np
from PIL import Image

import pykorvane
from pykorvane._arguments import require_encodable
from pykorvane._limits import USE_MODULE_DEFAULT, MaxPixels
from pykorvane.cli.atomic import replace_file
from pykorvane.cli.failures import MaskFormatError

#: Suffix of each format, by the name the command line uses for it.
FORMAT_SUFFIXES = {"kvrn": ".kvrn", "png": ".png", "npy": ".npy"}

#: Pillow modes that hold one 8-bit (or 1-bit) value per pixel. "P" keeps
#: the palette indices, which is how label maps are often saved; the
#: palette's colours are not part of the mask.
_MASK_IMAGE_MODES = ("L", "P", "1")


def format_of(path: Path) -> str:
    """The format name for path's suffix."""
    suffix = path.suffix.lower()
    for name, known in FORMAT_SUFFIXES.items():
        if suffix == known:
            return name
    raise MaskFormatError(f"unknown format {suffix or '(no suffix)'}: expected .kvrn, .png or .npy")


def load_mask(path: Path, max_pixels: MaxPixels = USE_MODULE_DEFAULT) -> pykorvane.Mask:
    """The 2-D uint8 mask stored in path; max_pixels limits .kvrn files."""
    kind = format_of(path)
    if kind == "kvrn":
        return pykorvane.read(path, max_pixels=max_pixels)
    if kind == "png":
        return _load_png(path)
    return _load_npy(path)


def _load_png(path: Path) -> pykorvane.Mask:
    with Image.open(path) as image:
        if image.mode not in _MASK_IMAGE_MODES:
            raise MaskFormatError(
                f"image mode {image.mode} is not a single-channel 8-bit mask "
                f"(expected L, P or 1); convert it explicitly first"
            )
        pixels = np.asarray(image)
    return pixels.astype(np.uint8, copy=False)


def _load_npy(path: Path) -> pykorvane.Mask:
    array = np.load(path, allow_pickle=False)
    require_encodable(array, argument="array")
    pixels: pykorvane.Mask = array.view(np.uint8)
    return pixels


def save_mask(path: Path, mask: pykorvane.Mask, checksum: bool = False) -> None:
    """Store mask in path, in the format its suffix names, replacing it whole.

    checksum seals .kvrn outputs (see pykorvane.encode).
    """
    kind = format_of(path)
    if kind == "kvrn":
        pykorvane.write(path, mask, checksum=checksum)
        return
    stream = io.BytesIO()
    if kind == "png":
        Image.fromarray(np.ascontiguousarray(mask, dtype=np.uint8)).save(stream, format="PNG")
    else:
        np.save(stream, mask, allow_pickle=False)
    replace_file(path, stream.getbuffer())

