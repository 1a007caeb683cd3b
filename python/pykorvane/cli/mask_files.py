"""Masks in files: kvrn containers, PNG images and NumPy .npy arrays.

The format follows from the file name's suffix. The name "-" stands for
standard input or output, which have no suffix: their format is given.
"""

from __future__ import annotations

import io
import os
import stat
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import IO, Any, Optional, Union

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


#: The file name of standard input and output.
STANDARD_STREAM = "-"


@dataclass(frozen=True)
class PngPalette:
    """The colour table of a palette PNG, to give decoded indices their colours back."""

    colours: list[int]
    transparency: Any = None

    @classmethod
    def from_image(cls, path: Path) -> "PngPalette":
        with Image.open(path) as image:
            colours = image.getpalette() if image.mode in ("P", "PA") else None
            if colours is None:
                raise MaskFormatError(f"image mode {image.mode} has no palette to take")
            return cls(colours, image.info.get("transparency"))


def is_standard_stream(path: Path) -> bool:
    return str(path) == STANDARD_STREAM


def container_source(path: Path) -> Union[Path, bytes]:
    """What the library is to read for the container file path, for any
    number of queries: the name of a regular file, which it reads no further
    than the header allows; anything else (a FIFO, a pipe) read whole, once,
    since it can be read only once."""
    if stat.S_ISREG(os.stat(path).st_mode):
        return path
    with open(path, "rb") as stream:
        return stream.read()


def format_of(path: Path) -> str:
    """The format name for path's suffix."""
    suffix = path.suffix.lower()
    for name, known in FORMAT_SUFFIXES.items():
        if suffix == known:
            return name
    raise MaskFormatError(f"unknown format {suffix or '(no suffix)'}: expected .kvrn, .png or .npy")


#: Standard input as a file the library's readers can open.
_STANDARD_INPUT = "/dev/stdin"


def load_mask(
    path: Path, max_pixels: MaxPixels = USE_MODULE_DEFAULT, kind: Optional[str] = None
) -> pykorvane.Mask:
    """The 2-D uint8 mask stored in path (kind: its format, else its suffix's);
    max_pixels limits .kvrn files."""
    kind = kind or format_of(path)
    if kind == "kvrn":
        # Standard input goes through the library's file reader, which stops
        # where the header says the container can end: an endless stream
        # never fills memory.
        source_path = _STANDARD_INPUT if is_standard_stream(path) else path
        return pykorvane.read(source_path, max_pixels=max_pixels)
    source: Union[Path, IO[bytes]] = path
    if is_standard_stream(path):
        source = io.BytesIO(sys.stdin.buffer.read())
    if kind == "png":
        return _load_png(source)
    return _load_npy(source)


def _load_png(path: Union[Path, IO[bytes]]) -> pykorvane.Mask:
    with Image.open(path) as image:
        if image.mode not in _MASK_IMAGE_MODES:
            raise MaskFormatError(
                f"image mode {image.mode} is not a single-channel 8-bit mask "
                f"(expected L, P or 1); convert it explicitly first"
            )
        pixels = np.asarray(image)
    return pixels.astype(np.uint8, copy=False)


def _load_npy(path: Union[Path, IO[bytes]]) -> pykorvane.Mask:
    array = np.load(path, allow_pickle=False)
    require_encodable(array, argument="array")
    pixels: pykorvane.Mask = array.view(np.uint8)
    return pixels


def save_mask(
    path: Path,
    mask: pykorvane.Mask,
    checksum: bool = False,
    kind: Optional[str] = None,
    palette: Optional[PngPalette] = None,
) -> None:
    """Store mask in path, in the format kind (else its suffix's), replacing it whole.

    checksum seals .kvrn outputs (see pykorvane.encode); palette colours PNG
    outputs.
    """
    kind = kind or format_of(path)
    if palette is not None and kind != "png":
        raise MaskFormatError("a palette can only be given to PNG outputs")
    if kind == "kvrn" and not is_standard_stream(path):
        pykorvane.write(path, mask, checksum=checksum)
        return
    data = mask_bytes(mask, kind, checksum, palette)
    if is_standard_stream(path):
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
    else:
        replace_file(path, data)


def mask_bytes(
    mask: pykorvane.Mask, kind: str, checksum: bool = False, palette: Optional[PngPalette] = None
) -> bytes:
    """mask stored in the format kind, as the bytes of a file."""
    if kind == "kvrn":
        return pykorvane.encode(mask, checksum=checksum)
    stream = io.BytesIO()
    if kind == "png":
        image = Image.fromarray(np.ascontiguousarray(mask, dtype=np.uint8))
        options = {}
        if palette is not None:
            image.putpalette(palette.colours)  # "L" becomes "P" with these colours
            if palette.transparency is not None:
                options["transparency"] = palette.transparency
        image.save(stream, format="PNG", **options)
    else:
        np.save(stream, mask, allow_pickle=False)
    return stream.getvalue()
