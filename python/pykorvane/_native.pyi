"""Compiled helpers of the pykorvane package"""

from typing import Any, Optional, Union

import numpy as np
import numpy.typing as npt
from typing_extensions import Buffer

# NumPy's stubs do not declare ndarray a Buffer, though it exports one.
_Bytes = Union[Buffer, npt.NDArray[Any]]

def decode_into(data: _Bytes, out: npt.NDArray[np.uint8]) -> None:
    """Decode a container into out, a writable C-contiguous uint8 array of its shape"""

def decode(data: _Bytes, max_pixels: Optional[int]) -> Optional[npt.NDArray[np.uint8]]:
    """Decode a container into a new array, or return None without decoding when it has more than max_pixels pixels (None: no limit)"""

def read(filename: Union[str, bytes, bytearray], max_pixels: Optional[int]) -> Optional[npt.NDArray[np.uint8]]:
    """Read and decode a container file, or return None without decoding when it has more than max_pixels pixels (None: no limit)"""

def header(data: _Bytes) -> tuple[int, int, int, int, int, int]:
    """Validated header fields of a container: (symbol_bit_width, count_bit_width,
    line_count_bit_width, unique_symbols_count, mask_height, mask_width)"""
