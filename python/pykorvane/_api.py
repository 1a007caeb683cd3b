"""The public functions.

Each is a thin wrapper over the compiled back end, ``pykorvane._native``,
which checks the arguments, names them in its errors and does all the work;
the wrappers only give the functions their Python signatures and defaults.
"""

from __future__ import annotations

from typing import Optional

import pykorvane as _package
from pykorvane import _native
from pykorvane._limits import USE_MODULE_DEFAULT, MaxPixels
from pykorvane._types import Data, Mask, MaskInfo, MaskLike, PathArg, Source

MAGIC = b"kvrn"
HEADER_SIZE = 20


def encode(mask: MaskLike) -> bytes:
    """Encode a 2-D mask of uint8, int8 or bool values into a container.

    Any layout is accepted: Fortran-order and strided arrays are copied to
    C order first.
    """
    return _native.encode(mask)


def write(filename: PathArg, mask: MaskLike) -> None:
    """Encode a mask and store the container in a file.

    The file is replaced safely: the container goes to a temporary file in
    the same folder, which is flushed to disk and then renamed over the
    target, so a failed write leaves the old file as it was.
    """
    _native.write(filename, mask)


def decode(
    data: Data, out: Optional[Mask] = None, *, max_pixels: MaxPixels = USE_MODULE_DEFAULT
) -> Mask:
    """Decode a container held in any bytes-like object.

    With ``out``, a writable C-contiguous uint8 array of the mask's shape,
    the pixels are written into it and it is returned; nothing else is
    allocated. ``max_pixels`` (default: ``pykorvane.MAX_PIXELS``, None for no
    limit) refuses larger masks with DecompressionBombError before decoding.
    """
    if max_pixels is USE_MODULE_DEFAULT:
        max_pixels = _package.MAX_PIXELS
    return _native.decode(data, out, max_pixels)


def read(filename: PathArg, *, max_pixels: MaxPixels = USE_MODULE_DEFAULT) -> Mask:
    """Read and decode a container file; ``max_pixels`` as for ``decode``.

    The header is read and checked first, the limit with it, and the body
    only after that.
    """
    if max_pixels is USE_MODULE_DEFAULT:
        max_pixels = _package.MAX_PIXELS
    return _native.read(filename, max_pixels)


def info(filename: PathArg) -> MaskInfo:
    """The header of a container file as a dictionary, without its body."""
    return _native.info(filename)


def header(source: Source) -> _native.Header:
    """The validated header of a container, without decoding its body.

    ``source`` is a path (str or os.PathLike) or a container in any other
    bytes-like object.
    """
    return _native.header(source)


def check(source: Source) -> bool:
    """Whether ``source`` starts like a container (the ``kvrn`` magic).

    ``source`` is a path (str or os.PathLike), whose file is looked at, or a
    container in any other bytes-like object. Never raises for in-memory
    data; a file that cannot be read raises OSError.
    """
    return _native.check(source)
