"""A label volume stored with the korvane codec, read and processed by two
Dask worker processes: what the workers compute must equal NumPy's answer."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest

zarr = pytest.importorskip("zarr", minversion="3.1")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")

from pykorvane.zarr import KorvaneCodec, chunk_counts  # noqa: E402

SHAPE, CHUNKS = (12, 300, 260), (4, 128, 128)  # ragged edge chunks on purpose


def label_volume() -> np.ndarray:
    """Blobs that drift from slice to slice, labels 0..9."""
    z, y, x = np.indices(SHAPE, dtype=np.float64)
    field = np.sin(x / 23 + z / 5) + np.cos(y / 31 - z / 7) + np.sin((x + y) / 41)
    return np.digitize(field, np.linspace(-2.5, 2.5, 9)).astype(np.uint8)


def create(path: Path, fill_value: int = 0) -> "zarr.Array":
    return zarr.create_array(
        path,
        shape=SHAPE,
        chunks=CHUNKS,
        dtype="uint8",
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
