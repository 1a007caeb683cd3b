"""The public functions: the compiled module's, plus path objects, decoding
into a caller's array, format sniffing and a pixel limit on reads."""

from __future__ import annotations

from typing import Optional

import _pykorvane

from pykorvane import _native
from pykorvane._arguments import file_name, require_encodable, require_output_array
from pykorvane._limits import (
    USE_MODULE_DEFAULT,
    MaxPixels,
    check_pixel_count,
    resolve_max_pixels,
)
from pykorvane._types import Data, Mask, MaskInfo, MaskLike, PathArg

MAGIC = b"kvrn"
HEADER_SIZE = 20
_HEIGHT_FIELD, _WIDTH_FIELD = 4, 5  # positions in _native.header()'s tuple


def encode(mask: MaskLike) -> bytes:
    """Encode a 2-D mask of uint8, int8 or bool values into a container.

    Any layout is accepted: Fortran-order and strided arrays are copied to
    C order first.
    """
    try:
        return _pykorvane.encode(mask)
    except (TypeError, ValueError):
        # Checked only on failure, so good masks pay nothing for it: a bad
        # mask gets a message naming the argument, anything else the module's.
        require_encodable(mask)
        raise


def write(filename: PathArg, mask: MaskLike) -> None:
    """Encode a mask and store the container in a file."""
    name = file_name(filename)
    try:
        _pykorvane.write(name, mask)
    except (TypeError, ValueError):
        require_encodable(mask)  # a mask refused by the encoder never touches the file
        raise


def decode(
    data: Data, out: Optional[Mask] = None, *, max_pixels: MaxPixels = USE_MODULE_DEFAULT
) -> Mask:
    """Decode a container held in any bytes-like object.

    With ``out``, a writable C-contiguous uint8 array of the mask's shape,
    the pixels are written into it and it is returned; nothing else is
    allocated. ``max_pixels`` (default: ``pykorvane.MAX_PIXELS``, None for no
    limit) refuses larger masks with DecompressionBombError before decoding.
    """
    if out is None:
        limit = resolve_max_pixels(max_pixels)
        result = _native.decode(data, limit)
        if result is None:  # larger than the limit: nothing was decoded
            check_pixel_count(*container_shape(data), limit)
            raise AssertionError("the header changed while it was being read")
        return result
    # The caller already owns out's memory, so no size limit applies.
    require_output_array(out)
    _native.decode_into(data, out)
    return out


def container_shape(data: Data) -> tuple[int, int]:
    """(height, width) from a container's validated header; nothing decoded."""
    fields = _native.header(data)
    return fields[_HEIGHT_FIELD], fields[_WIDTH_FIELD]


def read(filename: PathArg, *, max_pixels: MaxPixels = USE_MODULE_DEFAULT) -> Mask:
    """Read and decode a container file; ``max_pixels`` as for ``decode``."""
    name = file_name(filename)
    limit = resolve_max_pixels(max_pixels)
    result = _native.read(name, limit)
    if result is None:  # larger than the limit: nothing was decoded
        check_pixel_count(*_pykorvane.info(name)["shape"], limit)
        raise AssertionError("the file changed while it was being read")
    return result


def info(filename: PathArg) -> MaskInfo:
    """The header of a container file, without decoding its body."""
    return _pykorvane.info(file_name(filename))


def check(data: object) -> bool:
    """Whether data starts like a container. Never raises."""
    try:
        with memoryview(data) as view:  # type: ignore[arg-type]
            if view.nbytes < len(MAGIC):
                return False
            if view.c_contiguous:
                return view.cast("B")[: len(MAGIC)].tobytes() == MAGIC
            return view.tobytes()[: len(MAGIC)] == MAGIC
    except (TypeError, ValueError):
        return False
