"""A label volume stored with the korvane codec, read and processed by two
Dask worker processes: what the workers compute must equal NumPy's answer."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest

zarr = pytest.importorskip("zarr", minversion="3.1")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")

from pykorvane.zarr import KorvaneCodec, chunk_counts, store_counts  # noqa: E402

SHAPE, CHUNKS = (12, 300, 260), (4, 128, 128)  # ragged edge chunks on purpose


def label_volume() -> np.ndarray:
    """Blobs that drift from slice to slice, labels 0..9."""
    z, y, x = np.indices(SHAPE, dtype=np.float64)
    field = np.sin(x / 23 + z / 5) + np.cos(y / 31 - z / 7) + np.sin((x + y) / 41)
    return np.digitize(field, np.linspace(-2.5, 2.5, 9)).astype(np.uint8)


def create(path: Path, fill_value: int = 0, dtype: str = "uint8") -> "zarr.Array":
    return zarr.create_array(
        path,
        shape=SHAPE,
        chunks=CHUNKS,
        dtype=dtype,
        fill_value=fill_value,
        serializer=KorvaneCodec(),
        compressors=None,
    )


@pytest.fixture(scope="module")
def client():
    with (
        distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
        ) as cluster,
        distributed.Client(cluster) as connected,
    ):
        yield connected


# Dask regroups chunks for writing by its own size heuristics and warns when
# a whole axis (300 here) is not a multiple of the Zarr chunk; one task per
# axis still writes each Zarr chunk once, so the warning is no fault of ours.
@pytest.mark.filterwarnings("ignore:The input Dask array will be rechunked")
def test_workers_read_process_and_write_label_volume(tmp_path: Path, client) -> None:
    volume = label_volume()
    create(tmp_path / "labels.zarr")[:] = volume

    labels = da.from_zarr(str(tmp_path / "labels.zarr"), chunks=CHUNKS)
    counts = da.bincount(labels.ravel(), minlength=256)
    above = da.concatenate([labels[:, :1], labels[:, :-1]], axis=1).rechunk(labels.chunks)
    edges_store = create(tmp_path / "edges.zarr")
    stored = da.to_zarr((labels != above).astype(np.uint8), edges_store, compute=False)
    read_back, counted, _ = client.compute([labels, counts, stored], sync=True)

    assert len(client.scheduler_info()["workers"]) == 2
    np.testing.assert_array_equal(read_back, volume)
    np.testing.assert_array_equal(counted, np.bincount(volume.ravel(), minlength=256))
    expected_edges = np.zeros_like(volume)
    expected_edges[:, 1:] = volume[:, 1:] != volume[:, :-1]
    np.testing.assert_array_equal(zarr.open_array(tmp_path / "edges.zarr")[:], expected_edges)


def test_class_frequencies_from_chunk_containers(tmp_path: Path, client) -> None:
    """Counted on the workers from the stored runs, edge chunks' padding and
    never-written chunks (the fill value) included, as NumPy counts them."""
    import dask

    array = create(tmp_path / "sparse.zarr", fill_value=9)
    volume = label_volume()
    array[:4, :200] = volume[:4, :200]  # full chunks and a partial one
    array[8:, 256:, 128:] = volume[8:, 256:, 128:]  # the far edge chunk, ragged in two axes
    per_chunk = [
        dask.delayed(chunk_counts)(array, coords) for coords in np.ndindex(array.cdata_shape)
    ]
    counted = client.compute(dask.delayed(sum)(per_chunk), sync=True)
    np.testing.assert_array_equal(counted, np.bincount(array[:].ravel(), minlength=256))


#: Wide labels at both ends of their ranges, so a sum that went through
#: floats or the wrong sign would show.
WIDE = {
    "int32": lambda volume: volume.astype(np.int32) * 200_003 - 1_000_000,
    "uint64": lambda volume: volume.astype(np.uint64) * np.uint64(2**60 + 1),
}


@pytest.mark.parametrize("dtype", ["uint8", *WIDE])
def test_store_counts_of_a_whole_store_on_the_workers(tmp_path: Path, client, dtype) -> None:
    volume = label_volume()
    if dtype != "uint8":
        volume = WIDE[dtype](volume)
    array = create(tmp_path / "sparse.zarr", fill_value=7, dtype=dtype)
    array[:4, :200] = volume[:4, :200]
    array[8:, 256:, 128:] = volume[8:, 256:, 128:]
    counted = client.compute(store_counts(array, compute=False), sync=True)
    stored = array[:]
    if dtype == "uint8":
        np.testing.assert_array_equal(counted, np.bincount(stored.ravel(), minlength=256))
        return
    values, counts = counted
    want_values, want_counts = np.unique(stored, return_counts=True)
    assert values.dtype == dtype and counts.dtype == np.int64
    np.testing.assert_array_equal(values, want_values)
    np.testing.assert_array_equal(counts, want_counts)


@pytest.mark.parametrize(
    ("dtype", "shape", "chunks"),
    [("int16", (0, 5), (2, 2)), ("uint8", (0, 5), (2, 2)), ("uint16", (130, 7), (1, 7))],
    ids=["empty wide", "empty 8-bit", "more chunks than one sum takes"],
)
def test_store_counts_without_a_cluster(tmp_path: Path, dtype, shape, chunks) -> None:
    array = zarr.create_array(
        tmp_path / "a.zarr", shape=shape, chunks=chunks, dtype=dtype, fill_value=3,
        serializer=KorvaneCodec(), compressors=None,
    )  # fmt: skip
    source = (np.arange(np.prod(shape)).reshape(shape) % 301).astype(dtype)
    array[:] = source
    counted = store_counts(array)
    if dtype == "uint8":
        np.testing.assert_array_equal(counted, np.bincount(source.ravel(), minlength=256))
        return
    values, counts = counted
    want_values, want_counts = np.unique(source, return_counts=True)
    assert values.dtype == dtype
    np.testing.assert_array_equal(values, want_values)
    np.testing.assert_array_equal(counts, want_counts)
