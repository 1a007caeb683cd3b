"""Masks in stacks: a lazy Dask array over .kvrn slices, read by regions."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest

import pykorvane
from pykorvane import _api

dask_array = pytest.importorskip("dask.array")


@pytest.fixture
def slices(tmp_path: Path) -> tuple[Path, np.ndarray]:
    """Twelve uint16 slices named z0 ... z11, whose order by name as text
    (z1, z10, z11, z2, ...) is not their order."""
    volume = np.random.default_rng(3).integers(0, 900, (12, 50, 40)).astype(np.uint16)
    for index, plane in enumerate(volume):
        pykorvane.write(tmp_path / f"z{index}.kvrn", plane)
    return tmp_path, volume


@pytest.fixture
def reads(monkeypatch: pytest.MonkeyPatch) -> list[tuple[str, tuple[int, int, int, int]]]:
    """Every read of the stack: the file's name and the region read."""
    seen: list[tuple[str, tuple[int, int, int, int]]] = []
    real = _api.read

    def counted(filename, out=None, **options):
        seen.append((Path(filename).name, options["region"]))
        return real(filename, out, **options)

    monkeypatch.setattr(_api, "read", counted)
    return seen


def test_a_pattern_stacks_its_matches_in_numeric_order_without_reading_pixels(
    slices: tuple[Path, np.ndarray], reads: list
) -> None:
    folder, volume = slices
    stacked = pykorvane.stack(str(folder / "z*.kvrn"))
    assert isinstance(stacked, dask_array.Array) and not reads
    assert (stacked.shape, stacked.dtype) == (volume.shape, volume.dtype)
    np.testing.assert_array_equal(stacked.compute(), volume)
    listed = pykorvane.stack([folder / "z3.kvrn", str(folder / "z1.kvrn")])
    np.testing.assert_array_equal(listed.compute(), volume[[3, 1]])


@pytest.mark.parametrize(
    ("key", "regions"),
    [
        ((5, slice(10, 12)), [("z5.kvrn", (10, 0, 12, 40))]),
        ((-1, -1, -1), [("z11.kvrn", (49, 39, 50, 40))]),
        ((slice(2, 4), 3, slice(None, None, 7)), [(f"z{i}.kvrn", (3, 0, 4, 36)) for i in (2, 3)]),
        ((slice(7, 7),), []),
    ],
    ids=["rows of one slice", "last pixel", "one row of two slices, strided", "nothing"],
)
def test_slicing_reads_only_the_regions_asked_for(
    slices: tuple[Path, np.ndarray], reads: list, key: tuple, regions: list
) -> None:
    folder, volume = slices
    got = pykorvane.stack(str(folder / "z*.kvrn"))[key].compute()
    np.testing.assert_array_equal(got, volume[key])
    assert sorted(reads) == regions


def test_slices_of_another_shape_or_type_are_refused_from_their_headers(tmp_path: Path) -> None:
    pykorvane.write(tmp_path / "a.kvrn", np.zeros((4, 5), np.uint8))
    pykorvane.write(tmp_path / "b.kvrn", np.zeros((5, 4), np.uint8))
    pykorvane.write(tmp_path / "c.kvrn", np.zeros((4, 5), np.int32))
    with pytest.raises(ValueError, match=r"b\.kvrn holds a 5 x 4 uint8 mask, not the 4 x 5 uint8"):
        pykorvane.stack([tmp_path / "a.kvrn", tmp_path / "b.kvrn"])
    with pytest.raises(ValueError, match=r"c\.kvrn holds a 4 x 5 int32 mask, not the 4 x 5 uint8"):
        pykorvane.stack([tmp_path / "a.kvrn", tmp_path / "c.kvrn"])
    with pytest.raises(FileNotFoundError, match="no file matches"):
        pykorvane.stack(str(tmp_path / "*.png"))
    with pytest.raises(ValueError, match="at least one"):
        pykorvane.stack([])


def test_a_file_replaced_by_another_type_fails_its_read(tmp_path: Path) -> None:
    pykorvane.write(tmp_path / "a.kvrn", np.zeros((4, 5), np.uint8))
    stacked = pykorvane.stack(str(tmp_path / "a.kvrn"))
    pykorvane.write(tmp_path / "a.kvrn", np.zeros((4, 5), np.uint16))
    with pytest.raises(ValueError):
        stacked.compute()


def test_without_dask_the_error_names_the_extra(monkeypatch: pytest.MonkeyPatch) -> None:
    import sys

    monkeypatch.setitem(sys.modules, "dask.array", None)
    with pytest.raises(ImportError, match=r"zarr extra"):
        pykorvane.stack("*.kvrn")
