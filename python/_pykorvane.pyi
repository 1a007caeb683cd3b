"""Korvane module"""

from typing import Any, Union

import numpy as np
import numpy.typing as npt
from typing_extensions import Buffer

from pykorvane._types import MaskInfo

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

def info(filename: _FileName) -> MaskInfo:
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
