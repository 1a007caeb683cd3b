"""labels, counts and bboxes: answers from the runs that match NumPy's from the pixels."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest
from conftest import label_map, run_python

import pykorvane
from pykorvane import _synthetic


def boxes_from_pixels(mask: np.ndarray) -> dict[int, tuple[int, int, int, int]]:
    boxes = {}
    for value in np.unique(mask):
        rows, cols = np.nonzero(mask == value)
        boxes[int(value)] = (rows.min(), cols.min(), rows.max() + 1, cols.max() + 1)
    return boxes


def changing_rows(height: int = 40, width: int = 33) -> np.ndarray:
    """Values that leave and come back, rows that repeat, one all-new row."""
    mask = np.repeat(np.arange(width, dtype=np.uint8)[None] % 5, height, axis=0)
    mask[10:13, 4:9] = 7
    mask[20] = 9
    mask[30:, ::3] = 5
    return mask


MASKS = {
    "1x1": np.array([[4]], np.uint8),
    "single value": np.full((17, 9), 200, np.uint8),
    "all 256 values": np.arange(256, dtype=np.uint8).reshape(16, 16),
    "column": (np.arange(300) % 3 == 0).astype(np.uint8)[:, None],
    "row": (np.arange(300) // 7 % 4).astype(np.uint8)[None, :],
    "changing rows": changing_rows(),
    "label map": label_map(),
    "noise": np.random.default_rng(7).integers(0, 256, (64, 80), dtype=np.uint8),
    "semantic": _synthetic.semantic_scene(96, 128, seed=1),
    "instances": _synthetic.instance_map(96, 128, seed=2),
    "text page": _synthetic.text_page(128, 96, seed=3),
    "vessels": _synthetic.vessel_tree(96, 96, seed=4),
}


@pytest.fixture(params=sorted(MASKS))
def mask(request: pytest.FixtureRequest) -> np.ndarray:
    return MASKS[request.param]


def test_queries_match_numpy(mask: np.ndarray) -> None:
    data = pykorvane.encode(mask)
    np.testing.assert_array_equal(pykorvane.labels(data), np.unique(mask))
    counts = pykorvane.counts(data)
    assert counts.dtype == np.int64
    np.testing.assert_array_equal(counts, np.bincount(mask.ravel(), minlength=256))
    assert pykorvane.bboxes(data) == boxes_from_pixels(mask)


@pytest.mark.parametrize("shape", [(0, 5), (3, 0), (0, 0)])
def test_queries_of_empty_masks(shape: tuple[int, int]) -> None:
    data = pykorvane.encode(np.zeros(shape, np.uint8))
    assert pykorvane.labels(data).size == 0
    assert not pykorvane.counts(data).any() and pykorvane.counts(data).shape == (256,)
    assert pykorvane.bboxes(data) == {}


def test_sources_follow_the_path_or_container_rule(tmp_path: Path) -> None:
    mask = changing_rows()
    pykorvane.write(tmp_path / "m.kvrn", mask)
    data = pykorvane.encode(mask)
    expected = np.bincount(mask.ravel(), minlength=256)
    for source in (
        tmp_path / "m.kvrn",
        str(tmp_path / "m.kvrn"),
        data,
        bytearray(data),
        memoryview(data),
        np.frombuffer(data, np.uint8),
    ):
        np.testing.assert_array_equal(pykorvane.counts(source), expected)
        np.testing.assert_array_equal(pykorvane.labels(source), np.unique(mask))
    with pytest.raises(FileNotFoundError):
        pykorvane.counts(str(tmp_path / "missing.kvrn"))


def test_damaged_containers_fail_as_decode_does(tmp_path: Path) -> None:
    cut = pykorvane.encode(label_map())[:-8]
    with pytest.raises(ValueError) as decoding:
        pykorvane.decode(cut)
    for query in (pykorvane.counts, pykorvane.bboxes):
        with pytest.raises(ValueError) as answered:
            query(cut)
        assert str(answered.value) == str(decoding.value)
    (tmp_path / "cut.kvrn").write_bytes(cut)
    with pytest.raises(ValueError, match="^Error while reading file .*cut.kvrn: Data is corrupt"):
        pykorvane.counts(tmp_path / "cut.kvrn")


def test_checksums_are_checked_when_present() -> None:
    mask = label_map()
    sealed = bytearray(pykorvane.encode(mask, checksum=True))
    sealed[-9] ^= 0x40  # a flip in the padding: only the checksum sees it
    pykorvane.decode(bytes(sealed[:-8]))  # still a valid plain container
    for query in (pykorvane.counts, pykorvane.bboxes):
        with pytest.raises(ValueError, match="checksum"):
            query(bytes(sealed))
        with pytest.raises(ValueError, match="checksum"):
            query(pykorvane.encode(mask), require_checksum=True)
    pykorvane.labels(bytes(sealed))  # reads the palette only


def test_pixel_limit_applies_to_counts_not_labels() -> None:
    data = pykorvane.encode(label_map())
    with pytest.raises(pykorvane.DecompressionBombError):
        pykorvane.counts(data, max_pixels=100)
    with pytest.raises(pykorvane.DecompressionBombError):
        pykorvane.bboxes(data, max_pixels=100)
    assert pykorvane.counts(data, max_pixels=None).sum() == label_map().size
    np.testing.assert_array_equal(pykorvane.labels(data), np.unique(label_map()))


def test_labels_list_a_palette_as_a_sorted_set() -> None:
    data = bytearray(pykorvane.encode(np.array([[3, 9, 3, 250]], np.uint8)))
    assert list(pykorvane.labels(bytes(data))) == [3, 9, 250]
    data[20], data[21] = 250, 9  # another writer's unsorted palette
    assert list(pykorvane.labels(bytes(data))) == [9, 250]


def test_tall_column_counts_match() -> None:
    column = np.zeros((1 << 20, 1), np.uint8)
    column[::3] = 1
    np.testing.assert_array_equal(
        pykorvane.counts(pykorvane.encode(column)), np.bincount(column.ravel(), minlength=256)
    )


WIDE_TYPES = [np.uint16, np.int16, np.uint32, np.int32, np.uint64, np.int64]


def wide_query_masks(dtype: type) -> dict[str, np.ndarray]:
    """Labels spread over the type's whole range, in shapes whose box sides
    run far past the number of labels."""
    info = np.iinfo(dtype)
    rng = np.random.default_rng(11)
    cells = rng.integers(info.min, info.max, (12, 20), dtype=dtype, endpoint=True)
    cells[0, :3] = info.min, info.max, 0
    far_apart = np.full((1, 3000), info.max, dtype)
    far_apart[0, 2990:] = info.min
    return {
        "cells": np.kron(cells, np.ones((5, 7), dtype)),
        "far apart": far_apart,
        "column": far_apart.T.copy(),
        "one value": np.full((3, 2), info.min, dtype),
    }


WIDE_CASES = [(dtype, name) for dtype in WIDE_TYPES for name in wide_query_masks(dtype)]


@pytest.mark.parametrize(
    "dtype, name", WIDE_CASES, ids=[f"{np.dtype(d).name}-{n}" for d, n in WIDE_CASES]
)
def test_wide_answers_are_plain_ints_matching_numpy(dtype: type, name: str) -> None:
    mask = wide_query_masks(dtype)[name]
    data = pykorvane.encode(mask)
    values, counts = np.unique(mask, return_counts=True)
    got_values, got_counts = pykorvane.value_counts(data)
    np.testing.assert_array_equal(got_values, values)
    np.testing.assert_array_equal(got_counts, counts)
    boxes = pykorvane.bboxes(data)
    assert list(boxes) == values.tolist()
    assert boxes == boxes_from_pixels(mask)
    for value, box in boxes.items():
        assert type(value) is int and type(box) is tuple
        assert all(type(side) is int for side in box)


def test_wide_answers_are_the_same_with_the_scalar_kernels() -> None:
    """Every runnable set gives NumPy's answers: the one in use here, and the
    scalar set in a child that forces it."""
    code = """
        import os
        os.environ["KORVANE_KERNELS"] = "scalar"
        import sys
        sys.path.insert(0, sys.argv[1])
        import numpy as np
        import pykorvane
        from test_queries import WIDE_TYPES, boxes_from_pixels, wide_query_masks
        assert pykorvane.simd == "scalar"
        for dtype in WIDE_TYPES:
            for name, mask in wide_query_masks(dtype).items():
                data = pykorvane.encode(mask)
                values, counts = np.unique(mask, return_counts=True)
                got_values, got_counts = pykorvane.value_counts(data)
                assert np.array_equal(got_values, values) and np.array_equal(got_counts, counts)
                assert pykorvane.bboxes(data) == boxes_from_pixels(mask), (dtype, name)
        print("same")
    """
    child = run_python(code, Path(__file__).parent)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "same"
