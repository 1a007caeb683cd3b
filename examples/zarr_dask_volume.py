"""A 3-D label volume in Zarr with the korvane codec, processed by Dask.

Writes a synthetic label volume (default 32 x 1024 x 1024) to a Zarr v3
store, one kvrn container per chunk, then reads it on a Dask cluster --
a LocalCluster of worker processes, or an existing cluster given with
--scheduler -- counts the voxels of every label chunk by chunk from the
stored containers' runs, without decoding them, derives a boundary map,
stores that with the same codec and checks both against NumPy.

    python examples/zarr_dask_volume.py
    python examples/zarr_dask_volume.py --scheduler tcp://head:8786 --store /shared/labels.zarr
"""

from __future__ import annotations

import argparse
import tempfile
import time
from pathlib import Path
from typing import Optional

import dask.array as da
import numpy as np
import zarr
from dask.delayed import Delayed
from distributed import Client, LocalCluster

from pykorvane.zarr import KorvaneCodec, store_counts

_CLASSES = 8  # semantic classes of the synthetic volume
_WAVES = 5  # smooth random waves summed per voxel; more gives busier borders
_MAX_CYCLES = 3.0  # per volume side: regions of a few hundred voxels across
_LABEL_VALUES = 256  # every value a uint8 voxel can take


def label_volume(shape: tuple[int, int, int], seed: int = 7) -> np.ndarray:
    """Smooth classes that drift from slice to slice, like a segmented stack."""
    rng = np.random.default_rng(seed)
    waves = rng.uniform(-_MAX_CYCLES, _MAX_CYCLES, size=(_WAVES, 3)) * 2 * np.pi
    phases = rng.uniform(0, 2 * np.pi, size=_WAVES)
    rows = np.linspace(0, 1, shape[1])[:, None]
    cols = np.linspace(0, 1, shape[2])[None, :]
    volume = np.empty(shape, np.uint8)
    edges = np.linspace(-2.0, 2.0, _CLASSES - 1)
    for z in range(shape[0]):  # a slice at a time keeps the float field small
        depth = z / max(shape[0] - 1, 1)
        field = sum(
            np.sin(fz * depth + fy * rows + fx * cols + phase)
            for (fz, fy, fx), phase in zip(waves, phases)
        )
        volume[z] = np.digitize(field, edges)
    return volume


def create_label_array(store: Path, shape: tuple[int, ...], chunks: tuple[int, ...]) -> zarr.Array:
    return zarr.create_array(
        store,
        shape=shape,
        chunks=chunks,
        dtype="uint8",
        fill_value=0,
        serializer=KorvaneCodec(),
        compressors=None,
        overwrite=True,
    )


def class_frequencies(array: zarr.Array) -> Delayed:
    """Voxels of each label in the whole store: one task per chunk, each
    answered from the chunk's container with pykorvane.counts (edge chunks'
    padding and never-written chunks accounted for), added up in a tree of
    tasks by store_counts."""
    return store_counts(array, compute=False)


def boundaries(labels: da.Array) -> da.Array:
    """1 where a voxel's label differs from the voxel above it in its slice."""
    above = da.concatenate([labels[:, :1], labels[:, :-1]], axis=1).rechunk(labels.chunks)
    return (labels != above).astype(np.uint8)


def numpy_boundaries(labels: np.ndarray) -> np.ndarray:
    result = np.zeros_like(labels)
    result[:, 1:] = labels[:, 1:] != labels[:, :-1]
    return result


def stored_bytes(store: Path) -> int:
    return sum(path.stat().st_size for path in store.rglob("*") if path.is_file())


def run(
    store_folder: Path, shape: tuple[int, int, int], chunks: tuple[int, int, int], client: Client
) -> None:
    start = time.perf_counter()
    volume = label_volume(shape)
    print(f"generated {shape} labels in {time.perf_counter() - start:.1f} s")

    start = time.perf_counter()
    create_label_array(store_folder / "labels.zarr", shape, chunks)[:] = volume
    size = stored_bytes(store_folder / "labels.zarr")
    print(
        f"wrote labels.zarr: {size:,} bytes for {volume.size:,} voxels "
        f"({volume.size / size:.0f}x smaller) in {time.perf_counter() - start:.1f} s"
    )

    start = time.perf_counter()
    labels = da.from_zarr(str(store_folder / "labels.zarr"), chunks=chunks)
    counts = class_frequencies(zarr.open_array(store_folder / "labels.zarr", mode="r"))
    edge_array = create_label_array(store_folder / "boundaries.zarr", shape, chunks)
    stored = da.to_zarr(boundaries(labels), edge_array, compute=False)
    counts_found, _ = client.compute([counts, stored], sync=True)
    print(
        f"counted labels and stored boundaries on the cluster in "
        f"{time.perf_counter() - start:.1f} s"
    )

    assert np.array_equal(counts_found, np.bincount(volume.ravel(), minlength=_LABEL_VALUES))
    assert np.array_equal(
        zarr.open_array(store_folder / "boundaries.zarr")[:], numpy_boundaries(volume)
    )
    assert np.array_equal(labels.compute(), volume)
    print("labels, voxel counts and boundaries all match NumPy")


def parse_arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shape", type=int, nargs=3, default=(32, 1024, 1024))
    parser.add_argument("--chunks", type=int, nargs=3, default=(8, 512, 512))
    parser.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes")
    parser.add_argument("--scheduler", help="address of a running cluster, e.g. tcp://head:8786")
    parser.add_argument(
        "--store", type=Path, help="folder for the stores (must be shared with remote workers)"
    )
    return parser.parse_args()


def main() -> None:
    arguments = parse_arguments()
    shape, chunks = tuple(arguments.shape), tuple(arguments.chunks)
    scratch: Optional[tempfile.TemporaryDirectory[str]] = None
    if arguments.store is None:
        scratch = tempfile.TemporaryDirectory()
        arguments.store = Path(scratch.name)
    arguments.store.mkdir(parents=True, exist_ok=True)
    try:
        if arguments.scheduler:
            with Client(arguments.scheduler) as client:
                run(arguments.store, shape, chunks, client)
        else:
            with (
                LocalCluster(
                    n_workers=arguments.workers,
                    threads_per_worker=1,
                    processes=True,
                    dashboard_address=None,
                ) as cluster,
                Client(cluster) as client,
            ):
                run(arguments.store, shape, chunks, client)
    finally:
        if scratch is not None:
            scratch.cleanup()


if __name__ == "__main__":
    main()
