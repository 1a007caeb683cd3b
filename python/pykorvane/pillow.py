"""Image-library plugin: ``import pykorvane.pillow`` and PIL reads and writes .kvrn files.

Importing this module registers the format "KVRN" with PIL the way PIL's own
format plugins register themselves: an opener recognised by the container's
magic, a decoder, a save handler and the ``.kvrn`` extension. After that::

    from PIL import Image
    import pykorvane.pillow

    Image.open("mask.kvrn")            # an "L" image of the mask's values
    image.save("mask.kvrn")            # modes L, P (palette indices) and 1 (as 0/1)

PIL checks an opened image's size against ``Image.MAX_IMAGE_PIXELS`` itself,
so the plugin leaves the pixel limit to PIL.
"""

from __future__ import annotations

import struct
from typing import IO, Any

import numpy as np
from PIL import Image, ImageFile

import pykorvane

FORMAT = "KVRN"
EXTENSION = ".kvrn"
_DECODER = "kvrn"

#: Height and width in the container's little-endian header.
_SHAPE_FIELDS = struct.Struct("<II")
_SHAPE_OFFSET = 12

#: Modes stored as they are: luminance and palette indices hold the mask's
#: values directly; bilevel images are stored as 0 and 1.
_SAVED_MODES = ("L", "P", "1")


def _accept(prefix: bytes) -> bool:
    return prefix[: len(pykorvane.MAGIC)] == pykorvane.MAGIC


def _make_tile(size: tuple[int, int]) -> Any:
    extents = (0, 0, *size)
    tile_type = getattr(ImageFile, "_Tile", None)  # PIL >= 11 names its tiles
    if tile_type is None:
        return (_DECODER, extents, 0, None)
    return tile_type(_DECODER, extents, 0, None)


class KvrnImageFile(ImageFile.ImageFile):
    """A kvrn container opened as an 8-bit greyscale ("L") image."""

    format = FORMAT
    format_description = "korvane label mask"

    def _open(self) -> None:
        assert self.fp is not None
        header = self.fp.read(pykorvane.HEADER_SIZE)
        if len(header) < pykorvane.HEADER_SIZE or not _accept(header):
            raise SyntaxError("not a kvrn file")
        height, width = _SHAPE_FIELDS.unpack_from(header, _SHAPE_OFFSET)
        self._size = (width, height)
        _set_mode(self, "L")
        self.tile = [_make_tile(self._size)]


def _set_mode(image: ImageFile.ImageFile, mode: str) -> None:
    image._mode = mode  # PIL >= 10.1 reads the mode from here
    if image.mode != mode:  # older PIL keeps a plain attribute
        image.mode = mode  # type: ignore[misc]


class KvrnDecoder(ImageFile.PyDecoder):
    """Decodes the whole container at once: the format has no partial rows."""

    _pulls_fd = True

    def decode(self, buffer: Any) -> tuple[int, int]:
        assert self.fd is not None
        self.fd.seek(0)
        # PIL already refused images beyond its own pixel limit on open.
        mask = pykorvane.decode(self.fd.read(), max_pixels=None)
        if mask.shape != (self.state.ysize, self.state.xsize):
            raise ValueError("the container's shape changed after it was opened")
        self.set_as_raw(mask.tobytes())
        return -1, 0


def _save(image: Image.Image, fp: IO[bytes], filename: Any) -> None:
    if image.mode not in _SAVED_MODES:
        raise OSError(f"cannot write mode {image.mode} as {FORMAT}")
    mask = np.asarray(image, dtype=np.uint8)  # "1" becomes 0 and 1
    fp.write(pykorvane.encode(mask))


Image.register_open(FORMAT, KvrnImageFile, _accept)
Image.register_decoder(_DECODER, KvrnDecoder)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, EXTENSION)

__all__ = ["EXTENSION", "FORMAT", "KvrnDecoder", "KvrnImageFile"]
