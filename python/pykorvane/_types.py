"""Type aliases shared by the public functions."""

from __future__ import annotations

import os
from typing import (
    TYPE_CHECKING,
    Any,
    Mapping,
    Optional,
    Protocol,
    Tuple,
    TypedDict,
    Union,
    runtime_checkable,
)

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    from typing_extensions import Buffer as Buffer
    from typing_extensions import TypeAlias
else:
    Buffer = Any
    TypeAlias = Any

#: A file name: text, raw bytes or any path object.
PathArg: TypeAlias = Union[str, bytes, bytearray, "os.PathLike[str]", "os.PathLike[bytes]"]


@runtime_checkable
class ReadableStream(Protocol):
    """A binary file object to read a container from: an open file,
    io.BytesIO, a pipe, a socket's makefile("rb")."""

    def read(self, size: int = ..., /) -> bytes: ...


@runtime_checkable
class WritableStream(Protocol):
    """A binary file object to write a container to."""

    def write(self, data: Buffer, /) -> Optional[int]: ...


#: What the encoder reads: any 2-D buffer of 1-byte items or of 16-, 32- or
#: 64-bit integers in native byte order, NumPy or not.
MaskLike: TypeAlias = Union[npt.NDArray[np.integer[Any]], npt.NDArray[np.bool_], Buffer]

#: A container: bytes, or any other object exporting a buffer.
Data: TypeAlias = Union[bytes, bytearray, memoryview, npt.NDArray[np.uint8], Buffer]

#: A path (str or os.PathLike) or a container in any other buffer: what
#: ``header`` and ``check`` take.
Source: TypeAlias = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", Data]

#: A decoded mask: uint8 for 8-bit masks, else the integer dtype it was
#: stored from (uint16, int16, uint32, int32, uint64 or int64).
Mask: TypeAlias = npt.NDArray[Any]

#: What a container says about its mask besides the pixels: any of
#: "colors", "names", "spacing" and "extra" (see ``encode``).
Metadata: TypeAlias = Mapping[str, Any]

#: A rectangle of a mask, ``(top, left, bottom, right)`` with exclusive
#: ends, as ``bboxes`` gives it. The readers take any sequence of four
#: integers; this is the type they are declared with, and the one
#: ``bboxes`` returns.
Region: TypeAlias = Tuple[int, int, int, int]


class MaskInfo(TypedDict):
    """The header of a container file, as ``info`` reports it."""

    symbol_bit_width: int
    count_bit_width: int
    unique_symbols_count: int
    line_count_bit_width: int
    shape: tuple[int, int]
    value_type: str
    compact: bool
