"""The Zarr v3 array-to-bytes codec: ``KorvaneCodec``, named "korvane".

Registered through the ``zarr.codecs`` entry point, so arrays written with
it open anywhere pykorvane is installed::

    zarr.create_array(store, shape=..., chunks=..., dtype="uint8",
                      serializer=KorvaneCodec(), compressors=None)

The container is already compact; a compressor after it rarely pays.
"""

from __future__ import annotations

import asyncio
from dataclasses import dataclass
from typing import TYPE_CHECKING

import numpy as np
from zarr.abc.codec import ArrayBytesCodec
from zarr.core.buffer import Buffer, NDBuffer
from zarr.core.common import JSON, parse_named_configuration

import pykorvane
from pykorvane import _native
from pykorvane._api import container_shape
from pykorvane._folding import fold, require_byte_dtype

if TYPE_CHECKING:
    from typing_extensions import Self
    from zarr.core.array_spec import ArraySpec
    from zarr.core.chunk_grids import ChunkGrid
    from zarr.core.dtype.wrapper import TBaseDType, TBaseScalar, ZDType

CODEC_NAME = "korvane"


@dataclass(frozen=True)
class KorvaneCodec(ArrayBytesCodec):
    """Stores each chunk of a 1-byte array as one kvrn container."""

    is_fixed_size = False

    @classmethod
    def from_dict(cls, data: dict[str, JSON]) -> Self:
        parse_named_configuration(data, CODEC_NAME, require_configuration=False)
        return cls()

    def to_dict(self) -> dict[str, JSON]:
        return {"name": CODEC_NAME}

    def validate(
        self,
        *,
        shape: tuple[int, ...],
        dtype: ZDType[TBaseDType, TBaseScalar],
        chunk_grid: ChunkGrid,
    ) -> None:
        require_byte_dtype(dtype.to_native_dtype())

    def _decode_sync(self, chunk_bytes: Buffer, chunk_spec: ArraySpec) -> NDBuffer:
        data = chunk_bytes.as_numpy_array()
        chunk = np.empty(chunk_spec.shape, dtype=np.uint8)
        height, width = container_shape(data)
        if height * width != chunk.size:
            raise ValueError(
                f"chunk container holds {height} x {width} pixels, "
                f"not the {chunk.size} of a chunk of shape {chunk.shape}"
            )
        # Any 2-D shape of the chunk's size is accepted, so chunks folded the
        # way older versions did stay readable.
        _native.decode_into(data, chunk.reshape(height, width))
        native = chunk_spec.dtype.to_native_dtype()
        return chunk_spec.prototype.nd_buffer.from_numpy_array(chunk.view(native))

    def _encode_sync(self, chunk_array: NDBuffer, chunk_spec: ArraySpec) -> Buffer:
        container = pykorvane.encode(fold(chunk_array.as_numpy_array()))
        return chunk_spec.prototype.buffer.from_bytes(container)

    # The codec releases the interpreter lock, so chunks decode in parallel
    # on the default executor's threads.
    async def _decode_single(self, chunk_bytes: Buffer, chunk_spec: ArraySpec) -> NDBuffer:
        return await asyncio.to_thread(self._decode_sync, chunk_bytes, chunk_spec)

    async def _encode_single(self, chunk_array: NDBuffer, chunk_spec: ArraySpec) -> Buffer:
        return await asyncio.to_thread(self._encode_sync, chunk_array, chunk_spec)

    def compute_encoded_size(self, input_byte_length: int, chunk_spec: ArraySpec) -> int:
        raise NotImplementedError("the size of a kvrn container depends on its contents")


__all__ = ["CODEC_NAME", "KorvaneCodec"]
