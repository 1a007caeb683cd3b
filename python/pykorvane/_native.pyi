"""Compiled back end of the pykorvane package"""

from typing import Any, Optional, Union

import numpy as np
import numpy.typing as npt
from typing_extensions import Buffer

import _pykorvane
from pykorvane._types import MaskInfo, PathArg, Source

# NumPy's stubs do not declare ndarray a Buffer, though it exports one.
_Bytes = Union[Buffer, npt.NDArray[Any]]

simd: str
MAGIC: bytes
HEADER_SIZE: int

class Header(_pykorvane.Header):
    @property
    def value_type(self) -> str: ...

class DecompressionBombError(ValueError):
    """The container would decode to more pixels than max_pixels allows."""

def encode(mask: _Bytes, checksum: bool) -> bytes: ...
def write(filename: PathArg, mask: _Bytes, checksum: bool) -> None: ...
def replace_file(filename: PathArg, data: _Bytes) -> None: ...
def decode(
    data: _Bytes,
    out: Optional[npt.NDArray[Any]],
    max_pixels: Optional[int],
    require_checksum: bool,
) -> npt.NDArray[Any]: ...
def read(
    filename: PathArg,
    out: Optional[npt.NDArray[Any]],
    max_pixels: Optional[int],
    require_checksum: bool,
) -> npt.NDArray[Any]: ...
def info(filename: PathArg) -> MaskInfo: ...
def header(source: Source) -> Header: ...
def _read_bound(start: _Bytes) -> int: ...
def check(source: Source) -> bool: ...
def verify(source: Source, require_checksum: bool) -> bool: ...
def labels(source: Source) -> npt.NDArray[Any]: ...
def value_counts(
    source: Source, max_pixels: Optional[int], require_checksum: bool
) -> tuple[npt.NDArray[Any], npt.NDArray[np.int64]]: ...
def counts(
    source: Source, max_pixels: Optional[int], require_checksum: bool
) -> npt.NDArray[np.int64]: ...
def bboxes(
    source: Source, max_pixels: Optional[int], require_checksum: bool
) -> dict[int, tuple[int, int, int, int]]: ...
