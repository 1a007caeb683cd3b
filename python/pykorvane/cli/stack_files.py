"""Stacks of masks in Zarr stores of kvrn chunks: TIFF stacks (and 2-D
masks) into a store, a store out to a multi-page TIFF, a .npy array, or a
PNG when it holds one plane.

A store is a folder ending in ``.zarr`` holding one Zarr v3 array whose
chunks are planes (see ``pykorvane.zarr.write_store``). Stores need the
zarr extra, imported only when a store is named, so that the other
commands start without Zarr.
"""

from __future__ import annotations

import io
import sys
from pathlib import Path
from typing import Any, Iterator, Optional

import numpy as np

import pykorvane
from pykorvane._limits import MaxPixels
from pykorvane.cli.atomic import file_in_place, fills_in_place, replace_file
from pykorvane.cli.failures import MaskFormatError, blamed_on, reading
from pykorvane.cli.mask_files import (
    FileMetadata,
    is_standard_stream,
    load_mask_and_metadata,
    load_opened_mask,
    mask_bytes,
    npy_header,
    sniffed,
)
from pykorvane.cli.pixel_limit import check_pixels
from pykorvane.cli.tiff_files import StackedTiff, open_tiff_stack, stack_tiff_bytes

#: The suffix of a Zarr store's folder.
STORE_SUFFIX = ".zarr"
#: The CPython from which the zarr extra installs Zarr 3.
_ZARR_PYTHON = (3, 11)


class ZarrMissing(MaskFormatError):
    """Zarr stores are named where the zarr extra is not installed."""


def is_store_name(path: Path) -> bool:
    return path.suffix.lower() == STORE_SUFFIX


def is_store(path: Path) -> bool:
    """Whether path is a folder to read as a store (a file never is)."""
    return not is_standard_stream(path) and path.is_dir()


def _zarr_module() -> Any:
    """pykorvane.zarr, or a ZarrMissing that says how to install it."""
    try:
        import pykorvane.zarr
    except ImportError as error:
        running = ".".join(str(part) for part in sys.version_info[:2])
        where = (
            ""
            if sys.version_info[:2] >= _ZARR_PYTHON
            else f"; it needs CPython 3.11 or later, this is {running}"
        )
        raise ZarrMissing(
            'Zarr stores need pykorvane\'s zarr extra: pip install ".[zarr]" in its source '
            f"folder{where} ({error})"
        ) from error
    return pykorvane.zarr


def encode_to_store(
    source: Path,
    target: Path,
    *,
    max_pixels: MaxPixels,
    kind: Optional[str],
    checksum: bool = False,
    compact: bool = False,
    overwrite: bool = False,
) -> None:
    """Store the mask or stack in source as the new store target: a TIFF
    a plane at a time, any other mask whole (as a 2-D array)."""
    module = _zarr_module()
    tiff: Any = None
    mask: Optional[pykorvane.Mask] = None
    metadata: FileMetadata = None
    if is_standard_stream(source):
        with blamed_on(source), reading():
            detected, stream = sniffed(sys.stdin.buffer)
            kind = kind or detected
            # Read whole, as its readers seek; the first bytes are in it again.
            contents = io.BytesIO(stream.read())
            if kind == "tiff":
                tiff = contents
            elif kind is None:
                raise MaskFormatError(
                    "standard input starts like no .kvrn, PNG, TIFF or .npy file: "
                    "give its format with --format png, tiff or npy"
                )
            else:
                mask = load_opened_mask(contents, max_pixels, kind)
    elif (kind or "") == "tiff" or source.suffix.lower() in (".tif", ".tiff"):
        tiff = source
    if tiff is None:
        if mask is None:
            with blamed_on(source):
                mask, metadata = load_mask_and_metadata(source, max_pixels, kind=kind)
        with blamed_on(target):
            module.write_store(
                target,
                mask,
                checksum=checksum,
                compact=compact,
                overwrite=overwrite,
                metadata=metadata,
            )
        return
    with blamed_on(source), open_tiff_stack(tiff, max_pixels, source) as stack:
        # Its planes blame the source themselves, as they are read.
        with blamed_on(target):
            module.write_store(
                target, stack, checksum=checksum, compact=compact, overwrite=overwrite
            )


def open_store(path: Path, max_pixels: MaxPixels) -> Any:
    """The Zarr array of kvrn chunks at path, its planes checked against
    max_pixels."""
    module = _zarr_module()
    import zarr

    with reading():
        try:
            node = zarr.open(store=str(path), mode="r")
        except (FileNotFoundError, zarr.errors.NodeNotFoundError) as error:
            raise MaskFormatError("not a Zarr store") from error
    if not isinstance(node, zarr.Array):
        raise MaskFormatError("holds a Zarr group: name the array in it (STORE.zarr/NAME)")
    if not module.stored_by_codec(node):
        raise MaskFormatError("holds a Zarr array whose chunks are not kvrn containers")
    if node.ndim < 2:
        raise MaskFormatError(f"holds a Zarr array of shape {node.shape}, no plane")
    check_pixels("Plane", int(node.shape[-2]), int(node.shape[-1]), max_pixels)
    return node


def _planes(array: Any, source: Path) -> Iterator[Any]:
    """The planes of a store in order, each read failure the store's."""
    for index in np.ndindex(*array.shape[:-2]):
        with blamed_on(source), reading():
            plane = np.asarray(array[index])
        yield plane


def decode_from_store(
    source: Path, target: Path, kind: str, max_pixels: MaxPixels, overwrite: bool = False
) -> None:
    """Write the store source to target in the format kind, a plane at a time."""
    with blamed_on(source):
        array = open_store(source, max_pixels)
        if kind == "png" and array.ndim != 2:
            raise MaskFormatError(
                f"holds a stack of shape {array.shape}: a PNG holds one plane; "
                "write it as .tif or .npy"
            )
        if kind not in ("png", "tiff", "npy"):
            raise MaskFormatError(f"a store does not go to .{kind}: write it as .tif or .npy")
    dtype = np.dtype(array.dtype)
    if kind == "npy" and not is_standard_stream(target) and fills_in_place(target) and array.size:
        _fill_npy(array, source, target, overwrite)
        return
    with blamed_on(target):
        if kind == "png":
            with blamed_on(source):
                colours = _store_metadata(array)
            data = mask_bytes(_plain(next(_planes(array, source))), kind, metadata=colours)
        elif kind == "tiff":
            data = stack_tiff_bytes(array.shape, dtype, _planes(array, source))
        else:
            data = npy_header(array.shape, dtype) + b"".join(
                np.ascontiguousarray(plane).tobytes() for plane in _planes(array, source)
            )
        if is_standard_stream(target):
            sys.stdout.buffer.write(data)
            sys.stdout.buffer.flush()
        else:
            replace_file(target, data, overwrite=overwrite)


def _store_metadata(array: Any) -> FileMetadata:
    """The colours and names a store's attributes hold (see
    pykorvane.zarr.label_metadata), for the outputs that take them."""
    return _zarr_module().label_metadata(array) or None


def _plain(mask: Any) -> pykorvane.Mask:
    """A plane as the 2-D outputs take it: 1-byte values as uint8."""
    plain: pykorvane.Mask = mask.view(np.uint8) if mask.dtype.itemsize == 1 else mask
    return plain


def _fill_npy(array: Any, source: Path, target: Path, overwrite: bool) -> None:
    """The store decoded into a .npy file mapped to memory, a plane at a
    time, so the stack is held in no memory of this process's own."""
    npy_format: Any = np.lib.format
    with blamed_on(target), file_in_place(target, overwrite) as name:
        pixels = npy_format.open_memmap(name, mode="w+", dtype=array.dtype, shape=array.shape)
        for index, plane in zip(np.ndindex(*array.shape[:-2]), _planes(array, source)):
            pixels[index] = plane
        pixels.flush()
        del pixels


__all__ = [
    "STORE_SUFFIX",
    "StackedTiff",
    "ZarrMissing",
    "decode_from_store",
    "encode_to_store",
    "is_store",
    "is_store_name",
    "open_store",
]
