"""``stack``: a folder of .kvrn slices as one lazy Dask array.

Every slice is checked from its header alone, so a stack of thousands of
files opens at once; the pixels are read when Dask computes a chunk, each
as a region read of the rows and columns asked for. Dask folds a slice of
the array into the read of the chunk under it, so ``volume[5, 100:110]``
reads ten rows of one file and nothing else.
"""

from __future__ import annotations

import glob
import os
import re
from typing import Any, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from pykorvane import _api
from pykorvane._types import PathArg

#: Bytes of one chunk at most: a slice larger than this is split into
#: blocks of whole rows, so that computing one chunk never holds a whole
#: 50,000² slice. About Dask's own default chunk size.
_CHUNK_BYTES = 64 << 20

#: Runs of digits in a name, compared as numbers when a pattern's matches
#: are ordered, so that slice_2 comes before slice_10.
_DIGITS = re.compile(r"(\d+)")

_NO_DASK = (
    "pykorvane.stack needs dask.array: install pykorvane with its zarr extra "
    '(pip install ".[zarr]" from its source, CPython 3.11 or later) or dask[array]'
)


def _natural_key(name: str) -> List[Union[int, str]]:
    return [int(part) if part.isdigit() else part for part in _DIGITS.split(name)]


def _named_files(paths: Union[str, "os.PathLike[str]", Iterable[PathArg]]) -> List[Any]:
    if isinstance(paths, (str, os.PathLike)):
        pattern = os.fspath(paths)
        found = sorted(glob.glob(pattern, recursive=True), key=_natural_key)
        if not found:
            raise FileNotFoundError(f"no file matches {pattern!r}")
        return found
    listed = list(paths)
    if not listed:
        raise ValueError("stack needs at least one .kvrn file")
    return listed


class _Slices:
    """The files as one array that Dask slices. Every slice is a region read
    of the box that spans it, into an array of the stack's type, so that a
    file replaced since its header was checked by one of another type or
    shape fails its read instead of handing Dask a block of another kind."""

    ndim = 3

    def __init__(self, files: Sequence[Any], dtype: np.dtype[Any], plane: Tuple[int, int]) -> None:
        self._files = files
        self.dtype = dtype
        self.shape = (len(files), *plane)

    def __getitem__(self, key: Any) -> npt.NDArray[Any]:
        if not isinstance(key, tuple):
            key = (key,)
        key += (slice(None),) * (self.ndim - len(key))
        spans = [_span(cut, extent) for cut, extent in zip(key, self.shape)]
        if any(span is None for span in spans):
            # Nothing selected: the answer's shape, from a view of no memory.
            nothing = np.broadcast_to(np.zeros((), self.dtype), self.shape)
            return np.array(nothing[key])
        (first, last, files, in_files), (top, bottom, _, in_rows), (left, right, _, in_columns) = (
            span for span in spans if span is not None
        )
        box = np.empty((last - first, bottom - top, right - left), self.dtype)
        for index in files:
            _api.read(self._files[index], out=box[index - first], region=(top, left, bottom, right))
        return box[in_files, in_rows, in_columns]


#: One axis of a selection: the span read (low, high), the indices it
#: needs, and the selection within the span.
_Span = Tuple[int, int, Iterable[int], Any]


def _span(cut: Any, extent: int) -> Optional[_Span]:
    """What one axis of a selection reads; None when it selects nothing."""
    if isinstance(cut, slice):
        picked = range(extent)[cut]
        if not picked:
            return None
        low, high = min(picked), max(picked) + 1
        stop: Optional[int] = picked.stop - low
        if stop is not None and stop < 0:  # a negative step down to the first index
            stop = None
        return low, high, picked, slice(picked.start - low, stop, picked.step)
    if isinstance(cut, (int, np.integer)):
        index = range(extent)[cut]  # negative from the end; IndexError outside
        return index, index + 1, (index,), 0
    indices = np.asarray(cut)
    if indices.dtype == np.bool_:
        indices = np.flatnonzero(indices)
    indices = np.where(indices < 0, indices + extent, indices).astype(np.intp)
    if indices.size == 0:
        return None
    if indices.min() < 0 or indices.max() >= extent:
        raise IndexError(f"index out of range for an axis of {extent}")
    low, high = int(indices.min()), int(indices.max()) + 1
    return low, high, (int(i) for i in np.unique(indices)), indices - low


def stack(paths: Union[str, "os.PathLike[str]", Iterable[PathArg]]) -> Any:
    """The .kvrn files ``paths`` as one lazy Dask array of shape (files,
    height, width), the first file at index 0.

    ``paths`` is a list of file names, kept in its order, or one glob
    pattern (``"slices/*.kvrn"``; ``**`` descends into folders) whose
    matches are taken in the order of their names, runs of digits compared
    as numbers (``z2`` before ``z10``). Every file must hold a mask of the
    same shape and value type, which their headers alone show: nothing is
    decoded until Dask computes. A chunk is one slice (or a block of its
    rows, for slices above 64 MiB), and every read is a region read of
    what is asked for, so ``stack(...)[5, 100:110].compute()`` reads ten
    rows of one file. The pixel limit does not apply: each read fills an
    array of its region's size.

    Raises ImportError without Dask, FileNotFoundError when a pattern
    matches nothing, and ValueError for an empty list or a file of another
    shape or type than the first (naming both).
    """
    try:
        import dask.array
    except ImportError as error:
        raise ImportError(_NO_DASK) from error
    files = _named_files(paths)
    first = _api.header(_as_source(files[0]))
    plane = (first.mask_height, first.mask_width)
    dtype = np.dtype(first.value_type)
    for name in files[1:]:
        header = _api.header(_as_source(name))
        if (header.mask_height, header.mask_width) != plane or header.value_type != dtype.name:
            raise ValueError(
                f"{os.fsdecode(name)} holds a {header.mask_height} x {header.mask_width} "
                f"{header.value_type} mask, not the {plane[0]} x {plane[1]} {dtype.name} "
                f"of {os.fsdecode(files[0])}: a stack's slices share their shape and type"
            )
    slices = _Slices(files, dtype, plane)
    row_bytes = max(1, plane[1] * dtype.itemsize)
    rows = max(1, min(plane[0], _CHUNK_BYTES // row_bytes))
    return dask.array.from_array(  # type: ignore[no-untyped-call]
        slices,
        chunks=(1, rows, plane[1]),
        name=False,  # a key from the files' contents would cost a read of all of them
        meta=np.empty((0, 0, 0), dtype),
    )


def _as_source(name: Any) -> Any:
    """A file name as header() takes paths: str and os.PathLike (bytes names
    would be taken for containers)."""
    if isinstance(name, (bytes, bytearray)):
        return os.fsdecode(bytes(name))
    return name


__all__ = ["stack"]
