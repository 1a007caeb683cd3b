"""Image-library plugin: ``import pykorvane.pillow`` and PIL reads and writes .kvrn files.

Importing this module registers the format "KVRN" with PIL the way PIL's own
format plugins register themselves: an opener recognised by the container's
magic, a decoder, a save handler, the ``.kvrn`` extension and the MIME type
``image/x-kvrn``. After that::

    from PIL import Image
    import pykorvane.pillow

    image = Image.open("mask.kvrn")    # "L" (or "P" with stored colours): the mask's values
    image.putpalette(pykorvane.pillow.COLOURS)  # distinct colours instead of greys
    image.save("mask.kvrn")            # modes L, P (palette indices) and 1 (as 0/1)
    image.save("sealed.kvrn", checksum=True)  # with a CRC-32C trailer
    image.save("small.kvrn", compact=True)    # a compact container (version 3)
    Image.open("mask.kvrn").verify()   # the whole structure, and a checksum if sealed

bool masks open as "P" images of indices 0 and 1. Masks of other values
open in the library's integer modes: uint16 as "I;16", and int8, int16,
int32 and uint32 as "I" (32-bit signed), whose values
PIL holds unchanged; a uint32 mask with values above 2^31 - 1 fails in
``load()``, and 64-bit masks are not opened, since no mode holds them.
"I;16" images save as uint16 masks and "I" images as int32 ones. These
modes have no palette: resize them with ``Image.NEAREST``, which invents no
labels.

An 8-bit mask opens as a greyscale ("L") image, as a greyscale PNG mask
does, so that the tools built on PIL (imageio, scikit-image) give the 2-D
array of its values; one whose container stores colours (``encode(...,
metadata={"colors": ...})``) opens as a palette ("P") image with them, its
indices the values, as the palette PNGs of segmentation sets do, and values
without a colour keep the grey (i, i, i). Either way ``np.asarray(image)``
gives the values. PIL resizes "P" images by nearest neighbour, but "L"
images with blending filters by default: resize those with
``Image.NEAREST``, which invents no labels.

Only files whose header the library accepts are opened; damaged ones fail
in ``load()`` and ``verify()`` with OSError. Both read the file object PIL
opened, not the file's name, so an image loads after its file was deleted,
renamed or replaced, or after a change of folder; a file rewritten in place
to hold another size or value type than it was opened with is refused.
``ImageFile.Parser`` decodes containers fed to it, once it is closed. Images
without pixels are not saved, since PIL would open no such file. Compact
containers open and verify as the others do, in the same modes.

PIL checks an opened image's size against ``Image.MAX_IMAGE_PIXELS`` itself,
so the plugin leaves the pixel limit to PIL.
"""

from __future__ import annotations

import contextlib
from typing import IO, Any, Iterator, cast

import numpy as np
from PIL import Image, ImageFile, ImagePalette

import pykorvane
from pykorvane._codec_options import checked_flag
from pykorvane._image_modes import MASK_MODES
from pykorvane._streams import read_container

FORMAT = "KVRN"
EXTENSION = ".kvrn"
#: Unregistered, hence the "x-" of such types.
MIME_TYPE = "image/x-kvrn"
#: The name under which the decoder is registered, which each image's tile names.
_DECODER = "kvrn"

#: The integer modes and the mask type each saves as.
_WIDE_SAVED_MODES = {"I;16": np.uint16, "I;16L": np.uint16, "I;16B": np.uint16, "I": np.int32}
#: The mode a wide mask opens in, by its value type: the library's 16-bit
#: mode holds uint16 alone, and its 32-bit signed mode every other type
#: whose values fit it.
_WIDE_MODES = {"uint16": "I;16", "int8": "I", "int16": "I", "int32": "I", "uint32": "I"}
#: The value types that open as palette indices, bool's as 0 and 1.
_INDEX_TYPES = ("uint8", "bool")
_MODE_I_MAX = 2**31 - 1
#: Bytes that hold any container's header: a wide mask's header adds a word
#: naming its value type to the 8-bit one.
_LONGEST_HEADER = pykorvane.HEADER_SIZE + 8
#: The modes an 8-bit container opens in: palette indices when it stores
#: colours, grey levels otherwise.
_MODE = "P"
_GREY_MODE = "L"
#: The raw mode of 32-bit signed integers in the host's byte order, as mode I holds them.
_NATIVE_INT32 = "I"
_LEVELS = 256


def _grey_identity() -> tuple[int, ...]:
    return tuple(level for level in range(_LEVELS) for _ in range(3))


def _distinct_colours() -> tuple[int, ...]:
    """Colour i deals the bits of i out to red, green and blue in turn, from
    each channel's high bit down: 256 distinct colours, label 0 black, and
    the small labels (most masks have only a few) far apart."""
    colours: list[int] = []
    for label in range(_LEVELS):
        channels, bits = [0, 0, 0], label
        for place in range(7, -1, -1):
            for channel in range(3):
                channels[channel] |= (bits >> channel & 1) << place
            bits >>= 3
        colours += channels
    return tuple(colours)


#: The palette of opened containers: entry i is the grey (i, i, i).
GREYS: tuple[int, ...] = _grey_identity()
#: A palette of 256 distinct colours, for ``image.putpalette(COLOURS)``.
COLOURS: tuple[int, ...] = _distinct_colours()


def _accept(prefix: bytes) -> bool:
    return prefix[: len(pykorvane.MAGIC)] == pykorvane.MAGIC


def _make_tile(size: tuple[int, int], value_type: str) -> Any:
    # The tile carries what open() read, for the decoder to hold the data to.
    extents = (0, 0, *size)
    tile_type = getattr(ImageFile, "_Tile", None)  # PIL >= 11 names its tiles
    if tile_type is None:
        return (_DECODER, extents, 0, value_type)
    return tile_type(_DECODER, extents, 0, value_type)


class KvrnImageFile(ImageFile.ImageFile):
    """A kvrn container opened as a greyscale ("L") image, or as a palette ("P")
    image of the colours it stores.

    Damaged containers fail in ``load()`` and ``verify()`` with OSError, as
    the library's own formats do.
    """

    format = FORMAT
    format_description = "korvane label mask"

    def _open(self) -> None:
        assert self.fp is not None
        try:
            header = pykorvane.header(self.fp.read(_LONGEST_HEADER))
        except ValueError as error:
            # Other formats' files may start with the same four letters.
            raise SyntaxError(f"not a kvrn file: {error}") from error
        self._size = (header.mask_width, header.mask_height)
        if header.value_type in _INDEX_TYPES:
            palette = _stored_palette(self.fp)
            _set_mode(self, _GREY_MODE if palette is None else _MODE)
            if palette is not None:
                self.palette = palette
        elif header.value_type in _WIDE_MODES:
            _set_mode(self, _WIDE_MODES[header.value_type])
        else:
            # Not a SyntaxError: that would make PIL try other formats and
            # then call the file unidentified.
            raise OSError(
                f"cannot open a {header.value_type} mask as an image: the image library "
                "holds uint8, uint16 (I;16) and 32-bit signed (I) values only; "
                "read it with pykorvane.read"
            )
        self._value_type = header.value_type
        self.tile = [_make_tile(self._size, header.value_type)]

    def load_read(self, read_bytes: int) -> bytes:
        """The file's bytes as they come; the decoder reads the file itself.

        Having this method also tells ``ImageFile.Parser`` that a container
        cannot be decoded piece by piece, since it does not say where it
        ends: the parser keeps what it is fed and decodes it all on
        ``close()``.
        """
        assert self.fp is not None
        return self.fp.read(read_bytes)

    def verify(self) -> None:
        """Walk the whole container, and compare its checksum if it has one."""
        if self.fp is None:
            raise RuntimeError("verify must be called directly after open")
        self.fp.seek(0)
        with _as_image_error():
            pykorvane.verify(_container_as_opened(self.fp, self._value_type, self.size))
        if self._exclusive_fp:
            self.fp.close()
        self.fp = None


def _stored_palette(stream: IO[bytes]) -> ImagePalette.ImagePalette | None:
    """The palette of the colours the container at the stream's start
    stores, grey where a value has none; None when it stores none or cannot
    be read. Reads the container (no further than its header allows): the
    colours are at its end."""
    stream.seek(0)
    try:
        colours = (pykorvane.metadata(read_container(stream)) or {}).get("colors")
    except ValueError:
        # A damaged container fails in load() and verify(), as PIL's callers
        # expect; one whose colours alone are damaged loads without them.
        return None
    if not colours:
        return None
    channels = 4 if any(len(colour) == 4 for colour in colours.values()) else 3
    entries = [[level] * 3 + [255] * (channels - 3) for level in range(_LEVELS)]
    for value, colour in colours.items():
        entries[value] = list(colour) + [255] * (channels - len(colour))
    mode = "RGBA" if channels == 4 else "RGB"
    palette = ImagePalette.raw(mode, bytes(channel for entry in entries for channel in entry))
    palette.mode = mode  # raw() leaves it "RGB", which would read RGBA entries as RGB
    return palette


class KvrnDecoder(ImageFile.PyDecoder):
    """Decodes the container at the file's position into the image.

    It reads the file itself (``pulls_fd``): a container does not say where
    it ends, and the whole of it is read in one call, no further than its
    header allows. The header of these bytes must be the one the image was
    opened with, so the mode, the size and the pixels all come from the same
    bytes even when the file changed after it was opened.
    """

    _pulls_fd = True

    def decode(self, buffer: Any) -> tuple[int, int]:
        assert self.fd is not None
        (value_type,) = self.args
        size = (self.state.xsize, self.state.ysize)
        with _as_image_error():
            container = _container_as_opened(self.fd, value_type, size)
            # The header was just compared with the image's size, which the
            # image library held to its own pixel limit on open.
            mask = pykorvane.decode(container, max_pixels=size[0] * size[1])
        del container
        pixels, raw_mode = _raw_pixels(mask)
        if raw_mode == _MODE:
            raw_mode = self.mode  # grey levels or palette indices, the same bytes
        # The raw decoder takes any C-contiguous buffer, so the mask is
        # copied once, into the image.
        self.set_as_raw(cast(bytes, pixels), raw_mode)
        return -1, 0


def _container_as_opened(stream: IO[bytes], value_type: str, size: tuple[int, int]) -> bytes:
    """The container at the stream's position, refused unless its header
    holds the value type and size the image was opened with."""
    container = read_container(stream)
    header = pykorvane.header(container)
    if (header.value_type, header.mask_width, header.mask_height) != (value_type, *size):
        raise OSError(
            f"the file changed after it was opened: it now holds a {header.mask_height} x "
            f"{header.mask_width} {header.value_type} mask, not the {size[1]} x {size[0]} "
            f"{value_type} one it was opened as"
        )
    return container


def _raw_pixels(mask: pykorvane.Mask) -> tuple[pykorvane.Mask, str]:
    """The mask as the bytes of its image mode, and the raw mode that reads them."""
    if mask.dtype.itemsize == 1 and mask.dtype != np.int8:
        return mask.view(np.uint8), _MODE
    if mask.dtype == np.uint16:
        # Mode I;16 is little-endian whatever the host.
        return mask.astype("<u2", copy=False), "I;16"
    return _in_image_type(mask), _NATIVE_INT32


def _in_image_type(mask: pykorvane.Mask) -> pykorvane.Mask:
    """A wide mask as the array of its mode: uint16, or int32 for the rest."""
    if mask.dtype in (np.uint16, np.int32):
        return mask
    if mask.dtype == np.uint32 and mask.size and int(mask.max()) > _MODE_I_MAX:
        raise OSError(
            f"uint32 mask holds values up to {int(mask.max())}, beyond the 2^31 - 1 that "
            "mode I holds; read it with pykorvane.read"
        )
    return mask.astype(np.int32)


@contextlib.contextmanager
def _as_image_error() -> Iterator[None]:
    """A damaged container as the OSError that PIL's callers expect."""
    try:
        yield
    except ValueError as error:
        raise OSError(str(error)) from error


def _set_mode(image: ImageFile.ImageFile, mode: str) -> None:
    image._mode = mode  # PIL >= 10.1 reads the mode from here
    if image.mode != mode:  # older PIL keeps a plain attribute
        image.mode = mode  # type: ignore[misc]


def _save(image: Image.Image, fp: IO[bytes], filename: Any) -> None:
    """Write the image as a container; ``save(..., checksum=True)`` seals it
    and ``save(..., compact=True)`` stores it for size."""
    # Only booleans set them: a string "false" must not switch an option on.
    checksum = checked_flag("checksum", image.encoderinfo.get("checksum", False))
    compact = checked_flag("compact", image.encoderinfo.get("compact", False))
    if image.mode not in MASK_MODES and image.mode not in _WIDE_SAVED_MODES:
        raise OSError(
            f"cannot write mode {image.mode} as {FORMAT}: it stores modes "
            f"{', '.join((*MASK_MODES, *_WIDE_SAVED_MODES))}"
        )
    if image.width == 0 or image.height == 0:
        # PIL opens no image without pixels, so such a file could not be read back.
        raise ValueError("cannot write empty image")
    # "1" becomes 0 and 1; "I;16B" comes in the host's byte order.
    mask = np.asarray(image).astype(_WIDE_SAVED_MODES.get(image.mode, np.uint8), copy=False)
    fp.write(pykorvane.encode(mask, checksum=checksum, compact=compact))


Image.register_open(FORMAT, KvrnImageFile, _accept)
Image.register_decoder(_DECODER, KvrnDecoder)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, EXTENSION)
Image.register_mime(FORMAT, MIME_TYPE)

__all__ = ["COLOURS", "EXTENSION", "FORMAT", "GREYS", "MIME_TYPE", "KvrnDecoder", "KvrnImageFile"]
