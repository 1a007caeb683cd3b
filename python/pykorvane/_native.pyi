"""Compiled back end of the pykorvane package"""

from typing import Any, Optional, Union

import numpy as np
import numpy.typing as npt
from typing_extensions import Buffer

from pykorvane._types import MaskInfo, PathArg, Region, Source

# NumPy's stubs do not declare ndarray a Buffer, though it exports one.
_Bytes = Union[Buffer, npt.NDArray[Any]]

simd: str
MAGIC: bytes
HEADER_SIZE: int
MAX_METADATA_BYTES: int
FILE_ERROR_PREFIX: str
TEMPORARY_SUFFIX: str

class Header:
    """The header of a container, as header() reads it; made from its fields and value type."""

    def __init__(
        self,
        symbol_bit_width: int,
        count_bit_width: int,
        unique_symbols_count: int,
        line_count_bit_width: int,
        mask_height: int,
        mask_width: int,
        value_type: str = "uint8",
        compact: bool = False,
        metadata: bool = False,
    ) -> None: ...
    @property
    def symbol_bit_width(self) -> int: ...
    @property
    def count_bit_width(self) -> int: ...
    @property
    def unique_symbols_count(self) -> int: ...
    @property
    def line_count_bit_width(self) -> int: ...
    @property
    def mask_height(self) -> int: ...
    @property
    def mask_width(self) -> int: ...
    @property
    def value_type(self) -> str: ...
    @property
    def compact(self) -> bool: ...
    @property
    def metadata(self) -> bool: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class DecompressionBombError(ValueError):
    """The container would decode to more pixels than max_pixels allows."""

def check_mask(mask: object, argument: str) -> None: ...
def encode(
    mask: _Bytes,
    checksum: bool,
    threads: Optional[int] = None,
    compact: bool = False,
    metadata: Optional[bytes] = None,
) -> bytes: ...
def write(
    filename: PathArg,
    mask: _Bytes,
    checksum: bool,
    threads: Optional[int] = None,
    compact: bool = False,
    metadata: Optional[bytes] = None,
) -> None: ...
def replace_file(
    filename: PathArg, data: _Bytes, *, overwrite: bool = True, fsync: bool = True
) -> None: ...
def decode(
    data: _Bytes,
    out: Optional[npt.NDArray[Any]],
    max_pixels: Optional[int],
    require_checksum: bool,
    threads: Optional[int] = None,
) -> npt.NDArray[Any]: ...
def read(
    filename: PathArg,
    out: Optional[npt.NDArray[Any]],
    max_pixels: Optional[int],
    require_checksum: bool,
    threads: Optional[int] = None,
) -> npt.NDArray[Any]: ...
def decode_region(
    data: _Bytes,
    out: Optional[npt.NDArray[Any]],
    max_pixels: Optional[int],
    require_checksum: bool,
    region: Region,
    threads: Optional[int] = None,
) -> npt.NDArray[Any]: ...
def read_region(
    filename: PathArg,
    out: Optional[npt.NDArray[Any]],
    max_pixels: Optional[int],
    require_checksum: bool,
    region: Region,
    threads: Optional[int] = None,
) -> npt.NDArray[Any]: ...
def info(source: Source) -> MaskInfo: ...
def header(source: Source) -> Header: ...
def metadata(source: Source) -> Optional[tuple[bytes, str]]: ...
def _read_bound(start: _Bytes) -> int: ...
def check(source: Source) -> bool: ...
def verify(source: Source, require_checksum: bool) -> bool: ...
def labels(source: Source) -> npt.NDArray[Any]: ...
def value_counts(
    source: Source,
    max_pixels: Optional[int],
    require_checksum: bool,
    max_row_bytes: Optional[int],
) -> tuple[npt.NDArray[Any], npt.NDArray[np.int64]]: ...
def counts(
    source: Source,
    max_pixels: Optional[int],
    require_checksum: bool,
    max_row_bytes: Optional[int],
) -> npt.NDArray[np.int64]: ...
def bboxes(
    source: Source,
    max_pixels: Optional[int],
    require_checksum: bool,
    max_row_bytes: Optional[int],
) -> dict[int, Region]: ...
