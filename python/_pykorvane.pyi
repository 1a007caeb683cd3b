"""Korvane module"""

from typing import Any, TypedDict, Union

import numpy as np
import numpy.typing as npt
from typing_extensions import Buffer

# NumPy's stubs do not declare ndarray a Buffer, though it exports one.
_Bytes = Union[Buffer, npt.NDArray[Any]]

# The module converts str (as UTF-8), bytes and bytearray file names, but no
# path objects; the package converts those itself.
_FileName = Union[str, bytes, bytearray]

def write(filename: _FileName, mask: _Bytes) -> None:
    """Write mask to file"""

def encode(mask: _Bytes) -> bytes:
    """Encodes mask into bytes object"""

def read(filename: _FileName) -> npt.NDArray[np.uint8]:
    """Read mask from file"""

def decode(buffer: _Bytes) -> npt.NDArray[np.uint8]:
    """Decodes mask from buffer"""

class _Info(TypedDict):
    """What info() returns: the header's fields and the shape. The value
    type is the package's (pykorvane.info): this module reads 8-bit masks
    only."""

    symbol_bit_width: int
    count_bit_width: int
    unique_symbols_count: int
    line_count_bit_width: int
    shape: tuple[int, int]

def info(filename: _FileName) -> _Info:
    """Read mask header from file"""

class Header:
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
