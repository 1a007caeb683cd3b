"""A Zarr store whose chunks go through kvrn and then zstd reads back
exactly, and each stored chunk is zstd's frame of the kvrn container."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest

zarr = pytest.importorskip("zarr", minversion="3.1")

import pykorvane  # noqa: E402
from pykorvane.zarr import KorvaneCodec, chunk_counts  # noqa: E402

VOLUME = (np.indices((6, 50, 70)).sum(axis=0) // 9 % 6).astype(np.uint8)


@pytest.mark.parametrize("level", [1, 3])
def test_kvrn_then_zstd_round_trips_and_stores_kvrn_inside_zstd(tmp_path: Path, level: int) -> None:
    from zarr.codecs import ZstdCodec

    store = tmp_path / "labels.zarr"
    array = zarr.create_array(
        store, shape=VOLUME.shape, chunks=(4, 32, 32), dtype="uint8",
        serializer=KorvaneCodec(checksum=True), compressors=ZstdCodec(level=level),
    )  # fmt: skip
    array[:] = VOLUME
    reopened = zarr.open_array(store, mode="r")
    np.testing.assert_array_equal(reopened[:], VOLUME)
    np.testing.assert_array_equal(reopened[1:5, 20:45, 33:69], VOLUME[1:5, 20:45, 33:69])
    # The edge chunk at (1, 1, 2) holds padding; counts through the chain see only the array.
    counts = chunk_counts(reopened, (1, 1, 2))
    np.testing.assert_array_equal(counts, np.bincount(VOLUME[4:, 32:, 64:].ravel(), minlength=256))

    zstandard = pytest.importorskip("zstandard")
    frame = (store / "c" / "0" / "0" / "0").read_bytes()
    container = zstandard.ZstdDecompressor().decompress(frame)
    assert pykorvane.verify(container, require_checksum=True)
    np.testing.assert_array_equal(
        pykorvane.decode(container).reshape(4, 32, 32), VOLUME[:4, :32, :32]
    )
