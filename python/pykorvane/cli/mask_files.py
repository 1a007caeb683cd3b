"""Masks in files: kvrn containers, PNG and TIFF images and NumPy .npy arrays.

The format follows from the file name's suffix. The name "-" stands for
standard input or output, which have no suffix: the format of standard
output is given, that of standard input is given or told by its first
bytes.
"""

from __future__ import annotations

import contextlib
import io
import os
import stat
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import IO, Any, Iterator, Optional, Union

import numpy as np
import numpy.typing as npt
from PIL import Image

import pykorvane
from pykorvane import _native
from pykorvane._image_modes import MASK_MODES
from pykorvane._limits import USE_MODULE_DEFAULT, MaxPixels
from pykorvane._streams import read_container
from pykorvane.cli.atomic import file_in_place, fills_in_place, replace_file
from pykorvane.cli.failures import MaskFormatError, blamed_on, reading
from pykorvane.cli.pixel_limit import check_pixels, image_limit_error
from pykorvane.cli.tiff_files import load_tiff, tiff_bytes

#: Suffix of each format, by the name the command line uses for it: the
#: one its outputs get.
FORMAT_SUFFIXES = {"kvrn": ".kvrn", "png": ".png", "npy": ".npy", "tiff": ".tif"}
#: Every suffix read as each format.
_READ_SUFFIXES = {**{suffix: name for name, suffix in FORMAT_SUFFIXES.items()}, ".tiff": "tiff"}

#: Pillow's modes of 16-bit greyscale PNGs, in either byte order. Older
#: Pillow opens them as "I" (32-bit), which holds the same values.
#: 1-byte kinds the library keeps as they are (int8, bool); others read as uint8.
_KEPT_BYTE_KINDS = "ib"
_SIXTEEN_BIT_MODES = ("I;16", "I;16L", "I;16B", "I")

#: The most rows or columns of a PNG image: its header stores them as
#: 31-bit numbers. (It holds at least one of each.)
_PNG_MAX_SIDE = 2**31 - 1

#: The file name of standard input and output.
STANDARD_STREAM = "-"

#: The first bytes of each format, by which a stream without a name says
#: what it holds.
_SIGNATURES = (
    (_native.MAGIC, "kvrn"),
    (b"\x89PNG\r\n\x1a\n", "png"),
    (b"II*\x00", "tiff"),
    (b"MM\x00*", "tiff"),
    (b"II+\x00", "tiff"),  # BigTIFF
    (b"MM\x00+", "tiff"),
    (b"\x93NUMPY", "npy"),
)
_SIGNATURE_BYTES = max(len(signature) for signature, _ in _SIGNATURES)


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


def container_source(path: Path, regular_only: bool = False) -> Union[Path, bytes]:
    """What the library is to read for the container file path, for any
    number of queries: the name of a regular file; anything else (a FIFO, a
    pipe) read once, since it can be read only once. Either way no further
    than the header allows.

    regular_only (for files found in a folder) refuses anything but a
    regular file, checked on the open file (NotRegularFile), whose
    container is then read once too."""
    if regular_only:
        with open_regular(path) as stream, reading():
            return read_container(stream)
    if stat.S_ISREG(os.stat(path).st_mode):
        return path
    with open(path, "rb") as stream, reading():
        return read_container(stream)


def format_for_suffix(suffix: str) -> Optional[str]:
    """The format of files ending in suffix, or None if there is none."""
    return _READ_SUFFIXES.get(suffix.lower())


def format_of(path: Path) -> str:
    """The format name for path's suffix."""
    name = format_for_suffix(path.suffix)
    if name is None:
        raise MaskFormatError(
            f"unknown format {path.suffix or '(no suffix)'}: expected .kvrn, .png, .npy or .tif"
        )
    return name


#: Standard input as a file the library's readers can open.
_STANDARD_INPUT = "/dev/stdin"


class NotRegularFile(MaskFormatError):
    """A file found in a folder is no longer a regular file when opened."""


@contextlib.contextmanager
def open_regular(path: Path) -> Iterator[IO[bytes]]:
    """path opened for reading if it is a regular file, checked on the open
    file itself: a name can lead elsewhere by the time it is opened. The
    opening does not wait, even on a FIFO without a writer."""
    descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            raise NotRegularFile("not a regular file")
        os.set_blocking(descriptor, True)
        stream = os.fdopen(descriptor, "rb")
    except BaseException:
        os.close(descriptor)
        raise
    with stream:
        yield stream


class _Prefixed(io.RawIOBase):
    """A stream's first bytes, already read, then the rest of it."""

    def __init__(self, prefix: bytes, rest: IO[bytes]) -> None:
        super().__init__()
        self._prefix = memoryview(prefix)
        self._rest = rest

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        if self._prefix:
            count = min(len(buffer), len(self._prefix))
            buffer[:count] = self._prefix[:count]
            self._prefix = self._prefix[count:]
            return count
        return self._rest.readinto(buffer)  # type: ignore[attr-defined, no-any-return]


def sniffed(stream: IO[bytes]) -> tuple[Optional[str], IO[bytes]]:
    """The format stream's first bytes announce (None for none known), and
    a stream that reads it all from its start again. Reads forward only."""
    prefix = b""
    while len(prefix) < _SIGNATURE_BYTES:
        more = stream.read(_SIGNATURE_BYTES - len(prefix))
        if not more:
            break
        prefix += more
    kind = next((name for magic, name in _SIGNATURES if prefix.startswith(magic)), None)
    return kind, io.BufferedReader(_Prefixed(prefix, stream))


def _load_standard_input(
    max_pixels: MaxPixels, kind: Optional[str], threads: Optional[int], unknown: Optional[str]
) -> pykorvane.Mask:
    stream: IO[bytes] = sys.stdin.buffer
    if kind is None:
        kind, stream = sniffed(stream)
    kind = kind or unknown
    if kind is None:
        raise MaskFormatError(
            "standard input starts like no .kvrn, PNG, TIFF or .npy file: "
            "give its format with --format png, tiff or npy"
        )
    if kind in ("png", "tiff"):
        # Their readers seek.
        stream = io.BytesIO(stream.read())
    return load_opened_mask(stream, max_pixels, kind, threads)


def load_mask(
    path: Path,
    max_pixels: MaxPixels = USE_MODULE_DEFAULT,
    kind: Optional[str] = None,
    threads: Optional[int] = None,
    regular_only: bool = False,
    unknown: Optional[str] = None,
) -> pykorvane.Mask:
    """The 2-D mask stored in path (kind: its format, else its suffix's, or
    for standard input its first bytes', else unknown's): uint8, or a wider
    integer type for 16-bit PNGs and wide .kvrn, TIFF and .npy files;
    max_pixels limits .kvrn, TIFF and .npy files from their headers (PNG
    files: see image_pixel_limit); threads decode .kvrn files (see
    pykorvane.decode). regular_only refuses anything but a regular file
    (NotRegularFile), for files found in a folder: a FIFO could block."""
    if is_standard_stream(path):
        with reading():
            return _load_standard_input(max_pixels, kind, threads, unknown)
    kind = kind or format_of(path)
    with reading():
        if not regular_only:
            return _load_mask(path, max_pixels, kind, threads)
        with open_regular(path) as stream:
            return load_opened_mask(stream, max_pixels, kind, threads)


def load_opened_mask(
    stream: IO[bytes], max_pixels: MaxPixels, kind: str, threads: Optional[int] = None
) -> pykorvane.Mask:
    """The mask of the format kind that an open stream holds, read from its
    position (PNG and TIFF need a stream that seeks)."""
    if kind == "kvrn":
        container = read_container(stream)
        return pykorvane.decode(container, max_pixels=max_pixels, threads=threads)
    if kind == "npy":
        return _load_npy(stream, max_pixels)
    if kind == "png":
        return _load_image(stream)
    return load_tiff(stream, max_pixels)


def _load_mask(
    path: Path, max_pixels: MaxPixels, kind: str, threads: Optional[int]
) -> pykorvane.Mask:
    if kind == "kvrn":
        return pykorvane.read(path, max_pixels=max_pixels, threads=threads)
    if kind == "npy":
        return _load_npy(path, max_pixels)
    if kind == "png":
        return _load_image(path)
    return load_tiff(path, max_pixels)


def load_region(
    path: Path,
    max_pixels: MaxPixels,
    region: tuple[int, int, int, int],
    threads: Optional[int] = None,
) -> pykorvane.Mask:
    """The rectangle region of the container in path, or in standard input
    for "-", read without decoding the rest; max_pixels limits the region,
    threads as for pykorvane.read."""
    if not is_standard_stream(path) and format_for_suffix(path.suffix) not in (None, "kvrn"):
        raise MaskFormatError("--region needs a .kvrn input")
    with reading():
        return pykorvane.read(
            _container_path(path), max_pixels=max_pixels, region=region, threads=threads
        )


def _container_path(path: Path) -> Union[Path, str]:
    """path, or for "-" standard input as a file the library's readers open."""
    return _STANDARD_INPUT if is_standard_stream(path) else path


def _load_image(path: Union[Path, IO[bytes]]) -> pykorvane.Mask:
    try:
        image = Image.open(path)
    except Image.DecompressionBombError as error:
        raise image_limit_error() from error
    with image:
        if image.mode in _SIXTEEN_BIT_MODES and image.format == "PNG":
            return np.asarray(image).astype(np.uint16)
        if image.mode not in MASK_MODES:
            raise MaskFormatError(
                f"image mode {image.mode} is not a single-channel 8- or 16-bit mask "
                f"(expected L, P, 1 or 16-bit greyscale); convert it explicitly first"
            )
        pixels = np.asarray(image)
    return pixels.astype(np.uint8, copy=False)


def _load_npy(source: Union[Path, IO[bytes]], max_pixels: MaxPixels) -> pykorvane.Mask:
    if isinstance(source, Path):
        with open(source, "rb") as stream:
            return _read_npy(stream, max_pixels)
    return _read_npy(source, max_pixels)


def _read_npy(stream: IO[bytes], max_pixels: MaxPixels) -> pykorvane.Mask:
    """The mask of the .npy file at the stream's position, its header read
    and checked first: its shape, type and pixel count are refused before
    any of the array is read or allocated. Reads forward only, so a pipe
    does as well as a file."""
    shape, fortran_order, stored = _npy_header(stream)
    native = stored.newbyteorder("=") if stored.itemsize > 1 else stored
    # A view of no memory with the header's shape and type: the library's
    # own words for an array it would refuse.
    _native.check_mask(np.broadcast_to(np.zeros((), native), shape), "array")
    height, width = shape
    check_pixels("Array", height, width, max_pixels)
    array = np.empty((width, height) if fortran_order else shape, stored)
    _read_exactly(stream, array)
    if fortran_order:
        array = array.T
    if not stored.isnative:
        array = array.astype(native)
    return _as_mask_type(array)


def _as_mask_type(array: npt.NDArray[Any]) -> pykorvane.Mask:
    """array in a type the library keeps: other 1-byte types than int8 and
    bool are read as uint8."""
    keeps = array.dtype.itemsize > 1 or array.dtype.kind in _KEPT_BYTE_KINDS
    pixels: pykorvane.Mask = array if keeps else array.view(np.uint8)
    return pixels


def _npy_header(stream: IO[bytes]) -> tuple[tuple[int, ...], bool, np.dtype[Any]]:
    """Shape, Fortran order and type from the header of a .npy file."""
    # Typed in some NumPy releases and not in others: called untyped in all.
    npy_format: Any = np.lib.format
    version = npy_format.read_magic(stream)
    if version == (1, 0):
        header = npy_format.read_array_header_1_0(stream)
    elif version in ((2, 0), (3, 0)):
        # 3.0 only lets the header be UTF-8, which no integer type needs.
        header = npy_format.read_array_header_2_0(stream)
    else:
        raise MaskFormatError(f".npy format version {version[0]}.{version[1]} is not known")
    shape, fortran_order, stored = header
    return tuple(shape), bool(fortran_order), np.dtype(stored)


def _read_exactly(stream: IO[bytes], array: npt.NDArray[Any]) -> None:
    """Fill array's memory from the stream, which must hold enough."""
    memory = array.reshape(-1).view(np.uint8).data
    filled = 0
    while filled < len(memory):
        count = stream.readinto(memory[filled:])  # type: ignore[attr-defined]
        if not count:
            raise MaskFormatError(
                f".npy data ends after {filled} of the {len(memory)} bytes of its header's array"
            )
        filled += count


def save_mask(
    path: Path,
    mask: pykorvane.Mask,
    checksum: bool = False,
    kind: Optional[str] = None,
    palette: Optional[PngPalette] = None,
    threads: Optional[int] = None,
    overwrite: bool = True,
    compact: bool = False,
    fsync: bool = True,
) -> None:
    """Store mask in path, in the format kind (else its suffix's), replacing it whole.

    checksum seals .kvrn outputs, compact stores them compact and threads
    encode them (see pykorvane.encode); palette colours PNG outputs.
    Without overwrite, a regular file that holds the name when the output
    is complete is kept (FileExistsError). Without fsync the output is not
    flushed to disk before it takes the name: for batches, which flush
    once at the end (sync_outputs).
    """
    kind = kind or format_of(path)
    if palette is not None and (kind != "png" or mask.dtype.itemsize != 1):
        raise MaskFormatError("a palette can only be given to 8-bit PNG outputs")
    if kind == "npy" and is_standard_stream(path):
        # Header and pixels as they are: no copy of the mask.
        sys.stdout.buffer.write(npy_header(mask.shape, mask.dtype))
        sys.stdout.buffer.write(np.ascontiguousarray(mask).data)
        sys.stdout.buffer.flush()
        return
    data = mask_bytes(mask, kind, checksum, palette, threads, compact)
    if is_standard_stream(path):
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
    else:
        replace_file(path, data, overwrite=overwrite, fsync=fsync)


def sync_outputs() -> None:
    """Flush every output written without fsync to disk: one sync for a
    whole batch instead of one per file, which costs a conversion of many
    small masks most of its time."""
    os.sync()


def mask_bytes(
    mask: pykorvane.Mask,
    kind: str,
    checksum: bool = False,
    palette: Optional[PngPalette] = None,
    threads: Optional[int] = None,
    compact: bool = False,
) -> bytes:
    """mask stored in the format kind, as the bytes of a file."""
    if kind == "kvrn":
        return pykorvane.encode(mask, checksum=checksum, threads=threads, compact=compact)
    if kind == "tiff":
        return tiff_bytes(mask)
    stream = io.BytesIO()
    if kind == "png":
        image = Image.fromarray(_png_pixels(mask))
        options = {}
        if palette is not None:
            image.putpalette(palette.colours)  # "L" becomes "P" with these colours
            if palette.transparency is not None:
                options["transparency"] = palette.transparency
        image.save(stream, format="PNG", **options)
    else:
        np.save(stream, mask, allow_pickle=False)
    return stream.getvalue()


def _png_pixels(mask: pykorvane.Mask) -> pykorvane.Mask:
    """mask as the array of an 8- or 16-bit greyscale PNG, the widths PNG has."""
    height, width = mask.shape
    if min(height, width) < 1 or max(height, width) > _PNG_MAX_SIDE:
        raise MaskFormatError(
            f"PNG holds 1 to {_PNG_MAX_SIDE} rows and columns, not this mask's "
            f"{height} x {width}; write it as .kvrn, .tif or .npy"
        )
    if mask.dtype in (np.uint8, np.bool_):
        return np.ascontiguousarray(mask, dtype=np.uint8)
    if mask.dtype != np.uint16:
        raise MaskFormatError(
            f"PNG holds 8- and 16-bit unsigned values, not this mask's {mask.dtype}; "
            "write it as .kvrn, .tif or .npy"
        )
    return np.ascontiguousarray(mask)


def npy_header(shape: tuple[int, ...], dtype: Any = np.uint8) -> bytes:
    """The header of a .npy file holding a C-order array of shape and dtype."""
    stream = io.BytesIO()
    header = {"descr": np.dtype(dtype).str, "fortran_order": False, "shape": tuple(shape)}
    # Typed in some NumPy releases and not in others: called untyped in all.
    npy_format: Any = np.lib.format
    npy_format.write_array_header_1_0(stream, header)
    return stream.getvalue()


def decode_to_npy_file(
    source: Path,
    target: Path,
    max_pixels: MaxPixels,
    threads: Optional[int] = None,
    overwrite: bool = True,
) -> None:
    """Decode the container file source into a .npy file target (overwrite
    as for save_mask).

    The mask is decoded straight into the file, mapped to memory behind its
    header: the mask is held in no memory of this process's own, only in
    the file's pages, which the system may write out and drop. Where the
    file cannot be made in place (a link, a special file) it is decoded
    behind the header in memory and written, held once either way.
    """
    with reading():
        with open(source, "rb") as stream:
            container = read_container(stream)
        header = pykorvane.header(container)
    shape = (header.mask_height, header.mask_width)
    check_pixels("Mask", *shape, max_pixels)
    stored = np.dtype(header.value_type)
    if min(shape) == 0 or not fills_in_place(target):
        with reading():
            contents = _npy_file_contents(container, shape, stored, threads)
        with blamed_on(target):
            replace_file(target, contents, overwrite=overwrite)
        return
    # Typed in some NumPy releases and not in others: called untyped in all.
    npy_format: Any = np.lib.format
    with blamed_on(target), file_in_place(target, overwrite) as name:
        pixels = npy_format.open_memmap(name, mode="w+", dtype=stored, shape=shape)
        with blamed_on(source), reading():
            pykorvane.decode(container, out=pixels, max_pixels=None, threads=threads)
        pixels.flush()
        del pixels


def _npy_file_contents(
    container: bytes, shape: tuple[int, int], stored: np.dtype[Any], threads: Optional[int]
) -> npt.NDArray[np.uint8]:
    """A .npy file's bytes, the mask decoded in place behind its header."""
    prefix = npy_header(shape, stored)
    # numpy pads the header to a multiple of 64 bytes, so the pixels start
    # aligned for any value type.
    contents = np.empty(len(prefix) + shape[0] * shape[1] * stored.itemsize, np.uint8)
    contents[: len(prefix)] = np.frombuffer(prefix, np.uint8)
    pixels = contents[len(prefix) :].view(stored).reshape(shape)
    pykorvane.decode(container, out=pixels, max_pixels=None, threads=threads)
    return contents
