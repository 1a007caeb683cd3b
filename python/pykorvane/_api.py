"""The public functions.

Each is a thin wrapper over the compiled back end, ``pykorvane._native``,
which checks the arguments, names them in its errors and does all the work;
the wrappers only give the functions their Python signatures and defaults.
"""

from __future__ import annotations

import os
from typing import Any, Optional, Union, cast

import numpy as np
import numpy.typing as npt

import pykorvane as _package
from pykorvane import _metadata, _native
from pykorvane._limits import DEFAULT_MAX_ROW_BYTES, USE_MODULE_DEFAULT, MaxPixels
from pykorvane._streams import read_container, write_all
from pykorvane._types import (
    Data,
    Mask,
    MaskInfo,
    MaskLike,
    Metadata,
    PathArg,
    ReadableStream,
    Region,
    Source,
    WritableStream,
)

#: The first bytes of every container, and the length of the header of
#: version 1; version 2 (masks of wider values) adds one word, 28 bytes in all.
MAGIC: bytes = _native.MAGIC
HEADER_SIZE: int = _native.HEADER_SIZE
#: The most bytes of JSON a container's metadata section holds.
MAX_METADATA_BYTES: int = _native.MAX_METADATA_BYTES


def _limit(max_pixels: MaxPixels) -> Optional[int]:
    """The limit a reader applies: ``pykorvane.MAX_PIXELS`` as it is at the
    call when none was given."""
    if max_pixels is USE_MODULE_DEFAULT:
        return _package.MAX_PIXELS
    return max_pixels


def encode(
    mask: MaskLike,
    /,
    *,
    checksum: bool = False,
    threads: Optional[int] = None,
    compact: bool = False,
    metadata: Optional[Metadata] = None,
) -> bytes:
    """Encode a 2-D mask of integers into a container.

    uint8 masks give the 8-bit container (version 1), which decodes to
    uint8. int8, bool, uint16, int16, uint32, int32, uint64 and int64
    masks, in native byte order, give a container of their type (version
    2), which decodes to that type; older readers refuse it as a different
    version. bool masks store true as 1, whatever byte held it.
    Floats, complex numbers and wider items are refused. Any layout is
    accepted: Fortran-order and strided arrays are copied to
    C order first. With ``checksum``, the container is sealed with an 8-byte
    CRC-32C trailer that every reader of this package checks; other readers
    ignore it.

    With ``compact``, the mask is stored for size rather than for speed: a
    compact container (version 3) of the mask's type, which every reader
    of this package takes as it takes the others, and older readers refuse
    as a different version.

    ``threads`` is the most threads the call may use on the one mask; None
    chooses from the mask's size and the cores this process may run on,
    giving masks below about two million pixels one thread, and splits a
    mask only where a second thread was measured to gain (encoding from
    about eight million pixels on). The container is the same whatever it
    is.

    ``metadata`` stores what the container says about the mask besides its
    pixels (``pykorvane.metadata`` reads it back), each key optional:
    ``"colors"`` ``{value: (r, g, b[, a])}`` with ints 0 to 255,
    ``"names"`` ``{value: str}``, ``"spacing"``
    ``{"y": (size, unit), "x": (size, unit)}`` (the pixel's height and
    width, e.g. ``(0.5, "um")``), and ``"extra"``, a small mapping of str
    keys to anything JSON holds. Values must be values of the mask's type.
    The section is at most ``MAX_METADATA_BYTES`` of JSON; readers of the
    pixels ignore it.
    """
    return _native.encode(mask, checksum, threads, compact, _metadata.optional_json(metadata, mask))


def write(
    filename: Union[PathArg, WritableStream],
    mask: MaskLike,
    /,
    *,
    checksum: bool = False,
    threads: Optional[int] = None,
    compact: bool = False,
    metadata: Optional[Metadata] = None,
    fsync: bool = True,
) -> None:
    """Encode a mask and store the container in a file.

    The file is replaced safely: the container goes to a temporary file in
    the same folder, which is flushed to disk and then renamed over the
    target, so a failed write leaves the old file as it was. ``checksum``,
    ``threads``, ``compact`` and ``metadata`` as for ``encode``.

    ``fsync=False`` skips the flush, which costs most of a small write:
    readers still see the old file or the new one whole, but a crash of the
    machine soon after may leave it empty or old. For bulk work, write the
    files so and call ``os.sync()`` once at the end.

    ``filename`` may also be a binary file object (an open file, io.BytesIO,
    a pipe): the container is written to it at its position, all of it,
    and nothing is flushed or closed; that is the caller's.
    """
    content = _metadata.optional_json(metadata, mask)
    if not isinstance(filename, _NOT_STREAMS) and isinstance(filename, WritableStream):
        write_all(filename, _native.encode(mask, checksum, threads, compact, content))
        return
    if not fsync:
        container = _native.encode(mask, checksum, threads, compact, content)
        _native.replace_file(filename, container, fsync=False)
        return
    _native.write(filename, mask, checksum, threads, compact, content)


def decode(
    data: Union[Data, ReadableStream],
    /,
    *,
    out: Optional[Mask] = None,
    max_pixels: MaxPixels = USE_MODULE_DEFAULT,
    require_checksum: bool = False,
    region: Optional[Region] = None,
    threads: Optional[int] = None,
) -> Mask:
    """Decode a container held in any bytes-like object.

    The result has the dtype the mask was encoded from (uint8 for version-1
    containers, which releases before int8 and bool had their own type also
    wrote for those). With ``out``, a writable C-contiguous array of the
    mask's shape and dtype, the pixels are written into it and it is
    returned; nothing else is
    allocated. ``max_pixels`` (default: ``pykorvane.MAX_PIXELS``, None for no
    limit) refuses larger masks with DecompressionBombError before decoding.
    A sealed container's checksum is always checked; ``require_checksum``
    also refuses a container without one (a torn file loses its trailer).
    ``threads`` as for ``encode``: the pixels are the same whatever it is.

    ``region``, ``(top, left, bottom, right)`` with exclusive ends as
    ``bboxes`` gives them, decodes only ``mask[top:bottom, left:right]``:
    rows above it cost their runs, not their pixels, and nothing below it
    is read. The result, ``out`` and ``max_pixels`` then concern the
    region's shape. Since the read stops early, no checksum is checked, and
    ``require_checksum=True`` raises ValueError; so does a region that is
    empty, reversed or reaches outside the mask. A region is decoded on one
    thread, its rows being one walk from the top; ``threads`` is checked,
    not used.

    ``data`` may also be a binary file object (io.BytesIO, an open file, a
    pipe): the container from its position to its end, as in a file, read
    no further than the header allows, so an endless stream is not read
    to its end.
    """
    container = data
    if (
        not isinstance(data, _NOT_STREAMS)
        and isinstance(data, ReadableStream)
        and not _is_buffer(data)
    ):
        container = read_container(data)
    buffer = cast(Data, container)
    if region is not None:
        return _native.decode_region(
            buffer, out, _limit(max_pixels), require_checksum, region, threads
        )
    return _native.decode(buffer, out, _limit(max_pixels), require_checksum, threads)


def read(
    filename: Union[PathArg, ReadableStream],
    /,
    *,
    out: Optional[Mask] = None,
    max_pixels: MaxPixels = USE_MODULE_DEFAULT,
    require_checksum: bool = False,
    region: Optional[Region] = None,
    threads: Optional[int] = None,
) -> Mask:
    """Read and decode a container file; ``out`` and the options as for ``decode``.

    The header is read and checked first, the limit with it, and the body
    only after that, no further than the header allows. With ``out``, a
    loop over many masks of one shape reuses one array. With ``region``,
    ``read(path, region=bboxes(path)[value])`` crops one value's box.

    ``filename`` may also be a binary file object, read as ``decode`` reads
    one.
    """
    if not isinstance(filename, _NOT_STREAMS) and isinstance(filename, ReadableStream):
        return decode(
            filename,
            out=out,
            max_pixels=max_pixels,
            require_checksum=require_checksum,
            region=region,
            threads=threads,
        )
    if region is not None:
        return _native.read_region(
            filename, out, _limit(max_pixels), require_checksum, region, threads
        )
    return _native.read(filename, out, _limit(max_pixels), require_checksum, threads)


#: The usual arguments, told from file objects at once: a check against the
#: stream protocols walks their methods and cost a 32 x 32 decode five times
#: its own time.
_NOT_STREAMS = (bytes, bytearray, memoryview, np.ndarray, str, os.PathLike)


def _is_buffer(data: object) -> bool:
    """Whether data exports a buffer: an mmap has a read method too, and is
    a container in memory."""
    try:
        memoryview(data).release()  # type: ignore[arg-type]
    except TypeError:
        return False
    return True


def info(source: Source, /) -> MaskInfo:
    """The header of a container as a dictionary, without its body.

    ``source`` as for ``header``: str and os.PathLike are paths, any other
    buffer (bytes included) is a container; ``_pykorvane.info`` takes file
    names. Only the checks of the format are made, not ``header``'s of what
    a writer produces, so a header no writer makes can still be looked at.
    """
    return _native.info(source)


def header(source: Source, /) -> _native.Header:
    """The validated header of a container, without decoding its body.

    ``source`` is a path (str or os.PathLike) or a container in any other
    bytes-like object. Besides the magic and the version, the header must be
    one a writer can produce, as every reader of this package requires: no
    field wider than 64 bits, at most 256 palette entries for 8-bit masks
    and no more than the pixels for wider ones, and none in a header without
    pixels. ``value_type`` names the mask's dtype ("uint8", "uint16", ...),
    and ``compact`` tells a compact container (version 3), whose header has
    no field widths (they read 0). ``metadata`` tells whether the container
    holds a metadata section, found from its end without reading the body.
    """
    return _native.header(source)


def metadata(source: Source, /) -> Optional[dict[str, Any]]:
    """What the container says about its mask, as ``encode`` took it; None without.

    Read from the container's end, without reading or decoding the body:
    a dictionary of the keys stored (``"colors"``, ``"names"``,
    ``"spacing"``, ``"extra"``), colours as tuples and spacings as
    ``(size, unit)`` tuples. Values are ints of the type the mask decodes
    to (uint8 for 8-bit masks, so an int8 mask's -1 is 255). ``source`` as
    for ``header``. A damaged section raises ValueError ("Data is corrupt:
    ..."); its checksum is checked by ``verify`` and the decoders.
    """
    found = _native.metadata(source)
    if found is None:
        return None
    content, value_type = found
    return _metadata.from_json(content, value_type)


def check(source: Source, /) -> bool:
    """Whether ``source`` starts like a container (the ``kvrn`` magic).

    ``source`` is a path (str or os.PathLike), whose file is looked at, or a
    container in any other bytes-like object. Never raises for in-memory
    data; a file that cannot be read raises OSError.
    """
    return _native.check(source)


def verify(source: Source, /, *, require_checksum: bool = False) -> bool:
    """Check a container completely without decoding it.

    Walks every field against the header and the mask's width, then checks
    the checksum of a sealed container; no memory of the mask's size is
    needed, so no pixel limit applies. ``source`` as for ``check``. Returns
    True when a checksum was verified too, False for a container without
    one; raises ValueError for anything wrong, and with ``require_checksum``
    for a container without a checksum.
    """
    return _native.verify(source, require_checksum)


def labels(source: Source, /) -> npt.NDArray[Any]:
    """The values a mask holds, ascending, in its dtype, read from its palette alone.

    Nothing of the rows is read: the header (as ``header`` checks it) and
    the body's size are checked, not the runs, and a checksum is not looked
    at. For containers written by
    this package this is exactly ``numpy.unique`` of the mask; other writers
    may list values that no pixel holds. ``source`` as for ``check``.
    """
    return _native.labels(source)


def counts(
    source: Source,
    /,
    *,
    max_pixels: Optional[int] = None,
    require_checksum: bool = False,
    max_row_bytes: Optional[int] = DEFAULT_MAX_ROW_BYTES,
) -> npt.NDArray[np.int64]:
    """Pixels of each value of a uint8 mask, as ``np.bincount(mask.ravel(), minlength=256)``.

    Masks of other types (int8 and bool included) are refused with
    ValueError: ``value_counts`` answers for every mask. Computed from the
    runs without decoding the mask: the time follows the runs and the
    changed pixels, and the memory is one row. The body is
    checked as ``decode`` checks it, a sealed container's checksum with it;
    ``require_checksum`` as for ``decode``.

    Since the memory is one row, that row is what is limited: a mask whose
    row (width x the value's size) is above ``max_row_bytes`` (default
    ``pykorvane.DEFAULT_MAX_ROW_BYTES``, 64 MiB; None for no limit) is
    refused with DecompressionBombError before it is walked. The pixel
    count is not limited unless ``max_pixels`` is given.
    """
    return _native.counts(source, max_pixels, require_checksum, max_row_bytes)


def value_counts(
    source: Source,
    /,
    *,
    max_pixels: Optional[int] = None,
    require_checksum: bool = False,
    max_row_bytes: Optional[int] = DEFAULT_MAX_ROW_BYTES,
) -> tuple[npt.NDArray[Any], npt.NDArray[np.int64]]:
    """The values present and their pixel counts, for a mask of any dtype.

    Returns ``(values, counts)``: the values ascending (signed order for
    signed types) in the mask's dtype, and int64 counts, as
    ``np.unique(mask, return_counts=True)``. Computed from the runs as
    ``counts`` is, with the same options and limits.
    """
    return _native.value_counts(source, max_pixels, require_checksum, max_row_bytes)


def bboxes(
    source: Source,
    /,
    *,
    max_pixels: Optional[int] = None,
    require_checksum: bool = False,
    max_row_bytes: Optional[int] = DEFAULT_MAX_ROW_BYTES,
) -> dict[int, Region]:
    """The tightest box of every value present: ``{value: (top, left, bottom, right)}``.

    Bottom and right are exclusive, so ``mask[top:bottom, left:right]`` holds
    every pixel of the value. Computed from the runs as ``counts`` is, with
    the same options and limits.
    """
    return _native.bboxes(source, max_pixels, require_checksum, max_row_bytes)
